#include "workbook/workbook_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <freexl.h>
#include <zip.h>
#include <pugixml.hpp>

#include "workbook/workbook_xml_stream.h"

namespace corvane {

namespace {

// The table form of a sheet is dense; this bounds what a stray cell far down or to the right
// can make it allocate.
constexpr std::uint64_t max_table_cells_per_sheet = 20'000'000;
// Parts read as a whole document (workbook, relationships) are small in every real workbook.
constexpr std::uint64_t max_document_part_bytes = 16ull << 20;
// Excel keeps at most 64,000 cell styles; more is a damaged or made-up file.
constexpr std::size_t max_cell_styles = 65536;
constexpr std::uint64_t last_row = 1048575;   // row 1,048,576
constexpr std::uint64_t last_column = 16383;  // column XFD

constexpr unsigned char zip_magic[] = {'P', 'K', 0x03, 0x04};
constexpr unsigned char compound_file_magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool starts_with_bytes(const std::string& head, const unsigned char* magic, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

std::string read_head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw WorkbookReadError("the file does not exist or cannot be opened");
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// An encrypted XLSX is a compound file holding a stream named "EncryptedPackage"; the name
// stands in the directory, searched here piece by piece.
bool is_encrypted_package(const std::string& path) {
    static const std::string name = [] {
        std::string s;
        for (char c : std::string("EncryptedPackage")) {
            s.push_back(c);
            s.push_back('\0');
        }
        return s;
    }();
    std::ifstream in(path, std::ios::binary);
    std::string window;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        window.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (window.find(name) != std::string::npos)
            return true;
        if (window.size() > name.size())
            window.erase(0, window.size() - name.size());
    }
    return false;
}

std::string with_separators(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

[[noreturn]] void too_many_cells(const WorkbookLimits& limits) {
    throw WorkbookLimitError("it holds more than " + with_separators(limits.max_cells) +
                             " cells, more than the program copies");
}

[[noreturn]] void too_much_content(const WorkbookLimits& limits) {
    throw WorkbookLimitError("it unpacks to more than " +
                             with_separators(limits.max_inflated_bytes >> 20) +
                             " MB, more than the program copies");
}

// ---- dates ----------------------------------------------------------------------------------

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2));
}

struct DateKind {
    bool date = false;  // the format shows a calendar date
    bool time = false;  // the format shows a time of day
};

// Converts a spreadsheet serial number to a date. Serials count days from 1899-12-30 (Excel's
// 1900 system, which treats 1900 as a leap year, hence serials below 61 are shifted by one), or
// from 1904-01-01.
DateTime date_from_serial(double serial, bool date1904, DateKind kind) {
    DateTime result;
    double whole = std::floor(serial);
    double fraction = serial - whole;
    auto days = static_cast<std::int64_t>(whole);
    long long milliseconds = std::llround(fraction * 86400000.0);
    if (milliseconds >= 86400000) {
        milliseconds -= 86400000;
        ++days;
    }
    if (!kind.date && days == 0) {
        // A time of day alone.
        result.year = result.month = result.day = 0;
    } else {
        std::int64_t unix_days;
        if (date1904) {
            unix_days = days - 24107;  // 1904-01-01 is 24107 days before 1970-01-01
        } else {
            if (days < 61)
                ++days;  // the non-existent 1900-02-29
            unix_days = days - 25569;
        }
        civil_from_days(unix_days, result.year, result.month, result.day);
    }
    result.has_time = kind.time || milliseconds != 0;
    result.hour = static_cast<int>(milliseconds / 3600000);
    result.minute = static_cast<int>(milliseconds / 60000 % 60);
    result.second = static_cast<double>(milliseconds % 60000) / 1000.0;
    return result;
}

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS[.fff][Z]" or "HH:MM:SS".
std::optional<DateTime> parse_iso_date(const std::string& text) {
    DateTime d;
    int y = 0, mo = 0, da = 0, h = 0, mi = 0;
    double s = 0;
    char sep = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &da, &sep, &h, &mi, &s) == 7 &&
        (sep == ' ' || sep == 'T')) {
        d = DateTime{y, mo, da, h, mi, s, true};
        return d;
    }
    if (text.size() >= 10 && std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &da) == 3 &&
        text.find(':') == std::string::npos) {
        d = DateTime{y, mo, da, 0, 0, 0, false};
        return d;
    }
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &mi, &s) == 3) {
        d = DateTime{0, 0, 0, h, mi, s, true};
        return d;
    }
    return std::nullopt;
}

