// The extra-sheets workbook: copied as stored, never at the cost of the list, within bounded
// memory.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "resources/zov_document_list.h"
#include "source_workbooks.h"
#include "support/child_process.h"
#include "workbook/workbook_reader.h"
#include "xlsx_inspect.h"

namespace corvane {
namespace {

using testing::RawSheet;
using testing::RawWorkbook;
using testing::ScratchFolder;
using testing::StoredReadCell;
using testing::StoredReadSheet;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature. The inner
// #if stays nested because a preprocessor without __has_feature could not parse the call if it
// stood in the same condition. run_in_child reads the constant to decide whether it may cap the
// address space.
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Several tests look for 'W-2: Acme' at I2 of the first sheet as the sign that the list survived,
// so a change to this row or to the exported columns changes those checks too.
document_list one_row_list() {
    document_list list;
    list.add_row(Table::from_rows({{Cell("1001"), Cell("LeeA"), Cell("W-2: Acme")}},
                                  {"Client Number", "File Name", "Documents"}));
    return list;
}

// Writes `list` with `extra` as the extra workbook to `folder`/out.xlsx; the result as text
// ("success" for none).
std::string write_with_extra(const document_list& list, const ScratchFolder& folder,
                             const std::string& extra) {
    ::testing::internal::CaptureStdout();
    // The path goes in without its extension, and the tests then open out.xlsx. Standard output is
    // captured around the call and dropped; the capture has to end before the next one starts,
    // since GoogleTest allows one at a time.
    auto result = list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", extra);
    ::testing::internal::GetCapturedStdout();
    // A returned text need not mean failure: warnings and notes about a workbook that was written
    // come back the same way.
    return result.value_or("success");
}

// Keeps the order of the sheets, so comparing the result checks their positions as well as their
// names.
std::vector<std::string> names_of(const std::vector<StoredReadSheet>& sheets) {
    std::vector<std::string> names;
    for (const auto& s : sheets)
        names.push_back(s.name);
    return names;
}

// ---- copied as stored -----------------------------------------------------------------------

// One cell of the source: a Python value for openpyxl and its number format. The copy must
// read back as openpyxl reads the source, unless `copy` says otherwise.
struct StoredCase {
    // Goes into the Python script between single quotes, as the number format does, so neither may
    // hold a single quote itself.
    const char* name;
    // Pasted into the script as it stands, so it must be a Python expression: a text brings its
    // own quotes, and a date is a constructor call.
    const char* python_value;
    const char* number_format;
    StoredReadCell copy{};  // empty type: as the source reads
};

// The position in this table fixes the cell: case i sits in row i + 2, so the ZIP code is at B2
// and the currency at B3. The script builder and the test both count this way.
const StoredCase stored_cases[] = {
    {"ZIP code", "2134", "00000"},
    {"currency", "350", "\"$\"#,##0.00"},
    {"percentage", "0.075", "0.0%"},
    {"date", "datetime.datetime(2024, 3, 5)", "mm/dd/yyyy"},
    {"date and time", "datetime.datetime(2024, 3, 5, 14, 7)", "yyyy-mm-dd hh:mm"},
    {"elapsed time over a day", "1.5", "[h]:mm:ss"},
    {"time of day", "datetime.time(18, 30)", "h:mm AM/PM"},
    {"negative in red", "-1250", "#,##0;[Red](#,##0)"},
    {"number with many digits", "123456789012345", "0"},
    {"text", "'Rent: 1 Main St'", "@"},
    {"text that is an escape when stored", "'_x005F_x0041_'", "General"},
    {"text with a line break", "'first\\nsecond'", "General"},
    {"boolean", "False", "General"},
    // The writer has no error cells: a formula that gives the error.
    {"error", "'#DIV/0!'", "General", {"f", "'=#DIV/0!'", "General"}},
};

// Builds the source workbook: a header row, one case per row (name in A, value in B), and a
// hidden and a very hidden sheet.
void write_stored_cases(const std::string& path, bool date1904) {
    std::string script = R"PY(
import datetime, sys, openpyxl
wb = openpyxl.Workbook()
)PY";
    // The epoch decides the serial number a date is stored as. 5 March 2024 is 45356 counted from
    // 1900 but 1,462 less, 43894, counted from 1904, so a copy that ignored the source's date
    // system would be off by four years and a day.
    if (date1904)
        script +=
            "from openpyxl.utils.datetime import CALENDAR_MAC_1904\nwb.epoch = "
            "CALENDAR_MAC_1904\n";
    script += R"PY(
ws = wb.active
ws.title = "Values"
ws["A1"] = "Case"
ws["B1"] = "Value"
ws["B1"].number_format = "@"
)PY";
    int row = 2;
    for (const auto& c : stored_cases) {
        std::string r = std::to_string(row++);
        script += "ws['A" + r + "'] = '" + c.name + "'\n";
        script += "ws['B" + r + "'] = " + c.python_value + "\n";
        script += "ws['B" + r + "'].number_format = '" + std::string(c.number_format) + "'\n";
    }
    script += R"PY(
hidden = wb.create_sheet("Hidden")
hidden["A1"] = "kept"
hidden.sheet_state = "hidden"
very = wb.create_sheet("Very hidden")
very["A1"] = 7
very.sheet_state = "veryHidden"
wb.save(sys.argv[1])
)PY";
    // The path travels as an argument, read as sys.argv[1], so it needs no escaping inside the
    // script.
    testing::run_python(script, {path});
}

