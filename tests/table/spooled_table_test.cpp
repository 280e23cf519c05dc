#include "table/spooled_table.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace corvane {
namespace {

const Cell missing = Cell::missing();

DateTime date(int year, int month, int day) {
    DateTime d;
    d.year = year;
    d.month = month;
    d.day = day;
    return d;
}

DateTime date_time(int year, int month, int day, int hour, int minute, double second) {
    DateTime d = date(year, month, day);
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    d.has_time = true;
    return d;
}

// Every kind of cell, with the texts that an encoding most easily gets wrong.
std::vector<Cell> every_kind() {
    return {missing,
            Cell(""),
            Cell("W-2: ABC Corp"),
            Cell("José Ñandú 日本 😀"),
            Cell("line\nbreak, \"quoted\""),
            Cell(std::string(3000, 'x') + "end"),  // longer than one read-ahead
            Cell(0),
            Cell(-1),
            Cell(std::numeric_limits<std::int64_t>::min()),
            Cell(std::numeric_limits<std::int64_t>::max()),
            Cell::real(2.5),
            Cell::real(-1e300),
            Cell::boolean(true),
            Cell::boolean(false),
            Cell::date(date(2024, 3, 5)),
            Cell::date(date_time(2024, 3, 5, 14, 7, 9.25)),
            Cell::date(date_time(0, 0, 0, 23, 59, 59))};
}

// A table with three columns whose rows hold every kind of cell in every column.
Table reference_table() {
    const auto cells = every_kind();
    Table t({"a", "b", "c"});
    for (std::size_t i = 0; i < cells.size(); ++i) {
        t.append_row({cells[i], cells[(i + 5) % cells.size()], cells[(i + 11) % cells.size()]});
    }
    return t;
}

SpooledTable spooled_copy(const Table& table, const std::filesystem::path& folder) {
    SpooledTable store(table.columns(), folder);
    store.append_rows(table);
    return store;
}

// The rows in a temporary file, and the fallback when no temporary file can be made (the
// "folder" is a plain file).
class SpooledTableTest : public ::testing::TestWithParam<bool> {
  protected:
    SpooledTableTest() {
        folder_ = GetParam() ? scratch_.path() : std::filesystem::path(scratch_.write("plain", ""));
    }

    SpooledTable make(const Table& table) {
        SpooledTable store = spooled_copy(table, folder_);
        EXPECT_EQ(store.is_spooled(), GetParam());
        return store;
    }

    fixture::TempFolder scratch_;
    std::filesystem::path folder_;
};

TEST_P(SpooledTableTest, RoundTripsEveryKindOfCell) {
    const Table table = reference_table();
    SpooledTable store = make(table);
    ASSERT_EQ(store.row_count(), table.row_count());
    EXPECT_EQ(store.columns(), table.columns());
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        EXPECT_EQ(store.row(r), table.row(r)) << "row " << r;
        for (const auto& name : table.columns())
            EXPECT_EQ(store.cell(r, name), table.cell(r, name)) << "row " << r << " " << name;
    }
    EXPECT_EQ(store.column_values("c"), table.column_values("c"));
    EXPECT_EQ(store.to_table(), table);
    EXPECT_TRUE(store == table);
    EXPECT_THROW(store.row(table.row_count()), std::out_of_range);
    EXPECT_THROW(store.cell(0, "nope"), TableError);
}

// More rows than the write buffer holds: some are read from the file, some from the buffer.
TEST_P(SpooledTableTest, RowsBeyondTheWriteBufferReadBack) {
    Table table({"n", "text"});
    for (int i = 0; i < 12000; ++i)
        table.append_row({Cell(i), Cell("row " + std::to_string(i) + std::string(100, 'y'))});
    SpooledTable store = make(table);
    for (std::size_t r = 0; r < table.row_count(); r += 997)
        EXPECT_EQ(store.row(r), table.row(r)) << r;
    EXPECT_EQ(store.to_table(), table);
}

