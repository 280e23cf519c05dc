/*
 * Keeps table rows as length-prefixed records in one growing byte stream, with only the column
 * names and one offset per row beside it. The stream is a scratch file followed by a pending
 * buffer, or memory_ alone when fd_ is negative; an offset means the same in both. Writing goes
 * through store and flush, reading through record, read_bytes and Decoder. Records are not changed
 * in place: an edit appends a new record and redirects the row's offset, and sorting only reorders
 * offsets. Records hold no column names, so columns_ alone says which cell is which.
 */
#include "table/spooled_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/platform.h"

namespace corvane {

namespace {

// ---- encoding -------------------------------------------------------------------------------
//
// A row is its cells one after another, each a tag byte followed by the value:
//   missing, false, true: the tag alone
//   text: length (varint) and the bytes
//   whole number: zigzag varint
//   real: the 8 bytes of the double
//   date: year, month, day, hour, minute (zigzag varints) and the second (8 bytes); the tag
//         says whether it carries a time
// In the file or memory each row is preceded by its length (varint).

enum Tag : unsigned char {
    // These values are stored in the records. encode_cell, Decoder::cell and Decoder::skip_cell
    // must agree on what follows each tag, so a new tag needs a branch in all three.
    tag_missing = 0,
    tag_text = 1,
    tag_integer = 2,
    tag_real = 3,
    tag_false = 4,
    tag_true = 5,
    tag_date = 6,
    tag_date_time = 7,
};

// Bytes read ahead for a row whose length is not yet known; most rows fit.
constexpr std::size_t read_ahead = 512;
// Encoded rows collected before one write to the file.
constexpr std::size_t flush_threshold = 1 << 20;

// Writes seven bits per byte, lowest first, with the high bit set on all but the last byte: 300
// becomes 0xAC 0x02. Zero still takes one byte.
void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Zigzag moves the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1,
// -2 become 0, 1, 2, 3. value >> 63 is all ones for a negative number and zero otherwise.
void put_signed(std::string& out, std::int64_t value) {
    put_varint(out,
               (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void put_double(std::string& out, double value) {
    char bytes[sizeof value];
    // The bytes keep the machine's own order, so they can be read back only where that order is
    // the same; NaN and negative zero survive unchanged.
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void encode_cell(std::string& out, const Cell& cell) {
    if (cell.is_missing()) {
        out.push_back(static_cast<char>(tag_missing));
    } else if (cell.is_text()) {
        out.push_back(static_cast<char>(tag_text));
        put_varint(out, cell.text().size());
        out += cell.text();
    } else if (cell.is_integer()) {
        out.push_back(static_cast<char>(tag_integer));
        put_signed(out, cell.integer());
    } else if (cell.is_real()) {
        out.push_back(static_cast<char>(tag_real));
        put_double(out, cell.real_value());
    } else if (cell.is_bool()) {
        out.push_back(static_cast<char>(cell.bool_value() ? tag_true : tag_false));
    } else {
        const DateTime& d = cell.date_value();
        out.push_back(static_cast<char>(d.has_time ? tag_date_time : tag_date));
        for (int part : {d.year, d.month, d.day, d.hour, d.minute})
            put_signed(out, part);
        put_double(out, d.second);
    }
}

std::string encode_row(const Table::Row& row) {
    std::string out;
    for (const auto& cell : row)
        encode_cell(out, cell);
    return out;
}

[[noreturn]] void damaged() {
    throw std::runtime_error("the temporary row store is damaged");
}

// Reads the encoding back; every read checks the bounds.
class Decoder {
  public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

    std::size_t consumed() const { return position_; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        // Ten bytes cover 64 bits, so a tenth byte that still announces another means damage;
        // without the limit the shift would pass the width of the value.
        for (int shift = 0; shift < 64; shift += 7) {
            auto byte = static_cast<unsigned char>(take(1)[0]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        damaged();
    }

    std::int64_t signed_varint() {
        std::uint64_t raw = varint();
        // Undoes put_signed: the lowest bit becomes zero or all ones by unsigned negation, so raw
        // 3 gives 1 ^ all ones, which is -2.
        return static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
    }

    double real() {
        double value;
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }

    Cell cell() {
        switch (static_cast<unsigned char>(take(1)[0])) {
            case tag_missing:
                return Cell::missing();
            case tag_text:
                return Cell(take(static_cast<std::size_t>(varint())));
            case tag_integer:
                return Cell(signed_varint());
            case tag_real:
                return Cell::real(real());
            case tag_false:
                return Cell::boolean(false);
            case tag_true:
                return Cell::boolean(true);
            case tag_date:
            case tag_date_time: {
                // Both date tags share this branch, so the tag byte just taken is looked at again;
                // this must happen before the next read moves position_.
                const bool has_time = bytes_[position_ - 1] == static_cast<char>(tag_date_time);
                DateTime d;
                d.year = static_cast<int>(signed_varint());
                d.month = static_cast<int>(signed_varint());
                d.day = static_cast<int>(signed_varint());
                d.hour = static_cast<int>(signed_varint());
                d.minute = static_cast<int>(signed_varint());
                d.second = real();
                d.has_time = has_time;
                return Cell::date(d);
            }
            default:
                damaged();
        }
    }

    // Must consume exactly as many bytes as cell() would for the same tag, or the cells after it
    // are read from the wrong place. Numbers are passed over without undoing the zigzag, since
    // only their length matters.
    void skip_cell() {
        switch (static_cast<unsigned char>(take(1)[0])) {
            case tag_missing:
            case tag_false:
            case tag_true:
                return;
            case tag_text:
                take(static_cast<std::size_t>(varint()));
                return;
            case tag_integer:
                varint();
                return;
            case tag_real:
                take(sizeof(double));
                return;
            case tag_date:
            case tag_date_time:
                for (int i = 0; i < 5; ++i)
                    varint();
                take(sizeof(double));
                return;
            default:
                damaged();
        }
    }

  private:
    std::string_view take(std::size_t size) {
        // Comparing with the bytes left, rather than adding to position_, keeps a huge damaged
        // length from overflowing the check. The view returned points into the bytes given to the
        // constructor, which must outlive it.
        if (size > bytes_.size() - position_)
            damaged();
        auto part = bytes_.substr(position_, size);
        position_ += size;
        return part;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// Reads exactly `columns` cells and ignores what follows, so a record already extended by
// add_column still decodes while columns_ has its old size.
Table::Row decode_row(std::string_view bytes, std::size_t columns) {
    Decoder decoder(bytes);
    Table::Row row;
    row.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c)
        row.push_back(decoder.cell());
    return row;
}

}  // namespace

SpooledTable::SpooledTable(std::vector<std::string> columns,
                           std::optional<std::filesystem::path> temp_folder)
    : columns_(std::move(columns)) {
    // A failed search for the temporary folder sets ec and skips the scratch file instead of
    // throwing; a negative fd_ then sends rows to memory_.
    std::error_code ec;
    std::filesystem::path folder =
        temp_folder ? *temp_folder : std::filesystem::temp_directory_path(ec);
    if (!ec)
        fd_ = platform::open_scratch_file(folder);
}

SpooledTable::~SpooledTable() {
    close_file();
}

// Leaving -1 behind makes sure that only one object closes the file. The source is cleared because
// moved-from containers have no promised content, and offsets without their bytes would point at
// nothing.
SpooledTable::SpooledTable(SpooledTable&& other) noexcept
    : columns_(std::move(other.columns_)),
      offsets_(std::move(other.offsets_)),
      fd_(std::exchange(other.fd_, -1)),
      file_size_(std::exchange(other.file_size_, 0)),
      pending_(std::move(other.pending_)),
      memory_(std::move(other.memory_)) {
    other.offsets_.clear();
    other.pending_.clear();
    other.memory_.clear();
}

SpooledTable& SpooledTable::operator=(SpooledTable&& other) noexcept {
    if (this != &other) {
        // The file held so far must be closed before fd_ is overwritten, or its descriptor would
        // leak.
        close_file();
        columns_ = std::move(other.columns_);
        offsets_ = std::move(other.offsets_);
        fd_ = std::exchange(other.fd_, -1);
        file_size_ = std::exchange(other.file_size_, 0);
        pending_ = std::move(other.pending_);
        memory_ = std::move(other.memory_);
        other.offsets_.clear();
        other.pending_.clear();
        other.memory_.clear();
    }
    return *this;
}

void SpooledTable::close_file() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool SpooledTable::has_column(std::string_view name) const {
    return std::find(columns_.begin(), columns_.end(), name) != columns_.end();
}

std::size_t SpooledTable::column_index(std::string_view name) const {
    auto it = std::find(columns_.begin(), columns_.end(), name);
    if (it == columns_.end())
        throw TableError("no column named '" + std::string(name) + "'");
    return static_cast<std::size_t>(it - columns_.begin());
}

// ---- storage --------------------------------------------------------------------------------

std::uint64_t SpooledTable::store(const std::string& record) {
    std::string framed;
    put_varint(framed, record.size());
    framed += record;
    if (fd_ < 0) {
        std::uint64_t offset = memory_.size();
        memory_ += framed;
        return offset;
    }
    // The offset counts from the start of the whole stream: with 1000 bytes in the file and 50
    // pending, the record gets 1050 and keeps it after a flush or a move to memory. It is taken
    // before flush, which changes both sizes.
    std::uint64_t offset = file_size_ + pending_.size();
    pending_ += framed;
    if (pending_.size() >= flush_threshold)
        flush();
    return offset;
}

void SpooledTable::append_encoded(const std::string& record) {
    offsets_.push_back(store(record));
}

// A short write continues at `done`. file_size_ grows only once the whole buffer is written, so
// after a failure halfway pending_ is still complete and the partly written end of the file is
// ignored.
void SpooledTable::flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const std::int64_t n = platform::write_at(fd_, pending_.data() + done,
                                                  pending_.size() - done, file_size_ + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full or failing temporary folder: keep the rows in memory from now on.
            move_to_memory();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    file_size_ += pending_.size();
    pending_.clear();
}

// Joins the file part and the pending part in stream order, so existing offsets stay valid as
// indexes into memory_. The file has to be read before close_file; if that read throws, the store
// is left as it was.
void SpooledTable::move_to_memory() {
    std::string all(static_cast<std::size_t>(file_size_), '\0');
    read_bytes(0, all.size(), all.data());
    all += pending_;
    close_file();
    memory_ = std::move(all);
    pending_.clear();
    file_size_ = 0;
}

// Fills `out` with exactly `size` bytes or throws. A range may cross the end of the file: with
// file_size_ 1000, offset 990 and size 30, ten bytes come from the file and twenty from the start
// of pending_.
void SpooledTable::read_bytes(std::uint64_t offset, std::size_t size, char* out) const {
    if (fd_ < 0) {
        if (offset + size > memory_.size())
            damaged();
        std::memcpy(out, memory_.data() + offset, size);
        return;
    }
    // The part already in the file, then the part still pending.
    while (size > 0 && offset < file_size_) {
        auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, file_size_ - offset));
        const std::int64_t n = platform::read_at(fd_, out, chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("the temporary row store cannot be read: ") +
                                     (n < 0 ? std::strerror(errno) : "unexpected end"));
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    if (size == 0)
        return;
    // Bytes are left over only once offset has reached file_size_, so this subtraction cannot go
    // below zero.
    std::uint64_t in_pending = offset - file_size_;
    if (in_pending + size > pending_.size())
        damaged();
    std::memcpy(out, pending_.data() + in_pending, size);
}

// Reads ahead in the hope of getting length and cells at once; a longer record needs a second
// read. With a two-byte prefix and a size of 600, head supplies 510 bytes and the second read 90.
std::string SpooledTable::record(std::size_t position) const {
    if (position >= offsets_.size())
        throw std::out_of_range("row position " + std::to_string(position) + " out of range");
    const std::uint64_t offset = offsets_[position];
    const std::uint64_t end = fd_ < 0 ? memory_.size() : file_size_ + pending_.size();
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(read_ahead, end - offset)),
                     '\0');
    read_bytes(offset, head.size(), head.data());
    Decoder decoder(head);
    const std::uint64_t size = decoder.varint();
    const std::size_t prefix = decoder.consumed();
    // Checked before the resize below, so a damaged length cannot ask for more memory than the
    // stream holds.
    if (size > end - offset - prefix)
        damaged();
    std::string bytes = head.substr(
        prefix, static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size() - prefix)));
    if (bytes.size() < size) {
        const std::size_t have = bytes.size();
        bytes.resize(static_cast<std::size_t>(size));
        read_bytes(offset + prefix + have, bytes.size() - have, bytes.data() + have);
    }
    return bytes;
}

// ---- rows and cells -------------------------------------------------------------------------

Table::Row SpooledTable::row(std::size_t position) const {
    return decode_row(record(position), columns_.size());
}

// Reads the whole record but builds only the wanted cell; cells vary in length, so those before it
// are stepped over one by one.
Cell SpooledTable::cell(std::size_t position, std::string_view name) const {
    const std::size_t c = column_index(name);
    const std::string bytes = record(position);
    Decoder decoder(bytes);
    for (std::size_t i = 0; i < c; ++i)
        decoder.skip_cell();
    return decoder.cell();
}

std::vector<Cell> SpooledTable::column_values(std::string_view name) const {
    // Called for its exception alone: without it an unknown name would go unnoticed when there are
    // no rows.
    column_index(name);
    std::vector<Cell> values;
    values.reserve(offsets_.size());
    for (std::size_t r = 0; r < offsets_.size(); ++r)
        values.push_back(cell(r, name));
    return values;
}

Table SpooledTable::rows_at(const std::vector<std::size_t>& positions,
                            std::string_view without) const {
    // An index past the last column stands for dropping nothing, so the tests below need no
    // special case.
    const std::size_t dropped = without.empty() ? columns_.size() : column_index(without);
    std::vector<std::string> names;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c != dropped)
            names.push_back(columns_[c]);
    }
    Table table(std::move(names));
    for (std::size_t position : positions) {
        Table::Row values = row(position);
        if (dropped < values.size())
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(dropped));
        table.append_row(std::move(values));
    }
    return table;
}

