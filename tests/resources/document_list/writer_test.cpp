/*
 * Exercises document_list::organizer_data_to_excel from the outside: it writes a list as XLSX or
 * CSV, then reads the file back and compares cells, widths, rich text, sheet names or raw bytes.
 * The method returns nothing on full success and otherwise a message, so the tests check both the
 * message and what is on disk. Further groups cover sheets copied from an extra workbook, targets
 * that cannot be opened or written, and cells above the length limit. Paths are passed without a
 * suffix, which the writer adds from the type.
 */
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <share.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "read_back.h"
#include "resources/zov_document_list.h"
#include "source_workbooks.h"
#include "support/child_process.h"
#include "workbook/csv_writer.h"
#include "workbook/workbook_reader.h"
#include "xlsx_inspect.h"

namespace corvane {
namespace {

using testing::ReadCell;
using testing::ReadSheet;
using testing::ScratchFolder;

const Cell missing = Cell::missing();

// Two organizers' rows as the run builds them.
document_list sample_list() {
    // The text "1001" is replaced by the number 3 after the rename, so the first column holds real
    // numbers while the other filled columns hold text. Taxpayer and spouse columns are filled
    // except the spouse's e-mail, which gives column H a missing cell in both rows.
    document_list list;
    list.add_row(Table::from_rows(
        {{Cell("1001"), Cell("SmithJ"), Cell("José"), Cell("Smith"), Cell("j@x.com"), Cell("Ann"),
          Cell("Smith"), missing, Cell("W-2: ABC Corp")},
         {Cell("1001"), Cell("SmithJ"), Cell("José"), Cell("Smith"), Cell("j@x.com"), Cell("Ann"),
          Cell("Smith"), missing, Cell("ABC Corp")}},
        document_list_column_names()));
    list.change_column_name("Client Number", "Client Counter");
    list.documents.set_cell(0, "Client Counter", Cell(3));
    list.documents.set_cell(1, "Client Counter", Cell(3));
    return list;
}

std::vector<std::string> sheet_names(const std::vector<ReadSheet>& sheets) {
    std::vector<std::string> names;
    for (const auto& s : sheets)
        names.push_back(s.name);
    return names;
}

// Width in characters as written; the file stores it with the font's padding added.
int stored_characters(const ReadSheet& sheet, const std::string& column) {
    // A column without a stored width gives -1, which cannot match an expected width. Rounding
    // down removes the padding: 11 characters are stored as about 11.71.
    auto it = sheet.widths.find(column);
    if (it == sheet.widths.end())
        return -1;
    return static_cast<int>(std::floor(it->second));
}

// ---- XLSX -----------------------------------------------------------------------------------

TEST(WriterXlsxTest, DocumentListSheetWithTypedCells) {
    // The file name contains spaces and no suffix; the writer has to append ".xlsx" to it.
    ScratchFolder folder;
    auto list = sample_list();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("Document Request List")), std::nullopt);
    auto sheets = testing::read_sheets(folder.file("Document Request List.xlsx"));
    ASSERT_EQ(sheet_names(sheets), (std::vector<std::string>{"Document List"}));
    const auto& s = sheets[0];
    EXPECT_EQ(s.cells.at("A1"), (ReadCell{'s', "Client Counter"}));
    EXPECT_EQ(s.cells.at("I1"), (ReadCell{'s', "Documents"}));
    EXPECT_EQ(s.cells.at("A2"), (ReadCell{'n', "3"}));  // whole numbers stay numbers
    EXPECT_EQ(s.cells.at("C2"), (ReadCell{'s', "José"}));
    EXPECT_EQ(s.cells.at("I2"), (ReadCell{'s', "W-2: ABC Corp"}));
    EXPECT_EQ(s.cells.count("H2"), 0u);  // missing e-mail: empty cell
    // Nine header cells plus eight in each of the two rows, as H is left out: 25 cells. The count
    // would show an empty string written in place of a missing cell.
    EXPECT_EQ(s.cells.size(), 9u + 2 * 8u);
    // The list was not changed by writing.
    EXPECT_EQ(list.documents, sample_list().documents);
}

TEST(WriterXlsxTest, ColumnWidthsCountCharactersAndAreCapped) {
    struct Case {
        const char* name;
        std::string header, longest;
        int width;
    };
    // The width is the longest text plus 2: "File Name" has 9 characters and gives 11. "José"
    // counts 4 characters, not 5 bytes, and gives 6. The two-line text counts 13 + 1 + 20
    // characters with its line break, so 36. For 300 characters the result stops at 255.
    const Case cases[] = {
        {"header wins", "File Name", "SmithJo", 11},
        {"cell wins", "Name", "abcdefghij", 12},
        {"accents are one character", "N", "José", 6},
        {"line breaks count", "Documents", "W-2: ABC Corp\n1099-INT: First Bank", 36},
        {"capped at 255", "Documents", std::string(300, 'x'), 255},
        {"empty column is as wide as its header", "Spouse Email", "", 14},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        document_list list;
        Table t({c.header});
        // A short first row shows that the width comes from the longest cell and not from the
        // first one; it also keeps the table from being empty in the last case.
        t.append_row({Cell("ab")});
        t.append_row({c.longest.empty() ? missing : Cell(c.longest)});
        list.organizer_data_to_excel(folder.file("out"), t);
        auto sheets = testing::read_sheets(folder.file("out.xlsx"));
        EXPECT_EQ(stored_characters(sheets.at(0), "A"), c.width) << c.name;
    }
}

