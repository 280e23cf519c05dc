#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"  // character counts and cuts

// Text helpers every layer uses; all of them work on UTF-8.

namespace corvane {

// Cuts `text` at every occurrence of `separator` (two in a row give an empty piece; a text
// without it gives one piece).
std::vector<std::string> split_at(std::string_view text, std::string_view separator);

// Replaces every occurrence of `from` (not empty) by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Trims white space at both ends: blanks, tabs, line breaks and the Unicode spaces (such as
// the no-break space U+00A0 that PDF text often carries).
std::string trim(std::string_view text);

// A value read from a PDF as the list shows it: trimmed, and every run of white space inside
// (blanks, tabs, line breaks, no-break and other Unicode spaces, as for trim) made one blank.
std::string clean_white_space(std::string_view text);

// The pieces of `text` between runs of white space (as for trim); no empty pieces.
std::vector<std::string> split_at_white_space(std::string_view text);

}  // namespace corvane
