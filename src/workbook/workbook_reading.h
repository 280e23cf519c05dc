#pragma once

// Internal to src/workbook: the pieces read_source_workbook is built from. Each concern has a
// file of its own: excel_dates.cpp (serial numbers, ISO date texts, the date kind of a number
// format and the workbook's table of formats), xlsx_package.cpp (the ZIP package of an XLSX
// workbook, its parts and relationships), xlsx_sheet_reader.cpp (the workbook part, styles,
// shared strings and sheet cells of an XLSX workbook) and xls_reader.cpp (legacy workbooks
// through freexl). workbook_reader.cpp recognises the format, words the limit errors and turns
// sheets into tables.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zip.h>
#include <pugixml.hpp>

#include "table/cell.h"
#include "workbook/workbook_cells.h"

namespace corvane::workbook_reading {

// ---- limit errors (workbook_reader.cpp) ------------------------------------------------------

// "2,000,000"
std::string with_separators(std::uint64_t n);
// WorkbookLimitError naming limits.max_cells.
[[noreturn]] void too_many_cells(const WorkbookLimits& limits);
// WorkbookLimitError naming limits.max_inflated_bytes, in MB.
[[noreturn]] void too_much_content(const WorkbookLimits& limits);

// ---- dates and number formats (excel_dates.cpp) ----------------------------------------------

struct DateKind {
    bool date = false;  // the format shows a calendar date
    bool time = false;  // the format shows a time of day
};

// Whether a number format shows a date or a time; `code` is null for a built-in format.
DateKind date_kind_of_format(int id, const std::string* code);

// A serial number as the date (and time of day) it stands for; `date1904` picks the 1904 system.
DateTime date_from_serial(double serial, bool date1904, DateKind kind);

// The 1900-system serial number of a date, or of a time of day alone (year, month and day 0).
double serial_of(const DateTime& d);

// A date, date and time or time of day written in ISO form; nothing for any other text.
std::optional<DateTime> parse_iso_date(const std::string& text);

// What a date read from a text shows, for the format it is given.
enum class DateShape { date, date_time, time };

// The number formats of a workbook being read: each distinct format once in
// SourceWorkbook::formats, with what it shows.
class FormatTable {
  public:
    explicit FormatTable(SourceWorkbook& book) : book_(book) {}

    // The index of a format in the workbook's table, added when new; `code` is null for a
    // built-in format.
    std::uint32_t format_index(int id, const std::string* code);
    // The format given to a date that the file stores as text rather than as a formatted number.
    std::uint32_t date_format(DateShape shape);

  private:
    SourceWorkbook& book_;
    std::map<std::pair<int, std::string>, std::uint32_t> known_{{{0, std::string()}, 0u}};
};

// ---- the XLSX package (xlsx_package.cpp) -----------------------------------------------------

// An element or attribute name without its namespace prefix.
std::string_view local_name(const char* qualified);

// The first child element of `node` with the local name `name`; an empty node when none.
pugi::xml_node child(pugi::xml_node node, std::string_view name);

// Calls `f` with every child element of `node` that has the local name `name`, in order.
template <typename F>
void for_each_child(pugi::xml_node node, std::string_view name, F f) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            f(c);
    }
}

// Whether a relationship type ends with `suffix` ("/worksheet"), whatever its namespace.
bool type_is(const std::string& type, std::string_view suffix);

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// The ZIP package of an XLSX workbook: its parts found by name, streamed, or read as small
// documents, and their relationships. Every byte inflated counts against the workbook's limit.
class XlsxPackage {
  public:
    using Sink = std::function<void(const char* data, std::size_t size)>;
    using ElementHandler = std::function<void(std::string_view parent, pugi::xml_node element)>;

    // Throws WorkbookReadError when the file is not a ZIP archive.
    XlsxPackage(const std::string& path, const WorkbookLimits& limits);
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    bool has(const std::string& name) const;
    // The size the package declares for a part once inflated; 0 when it does not say.
    std::uint64_t declared_size(const std::string& name) const;
    // Refuses the parts up front when what they declare already exceeds the limit.
    void check_declared(const std::set<std::string>& parts) const;
    // Hands the inflated bytes of a part to `sink` piece by piece.
    void stream(const std::string& name, const Sink& sink);
    // A small part as one document.
    pugi::xml_document read_xml(const std::string& name);
    // Streams a part and hands every element at `depth` (the root is 0) to `handler` as a parsed
    // node with the local name of its parent.
    void for_each_element(const std::string& name, int depth, const ElementHandler& handler);
    // The relationships of `part` ("" for the package's own), by id; none when the part has no
    // relationships file. External targets are left out.
    std::map<std::string, Relationship> relationships(const std::string& part);

  private:
    zip_int64_t locate(const std::string& name) const;

    zip_t* archive_ = nullptr;
    WorkbookLimits limits_;
    std::uint64_t inflated_ = 0;
};

// ---- the readers (xlsx_sheet_reader.cpp, xls_reader.cpp) ---------------------------------------

// An XLSX workbook, a ZIP archive by its first bytes.
std::shared_ptr<const SourceWorkbook> read_xlsx(const std::string& path,
                                                const WorkbookLimits& limits);

// A legacy .xls workbook, a compound file by its first bytes that is not an encrypted package.
std::shared_ptr<const SourceWorkbook> read_xls(const std::string& path,
                                               const WorkbookLimits& limits);

}  // namespace corvane::workbook_reading
