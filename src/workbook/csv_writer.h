#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Writes the CSV text to `output` row by row through a buffer.
template <typename Rows>
std::optional<std::string> write_csv(TemporaryOutput& output, const Rows& table, bool index) {
    constexpr std::size_t buffer_size = 1 << 16;
    std::string out;
    out.reserve(buffer_size + 1024);
    bool first = !index;  // the index column has an empty header
    for (const auto& name : table.columns()) {
        if (!first)
            out.push_back(',');
        first = false;
        append_csv_field(out, name);
    }
    out += csv_line_end;
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        first = true;
        if (index) {
            out += std::to_string(r);
            first = false;
        }
        for (const auto& cell : table.row(r)) {
            if (!first)
                out.push_back(',');
            first = false;
            append_csv_field(out, cell.text_form());
        }
        out += csv_line_end;
        if (out.size() >= buffer_size) {
            if (auto failure = output.write_all(out))
                return failure;
            out.clear();
        }
    }
    return output.write_all(out);
}

}  // namespace corvane
