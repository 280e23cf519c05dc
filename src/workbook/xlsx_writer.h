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
template <typename Rows>
std::optional<std::string> write_workbook(const std::string& path,
                                          const std::filesystem::path& target,
                                          std::string_view list_sheet_name, const Rows& table,
                                          bool index, bool bold_labels,
                                          const std::vector<WorkbookSheet>& extra);

}  // namespace corvane