Table SpooledTable::to_table() const {
    std::vector<std::size_t> all(offsets_.size());
    for (std::size_t r = 0; r < all.size(); ++r)
        all[r] = r;
    return rows_at(all);
}

void SpooledTable::append_row(const Table::Row& values) {
    // Records hold no cell count, so a row of the wrong width would show only later, as lost cells
    // or a damaged store.
    if (values.size() != columns_.size()) {
        throw TableError("row has " + std::to_string(values.size()) + " values for " +
                         std::to_string(columns_.size()) + " columns");
    }
    append_encoded(encode_row(values));
}

void SpooledTable::append_rows(const Table& other) {
    if (other.is_empty())
        return;
    std::vector<std::size_t> target;
    // All names are looked up before the first append, so an unknown one throws with no row added.
    // With columns a, b, c here and c, a in `other`, target is 2, 0 and the row (7, 8) is stored
    // as (8, missing, 7).
    target.reserve(other.column_count());
    for (const auto& name : other.columns())
        target.push_back(column_index(name));
    for (const auto& source : other.rows()) {
        Table::Row values(columns_.size());
        for (std::size_t i = 0; i < target.size(); ++i)
            values[target[i]] = source[i];
        append_encoded(encode_row(values));
    }
}

// Stores the changed row as a new record at the end, since its length may differ; the old bytes
// stay behind unused. The row keeps its position because only its offset changes, and a position
// out of range throws before anything is written.
void SpooledTable::set_cell(std::size_t position, std::string_view name, Cell value) {
    const std::size_t c = column_index(name);
    Table::Row values = row(position);
    values[c] = std::move(value);
    offsets_[position] = store(encode_row(values));
}

