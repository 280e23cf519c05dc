#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A workbook that cannot be read: the message says why ("not a workbook", "password
// protected", "damaged: ...").
class WorkbookReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A workbook larger than the reader accepts; raised before the memory for it is spent.
class WorkbookLimitError : public WorkbookReadError {
  public:
    using WorkbookReadError::WorkbookReadError;
};

// What one extra workbook may cost. The defaults let the largest workbooks a practice keeps
// through (a few hundred thousand rows) and refuse what would take gigabytes.
struct WorkbookLimits {
    // Cells kept over all sheets; a part that several sheets name counts once per sheet.
    std::uint64_t max_cells = 2'000'000;
    // Bytes inflated from the package (or read from a legacy file) over all parts.
    std::uint64_t max_inflated_bytes = 512ull << 20;
    // Largest single element streamed (one row of a sheet, one shared string).
    std::uint64_t max_element_bytes = 8ull << 20;
};

// Texts of a workbook in a few large blocks, so that millions of short texts cost little more
// than their characters.
class TextPool {
  public:
    std::uint32_t add(std::string_view text);
    std::string_view get(std::uint32_t index) const;
    std::size_t size() const { return spans_.size(); }
    std::uint64_t bytes() const;

  private:
    struct Span {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t length;
    };
    static constexpr std::uint32_t long_text_flag = 0x80000000u;
    std::vector<std::string> blocks_;
    std::vector<std::string> long_texts_;
    std::vector<Span> spans_;
};

// The value of a cell as the workbook stores it.
enum class StoredKind : std::uint8_t {
    number,   // `number`
    text,     // `text` indexes the pool (also a number the file stores as "nan", "inf", "1e400")
    boolean,  // `number` is 0 or 1
    error,    // `text` indexes the pool: "#N/A", "#DIV/0!", ...
};

// One cell that exists; cells that do not exist are not kept.
struct StoredCell {
    std::uint32_t row = 0;     // from 0
    std::uint16_t column = 0;  // from 0
    StoredKind kind = StoredKind::number;
    std::uint32_t format = 0;  // index into SourceWorkbook::formats
    std::uint32_t text = 0;
    double number = 0;
};

// The cells of one sheet part in row order, then column order; one cell per position.
struct SheetCells {
    std::vector<StoredCell> cells;
    // Cells whose position lies outside A1:XFD1048576 (left out).
    std::uint64_t out_of_range = 0;
};

// A number format: a built-in id of the format (0 is General) or a format code of its own.
struct NumberFormat {
    int id = 0;
    std::string code;  // empty for built-in formats
    bool shows_date = false;
    bool shows_time = false;

    bool operator==(const NumberFormat&) const = default;
};

enum class SheetVisibility : std::uint8_t { visible, hidden, very_hidden };

struct SourceSheet {
    std::string name;
    SheetVisibility visibility = SheetVisibility::visible;
    // Shared by every sheet that names the same part; empty for sheets without cells (chart
    // sheets included).
    std::shared_ptr<const SheetCells> cells;

    bool is_empty() const { return !cells || cells->cells.empty(); }
};

// An extra-sheets workbook as stored: sheets in workbook order, sparse cells, their number
// formats and texts.
struct SourceWorkbook {
    std::vector<SourceSheet> sheets;
    std::vector<NumberFormat> formats{NumberFormat{}};  // index 0 is General
    TextPool texts;
    // Serial numbers count from 1904-01-01 instead of 1899-12-30.
    bool date1904 = false;

    // What the reader keeps in memory for this workbook, in bytes.
    std::uint64_t kept_bytes() const;
};

// Days from 1899-12-30 to 1904-01-01: a 1904-system serial plus this is a 1900-system serial.
inline constexpr double days_1900_to_1904 = 1462;

}  // namespace corvane
