#include "reading/mupdf_text.h"

// Lines and spans of a page as MuPDF's Python binding 1.21 reports them in its dictionary output
// (the output the mapping points were measured against): page coordinates in points, origin top
// left; a line's box is the union of its visible characters' boxes; spans split where font,
// size, style flags or colour change; characters that stick out of the page are left out.

#include <cfloat>
#include <cstring>

namespace corvane::mupdf {

namespace {

// Style flags as MuPDF's Python binding computes them for a span.
constexpr int flag_superscript = 1;
constexpr int flag_italic = 2;
constexpr int flag_serif = 4;
constexpr int flag_mono = 8;
constexpr int flag_bold = 16;

// The advance of the glyph for `c` in `font` at size 1, or 0 when the font has none.
float glyph_advance(fz_context* ctx, fz_font* font, int c, int wmode) {
    volatile float advance = 0;
    fz_try(ctx) {
        int glyph = fz_encode_character(ctx, font, c);
        if (glyph)
            advance = fz_advance_glyph(ctx, font, glyph, wmode);
    }
    fz_catch(ctx) {
        advance = 0;
    }
    return advance;
}

std::string font_name(fz_context* ctx, fz_font* font) {
    const char* name = fz_font_name(ctx, font);
    if (!name)
        return {};
    const char* plus = std::strchr(name, '+');
    if (plus && plus - name == 6)
        return plus + 1;
    return name;
}

int style_flags(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    int flags = 0;
    if (line->wmode == 0 && line->dir.x == 1 && line->dir.y == 0 &&
        ch->origin.y < line->first_char->origin.y - ch->size * 0.1f) {
        flags |= flag_superscript;
    }
    if (fz_font_is_italic(ctx, ch->font))
        flags |= flag_italic;
    if (fz_font_is_serif(ctx, ch->font))
        flags |= flag_serif;
    if (fz_font_is_monospaced(ctx, ch->font))
        flags |= flag_mono;
    if (fz_font_is_bold(ctx, ch->font))
        flags |= flag_bold;
    return flags;
}

Line build_line(fz_context* ctx, const fz_rect& page_rect, const fz_stext_line* line) {
    Line out;
    fz_rect line_rect = fz_empty_rect;
    fz_rect span_rect = fz_empty_rect;
    bool in_span = false;
    float size = -1;
    int flags = -1;
    int color = -1;
    std::string font;
    // The name of the font of the previous character, looked up again only when the font
    // changes (two font objects may still share a name).
    const fz_font* named = nullptr;
    std::string ch_font;
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        const fz_rect r = char_box(ctx, line, ch);
        if (!char_visible(page_rect, r))
            continue;
        const int ch_flags = style_flags(ctx, line, ch);
        if (ch->font != named) {
            ch_font = font_name(ctx, ch->font);
            named = ch->font;
        }
        if (!in_span || ch->size != size || ch_flags != flags || ch->color != color ||
            ch_font != font) {
            if (in_span)
                line_rect = fz_union_rect(line_rect, span_rect);
            out.spans.emplace_back();
            span_rect = r;
            in_span = true;
            size = ch->size;
            flags = ch_flags;
            color = ch->color;
            font = ch_font;
        }
        span_rect = fz_union_rect(span_rect, r);
        append_utf8(out.spans.back().text, ch->c);
    }
    if (in_span)
        line_rect = fz_union_rect(line_rect, span_rect);
    out.bbox = to_rect(line_rect);
    return out;
}

}  // namespace