void SpooledTable::add_column(std::string name, const std::vector<Cell>& values) {
    if (values.size() != offsets_.size())
        throw TableError("add_column needs one value per row");
    // The new cell follows the row's existing cells, so each record is extended as it stands.
    for (std::size_t r = 0; r < offsets_.size(); ++r) {
        std::string bytes = record(r);
        encode_cell(bytes, values[r]);
        offsets_[r] = store(bytes);
    }
    // The name is added last: if extending a record throws, columns_ still has the old size and
    // the rows already extended read as before.
    columns_.push_back(std::move(name));
}

// An unknown old name is ignored, unlike in column_index. No record needs rewriting.
void SpooledTable::rename_column(std::string_view old_name, std::string new_name) {
    auto it = std::find(columns_.begin(), columns_.end(), old_name);
    if (it != columns_.end())
        *it = std::move(new_name);
}

void SpooledTable::sort_rows(const std::vector<Table::SortKey>& keys) {
    std::vector<std::size_t> key_columns;
    std::vector<bool> ascending;
    for (const auto& key : keys) {
        key_columns.push_back(column_index(key.column));
        ascending.push_back(key.ascending);
    }

    // Only the key cells are kept in memory while sorting.
    std::vector<std::vector<Cell>> mapped(offsets_.size());
    for (std::size_t r = 0; r < offsets_.size(); ++r) {
        const Table::Row values = row(r);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const Cell& cell = values[key_columns[k]];
            // The map affects only what is compared; the stored cell keeps its value.
            mapped[r].push_back(keys[k].map ? keys[k].map(cell) : cell);
        }
    }
    std::vector<std::uint64_t> sorted;
    sorted.reserve(offsets_.size());
    // Only the offsets are put into the new order, so no row is encoded or written again.
    for (std::size_t i : stable_sort_positions(mapped, ascending))
        sorted.push_back(offsets_[i]);
    offsets_ = std::move(sorted);
}