// Whether a number format shows a date or a time: built-in formats 14-22 and 45-47, or a
// custom code with y, m, d, h or s outside quoted text, escapes and [brackets] (colours,
// conditions, locales, elapsed-time counters). Only the first section counts. An "m" is
// minutes in a code with hours or seconds and neither years nor days.
DateKind date_kind_of_format(int id, const std::string* code) {
    DateKind kind;
    if (code == nullptr) {
        if (id >= 14 && id <= 17)
            kind.date = true;
        if (id == 22)
            kind.date = kind.time = true;
        if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
            kind.time = true;
        return kind;
    }
    bool in_quotes = false, year_or_day = false, month_or_minute = false;
    for (std::size_t i = 0; i < code->size(); ++i) {
        char c = (*code)[i];
        if (in_quotes) {
            if (c == '"')
                in_quotes = false;
            continue;
        }
        if (c == '"') {
            in_quotes = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal or padding
        } else if (c == '[') {
            std::size_t close = code->find(']', i);
            if (close == std::string::npos)
                break;
            // Elapsed hours, minutes or seconds: "[h]", "[mm]", "[ss]".
            std::string inside = code->substr(i + 1, close - i - 1);
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string::npos)
                kind.time = true;
            i = close;
        } else if (c == ';') {
            break;
        } else {
            char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l == 'y' || l == 'd')
                year_or_day = true;
            if (l == 'm')
                month_or_minute = true;
            if (l == 'h' || l == 's')
                kind.time = true;
        }
    }
    kind.date = year_or_day || (month_or_minute && !kind.time);
    return kind;
}

// ---- XLSX package ---------------------------------------------------------------------------

std::string_view local_name(const char* qualified) {
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            return c;
    }
    return {};
}

template <typename F>
void for_each_child(pugi::xml_node node, std::string_view name, F f) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            f(c);
    }
}

// The relationship id attribute (r:id, whatever the prefix).
std::string relationship_id(pugi::xml_node node) {
    for (auto a : node.attributes()) {
        std::string_view n(a.name());
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id")
            return a.value();
    }
    return {};
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot carry ("_x005F_"
// is the underscore itself, so "_x005F_x0041_" is the text "_x0041_"). A surrogate pair
// becomes its character; a lone surrogate or NUL stays as written.
std::string decode_ooxml_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    auto escape_at = [&](std::size_t i, unsigned& code) {
        if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
            return false;
        code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            if (!std::isxdigit(c))
                return false;
            code = code * 16 +
                   static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        if (!escape_at(i, code)) {
            out.push_back(text[i]);
            continue;
        }
        std::size_t length = 7;
        if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (escape_at(i + 7, low) && low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                length = 14;
            } else {
                code = 0;
            }
        } else if (code >= 0xDC00 && code < 0xE000) {
            code = 0;
        }
        if (code == 0) {
            out.append(text.substr(i, 7));
            i += 6;
            continue;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        i += length - 1;
    }
    return out;
}

// The text of a shared or inline string: every <t>, also those of rich-text runs, but not the
// phonetic guides (<rPh>).
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (auto c : item.children()) {
        if (c.type() != pugi::node_element)
            continue;
        auto name = local_name(c.name());
        if (name == "t") {
            text += c.text().get();
        } else if (name == "r") {
            if (auto t = child(c, "t"))
                text += t.text().get();
        }
    }
    return decode_ooxml_escapes(text);
}