// A table passed to the writer replaces the list's own rows if it has rows itself. With a header
// alone it counts as not given, which is how other tests pass Table() to reach the later
// arguments.
TEST(WriterXlsxTest, OverrideTableOnlyWhenItHasRows) {
    ScratchFolder folder;
    auto list = sample_list();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("a"), Table({"Documents"})), std::nullopt);
    auto a = testing::read_sheets(folder.file("a.xlsx"));
    EXPECT_EQ(a.at(0).cells.at("A1").value, "Client Counter");

    Table other({"Documents"});
    other.append_row({Cell("Only this")});
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("b"), other), std::nullopt);
    auto b = testing::read_sheets(folder.file("b.xlsx"));
    // The whole cell map is compared, so nothing of the list may remain next to the override
    // table.
    EXPECT_EQ(b.at(0).cells, (std::map<std::string, ReadCell>{{"A1", {'s', "Documents"}},
                                                              {"A2", {'s', "Only this"}}}));
}

// After sorting, the longer text comes first: "W-2: A\nK-1: B" has 6 + 1 + 6 = 13 characters, so
// row 2 belongs to "b". The nine list columns take A to I, which puts the length in J, with a
// width of 6 + 2 = 8.
TEST(WriterXlsxTest, LengthColumnIsWrittenLast) {
    ScratchFolder folder;
    document_list list;
    Table t = Table::from_rows({{Cell("a"), Cell("W-2: A")}, {Cell("b"), Cell("W-2: A\nK-1: B")}},
                               {"File Name", "Documents"});
    list.add_row(t);
    list.sort_by_documents_character_length();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("out")), std::nullopt);
    const auto s = testing::read_sheets(folder.file("out.xlsx")).at(0);
    EXPECT_EQ(s.cells.at("J1"), (ReadCell{'s', "length"}));
    EXPECT_EQ(s.cells.at("J2"), (ReadCell{'n', "13"}));
    EXPECT_EQ(s.cells.at("B2"), (ReadCell{'s', "b"}));
    EXPECT_EQ(stored_characters(s, "J"), 8);
}

TEST(WriterXlsxTest, BoldLabelsAsRichText) {
    using Runs = std::vector<std::pair<std::string, bool>>;
    // Pairs a cell with its expected runs, text and bold flag, and with the plain value that the
    // sheet must still show.
    struct Case {
        Cell cell;
        Runs runs;  // empty: no string at all (empty cell or number)
        ReadCell read;
    };
    // The split is at the first colon: the label before it is bold, the colon and the rest are
    // plain. That holds for the cell as a whole, so the label on a second line stays plain. With
    // the colon at either end there is no label or no content, and the text remains one plain run.
    const Case cases[] = {
        {Cell("W-2: ABC Corp"),
         {{"W-2", true}, {":", false}, {" ABC Corp", false}},
         {'s', "W-2: ABC Corp"}},
        {Cell("ABC Corp"), {{"ABC Corp", false}}, {'s', "ABC Corp"}},
        {Cell("W-2: ABC Corp\n1099-INT: First Bank"),
         {{"W-2", true}, {":", false}, {" ABC Corp\n1099-INT: First Bank", false}},
         {'s', "W-2: ABC Corp\n1099-INT: First Bank"}},
        {Cell("a:b:c"), {{"a", true}, {":", false}, {"b:c", false}}, {'s', "a:b:c"}},
        {Cell(":starts"), {{":starts", false}}, {'s', ":starts"}},
        {Cell("ends:"), {{"ends:", false}}, {'s', "ends:"}},
        {Cell(3), {{"3", false}}, {'s', "3"}},  // numbers become text
        {missing, {}, {}},
    };
    ScratchFolder folder;
    document_list list;
    Table t({"Documents"});
    for (const auto& c : cases)
        t.append_row({c.cell});
    // The last argument turns the bold labels on; nullopt before it means that there is no extra
    // workbook.
    ASSERT_EQ(
        list.organizer_data_to_excel(folder.file("bold"), t, false, "xlsx", std::nullopt, true),
        std::nullopt);
    auto path = folder.file("bold.xlsx");
    auto sheet = testing::read_sheets(path).at(0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Case 0 is in A2, below the header.
        std::string ref = "A" + std::to_string(i + 2);
        EXPECT_EQ(testing::rich_runs(path, ref), cases[i].runs) << ref;
        // Kind 0 stands for a cell that must be absent from the sheet, not present with an empty
        // text.
        if (cases[i].read.kind == 0) {
            EXPECT_EQ(sheet.cells.count(ref), 0u) << ref;
        } else {
            EXPECT_EQ(sheet.cells.at(ref), cases[i].read) << ref;
        }
    }
    // The header is not a label.
    EXPECT_EQ(testing::rich_runs(path, "A1"), (Runs{{"Documents", false}}));
    // Without bold labels the same cells are plain and the number stays a number.
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("plain"), t), std::nullopt);
    EXPECT_EQ(testing::rich_runs(folder.file("plain.xlsx"), "A2"),
              (Runs{{"W-2: ABC Corp", false}}));
    // The number is case 6 and so lies in row 8.
    EXPECT_EQ(testing::read_sheets(folder.file("plain.xlsx")).at(0).cells.at("A8"),
              (ReadCell{'n', "3"}));
}

