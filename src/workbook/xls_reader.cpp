#include "workbook/workbook_reading.h"

// A legacy .xls (BIFF) workbook read through freexl into a SourceWorkbook, sheets in workbook
// order, all visible. freexl gives values only: numbers, texts and dates (as "YYYY-MM-DD"
// texts, kept here as serial numbers with a date format; a date text that is not in ISO form is
// kept as text); formulas, booleans, errors and number formats are not among what it reports. The
// file's size counts against WorkbookLimits::max_inflated_bytes before freexl reads it, and its
// cells against WorkbookLimits::max_cells as they are read. A file freexl cannot open or read, and
// an obfuscated (password protected) one, is refused with the reason freexl gives.

#include <filesystem>

#include <freexl.h>

namespace corvane::workbook_reading {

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

std::shared_ptr<const SourceWorkbook> read_xls(const std::string& path,
                                               const WorkbookLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limits.max_inflated_bytes)
        too_much_content(limits);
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

    auto book = std::make_shared<SourceWorkbook>();
    FormatTable formats(*book);
    std::uint64_t total = 0;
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
        auto cells = std::make_shared<SheetCells>();
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue v;
                rc = freexl_get_cell_value(handle, r, c, &v);
                if (rc != FREEXL_OK)
                    throw WorkbookReadError(freexl_reason(rc));
                StoredCell cell;
                cell.row = r;
                cell.column = c;
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        cell.number = static_cast<double>(v.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell.number = v.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        cell.kind = StoredKind::text;
                        cell.text = book->texts.add(v.value.text_value);
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        auto d = parse_iso_date(v.value.text_value);
                        if (!d) {
                            cell.kind = StoredKind::text;
                            cell.text = book->texts.add(v.value.text_value);
                            break;
                        }
                        cell.number = serial_of(*d);
                        cell.format = formats.date_format(
                            v.type == FREEXL_CELL_DATE       ? DateShape::date
                            : v.type == FREEXL_CELL_DATETIME ? DateShape::date_time
                                                             : DateShape::time);
                        break;
                    }
                    default:
                        continue;
                }
                if (++total > limits.max_cells)
                    too_many_cells(limits);
                cells->cells.push_back(cell);
            }
        }
        cells->cells.shrink_to_fit();
        book->sheets.push_back(
            {name != nullptr ? name : "", SheetVisibility::visible, std::move(cells)});
    }
    return book;
}

}  // namespace corvane::workbook_reading