// Joins a relationship target to the folder of the part that owns it. A target starting with
// "/" is relative to the package root.
std::string resolve_target(const std::string& source_folder, std::string target) {
    // Percent-encoded characters, as in "worksheets/sheet%201.xml".
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() &&
            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(target[i] == '\\' ? '/' : target[i]);
        }
    }
    std::string joined =
        !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : source_folder + decoded;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const auto& p : parts)
        result += (result.empty() ? "" : "/") + p;
    return result;
}

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_path_of(const std::string& part) {
    auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// The zip package of an XLSX workbook. Every byte inflated counts against the workbook's
// limit, so that a small file that unpacks to gigabytes is refused on the way.
class Package {
  public:
    Package(const std::string& path, const WorkbookLimits& limits) : limits_(limits) {
        int error = 0;
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw WorkbookReadError("it is not a valid XLSX workbook (" + reason + ")");
        }
    }
    ~Package() {
        if (archive_ != nullptr)
            zip_discard(archive_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The size the package declares for a part once inflated; 0 when it does not say.
    std::uint64_t declared_size(const std::string& name) const {
        zip_int64_t index = locate(name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
            return 0;
        return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    }

    // Refuses the parts up front when what they declare already exceeds the limit.
    void check_declared(const std::set<std::string>& parts) const {
        std::uint64_t total = inflated_;
        for (const auto& part : parts)
            total += declared_size(part);
        if (total > limits_.max_inflated_bytes)
            too_much_content(limits_);
    }

    // Hands the inflated bytes of a part to `sink` piece by piece.
    template <typename Sink>
    void stream(const std::string& name, Sink&& sink) {
        zip_int64_t index = locate(name);
        if (index < 0)
            throw WorkbookReadError("it is damaged: the part '" + name + "' is missing");
        if (inflated_ + declared_size(name) > limits_.max_inflated_bytes)
            too_much_content(limits_);
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr) {
            throw WorkbookReadError("it is damaged or password protected: cannot open '" + name +
                                    "' (" + zip_strerror(archive_) + ")");
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
        std::vector<char> buffer(1 << 16);
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
            inflated_ += static_cast<std::uint64_t>(n);
            if (inflated_ > limits_.max_inflated_bytes)
                too_much_content(limits_);
            sink(buffer.data(), static_cast<std::size_t>(n));
        }
        if (n < 0) {
            throw WorkbookReadError("it is damaged: cannot read '" + name + "' (" +
                                    zip_file_strerror(file) + ")");
        }
    }

    // A small part as one document.
    pugi::xml_document read_xml(const std::string& name) {
        std::string data;
        stream(name, [&](const char* bytes, std::size_t size) {
            data.append(bytes, size);
            if (data.size() > max_document_part_bytes) {
                throw WorkbookLimitError("the part '" + name + "' is too large (over " +
                                         std::to_string(max_document_part_bytes >> 20) + " MB)");
            }
        });
        pugi::xml_document doc;
        auto result =
            doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!result) {
            throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                    result.description() + ")");
        }
        return doc;
    }

    // Streams a part and hands every element at `depth` to `handler` as a parsed node with the
    // local name of its parent.
    template <typename Handler>
    void for_each_element(const std::string& name, int depth, Handler&& handler) {
        XmlElementStream elements(
            depth, limits_.max_element_bytes, name,
            [&](std::string_view parent, char* data, std::size_t size) {
                pugi::xml_document doc;
                auto result = doc.load_buffer_inplace(
                    data, size, pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment);
                if (!result) {
                    throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                            result.description() + ")");
                }
                for (auto node : doc.children()) {
                    if (node.type() == pugi::node_element)
                        handler(parent, node);
                }
            });
        stream(name, [&](const char* bytes, std::size_t size) { elements.feed(bytes, size); });
        elements.finish();
    }

    // The relationships of `part`, by id; none when the part has no relationships file.
    std::map<std::string, Relationship> relationships(const std::string& part) {
        std::map<std::string, Relationship> result;
        std::string rels = rels_path_of(part);
        if (!has(rels))
            return result;
        auto doc = read_xml(rels);
        std::string folder = folder_of(part);
        for_each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
            if (std::string(r.attribute("TargetMode").value()) == "External")
                return;
            result[r.attribute("Id").value()] = {
                r.attribute("Type").value(), resolve_target(folder, r.attribute("Target").value())};
        });
        return result;
    }

  private:
    zip_int64_t locate(const std::string& name) const {
        zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0)
            index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        return index;
    }

    zip_t* archive_ = nullptr;
    WorkbookLimits limits_;
    std::uint64_t inflated_ = 0;
};