// A workbook this program wrote may come back as the extra workbook of a later run: our own
// reader must read the list's sheet (strings stored inline, rich text for bold labels) as it
// was written.
TEST(WriterXlsxTest, WrittenListReadsBackThroughTheWorkbookReader) {
    // The three kinds of date value: a day without a time, a day with a time, and a time alone
    // with its date fields at zero.
    DateTime day{2024, 3, 5, 0, 0, 0, false};
    DateTime moment{2024, 3, 5, 14, 7, 9, true};
    DateTime time_alone{0, 0, 0, 6, 30, 0, true};
    const std::vector<std::string> columns = {"Client Number", "File Name", "Taxpayer First Name",
                                              "Taxpayer Last Name", "Documents"};
    // Picked for what is easily lost on the way through XML: spaces at both ends, characters
    // outside ASCII, markup characters, a negative number and a line break. The escape \x01 ends
    // at the space after it, so dropping the control character leaves "ABC Corp".
    const Table rows = Table::from_rows(
        {{Cell(3), Cell(" Smith J "), Cell("José 日本"), Cell::real(2.5),
          Cell("W-2: ABC\x01 Corp\n1099-INT: First Bank")},
         {Cell(-7), Cell::boolean(true), Cell::date(day), Cell::date(moment), Cell(":starts")},
         {missing, Cell::boolean(false), Cell::date(time_alone), Cell("a & <b>"), missing}},
        columns);
    struct Case {
        bool bold_labels;
        Table expected;
    };
    // Without bold labels every cell keeps its kind; with them every cell becomes its text form
    // (a ":" at either end keeps the plain cell). A control character, which XML does not
    // allow, is left out, in the bold runs too.
    Table plain = rows;
    // The control character is the sole difference that is expected without bold labels.
    plain.set_cell(0, "Documents", Cell("W-2: ABC Corp\n1099-INT: First Bank"));
    const Case cases[] = {
        {false, plain},
        {true,
         Table::from_rows({{Cell("3"), Cell(" Smith J "), Cell("José 日本"), Cell("2.5"),
                            Cell("W-2: ABC Corp\n1099-INT: First Bank")},
                           {Cell("-7"), Cell("TRUE"), Cell("2024-03-05"),
                            Cell("2024-03-05 14:07:09"), Cell(":starts")},
                           {missing, Cell("FALSE"), Cell("06:30:00"), Cell("a & <b>"), missing}},
                          columns)},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        document_list list;
        list.add_row(rows);
        // The empty table selects the list's own rows.
        ASSERT_EQ(list.organizer_data_to_excel(folder.file("list"), Table(), false, "xlsx",
                                               std::nullopt, c.bold_labels),
                  std::nullopt);
        EXPECT_EQ(testing::read_sheets(folder.file("list.xlsx")).size(), 1u);
        const auto sheets = read_workbook(folder.file("list.xlsx"));
        ASSERT_EQ(sheets.size(), 1u);
        std::vector<Cell> header;
        // The expected header comes from the list itself, because it has columns that the input
        // rows did not name.
        for (const auto& name : list.documents.columns())
            header.emplace_back(name);
        EXPECT_EQ(sheets[0].header, header);
        ASSERT_TRUE(sheets[0].rows.has_value());
        // Only the five columns that hold values; the others are empty in every row.
        const Table& read = *sheets[0].rows;
        ASSERT_EQ(read.row_count(), rows.row_count());
        for (std::size_t r = 0; r < rows.row_count(); ++r) {
            for (const auto& name : columns) {
                // Cells are looked up by column name, as the list may order its columns
                // differently from the input.
                EXPECT_EQ(read.cell(r, name), c.expected.cell(r, name))
                    << "bold labels " << c.bold_labels << ", row " << r << ", " << name;
            }
            // One of the columns that the input left out; it has to come back as missing and not
            // as an empty text.
            EXPECT_EQ(read.cell(r, "Spouse Email"), missing);
        }
    }
}

// ---- extra sheets ---------------------------------------------------------------------------