// The parameter is true for a source that counts its dates from 1904.
class CopiedAsStored : public ::testing::TestWithParam<bool> {};

TEST_P(CopiedAsStored, EveryCellKeepsItsValueAndNumberFormatAndHiddenSheetsStayHidden) {
    const bool date1904 = GetParam();
    ScratchFolder folder;
    const std::string source = folder.file("extra.xlsx");
    write_stored_cases(source, date1904);
    auto list = one_row_list();
    ASSERT_EQ(write_with_extra(list, folder, source), "success");

    // Source and copy go through the same reader, so what is expected comes from the source itself
    // and holds for both date systems without a second table of values.
    const auto in = testing::read_stored(source);
    const auto out = testing::read_stored(folder.file("out.xlsx"));
    // Must be an ASSERT: the lines below index up to out[3]. The list takes the first place, so
    // sheet i of the source is sheet i + 1 of the copy.
    ASSERT_EQ(names_of(out),
              (std::vector<std::string>{"Document List", "Values", "Hidden", "Very hidden"}));
    EXPECT_EQ(out[1].state, "visible");
    EXPECT_EQ(out[2].state, "hidden");
    // The writer knows no very hidden state; the sheet stays hidden.
    EXPECT_EQ(out[3].state, "hidden");
    // Compares the whole cell maps, so a cell added to a hidden sheet fails here just as a lost or
    // changed one does.
    EXPECT_EQ(out[2].cells, in[1].cells);
    EXPECT_EQ(out[3].cells, in[2].cells);

    const auto& values_in = in[0].cells;
    const auto& values_out = out[1].cells;
    EXPECT_EQ(values_out.at("B1"), values_in.at("B1"));
    for (std::size_t i = 0; i < std::size(stored_cases); ++i) {
        const auto& c = stored_cases[i];
        const std::string ref = "B" + std::to_string(i + 2);
        // An empty type in the case means that the copy must equal the source; only the error case
        // brings its own expectation, because it comes back as a formula.
        const StoredReadCell expected = c.copy.type.empty() ? values_in.at(ref) : c.copy;
        // Checked before the at() calls below, which would throw on a lost cell and end the test
        // without naming the case.
        ASSERT_EQ(values_out.count(ref), 1u) << c.name;
        EXPECT_EQ(values_out.at(ref), expected)
            << c.name << ": copied as " << values_out.at(ref).type << " "
            << values_out.at(ref).value << " [" << values_out.at(ref).format << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(DateSystems, CopiedAsStored, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "1904" : "1900"; });

// Values that only a hand-written part shows: what a program stored that is not a finite number,
// formulas with their cached results, and escapes.
TEST(CopiedAsStoredParts, StoredTextsAndCachedResults) {
    struct Case {
        // Only what stands inside the c element; its t attribute comes from the types array at the
        // same index.
        const char* cell_xml;  // the cell at B{row}
        StoredReadCell copy;
    };
    // The first four are stored as numbers but are not finite as a double (1e400 is past its range
    // of about 1.8e308), so they are copied as text. Formulas are replaced by their cached result:
    // 2*3 arrives as the number 6. Of the errors, #DIV/0! and #N/A become formulas, while #SPILL!
    // becomes text. In the last case _x005F_ stands for an underscore, which keeps _x0041_
    // literal, while _x0042_ is a real escape for B.
    const Case cases[] = {
        {"<v>nan</v>", {"s", "'nan'", "General"}},
        {"<v>inf</v>", {"s", "'inf'", "General"}},
        {"<v>-INF</v>", {"s", "'-INF'", "General"}},
        {"<v>1e400</v>", {"s", "'1e400'", "General"}},
        {"<v>2.5E-3</v>", {"n", "0.0025", "General"}},
        {"<f>1/0</f><v>#DIV/0!</v>", {"f", "'=#DIV/0!'", "General"}},
        {"<f>NA()</f><v>#N/A</v>", {"f", "'=#N/A'", "General"}},
        {"<v>#SPILL!</v>", {"s", "'#SPILL!'", "General"}},
        {"<f>A1&amp;\"x\"</f><v>Casex</v>", {"s", "'Casex'", "General"}},
        {"<f>1=1</f><v>1</v>", {"b", "True", "General"}},
        {"<f>2*3</f><v>6</v>", {"n", "6", "General"}},
        {"<is><t>_x005F_x0041_ and _x0042_</t></is>", {"s", "'_x005F_x0041_ and B'", "General"}},
    };
    // Runs parallel to cases, so a new case needs its entry here at the same position. An empty
    // string leaves the attribute out, which makes the cell a number.
    const char* types[] = {"", "", "", "", "", "e", "e", "e", "str", "b", "", "inlineStr"};
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Case</t></is></c></row>";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string r = std::to_string(i + 2);
        std::string type = types[i];
        // Case 4 becomes <c r="B6"><v>2.5E-3</v></c>, and case 5 gets t="e" at B7.
        rows += "<row r=\"" + r + "\"><c r=\"B" + r + "\"" +
                (type.empty() ? "" : " t=\"" + type + "\"") + ">" + cases[i].cell_xml +
                "</c></row>";
    }
    ScratchFolder folder;
    const std::string source = folder.file("extra.xlsx");
    // Each sheet names its part in the second field, and the part of that name supplies the rows.
    // That is why several sheets can share one part in the tests further down.
    testing::write_raw_workbook(source, {{{"Parts", "sheet1", ""}}, {{"sheet1", rows}}, ""});
    auto list = one_row_list();
    ASSERT_EQ(write_with_extra(list, folder, source), "success");
    const auto out = testing::read_stored(folder.file("out.xlsx"));
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string ref = "B" + std::to_string(i + 2);
        ASSERT_EQ(out[1].cells.count(ref), 1u) << cases[i].cell_xml;
        EXPECT_EQ(out[1].cells.at(ref), cases[i].copy)
            << cases[i].cell_xml << " copied as " << out[1].cells.at(ref).type << " "
            << out[1].cells.at(ref).value;
    }
    // Our own reader gives the text the escapes stand for.
    auto sheets = read_workbook(folder.file("out.xlsx"));
    // The header row is not counted among the data rows, so the last case, index 11 in sheet row
    // 13, is data row 11. Column index 1 is B. The loop above saw the stored form with _x005F_;
    // here the escape must be resolved.
    EXPECT_EQ(sheets.at(1).rows->row(std::size(cases) - 1).at(1), Cell("_x0041_ and B"));
}

