/*
 * Pins down how Cell compares and prints itself and how Table builds, edits, sorts and groups
 * rows, using small tables written out in the tests. Most tests build a table with from_rows or
 * column_of, change it in place, then compare a column, a row or the whole table with a literal
 * result. These comparisons rest on Cell's own equality, so the cell tests come first: if missing,
 * empty text and numbers ran together, many later expectations would lose their meaning. No table
 * is shared between tests.
 */
#include "table/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

const Cell missing = Cell::missing();

// One column "v" with the given cells, one row per cell.
Table column_of(const std::vector<Cell>& cells) {
    // The single column is always "v", which values_of takes by default, so the two helpers pair
    // up. An empty list gives a table that has the column but no rows.
    Table t({"v"});
    for (const auto& c : cells)
        t.append_row({c});
    return t;
}

std::vector<Cell> values_of(const Table& t, const std::string& column = "v") {
    return t.column_values(column);
}

// ---- cells ----------------------------------------------------------------------------------

TEST(CellTest, MissingEmptyTextAndNumbersAreDistinct) {
    struct Case {
        Cell a, b;
        bool equal;
    };
    // The kind of a cell is part of its value: the text "1", the integer 1, the real 1.0 and true
    // are not interchangeable, even where they look alike when printed. Text is compared exactly,
    // so a trailing space counts.
    const Case cases[] = {
        {missing, missing, true},           {missing, Cell(""), false},
        {Cell(""), Cell(""), true},         {Cell("1"), Cell(1), false},
        {Cell(1), Cell(1), true},           {Cell(1), Cell::real(1.0), false},
        {Cell(0), missing, false},          {Cell::boolean(true), Cell(1), false},
        {Cell("W-2"), Cell("W-2 "), false},
    };
    for (const auto& c : cases) {
        // The message shows text forms, which are the same for missing and "" and for "1" and 1. A
        // failure on such a pair prints two identical sides, so look it up in the list above.
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.text_form() << " vs " << c.b.text_form();
    }
}

