/*
 * Holds a table as a list of column names and a list of rows, with a cell found by the position of
 * its column's name. column_index turns a name into that position and throws for an unknown one;
 * methods that need it call it before they change any row, so a bad name leaves the table as it
 * was. Every row must stay as wide as the column list: append_row and from_records check rows that
 * come from outside, and the other methods build or reshape rows to fit. Sorting works on row
 * positions first and moves the rows once at the end.
 */
#include "table/table.h"

#include "base/text.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace corvane {

Table::Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}

Table Table::from_records(const std::vector<Record>& records) {
    if (records.empty())
        return Table();
    std::vector<std::string> columns;
    for (const auto& [name, value] : records.front())
        columns.push_back(name);
    Table t(std::move(columns));
    for (const auto& record : records) {
        // The size is compared first so that the loop below can index the column names safely.
        // Names must also come in the same order: after a first record (a, b), a record (b, a)
        // throws.
        if (record.size() != t.columns_.size()) {
            throw TableError("record does not name the same columns as the first record");
        }
        Row row;
        row.reserve(record.size());
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (record[i].first != t.columns_[i]) {
                throw TableError("record does not name the same columns as the first record");
            }
            row.push_back(record[i].second);
        }
        t.rows_.push_back(std::move(row));
    }
    return t;
}

Table Table::from_rows(std::vector<Row> rows, std::vector<std::string> columns) {
    Table t(std::move(columns));
    // Going through append_row makes a row of the wrong width throw.
    for (auto& row : rows)
        t.append_row(std::move(row));
    return t;
}

bool Table::has_column(std::string_view name) const {
    return std::find(columns_.begin(), columns_.end(), name) != columns_.end();
}

std::size_t Table::column_index(std::string_view name) const {
    auto it = std::find(columns_.begin(), columns_.end(), name);
    if (it == columns_.end())
        throw TableError("no column named '" + std::string(name) + "'");
    return static_cast<std::size_t>(it - columns_.begin());
}

std::vector<Cell> Table::column_values(std::string_view name) const {
    std::size_t c = column_index(name);
    std::vector<Cell> values;
    values.reserve(rows_.size());
    for (const auto& row : rows_)
        values.push_back(row[c]);
    return values;
}

// The reference points into the table's own storage, so it must not be kept across calls that add,
// remove or reorder rows or columns. A position past the end throws std::out_of_range from at(),
// not TableError.
const Cell& Table::cell(std::size_t position, std::string_view name) const {
    std::size_t c = column_index(name);
    return rows_.at(position)[c];
}

Table Table::rows_where_equal(std::string_view name, std::string_view value) const {
    std::size_t c = column_index(name);
    Table result(columns_);
    for (const auto& row : rows_) {
        // is_text() comes first, so a cell of another kind never matches, even if it would print
        // as the same characters.
        if (row[c].is_text() && row[c].text() == value)
            result.rows_.push_back(row);
    }
    return result;
}

void Table::append_row(Row values) {
    if (values.size() != columns_.size()) {
        throw TableError("row has " + std::to_string(values.size()) + " values for " +
                         std::to_string(columns_.size()) + " columns");
    }
    rows_.push_back(std::move(values));
}

void Table::append_rows(const Table& other) {
    // With no rows to copy, the column names of `other` are not looked up, so unknown ones do not
    // throw here.
    if (other.rows_.empty())
        return;
    // target[i] is the position in this table of column i of `other`. With columns (a, b, c) here
    // and (c, a) there, target is {2, 0}, and a source row (5, 7) becomes (7, missing, 5).
    std::vector<std::size_t> target;
    target.reserve(other.columns_.size());
    for (const auto& name : other.columns_)
        target.push_back(column_index(name));
    for (const auto& source : other.rows_) {
        Row row(columns_.size());
        for (std::size_t i = 0; i < target.size(); ++i)
            row[target[i]] = source[i];
        rows_.push_back(std::move(row));
    }
}

void Table::set_cell(std::size_t position, std::string_view name, Cell value) {
    std::size_t c = column_index(name);
    rows_.at(position)[c] = std::move(value);
}

void Table::remove_row(std::size_t position) {
    if (position >= rows_.size())
        throw TableError("row position out of range");
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position));
}

void Table::set_column(std::string_view name, const Cell& value) {
    if (!has_column(name)) {
        columns_.emplace_back(name);
        for (auto& row : rows_)
            row.push_back(value);
        return;
    }
    std::size_t c = column_index(name);
    for (auto& row : rows_)
        row[c] = value;
}

void Table::add_column(std::string name, std::vector<Cell> values) {
    // Checked before the name is added; a throw after that would leave the header wider than the
    // rows.
    if (values.size() != rows_.size())
        throw TableError("add_column needs one value per row");
    columns_.push_back(std::move(name));
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i].push_back(std::move(values[i]));
}