TEST(WriterExtraSheetsTest, CopiesSheetsInOrderWithTheirTypes) {
    // The captured output covers just the export call, so both ways of reporting the skipped sheet
    // can be compared exactly. The result is a note and not an error: the file is complete apart
    // from the empty sheet.
    ScratchFolder folder;
    std::string source = folder.file("extra.xlsx");
    testing::write_source_workbook(source);
    auto list = sample_list();

    ::testing::internal::CaptureStdout();
    auto result = list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", source);
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The skipped sheet is printed and is also part of the outcome.
    EXPECT_EQ(result,
              "Note: From the extra workbook 'extra.xlsx': the sheet 'Blank' is empty "
              "and was skipped.");
    EXPECT_EQ(printed, "Warning: Sheet 'Blank' is empty and will be skipped.\n");

    auto sheets = testing::read_sheets(folder.file("out.xlsx"));
    // The list's own sheet is first. The copies follow in source order, "Blank" is dropped, and
    // the second "Document List" gets a number.
    ASSERT_EQ(sheet_names(sheets),
              (std::vector<std::string>{"Document List", "Notes", "Document List (1)"}));
    const auto& notes = sheets[1];
    // C1 and C3 are absent from the map, so gaps in the source must stay gaps. The date kind of E2
    // and E3 and the number kind of B4 show that the copies carry number formats that fit their
    // values.
    EXPECT_EQ(notes.cells, (std::map<std::string, ReadCell>{
                               {"A1", {'s', "Item"}},
                               {"B1", {'s', "Amount"}},
                               {"D1", {'s', "Paid"}},
                               {"E1", {'s', "Due"}},
                               {"A2", {'s', "Rent"}},
                               {"B2", {'n', "1250"}},
                               {"C2", {'s', "x"}},
                               {"D2", {'b', "True"}},
                               {"E2", {'d', "2024-03-05 00:00:00"}},
                               {"A3", {'s', "Fee"}},
                               {"B3", {'n', "2.5"}},
                               {"D3", {'b', "False"}},
                               {"E3", {'d', "2024-03-05 14:07:00"}},
                               {"A4", {'s', "Hours"}},
                               {"B4", {'n', "0.75"}},
                           }));
    // Column widths are set for the list's sheet and not for copied ones.
    EXPECT_TRUE(notes.widths.empty());
    EXPECT_EQ(sheets[2].cells,
              (std::map<std::string, ReadCell>{{"A1", {'s', "Own list"}}, {"A2", {'s', "kept"}}}));
    // The list's own sheet is unchanged by the copies.
    EXPECT_EQ(sheets[0].cells.at("I2"), (ReadCell{'s', "W-2: ABC Corp"}));
}

// The same path as for an XLSX source, starting from a BIFF8 file. The note names the source with
// its suffix but without its folder.
TEST(WriterExtraSheetsTest, LegacyXlsWorkbook) {
    ScratchFolder folder;
    std::string source = folder.file("extra.xls");
    testing::write_xls_workbook(source);
    document_list list;
    ::testing::internal::CaptureStdout();
    auto result = list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", source);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: Sheet 'Empty' is empty and will be skipped.\n");
    ASSERT_EQ(result,
              "Note: From the extra workbook 'extra.xls': the sheet 'Empty' is empty "
              "and was skipped.");
    auto sheets = testing::read_sheets(folder.file("out.xlsx"));
    ASSERT_EQ(sheet_names(sheets),
              (std::vector<std::string>{"Document List", "Legacy", "Document List (1)"}));
    // The source stores this as the number 45356 with a date format; the copy must be a date cell,
    // not that number.
    EXPECT_EQ(sheets[1].cells.at("C2"), (ReadCell{'d', "2024-03-05 00:00:00"}));
    EXPECT_EQ(sheets[1].cells.at("B3"), (ReadCell{'n', "2.5"}));
}

// No sheet of this source is empty, so there is no note and the result is nullopt. The serial 0 of
// the 1904 system has to be converted, since the copy shows 1904-01-01 again.
TEST(WriterExtraSheetsTest, AbsoluteRelationshipTargets) {
    ScratchFolder folder;
    std::string source = folder.file("absolute.xlsx");
    testing::write_absolute_target_workbook(source);
    document_list list;
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", source),
              std::nullopt);
    auto sheets = testing::read_sheets(folder.file("out.xlsx"));
    ASSERT_EQ(sheet_names(sheets), (std::vector<std::string>{"Document List", "Imported"}));
    EXPECT_EQ(sheets[1].cells, (std::map<std::string, ReadCell>{
                                   {"A1", {'s', "Name"}},
                                   {"B1", {'s', "Count"}},
                                   {"C1", {'s', "Ok"}},
                                   {"D1", {'s', "When"}},
                                   {"A2", {'s', "Ann "}},
                                   {"B2", {'n', "3"}},
                                   {"C2", {'b', "True"}},
                                   {"D2", {'d', "1904-01-01 00:00:00"}},
                               }));
}

