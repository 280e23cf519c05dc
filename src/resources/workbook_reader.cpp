/*
 * Reads an Excel file into a list of sheets, choosing the reader by the leading bytes of the file
 * and not by its extension. A ZIP package is opened through Package, which resolves relationships
 * to part names and parses the XML; a compound file goes to the FreeXL library cell by cell. Both
 * paths collect values in a SheetGrid, whose to_sheet turns row 0 into the header and the rest
 * into a Table. In the XLSX path, shared strings and styles must be loaded before the sheets,
 * since cells refer to them by index. Errors found on the way are thrown as WorkbookReadError, so
 * a damaged sheet fails the whole workbook instead of being left out.
 */
#include "resources/workbook_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <freexl.h>
#include <zip.h>
#include <pugixml.hpp>

namespace corvane {

namespace {

// A sheet is read into a dense table; this bounds what a stray cell far down or to the right
// (or a hostile file) can make us allocate.
constexpr std::uint64_t max_cells_per_sheet = 20'000'000;
// Largest uncompressed part of an XLSX package that is read.
constexpr std::uint64_t max_part_bytes = 1ull << 30;

// The sizeof of these arrays is the length compared, so they must hold the signature bytes and
// nothing more. read_workbook fetches 8 bytes, the length of the longer one.
constexpr unsigned char zip_magic[] = {'P', 'K', 0x03, 0x04};
constexpr unsigned char compound_file_magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Dense cells of one sheet, grown as values arrive.
struct SheetGrid {
    std::string name;
    // Sparse while reading: a cell at a far position costs one entry until to_sheet has checked
    // the full size. A second value for the same position replaces the first.
    std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> cells;  // (row, column) from 0
    // Highest indexes stored so far. They say nothing while cells is empty, because 0 is also a
    // valid index.
    std::uint32_t last_row = 0;
    std::uint32_t last_column = 0;

    // Missing values are dropped before the bounds are touched, so styled but empty cells do not
    // widen the sheet. Values at (0, 0) and (4, 2) give 5 rows by 3 columns.
    void put(std::uint32_t row, std::uint32_t column, Cell value) {
        if (value.is_missing())
            return;
        last_row = cells.empty() ? row : std::max(last_row, row);
        last_column = cells.empty() ? column : std::max(last_column, column);
        cells[{row, column}] = std::move(value);
    }

