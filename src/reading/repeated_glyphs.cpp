#include "reading/mupdf_text.h"

// Printer drivers simulate bold by drawing the same text again a fraction of a point away, and
// some producers draw a page's text twice. MuPDF extracts every drawing, so a one-character
// form number "3" reads "33" and a line repeats beside itself. A character repeats an earlier
// one when it has the same character, font and size and stands closer to it than a fraction of
// its width, and than a point; repeats are taken out here (drop_in_line says which), before
// lines, words and search texts are cut from the page. Pages without such doubles stay exactly
// as MuPDF extracted them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::mupdf {

namespace {

// A repeat lies closer to the first drawing than this share of the glyph's width, and than
// this many points: printer drivers offset their second drawing by 0.3 to 0.5 points in
// either direction, while a real line 2 points below another one, or a value printed a point
// beside another one, stays.
constexpr float width_share = 0.5f;
constexpr float max_offset = 1.0f;

float distance(fz_point a, fz_point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool repeats(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* earlier,
             const fz_stext_char* ch) {
    if (earlier->c != ch->c || earlier->font != ch->font || earlier->size != ch->size)
        return false;
    const fz_rect box = char_box(ctx, line, ch);
    const float limit = std::min(width_share * (box.x1 - box.x0), max_offset);
    return distance(earlier->origin, ch->origin) < limit;
}

// The characters kept so far, by a grid cell of one point around their origin.
class GlyphGrid {
  public:
    // True when a kept character repeats `ch`.
    bool repeated(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) const {
        const auto cx = static_cast<std::int64_t>(std::floor(ch->origin.x));
        const auto cy = static_cast<std::int64_t>(std::floor(ch->origin.y));
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                auto found = cells_.find(key(cx + dx, cy + dy));
                if (found == cells_.end())
                    continue;
                for (const fz_stext_char* seen : found->second) {
                    if (repeats(ctx, line, seen, ch))
                        return true;
                }
            }
        }
        return false;
    }
    void keep(const fz_stext_char* ch) {
        cells_[key(static_cast<std::int64_t>(std::floor(ch->origin.x)),
                   static_cast<std::int64_t>(std::floor(ch->origin.y)))]
            .push_back(ch);
    }

  private:
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y);
    }
    std::unordered_map<std::uint64_t, std::vector<const fz_stext_char*>> cells_;
};

fz_rect line_box(const fz_stext_line* line) {
    fz_rect box = fz_empty_rect;
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
        box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
    return box;
}

void unlink_line(fz_stext_block* block, fz_stext_line* line) {
    if (line->prev)
        line->prev->next = line->next;
    else
        block->u.t.first_line = line->next;
    if (line->next)
        line->next->prev = line->prev;
    else
        block->u.t.last_line = line->prev;
}

void unlink_block(fz_stext_page* page, fz_stext_block* block) {
    if (block->prev)
        block->prev->next = block->next;
    else
        page->first_block = block->next;
    if (block->next)
        block->next->prev = block->prev;
    else
        page->last_block = block->prev;
}

// Takes the repeats out of one line; true when any was. A line whose every character repeats
// a kept one is a line drawn again and goes whole; otherwise only characters that repeat one
// of the same line go (a string drawn again where it ended: "3" read "33"). Other text
// overprinted at the same place (two values ending at one point) stays.
bool drop_in_line(fz_context* ctx, GlyphGrid& grid, fz_stext_line* line) {
    std::vector<fz_stext_char*> chars;
    std::vector<bool> same_line;
    bool all_repeat = true;
    for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        bool repeat_here = false;
        for (std::size_t i = 0; i < chars.size() && !repeat_here; ++i)
            repeat_here = !same_line[i] && repeats(ctx, line, chars[i], ch);
        all_repeat = all_repeat && (repeat_here || grid.repeated(ctx, line, ch));
        chars.push_back(ch);
        same_line.push_back(repeat_here);
    }
    fz_stext_char* previous = nullptr;
    bool dropped = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        fz_stext_char* ch = chars[i];
        if (!all_repeat && !same_line[i]) {
            grid.keep(ch);
            previous = ch;
            continue;
        }
        // The text page's pool owns the character; it is unlinked, and the font it keeps is
        // dropped here, as dropping the page drops the fonts of the characters it holds.
        fz_drop_font(ctx, ch->font);
        ch->font = nullptr;
        if (previous)
            previous->next = ch->next;
        else
            line->first_char = ch->next;
        if (line->last_char == ch)
            line->last_char = previous;
        dropped = true;
    }
    return dropped;
}

}  // namespace

void drop_repeated_glyphs(fz_context* ctx, fz_stext_page* text) {
    GlyphGrid grid;
    for (fz_stext_block* block = text->first_block; block;) {
        fz_stext_block* next_block = block->next;
        if (block->type != FZ_STEXT_BLOCK_TEXT) {
            block = next_block;
            continue;
        }
        bool changed = false;
        for (fz_stext_line* line = block->u.t.first_line; line;) {
            fz_stext_line* next_line = line->next;
            if (drop_in_line(ctx, grid, line)) {
                changed = true;
                if (!line->first_char)
                    unlink_line(block, line);
                else
                    line->bbox = line_box(line);
            }
            line = next_line;
        }
        if (changed) {
            if (!block->u.t.first_line) {
                unlink_block(text, block);
            } else {
                block->bbox = fz_empty_rect;
                for (fz_stext_line* line = block->u.t.first_line; line; line = line->next)
                    block->bbox = fz_union_rect(block->bbox, line->bbox);
            }
        }
        block = next_block;
    }
}

}  // namespace corvane::mupdf
