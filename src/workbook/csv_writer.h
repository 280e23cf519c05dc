#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/temporary_output.h"

// CSV as spreadsheet programs read it: fields separated by commas, a field quoted when it holds
// a comma, a quote or a line break (quotes inside doubled), rows ended by the platform's line end.

namespace corvane {

#ifdef _WIN32
inline constexpr std::string_view csv_line_end = "\r\n";
#else
inline constexpr std::string_view csv_line_end = "\n";
#endif

// A field as the CSV file holds it: valid UTF-8 (bytes that are not are read as
// Windows-1252), and a text that a spreadsheet program would take for a formula (it begins
// with "=", "+", "-", "@", a tab or a carriage return and is not a number) behind an
// apostrophe, which those programs show as text and never evaluate.
std::string csv_text(std::string_view field);

// Appends `field` to `out` as csv_text, quoted where needed.
void append_csv_field(std::string& out, const std::string& field);

// The CSV text written to `output` while its rows come, through a buffer: the header of
// `columns`, then the rows in the order given (`index`: a first column with the row numbers and
// an empty header). The first failure to write is kept and given by every later call; rows
// added after it are dropped.
class CsvStream {
  public:
    CsvStream(TemporaryOutput& output, const std::vector<std::string>& columns, bool index)
        : output_(output), index_(index) {
        out_.reserve(buffer_size + 1024);
        bool first = !index;  // the index column has an empty header
        for (const auto& name : columns) {
            if (!first)
                out_.push_back(',');
            first = false;
            append_csv_field(out_, name);
        }
        out_ += csv_line_end;
    }

    // `Rows` is Table or SpooledTable, with the stream's columns in the same order.
    template <typename Rows>
    std::optional<std::string> add_rows(const Rows& table) {
        for (std::size_t r = 0; r < table.row_count() && !failure_; ++r) {
            bool first = true;
            if (index_) {
                out_ += std::to_string(next_row_);
                first = false;
            }
            ++next_row_;
            for (const auto& cell : table.row(r)) {
                if (!first)
                    out_.push_back(',');
                first = false;
                append_csv_field(out_, cell.text_form());
            }
            out_ += csv_line_end;
            if (out_.size() >= buffer_size)
                flush();
        }
        return failure_;
    }

    // Writes what is left in the buffer.
    std::optional<std::string> finish() {
        flush();
        return failure_;
    }

  private:
    static constexpr std::size_t buffer_size = 1 << 16;

    void flush() {
        if (!failure_)
            failure_ = output_.write_all(out_);
        out_.clear();
    }

    TemporaryOutput& output_;
    bool index_;
    std::size_t next_row_ = 0;
    std::string out_;
    std::optional<std::string> failure_;
};

}  // namespace corvane