// A problem with the extra workbook must not cost the user the list: each case expects a warning
// that names the file and the reason, and an output that holds the list's sheet alone.
TEST(WriterExtraSheetsTest, UnreadableWorkbookStillWritesTheList) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: the file does not exist
        const char* reason;
    };
    // Imitates an encrypted workbook: the compound file signature, then the stream name
    // "EncryptedPackage" with a zero byte after each letter, as UTF-16 stores it. The same
    // signature followed by zeros is the case that counts as damaged.
    std::string encrypted("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    for (char c : std::string("EncryptedPackage"))
        encrypted += std::string{c, '\0'};
    encrypted += std::string(512, '\0');
    // Lengths are given wherever a literal is joined to filler, so that the text holds exactly the
    // signature bytes before it.
    const Case cases[] = {
        {"text file", "Client,Documents\n1,W-2\n", "not an Excel workbook"},
        {"damaged zip", std::string("PK\x03\x04", 4) + std::string(200, 'z'), "not a valid XLSX"},
        {"password protected", encrypted, "password protected"},
        {"compound file that is not a workbook",
         std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), "damaged"},
        {"missing", "", "does not exist"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        std::string source = folder.file("extra sheets.xlsx");
        // With no bytes the file is not created, which is what the last case needs.
        if (!c.bytes.empty())
            testing::write_file(source, c.bytes);
        auto list = sample_list();
        auto result =
            list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", source);
        ASSERT_TRUE(result.has_value()) << c.name;
        // A search limited to position 0 tests that the message starts with the prefix.
        EXPECT_EQ(result->rfind(std::string(export_warning_prefix), 0), 0u) << *result;
        EXPECT_NE(result->find("'extra sheets.xlsx'"), std::string::npos) << *result;
        EXPECT_NE(result->find(c.reason), std::string::npos) << c.name << ": " << *result;
        auto sheets = testing::read_sheets(folder.file("out.xlsx"));
        EXPECT_EQ(sheet_names(sheets), (std::vector<std::string>{"Document List"})) << c.name;
        EXPECT_EQ(sheets.at(0).cells.at("I2").value, "W-2: ABC Corp") << c.name;
    }
}

TEST(WriterExtraSheetsTest, ClashingOrInvalidSheetNames) {
    struct Case {
        std::vector<std::string> source;
        std::vector<std::string> output;
    };
    // Names are compared without regard to case, but the copy keeps its own spelling. If " (1)" is
    // taken, the next number is tried. Characters not allowed in sheet names become "_", and
    // quotes at the ends are dropped. Names are cut to 31 characters, and a number must fit in
    // that too: 27 characters of the name plus " (1)" in the last case.
    const Case cases[] = {
        {{"Document List (1)", "Document List"},
         {"Document List", "Document List (1)", "Document List (2)"}},
        {{"document list", "Notes"}, {"Document List", "document list (1)", "Notes"}},
        {{"DOCUMENT LIST (1)", "Document List"},
         {"Document List", "DOCUMENT LIST (1)", "Document List (2)"}},
        {{"a/b:c", "'quoted'", "Forty characters long sheet name, José ok",
          "Forty characters long sheet name"},
         {"Document List", "a_b_c", "quoted", "Forty characters long sheet nam",
          "Forty characters long sheet (1)"}},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        std::string source = folder.file("extra.xlsx");
        testing::write_minimal_workbook(source, c.source);
        document_list list;
        ASSERT_EQ(list.organizer_data_to_excel(folder.file("out"), Table(), false, "xlsx", source),
                  std::nullopt);
        auto sheets = testing::read_sheets(folder.file("out.xlsx"));
        EXPECT_EQ(sheet_names(sheets), c.output);
        // Each copy holds its own sheet's contents (its name in A1).
        for (std::size_t i = 0; i < c.source.size() && i + 1 < sheets.size(); ++i) {
            // Index i + 1 skips the list's own sheet. A1 holds the source name before any cleaning
            // or cutting, so it shows that each renamed sheet got the right contents.
            EXPECT_EQ(sheets[i + 1].cells.at("A1").value, c.source[i]);
        }
    }
}

// ---- CSV ------------------------------------------------------------------------------------

TEST(WriterCsvTest, ExactBytes) {
    ScratchFolder folder;
    document_list list;
    // A field with a comma, quotes or a line break is put in quotes, and quotes inside it are
    // doubled. A missing cell and an empty text both become an empty field, so the second line
    // starts with two commas.
    Table t = Table::from_rows({{Cell(3), Cell("José"), Cell("W-2: ABC, Inc.\n1099: \"Big\" Bank")},
                                {missing, Cell(""), Cell("plain")}},
                               {"Client Counter", "Taxpayer First Name", "Documents"});
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("list"), t, false, "csv"), std::nullopt);
    // Lines end in the platform's line end (CR LF on Windows); a line break inside a cell stays.
    const std::string eol(csv_line_end);
    EXPECT_EQ(testing::read_file(folder.file("list.csv")),
              "Client Counter,Taxpayer First Name,Documents" + eol +
                  "3,José,\"W-2: ABC, Inc.\n1099: \"\"Big\"\" Bank\"" + eol + ",,plain" + eol);
    // The type picks one output; a CSV export must not leave a workbook beside it.
    EXPECT_FALSE(std::filesystem::exists(folder.file("list.xlsx")));
}

