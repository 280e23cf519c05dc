/*
 * Checks the list that collects document entries before export: adding rows, renaming a column,
 * sorting by text length and splitting by a key column. Each test that uses a list fills its own
 * with small tables and reads the result back from its documents member. Incoming tables may carry
 * some of the list's columns, and the gaps are filled with missing cells. Sorting adds a column to
 * the list itself, while splitting leaves the list as it was.
 */
#include "resources/zov_document_list.h"

#include "base/text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A missing cell is not the same as a cell with empty text; the sorting test has one of each.
const Cell missing = Cell::missing();

// Builds a table with one column, leaving add_row to fill the list's other columns.
Table documents_only(const std::vector<std::string>& entries) {
    Table t({"Documents"});
    for (const auto& e : entries)
        t.append_row({Cell(e)});
    return t;
}

// The order of the names matters as well, because other tests compare whole rows by position.
TEST(DocumentListTest, StartsEmptyWithTheNineColumns) {
    document_list list;
    EXPECT_TRUE(list.documents.is_empty());
    EXPECT_EQ(list.documents.columns(),
              (std::vector<std::string>{"Client Number", "File Name", "Taxpayer First Name",
                                        "Taxpayer Last Name", "Taxpayer Email", "Spouse First Name",
                                        "Spouse Last Name", "Spouse Email", "Documents"}));
}

TEST(DocumentListTest, AddRowAppendsWithMissingCellsForAbsentColumns) {
    document_list list;
    list.add_row(Table::from_rows({{Cell("1001"), Cell("Smith"), Cell("W-2: ABC Corp")}},
                                  {"Client Number", "File Name", "Documents"}));
    list.add_row(documents_only({"1099-INT: First Bank"}));
    ASSERT_EQ(list.documents.row_count(), 2u);
    EXPECT_EQ(list.documents.row(0),
              (Table::Row{Cell("1001"), Cell("Smith"), missing, missing, missing, missing, missing,
                          missing, Cell("W-2: ABC Corp")}));
    EXPECT_EQ(list.documents.row(1),
              (Table::Row{missing, missing, missing, missing, missing, missing, missing, missing,
                          Cell("1099-INT: First Bank")}));
}

// Covers both kinds of nothing: a table without columns, and one with known columns but no rows.
TEST(DocumentListTest, AddRowWithNothingChangesNothing) {
    document_list list;
    list.add_row(documents_only({"W-2: A"}));
    const Table before = list.documents.to_table();
    list.add_row(Table());
    list.add_row(Table({"Documents", "File Name"}));
    EXPECT_EQ(list.documents, before);
}

// The refusal covers the whole table: "Documents" is a known column, yet its value is not appended
// either.
TEST(DocumentListTest, AddRowRefusesForeignColumnsAndAppendsNothing) {
    document_list list;
    list.add_row(documents_only({"W-2: A"}));
    const Table before = list.documents.to_table();
    const Table foreign = Table::from_rows({{Cell("W-2: B"), Cell("x")}}, {"Documents", "Notes"});
    try {
        list.add_row(foreign);
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW so
        // that the message can be examined, which must name the offending column.
        FAIL() << "add_row accepted the column 'Notes'";
    } catch (const DocumentListError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("must match the existing"), std::string::npos) << message;
        EXPECT_NE(message.find("'Notes'"), std::string::npos) << message;
    }
    EXPECT_EQ(list.documents, before);

    // After a Drake rename the old name is foreign.
    list.change_column_name("Client Number", "Client Counter");
    EXPECT_THROW(list.add_row(Table::from_rows({{Cell("1")}}, {"Client Number"})),
                 DocumentListError);
    // The new name is accepted, and the row lands at index 1, right after "W-2: A", because
    // neither refused table left a row behind.
    list.add_row(Table::from_rows({{Cell(1)}}, {"Client Counter"}));
    EXPECT_EQ(list.documents.cell(1, "Client Counter"), Cell(1));
}