    // Positions are kept as they are, without trimming at the top or left: if the first value
    // stands in the third row, the header is all missing cells. Throws when the full rectangle
    // exceeds max_cells_per_sheet.
    WorkbookSheet to_sheet() const {
        WorkbookSheet sheet;
        sheet.name = name;
        if (cells.empty())
            return sheet;
        // Widened to 64 bits before adding and multiplying: a full sheet of 1048576 by 16384 is
        // 17179869184 cells, which would wrap in 32 bits and slip past the limit.
        std::uint64_t width = std::uint64_t(last_column) + 1;
        std::uint64_t height = std::uint64_t(last_row) + 1;
        if (width * height > max_cells_per_sheet) {
            throw WorkbookReadError("sheet '" + name + "' is too large (" + std::to_string(height) +
                                    " rows by " + std::to_string(width) + " columns)");
        }
        sheet.header.assign(width, Cell());
        // height is at least 1 here because an empty grid has already returned, so the subtraction
        // cannot wrap. A sheet with a header alone gets zero rows.
        std::vector<Table::Row> rows(height - 1, Table::Row(width));
        for (const auto& [position, value] : cells) {
            if (position.first == 0) {
                sheet.header[position.second] = value;
            } else {
                rows[position.first - 1][position.second] = value;
            }
        }
        // Column names are the text forms of the header cells in column order. Repeated names are
        // passed on unchanged.
        std::vector<std::string> names;
        names.reserve(width);
        for (const auto& h : sheet.header)
            names.push_back(h.text_form());
        sheet.rows = Table::from_rows(std::move(rows), std::move(names));
        return sheet;
    }
};

// The length test must come first: it keeps memcmp from reading past the end when the file is
// shorter than the signature.
bool starts_with_bytes(const std::string& head, const unsigned char* magic, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// Returns up to n bytes, fewer for a short file. It runs before either reader, so a file that
// cannot be opened is reported in the same words for both formats.
std::string read_head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw WorkbookReadError("the file does not exist or cannot be opened");
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    // gcount is still right after a read that hit the end of the file. Cutting to it removes the
    // zero filler, so a 3-byte file yields 3 bytes and not 8.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// An encrypted XLSX is a compound file holding a stream named "EncryptedPackage".
bool is_encrypted_package(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Names in a compound file are stored as UTF-16 little-endian, so each ASCII letter is
    // followed by a zero byte. The pattern is built once and reused.
    static const std::string name = [] {
        std::string s;
        for (char c : std::string("EncryptedPackage")) {
            s.push_back(c);
            s.push_back('\0');
        }
        return s;
    }();
    // A plain search over all bytes, without walking the directory of the compound file.
    return bytes.find(name) != std::string::npos;
}

// ---- dates ----------------------------------------------------------------------------------

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day falls at the end, so
    // the month arithmetic below needs no leap-year case. Traced for z = 0: 719468 gives era 4,
    // doe 135080, yoe 369, doy 306 and mp 10, which is 1970-01-01.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
    // round down instead of toward zero, so doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March = 0, and five of them from March on span 153 days. This is why
    // 10 and 11 map back to January and February below.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February end the March-based year, so they belong to the next calendar year: in
    // the trace above 1969 becomes 1970.
    y = static_cast<int>(year + (m <= 2));
}

// With neither flag set the cell stays a plain number; with both it is a date with a time of day.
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
    // Rounding to whole milliseconds removes the binary noise of the fraction: 0.5 becomes
    // 43200000, exactly 12:00.
    long long milliseconds = std::llround(fraction * 86400000.0);
    // A fraction just below 1, such as 0.9999999999, rounds up to a full day. It is carried into
    // the date, as the hour would otherwise come out as 24.
    if (milliseconds >= 86400000) {
        milliseconds -= 86400000;
        ++days;
    }
    // Tested after the carry, so days is final. Serial 0.75 in a time format gives 18:00 with a
    // zero date, while 1.75 in the same format keeps its date.
    if (!kind.date && days == 0) {
        // A time of day alone.
        result.year = result.month = result.day = 0;
    } else {
        std::int64_t unix_days;
        if (date1904) {
            unix_days = days - 24107;  // 1904-01-01 is 24107 days before 1970-01-01
        } else {
            // Serial 1 becomes 2 and gives 1900-01-01, and 59 gives 1900-02-28. Serial 60, the day
            // that never existed, lands on 1900-03-01 together with 61.
            if (days < 61)
                ++days;  // the non-existent 1900-02-29
            unix_days = days - 25569;
        }
        civil_from_days(unix_days, result.year, result.month, result.day);
    }
    // A time part is kept even when the format hides it: 45000.5 under a date-only format still
    // reports 12:00.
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
    // The fullest form is tried first and needs all seven conversions. Text after the seconds,
    // such as "Z", does not change the count and is ignored.
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &da, &sep, &h, &mi, &s) == 7 &&
        (sep == ' ' || sep == 'T')) {
        d = DateTime{y, mo, da, h, mi, s, true};
        return d;
    }
    // The colon test keeps out a date whose time did not parse above. "2024-05-06T10:20" has no
    // seconds, so the result is nullopt and the callers keep the text instead of silently losing
    // the time.
    if (text.size() >= 10 && std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &da) == 3 &&
        text.find(':') == std::string::npos) {
        d = DateTime{y, mo, da, 0, 0, 0, false};
        return d;
    }
    // The year, month and day are set to zero, the same mark for a time alone that
    // date_from_serial uses.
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
    // Without a code from the workbook the id alone decides. When there is a code it wins, even
    // for an id in the built-in ranges.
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
            // The bracket is skipped as a whole, since the "d" in "[Red]" would otherwise count as
            // a day. An unclosed bracket ends the scan with what was found so far.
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
    // The meaning of "m" is settled after the scan because it depends on letters on either side:
    // "mm:ss" is a time, "mmm" a date, and "yyyy-mm-dd hh:mm" both.
    kind.date = year_or_day || (month_or_minute && !kind.time);
    return kind;
}

