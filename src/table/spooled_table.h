#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/table.h"

namespace corvane {

// A table whose rows live outside the process's memory: each row is encoded compactly and
// appended to an anonymous temporary file (it has no name, so it vanishes when the process
// ends, also on a crash); memory holds only the columns and one file offset per row. Rows are
// read back with pread, which the page cache makes cheap. When no temporary file can be created
// (or a write to it fails), the encoded rows are kept in memory instead: nothing is lost, it
// only costs memory.
//
// Sorting permutes the offsets; changing a cell appends the row's new encoding and repoints its
// offset (the old encoding stays unused in the file); renaming a column touches only the names;
// adding a column rewrites every row once. Semantics follow Table's operations of the same name.
class SpooledTable {
  public:
    // `temp_folder`: where the anonymous file is created; the system's temporary folder when
    // not given.
    explicit SpooledTable(std::vector<std::string> columns,
                          std::optional<std::filesystem::path> temp_folder = std::nullopt);
    ~SpooledTable();
    SpooledTable(SpooledTable&& other) noexcept;
    SpooledTable& operator=(SpooledTable&& other) noexcept;
    SpooledTable(const SpooledTable&) = delete;
    SpooledTable& operator=(const SpooledTable&) = delete;

    // True while the rows are in a temporary file; false when they are kept in memory.
    bool is_spooled() const { return fd_ >= 0; }

    std::size_t row_count() const { return offsets_.size(); }
    std::size_t column_count() const { return columns_.size(); }
    bool is_empty() const { return offsets_.empty(); }
    const std::vector<std::string>& columns() const { return columns_; }
    bool has_column(std::string_view name) const;
    // Throws TableError when `name` is not a column.
    std::size_t column_index(std::string_view name) const;

    Table::Row row(std::size_t position) const;
    Cell cell(std::size_t position, std::string_view name) const;
    std::vector<Cell> column_values(std::string_view name) const;
    // The rows at `positions`, in that order, as a table with all columns but `without` (none
    // dropped when empty).
    Table rows_at(const std::vector<std::size_t>& positions, std::string_view without = {}) const;
    Table to_table() const;

    // `values` has one cell per column.
    void append_row(const Table::Row& values);
    // Every column of `other` must be a column of this table; the cells of columns it lacks are
    // missing.
    void append_rows(const Table& other);
    void set_cell(std::size_t position, std::string_view name, Cell value);
    // One value per row, in row order.
    void add_column(std::string name, const std::vector<Cell>& values);
    // Nothing happens when `old_name` is not a column.
    void rename_column(std::string_view old_name, std::string new_name);
    // Stable; missing cells sort after all values in either direction.
    void sort_rows(const std::vector<Table::SortKey>& keys);

    // Row positions by distinct value of `name`, keys ascending as Table::group_by orders them,
    // positions in row order; rows with a missing key are in none.
    std::vector<std::pair<Cell, std::vector<std::size_t>>> group_positions(
        std::string_view name) const;

    bool operator==(const SpooledTable& other) const;
    bool operator==(const Table& other) const;

  private:
    void append_encoded(const std::string& record);
    std::uint64_t store(const std::string& record);
    void read_bytes(std::uint64_t offset, std::size_t size, char* out) const;
    // The encoded cells of the row at `position` (without the length prefix).
    std::string record(std::size_t position) const;
    void flush();
    void move_to_memory();
    void close_file();

    std::vector<std::string> columns_;
    std::vector<std::uint64_t> offsets_;  // by row position, into the file or `memory_`
    int fd_ = -1;
    std::uint64_t file_size_ = 0;  // bytes already written to the file
    std::string pending_;          // bytes after `file_size_`, not yet written
    std::string memory_;           // the rows when there is no file
};

}  // namespace corvane