// A character's box the way MuPDF's Python binding computes it: the quad's bounds, except that
// for fonts whose ascender minus descender is below 1 the quad is rebuilt from the font's
// ascender and descender scaled to the font size.
fz_quad char_quad(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    if (line->wmode)
        return ch->quad;
    fz_font* font = ch->font;
    float asc = fz_font_ascender(ctx, font);
    float dsc = fz_font_descender(ctx, font);
    const float fsize = ch->size;
    float asc_dsc = asc - dsc + FLT_EPSILON;
    if (asc_dsc >= 1)
        return ch->quad;
    if (asc < 1e-3f) {
        dsc = -0.1f;
        asc = 0.9f;
        asc_dsc = 1.0f;
    }
    if (asc_dsc < 1) {
        dsc = dsc / asc_dsc;
        asc = asc / asc_dsc;
    }
    asc_dsc = asc - dsc;
    asc = asc * fsize / asc_dsc;
    dsc = dsc * fsize / asc_dsc;

    const float c = line->dir.x;
    const float s = line->dir.y;
    fz_matrix trm1 = fz_make_matrix(c, -s, s, c, 0, 0);
    fz_matrix trm2 = fz_make_matrix(c, s, -s, c, 0, 0);
    if (c == -1) {
        trm1.d = 1;
        trm2.d = 1;
    }
    const fz_matrix xlate1 = fz_make_matrix(1, 0, 0, 1, -ch->origin.x, -ch->origin.y);
    const fz_matrix xlate2 = fz_make_matrix(1, 0, 0, 1, ch->origin.x, ch->origin.y);
    fz_quad quad = fz_transform_quad(ch->quad, xlate1);
    quad = fz_transform_quad(quad, trm1);
    if (c == 1 && quad.ul.y > 0) {
        quad.ul.y = asc;
        quad.ur.y = asc;
        quad.ll.y = dsc;
        quad.lr.y = dsc;
    } else {
        quad.ul.y = -asc;
        quad.ur.y = -asc;
        quad.ll.y = -dsc;
        quad.lr.y = -dsc;
    }
    if (quad.ll.x < 0) {
        quad.ll.x = 0;
        quad.ul.x = 0;
    }
    const float width = quad.lr.x - quad.ll.x;
    if (width < FLT_EPSILON) {
        const float advance = glyph_advance(ctx, font, ch->c, line->wmode);
        if (advance != 0) {
            quad.lr.x = quad.ll.x + fsize * advance;
            quad.ur.x = quad.lr.x;
        }
    }
    quad = fz_transform_quad(quad, trm2);
    return fz_transform_quad(quad, xlate2);
}

fz_rect char_box(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    fz_rect r = fz_rect_from_quad(char_quad(ctx, line, ch));
    if (line->wmode && r.y1 < r.y0 + ch->size)
        r.y0 = r.y1 - ch->size;
    return r;
}

// Whether a character counts: its box must lie wholly inside the page's area (MuPDF's Python
// binding 1.21 passes over characters that stick out of the page, even in part).
bool char_visible(const fz_rect& page_rect, const fz_rect& box) {
    return fz_is_infinite_rect(page_rect) || fz_contains_rect(page_rect, box);
}

PageText build_page_text(fz_context* ctx, const fz_stext_page* text) {
    PageText page;
    const fz_rect page_rect = text->mediabox;
    for (const fz_stext_block* block = text->first_block; block; block = block->next) {
        if (!fz_is_infinite_rect(page_rect) &&
            fz_is_empty_rect(fz_intersect_rect(page_rect, block->bbox))) {
            continue;
        }
        Block out;
        out.type = block->type;
        if (block->type == FZ_STEXT_BLOCK_IMAGE) {
            // A picture that reaches beyond the page is left out, as MuPDF's Python binding does.
            if (!fz_is_infinite_rect(page_rect) && !fz_contains_rect(page_rect, block->bbox))
                continue;
            out.bbox = to_rect(block->bbox);
        } else if (block->type == FZ_STEXT_BLOCK_TEXT) {
            fz_rect block_rect = fz_empty_rect;
            for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
                if (!fz_is_infinite_rect(page_rect) &&
                    fz_is_empty_rect(fz_intersect_rect(page_rect, line->bbox))) {
                    continue;
                }
                Line built = build_line(ctx, page_rect, line);
                const fz_rect r{
                    static_cast<float>(built.bbox.x0), static_cast<float>(built.bbox.y0),
                    static_cast<float>(built.bbox.x1), static_cast<float>(built.bbox.y1)};
                block_rect = fz_union_rect(block_rect, r);
                out.lines.push_back(std::move(built));
            }
            out.bbox = to_rect(block_rect);
        } else {
            continue;
        }
        page.blocks.push_back(std::move(out));
    }
    return page;
}

}  // namespace corvane::mupdf