// "B12" -> (11, 1), without bounds: a position past XFD1048576 is still a position. Returns
// false for anything that is not a cell reference.
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& column) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        if (col > (1ull << 40))
            return false;
        col = col * 26 + static_cast<std::uint64_t>(
                             std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        ++i;
    }
    std::uint64_t r = 0;
    std::size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        if (r > (1ull << 40))
            return false;
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        ++i;
        ++digits;
    }
    if (col == 0 || digits == 0 || r == 0 || i != ref.size())
        return false;
    row = r - 1;
    column = col - 1;
    return true;
}

// A number as the file stores it ("1250", "-2.5E-3"), read without regard to the locale.
// Nothing when the text is not a decimal number or does not fit a finite double ("nan", "inf",
// "1e400").
std::optional<double> stored_number(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                          text.front() == '-' || text.front() == '.'))
        return std::nullopt;
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole numbers become whole-number cells, others reals.
Cell number_cell(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return Cell(static_cast<std::int64_t>(value));
    }
    return Cell::real(value);
}

// ---- XLSX -----------------------------------------------------------------------------------

// Number formats by cell style, from the styles part: the format of each cellXfs entry.
class FormatTable {
  public:
    explicit FormatTable(SourceWorkbook& book) : book_(book) {}

    void read(Package& package, const std::string& part) {
        if (part.empty() || !package.has(part))
            return;
        std::map<int, std::string> custom;
        std::vector<int> xf_ids;
        package.for_each_element(part, 2, [&](std::string_view parent, pugi::xml_node node) {
            auto name = local_name(node.name());
            if (parent == "numFmts" && name == "numFmt") {
                custom[node.attribute("numFmtId").as_int()] = node.attribute("formatCode").value();
            } else if (parent == "cellXfs" && name == "xf") {
                xf_ids.push_back(node.attribute("numFmtId").as_int());
            }
        });
        if (xf_ids.size() > max_cell_styles || custom.size() > max_cell_styles) {
            throw WorkbookLimitError("it has more than " + with_separators(max_cell_styles) +
                                     " cell styles, more than a workbook holds");
        }
        by_style_.reserve(xf_ids.size());
        for (int id : xf_ids) {
            auto it = custom.find(id);
            by_style_.push_back(format_index(id, it == custom.end() ? nullptr : &it->second));
        }
    }

    std::uint32_t of_style(std::uint64_t style) const {
        return style < by_style_.size() ? by_style_[style] : 0;
    }

    // The index of a format in the workbook's table, added when new.
    std::uint32_t format_index(int id, const std::string* code) {
        NumberFormat format;
        format.id = id;
        if (code != nullptr)
            format.code = *code;
        DateKind kind = date_kind_of_format(id, code);
        format.shows_date = kind.date;
        format.shows_time = kind.time;
        auto key = std::make_pair(id, format.code);
        auto it = known_.find(key);
        if (it != known_.end())
            return it->second;
        book_.formats.push_back(std::move(format));
        auto index = static_cast<std::uint32_t>(book_.formats.size() - 1);
        known_.emplace(std::move(key), index);
        return index;
    }

