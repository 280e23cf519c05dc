#include "read_back.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <zip.h>
#include <pugixml.hpp>

#include "base/platform.h"
#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include "shell_command.h"
#include "temp_folder.h"

namespace fixture {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- the archive and its XML -----------------------------------------------------------------

class Archive {
  public:
    explicit Archive(const std::filesystem::path& file) {
        int error = 0;
        archive_ = zip_open(corvane::platform::utf8_path(file).c_str(), ZIP_RDONLY, &error);
        if (archive_ == nullptr)
            throw ReadBackError(corvane::platform::utf8_path(file.filename()) + ": not a zip");
    }
    ~Archive() { zip_discard(archive_); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive_, 0); ++i)
            names.emplace_back(zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0));
        return names;
    }

    std::optional<std::string> part(const std::string& name) const {
        zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
        if (file == nullptr)
            return std::nullopt;
        std::string data;
        char buffer[8192];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
        if (n < 0)
            throw ReadBackError(name + ": cannot be inflated");
        return data;
    }

  private:
    zip_t* archive_ = nullptr;
};

// True for a code point that XML 1.0 allows in a document.
bool xml_character(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What a strict parser refuses and pugixml lets pass: text that is not UTF-8, a character XML
// does not allow (also written as a reference), an entity that XML does not define.
void check_strict_xml(const std::string& name, const std::string& xml) {
    if (!corvane::is_valid_utf8(xml))
        throw ReadBackError(name + ": not UTF-8");
    for (unsigned char c : xml) {
        if (c < 0x20 && !xml_character(c))
            throw ReadBackError(name + ": a control character that XML does not allow");
    }
    for (std::size_t at = xml.find('&'); at != std::string::npos; at = xml.find('&', at + 1)) {
        const std::size_t end = xml.find(';', at);
        if (end == std::string::npos)
            throw ReadBackError(name + ": an unfinished reference");
        const std::string ref = xml.substr(at + 1, end - at - 1);
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos")
            continue;
        if (ref.size() < 2 || ref[0] != '#')
            throw ReadBackError(name + ": an undefined entity &" + ref + ";");
        const bool hex = ref[1] == 'x';
        std::uint32_t code = 0;
        const char* first = ref.data() + (hex ? 2 : 1);
        const auto [ptr, ec] = std::from_chars(first, ref.data() + ref.size(), code, hex ? 16 : 10);
        if (ec != std::errc() || ptr != ref.data() + ref.size() || first == ptr ||
            !xml_character(code))
            throw ReadBackError(name + ": a reference to a character XML does not allow &" + ref +
                                ";");
    }
}

void load_xml(pugi::xml_document& doc, const std::string& name, const std::string& xml) {
    check_strict_xml(name, xml);
    const auto result =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result)
        throw ReadBackError(name + ": " + result.description() + " at byte " +
                            std::to_string(result.offset));
}

// The name without its namespace prefix.
std::string_view local(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local(c) == name)
            return c;
    }
    return {};
}

template <typename F>
void each_child(const pugi::xml_node& node, std::string_view name, F f) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local(c) == name)
            f(c);
    }
}

// An attribute by its local name.
std::string attribute(const pugi::xml_node& node, std::string_view name) {
    for (auto a : node.attributes()) {
        std::string_view n = a.name();
        const auto colon = n.find(':');
        if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name)
            return a.value();
    }
    return {};
}

