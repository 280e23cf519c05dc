#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "table/table.h"
#include "workbook/workbook_cells.h"

namespace corvane {

// Reads the sheets of an XLSX workbook (libzip + pugixml; relationship targets may be relative
// or absolute; shared and inline strings, numbers, booleans, errors, each cell's number format)
// or of a legacy .xls workbook (freexl), in workbook order, as stored: only the cells that
// exist. The format is recognised by the file's content, not its suffix. Large parts are
// streamed, never held as a whole document, and each sheet part is read once however many
// sheets name it. Throws WorkbookLimitError, before the memory is spent, when the workbook
// exceeds `limits`, and WorkbookReadError when the file is missing, not a workbook, password
// protected or damaged.
std::shared_ptr<const SourceWorkbook> read_source_workbook(const std::string& path,
                                                           const WorkbookLimits& limits = {});

// One sheet as a table, from A1 to the last row and column that hold a value.
struct WorkbookSheet {
    std::string name;
    // The first row as stored (missing cells where the header is empty), and the further rows
    // under the header's text forms as column names. Nothing when the sheet holds no value.
    std::vector<Cell> header;
    std::optional<Table> rows;

    bool is_empty() const { return !rows.has_value(); }
};

// Every sheet of a workbook as a table (read back of written workbooks): numbers whose format
// shows a date or time become DateTime cells, errors their text. Throws as
// read_source_workbook, and WorkbookLimitError for a sheet whose grid would be too large.
std::vector<WorkbookSheet> read_workbook(const std::string& path);

}  // namespace corvane