// ---- the list is never lost -----------------------------------------------------------------

std::string row_of_cells(int row, int count, const std::string& value) {
    // The cells carry no r attribute, so the reader has to place them by their order: two cells in
    // row 1 are A1 and B1. The value is inserted as raw XML, so it must not hold markup
    // characters.
    std::string xml = "<row r=\"" + std::to_string(row) + "\">";
    for (int c = 0; c < count; ++c)
        xml += "<c t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    return xml + "</row>";
}

// A sheet part of `rows` rows of `columns` numbers.
std::string number_rows(int rows, int columns) {
    // A value tells its place: row 3, third column holds 302. The values stay distinct as long as
    // there are at most 100 columns.
    std::string xml;
    for (int r = 1; r <= rows; ++r) {
        xml += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < columns; ++c)
            xml += "<c><v>" + std::to_string(r * 100 + c) + "</v></c>";
        xml += "</row>";
    }
    return xml;
}

// The part is stored once however many sheets name it, so the file stays small while the number of
// cells to copy grows with the number of sheets.
RawWorkbook sheets_naming_one_part(int sheets, const std::string& part_rows) {
    RawWorkbook book;
    for (int i = 0; i < sheets; ++i)
        book.sheets.push_back({"Copy " + std::to_string(i + 1), "shared", ""});
    book.parts.push_back({"shared", part_rows});
    return book;
}

