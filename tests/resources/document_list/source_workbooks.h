#pragma once

// Source workbooks for the extra-sheets tests, built in code.

#include <string>
#include <vector>

namespace corvane::testing {

// An XLSX written by libxlsxwriter with the sheets, in order:
//   "Notes":  A1 "Item", B1 "Amount", C1 empty, D1 "Paid", E1 "Due"
//             A2 "Rent", B2 1250, C2 "x", D2 TRUE, E2 2024-03-05 (custom format "dd/mm/yyyy")
//             A3 "Fee",  B3 2.5,            D3 FALSE, E3 2024-03-05 14:07 (built-in format 22)
//             A4 "Hours", B4 0.75 (format "0.00", a number)
//   "Document List": A1 "Own list", A2 "kept"
//   "Blank": no cells
void write_source_workbook(const std::string& path);

// An XLSX whose relationships use absolute targets ("/xl/worksheets/sheet1.xml"), with
// prefixed element names, a shared string, an inline string, a number and a boolean, and a
// date in the 1904 date system. Sheet "Imported": A1 "Name" (shared), B1 "Count" (inline),
// C1 "Ok", D1 "When"; A2 "Ann" (inline, rich runs), B2 3, C2 TRUE, D2 serial 0 (1904-01-01).
void write_absolute_target_workbook(const std::string& path);

// The smallest XLSX a producer may write: relative targets, no styles and no shared strings.
// One sheet per name, in order, each holding its own name as an inline string in A1. Names are
// written as given, also those Excel would refuse.
void write_minimal_workbook(const std::string& path, const std::vector<std::string>& sheet_names);

// A workbook written part by part, for contents that no writer produces on request.
struct RawSheet {
    std::string name;
    std::string part;   // a key of RawWorkbook::parts
    std::string state;  // "", "hidden" or "veryHidden"
};
struct RawWorkbook {
    std::vector<RawSheet> sheets;
    // Sheet part name ("sheet1") -> the contents of its <sheetData>.
    std::vector<std::pair<std::string, std::string>> parts;
    // The <si> items of a shared-string table; none when empty.
    std::string shared_strings;
};
void write_raw_workbook(const std::string& path, const RawWorkbook& book);

// A legacy .xls workbook (BIFF8 in a compound file) with the sheets, in order:
//   "Legacy": A1 "Name", B1 "Amount", C1 "Due"; A2 "Rent", B2 1250, C2 2024-03-05 (format 14);
//             A3 "Fee", B3 2.5
//   "Document List": A1 "Own"
//   "Empty": no cells
void write_xls_workbook(const std::string& path);

}  // namespace corvane::testing