TEST(CellTest, TextForm) {
    struct Case {
        Cell cell;
        std::string text;
    };
    // The last field of a date says whether it has a time: without it the zero hours are left out,
    // as in "2024-03-05". Year, month and day all zero mean a time alone, printed as "18:30:00"
    // with no date before it.
    const Case cases[] = {
        {missing, ""},
        {Cell(""), ""},
        {Cell("José"), "José"},
        {Cell(42), "42"},
        {Cell(-7), "-7"},
        {Cell(std::int64_t{1234567890123}), "1234567890123"},
        {Cell::real(2.5), "2.5"},
        {Cell::boolean(false), "FALSE"},
        {Cell::date({2024, 3, 5, 0, 0, 0, false}), "2024-03-05"},
        {Cell::date({2024, 3, 5, 14, 7, 9, true}), "2024-03-05 14:07:09"},
        {Cell::date({0, 0, 0, 18, 30, 0, true}), "18:30:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cell.text_form(), c.text);
}

// ---- construction ---------------------------------------------------------------------------

TEST(TableTest, FromRecordsTakesColumnsOfTheFirstRecord) {
    // The first record names b before a, and that order must survive; a container sorted by name
    // would give a, b.
    Table t =
        Table::from_records({{{"b", Cell("1")}, {"a", Cell(2)}}, {{"b", missing}, {"a", Cell(3)}}});
    EXPECT_EQ(t.columns(), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(t.row_count(), 2u);
    EXPECT_TRUE(t.cell(1, "b").is_missing());
    EXPECT_EQ(t.cell(1, "a"), Cell(3));

    Table none = Table::from_records({});
    EXPECT_TRUE(none.columns().empty());
    EXPECT_TRUE(none.is_empty());
    // The second record has b where the first has a. This is refused, not filled up with missing
    // cells as append_rows does for absent columns.
    EXPECT_THROW(Table::from_records({{{"a", Cell(1)}}, {{"b", Cell(1)}}}), TableError);
}

TEST(TableTest, NoRowsIsEmptyWhateverTheColumns) {
    EXPECT_TRUE(Table().is_empty());
    EXPECT_TRUE(Table({"a", "b"}).is_empty());
    // A row counts even if its only cell is missing.
    EXPECT_FALSE(column_of({missing}).is_empty());
}

TEST(TableTest, RowsWhereEqualMatchesTextsOnly) {
    // The key column holds both the text "1" (n = 3) and the number 1 (n = 4), so a search that
    // compared printed forms would wrongly find both.
    Table t = Table::from_rows({{Cell("Wages"), Cell(1)},
                                {missing, Cell(2)},
                                {Cell("1"), Cell(3)},
                                {Cell(1), Cell(4)},
                                {Cell("Wages"), Cell(5)}},
                               {"Item Description", "n"});
    EXPECT_EQ(values_of(t.rows_where_equal("Item Description", "Wages"), "n"),
              (std::vector<Cell>{Cell(1), Cell(5)}));
    EXPECT_EQ(values_of(t.rows_where_equal("Item Description", "1"), "n"),
              (std::vector<Cell>{Cell(3)}));
    // The missing key of the second row prints as "" but must not match a search for empty text.
    EXPECT_TRUE(t.rows_where_equal("Item Description", "").is_empty());
    EXPECT_EQ(t.rows_where_equal("Item Description", "none").columns(), t.columns());
}

// ---- changing -------------------------------------------------------------------------------

TEST(TableTest, AppendRowsFillsAbsentColumnsWithMissing) {
    Table list({"Client Number", "File Name", "Documents"});
    list.append_row({Cell("7"), Cell("a"), Cell("W-2: X")});

    Table only_documents = Table::from_rows({{Cell("1099-INT: Bank")}, {Cell("")}}, {"Documents"});
    list.append_rows(only_documents);
    ASSERT_EQ(list.row_count(), 3u);
    EXPECT_EQ(list.columns(),
              (std::vector<std::string>{"Client Number", "File Name", "Documents"}));
    EXPECT_EQ(list.row(1), (Table::Row{missing, missing, Cell("1099-INT: Bank")}));
    EXPECT_EQ(list.row(2), (Table::Row{missing, missing, Cell("")}));

    // Columns in another order land under their own names.
    list.append_rows(Table::from_rows({{Cell("doc"), Cell(9)}}, {"Documents", "Client Number"}));
    // The appended cells came as doc, 9 and are stored as 9, missing, doc: they are matched by
    // column name, not by position.
    EXPECT_EQ(list.row(3), (Table::Row{Cell(9), missing, Cell("doc")}));

    // No rows, with or without columns: nothing changes.
    Table before = list;
    list.append_rows(Table());
    list.append_rows(Table({"Documents"}));
    EXPECT_EQ(list, before);

    // A foreign column is refused before anything is appended.
    EXPECT_THROW(
        list.append_rows(Table::from_rows({{Cell("x"), Cell("y")}}, {"Documents", "Other"})),
        TableError);
    // "Documents" is a known column and stands before the foreign one, so a version that copied
    // cells while still checking names would leave a partial row here.
    EXPECT_EQ(list, before);
}

TEST(TableTest, SetColumnAddsOrOverwrites) {
    Table empty;
    // With no rows there is nowhere to put the value: the column is added and the row count stays
    // 0.
    empty.set_column("Client Counter", Cell(1));
    EXPECT_EQ(empty.columns(), (std::vector<std::string>{"Client Counter"}));
    EXPECT_EQ(empty.row_count(), 0u);

    Table t = Table::from_rows({{Cell("a")}, {Cell("b")}}, {"x"});
    t.set_column("y", Cell(3));
    // Overwriting keeps the column's place, so the order stays x, y although x was set last.
    t.set_column("x", missing);
    EXPECT_EQ(t.columns(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t.row(0), (Table::Row{missing, Cell(3)}));
    EXPECT_EQ(t.row(1), (Table::Row{missing, Cell(3)}));
}

TEST(TableTest, ColumnEditing) {
    Table t = Table::from_rows({{Cell(1), Cell(2), Cell(3)}}, {"a", "b", "c"});
    t.rename_column("b", "B");
    // Renaming an absent column is silently ignored, while removing one throws, as checked below.
    t.rename_column("absent", "z");
    EXPECT_EQ(t.columns(), (std::vector<std::string>{"a", "B", "c"}));
    t.add_column("d", {Cell("4")});
    t.remove_columns({"a", "c"});
    EXPECT_EQ(t.columns(), (std::vector<std::string>{"B", "d"}));
    EXPECT_EQ(t.row(0), (Table::Row{Cell(2), Cell("4")}));
    EXPECT_THROW(t.remove_columns({"absent"}), TableError);
    // add_column wants one cell per row; here none are given for one row. The next check likewise
    // gives one cell for two columns.
    EXPECT_THROW(t.add_column("e", {}), TableError);
    EXPECT_THROW(t.append_row({Cell(1)}), TableError);
}

TEST(TableTest, RemoveRowMovesLaterRowsUp) {
    Table t = column_of({Cell("a"), Cell("b"), Cell("c")});
    t.remove_row(1);
    EXPECT_EQ(values_of(t), (std::vector<Cell>{Cell("a"), Cell("c")}));
    // Position 1 now means the row that held "c", since positions are counted afresh after a
    // removal.
    t.set_cell(1, "v", Cell(5));
    EXPECT_EQ(t.cell(1, "v"), Cell(5));
    // Two rows are left, so 2 is the first position past the end.
    EXPECT_THROW(t.remove_row(2), TableError);
}

// remove_rows_missing and remove_rows_blank, alone and together, on the same column.
TEST(TableTest, MissingAndBlankRemovalAreDifferentTests) {
    // The last cell is a no-break space, which the blank test must count as white space though it
    // is not ASCII. " y " has text between its spaces and must stay untrimmed, and the number 0 is
    // neither missing nor blank.
    const std::vector<Cell> cells = {Cell(""),      Cell("  "), missing,     Cell("x"),
                                     Cell(" \t\n"), Cell(0),    Cell(" y "), Cell("\u00a0")};
    struct Case {
        const char* name;
        bool missing_pass, blank_pass;
        std::vector<Cell> left;
    };
    const Case cases[] = {
        {"missing only",
         true,
         false,
         {Cell(""), Cell("  "), Cell("x"), Cell(" \t\n"), Cell(0), Cell(" y "), Cell("\u00a0")}},
        {"blank only", false, true, {missing, Cell("x"), Cell(0), Cell(" y ")}},
        {"both", true, true, {Cell("x"), Cell(0), Cell(" y ")}},
    };
    for (const auto& c : cases) {
        // Removal changes the table in place, so each case starts from a fresh copy of the cells.
        Table t = column_of(cells);
        if (c.missing_pass)
            t.remove_rows_missing({"v"});
        if (c.blank_pass)
            t.remove_rows_blank("v");
        EXPECT_EQ(values_of(t), c.left) << c.name;
    }
}

TEST(TableTest, RemoveRowsMissingLooksAtEveryNamedColumn) {
    Table t = Table::from_rows({{Cell("a"), missing, Cell(1)},
                                {missing, Cell("b"), Cell(2)},
                                {Cell(""), Cell(""), Cell(3)},
                                {Cell("c"), Cell("d"), missing}},
                               {"x", "y", "n"});
    // One missing cell among the named columns is enough to drop a row, so the first two go. The
    // third stays because empty text is not missing, and the fourth because its missing cell is in
    // n, which is not named.
    t.remove_rows_missing({"x", "y"});
    EXPECT_EQ(values_of(t, "n"), (std::vector<Cell>{Cell(3), missing}));
}

TEST(TableTest, RemoveDuplicateRowsKeepsFirstAndOrder) {
    Table t = Table::from_rows({{Cell("W-2"), missing},
                                {Cell("1099"), Cell("1")},
                                {Cell("W-2"), missing},
                                {Cell("1099"), Cell(1)},
                                {Cell("W-2"), Cell("")},
                                {Cell("1099"), Cell("1")}},
                               {"form", "n"});
    // Row 3 repeats row 1, as two missing cells count as equal, and row 6 repeats row 2. The rows
    // with the number 1 and with "" stay, since they differ in kind from "1" and missing.
    t.remove_duplicate_rows();
    Table expected = Table::from_rows({{Cell("W-2"), missing},
                                       {Cell("1099"), Cell("1")},
                                       {Cell("1099"), Cell(1)},
                                       {Cell("W-2"), Cell("")}},
                                      {"form", "n"});
    EXPECT_EQ(t, expected) << t.to_string();
}

// ---- sorting --------------------------------------------------------------------------------

TEST(TableTest, SortRows) {
    struct Case {
        const char* name;
        std::vector<Cell> input;
        bool ascending;
        std::vector<Cell> sorted;
    };
    // Missing cells go last in both directions, so descending order is not simply ascending order
    // reversed. "B" precedes "a" and "é" follows "b" because code points are compared, not a
    // language's alphabet; "10" precedes "9" because '1' is below '9'.
    const Case cases[] = {
        {"numbers descending by value",
         {Cell(3), Cell(10), Cell(7)},
         false,
         {Cell(10), Cell(7), Cell(3)}},
        {"numbers ascending by value",
         {Cell(3), Cell(10), Cell(-7)},
         true,
         {Cell(-7), Cell(3), Cell(10)}},
        {"missing last ascending",
         {missing, Cell(2), missing, Cell(1)},
         true,
         {Cell(1), Cell(2), missing, missing}},
        {"missing last descending",
         {missing, Cell(2), missing, Cell(1)},
         false,
         {Cell(2), Cell(1), missing, missing}},
        {"texts by code point, prefix first",
         {Cell("b"), Cell("ab"), Cell("a"), Cell("B"), Cell("é")},
         true,
         {Cell("B"), Cell("a"), Cell("ab"), Cell("b"), Cell("é")}},
        {"texts are not numbers", {Cell("10"), Cell("9")}, true, {Cell("10"), Cell("9")}},
    };
    for (const auto& c : cases) {
        Table t = column_of(c.input);
        // The empty third field means no key function: cells are compared as they are.
        t.sort_rows({{"v", c.ascending, {}}});
        EXPECT_EQ(values_of(t), c.sorted) << c.name;
    }
}

TEST(TableTest, SortRowsByMappedKeyThenSecondKeyStable) {
    Table t = Table::from_rows({{Cell("bb"), Cell(1)},
                                {Cell("a"), Cell(2)},
                                {Cell("cc"), Cell(3)},
                                {missing, Cell(4)},
                                {Cell("d"), Cell(5)}},
                               {"name", "n"});
    // Missing is passed on as a missing key before text() is called, so it can still sort last
    // instead of counting as length 0.
    auto length = [](const Cell& c) {
        return c.is_missing() ? Cell() : Cell(static_cast<std::int64_t>(c.text().size()));
    };
    // The keys are 2, 1, 2, missing, 1. Descending, n = 1 and 3 share length 2, then 2 and 5 share
    // length 1, and 4 comes last.
    t.sort_rows({{"name", false, length}});
    // Equal keys keep their order; the missing key sorts last.
    EXPECT_EQ(values_of(t, "n"), (std::vector<Cell>{Cell(1), Cell(3), Cell(2), Cell(5), Cell(4)}));

    Table u = Table::from_rows({{Cell("x"), Cell(2)}, {Cell("y"), Cell(1)}, {Cell("x"), Cell(1)}},
                               {"k", "n"});
    // The second key decides only between equal first keys: the two x rows swap to n = 1, 2, while
    // y stays behind them despite its n of 1.
    u.sort_rows({{"k", true, {}}, {"n", true, {}}});
    EXPECT_EQ(u.to_string(), "k | n\nx | 1\nx | 2\ny | 1\n");
}

// ---- grouping -------------------------------------------------------------------------------

TEST(TableTest, GroupByOrdersKeysAndDropsMissing) {
    Table t = Table::from_rows(
        {{Cell("b"), Cell(1)}, {Cell("a"), Cell(2)}, {Cell("b"), Cell(3)}, {missing, Cell(4)}},
        {"k", "n"});
    // Groups come in key order, so a precedes b although b is met first; inside a group the rows
    // keep their table order, here n = 1, 3.
    auto groups = t.group_by("k");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, Cell("a"));
    EXPECT_EQ(values_of(groups[0].second, "n"), (std::vector<Cell>{Cell(2)}));
    EXPECT_EQ(groups[1].first, Cell("b"));
    EXPECT_EQ(values_of(groups[1].second, "n"), (std::vector<Cell>{Cell(1), Cell(3)}));
    // The group tables still contain the key column.
    EXPECT_EQ(groups[1].second.columns(), t.columns());

    // Empty text is a key of its own; a table of only missing keys has no group.
    Table u = Table::from_rows({{Cell("")}, {missing}, {Cell("Z")}, {Cell("a")}}, {"k"});
    auto keys = u.group_by("k");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].first, Cell(""));
    EXPECT_EQ(keys[1].first, Cell("Z"));
    EXPECT_EQ(keys[2].first, Cell("a"));
    EXPECT_TRUE(column_of({missing, missing}).group_by("v").empty());
}

TEST(TableTest, UnknownColumnIsAnError) {
    // The table has a row, so position 0 is valid below and only the column name can cause the
    // error.
    Table t = column_of({Cell(1)});
    EXPECT_THROW(t.column_values("w"), TableError);
    EXPECT_THROW(t.cell(0, "w"), TableError);
    EXPECT_THROW(t.group_by("w"), TableError);
    EXPECT_THROW(t.sort_rows({{"w", true, {}}}), TableError);
    EXPECT_THROW(t.remove_rows_missing({"w"}), TableError);
    EXPECT_THROW(t.remove_rows_blank("w"), TableError);
}

}  // namespace
}  // namespace corvane
