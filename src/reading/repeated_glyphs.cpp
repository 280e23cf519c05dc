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

// Whether `ch` repeats `earlier`. The distance is checked before the character's box is
// built: the box only narrows the limit below a point.
bool repeats(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* earlier,
             const fz_stext_char* ch) {
    if (earlier->c != ch->c || earlier->font != ch->font || earlier->size != ch->size)
        return false;
    const float apart = distance(earlier->origin, ch->origin);
    if (!(apart < max_offset))
        return false;
    const fz_rect box = char_box(ctx, line, ch);
    return apart < std::min(width_share * (box.x1 - box.x0), max_offset);
}

// The page's characters that may be repeated, by character and a grid cell of two points
// around their origin. A repeat lies less than a point away, so in the cell of the character
// or, on each axis, in the neighbour on the side of the cell it is nearer to. One table of
// cells with open addressing, each cell a chain through one array of characters: a page of
// text needs a handful of allocations, not one per character.
class GlyphGrid {
  public:
    // Whether a character of the line being read repeats `ch` (`here`) and whether a
    // character kept from earlier lines does (`kept`); `line` is the line of `ch`.
    void find_repeats(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch,
                      bool& here, bool& kept) const {
        here = false;
        kept = false;
        if (chars_.empty())
            return;
        const Span xs = span(ch->origin.x);
        const Span ys = span(ch->origin.y);
        for (std::int64_t x = xs.first; x <= xs.last; ++x) {
            for (std::int64_t y = ys.first; y <= ys.last; ++y) {
                const Slot& slot = slots_[find(key(x, y, ch->c))];
                for (int i = slot.head; i >= 0; i = chars_[static_cast<std::size_t>(i)].next) {
                    const Entry& e = chars_[static_cast<std::size_t>(i)];
                    bool& found = e.line == line_ ? here : kept;
                    if (found || (e.line != line_ && !e.kept))
                        continue;
                    found = repeats(ctx, line, e.ch, ch);
                    if (here && kept)
                        return;
                }
            }
        }
    }
    // Starts the next line: the characters added from now on belong to it.
    void next_line() {
        ++line_;
        line_start_ = chars_.size();
    }
    // Adds a character of the line being read.
    void add(const fz_stext_char* ch) {
        if (2 * (used_ + 1) > slots_.size())
            grow();
        insert({ch, -1, line_, true});
    }
    // Takes out every character added for the line being read.
    void drop_line() {
        for (std::size_t i = line_start_; i < chars_.size(); ++i)
            chars_[i].kept = false;
    }

  private:
    struct Slot {
        std::uint64_t key = 0;
        int head = -1;  // the last character added in the cell; -1: an empty slot
    };
    struct Entry {
        const fz_stext_char* ch;
        int next;  // the character added before it in the same cell, or -1
        int line;
        bool kept;
    };
    struct Span {
        std::int64_t first, last;
    };

    static constexpr float cell_size = 2.0f;
    static std::int64_t cell(float v) {
        return static_cast<std::int64_t>(std::floor(v / cell_size));
    }
    // The cells within a point of `v`: its own and the neighbour on the nearer side; both
    // neighbours when `v` is close to the middle of its cell, so that rounding never hides one.
    static Span span(float v) {
        const float scaled = v / cell_size;
        const std::int64_t own = cell(v);
        const float inside = scaled - std::floor(scaled);
        if (inside < 0.49f)
            return {own - 1, own};
        if (inside > 0.51f)
            return {own, own + 1};
        return {own - 1, own + 1};
    }
    static std::uint64_t key(std::int64_t x, std::int64_t y, int c) {
        return ((static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y)) *
                   0x9E3779B97F4A7C15ULL ^
               static_cast<std::uint32_t>(c);
    }
    // The slot of `k`, or the empty slot where it would go.
    std::size_t find(std::uint64_t k) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
        while (slots_[i].head >= 0 && slots_[i].key != k)
            i = (i + 1) & mask;
        return i;
    }
    void insert(Entry entry) {
        const std::uint64_t k =
            key(cell(entry.ch->origin.x), cell(entry.ch->origin.y), entry.ch->c);
        Slot& slot = slots_[find(k)];
        if (slot.head < 0) {
            slot.key = k;
            ++used_;
        }
        entry.next = slot.head;
        chars_.push_back(entry);
        slot.head = static_cast<int>(chars_.size() - 1);
    }
    void grow() {
        std::vector<Entry> chars = std::move(chars_);
        slots_.assign(2 * slots_.size(), Slot{});
        used_ = 0;
        chars_.clear();
        chars_.reserve(chars.capacity());
        for (const Entry& entry : chars)
            insert(entry);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(256);
    std::size_t used_ = 0;
    std::vector<Entry> chars_;
    int line_ = 0;
    std::size_t line_start_ = 0;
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
// `chars` and `same_line` are room for the line's characters, kept from line to line.
bool drop_in_line(fz_context* ctx, GlyphGrid& grid, fz_stext_line* line,
                  std::vector<fz_stext_char*>& chars, std::vector<bool>& same_line) {
    chars.clear();
    same_line.clear();
    bool all_repeat = true;
    grid.next_line();
    for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        bool repeat_here = false;
        bool repeat_kept = false;
        grid.find_repeats(ctx, line, ch, repeat_here, repeat_kept);
        all_repeat = all_repeat && (repeat_here || repeat_kept);
        chars.push_back(ch);
        same_line.push_back(repeat_here);
        if (!repeat_here)
            grid.add(ch);
    }
    if (all_repeat)
        grid.drop_line();
    fz_stext_char* previous = nullptr;
    bool dropped = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        fz_stext_char* ch = chars[i];
        if (!all_repeat && !same_line[i]) {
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
    std::vector<fz_stext_char*> chars;
    std::vector<bool> same_line;
    for (fz_stext_block* block = text->first_block; block;) {
        fz_stext_block* next_block = block->next;
        if (block->type != FZ_STEXT_BLOCK_TEXT) {
            block = next_block;
            continue;
        }
        bool changed = false;
        for (fz_stext_line* line = block->u.t.first_line; line;) {
            fz_stext_line* next_line = line->next;
            if (drop_in_line(ctx, grid, line, chars, same_line)) {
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