// ---- XLSX package ---------------------------------------------------------------------------

std::string_view local_name(const char* qualified) {
    // Prefixes are free for the writing program to choose, so elements are matched without them:
    // "x:row" and "row" are the same. The view points into the caller's string and must not
    // outlive it.
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives the first match, or a null node when there is none. pugixml accepts further calls on a
// null node and answers with empty results, so lookups can be nested without checking each step.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            return c;
    }
    return {};
}

// Visits direct children in document order and does nothing for a null node. A return inside the
// callback skips that one child and not the rest.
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
        // A prefix is required, so neither a plain "id" nor "sheetId" is taken for the
        // relationship id. Without a match the result is an empty string.
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id")
            return a.value();
    }
    return {};
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot carry.
std::string decode_ooxml_escapes(const std::string& text) {
    if (text.find("_x") == std::string::npos)
        return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape takes seven characters, so the one at i + 6 must exist before it is looked at.
        // Anything that does not match in full is copied as it is.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                        [](unsigned char c) { return std::isxdigit(c); })) {
            // Four hex digits reach at most 0xFFFF, so three UTF-8 bytes are enough below; 20AC
            // becomes E2 82 AC.
            unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            // Together with the loop's own step this passes the whole escape, and decoded output
            // is not scanned again. "_x005F_x000D_" therefore yields the literal text "_x000D_"
            // and not a carriage return.
            i += 6;
        } else {
            out.push_back(text[i]);
        }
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
    // Decoded once over the joined text, after the runs have been put together in order.
    return decode_ooxml_escapes(text);
}

