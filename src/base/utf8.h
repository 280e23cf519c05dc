#pragma once

// Text helpers for UTF-8. A character is a well-formed UTF-8 sequence (one code point); a byte
// that does not begin one (a Latin-1 or Windows-1252 byte in a file name, a PDF string that
// decoded badly) counts as one character of its own, the character it stands for in
// Windows-1252. So counting, cutting and repairing a text always agree on its characters, and
// no cut ever falls inside a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Bytes taken by the character at the start of `text`; 0 for an empty text.
std::size_t character_length(std::string_view text);

// Number of characters of `text`; "José" has 4, "日本" 2.
std::size_t character_count(std::string_view text);

// The first `n` characters of `text` (all of it when it has fewer).
std::string first_characters(std::string_view text, std::size_t n);

// The last `n` characters of `text` (all of it when it has fewer).
std::string last_characters(std::string_view text, std::size_t n);

// `text` without its first `n` characters (empty when it has no more than `n`).
std::string without_first_characters(std::string_view text, std::size_t n);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view text);

// `text` as valid UTF-8: well-formed sequences are kept, every other byte is decoded as
// Windows-1252 (its five unassigned bytes as the C1 controls of the same value). Valid UTF-8
// comes back unchanged.
std::string valid_utf8(std::string_view text);

// Valid UTF-8 `text` without the characters that XML 1.0 does not allow: the C0 controls
// other than tab, line feed and carriage return, and U+FFFE and U+FFFF.
std::string without_xml_illegal_characters(std::string_view text);

// Any text as a workbook can hold it: valid_utf8, then without_xml_illegal_characters.
std::string xml_text(std::string_view text);

// Any text (a file name, a path, a failure text) as one line for people to read: valid_utf8,
// then every control character written as an escape, so that a name holding a line break or
// a terminal's escape sequence can neither split a line nor act on the terminal: line feed,
// carriage return and tab as "\n", "\r" and "\t", the other C0 controls and DEL as "\x1b",
// the C1 controls as "\u0085". Other characters, the backslash among them, stay as they are.
std::string one_line(std::string_view text);

}  // namespace corvane