std::vector<std::pair<Cell, std::vector<std::size_t>>> SpooledTable::group_positions(
    std::string_view name) const {
    column_index(name);
    // Groups in the order their keys first appear, found through an ordered index; equal keys
    // are equal cells (a text never joins a number's group).
    struct Less {
        // compare_values treats the whole number 1 and the real 1.0 as equal; the variant index (2
        // against 3) then separates them, so each gets its own group.
        bool operator()(const Cell& a, const Cell& b) const {
            auto c = compare_values(a, b);
            if (c != 0)
                return c < 0;
            return a.value().index() < b.value().index();
        }
    };
    std::map<Cell, std::size_t, Less> index;
    std::vector<std::pair<Cell, std::vector<std::size_t>>> groups;
    for (std::size_t r = 0; r < offsets_.size(); ++r) {
        Cell key = cell(r, name);
        if (key.is_missing())
            continue;
        // groups.size() is the place a new group is about to take, which keeps index and groups in
        // step. Keys 3, missing, 1, 3 give 3 with rows 0 and 3, then 1 with row 2; the sort below
        // puts 1 first.
        auto [it, added] = index.try_emplace(key, groups.size());
        if (added)
            groups.emplace_back(std::move(key), std::vector<std::size_t>{});
        groups[it->second].second.push_back(r);
    }
    // Sorting makes the places held in `index` stale, so it has to come after the last lookup.
    // Being stable, it leaves 1 and 1.0 in order of appearance.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return compare_values(a.first, b.first) < 0;
    });
    return groups;
}

// Compares decoded rows, not offsets, since equal tables can have different offsets after edits or
// sorting.
bool SpooledTable::operator==(const SpooledTable& other) const {
    if (columns_ != other.columns_ || offsets_.size() != other.offsets_.size())
        return false;
    for (std::size_t r = 0; r < offsets_.size(); ++r) {
        if (row(r) != other.row(r))
            return false;
    }
    return true;
}

bool SpooledTable::operator==(const Table& other) const {
    if (columns_ != other.columns() || offsets_.size() != other.row_count())
        return false;
    for (std::size_t r = 0; r < offsets_.size(); ++r) {
        if (row(r) != other.row(r))
            return false;
    }
    return true;
}

}  // namespace corvane