// Joins a relationship target to the folder of the part that owns it. A target starting with
// "/" is relative to the package root.
std::string resolve_target(const std::string& source_folder, std::string target) {
    // Percent-encoded characters, as in "worksheets/sheet%201.xml".
    std::string decoded;
    // Decoding happens before the path is split, so encoded slashes and dots take part in the
    // resolution below. Backslashes are treated as slashes.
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
    // source_folder must be empty or end in a slash, as folder_of returns it. The result has no
    // leading slash, to match the entry names in the archive.
    std::string joined =
        !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : source_folder + decoded;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        // ".." removes the folder before it and is ignored at the root. From "xl/", the target
        // "../docProps/./a.xml" becomes "docProps/a.xml".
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

// Keeps the trailing slash so that a target can be appended directly: "xl/workbook.xml" gives
// "xl/", and a part at the root gives an empty string.
std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part name gives "_rels/.rels",
// which holds the relationships of the package itself.
std::string rels_path_of(const std::string& part) {
    auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Relationship types are long URIs whose beginning differs between the transitional and strict
// forms of OOXML, so the last segment is compared. Suffixes are passed with their slash to match
// that segment whole.
bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// Owns the libzip handle, which is non-null once construction has succeeded. Copying is disabled
// because two owners would both discard the same archive.
class Package {
  public:
    explicit Package(const std::string& path) {
        int error = 0;
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            // The text must be copied into a string before zip_error_fini, which frees the storage
            // it may point to.
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw WorkbookReadError("it is not a valid XLSX workbook (" + reason + ")");
        }
    }
    ~Package() {
        // The archive is opened for reading alone, so it is discarded, which frees it without
        // trying to write anything back.
        if (archive_ != nullptr)
            zip_discard(archive_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Uses the same lookup as read, so a part found here is also found there. Callers ask first
    // for optional parts, because read throws when a part is absent.
    bool has(const std::string& name) const { return locate(name) >= 0; }

    std::string read(const std::string& name) const {
        zip_int64_t index = locate(name);
        if (index < 0)
            throw WorkbookReadError("it is damaged: the part '" + name + "' is missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
            throw WorkbookReadError("it is damaged: cannot read '" + name + "'");
        }
        // The declared size rejects a large part before any data is unpacked. It may be absent or
        // differ from the real data, so the loop below counts the bytes as well.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > max_part_bytes) {
            throw WorkbookReadError("the part '" + name + "' is too large");
        }
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr) {
            throw WorkbookReadError("it is damaged or password protected: cannot open '" + name +
                                    "' (" + zip_strerror(archive_) + ")");
        }
        std::string data;
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            if (data.size() > max_part_bytes) {
                zip_fclose(file);
                throw WorkbookReadError("the part '" + name + "' is too large");
            }
        }
        // The reason is fetched before zip_fclose, which frees the file object that holds it.
        std::string reason = n < 0 ? zip_file_strerror(file) : "";
        // Closing comes first in the condition, so the file is closed after a read error too. A
        // failed close also counts as damage.
        if (zip_fclose(file) != 0 || n < 0) {
            throw WorkbookReadError("it is damaged: cannot read '" + name + "' (" + reason + ")");
        }
        return data;
    }

    pugi::xml_document read_xml(const std::string& name) const {
        std::string data = read(name);
        pugi::xml_document doc;
        // parse_ws_pcdata keeps text made up of blanks alone; by default pugixml drops it, and a
        // string item such as "<t> </t>" would come out empty.
        auto result =
            doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!result) {
            throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                    result.description() + ")");
        }
        return doc;
    }

    // The relationships of `part`, by id; none when the part has no relationships file.
    std::map<std::string, Relationship> relationships(const std::string& part) const {
        std::map<std::string, Relationship> result;
        std::string rels = rels_path_of(part);
        if (!has(rels))
            return result;
        auto doc = read_xml(rels);
        std::string folder = folder_of(part);
        for_each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
            // External targets are addresses outside the package and not part names, so they must
            // not be resolved against the folder.
            if (std::string(r.attribute("TargetMode").value()) == "External")
                return;
            // If an id occurs twice, the later entry replaces the earlier one.
            result[r.attribute("Id").value()] = {
                r.attribute("Type").value(), resolve_target(folder, r.attribute("Target").value())};
        });
        return result;
    }

  private:
    zip_int64_t locate(const std::string& name) const {
        // Part names in a package are compared without regard to case, but an exact match is tried
        // first and wins if two entries differ in case alone. The index is negative when neither
        // lookup succeeds.
        zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0)
            index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        return index;
    }

    zip_t* archive_ = nullptr;
};

// "B12" -> (11, 1). Returns false for anything that is not a cell reference.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters are digits of base 26 that run from 1 to 26, with no zero: "AB" is 1 * 26 + 2 =
        // 28, so column 27 from 0.
        col = col * 26 + static_cast<std::uint64_t>(
                             std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        // 16384 is column XFD, the last of an XLSX sheet. Checking inside the loop stops a long
        // run of letters before col can overflow; the row limit below works in the same way.
        if (col > 16384)
            return false;
        ++i;
    }
    std::uint64_t r = 0;
    std::size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > 1048576)
            return false;
        ++i;
        ++digits;
    }
    // Turns down "B", "12", "B0" and ranges such as "B1:C3". The outputs are written after this
    // test, so they are untouched when it fails.
    if (col == 0 || digits == 0 || r == 0 || i != ref.size())
        return false;
    row = static_cast<std::uint32_t>(r - 1);
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

