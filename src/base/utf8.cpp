/*
 * Measures, cuts, repairs and cleans UTF-8 text. Everything rests on one check that gives the
 * length of a well-formed sequence, or 0; for walking a text, that 0 becomes a character of one
 * byte, so the loops always move on. Counting and cutting walk by these lengths, while repairing
 * decodes the odd bytes one at a time. The functions that make text fit for XML or for one line
 * repair it first and then look only at whole characters. No state is kept between calls.
 */
#include "base/utf8.h"

#include <algorithm>

namespace corvane {

namespace {

// The defaults are the full range of a continuation byte; a narrower one is passed only for the
// second byte, where some leads allow less.
bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Length of the well-formed sequence at the start of `text`, or 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only spell ASCII in two bytes. They end in the
    // last branch, with continuation bytes and the leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below
        if (lead == 0xED)
            high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong below
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // The size is tested first, so at(1) and the loop below stay inside the text; a sequence cut
    // off at the end gives 0.
    if (text.size() < length || !continuation(at(1), low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i)))
            return 0;
    }
    return length;
}

// Code points of the Windows-1252 bytes 0x80 to 0x9F; the unassigned ones keep their value.
constexpr char32_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are the most needed here: the code points come from the table above, whose highest
// is 0x2122, or are single byte values. 0x20AC, for example, becomes E2 82 AC. A code point above
// 0xFFFF would need a fourth branch.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// `prefix` followed by `value` as `digits` lower-case hexadecimal digits.
std::string hex_escape(const char* prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(prefix);
    // Starts with the highest digit: 0x1B in two digits gives "1" at shift 4 and "b" at shift 0.
    // Higher bits of `value` that do not fit in `digits` are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
    return out;
}

// Byte offset of the `n`th character of `text` (its size when it has no more than `n`).
std::size_t offset_of_character(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < text.size(); ++i)
        at += character_length(text.substr(at));
    return at;
}

}  // namespace

std::size_t character_length(std::string_view text) {
    if (text.empty())
        return 0;
    const std::size_t length = sequence_length(text);
    // An ill-formed byte counts as one character. The loops that add this length depend on it
    // never being 0 for a text that is not empty.
    return length == 0 ? 1 : length;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += character_length(text.substr(at)))
        ++count;
    return count;
}

std::string first_characters(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, offset_of_character(text, n)));
}

std::string last_characters(std::string_view text, std::size_t n) {
    const std::size_t count = character_count(text);
    // Walks the text twice, once to count and once to cut: of 5 characters, the last 2 are what
    // remains without the first 3. The test for count <= n also keeps the subtraction from
    // wrapping around.
    return count <= n ? std::string(text) : without_first_characters(text, count - n);
}

std::string without_first_characters(std::string_view text, std::size_t n) {
    return std::string(text.substr(offset_of_character(text, n)));
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string valid_utf8(std::string_view text) {
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    // Room for some growth, as one repaired byte becomes two or three bytes; the string still
    // grows when this is too little.
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text.substr(at));
        if (length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // ASCII always has length 1, so a byte that arrives here is at least 0x80 and the table
        // index cannot be negative. 0x93 takes entry 19, U+201C; from 0xA0 on the byte is its own
        // code point, so 0xE9 becomes U+00E9.
        const auto byte = static_cast<unsigned char>(text[at++]);
        append_code_point(out, byte < 0xA0 ? windows_1252_high[byte - 0x80] : char32_t{byte});
    }
    return out;
}

std::string without_xml_illegal_characters(std::string_view text) {
    // A quick test that spares most texts the loop. 0xEF is the lead byte of U+FFFE and U+FFFF but
    // also of allowed characters, so it only sends the text to the exact check below, which keeps
    // those.
    const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0xEF;
    });
    if (clean)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = character_length(text.substr(at));
        const std::string_view character = text.substr(at, length);
        at += length;
        if (length == 1) {
            const auto byte = static_cast<unsigned char>(character[0]);
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
                continue;
        } else if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") {
            continue;  // U+FFFE, U+FFFF
        }
        out.append(character);
    }
    return out;
}

std::string xml_text(std::string_view text) {
    // The repair has to come first. If a control were removed from C3 01 A9 beforehand, the bytes
    // around it would join into one new character; repaired first, they stay two.
    return without_xml_illegal_characters(valid_utf8(text));
}

std::string one_line(std::string_view text) {
    const std::string valid = valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t length = character_length(std::string_view(valid).substr(at));
        const auto byte = static_cast<unsigned char>(valid[at]);
        // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        // The text is valid by now, so a character of one byte is ASCII, and only the C0 controls
        // and DEL are caught here.
        if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            switch (byte) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += hex_escape("\\x", byte, 2);
            }
        } else if (c1) {
            out += hex_escape("\\u00", static_cast<unsigned char>(valid[at + 1]), 2);
        } else {
            out.append(valid, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace corvane
