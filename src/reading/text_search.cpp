/*
 * Finds a text on a MuPDF page and returns the boxes of its hits. search_text flattens the page
 * into one UTF-8 string, and search_page then walks the page and that string in step to map
 * matched bytes back to characters. The string must come from the same page in its present state:
 * nothing checks this, and characters removed in between would shift the boxes.
 */
#include "reading/mupdf_text.h"

// Text search as MuPDF's Python binding does it: the page's characters form one text (a line
// break after each line and after each block), matched with runs of blanks counting as one
// blank, line breaks and tabs as blanks, and only the letters A to Z folded to lower case.
// Consecutive characters of a hit merge into one quad; overlapping rectangles of consecutive
// quads on the same line are joined.

#include <cmath>
#include <string>

namespace corvane::mupdf {

namespace {

int canon(int c) {
    if (c == 0xA0 || c == 0x2028 || c == 0x2029)
        return ' ';
    if (c == '\r' || c == '\n' || c == '\t')
        return ' ';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    return c;
}

int next_canon(int* c, const char* s) {
    const int n = fz_chartorune(c, s);
    *c = canon(*c);
    return n;
}

// Returns the end of the match in `h`, or null. `e` trails one character behind `h`, which has
// already read the character that stops the comparison: "ab" against "abc" stops at "c" with `e`
// at offset 2.
const char* match_here(const char* h, const char* n) {
    int hc = 0, nc = 0;
    const char* e = h;
    h += next_canon(&hc, h);
    n += next_canon(&nc, n);
    while (hc == nc) {
        e = h;
        if (hc == ' ') {
            do
                h += next_canon(&hc, h);
            while (hc == ' ');
        } else {
            h += next_canon(&hc, h);
        }
        if (nc == ' ') {
            do
                n += next_canon(&nc, n);
            while (nc == ' ');
        } else {
            n += next_canon(&nc, n);
        }
    }
    return nc == 0 ? e : nullptr;
}

const char* find_match(const char* s, const char* needle, const char** end) {
    int first = 0;
    next_canon(&first, needle);
    while (*s) {
        // A plain ASCII character that differs from the needle's first one cannot start a match.
        const unsigned char c = static_cast<unsigned char>(*s);
        // Bytes from 0x80 up are only part of a character, and the whole one may fold to a blank,
        // so they go to the full comparison.
        if (c < 0x80 && canon(c) != first) {
            ++s;
            continue;
        }
        if (const char* e = match_here(s, needle)) {
            *end = e;
            return s;
        }
        ++s;
    }
    *end = nullptr;
    return nullptr;
}

// Distance measured along the line's direction: for dir (1, 0), from (10, 5) to (12, 6) it is 2,
// while across gives 1.
float along(const fz_point& dir, const fz_point& a, const fz_point& b) {
    return std::fabs((b.x - a.x) * dir.x + (b.y - a.y) * dir.y);
}

float across(const fz_point& dir, const fz_point& a, const fz_point& b) {
    return std::fabs((b.x - a.x) * dir.y + (b.y - a.y) * dir.x);
}

void add_hit_char(fz_context* ctx, std::vector<fz_quad>& hits, const fz_stext_line* line,
                  const fz_stext_char* ch) {
    // The tolerances grow with the font: at size 10 the gap may be just under 2 along the line and
    // just under 1 across it.
    const float vfuzz = ch->size * 0.1f;
    const float hfuzz = ch->size * 0.2f;
    const fz_quad quad = char_quad(ctx, line, ch);
    if (!hits.empty()) {
        fz_quad& end = hits.back();
        if (along(line->dir, end.lr, quad.ll) < hfuzz &&
            across(line->dir, end.lr, quad.ll) < vfuzz &&
            along(line->dir, end.ur, quad.ul) < hfuzz &&
            across(line->dir, end.ur, quad.ul) < vfuzz) {
            // Only the right corners move, so the quad keeps the left edge of its first character.
            // Two hits standing directly side by side merge as well, since nothing marks where one
            // ends.
            end.ur = quad.ur;
            end.lr = quad.lr;
            return;
        }
    }
    hits.push_back(quad);
}

std::vector<fz_quad> search_quads(fz_context* ctx, const fz_stext_page* page,
                                  const std::string& text, const char* needle) {
    std::vector<fz_quad> hits;
    if (!*needle)
        return hits;
    const char* haystack = text.c_str();
    const char* end = nullptr;
    const char* begin = find_match(haystack, needle, &end);
    if (!begin)
        return hits;
    bool inside = false;
    for (const fz_stext_block* block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                // The character that ends one hit may start the next, so it is tested again after
                // the new search: "a" in "aa" takes both characters.
                for (;;) {
                    if (!inside && haystack >= begin)
                        inside = true;
                    if (!inside)
                        break;
                    if (haystack < end) {
                        add_hit_char(ctx, hits, line, ch);
                        break;
                    }
                    inside = false;
                    // The search resumes after the finished hit, so hits do not overlap: "aa" is
                    // found once in "aaa".
                    begin = find_match(haystack, needle, &end);
                    if (!begin)
                        return hits;
                }
                int c = 0;
                // Steps over the bytes that search_text wrote for this character; the two
                // increments below step over its line and block breaks. A change to either
                // function needs the same change in the other.
                haystack += fz_chartorune(&c, haystack);
            }
            ++haystack;
        }
        ++haystack;
    }
    return hits;
}

std::vector<Rect> join_hits(const std::vector<fz_quad>& quads) {
    std::vector<fz_rect> rects;
    rects.reserve(quads.size());
    for (const auto& q : quads)
        rects.push_back(fz_rect_from_quad(q));
    std::size_t i = 0;
    while (i + 1 < rects.size()) {
        const fz_rect& a = rects[i];
        const fz_rect& b = rects[i + 1];
        // The bottom edges must be exactly equal, and rectangles that merely touch stay apart.
        if (a.y1 != b.y1 || fz_is_empty_rect(fz_intersect_rect(a, b))) {
            ++i;
            continue;
        }
        // `i` stays put, so the joined rectangle meets the next one too: x ranges 0-10, 8-20 and
        // 18-30 end as 0-30.
        rects[i] = fz_union_rect(a, b);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const auto& r : rects)
        out.push_back(to_rect(r));
    return out;
}

}  // namespace

// The text that search matches against: every character, a line break after each line and
// after each block.
std::string search_text(const fz_stext_page* page) {
    std::string text;
    for (const fz_stext_block* block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                append_utf8(text, ch->c);
            text += '\n';
        }
        // The two breaks at a block's end still count as one blank, so a phrase can match across
        // blocks.
        text += '\n';
    }
    return text;
}

std::vector<Rect> search_page(fz_context* ctx, const fz_stext_page* page, const std::string& text,
                              std::string_view needle) {
    // The matcher reads up to a null character, which a string_view need not have, hence the copy.
    const std::string wanted(needle);
    return join_hits(search_quads(ctx, page, text, wanted.c_str()));
}

}  // namespace corvane::mupdf