// Whole numbers become whole-number cells, others reals.
Cell number_cell(double value) {
    // The limit lies below 2^53, so a whole double under it is exact and fits the integer type.
    // 3.0 becomes 3, while 1e16 and NaN stay reals.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return Cell(static_cast<std::int64_t>(value));
    }
    return Cell::real(value);
}

// Text that does not begin with a number is kept as text. Characters after a leading number are
// ignored.
Cell number_cell(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return Cell(text);
    return number_cell(value);
}

struct Styles {
    // The position is the key: a cell's "s" attribute is an index into this list, so a plain style
    // needs its entry too.
    std::vector<DateKind> by_style;  // per cellXfs index
};

// Without a styles part the list stays empty, and date serials are then read as plain numbers.
Styles read_styles(const Package& package, const std::string& part) {
    Styles styles;
    if (part.empty() || !package.has(part))
        return styles;
    auto doc = package.read_xml(part);
    auto root = child(doc, "styleSheet");
    // The custom codes are gathered before the cell styles are visited, since each style names its
    // format by id.
    std::map<int, std::string> custom;
    for_each_child(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
        custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    });
    for_each_child(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        int id = xf.attribute("numFmtId").as_int();
        auto it = custom.find(id);
        styles.by_style.push_back(
            date_kind_of_format(id, it == custom.end() ? nullptr : &it->second));
    });
    return styles;
}

// The grid comes back without a name; read_xlsx fills it in.
SheetGrid read_xlsx_sheet(const Package& package, const std::string& part,
                          const std::vector<std::string>& shared, const Styles& styles,
                          bool date1904) {
    SheetGrid grid;
    auto doc = package.read_xml(part);
    auto data = child(child(doc, "worksheet"), "sheetData");
    // Rows and cells may leave out their "r" attribute and then follow the one before. After a
    // cell "B1", one without a reference goes to column C.
    std::uint32_t next_row = 0;
    for_each_child(data, "row", [&](pugi::xml_node row_node) {
        std::uint32_t row = next_row;
        if (auto r = row_node.attribute("r")) {
            long long n = r.as_llong();
            if (n < 1 || n > 1048576)
                throw WorkbookReadError("it is damaged: bad row number");
            row = static_cast<std::uint32_t>(n - 1);
        }
        next_row = row + 1;
        std::uint32_t next_column = 0;
        for_each_child(row_node, "c", [&](pugi::xml_node c) {
            // Both start from the running position, and a cell reference replaces both. r is a
            // copy, so a reference naming another row does not move the cells after it.
            std::uint32_t r = row, column = next_column;
            if (auto ref = c.attribute("r")) {
                if (!parse_reference(ref.value(), r, column)) {
                    throw WorkbookReadError(std::string("it is damaged: bad cell reference '") +
                                            ref.value() + "'");
                }
            }
            next_column = column + 1;
            std::string type = c.attribute("t").value();
            auto v = child(c, "v");
            Cell value;
            // Tested before the missing "v" below, because an inline string keeps its text in "is"
            // and has no "v".
            if (type == "inlineStr") {
                if (auto is = child(c, "is"))
                    value = Cell(string_item_text(is));
            } else if (!v) {
                // A styled cell without a value.
            } else if (type == "s") {
                // The value is a position in the shared string table and not text.
                auto index = static_cast<std::size_t>(v.text().as_ullong());
                if (index >= shared.size()) {
                    throw WorkbookReadError("it is damaged: a shared string is missing");
                }
                value = Cell(shared[index]);
            } else if (type == "str" || type == "e") {
                // "str" is the text result of a formula and "e" an error such as "#DIV/0!", which
                // is kept as text.
                value = Cell(decode_ooxml_escapes(v.text().get()));
            } else if (type == "b") {
                value = Cell::boolean(std::string(v.text().get()) == "1" ||
                                      std::string(v.text().get()) == "true");
            } else if (type == "d") {
                auto d = parse_iso_date(v.text().get());
                // Text that is not in one of the known date forms is kept instead of failing the
                // sheet.
                value = d ? Cell::date(*d) : Cell(std::string(v.text().get()));
            } else {
                std::string text = v.text().get();
                // A cell without "s" gets 0, the first style. An index past the list counts as a
                // plain number.
                auto style = static_cast<std::size_t>(c.attribute("s").as_uint());
                DateKind kind =
                    style < styles.by_style.size() ? styles.by_style[style] : DateKind{};
                char* end = nullptr;
                double serial = std::strtod(text.c_str(), &end);
                // Negative serials and those past the upper limit stay numbers even under a date
                // format. The last one accepted as a whole day, 2958465, is 9999-12-31 in the 1900
                // system.
                if ((kind.date || kind.time) && end != text.c_str() && std::isfinite(serial) &&
                    serial >= 0 && serial < 2958466) {
                    value = Cell::date(date_from_serial(serial, date1904, kind));
                } else {
                    value = number_cell(text);
                }
            }
            grid.put(r, column, std::move(value));
        });
    });
    return grid;
}