// A field that a spreadsheet program would evaluate as a formula is written behind an
// apostrophe; numbers, labelled entries and other texts are written as they are. A workbook
// holds the same texts as text cells, never as formulas.
TEST(WriterCsvTest, FormulaFieldsAreWrittenAsText) {
    struct Case {
        Cell cell;
        std::string in_csv;
    };
    // The first character decides, unless the whole field is a number: "-12" and "-2.5E-3" stay,
    // while "-1e5x" and "-" get the apostrophe. A label or a space in front keeps "=" from being
    // first, so those fields are unchanged.
    const Case cases[] = {
        {Cell("=1+2"), "'=1+2"},
        {Cell("=HYPERLINK(\"http://x\",\"y\")"), "'=HYPERLINK(\"http://x\",\"y\")"},
        {Cell("+1 555 0100"), "'+1 555 0100"},
        {Cell("-5 Corp"), "'-5 Corp"},
        {Cell("@SUM(A1)"), "'@SUM(A1)"},
        {Cell("\tTab Corp"), "'\tTab Corp"},
        {Cell("\rReturn Corp"), "'\rReturn Corp"},
        {Cell("-"), "'-"},
        {Cell("-1e5x"), "'-1e5x"},
        {Cell("-12"), "-12"},
        {Cell("+3.5"), "+3.5"},
        {Cell("-.5"), "-.5"},
        {Cell("-2.5E-3"), "-2.5E-3"},
        {Cell(-7), "-7"},
        {Cell("W-2: =1+2"), "W-2: =1+2"},
        {Cell("1099-INT: -5 Corp"), "1099-INT: -5 Corp"},
        {Cell(" =1+2"), " =1+2"},
        {Cell("'quoted"), "'quoted"},
    };
    Table t({"Documents"});
    for (const auto& c : cases)
        t.append_row({c.cell});
    // The same table goes through both formats, so the expected texts differ only by the CSV
    // apostrophe and the carriage return below.
    for (const std::string type : {"csv", "xlsx"}) {
        ScratchFolder folder;
        document_list list;
        ASSERT_EQ(list.organizer_data_to_excel(folder.file("list"), t, false, type), std::nullopt);
        const auto sheet = fixture::read_back(folder.file("list." + type)).at(0);
        // One more row than there are cases, for the header.
        ASSERT_EQ(sheet.rows.size(), std::size(cases) + 1) << type;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            // A workbook stores a carriage return as "_x000D_", which Excel reads back as the
            // character and openpyxl leaves as it is.
            std::string expected = type == "csv" ? c.in_csv : c.cell.text_form();
            if (type == "xlsx" && expected.front() == '\r')
                expected.replace(0, 1, "_x000D_");
            EXPECT_EQ(sheet.rows[i + 1].at(0), expected) << type;
            // CSV has no types and reads back as text throughout. In the workbook only the cell
            // built from the number -7 is numeric; "-12" was a text and stays one.
            EXPECT_EQ(sheet.kinds[i + 1].at(0), type == "csv" || c.cell.is_text() ? 's' : 'n')
                << type << ": " << expected;
        }
    }
}

// The XLSX export of this same source prints a warning about its sheet "Blank". Here nothing may
// be printed and the two files must be identical, so the extra workbook and the bold labels are
// without effect.
TEST(WriterCsvTest, ExtraSheetsAndBoldLabelsHaveNoEffect) {
    ScratchFolder folder;
    std::string source = folder.file("extra.xlsx");
    testing::write_source_workbook(source);
    auto list = sample_list();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("plain"), Table(), false, "csv"),
              std::nullopt);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(
        list.organizer_data_to_excel(folder.file("dressed"), Table(), false, "csv", source, true),
        std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string plain = testing::read_file(folder.file("plain.csv"));
    EXPECT_EQ(testing::read_file(folder.file("dressed.csv")), plain);
    // The text up to the first line end is the header, with the renamed "Client Counter" in first
    // place.
    EXPECT_EQ(plain.substr(0, plain.find(csv_line_end)),
              "Client Counter,File Name,Taxpayer First Name,Taxpayer Last Name,Taxpayer Email,"
              "Spouse First Name,Spouse Last Name,Spouse Email,Documents");
}

// ---- output safety --------------------------------------------------------------------------

// On Linux nothing locks a file the way a spreadsheet program does on Windows, and these tests
// run as root, for whom permission bits do not stop writes. A directory standing at the
// target's path is a target that exists and that no one can open for appending.
TEST(WriterSafetyTest, TargetThatCannotBeOpenedIsLeftAlone) {
    for (const std::string type : {"xlsx", "csv"}) {
        ScratchFolder folder;
        std::filesystem::create_directory(folder.file("list." + type));
        // Lets the test see that the directory was neither emptied nor replaced.
        testing::write_file(folder.file("list." + type + "/inside"), "keep");
        auto list = sample_list();
        EXPECT_EQ(list.organizer_data_to_excel(folder.file("list"), Table(), false, type),
                  std::string(file_is_open_message));
        // The directory is the one entry left, so a temporary file from the attempt would show up
        // here.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"list." + type}));
        EXPECT_EQ(testing::read_file(folder.file("list." + type + "/inside")), "keep");
    }
}

