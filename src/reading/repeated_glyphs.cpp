#include "reading/mupdf_text.h"

// Printer drivers simulate bold by drawing the same text again a fraction of a point away, and
// some producers draw a page's text twice. MuPDF extracts every drawing, so a one-character
// form number "3" reads "33" and a line repeats beside itself. A character that repeats an
// earlier one (same character, font and size) closer than a fraction of its width and of its
// size is taken out here, before lines, words and search texts are cut from the page. Pages
// without such doubles stay exactly as MuPDF extracted them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::mupdf {

namespace {

// A repeat lies closer to the first drawing than this share of the glyph's width, and than
// this share of the font size (so that a real line 2 points below another one stays).
constexpr float width_share = 0.5f;
constexpr float size_share = 0.15f;

float distance(fz_point a, fz_point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

struct Seen {
    const fz_stext_char* ch;
    const fz_stext_line* line;
};

// Characters by a grid cell of one point around their origin.
class GlyphGrid {
  public:
    // True when an earlier character repeats `ch`; otherwise `ch` is kept for later ones.
    bool repeats(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
        const fz_rect box = char_box(ctx, line, ch);
        const float limit = std::min(width_share * (box.x1 - box.x0), size_share * ch->size);
        const auto cx = static_cast<std::int64_t>(std::floor(ch->origin.x));
        const auto cy = static_cast<std::int64_t>(std::floor(ch->origin.y));
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                auto found = cells_.find(key(cx + dx, cy + dy));
                if (found == cells_.end())
                    continue;
                for (const Seen& seen : found->second) {
                    if (seen.ch->c == ch->c && seen.ch->font == ch->font &&
                        seen.ch->size == ch->size && distance(seen.ch->origin, ch->origin) < limit)
                        return true;
                }
            }
        }
        cells_[key(cx, cy)].push_back({ch, line});
        return false;
    }

  private:
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y);
    }
    std::unordered_map<std::uint64_t, std::vector<Seen>> cells_;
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

// Takes the repeats out of one line; true when any was.
bool drop_in_line(fz_context* ctx, GlyphGrid& grid, fz_stext_line* line) {
    bool dropped = false;
    fz_stext_char* previous = nullptr;
    for (fz_stext_char* ch = line->first_char; ch;) {
        fz_stext_char* next = ch->next;
        if (grid.repeats(ctx, line, ch)) {
            // The text page's pool owns the character; it is unlinked, and the font it keeps
            // is dropped here, as dropping the page drops the fonts of the characters it holds.
            fz_drop_font(ctx, ch->font);
            ch->font = nullptr;
            if (previous)
                previous->next = next;
            else
                line->first_char = next;
            if (line->last_char == ch)
                line->last_char = previous;
            dropped = true;
        } else {
            previous = ch;
        }
        ch = next;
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
