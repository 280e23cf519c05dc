#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/table.h"

namespace corvane {

// A workbook that cannot be read: the message says why ("not a workbook", "password
// protected", "damaged: ...").
class WorkbookReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One sheet of a workbook, read from A1 to the last row and column that hold a value.
struct WorkbookSheet {
    std::string name;
    // The first row as stored (missing cells where the header is empty), and the further rows
    // under the header's text forms as column names. Nothing when the sheet holds no value.
    std::vector<Cell> header;
    std::optional<Table> rows;

    bool is_empty() const { return !rows.has_value(); }
};

// Reads every sheet of an XLSX workbook (libzip + pugixml; relationship targets may be
// relative or absolute; shared and inline strings, numbers, booleans, and dates recognised by
// their number format, kept as DateTime cells) or of a legacy .xls workbook (freexl), in
// workbook order. The format is recognised by the file's content, not its suffix. Throws
// WorkbookReadError when the file is missing, not a workbook, password protected, damaged, or
// larger than the reader accepts.
std::vector<WorkbookSheet> read_workbook(const std::string& path);

}  // namespace corvane