#ifdef _WIN32
// On Windows a spreadsheet program holds an open list without sharing it: such a file is left
// as it is and the writer says that it is open.
TEST(WriterSafetyTest, TargetHeldOpenByAnotherProgramIsLeftAlone) {
    for (const std::string type : {"xlsx", "csv"}) {
        ScratchFolder folder;
        const std::string target = folder.file("Liste M\xC3\xBCller." + type);
        testing::write_file(target, "held");
        int held = -1;
        // The share mode denies reading and writing to others while this handle is open. The name
        // has a non-ASCII letter in UTF-8, so the path has to be converted before it reaches the
        // Windows call.
        ASSERT_EQ(
            ::_wsopen_s(&held, platform::path_from_utf8(target).c_str(), _O_RDWR, _SH_DENYRW, 0),
            0);
        auto list = sample_list();
        EXPECT_EQ(
            list.organizer_data_to_excel(folder.file("Liste M\xC3\xBCller"), Table(), false, type),
            std::string(file_is_open_message));
        ::_close(held);
        // Read after the handle was closed, since until then this read would be refused as well.
        EXPECT_EQ(testing::read_file(target), "held");
        EXPECT_EQ(folder.entries().size(), 1u);
    }
}
#endif

TEST(WriterSafetyTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    // An existing file with other contents and, outside Windows, the mode 0640, so that both the
    // replacement and the kept permissions can be seen.
    testing::write_file(folder.file("list.csv"), "old contents\n");
#ifndef _WIN32
    ::chmod(folder.file("list.csv").c_str(), 0640);
#endif
    auto list = sample_list();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("list"), Table(), false, "csv"),
              std::nullopt);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"list.csv"}));
    EXPECT_NE(testing::read_file(folder.file("list.csv")), "old contents\n");
#ifndef _WIN32  // permission bits (Windows: the folder's access rules)
    struct stat st;
    ASSERT_EQ(::stat(folder.file("list.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing file keeps its permissions
#endif

    ASSERT_EQ(list.organizer_data_to_excel(folder.file("new"), Table(), false, "xlsx"),
              std::nullopt);
#ifndef _WIN32
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat(folder.file("new.xlsx").c_str(), &st), 0);
    // A new file gets the usual permissions: a mask of 022 gives 0644. Without a step for this, a
    // file first created under a private temporary mode would keep that mode.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
#endif
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"list.csv", "new.xlsx"}));
}

#ifndef _WIN32  // symbolic links need a privilege on Windows
// The list is reached through a link into another folder. Renaming a new file onto the link itself
// would turn it into an ordinary file and leave the shared one old, so the writer has to go to the
// link's target.
TEST(WriterSafetyTest, LinkedTargetReplacesTheFileItPointsTo) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.file("shared"));
    testing::write_file(folder.file("shared/list.csv"), "old\n");
    std::filesystem::create_symlink(folder.file("shared/list.csv"), folder.file("list.csv"));
    auto list = sample_list();
    ASSERT_EQ(list.organizer_data_to_excel(folder.file("list"), Table(), false, "csv"),
              std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("list.csv")));
    // The new contents start with the list's header, so the old line is gone from the shared file.
    EXPECT_EQ(testing::read_file(folder.file("shared/list.csv")).rfind("Client Counter,", 0), 0u);
}
#endif

TEST(WriterSafetyTest, UnwritableFolderIsAnError) {
    ScratchFolder folder;
    auto list = sample_list();
    for (const std::string type : {"xlsx", "csv"}) {
        auto result =
            list.organizer_data_to_excel(folder.file("no such folder/list"), Table(), false, type);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->rfind(std::string(export_error_prefix), 0), 0u) << *result;
        EXPECT_NE(result->find("no such folder"), std::string::npos) << *result;
    }
}

