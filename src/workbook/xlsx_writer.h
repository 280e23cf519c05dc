#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook_reader.h"

// The XLSX side of the writers: one sheet of rows, then the sheets of another workbook copied
// after it, written with libxlsxwriter.

namespace corvane {

// Excel's limit of characters in a cell, and the line of a writer's result for a cell of the
// list cut to it; the "{}" are the organizer and the column. Such a line does not make the
// outcome an error.
inline constexpr std::size_t max_cell_characters = 32767;
inline constexpr std::string_view cell_cut_warning_format =
    "Warning: a cell of {} was cut to 32,767 characters ({})";
inline constexpr std::string_view cell_cut_warning_start = "Warning: a cell of ";

// Printed on standard output for each empty sheet of the extra workbook; "{}" is the sheet name.
inline constexpr std::string_view empty_sheet_warning_format =
    "Warning: Sheet '{}' is empty and will be skipped.";

// Writes the workbook to `path` (the temporary file; `target` is the name that messages give):
// the sheet `list_sheet_name` with `table`'s columns as a bold header row, then its rows
// (`index`: a first column with the row numbers; `bold_labels`: the text before a ":" in bold),
// each column as wide as its longest text plus 2, at most 255; then every non-empty sheet of
// `extra` under a name that does not clash. Every sheet is written row by row in order, so
// libxlsxwriter's constant-memory mode keeps only the current row in memory (strings are then
// stored inline instead of in a shared-string table). Returns the first failure as a message
// starting with write_error_prefix. `Rows` is Table or SpooledTable.
//
// Every text and sheet name is written as xml_text (valid UTF-8 without the characters XML
// 1.0 does not allow). A text of the list longer than max_cell_characters is cut to it and
// named in `cut_warnings` (cell_cut_warning_format, once per organizer and column) by the
// row's "File Name", or by `organizer` when the table has no such column.
template <typename Rows>
std::optional<std::string> write_workbook(
    const std::string& path, const std::filesystem::path& target, std::string_view list_sheet_name,
    const Rows& table, bool index, bool bold_labels, const std::vector<WorkbookSheet>& extra,
    const std::string& organizer, std::vector<std::string>& cut_warnings);

}  // namespace corvane