// Every change is made to a Table as well; the store must hold the same rows after each.
TEST_P(SpooledTableTest, ChangesKeepTheOtherRows) {
    Table table = reference_table();
    SpooledTable store = make(table);

    table.set_cell(3, "b", Cell("changed"));
    store.set_cell(3, "b", Cell("changed"));
    EXPECT_EQ(store.to_table(), table);

    table.rename_column("a", "first");
    store.rename_column("a", "first");
    store.rename_column("no such column", "x");
    EXPECT_EQ(store.to_table(), table);

    std::vector<Cell> lengths;
    for (std::size_t r = 0; r < table.row_count(); ++r)
        lengths.push_back(r % 4 == 3 ? missing : Cell(static_cast<std::int64_t>(r % 3)));
    table.add_column("length", lengths);
    store.add_column("length", lengths);
    EXPECT_EQ(store.to_table(), table);

    // Equal keys keep their order; missing keys go last.
    table.sort_rows({{"length", false, {}}});
    store.sort_rows({{"length", false, {}}});
    EXPECT_EQ(store.to_table(), table);
    EXPECT_EQ(store.cell(0, "length"), Cell(2));
    EXPECT_EQ(store.cell(store.row_count() - 1, "length"), missing);

    // A change after the sort lands on the row at that position.
    table.set_cell(0, "c", Cell::real(0.5));
    store.set_cell(0, "c", Cell::real(0.5));
    EXPECT_EQ(store.to_table(), table);

    table.sort_rows({{"first", true, [](const Cell& c) { return Cell(c.text_form()); }}});
    store.sort_rows({{"first", true, [](const Cell& c) { return Cell(c.text_form()); }}});
    EXPECT_EQ(store.to_table(), table);
}

TEST_P(SpooledTableTest, AppendingFollowsTheColumnsOfTheList) {
    SpooledTable store = make(Table({"a", "b", "c"}));
    store.append_rows(Table::from_rows({{Cell("only c")}}, {"c"}));
    store.append_rows(Table({"a"}));  // no rows: nothing
    EXPECT_THROW(store.append_rows(Table::from_rows({{Cell("x"), Cell("y")}}, {"a", "z"})),
                 TableError);
    EXPECT_THROW(store.append_row({Cell("too few")}), TableError);
    ASSERT_EQ(store.row_count(), 1u);
    EXPECT_EQ(store.row(0), (Table::Row{missing, missing, Cell("only c")}));
}

TEST_P(SpooledTableTest, GroupsAsTableGroupBy) {
    Table table = Table::from_rows({{Cell("b"), Cell(1)},
                                    {Cell("a"), Cell(2)},
                                    {missing, Cell(3)},
                                    {Cell("b"), Cell(4)},
                                    {Cell("B"), Cell(5)},
                                    {Cell(1), Cell(6)},
                                    {Cell("1"), Cell(7)},
                                    {Cell("a"), Cell(8)}},
                                   {"key", "n"});
    SpooledTable store = make(table);
    const auto expected = table.group_by("key");
    const auto groups = store.group_positions("key");
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].first, expected[g].first) << g;
        EXPECT_EQ(store.rows_at(groups[g].second), expected[g].second) << g;
    }
    // Without the key column.
    EXPECT_EQ(store.rows_at(groups.back().second, "key"),
              Table::from_rows({{Cell(1)}, {Cell(4)}}, {"n"}));
}

INSTANTIATE_TEST_SUITE_P(Storage, SpooledTableTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(SpooledTableFileTest, TheFileHasNoNameAndMovesWithTheTable) {
    fixture::TempFolder folder;
    {
        SpooledTable store = spooled_copy(reference_table(), folder.path());
        ASSERT_TRUE(store.is_spooled());
#ifndef _WIN32
        // (Windows drops the name at once only on NTFS of Windows 10 and later, not under
        // wine; there the file goes when the store closes it, checked below.)
        EXPECT_TRUE(folder.names().empty());
#endif

        SpooledTable moved(std::move(store));
        EXPECT_EQ(moved.to_table(), reference_table());
        SpooledTable other({"x"}, folder.path());
        other = std::move(moved);
        EXPECT_EQ(other.to_table(), reference_table());
    }
    EXPECT_TRUE(folder.names().empty());
}

#ifndef _WIN32  // fork and the file size limit: Linux only
// A temporary folder that fills up while rows are added (here: a file size limit in a child
// process) makes the store keep its rows in memory; none is lost.
TEST(SpooledTableFileTest, FailedWriteMovesTheRowsToMemory) {
    fixture::TempFolder folder;
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1 << 20;  // about one write buffer
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Table table({"n", "text"});
        for (int i = 0; i < 30000; ++i)
            table.append_row({Cell(i), Cell(std::string(100, static_cast<char>('a' + i % 26)))});
        SpooledTable store = spooled_copy(table, folder.path());
        bool intact = !store.is_spooled() && store.to_table() == table;
        ::_exit(intact ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace corvane
