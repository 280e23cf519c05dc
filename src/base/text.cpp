/*
 * Trims, splits, joins and replaces text while treating white space as whole UTF-8 characters. One
 * test, which measures in bytes the white space found at an offset, serves both the trimming and
 * the splitting, so the two agree on what a blank is; making runs of blanks single is built on the
 * splitting. The functions share no state, take views and return strings of their own.
 */
#include "base/text.h"

#include <algorithm>

namespace corvane {

namespace {

// Tab to carriage return takes in line feed, vertical tab and form feed as well. 0x1C to 0x1F are
// separator controls, which std::isspace does not count in the "C" locale.
bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
}

bool is_unicode_space(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white space (ASCII or a Unicode space in UTF-8) starting at `pos`,
// or 0.
std::size_t space_at(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80)
        return is_ascii_space(c) ? 1 : 0;
    // A continuation byte (0x80 to 0xBF) begins no character, so it gets length 0 and is never
    // taken for white space, nor is a sequence cut off by the end of the text.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || pos + length > text.size())
        return 0;
    // The shift leaves the value bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. So E2 80 83 gives 2, then 0x80, then 0x2003, which is a space.
    char32_t code = c & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return is_unicode_space(code) ? length : 0;
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t n = space_at(text, begin);
        if (n == 0)
            break;
        begin += n;
    }
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // The text is cut at `end`, so that the character is measured without what was already
        // trimmed. When stray continuation bytes follow a blank, the step back lands on the blank,
        // but start + n falls short of `end` and the trimming stops there.
        std::size_t n = space_at(text.substr(0, end), start);
        if (n == 0 || start + n != end)
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_at_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0, start = 0;
    while (pos < text.size()) {
        const std::size_t n = space_at(text, pos);
        if (n == 0) {
            // One byte is enough even inside a longer character: its continuation bytes measure 0
            // too, so no piece is cut within it.
            ++pos;
            continue;
        }
        // White space at the start, or straight after other white space, leaves pos equal to start
        // and adds no piece.
        if (pos > start)
            pieces.emplace_back(text.substr(start, pos - start));
        pos += n;
        start = pos;
    }
    if (pos > start)
        pieces.emplace_back(text.substr(start, pos - start));
    return pieces;
}

std::string clean_white_space(std::string_view text) {
    std::string cleaned;
    for (const auto& piece : split_at_white_space(text)) {
        if (!cleaned.empty())
            cleaned += ' ';
        cleaned += piece;
    }
    return cleaned;
}

std::vector<std::string> split_at(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            // The rest after the last separator is a piece even when empty: "a," cut at "," gives
            // "a" and "".
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Going on behind the inserted text keeps a `to` that contains `from` from being replaced
        // again: "a" to "aa" turns "aa" into "aaaa" and ends.
        pos += to.size();
    }
    return text;
}

}  // namespace corvane