  private:
    SourceWorkbook& book_;
    std::vector<std::uint32_t> by_style_;
    std::map<std::pair<int, std::string>, std::uint32_t> known_{{{0, std::string()}, 0u}};
};

// Days since 1899-12-30 of a civil date (Howard Hinnant's algorithm, shifted).
double serial_of(const DateTime& d) {
    std::int64_t y = d.year - (d.month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = d.month > 2 ? d.month - 3 : d.month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468 + 25569;
    if (d.year == 0 && d.month == 0 && d.day == 0)
        days = 0;
    else if (days < 61)
        --days;  // Excel counts the non-existent 1900-02-29
    return static_cast<double>(days) + (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
}

class XlsxReader {
  public:
    XlsxReader(const std::string& path, const WorkbookLimits& limits)
        : limits_(limits),
          package_(path, limits),
          book_(std::make_shared<SourceWorkbook>()),
          formats_(*book_) {}

    std::shared_ptr<const SourceWorkbook> read() {
        // The main part, from the package relationships; "xl/workbook.xml" when they do not say.
        std::string workbook_part;
        for (const auto& [id, rel] : package_.relationships("")) {
            if (type_is(rel.type, "/officeDocument"))
                workbook_part = rel.target;
        }
        if (workbook_part.empty())
            workbook_part = "xl/workbook.xml";
        if (!package_.has(workbook_part)) {
            throw WorkbookReadError("it is not an XLSX workbook (no workbook part)");
        }
        auto rels = package_.relationships(workbook_part);
        std::string shared_part, styles_part;
        for (const auto& [id, rel] : rels) {
            if (type_is(rel.type, "/sharedStrings"))
                shared_part = rel.target;
            if (type_is(rel.type, "/styles"))
                styles_part = rel.target;
        }
        auto workbook = package_.read_xml(workbook_part);
        auto root = child(workbook, "workbook");
        std::string date_mode = child(root, "workbookPr").attribute("date1904").value();
        book_->date1904 = date_mode == "1" || date_mode == "true";

        struct Entry {
            std::string name;
            SheetVisibility visibility;
            std::string part;  // empty: a sheet without cells
        };
        std::vector<Entry> entries;
        std::set<std::string> parts;
        for_each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
            Entry entry{s.attribute("name").value(), SheetVisibility::visible, {}};
            std::string state = s.attribute("state").value();
            if (state == "hidden")
                entry.visibility = SheetVisibility::hidden;
            else if (state == "veryHidden")
                entry.visibility = SheetVisibility::very_hidden;
            auto rel = rels.find(relationship_id(s));
            if (rel == rels.end())
                throw WorkbookReadError("it is damaged: the sheet '" + entry.name +
                                        "' has no part");
            // Chart sheets and dialog sheets hold no cells; they count as empty.
            if (type_is(rel->second.type, "/worksheet")) {
                if (!package_.has(rel->second.target)) {
                    throw WorkbookReadError("it is damaged: the sheet '" + entry.name +
                                            "' is missing");
                }
                entry.part = rel->second.target;
                parts.insert(entry.part);
            }
            entries.push_back(std::move(entry));
        });
        if (!shared_part.empty() && package_.has(shared_part))
            parts.insert(shared_part);
        if (!styles_part.empty() && package_.has(styles_part))
            parts.insert(styles_part);
        package_.check_declared(parts);

        formats_.read(package_, styles_part);
        if (!shared_part.empty() && package_.has(shared_part))
            read_shared_strings(shared_part);

        // Each part once, however many sheets name it; each sheet's cells count.
        std::map<std::string, std::shared_ptr<const SheetCells>> read_parts;
        for (auto& entry : entries) {
            SourceSheet sheet{std::move(entry.name), entry.visibility, nullptr};
            if (!entry.part.empty()) {
                auto it = read_parts.find(entry.part);
                if (it == read_parts.end())
                    it = read_parts.emplace(entry.part, read_sheet(entry.part)).first;
                sheet.cells = it->second;
                counted_cells_ += sheet.cells->cells.size();
                if (counted_cells_ > limits_.max_cells)
                    too_many_cells(limits_);
            }
            book_->sheets.push_back(std::move(sheet));
        }
        return book_;
    }

  private:
    void read_shared_strings(const std::string& part) {
        package_.for_each_element(part, 1, [&](std::string_view, pugi::xml_node si) {
            if (local_name(si.name()) != "si")
                return;
            if (shared_.size() >= limits_.max_cells)
                too_many_cells(limits_);
            shared_.push_back(book_->texts.add(string_item_text(si)));
        });
    }

    std::uint32_t add_text(std::string_view text) { return book_->texts.add(text); }

    std::shared_ptr<const SheetCells> read_sheet(const std::string& part) {
        auto sheet = std::make_shared<SheetCells>();
        auto& cells = sheet->cells;
        std::uint64_t next_row = 0;
        package_.for_each_element(part, 2, [&](std::string_view parent, pugi::xml_node row_node) {
            if (parent != "sheetData" || local_name(row_node.name()) != "row")
                return;
            std::uint64_t row = next_row;
            if (auto r = row_node.attribute("r")) {
                long long n = r.as_llong();
                if (n < 1)
                    throw WorkbookReadError("it is damaged: bad row number in '" + part + "'");
                row = static_cast<std::uint64_t>(n - 1);
            }
            next_row = row + 1;
            std::uint64_t next_column = 0;
            for_each_child(row_node, "c", [&](pugi::xml_node c) {
                std::uint64_t r = row, column = next_column;
                if (auto ref = c.attribute("r")) {
                    if (!parse_reference(ref.value(), r, column)) {
                        throw WorkbookReadError(std::string("it is damaged: bad cell reference '") +
                                                ref.value() + "'");
                    }
                }
                next_column = column + 1;
                StoredCell cell;
                if (!read_value(c, cell))
                    return;
                if (r > last_row || column > last_column) {
                    ++sheet->out_of_range;
                    return;
                }
                if (counted_cells_ + cells.size() >= limits_.max_cells)
                    too_many_cells(limits_);
                cell.row = static_cast<std::uint32_t>(r);
                cell.column = static_cast<std::uint16_t>(column);
                cells.push_back(cell);
            });
        });
        auto before = [](const StoredCell& a, const StoredCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        if (!std::is_sorted(cells.begin(), cells.end(), before))
            std::stable_sort(cells.begin(), cells.end(), before);
        // A position given twice keeps its last cell.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i + 1 < cells.size() && cells[i + 1].row == cells[i].row &&
                cells[i + 1].column == cells[i].column)
                continue;
            cells[kept++] = cells[i];
        }
        cells.resize(kept);
        cells.shrink_to_fit();
        return sheet;
    }

    // Fills the value and format of a cell; false when the cell holds no value.
    bool read_value(pugi::xml_node c, StoredCell& cell) {
        std::string type = c.attribute("t").value();
        cell.format = formats_.of_style(c.attribute("s").as_ullong());
        auto v = child(c, "v");
        if (type == "inlineStr") {
            auto is = child(c, "is");
            if (!is)
                return false;
            cell.kind = StoredKind::text;
            cell.text = add_text(string_item_text(is));
            return true;
        }
        if (!v)
            return false;  // a styled cell without a value
        std::string_view text = v.text().get();
        if (type == "s") {
            auto index = static_cast<std::size_t>(v.text().as_ullong());
            if (index >= shared_.size())
                throw WorkbookReadError("it is damaged: a shared string is missing");
            cell.kind = StoredKind::text;
            cell.text = shared_[index];
        } else if (type == "str") {
            cell.kind = StoredKind::text;
            cell.text = add_text(decode_ooxml_escapes(text));
        } else if (type == "e") {
            cell.kind = StoredKind::error;
            cell.text = add_text(text);
        } else if (type == "b") {
            cell.kind = StoredKind::boolean;
            cell.number = (text == "1" || text == "true") ? 1 : 0;
        } else if (type == "d") {
            auto d = parse_iso_date(std::string(text));
            if (!d) {
                cell.kind = StoredKind::text;
                cell.text = add_text(text);
                return true;
            }
            cell.kind = StoredKind::number;
            const bool time_only = d->year == 0 && d->month == 0 && d->day == 0;
            cell.number = serial_of(*d) - (book_->date1904 && !time_only ? days_1900_to_1904 : 0);
            const NumberFormat& current = book_->formats[cell.format];
            if (!current.shows_date && !current.shows_time) {
                static const std::string date = "yyyy-mm-dd", date_time = "yyyy-mm-dd hh:mm:ss",
                                         time = "hh:mm:ss";
                const std::string* code = d->year == 0 && d->month == 0 ? &time
                                          : d->has_time                 ? &date_time
                                                                        : &date;
                cell.format = formats_.format_index(164, code);
            }
        } else {
            if (auto number = stored_number(text)) {
                cell.kind = StoredKind::number;
                cell.number = *number;
            } else {
                // Not a finite number ("nan", "inf", "1e400"): kept as the text stored.
                cell.kind = StoredKind::text;
                cell.text = add_text(text);
            }
        }
        return true;
    }

    WorkbookLimits limits_;
    Package package_;
    std::shared_ptr<SourceWorkbook> book_;
    FormatTable formats_;
    std::vector<std::uint32_t> shared_;  // pool index of each shared string
    std::uint64_t counted_cells_ = 0;
};