void Table::rename_column(std::string_view old_name, std::string new_name) {
    auto it = std::find(columns_.begin(), columns_.end(), old_name);
    if (it != columns_.end())
        *it = std::move(new_name);
}

void Table::remove_columns(const std::vector<std::string>& names) {
    std::vector<std::size_t> drop;
    for (const auto& name : names)
        drop.push_back(column_index(name));
    // Sorted and without repeats, so that naming a column twice removes it once; the loop then
    // erases from the highest position down, which keeps the remaining positions valid. For {2, 0,
    // 2} the list becomes {0, 2}, and 2 goes before 0; the other way round, the column at 2 would
    // already have moved to 1.
    std::sort(drop.begin(), drop.end());
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) {
        columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(*it));
        for (auto& row : rows_)
            row.erase(row.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}

void Table::remove_rows_missing(const std::vector<std::string>& names) {
    std::vector<std::size_t> cols;
    for (const auto& name : names)
        cols.push_back(column_index(name));
    // A single missing cell among the named columns is enough to drop the row; an empty list of
    // names drops nothing.
    std::erase_if(rows_, [&](const Row& row) {
        return std::any_of(cols.begin(), cols.end(),
                           [&](std::size_t c) { return row[c].is_missing(); });
    });
}

void Table::remove_rows_blank(std::string_view name) {
    std::size_t c = column_index(name);
    std::erase_if(rows_,
                  [&](const Row& row) { return row[c].is_text() && trim(row[c].text()).empty(); });
}

void Table::remove_duplicate_rows() {
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (auto& row : rows_) {
        // Each row is compared with every row kept so far, so the time grows with the square of
        // the distinct rows. Rows already moved from are not looked at again, because only `kept`
        // is searched.
        if (std::find(kept.begin(), kept.end(), row) == kept.end())
            kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
}

// Sorts positions and leaves `keys` untouched; each element of `keys` needs at least as many cells
// as `ascending` has entries. With no sort keys every pair ties and the result is 0, 1, 2 and so
// on.
std::vector<std::size_t> stable_sort_positions(const std::vector<std::vector<Cell>>& keys,
                                               const std::vector<bool>& ascending) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < ascending.size(); ++k) {
            const Cell& x = keys[a][k];
            const Cell& y = keys[b][k];
            if (x.is_missing() || y.is_missing()) {
                // Two missing cells tie and leave the decision to the next key. Answering "less"
                // for both orders of the pair would break the strict ordering that
                // std::stable_sort requires.
                if (x.is_missing() && y.is_missing())
                    continue;
                return y.is_missing();  // missing last, in either direction
            }
            auto c = compare_values(x, y);
            if (c == 0)
                continue;
            // Descending order flips the comparison instead of reversing the finished list, so
            // rows with equal keys keep their original order in both directions.
            return ascending[k] ? c < 0 : c > 0;
        }
        return false;
    });
    return order;
}

void Table::sort_rows(const std::vector<SortKey>& keys) {
    std::vector<std::size_t> columns;
    std::vector<bool> ascending;
    for (const auto& key : keys) {
        columns.push_back(column_index(key.column));
        ascending.push_back(key.ascending);
    }
    // Map every key cell once, then sort positions.
    std::vector<std::vector<Cell>> mapped(rows_.size());
    // Computing the key cells up front runs each `map` once per row instead of at every
    // comparison. A key without a `map` uses the cell itself.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const Cell& cell = rows_[r][columns[k]];
            mapped[r].push_back(keys[k].map ? keys[k].map(cell) : cell);
        }
    }
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    // The positions are a permutation, so each row is moved from exactly once.
    for (std::size_t i : stable_sort_positions(mapped, ascending))
        sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
}

std::vector<std::pair<Cell, Table>> Table::group_by(std::string_view name) const {
    std::size_t c = column_index(name);
    std::vector<std::pair<Cell, Table>> groups;
    for (const auto& row : rows_) {
        if (row[c].is_missing())
            continue;
        // Groups are created in order of first appearance and found by a linear search, so the
        // cost grows with rows times distinct keys.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == row[c]; });
        if (it == groups.end()) {
            groups.emplace_back(row[c], Table(columns_));
            // emplace_back may reallocate the vector and invalidate `it`, so the iterator is taken
            // again from the end.
            it = groups.end() - 1;
        }
        it->second.rows_.push_back(row);
    }
    // Only the groups are reordered; rows inside each group keep their table order.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return compare_values(a.first, b.first) < 0;
    });
    return groups;
}

std::string Table::to_string() const {
    std::ostringstream out;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        out << (i ? " | " : "") << columns_[i];
    out << '\n';
    for (const auto& row : rows_) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The separator goes before every cell but the first, so a row has none at its end.
            // Cell text is written unescaped, so this form is for reading, not for parsing back.
            out << (i ? " | " : "")
                << (row[i].is_missing() ? std::string("<missing>") : row[i].text_form());
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace corvane