// A cell longer than a workbook cell can hold is cut to the limit, counted in characters, and
// named by its organizer and column; the list is written. CSV keeps every cell whole.
TEST(WriterLongCellTest, CutToTheLimitAndNamed) {
    const std::string long_name(33000, 'x');
    std::string accented;
    // Each of these letters takes two bytes in UTF-8, so 33000 characters are 66000 bytes. A limit
    // counted in bytes would cut the text at about half of what is allowed.
    for (int i = 0; i < 33000; ++i)
        accented += "Ñ";
    std::string exactly_limit;
    // Exactly 32767 characters but 65534 bytes; this cell must pass uncut and without a warning.
    for (int i = 0; i < 32767; ++i)
        exactly_limit += "é";
    struct Case {
        std::string name;
        bool with_file_name;  // the whole list, or one client's rows (per-client layout)
        bool bold_labels;
        std::string type;
        std::vector<std::string> warnings;
    };
    // Warnings follow the column order of the output, last name before documents, although the
    // rows name the documents first. With the file name column absent, the organizer is the label
    // handed to the writer.
    const Case cases[] = {
        {"list",
         true,
         false,
         "xlsx",
         {"Warning: a cell of Lee was cut to 32,767 characters (Taxpayer Last Name)",
          "Warning: a cell of Lee was cut to 32,767 characters (Documents)"}},
        {"bold labels",
         true,
         true,
         "xlsx",
         {"Warning: a cell of Lee was cut to 32,767 characters (Taxpayer Last Name)",
          "Warning: a cell of Lee was cut to 32,767 characters (Documents)"}},
        {"one client",
         false,
         false,
         "xlsx",
         {"Warning: a cell of Org-7-Lee was cut to 32,767 characters (Taxpayer Last Name)",
          "Warning: a cell of Org-7-Lee was cut to 32,767 characters (Documents)"}},
        {"csv", true, false, "csv", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        document_list list;
        // Two organizers: Lee's rows hold the long cells, Kim's one at the limit exactly.
        list.add_row(Table::from_rows({{Cell("W-2: " + accented), Cell(long_name), Cell("Lee")},
                                       {Cell("W-2: Acme"), Cell("Lee"), Cell("Lee")},
                                       {Cell(exactly_limit), Cell("Kim"), Cell("Kim")}},
                                      {"Documents", "Taxpayer Last Name", "File Name"}));
        // Left empty unless the case is about one client, so the writer falls back to the whole
        // list.
        Table client;
        if (!c.with_file_name) {
            // Takes Lee's two rows; Kim's row is not part of the client's table.
            client = list.group_rows({0, 1}, "File Name");
        }
        auto result =
            list.organizer_data_to_excel(folder.file("out"), client, false, c.type, std::nullopt,
                                         c.bold_labels, c.with_file_name ? "" : "Org-7-Lee");
        // Warnings are joined with line breaks and none follows the last. With no warnings the
        // text is empty, which equals the result's fallback value.
        std::string expected;
        for (const auto& w : c.warnings)
            expected += (expected.empty() ? "" : "\n") + w;
        EXPECT_EQ(result.value_or(""), expected);

        if (c.type == "csv") {
            const std::string csv = testing::read_file(folder.file("out.csv"));
            // Documents is the last column, so the field ends at the line end; the last name is
            // found between two commas. Neither text has a character that would put it in quotes.
            EXPECT_NE(csv.find(",W-2: " + accented + std::string(csv_line_end)), std::string::npos);
            EXPECT_NE(csv.find("," + long_name + ","), std::string::npos);
            continue;
        }
        // One client's table has no "File Name" column: the last name and the documents stand
        // one column further left.
        const std::string last_name = c.with_file_name ? "D" : "C";
        const std::string documents = c.with_file_name ? "I" : "H";
        const auto cells = testing::read_sheets(folder.file("out.xlsx")).at(0).cells;
        // The label counts towards the limit: "W-2: " takes 5 characters and leaves 32762 of the
        // accented ones. Whole characters are cut, so no letter is split between its two bytes.
        EXPECT_EQ(cells.at(documents + "2").value, first_characters("W-2: " + accented, 32767));
        EXPECT_EQ(cells.at(last_name + "2").value, std::string(32767, 'x'));
        EXPECT_EQ(cells.at(documents + "3").value, "W-2: Acme");
        // Row 4 is Kim's, which the client's table does not have.
        if (c.with_file_name) {
            EXPECT_EQ(cells.at(documents + "4").value, exactly_limit);
        }
    }
}

#ifndef _WIN32  // fork and the file size limit: Linux only
// Runs the writer in a child process whose file size limit makes every write past `limit`
// bytes fail, as a full disk would. Returns the writer's result.
std::string write_with_size_limit(const document_list& list, const std::string& path,
                                  const std::string& type, rlim_t limit) {
    // The limit applies to a whole process and is set in the child, so the test's own later writes
    // are not affected. The signal has to be ignored first: its default action would kill the
    // child, while ignoring it makes the write return an error that the writer can report.
    return fixture::text_from_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        // Lowers the soft limit and leaves the hard one as it was read.
        r.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
        auto result = list.organizer_data_to_excel(path, Table(), false, type);
        // Stands for a result without a message, so an unexpected success is visible in the text
        // sent back.
        return result.value_or("success");
    });
}

// The header line alone is longer than 64 bytes, so neither format can be written in full. The
// previous file is created before the child starts and outside its limit.
TEST(WriterSafetyTest, FailedWriteKeepsThePreviousFile) {
    for (const std::string type : {"csv", "xlsx"}) {
        ScratchFolder folder;
        const std::string previous = "previous " + type + " file\n";
        testing::write_file(folder.file("list." + type), previous);
        auto list = sample_list();
        std::string result = write_with_size_limit(list, folder.file("list"), type, 64);
        EXPECT_EQ(result.rfind(std::string(export_error_prefix), 0), 0u) << type << ": " << result;
        // The old contents can survive only if the target is left untouched until the new file is
        // complete; the entry check below requires the partial file to be removed too.
        EXPECT_EQ(testing::read_file(folder.file("list." + type)), previous) << type;
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"list." + type})) << type;
    }
}
#endif

}  // namespace
}  // namespace corvane
