/*
 * Turns one raw cell text into a CSV field in two steps. csv_text repairs the encoding and puts an
 * apostrophe before formula-like text, using is_number_text to leave signed numbers alone;
 * append_csv_field then quotes that result where needed.
 */
#include "workbook/csv_writer.h"

#include "base/utf8.h"

namespace corvane {

namespace {

// True for a text that is a decimal number: a sign, digits with at most one point, and an
// exponent, as "-12", "+3.5" or "1e-4".
bool is_number_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Digits on either side of the point count, so "5." and ".5" pass while "-" and "." do not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == start)
            return false;
    }
    // Leftover characters mean it is no number: "-1+2" stops at the second sign, with i at 2 of 4.
    return i == text.size();
}

}  // namespace

std::string csv_text(std::string_view field) {
    std::string text = valid_utf8(field);
    if (!text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !is_number_text(text)) {
        text.insert(text.begin(), '\'');
    }
    return text;
}

void append_csv_field(std::string& out, const std::string& raw) {
    const std::string field = csv_text(raw);
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    // The field =A,"x" arrives here as '=A,"x" and is written as "'=A,""x""".
    out.push_back('"');
    for (char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace corvane