// A relationship's target as a part name: relative to the folder of `from`, or absolute.
std::string resolve(const std::string& from, const std::string& target) {
    std::string path =
        target.rfind('/', 0) == 0 ? target.substr(1) : from.substr(0, from.rfind('/') + 1) + target;
    std::vector<std::string> parts;
    std::stringstream in(path);
    for (std::string p; std::getline(in, p, '/');) {
        if (p == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The relationships of a part: id to (type, target part).
std::map<std::string, std::pair<std::string, std::string>> relationships(const Archive& archive,
                                                                         const std::string& part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string name = folder + "_rels/" + part.substr(slash + 1) + ".rels";
    std::map<std::string, std::pair<std::string, std::string>> out;
    const auto xml = archive.part(name);
    if (!xml)
        return out;
    pugi::xml_document doc;
    load_xml(doc, name, *xml);
    each_child(doc.document_element(), "Relationship", [&](const pugi::xml_node& r) {
        out[attribute(r, "Id")] = {attribute(r, "Type"), resolve(part, attribute(r, "Target"))};
    });
    return out;
}

// The text of a string item (<si>, <is>): its <t> and the <t> of its runs, phonetic runs left
// out.
std::string string_item(const pugi::xml_node& item) {
    std::string text;
    if (auto t = child(item, "t"))
        text += t.text().get();
    each_child(item, "r", [&](const pugi::xml_node& r) { text += child(r, "t").text().get(); });
    return text;
}

// ---- values as Python writes them ------------------------------------------------------------

// repr() of a float: the shortest digits that read back as the same number, in positional
// notation from 1e-4 up to 1e16, otherwise with an exponent of at least two digits.
std::string python_float(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string s(buffer, end);
    const bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const auto e = s.find('e');
    const int exponent = std::stoi(s.substr(e + 1));
    std::string digits = s.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    if (exponent >= -5 + 1 && exponent < 16) {
        if (exponent < 0) {
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            out = digits +
                  std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        const int a = std::abs(exponent);
        out += std::string(exponent < 0 ? "e-" : "e+") + (a < 10 ? "0" : "") + std::to_string(a);
    }
    return negative ? "-" + out : out;
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string two(std::int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// "HH:MM:SS", with ".ffffff" when there are microseconds.
std::string clock_text(std::int64_t microseconds) {
    const std::int64_t seconds = microseconds / 1000000;
    std::string text = two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    if (const std::int64_t rest = microseconds % 1000000; rest != 0) {
        const std::string f = std::to_string(rest);
        text += "." + std::string(6 - f.size(), '0') + f;
    }
    return text;
}

// A value as Python's str() and repr() write it.
struct PythonValue {
    std::string str, repr;
};

// repr() of a str: in single quotes unless it holds one and no double quote; backslashes, the
// quote, and characters that Python does not count printable escaped.
std::string python_repr(const std::string& text) {
    const bool double_quotes =
        text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out(1, quote);
    const auto hex = [](std::uint32_t c, int digits) {
        static constexpr char letters[] = "0123456789abcdef";
        std::string h;
        for (int i = digits - 1; i >= 0; --i)
            h += letters[(c >> (4 * i)) & 0xF];
        return h;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const std::string raw = text.substr(i, length);
        i += length;
        if (c == static_cast<unsigned char>(quote) || c == '\\')
            out += "\\" + raw;
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F)
            out += "\\x" + hex(c, 2);
        else if (c < 0x7F)
            out += raw;
        else {
            // Not printable for Python: controls, separators other than the space, format
            // characters, surrogates and private use.
            const bool printable = !(
                c <= 0xA0 || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD ||
                c == 0x70F || c == 0x180E || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
                (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) ||
                (c >= 0x2066 && c <= 0x206F) || c == 0x3000 || (c >= 0xD800 && c <= 0xF8FF) ||
                c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xF0000);
            if (printable)
                out += raw;
            else
                out += c <= 0xFF     ? "\\x" + hex(c, 2)
                       : c <= 0xFFFF ? "\\u" + hex(c, 4)
                                     : "\\U" + hex(c, 8);
        }
    }
    return out + quote;
}

PythonValue python_text(const std::string& text) {
    return {text, python_repr(text)};
}

// The fields of a time of day after `hour, minute`, as datetime's repr() writes them.
std::string repr_seconds(std::int64_t seconds, std::int64_t micro) {
    if (micro != 0)
        return ", " + std::to_string(seconds) + ", " + std::to_string(micro);
    return seconds != 0 ? ", " + std::to_string(seconds) : "";
}

// A date cell's value as openpyxl gives it (from_excel): a datetime, a time of day for a serial
// below 1, a timedelta for an elapsed-time format; nullopt outside the dates Python knows.
std::optional<PythonValue> excel_date(double value, bool date1904, bool elapsed) {
    if (elapsed) {
        // timedelta(days=value), its microseconds rounded to milliseconds (half to even).
        std::int64_t micro = std::llround(value * 86400e6);
        if (const std::int64_t sub = ((micro % 1000000) + 1000000) % 1000000; sub != 0) {
            std::int64_t ms = sub / 1000;
            if (sub % 1000 > 500 || (sub % 1000 == 500 && ms % 2 == 1))
                ++ms;
            micro += ms * 1000 - sub;
        }
        const std::int64_t day = 86400000000;
        const std::int64_t days = micro >= 0 ? micro / day : -((-micro + day - 1) / day);
        const std::int64_t rest = micro - days * day;
        std::string str;
        if (days != 0)
            str = std::to_string(days) + (std::llabs(days) == 1 ? " day, " : " days, ");
        const std::string clock = clock_text(rest);
        str += clock[0] == '0' ? clock.substr(1) : clock;
        std::string fields;
        if (days != 0)
            fields = "days=" + std::to_string(days);
        if (rest / 1000000 != 0)
            fields += (fields.empty() ? "" : ", ") + ("seconds=" + std::to_string(rest / 1000000));
        if (rest % 1000000 != 0)
            fields +=
                (fields.empty() ? "" : ", ") + ("microseconds=" + std::to_string(rest % 1000000));
        return PythonValue{str, "datetime.timedelta(" + (fields.empty() ? "0" : fields) + ")"};
    }
    const double day = std::floor(value);
    const double fraction = value - day;
    const auto ms = static_cast<std::int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
    const auto clock_repr = [](std::int64_t micro) {
        const std::int64_t seconds = micro / 1000000;
        return std::to_string(seconds / 3600) + ", " + std::to_string(seconds / 60 % 60) +
               repr_seconds(seconds % 60, micro % 1000000);
    };
    if (value >= 0 && value < 1 && ms < 86400000)
        return PythonValue{clock_text(ms * 1000), "datetime.time(" + clock_repr(ms * 1000) + ")"};
    std::int64_t days = static_cast<std::int64_t>(day);
    if (value > 0 && value < 60 && !date1904)
        days += 1;
    const std::int64_t epoch =
        date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    const std::int64_t total = (epoch + days) * 86400000 + ms;
    const std::int64_t date = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(date, y, m, d);
    if (y < 1 || y > 9999)
        return std::nullopt;
    const std::int64_t micro = (total - date * 86400000) * 1000;
    const std::string year = std::to_string(y);
    return PythonValue{std::string(4 - year.size(), '0') + year + "-" + two(m) + "-" + two(d) +
                           " " + clock_text(micro),
                       "datetime.datetime(" + std::to_string(y) + ", " + std::to_string(m) + ", " +
                           std::to_string(d) + ", " + clock_repr(micro) + ")"};
}

// Whether a number format shows a date or time (openpyxl's is_date_format), or elapsed time.
bool date_format(std::string format) {
    format = format.substr(0, format.find(';'));
    static const std::regex strip(R"re(".*?"|\[(?!hh?\]|mm?\]|ss?\])[^\]]*\])re");
    format = std::regex_replace(format, strip, "");
    static const std::regex date(R"re([^\\][dmhysDMHYS])re");
    return std::regex_search(format, date);
}

bool elapsed_format(std::string format) {
    format = format.substr(0, format.find(';'));
    static const std::regex elapsed(
        R"re(\[hh?\](:mm(:ss(\.0*)?)?)?|\[mm?\](:ss(\.0*)?)?|\[ss?\](\.0*)?)re", std::regex::icase);
    return std::regex_search(format, elapsed);
}

// The number formats that a workbook names by number only, as openpyxl spells them.
std::optional<std::string> builtin_format(int id) {
    static const std::map<int, std::string> formats = {
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, R"f("$"#,##0_);("$"#,##0))f"},
        {6, R"f("$"#,##0_);[Red]("$"#,##0))f"},
        {7, R"f("$"#,##0.00_);("$"#,##0.00))f"},
        {8, R"f("$"#,##0.00_);[Red]("$"#,##0.00))f"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, R"f(# ??/??)f"},
        {14, "mm-dd-yy"},
        {15, "d-mmm-yy"},
        {16, "d-mmm"},
        {17, "mmm-yy"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "m/d/yy h:mm"},
        {37, "#,##0_);(#,##0)"},
        {38, "#,##0_);[Red](#,##0)"},
        {39, "#,##0.00_);(#,##0.00)"},
        {40, "#,##0.00_);[Red](#,##0.00)"},
        {41, R"f(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))f"},
        {42, R"f(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))f"},
        {43, R"f(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))f"},
        {44, R"f(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))f"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mmss.0"},
        {48, "##0.0E+0"},
        {49, "@"}};
    const auto it = formats.find(id);
    return it == formats.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// 1-based (row, column) of a reference such as "B12".
std::pair<int, int> cell_position(const std::string& ref) {
    int column = 0;
    std::size_t i = 0;
    for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i)
        column = column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    return {std::atoi(ref.c_str() + i), column};
}

// A cell as openpyxl reads it: its data type ('-' when it has no value), its value, and its
// number format.
struct BookCell {
    char kind = '-';
    PythonValue value;
    std::string format;
};

struct BookSheet {
    std::string name, state;
    std::map<std::pair<int, int>, BookCell> cells;  // by (row, column)
    std::map<std::string, double> widths;
};

// ---- a workbook --------------------------------------------------------------------------------

std::vector<BookSheet> read_book(const std::filesystem::path& file) {
    Archive archive(file);
    for (const auto& name : archive.names()) {
        if (name.size() > 4 && (name.ends_with(".xml") || name.ends_with(".rels"))) {
            pugi::xml_document doc;
            load_xml(doc, name, *archive.part(name));
        }
    }
    std::string workbook_part = "xl/workbook.xml";
    for (const auto& [id, rel] : relationships(archive, "")) {
        if (rel.first.ends_with("/officeDocument"))
            workbook_part = rel.second;
    }
    const auto workbook_xml = archive.part(workbook_part);
    if (!workbook_xml)
        throw ReadBackError("no workbook part " + workbook_part);
    pugi::xml_document workbook;
    load_xml(workbook, workbook_part, *workbook_xml);
    const auto book = workbook.document_element();
    const std::string date1904_text = attribute(child(book, "workbookPr"), "date1904");
    const bool date1904 = date1904_text == "1" || date1904_text == "true";
    const auto rels = relationships(archive, workbook_part);

    // Shared strings: the part the content types name.
    std::vector<std::string> strings;
    std::string strings_part;
    if (const auto types = archive.part("[Content_Types].xml")) {
        pugi::xml_document doc;
        load_xml(doc, "[Content_Types].xml", *types);
        each_child(doc.document_element(), "Override", [&](const pugi::xml_node& o) {
            if (attribute(o, "ContentType").ends_with(".sharedStrings+xml"))
                strings_part = resolve("", attribute(o, "PartName"));
        });
    }
    if (!strings_part.empty()) {
        if (const auto xml = archive.part(strings_part)) {
            pugi::xml_document doc;
            load_xml(doc, strings_part, *xml);
            each_child(doc.document_element(), "si",
                       [&](const pugi::xml_node& si) { strings.push_back(string_item(si)); });
        }
    }
    // Styles: each cell format's number format, and whether it shows a date or elapsed time.
    struct Style {
        std::string format;
        bool date, elapsed;
    };
    std::vector<Style> styles;
    if (const auto xml = archive.part("xl/styles.xml")) {
        pugi::xml_document doc;
        load_xml(doc, "xl/styles.xml", *xml);
        std::map<int, std::string> custom;
        each_child(
            child(doc.document_element(), "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
                custom[std::atoi(attribute(f, "numFmtId").c_str())] = attribute(f, "formatCode");
            });
        each_child(child(doc.document_element(), "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
            const int id = std::atoi(attribute(xf, "numFmtId").c_str());
            const auto it = custom.find(id);
            const auto format = it != custom.end() ? std::optional(it->second) : builtin_format(id);
            styles.push_back({format.value_or("General"), format && date_format(*format),
                              format && elapsed_format(*format)});
        });
    }

    std::vector<BookSheet> sheets;
    each_child(child(book, "sheets"), "sheet", [&](const pugi::xml_node& s) {
        BookSheet sheet;
        sheet.name = attribute(s, "name");
        sheet.state = attribute(s, "state");
        if (sheet.state.empty())
            sheet.state = "visible";
        const auto rel = rels.find(attribute(s, "id"));
        if (rel == rels.end())
            throw ReadBackError("the sheet " + sheet.name + " names no part");
        const auto xml = archive.part(rel->second.second);
        if (!xml)
            throw ReadBackError("no part " + rel->second.second);
        pugi::xml_document doc;
        load_xml(doc, rel->second.second, *xml);
        const auto root = doc.document_element();
        each_child(child(root, "cols"), "col", [&](const pugi::xml_node& col) {
            const double width = std::atof(attribute(col, "width").c_str());
            if (width != 0)
                sheet.widths[column_letters(std::atoi(attribute(col, "min").c_str()))] = width;
        });
        int row_number = 0;
        each_child(child(root, "sheetData"), "row", [&](const pugi::xml_node& row) {
            const std::string r = attribute(row, "r");
            row_number = r.empty() ? row_number + 1 : std::atoi(r.c_str());
            int column = 0;
            each_child(row, "c", [&](const pugi::xml_node& c) {
                const std::string ref = attribute(c, "r");
                std::pair<int, int> at{row_number, column + 1};
                if (!ref.empty())
                    at = cell_position(ref);
                column = at.second;
                std::string type = attribute(c, "t");
                if (type.empty())
                    type = "n";
                const auto style = static_cast<std::size_t>(std::atoi(attribute(c, "s").c_str()));
                const Style format =
                    style < styles.size() ? styles[style] : Style{"General", false, false};
                BookCell cell;
                cell.format = format.format;
                const auto v = child(c, "v");
                const std::string value = v ? v.text().get() : "";
                if (const auto f = child(c, "f")) {
                    cell.kind = 'f';
                    cell.value = python_text("=" + std::string(f.text().get()));
                } else if (type == "inlineStr") {
                    if (const auto is = child(c, "is")) {
                        cell.kind = 's';
                        cell.value = python_text(string_item(is));
                    }
                } else if (!value.empty()) {
                    if (type == "n") {
                        const bool real = value.find_first_of(".eE") != std::string::npos;
                        const double number = std::strtod(value.c_str(), nullptr);
                        if (format.date) {
                            const auto date = excel_date(number, date1904, format.elapsed);
                            cell.kind = date ? 'd' : 'e';
                            cell.value = date ? *date : python_text("#VALUE!");
                        } else {
                            const std::string text =
                                real ? python_float(number) : std::to_string(std::stoll(value));
                            cell.kind = 'n';
                            cell.value = {text, text};
                        }
                    } else if (type == "s") {
                        const auto index = static_cast<std::size_t>(std::stoul(value));
                        if (index >= strings.size())
                            throw ReadBackError("a shared string past the table: " + value);
                        cell.kind = 's';
                        cell.value = python_text(strings[index]);
                    } else if (type == "b") {
                        const std::string text = std::stoi(value) != 0 ? "True" : "False";
                        cell.kind = 'b';
                        cell.value = {text, text};
                    } else {
                        cell.kind = type == "str" ? 's' : type[0];
                        cell.value = python_text(value);
                    }
                }
                sheet.cells[at] = cell;
            });
        });
        sheets.push_back(std::move(sheet));
    });
    return sheets;
}

std::vector<ReadBackSheet> read_workbook_back(const std::filesystem::path& file) {
    std::vector<ReadBackSheet> sheets;
    for (const auto& book : read_book(file)) {
        ReadBackSheet sheet;
        sheet.name = book.name;
        sheet.widths = book.widths;
        const auto& cells = book.cells;
        if (!cells.empty()) {
            int first_row = cells.begin()->first.first, last_row = cells.rbegin()->first.first;
            int first_column = cells.begin()->first.second, last_column = first_column;
            for (const auto& [at, cell] : cells) {
                first_column = std::min(first_column, at.second);
                last_column = std::max(last_column, at.second);
            }
            sheet.first_row = first_row;
            sheet.first_column = first_column;
            const auto width = static_cast<std::size_t>(last_column - first_column + 1);
            for (int r = first_row; r <= last_row; ++r) {
                sheet.rows.emplace_back(width);
                sheet.kinds.emplace_back(width, '-');
            }
            for (const auto& [at, cell] : cells) {
                const auto r = static_cast<std::size_t>(at.first - first_row);
                const auto c = static_cast<std::size_t>(at.second - first_column);
                sheet.rows[r][c] = cell.value.str;
                sheet.kinds[r][c] = cell.kind;
            }
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// ---- a CSV file --------------------------------------------------------------------------------

// Records as Python's csv module reads them with strict=True: a record ends at LF, CR or CR LF
// outside quotes; after a closing quote comes a comma or the end of the record; an empty line is
// a record of no fields.
std::vector<ReadBackSheet> read_csv_back(const std::filesystem::path& file) {
    const std::string text = slurp(file);
    if (!corvane::is_valid_utf8(text))
        throw ReadBackError(corvane::platform::utf8_path(file.filename()) + ": not UTF-8");
    ReadBackSheet sheet;
    std::vector<std::string> record;
    std::string field;
    bool in_record = false;
    std::size_t i = 0;
    auto end_record = [&] {
        if (in_record)
            record.push_back(std::move(field));
        sheet.rows.push_back(std::move(record));
        record.clear();
        field.clear();
        in_record = false;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && field.empty()) {
            // A quoted field, from its opening quote on.
            in_record = true;
            ++i;
            for (;;) {
                if (i >= text.size())
                    throw ReadBackError("unexpected end of data in a quoted field");
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                throw ReadBackError("',' expected after '\"'");
            continue;
        }
        if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            in_record = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
                throw ReadBackError("a carriage return alone in an unquoted field");
            end_record();
            if (c == '\r' && i + 1 < text.size())
                ++i;
        } else {
            field += c;
            in_record = true;
        }
        ++i;
    }
    if (in_record || !record.empty())
        end_record();
    for (const auto& row : sheet.rows)
        sheet.kinds.emplace_back(row.size(), 's');
    return {sheet};
}

// The same file read with Debian's Python: a strict XML parser over every XML part, openpyxl, the
// csv module.
constexpr const char* read_back_script = R"PY(
import csv, io, json, sys, zipfile
import xml.etree.ElementTree as ET
import openpyxl

path, out_path = sys.argv[1], sys.argv[2]
sheets = []
if path.lower().endswith(".csv"):
    text = open(path, "rb").read().decode("utf-8")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    sheets.append({"name": "", "rows": rows, "kinds": [["s"] * len(r) for r in rows],
                   "first_row": 1, "first_column": 1, "widths": {}})
else:
    with zipfile.ZipFile(path) as archive:
        for part in archive.namelist():
            if part.endswith(".xml") or part.endswith(".rels"):
                try:
                    ET.fromstring(archive.read(part))
                except ET.ParseError as e:
                    raise SystemExit("%s: %s" % (part, e))
    workbook = openpyxl.load_workbook(path)
    for ws in workbook.worksheets:
        rows, kinds = [], []
        for row in ws.iter_rows():
            rows.append(["" if c.value is None else str(c.value) for c in row])
            kinds.append(["-" if c.value is None else c.data_type for c in row])
        widths = {letter: dim.width for letter, dim in ws.column_dimensions.items()
                  if dim.customWidth}
        sheets.append({"name": ws.title, "rows": rows, "kinds": kinds, "first_row": ws.min_row,
                       "first_column": ws.min_column, "widths": widths})
with open(out_path, "w", encoding="utf-8") as out:
    json.dump(sheets, out)
)PY";

std::vector<ReadBackSheet> read_with_python(const std::filesystem::path& file) {
    TempFolder work;
    const std::string script = work.write("read_back.py", read_back_script);
    const auto result =
        run_shell_command("/usr/bin/python3 " + shell_quoted(script) + " " +
                          shell_quoted(file.string()) + " " + shell_quoted(work.file("out.json")));
    if (result.status != 0)
        throw ReadBackError(file.filename().string() + ": " + result.err);
    std::vector<ReadBackSheet> sheets;
    for (const auto& s : nlohmann::json::parse(slurp(work / "out.json"))) {
        ReadBackSheet sheet;
        sheet.name = s.at("name").get<std::string>();
        sheet.rows = s.at("rows").get<std::vector<std::vector<std::string>>>();
        for (const auto& row : s.at("kinds")) {
            std::vector<char> kinds;
            for (const auto& k : row)
                kinds.push_back(k.get<std::string>().at(0));
            sheet.kinds.push_back(std::move(kinds));
        }
        sheet.first_row = s.at("first_row").get<int>();
        sheet.first_column = s.at("first_column").get<int>();
        sheet.widths = s.at("widths").get<std::map<std::string, double>>();
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

constexpr const char* stored_script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
for ws in wb.worksheets:
    print("sheet\t%s\t%s" % (esc(ws.title), ws.sheet_state))
    # Only the cells that exist: a sheet may use XFD1048576.
    for key in sorted(ws._cells):
        c = ws._cells[key]
        if c.value is None:
            continue
        print("cell\t%s\t%s\t%s\t%s" % (c.coordinate, c.data_type, esc(repr(c.value)),
                                          esc(c.number_format)))
)PY";

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<StoredSheet> read_stored_with_python(const std::filesystem::path& file) {
    TempFolder work;
    const std::string script = work.write("stored.py", stored_script);
    const auto result = run_shell_command("/usr/bin/python3 " + shell_quoted(script) + " " +
                                          shell_quoted(file.string()));
    if (result.status != 0)
        throw ReadBackError(file.filename().string() + ": " + result.err);
    std::vector<StoredSheet> sheets;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '\t');)
            parts.push_back(part);
        if (parts.at(0) == "sheet") {
            sheets.push_back({unescape(parts.at(1)), parts.at(2), {}});
        } else {
            parts.resize(5);
            sheets.back().cells[parts.at(1)] = {parts.at(2), unescape(parts.at(3)),
                                                unescape(parts.at(4))};
        }
    }
    return sheets;
}

// What each side read, for a disagreement (only Linux compares the two).
[[maybe_unused]] std::string described(const std::vector<StoredSheet>& sheets) {
    std::string text;
    for (const auto& s : sheets) {
        text += "[" + s.name + "] " + s.state + "\n";
        for (const auto& [ref, cell] : s.cells)
            text += "  " + ref + " " + cell.type + " " + cell.value + " [" + cell.format + "]\n";
    }
    return text;
}

[[maybe_unused]] std::string described(const std::vector<ReadBackSheet>& sheets) {
    std::string text;
    for (const auto& s : sheets) {
        text += "[" + s.name + "] from row " + std::to_string(s.first_row) + ", column " +
                std::to_string(s.first_column) + ":\n";
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
            for (std::size_t c = 0; c < s.rows[r].size(); ++c)
                text += std::string(c ? " | " : "  ") + s.kinds[r][c] + ":" + s.rows[r][c];
            text += "\n";
        }
        for (const auto& [letter, width] : s.widths)
            text += "  width " + letter + " " + std::to_string(width) + "\n";
    }
    return text;
}
// Reads `file` with `ours` and, on Linux, with `python` too: both take the file or both
// refuse it, and what they read is the same.
template <typename Ours, typename Python>
auto read_agreed(const std::filesystem::path& file, Ours ours, [[maybe_unused]] Python python) {
    const std::string name = corvane::platform::utf8_path(file.filename());
    decltype(ours()) sheets;
    std::optional<std::string> refused;
    try {
        sheets = ours();
    } catch (const ReadBackError& e) {
        refused = name + ": " + e.what();
    }
#ifndef _WIN32
    decltype(ours()) theirs;
    try {
        theirs = python();
    } catch (const ReadBackError& e) {
        throw ReadBackError(std::string(e.what()) +
                            (refused ? "" : " (the C++ read-back took the file)"));
    }
    if (refused)
        throw ReadBackError(*refused + " (Python took the file)");
    if (sheets != theirs)
        throw ReadBackError(name + " reads differently in C++:\n" + described(sheets) +
                            "and in Python:\n" + described(theirs));
#endif
    if (refused)
        throw ReadBackError(*refused);
    return sheets;
}

}  // namespace

int ReadBackSheet::column(const std::string& header) const {
    if (rows.empty())
        return -1;
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        if (rows[0][i] == header)
            return static_cast<int>(i);
    }
    return -1;
}

bool operator==(const ReadBackSheet& a, const ReadBackSheet& b) {
    return a.name == b.name && a.rows == b.rows && a.kinds == b.kinds &&
           a.first_row == b.first_row && a.first_column == b.first_column && a.widths == b.widths;
}

std::string archive_part(const std::filesystem::path& file, const std::string& part) {
    auto data = Archive(file).part(part);
    if (!data)
        throw ReadBackError("no part " + part);
    return *data;
}

std::string column_letters(int column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

std::vector<ReadBackSheet> read_back(const std::filesystem::path& file) {
    const std::string name = corvane::platform::utf8_path(file.filename());
    const bool csv = name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
    return read_agreed(
        file, [&] { return csv ? read_csv_back(file) : read_workbook_back(file); },
        [&] { return read_with_python(file); });
}

std::vector<StoredSheet> read_stored_back(const std::filesystem::path& file) {
    const auto ours = [&] {
        std::vector<StoredSheet> sheets;
        for (const auto& book : read_book(file)) {
            StoredSheet sheet{book.name, book.state, {}};
            for (const auto& [at, cell] : book.cells) {
                if (cell.kind != '-') {
                    sheet.cells[column_letters(at.second) + std::to_string(at.first)] = {
                        std::string(1, cell.kind), cell.value.repr, cell.format};
                }
            }
            sheets.push_back(std::move(sheet));
        }
        return sheets;
    };
    return read_agreed(file, ours, [&] { return read_stored_with_python(file); });
}

}  // namespace fixture