struct TroubleCase {
    const char* name;
    // A function rather than a workbook, so that the large ones are built when their test runs and
    // not when the cases are registered.
    std::function<RawWorkbook()> book;
    WorkbookLimits limits;
    const char* reason;                      // in the warning
    // Empty when the workbook is refused as a whole; otherwise in the order of the source.
    std::vector<std::string> copied_sheets;  // after "Document List"
    // Left empty, it is skipped; the test looks at whether the function is set before it calls it.
    std::function<void(const std::vector<StoredReadSheet>&)> check = {};
};

// The limits not named here keep their defaults, so a case fails on the bound it is meant to
// reach.
WorkbookLimits small_limits(std::uint64_t cells, std::uint64_t bytes) {
    WorkbookLimits limits;
    limits.max_cells = cells;
    limits.max_inflated_bytes = bytes;
    return limits;
}

// GoogleTest finds this by the type's namespace and prints the name instead of a dump of the
// object's bytes.
void PrintTo(const TroubleCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtraWorkbookTrouble : public ::testing::TestWithParam<TroubleCase> {};

// Each case leaves the list written, with one warning that names the workbook and the reason.
TEST_P(ExtraWorkbookTrouble, TheListIsWrittenWithOneWarning) {
    const auto& c = GetParam();
    ScratchFolder folder;
    const std::string source = folder.file("extra.xlsx");
    testing::write_raw_workbook(source, c.book());
    auto list = one_row_list();
    // The limits are set on the list before the export, which applies them when it reads the extra
    // workbook.
    list.extra_workbook_limits = c.limits;

    const std::string result = write_with_extra(list, folder, source);

    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.rfind(std::string(export_warning_prefix), 0), 0u) << result;
    EXPECT_NE(result.find("'extra.xlsx'"), std::string::npos) << result;
    EXPECT_NE(result.find(c.reason), std::string::npos) << result;
    // Warnings and notes are joined by line breaks, so a result without one holds a single
    // message.
    EXPECT_EQ(result.find('\n'), std::string::npos) << "one warning: " << result;
    const auto out = testing::read_stored(folder.file("out.xlsx"));
    std::vector<std::string> expected{"Document List"};
    expected.insert(expected.end(), c.copied_sheets.begin(), c.copied_sheets.end());
    EXPECT_EQ(names_of(out), expected);
    // The value is compared as Python shows it, with the quotes around a text.
    EXPECT_EQ(out.at(0).cells.at("I2").value, "'W-2: Acme'");
    if (c.check)
        c.check(out);
}

