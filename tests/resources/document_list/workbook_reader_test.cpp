/*
 * Checks that read_workbook turns a file into named sheets with a header row and typed cells. Each
 * test writes a workbook into its own scratch folder, through the builders in source_workbooks or
 * directly with libxlsxwriter, reads it back and compares whole tables. Number formats, legacy
 * files, the extent of the used range and the reasons given for unreadable files are covered too.
 * A workbook has to be closed before it is read, because closing is what writes it.
 */
#include "workbook/workbook_reader.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "source_workbooks.h"
#include "xlsx_inspect.h"

namespace corvane {
namespace {

using testing::ScratchFolder;

const Cell missing = Cell::missing();

TEST(WorkbookReaderTest, SheetsInOrderWithTypedCells) {
    ScratchFolder folder;
    testing::write_source_workbook(folder.file("source.xlsx"));
    auto sheets = read_workbook(folder.file("source.xlsx"));
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Notes");
    EXPECT_EQ(sheets[1].name, "Document List");  // read under its own name
    EXPECT_EQ(sheets[2].name, "Blank");
    EXPECT_TRUE(sheets[2].is_empty());

    const auto& notes = sheets[0];
    ASSERT_FALSE(notes.is_empty());
    // The first row becomes the header and is not repeated in rows. C1 was not written, so the
    // header holds a missing cell there, while the table's column name is the empty string.
    EXPECT_EQ(notes.header, (std::vector<Cell>{Cell("Item"), Cell("Amount"), missing, Cell("Paid"),
                                               Cell("Due")}));
    // The last field of a date says whether it carries a time: E2 has a date format and gives
    // false, E3 has format 22 and gives true.
    Table expected =
        Table::from_rows({{Cell("Rent"), Cell(1250), Cell("x"), Cell::boolean(true),
                           Cell::date({2024, 3, 5, 0, 0, 0, false})},
                          {Cell("Fee"), Cell::real(2.5), missing, Cell::boolean(false),
                           Cell::date({2024, 3, 5, 14, 7, 0, true})},
                          {Cell("Hours"), Cell::real(0.75), missing, missing, missing}},
                         {"Item", "Amount", "", "Paid", "Due"});
    EXPECT_EQ(*notes.rows, expected) << notes.rows->to_string();
}

TEST(WorkbookReaderTest, AbsoluteTargetsPrefixedNamesAnd1904Dates) {
    ScratchFolder folder;
    testing::write_absolute_target_workbook(folder.file("absolute.xlsx"));
    auto sheets = read_workbook(folder.file("absolute.xlsx"));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Imported");
    EXPECT_EQ(sheets[0].header,
              (std::vector<Cell>{Cell("Name"), Cell("Count"), Cell("Ok"), Cell("When")}));
    ASSERT_EQ(sheets[0].rows->row_count(), 1u);
    // The two rich text runs are joined into "Ann " with the space kept, and serial 0 counts from
    // the 1904 start.
    EXPECT_EQ(sheets[0].rows->row(0), (Table::Row{Cell("Ann "), Cell(3), Cell::boolean(true),
                                                  Cell::date({1904, 1, 1, 0, 0, 0, false})}));
}

// Which number formats make a number a date, a time or leave it a number.
TEST(WorkbookReaderTest, DatesAreRecognisedByTheirNumberFormat) {
    // The built-in index is used when format is null and ignored otherwise.
    struct Case {
        const char* format;  // custom format code, or nullptr for the built-in index
        int builtin;
        double serial;
        Cell expected;
    };
    // The fraction is the time of day: 45356.5 is noon, and 0.25 alone is 06:00 with a zero date.
    // The 1900 system counts a 29 February 1900 as day 60, so 59 is 28 February and 61 is 1 March.
    // A "d" in brackets, in quotes or behind a backslash, as in "[Red]0.00", must not make the
    // number a date.
    const Case cases[] = {
        {nullptr, 14, 45356, Cell::date({2024, 3, 5, 0, 0, 0, false})},
        {nullptr, 22, 45356.5, Cell::date({2024, 3, 5, 12, 0, 0, true})},
        {nullptr, 20, 0.25, Cell::date({0, 0, 0, 6, 0, 0, true})},
        {nullptr, 4, 45356, Cell(45356)},  // "#,##0.00" is a number
        {"dd/mm/yyyy", 0, 45356, Cell::date({2024, 3, 5, 0, 0, 0, false})},
        {"mmm-yy", 0, 45352, Cell::date({2024, 3, 1, 0, 0, 0, false})},
        {"[$-409]d-mmm-yyyy;@", 0, 1, Cell::date({1900, 1, 1, 0, 0, 0, false})},
        {"h:mm AM/PM", 0, 0.75, Cell::date({0, 0, 0, 18, 0, 0, true})},
        {"0.00", 0, 2.5, Cell::real(2.5)},
        {"[Red]0.00", 0, 7, Cell(7)},
        {"\"day \"0", 0, 4, Cell(4)},
        {"#,##0 \\d", 0, 4, Cell(4)},
        {"General", 0, 59, Cell(59)},
        {"yyyy-mm-dd", 0, 61, Cell::date({1900, 3, 1, 0, 0, 0, false})},
        {"yyyy-mm-dd", 0, 59, Cell::date({1900, 2, 28, 0, 0, 0, false})},
    };
    ScratchFolder folder;
    std::string path = folder.file("formats.xlsx");
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Formats");
    worksheet_write_string(ws, 0, 0, "value", nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        lxw_format* f = workbook_add_format(wb);
        if (cases[i].format != nullptr) {
            format_set_num_format(f, cases[i].format);
        } else {
            format_set_num_format_index(f, static_cast<uint8_t>(cases[i].builtin));
        }
        // Case i goes to row i + 1 because row 0 holds the header, so rows.cell(i, ...) below
        // lines up with cases[i].
        worksheet_write_number(ws, static_cast<lxw_row_t>(i + 1), 0, cases[i].serial, f);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    auto sheets = read_workbook(path);
    const Table& rows = *sheets.at(0).rows;
    ASSERT_EQ(rows.row_count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows.cell(i, "value"), cases[i].expected)
            << (cases[i].format ? cases[i].format : std::to_string(cases[i].builtin)) << " -> "
            << rows.cell(i, "value").text_form();
    }
}

TEST(WorkbookReaderTest, LegacyXlsWorkbook) {
    ScratchFolder folder;
    // The suffix does not decide the format; the content does.
    std::string path = folder.file("legacy.xlsx");
    testing::write_xls_workbook(path);
    auto sheets = read_workbook(path);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Legacy");
    EXPECT_EQ(sheets[1].name, "Document List");
    EXPECT_EQ(sheets[2].name, "Empty");
    EXPECT_TRUE(sheets[2].is_empty());
    ASSERT_FALSE(sheets[0].is_empty());
    EXPECT_EQ(sheets[0].header, (std::vector<Cell>{Cell("Name"), Cell("Amount"), Cell("Due")}));
    // The file has no record for C3, which must come back as a missing cell and not shorten the
    // row.
    Table expected =
        Table::from_rows({{Cell("Rent"), Cell(1250), Cell::date({2024, 3, 5, 0, 0, 0, false})},
                          {Cell("Fee"), Cell::real(2.5), missing}},
                         {"Name", "Amount", "Due"});
    EXPECT_EQ(*sheets[0].rows, expected) << sheets[0].rows->to_string();
    EXPECT_EQ(sheets[1].header, (std::vector<Cell>{Cell("Own")}));
}

// Values stand in B2 and C4, so the sheet read is A1:C4: an all-missing header and three rows of
// three columns, with the blank row 3 kept. The styled J10 must not stretch this range.
TEST(WorkbookReaderTest, ReadsFromA1ToTheLastUsedCell) {
    ScratchFolder folder;
    std::string path = folder.file("offset.xlsx");
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Offset");
    worksheet_write_string(ws, 1, 1, "B2", nullptr);
    worksheet_write_number(ws, 3, 2, 7, nullptr);
    lxw_format* styled = workbook_add_format(wb);
    format_set_bold(styled);
    worksheet_write_blank(ws, 9, 9, styled);  // a styled cell without a value is not used
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    auto sheet = read_workbook(path).at(0);
    EXPECT_EQ(sheet.header, (std::vector<Cell>{missing, missing, missing}));
    Table expected = Table::from_rows(
        {{missing, Cell("B2"), missing}, {missing, missing, missing}, {missing, missing, Cell(7)}},
        {"", "", ""});
    EXPECT_EQ(*sheet.rows, expected) << sheet.rows->to_string();
}

TEST(WorkbookReaderTest, UnreadableFilesSayWhy) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parts;  // a zip; empty: raw bytes
        std::string bytes;
        const char* reason;
    };
    // The reasons are fragments of the message. They run from content that is no workbook at all
    // to a valid workbook part whose relationship names a sheet part that is not in the zip.
    const Case cases[] = {
        {"plain text", {}, "hello", "not an Excel workbook"},
        {"empty file", {}, "", "not an Excel workbook"},
        {"zip without a workbook", {{"readme.txt", "hi"}}, "", "no workbook part"},
        {"broken XML",
         {{"xl/workbook.xml", "<workbook><sheets><sheet name='a' r:id='rId1'/>"}},
         "",
         "not valid XML"},
        {"sheet without its part",
         {{"xl/workbook.xml",
           "<workbook xmlns:r='r'><sheets><sheet name='a' r:id='rId1'/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id='rId1' Type='x/worksheet' "
           "Target='worksheets/sheet1.xml'/></Relationships>"}},
         "",
         "the sheet 'a' is missing"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        std::string path = folder.file("book.xlsx");
        // No parts means the bytes are written as they are, which also covers the zero-length
        // file.
        if (c.parts.empty()) {
            testing::write_file(path, c.bytes);
        } else {
            testing::write_zip(path, c.parts);
        }
        try {
            read_workbook(path);
            // Reached when no exception came. An exception of another type is not caught here and
            // fails the test.
            ADD_FAILURE() << c.name << " was read";
        } catch (const WorkbookReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace corvane
