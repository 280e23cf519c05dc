#include "workbook/workbook_reader.h"

// The entry of the workbook reader: recognises the format by the file's first bytes (a ZIP
// archive is an XLSX workbook; a compound file is a legacy .xls workbook, or a password
// protected XLSX one when it holds an encrypted package), hands it to its reader, and turns each
// sheet of what they read into a table. A table is dense, so a sheet whose grid from A1 to its
// last cell would pass max_table_cells_per_sheet is refused however few cells it holds. Whole
// numbers below 9e15 become whole-number cells; a number whose format shows a date or a time
// becomes a date when it lies between serial 0 and the last day of 9999. The limit errors that the
// readers raise are worded here, once.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "workbook/workbook_reading.h"

namespace corvane {

namespace workbook_reading {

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

}  // namespace workbook_reading

namespace {

// The table form of a sheet is dense; this bounds what a stray cell far down or to the right
// can make it allocate.
constexpr std::uint64_t max_table_cells_per_sheet = 20'000'000;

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

// Whole numbers become whole-number cells, others reals.
Cell number_cell(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return Cell(static_cast<std::int64_t>(value));
    }
    return Cell::real(value);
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
        return Cell::date(workbook_reading::date_from_serial(
            cell.number, book.date1904,
            workbook_reading::DateKind{format.shows_date, format.shows_time}));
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
        return workbook_reading::read_xlsx(path, limits);
    if (starts_with_bytes(head, compound_file_magic, sizeof compound_file_magic)) {
        if (is_encrypted_package(path))
            throw WorkbookReadError("it is password protected");
        return workbook_reading::read_xls(path, limits);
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
