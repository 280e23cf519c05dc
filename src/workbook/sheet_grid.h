#pragma once

// Internal to src/workbook: what the XLSX and XLS readers share. A sheet is gathered cell by
// cell into a SheetGrid and turned into a WorkbookSheet at the end.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "workbook/workbook_reader.h"

namespace corvane::workbook_detail {

// A sheet is read into a dense table; this bounds what a stray cell far down or to the right
// (or a hostile file) can make us allocate.
inline constexpr std::uint64_t max_cells_per_sheet = 20'000'000;
// Largest uncompressed part of an XLSX package that is read.
inline constexpr std::uint64_t max_part_bytes = 1ull << 30;

inline constexpr unsigned char zip_magic[] = {'P', 'K', 0x03, 0x04};
inline constexpr unsigned char compound_file_magic[] = {0xD0, 0xCF, 0x11, 0xE0,
                                                        0xA1, 0xB1, 0x1A, 0xE1};

// Dense cells of one sheet, grown as values arrive.
struct SheetGrid {
    std::string name;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> cells;  // (row, column) from 0
    std::uint32_t last_row = 0;
    std::uint32_t last_column = 0;

    void put(std::uint32_t row, std::uint32_t column, Cell value) {
        if (value.is_missing())
            return;
        last_row = cells.empty() ? row : std::max(last_row, row);
        last_column = cells.empty() ? column : std::max(last_column, column);
        cells[{row, column}] = std::move(value);
    }

    WorkbookSheet to_sheet() const {
        WorkbookSheet sheet;
        sheet.name = name;
        if (cells.empty())
            return sheet;
        std::uint64_t width = std::uint64_t(last_column) + 1;
        std::uint64_t height = std::uint64_t(last_row) + 1;
        if (width * height > max_cells_per_sheet) {
            throw WorkbookReadError("sheet '" + name + "' is too large (" + std::to_string(height) +
                                    " rows by " + std::to_string(width) + " columns)");
        }
        sheet.header.assign(width, Cell());
        std::vector<Table::Row> rows(height - 1, Table::Row(width));
        for (const auto& [position, value] : cells) {
            if (position.first == 0) {
                sheet.header[position.second] = value;
            } else {
                rows[position.first - 1][position.second] = value;
            }
        }
        std::vector<std::string> names;
        names.reserve(width);
        for (const auto& h : sheet.header)
            names.push_back(h.text_form());
        sheet.rows = Table::from_rows(std::move(rows), std::move(names));
        return sheet;
    }
};

struct DateKind {
    bool date = false;  // the format shows a calendar date
    bool time = false;  // the format shows a time of day
};

// Converts a spreadsheet serial number to a date. Serials count days from 1899-12-30 (Excel's
// 1900 system, which treats 1900 as a leap year, hence serials below 61 are shifted by one), or
// from 1904-01-01.
DateTime date_from_serial(double serial, bool date1904, DateKind kind);

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS[.fff][Z]" or "HH:MM:SS".
std::optional<DateTime> parse_iso_date(const std::string& text);

// Whether a number format shows a date or a time: built-in formats 14-22 and 45-47, or a
// custom code with y, m, d, h or s outside quoted text, escapes and [brackets] (colours,
// conditions, locales, elapsed-time counters). Only the first section counts. An "m" is
// minutes in a code with hours or seconds and neither years nor days.
DateKind date_kind_of_format(int id, const std::string* code);

// Whole numbers become whole-number cells, others reals; a text that is no number stays text.
Cell number_cell(double value);
Cell number_cell(const std::string& text);

// The sheets of an XLSX package (xlsx_reader.cpp) and of a legacy .xls workbook (xls_reader.cpp).
std::vector<WorkbookSheet> read_xlsx(const std::string& path);
std::vector<WorkbookSheet> read_xls(const std::string& path);

}  // namespace corvane::workbook_detail