// The renamed column stays first, and renaming an unknown column neither throws nor adds one.
TEST(DocumentListTest, ChangeColumnNameKeepsPlaceAndIgnoresUnknown) {
    document_list list;
    list.change_column_name("Client Number", "Client Counter");
    list.change_column_name("No Such Column", "Whatever");
    EXPECT_EQ(list.documents.columns().front(), "Client Counter");
    EXPECT_EQ(list.documents.column_count(), 9u);
}

// The longest text comes first. Counted in bytes, "José: Ñandú" would have 14 and go ahead of the
// 12 letters of "abcdefghijkl"; counted in characters it has 11 and follows them.
TEST(DocumentListTest, SortByDocumentsCharacterLengthCountsCharactersAndKeepsTheColumn) {
    document_list list;
    // "José: Ñandú" has 11 characters (14 bytes); a line break counts as one.
    list.add_row(documents_only({"W-2: AB", "José: Ñandú", "K-1: X\n1099: Y", "", "abcdefghijkl"}));
    list.add_row(Table::from_rows({{Cell("7")}}, {"Client Number"}));  // missing "Documents"
    list.sort_by_documents_character_length();

    ASSERT_EQ(list.documents.columns().back(), "length");
    EXPECT_EQ(list.documents.column_count(), 10u);
    // The empty text and the missing cell both count as 0, and they are expected in the order in
    // which they were added.
    EXPECT_EQ(list.documents.column_values("Documents"),
              (std::vector<Cell>{Cell("K-1: X\n1099: Y"), Cell("abcdefghijkl"), Cell("José: Ñandú"),
                                 Cell("W-2: AB"), Cell(""), missing}));
    EXPECT_EQ(list.documents.column_values("length"),
              (std::vector<Cell>{Cell(14), Cell(12), Cell(11), Cell(7), Cell(0), Cell(0)}));

    // A second call refreshes the column instead of adding another.
    list.add_row(documents_only({"longer than all of the others"}));
    // The new row arrives without a "length" value, so the sort has to compute it: 29 characters,
    // which moves the row from last to first.
    list.sort_by_documents_character_length();
    EXPECT_EQ(list.documents.column_count(), 10u);
    EXPECT_EQ(list.documents.cell(0, "length"), Cell(29));
}

// Bytes and code points differ in UTF-8: "日本" takes six bytes but counts as 2, and the emoji takes
// four but counts as 1.
TEST(DocumentListTest, CharacterCountCountsCodePoints) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {{"", 0},     {"File Name", 9}, {"José", 4},
                          {"a\nb", 3}, {"日本", 2},      {"😀", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(character_count(c.text), c.count) << c.text;
}

// Groups are ordered by code point, so capitals come before small letters: "Baker", "Smith",
// "adams". The row without a file name belongs to no group, which is why five rows give three
// groups with four rows between them.
TEST(DocumentListTest, DictionaryOfDataframesByCodePointWithoutTheKeyColumn) {
    document_list list;
    list.add_row(Table::from_rows({{Cell("Smith"), Cell("W-2: A")},
                                   {Cell("adams"), Cell("W-2: B")},
                                   {missing, Cell("W-2: C")},
                                   {Cell("Baker"), Cell("W-2: D")},
                                   {Cell("Smith"), Cell("1099: E")}},
                                  {"File Name", "Documents"}));
    auto groups = list.create_dictionary_of_dataframes("File Name");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, Cell("Baker"));
    EXPECT_EQ(groups[1].first, Cell("Smith"));
    EXPECT_EQ(groups[2].first, Cell("adams"));
    for (const auto& [key, table] : groups) {
        EXPECT_FALSE(table.has_column("File Name"));
        // The nine columns less the key column, which is now held as the group's key.
        EXPECT_EQ(table.column_count(), 8u);
    }
    // The two Smith rows were not adjacent in the list, yet they share a group and keep their
    // order.
    EXPECT_EQ(groups[1].second.column_values("Documents"),
              (std::vector<Cell>{Cell("W-2: A"), Cell("1099: E")}));
    // The list itself is unchanged.
    EXPECT_EQ(list.documents.column_count(), 9u);
    EXPECT_EQ(list.documents.row_count(), 5u);
}

}  // namespace
}  // namespace corvane
