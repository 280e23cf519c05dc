#include "workbook/sheet_grid.h"

// Legacy .xls (BIFF) workbooks through freexl.

#include <memory>

#include <freexl.h>

namespace corvane::workbook_detail {

namespace {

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

}  // namespace

std::vector<WorkbookSheet> read_xls(const std::string& path) {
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
    std::vector<WorkbookSheet> sheets;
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
        SheetGrid grid;
        grid.name = name != nullptr ? name : "";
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
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        value = Cell(static_cast<std::int64_t>(v.value.int_value));
                        break;
                    case FREEXL_CELL_DOUBLE:
                        value = number_cell(v.value.double_value);
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        value = Cell(std::string(v.value.text_value));
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        auto d = parse_iso_date(v.value.text_value);
                        value = d ? Cell::date(*d) : Cell(std::string(v.value.text_value));
                        break;
                    }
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

}  // namespace corvane::workbook_detail