// ---- XLS (BIFF) -----------------------------------------------------------------------------

std::string freexl_reason(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "the file does not exist or cannot be opened";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "there is not enough memory";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "it is not an Excel workbook";
        case FREEXL_CRAFTED_FILE:
            return "it is damaged (severely corrupted)";
        default:
            return "it is damaged or not an Excel workbook (freexl error " + std::to_string(code) +
                   ")";
    }
}

// freexl gives values only: numbers, texts and dates (as "YYYY-MM-DD" texts, kept here as
// serial numbers with a date format); formulas, booleans, errors and number formats are not
// among what it reports.
std::shared_ptr<const SourceWorkbook> read_xls(const std::string& path,
                                               const WorkbookLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limits.max_inflated_bytes)
        too_much_content(limits);
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    std::unique_ptr<const void, void (*)(const void*)> guard(handle, [](const void* h) {
        if (h != nullptr)
            freexl_close(h);
    });
    if (rc != FREEXL_OK)
        throw WorkbookReadError(freexl_reason(rc));
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED) {
        throw WorkbookReadError("it is password protected");
    }
    unsigned int count = 0;
    rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
    if (rc != FREEXL_OK)
        throw WorkbookReadError(freexl_reason(rc));

    auto book = std::make_shared<SourceWorkbook>();
    FormatTable formats(*book);
    static const std::string date = "yyyy-mm-dd", date_time = "yyyy-mm-dd hh:mm:ss",
                             time = "hh:mm:ss";
    std::uint64_t total = 0;
    for (unsigned int s = 0; s < count; ++s) {
        auto index = static_cast<unsigned short>(s);
        const char* name = nullptr;
        rc = freexl_get_worksheet_name(handle, index, &name);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        rc = freexl_select_active_worksheet(handle, index);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        unsigned int rows = 0;
        unsigned short columns = 0;
        rc = freexl_worksheet_dimensions(handle, &rows, &columns);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        auto cells = std::make_shared<SheetCells>();
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue v;
                rc = freexl_get_cell_value(handle, r, c, &v);
                if (rc != FREEXL_OK)
                    throw WorkbookReadError(freexl_reason(rc));
                StoredCell cell;
                cell.row = r;
                cell.column = c;
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        cell.number = static_cast<double>(v.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell.number = v.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        cell.kind = StoredKind::text;
                        cell.text = book->texts.add(v.value.text_value);
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        auto d = parse_iso_date(v.value.text_value);
                        if (!d) {
                            cell.kind = StoredKind::text;
                            cell.text = book->texts.add(v.value.text_value);
                            break;
                        }
                        cell.number = serial_of(*d);
                        cell.format =
                            formats.format_index(164, v.type == FREEXL_CELL_DATE       ? &date
                                                      : v.type == FREEXL_CELL_DATETIME ? &date_time
                                                                                       : &time);
                        break;
                    }
                    default:
                        continue;
                }
                if (++total > limits.max_cells)
                    too_many_cells(limits);
                cells->cells.push_back(cell);
            }
        }
        cells->cells.shrink_to_fit();
        book->sheets.push_back(
            {name != nullptr ? name : "", SheetVisibility::visible, std::move(cells)});
    }
    return book;
}

