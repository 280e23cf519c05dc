#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/cell.h"

namespace corvane {

// Naming a column that a table lacks is a programming error.
class TableError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// An ordered list of named columns and rows of cells; a value type. Every row has exactly one
// cell per column. Operations that return a table return a new one; the others change this one.
class Table {
  public:
    using Row = std::vector<Cell>;
    using Record = std::vector<std::pair<std::string, Cell>>;

    struct SortKey {
        std::string column;
        bool ascending = true;
        // Optional: maps a cell to the value that is compared. Missing results sort last.
        std::function<Cell(const Cell&)> map;
    };

    Table() = default;
    explicit Table(std::vector<std::string> columns);

    // Columns from the first record, in its order; one row per record. No records: no columns.
    static Table from_records(const std::vector<Record>& records);
    static Table from_rows(std::vector<Row> rows, std::vector<std::string> columns);

    std::size_t row_count() const { return rows_.size(); }
    std::size_t column_count() const { return columns_.size(); }
    bool is_empty() const { return rows_.empty(); }
    const std::vector<std::string>& columns() const { return columns_; }
    bool has_column(std::string_view name) const;
    std::size_t column_index(std::string_view name) const;
    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(std::size_t position) const { return rows_.at(position); }
    std::vector<Cell> column_values(std::string_view name) const;
    const Cell& cell(std::size_t position, std::string_view name) const;
    // Rows whose cell in `name` is the text `value`; a missing cell equals nothing.
    Table rows_where_equal(std::string_view name, std::string_view value) const;

    void append_row(Row values);
    // Appends the rows of `other`; this table's columns stay, cells of columns that `other`
    // lacks are missing. Every column of `other` must be a column of this table.
    void append_rows(const Table& other);
    void set_cell(std::size_t position, std::string_view name, Cell value);
    void remove_row(std::size_t position);
    // Every row gets `value` in `name`; an absent column is added last.
    void set_column(std::string_view name, const Cell& value);
    void add_column(std::string name, std::vector<Cell> values);
    // Renames a column in place; nothing happens when `old_name` is not a column.
    void rename_column(std::string_view old_name, std::string new_name);
    void remove_columns(const std::vector<std::string>& names);
    // Removes rows whose cell is missing in any of `names`; empty texts stay.
    void remove_rows_missing(const std::vector<std::string>& names);
    // Removes rows whose cell in `name` is a text that is empty after trimming; missing stays.
    void remove_rows_blank(std::string_view name);
    // Keeps the first of equal rows; order otherwise unchanged.
    void remove_duplicate_rows();
    // Stable sort by the keys; missing cells sort after all values in either direction.
    void sort_rows(const std::vector<SortKey>& keys);
    // One (key, rows) pair per distinct value of `name`, keys ascending; rows with a missing
    // key are in no group.
    std::vector<std::pair<Cell, Table>> group_by(std::string_view name) const;

    // A readable dump: the header, then one line per row, cells separated by " | ",
    // missing cells shown as "<missing>".
    std::string to_string() const;

    bool operator==(const Table&) const = default;

  private:
    std::vector<std::string> columns_;
    std::vector<Row> rows_;
};

// Row positions in the order of a stable sort by each row's key cells (`keys[row][k]`; key k
// ascending when `ascending[k]`); missing cells sort after all values in either direction.
std::vector<std::size_t> stable_sort_positions(const std::vector<std::vector<Cell>>& keys,
                                               const std::vector<bool>& ascending);

}  // namespace corvane