std::vector<WorkbookSheet> read_xlsx(const std::string& path) {
    Package package(path);
    // The main part, from the package relationships; "xl/workbook.xml" when they do not say.
    std::string workbook_part;
    // The empty part name asks for the relationships of the package itself. If several have the
    // wanted type, the last in id order is used.
    for (const auto& [id, rel] : package.relationships("")) {
        if (type_is(rel.type, "/officeDocument"))
            workbook_part = rel.target;
    }
    if (workbook_part.empty())
        workbook_part = "xl/workbook.xml";
    if (!package.has(workbook_part)) {
        throw WorkbookReadError("it is not an XLSX workbook (no workbook part)");
    }
    auto rels = package.relationships(workbook_part);
    std::string shared_part, styles_part;
    for (const auto& [id, rel] : rels) {
        if (type_is(rel.type, "/sharedStrings"))
            shared_part = rel.target;
        if (type_is(rel.type, "/styles"))
            styles_part = rel.target;
    }

    // Items are stored in file order, and one without text still adds an empty string, since
    // leaving it out would shift the index of the strings after it.
    std::vector<std::string> shared;
    if (!shared_part.empty() && package.has(shared_part)) {
        auto doc = package.read_xml(shared_part);
        for_each_child(child(doc, "sst"), "si",
                       [&](pugi::xml_node si) { shared.push_back(string_item_text(si)); });
    }
    Styles styles = read_styles(package, styles_part);

    auto workbook = package.read_xml(workbook_part);
    auto root = child(workbook, "workbook");
    // An absent element or attribute reads as an empty string, which selects the 1900 system.
    std::string date_mode = child(root, "workbookPr").attribute("date1904").value();
    bool date1904 = date_mode == "1" || date_mode == "true";

    std::vector<WorkbookSheet> sheets;
    // Sheets are returned in the order the workbook lists them, whatever their part names are.
    for_each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
        std::string name = s.attribute("name").value();
        // A sheet without a relationship id looks up an empty string, which normally finds nothing
        // and leads to the "has no part" error below.
        auto rel = rels.find(relationship_id(s));
        SheetGrid grid;
        // Chart sheets and dialog sheets hold no cells; they count as empty.
        if (rel != rels.end() && type_is(rel->second.type, "/worksheet")) {
            if (!package.has(rel->second.target)) {
                throw WorkbookReadError("it is damaged: the sheet '" + name + "' is missing");
            }
            grid = read_xlsx_sheet(package, rel->second.target, shared, styles, date1904);
        } else if (rel == rels.end()) {
            throw WorkbookReadError("it is damaged: the sheet '" + name + "' has no part");
        }
        // Set after reading because the assignment above replaces the whole grid, and before
        // to_sheet, which puts the name into its error message.
        grid.name = name;
        sheets.push_back(grid.to_sheet());
    });
    return sheets;
}

// ---- XLS (BIFF) -----------------------------------------------------------------------------