// Empty sheets lose nothing: they are named on a note line of their own, apart from the warning
// of what was lost, so that the export can tell the two apart.
TEST(ExtraWorkbookEmptySheets, AreNamedOnANoteApartFromTheLosses) {
    const std::string from = "From the extra workbook 'extra.xlsx': ";
    struct Case {
        const char* name;
        RawWorkbook book;
        std::vector<std::string> lines;
        std::vector<std::string> copied_sheets;
    };
    // In the first case two sheets share one empty part, and both must be named. In the second the
    // empty sheet comes first in the source, yet the warning still comes before the note.
    const Case cases[] = {
        {"OnlyEmptySheets",
         {{{"Data", "sheet1", ""}, {"Sheet2", "sheet2", ""}, {"Sheet3", "sheet2", ""}},
          {{"sheet1", number_rows(1, 1)}, {"sheet2", ""}},
          ""},
         {std::string(export_note_prefix) + from +
          "the sheets 'Sheet2' and 'Sheet3' are empty and were skipped."},
         {"Data"}},
        {"EmptySheetAndACutText",
         {{{"Blank", "sheet2", ""}, {"Long", "sheet1", ""}},
          {{"sheet1", row_of_cells(1, 1, std::string(40000, 'x'))}, {"sheet2", ""}},
          ""},
         {std::string(export_warning_prefix) + from +
              "1 text was cut to 32,767 characters, the most a cell holds.",
          std::string(export_note_prefix) + from + "the sheet 'Blank' is empty and was skipped."},
         {"Long"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string source = folder.file("extra.xlsx");
        testing::write_raw_workbook(source, c.book);
        auto list = one_row_list();

        const std::string result = write_with_extra(list, folder, source);

        std::string expected;
        // Joins the lines with a break between them and none at the end, the form in which the
        // export returns several messages.
        for (const auto& line : c.lines)
            expected += (expected.empty() ? "" : "\n") + line;
        // Compares the full text, so an extra line, a changed order or a different wording fails.
        EXPECT_EQ(result, expected);
        std::vector<std::string> sheets{"Document List"};
        sheets.insert(sheets.end(), c.copied_sheets.begin(), c.copied_sheets.end());
        EXPECT_EQ(names_of(testing::read_stored(folder.file("out.xlsx"))), sheets);
    }
}

// The limits are passed by a small margin where that is cheap. PartNamedByManySheets has 11 sheets
// of 100 cells, 1,100 against a limit of 1,000, although the shared part holds only 100: cells
// count once for each sheet that names them. ZipBomb has one real cell, so only the 3 MB of
// unpacked blanks can break its 2 MB limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraWorkbookTrouble,
    ::testing::Values(
        TroubleCase{"TextLongerThanACellHolds",
                    [] {
                        // Two texts of 40,000 characters are over the limit and the short one is
                        // not, hence "2 texts" in the warning.
                        return RawWorkbook{{{"Long", "sheet1", ""}},
                                           {{"sheet1", row_of_cells(1, 2, std::string(40000, 'x')) +
                                                           row_of_cells(2, 1, "short")}},
                                           ""};
                    },
                    {},
                    "2 texts were cut to 32,767 characters",
                    {"Long"},
                    [](const std::vector<StoredReadSheet>& out) {
                        EXPECT_EQ(out[1].cells.at("A1").value, "'" + std::string(32767, 'x') + "'");
                        EXPECT_EQ(out[1].cells.at("A2").value, "'short'");
                    }},
        TroubleCase{"CellsPastTheLastColumnAndRow",
                    [] {
                        // XFD is the last column, so the unnumbered cell after XFD1 would fall in
                        // column 16,385; the unnumbered row after row 1,048,576 would be one too
                        // far as well. Two cells are left out and two are kept.
                        return RawWorkbook{
                            {{"Edge", "sheet1", ""}},
                            {{"sheet1",
                              "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"
                              "<row r=\"1048576\"><c r=\"A1048576\"><v>3</v></c></row>"
                              "<row><c><v>4</v></c></row>"}},
                            ""};
                    },
                    {},
                    "2 cells lie outside A1:XFD1048576 and were left out",
                    {"Edge"},
                    [](const std::vector<StoredReadSheet>& out) {
                        EXPECT_EQ(out[1].cells.at("XFD1").value, "1");
                        EXPECT_EQ(out[1].cells.at("A1048576").value, "3");
                        EXPECT_EQ(out[1].cells.size(), 2u);
                    }},
        TroubleCase{
            "TooManyCells",
            [] {
                // 11 rows of 10 make 110 cells against a limit of 100.
                return RawWorkbook{{{"Big", "sheet1", ""}}, {{"sheet1", number_rows(11, 10)}}, ""};
            },
            small_limits(100, 1 << 20),
            "holds more than 100 cells",
            {}},
        TroubleCase{"PartNamedByManySheets",
                    [] { return sheets_naming_one_part(11, number_rows(10, 10)); },
                    small_limits(1000, 1 << 20),
                    "holds more than 1,000 cells",
                    {}},
        TroubleCase{"HugeSharedStringTable",
                    [] {
                        // The sheet has a single cell, pointing at entry 0. The 1,001 table
                        // entries built below are what passes the limit of 1,000: shared strings
                        // count against the cell limit too.
                        RawWorkbook book{{{"Strings", "sheet1", ""}},
                                         {{"sheet1", "<row><c t=\"s\"><v>0</v></c></row>"}},
                                         ""};
                        for (int i = 0; i < 1001; ++i)
                            book.shared_strings += "<si><t>" + std::to_string(i) + "</t></si>";
                        return book;
                    },
                    small_limits(1000, 1 << 20),
                    "holds more than 1,000 cells",
                    {}},
        TroubleCase{"ZipBomb",
                    [] {
                        // Three megabytes of blank space that deflate to a few kilobytes.
                        return RawWorkbook{
                            {{"Bomb", "sheet1", ""}},
                            {{"sheet1", number_rows(1, 1) + std::string(3 << 20, ' ')}},
                            ""};
                    },
                    small_limits(1000, 2 << 20),
                    "unpacks to more than 2 MB",
                    {}},
        TroubleCase{"RowLargerThanAnElementMayBe",
                    [] {
                        // Each cell is only about 20 KB, but the row element around the 100 cells
                        // holds some 2,000,000 bytes, more than the 1,048,576 allowed for one
                        // element.
                        return RawWorkbook{
                            {{"Wide", "sheet1", ""}},
                            {{"sheet1", row_of_cells(1, 100, std::string(20000, 'w'))}},
                            ""};
                    },
                    [] {
                        // The field takes a value and not a function, so the lambda is called on
                        // the spot.
                        WorkbookLimits limits;
                        limits.max_element_bytes = 1 << 20;
                        return limits;
                    }(),
                    "an element of 'xl/worksheets/sheet1.xml' is too large",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `body` in a child process and returns what it reports. `limit_files` caps the open
// files; `limit_memory` caps the child's address space at its size plus that many bytes, except
// under AddressSanitizer, whose shadow memory needs terabytes of address space.
#ifdef _WIN32
// Windows has neither fork nor resource limits: the body runs in this process, unlimited.
std::string run_in_child(const std::function<std::string()>& body, std::uint64_t, std::uint64_t) {
    return body();
}
#else
std::string run_in_child(const std::function<std::string()>& body, rlim_t limit_files,
                         rlim_t limit_memory) {
    // The limits are lowered inside the child only, so the test process can still read the written
    // workbook back without them.
    return fixture::text_from_child([&] {
        // Zero means no limit, here and for the memory below.
        if (limit_files != 0) {
            rlimit r{limit_files, limit_files};
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        if (limit_memory != 0 && !address_sanitizer) {
            // The first number in statm is the size of the whole address space in pages.
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            // RLIMIT_AS counts what is already mapped, so the present size has to be added to the
            // allowance. With 25,600 pages of 4,096 bytes the child has 100 MB mapped, and an
            // allowance of 256 MB gives a cap of 356 MB.
            rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
            rlimit r{size + limit_memory, size + limit_memory};
            ::setrlimit(RLIMIT_AS, &r);
        }
        return body();
    });
}

// More sheets than the process has files for: the first ones are copied, the rest left out.
// (Linux: the limit of open files is set for a child process.)
TEST(ExtraWorkbookSheets, MoreSheetsThanFilesLeavesTheRestOut) {
    ScratchFolder folder;
    const std::string source = folder.file("extra.xlsx");
    std::vector<std::string> names;
    for (int i = 1; i <= 120; ++i)
        names.push_back("Sheet " + std::to_string(i));
    testing::write_minimal_workbook(source, names);
    auto list = one_row_list();

    // 96 open files are fewer than the 120 sheets. Only the result text comes back from the child;
    // the workbook itself is read from the disk below.
    const std::string result =
        run_in_child([&] { return write_with_extra(list, folder, source); }, 64 + 32, 0);

    EXPECT_EQ(result.rfind("Warning: From the extra workbook 'extra.xlsx': ", 0), 0u) << result;
    EXPECT_NE(result.find("sheets were left out, more than the workbook can take at once"),
              std::string::npos)
        << result;
    const auto out = testing::read_stored(folder.file("out.xlsx"));
    // At least two extra sheets must have been copied, and with the list in front 121 sheets would
    // mean that none was left out.
    ASSERT_GT(out.size(), 2u);
    ASSERT_LT(out.size(), 121u);
    EXPECT_EQ(out[0].cells.at("I2").value, "'W-2: Acme'");
    // Sheet 0 is the list, so extra sheet i must be names[i - 1]: the copied sheets are the first
    // ones, in order and without gaps.
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].name, names[i - 1]);
}
#endif

// ---- bounded memory -------------------------------------------------------------------------

struct HostileCase {
    const char* name;
    std::function<RawWorkbook()> book;
    // What the reader keeps at most (its own accounting), or nothing when it must refuse.
    std::optional<std::uint64_t> kept_at_most;
    // Searched for in the result, so part of a warning is enough.
    const char* outcome;  // "success", or a text in the warning
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileWorkbook : public ::testing::TestWithParam<HostileCase> {};

// Workbooks made to cost memory: read within the default limits or refused, and the list
// written in a process whose address space is 256 MB over its size.
TEST_P(HostileWorkbook, ReadWithinTheLimitOrRefusedAndTheListWritten) {
    const auto& c = GetParam();
    ScratchFolder folder;
    const std::string source = folder.file("extra.xlsx");
    testing::write_raw_workbook(source, c.book());

    // Read here, in the test process and without a memory cap, to check the reader's own count. A
    // workbook that must be refused has no bound and skips this step.
    if (c.kept_at_most) {
        auto book = read_source_workbook(source);
        EXPECT_LE(book->kept_bytes(), *c.kept_at_most);
    }

    auto list = one_row_list();
    // The 0 leaves the open files unlimited; 256ull << 20 is the 256 MB that the export may use
    // beyond the size the child starts with.
    const std::string result =
        run_in_child([&] { return write_with_extra(list, folder, source); }, 0, 256ull << 20);
    EXPECT_NE(result.find(c.outcome), std::string::npos) << result;
    const auto out = testing::read_stored(folder.file("out.xlsx"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].cells.at("I2").value, "'W-2: Acme'");
}

// The cases that are refused go just past the default limit: 101 sheets of 1,000 by 20 cells make
// 2,020,000, where 100 sheets would make exactly 2,000,000. The fifty sheets must cost the memory
// of one part's 100 cells plus 16 KB of overhead, not that of 5,000 cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileWorkbook,
    ::testing::Values(HostileCase{"TwoCellsFarApart",
                                  [] {
                                      // The two cells span the largest possible sheet, about 17
                                      // billion positions. Staying under 64 KB shows that memory
                                      // follows the cells present and not the range they cover.
                                      return RawWorkbook{
                                          {{"Far", "sheet1", ""}},
                                          {{"sheet1",
                                            "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                            "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c>"
                                            "</row>"}},
                                          ""};
                                  },
                                  64 << 10, "success"},
                      HostileCase{"PartNamedByFiftySheets",
                                  [] { return sheets_naming_one_part(50, number_rows(10, 10)); },
                                  // One part's 100 cells, not fifty.
                                  100 * sizeof(StoredCell) + (16 << 10), "success"},
                      HostileCase{"PartNamedByEnoughSheetsToPassTheCellLimit",
                                  [] { return sheets_naming_one_part(101, number_rows(1000, 20)); },
                                  std::nullopt, "holds more than 2,000,000 cells"},
                      HostileCase{"SharedStringTableLargerThanTheCellLimit",
                                  [] {
                                      RawWorkbook book{
                                          {{"Strings", "sheet1", ""}},
                                          {{"sheet1", "<row><c t=\"s\"><v>0</v></c></row>"}},
                                          ""};
                                      // Each "<si/>" is five characters, so six per entry is
                                      // enough to append them without the string growing on the
                                      // way.
                                      book.shared_strings.reserve(2'000'001 * 6);
                                      for (int i = 0; i < 2'000'001; ++i)
                                          book.shared_strings += "<si/>";
                                      return book;
                                  },
                                  std::nullopt, "holds more than 2,000,000 cells"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