// The value of a stored cell as a table cell: dates by their number format, whole numbers as
// whole numbers, errors as their text.
Cell table_cell(const SourceWorkbook& book, const StoredCell& cell) {
    switch (cell.kind) {
        case StoredKind::text:
        case StoredKind::error:
            return Cell(std::string(book.texts.get(cell.text)));
        case StoredKind::boolean:
            return Cell::boolean(cell.number != 0);
        case StoredKind::number:
            break;
    }
    const NumberFormat& format = book.formats[cell.format];
    if ((format.shows_date || format.shows_time) && cell.number >= 0 && cell.number < 2958466) {
        return Cell::date(date_from_serial(cell.number, book.date1904,
                                           DateKind{format.shows_date, format.shows_time}));
    }
    return number_cell(cell.number);
}

WorkbookSheet table_sheet(const SourceWorkbook& book, const SourceSheet& source) {
    WorkbookSheet sheet;
    sheet.name = source.name;
    if (source.is_empty())
        return sheet;
    const auto& cells = source.cells->cells;
    std::uint64_t width = 0;
    for (const auto& c : cells)
        width = std::max<std::uint64_t>(width, c.column + 1u);
    std::uint64_t height = cells.back().row + 1u;
    if (width * height > max_table_cells_per_sheet) {
        throw WorkbookLimitError("sheet '" + source.name + "' is too large (" +
                                 std::to_string(height) + " rows by " + std::to_string(width) +
                                 " columns)");
    }
    sheet.header.assign(width, Cell());
    std::vector<Table::Row> rows(height - 1, Table::Row(width));
    for (const auto& c : cells) {
        if (c.row == 0)
            sheet.header[c.column] = table_cell(book, c);
        else
            rows[c.row - 1][c.column] = table_cell(book, c);
    }
    std::vector<std::string> names;
    names.reserve(width);
    for (const auto& h : sheet.header)
        names.push_back(h.text_form());
    sheet.rows = Table::from_rows(std::move(rows), std::move(names));
    return sheet;
}

}  // namespace

std::shared_ptr<const SourceWorkbook> read_source_workbook(const std::string& path,
                                                           const WorkbookLimits& limits) {
    std::string head = read_head(path, 8);
    if (starts_with_bytes(head, zip_magic, sizeof zip_magic))
        return XlsxReader(path, limits).read();
    if (starts_with_bytes(head, compound_file_magic, sizeof compound_file_magic)) {
        if (is_encrypted_package(path))
            throw WorkbookReadError("it is password protected");
        return read_xls(path, limits);
    }
    throw WorkbookReadError("it is not an Excel workbook");
}

std::vector<WorkbookSheet> read_workbook(const std::string& path) {
    auto book = read_source_workbook(path);
    std::vector<WorkbookSheet> sheets;
    for (const auto& sheet : book->sheets)
        sheets.push_back(table_sheet(*book, sheet));
    return sheets;
}

}  // namespace corvane