std::string freexl_reason(int code) {
    // Codes with a clear cause get wording like that of the XLSX reader; the rest keep their
    // number so that they can be looked up.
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

std::vector<WorkbookSheet> read_xls(const std::string& path) {
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    // Created before rc is tested, so that a handle handed back along with an error is closed too.
    // It covers all the throws below.
    std::unique_ptr<const void, void (*)(const void*)> guard(handle, [](const void* h) {
        if (h != nullptr)
            freexl_close(h);
    });
    if (rc != FREEXL_OK)
        throw WorkbookReadError(freexl_reason(rc));
    unsigned int info = 0;
    // A failure of the query itself is not an error here; reading goes on and later calls report
    // what is wrong.
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED) {
        throw WorkbookReadError("it is password protected");
    }
    unsigned int count = 0;
    rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
    if (rc != FREEXL_OK)
        throw WorkbookReadError(freexl_reason(rc));
    std::vector<WorkbookSheet> sheets;
    for (unsigned int s = 0; s < count; ++s) {
        auto index = static_cast<unsigned short>(s);
        const char* name = nullptr;
        rc = freexl_get_worksheet_name(handle, index, &name);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        // The dimension and cell calls below act on the active worksheet, so each sheet must be
        // selected before they are made.
        rc = freexl_select_active_worksheet(handle, index);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        unsigned int rows = 0;
        unsigned short columns = 0;
        rc = freexl_worksheet_dimensions(handle, &rows, &columns);
        if (rc != FREEXL_OK)
            throw WorkbookReadError(freexl_reason(rc));
        SheetGrid grid;
        grid.name = name != nullptr ? name : "";
        // Checked on the declared dimensions, before the loops, to bound the time spent as well as
        // the memory. to_sheet checks again, but on the area that holds values.
        if (std::uint64_t(rows) * columns > max_cells_per_sheet) {
            throw WorkbookReadError("sheet '" + grid.name + "' is too large");
        }
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue v;
                rc = freexl_get_cell_value(handle, r, c, &v);
                if (rc != FREEXL_OK)
                    throw WorkbookReadError(freexl_reason(rc));
                Cell value;
                // The type tells which union member is valid, so each case must read the member
                // that belongs to it.
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        value = Cell(static_cast<std::int64_t>(v.value.int_value));
                        break;
                    case FREEXL_CELL_DOUBLE:
                        // Uses the same conversion as the XLSX path, so 3.0 becomes the whole
                        // number 3 in both formats.
                        value = number_cell(v.value.double_value);
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        value = Cell(std::string(v.value.text_value));
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        // FreeXL hands over dates and times as text, already converted from the
                        // serial, so they need no style or 1904 handling here.
                        auto d = parse_iso_date(v.value.text_value);
                        value = d ? Cell::date(*d) : Cell(std::string(v.value.text_value));
                        break;
                    }
                    // Empty cells and other types leave the value missing, and put then ignores
                    // it.
                    default:
                        break;
                }
                grid.put(r, c, std::move(value));
            }
        }
        sheets.push_back(grid.to_sheet());
    }
    return sheets;
}

}  // namespace

// The signature decides, so an XLSX file named ".xls" is still read correctly. Files that are
// empty or shorter than a signature reach the last throw.
std::vector<WorkbookSheet> read_workbook(const std::string& path) {
    std::string head = read_head(path, 8);
    if (starts_with_bytes(head, zip_magic, sizeof zip_magic))
        return read_xlsx(path);
    if (starts_with_bytes(head, compound_file_magic, sizeof compound_file_magic)) {
        // Must come before read_xls: an encrypted XLSX has the same signature as an XLS file and
        // would otherwise be sent to the BIFF reader.
        if (is_encrypted_package(path))
            throw WorkbookReadError("it is password protected");
        return read_xls(path);
    }
    throw WorkbookReadError("it is not an Excel workbook");
}

}  // namespace corvane
