#include "reading/organizer_document.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "main/logging.h"

// MuPDF reports failures with setjmp/longjmp (fz_try). A longjmp must never leave a frame that
// holds a C++ object with a destructor, so every fz_try below lives in a small function that
// only calls MuPDF and copies the message into a plain buffer; the C++ side runs outside.

namespace corvane {

namespace {

constexpr int page_text_flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                FZ_STEXT_MEDIABOX_CLIP | FZ_STEXT_PRESERVE_IMAGES;
constexpr int word_flags =
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

// Style flags as MuPDF's Python binding computes them for a span.
constexpr int flag_superscript = 1;
constexpr int flag_italic = 2;
constexpr int flag_serif = 4;
constexpr int flag_mono = 8;
constexpr int flag_bold = 16;

constexpr std::size_t message_size = 512;

void copy_message(fz_context* ctx, char* out) {
    const char* message = fz_caught_message(ctx);
    std::strncpy(out, message ? message : "unknown error", message_size - 1);
    out[message_size - 1] = '\0';
}

void log_warning(void*, const char* message) {
    logging::root()->warn("MuPDF: {}", message);
}

void log_error(void*, const char* message) {
    logging::root()->debug("MuPDF error: {}", message);
}

// Opens `path` as a PDF; returns the page count, or -1 with `error` set.
int open_pdf(fz_context* ctx, const char* path, pdf_document** doc, int* needs_password,
             char* error) {
    // Set inside fz_try: volatile, so that the longjmp of a MuPDF error cannot lose it.
    volatile int pages = -1;
    *doc = nullptr;
    *needs_password = 0;
    fz_try(ctx) {
        *doc = pdf_open_document(ctx, path);
        if (fz_needs_password(ctx, &(*doc)->super)) {
            *needs_password = 1;
        } else {
            pages = fz_count_pages(ctx, &(*doc)->super);
        }
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        pages = -1;
    }
    return pages;
}

// The page's rotation as a multiple of 90 in [0, 360); other values count as 0.
int normalized_rotation(int rotate) {
    rotate %= 360;
    if (rotate < 0)
        rotate += 360;
    return rotate % 90 == 0 ? rotate : 0;
}

fz_stext_options text_options(int flags) {
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    options.flags = flags;
    return options;
}

// Reads page `number` with the page's rotation set to 0 for the while, which gives the
// coordinates that MuPDF's Python binding reports (it sets a page's rotation to 0 while it
// extracts), which are the ones the mapping points were measured in. Builds the page's
// structured text with `flags` (`list` null) or its display list and bounds (`list` set).
// Returns false with `error` set when MuPDF fails.
bool read_page(fz_context* ctx, pdf_document* doc, int number, int flags, fz_stext_page** text,
               fz_display_list** list, fz_rect* bounds, char* error) {
    fz_page* page = nullptr;
    pdf_obj* page_object = nullptr;
    int rotation = 0;
    volatile bool ok = true;
    fz_var(page);
    fz_var(page_object);
    fz_var(rotation);
    const fz_stext_options options = text_options(flags);
    fz_try(ctx) {
        page_object = pdf_lookup_page_obj(ctx, doc, number);
        rotation = normalized_rotation(
            pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page_object, PDF_NAME(Rotate))));
        if (rotation != 0)
            pdf_dict_put_int(ctx, page_object, PDF_NAME(Rotate), 0);
        page = fz_load_page(ctx, &doc->super, number);
        if (list) {
            *bounds = fz_bound_page(ctx, page);
            *list = fz_new_display_list_from_page_contents(ctx, page);
        } else {
            *text = fz_new_stext_page_from_page(ctx, page, &options);
        }
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page);
        if (rotation != 0) {
            fz_try(ctx) {
                pdf_dict_put_int(ctx, page_object, PDF_NAME(Rotate), rotation);
            }
            fz_catch(ctx) { /* only the in-memory page object is affected */
            }
        }
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = false;
    }
    return ok;
}

// The structured text of a page from its display list: what fz_new_stext_page_from_page
// builds from the page itself. Returns null with `error` set when MuPDF fails.
fz_stext_page* text_from_list(fz_context* ctx, fz_display_list* list, fz_rect bounds, int flags,
                              char* error) {
    fz_stext_page* text = nullptr;
    fz_device* device = nullptr;
    fz_var(text);
    fz_var(device);
    const fz_stext_options options = text_options(flags);
    fz_try(ctx) {
        text = fz_new_stext_page(ctx, bounds);
        device = fz_new_stext_device(ctx, text, &options);
        fz_run_display_list(ctx, list, device, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, device);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        fz_drop_stext_page(ctx, text);
        text = nullptr;
    }
    return text;
}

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

const char* text_string(fz_context* ctx, pdf_obj* obj) {
    const char* volatile text = nullptr;
    fz_try(ctx) {
        text = pdf_to_text_string(ctx, obj);
    }
    fz_catch(ctx) {
        text = nullptr;
    }
    return text;
}

pdf_obj* form_field_array(fz_context* ctx, pdf_document* doc) {
    pdf_obj* volatile fields = nullptr;
    fz_try(ctx) {
        fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                               PDF_NAME(Fields), nullptr);
    }
    fz_catch(ctx) {
        fields = nullptr;
    }
    return fields;
}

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

Rect to_rect(const fz_rect& r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

void append_utf8(std::string& out, int c) {
    char buffer[8];
    const int n = fz_runetochar(buffer, c);
    out.append(buffer, static_cast<std::size_t>(n));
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

// Words as MuPDF's Python binding 1.21 cuts them. Its word box is reset only when a word is
// written, so the box of a word that was not written (zero-width characters) carries over into
// the next one; kept here, since the mapped points were measured against that output.
std::vector<Word> build_words(fz_context* ctx, const fz_stext_page* text) {
    std::vector<Word> words;
    const fz_rect page_rect = text->mediabox;
    fz_rect word_rect = fz_empty_rect;
    std::string word;
    int block_number = 0;
    for (const fz_stext_block* block = text->first_block; block;
         block = block->next, ++block_number) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        int line_number = 0;
        for (const fz_stext_line* line = block->u.t.first_line; line;
             line = line->next, ++line_number) {
            int word_number = 0;
            auto write_word = [&] {
                words.push_back({to_rect(word_rect), word, block_number, line_number, word_number});
                ++word_number;
                word_rect = fz_empty_rect;
            };
            word.clear();
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                const fz_rect r = char_box(ctx, line, ch);
                if (!char_visible(page_rect, r))
                    continue;
                if (ch->c == ' ') {
                    if (word.empty())
                        continue;  // blanks before a word
                    if (!fz_is_empty_rect(word_rect))
                        write_word();
                    word.clear();
                    continue;
                }
                append_utf8(word, ch->c);
                word_rect = fz_union_rect(word_rect, r);
            }
            if (!word.empty() && !fz_is_empty_rect(word_rect))
                write_word();
            word.clear();
        }
    }
    return words;
}

std::vector<BlockEntry> build_blocks(fz_context* ctx, const fz_stext_page* text) {
    std::vector<BlockEntry> blocks;
    const fz_rect page_rect = text->mediabox;
    int block_number = 0;
    for (const fz_stext_block* block = text->first_block; block;
         block = block->next, ++block_number) {
        fz_rect block_rect = fz_empty_rect;
        std::string content;
        if (block->type == FZ_STEXT_BLOCK_TEXT) {
            int last_char = 0;
            for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
                fz_rect line_rect = fz_empty_rect;
                for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                    const fz_rect r = char_box(ctx, line, ch);
                    if (!char_visible(page_rect, r))
                        continue;
                    append_utf8(content, ch->c);
                    last_char = ch->c;
                    line_rect = fz_union_rect(line_rect, r);
                }
                if (last_char != '\n' && !fz_is_empty_rect(line_rect))
                    content += '\n';
                block_rect = fz_union_rect(block_rect, line_rect);
            }
        } else if (block->type == FZ_STEXT_BLOCK_IMAGE &&
                   (fz_is_infinite_rect(page_rect) || fz_contains_rect(page_rect, block->bbox))) {
            const fz_image* image = block->u.i.image;
            content = std::string("<image: ") + fz_colorspace_name(ctx, image->colorspace) +
                      ", width: " + std::to_string(image->w) +
                      ", height: " + std::to_string(image->h) +
                      ", bpc: " + std::to_string(image->bpc) + ">";
            block_rect = fz_union_rect(block_rect, block->bbox);
        }
        if (!fz_is_empty_rect(block_rect)) {
            blocks.push_back({to_rect(block_rect), std::move(content), block_number, block->type});
        }
    }
    return blocks;
}

std::string number_text(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A form value as text: strings decoded to UTF-8, names as "/Name", numbers as their digits.
std::string value_text(fz_context* ctx, pdf_obj* value) {
    if (pdf_is_string(ctx, value)) {
        const char* text = text_string(ctx, value);
        return text ? text : "";
    }
    if (pdf_is_name(ctx, value))
        return std::string("/") + pdf_to_name(ctx, value);
    if (pdf_is_int(ctx, value))
        return std::to_string(pdf_to_int64(ctx, value));
    if (pdf_is_real(ctx, value))
        return number_text(pdf_to_real(ctx, value));
    if (pdf_is_bool(ctx, value))
        return pdf_to_bool(ctx, value) ? "true" : "false";
    if (pdf_is_array(ctx, value)) {
        std::string joined;
        const int n = pdf_array_len(ctx, value);
        for (int i = 0; i < n; ++i) {
            if (i)
                joined += ", ";
            pdf_obj* item = pdf_array_get(ctx, value, i);
            if (!pdf_is_array(ctx, item))
                joined += value_text(ctx, item);
        }
        return joined;
    }
    return {};
}

void walk_fields(fz_context* ctx, pdf_obj* node, const std::string& parent_name,
                 std::set<int>& visited, FormFieldTable& out, int depth) {
    if (!pdf_is_dict(ctx, node) || depth > 256)
        return;
    if (pdf_is_indirect(ctx, node) && !visited.insert(pdf_to_num(ctx, node)).second)
        return;
    std::string name = parent_name;
    pdf_obj* partial = pdf_dict_get(ctx, node, PDF_NAME(T));
    if (partial) {
        const char* text = pdf_is_string(ctx, partial) ? text_string(ctx, partial) : nullptr;
        const std::string own = text ? text : value_text(ctx, partial);
        name = parent_name.empty() ? own : parent_name + "." + own;
        FormField field;
        if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(V)))
            field.value = value_text(ctx, v);
        if (pdf_obj* dv = pdf_dict_get(ctx, node, PDF_NAME(DV))) {
            field.default_value = value_text(ctx, dv);
        }
        out.emplace_back(name, std::move(field));
    }
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    if (!pdf_is_array(ctx, kids))
        return;
    const int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; ++i)
        walk_fields(ctx, pdf_array_get(ctx, kids, i), name, visited, out, depth + 1);
}

// Text search as MuPDF's Python binding does it: the page's characters form one text (a line
// break after each line and after each block), matched with runs of blanks counting as one
// blank, line breaks and tabs as blanks, and only the letters A to Z folded to lower case.
// Consecutive characters of a hit merge into one quad; overlapping rectangles of consecutive
// quads on the same line are joined.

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

float along(const fz_point& dir, const fz_point& a, const fz_point& b) {
    return std::fabs((b.x - a.x) * dir.x + (b.y - a.y) * dir.y);
}

float across(const fz_point& dir, const fz_point& a, const fz_point& b) {
    return std::fabs((b.x - a.x) * dir.y + (b.y - a.y) * dir.x);
}

void add_hit_char(fz_context* ctx, std::vector<fz_quad>& hits, const fz_stext_line* line,
                  const fz_stext_char* ch) {
    const float vfuzz = ch->size * 0.1f;
    const float hfuzz = ch->size * 0.2f;
    const fz_quad quad = char_quad(ctx, line, ch);
    if (!hits.empty()) {
        fz_quad& end = hits.back();
        if (along(line->dir, end.lr, quad.ll) < hfuzz &&
            across(line->dir, end.lr, quad.ll) < vfuzz &&
            along(line->dir, end.ur, quad.ul) < hfuzz &&
            across(line->dir, end.ur, quad.ul) < vfuzz) {
            end.ur = quad.ur;
            end.lr = quad.lr;
            return;
        }
    }
    hits.push_back(quad);
}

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
        text += '\n';
    }
    return text;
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
                    begin = find_match(haystack, needle, &end);
                    if (!begin)
                        return hits;
                }
                int c = 0;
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
        if (a.y1 != b.y1 || fz_is_empty_rect(fz_intersect_rect(a, b))) {
            ++i;
            continue;
        }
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

namespace {

// The kinds asked for on the last document closed after use: on any of its pages, and on most
// of them (words and search count together, as they read the same text page).
std::atomic<unsigned> kinds_last_used{page_kind::text};
std::atomic<unsigned> kinds_on_most_pages{page_kind::text};

std::atomic<OrganizerDocument::Disposal> disposal{nullptr};

}  // namespace

struct OrganizerDocument::Impl {
    struct PageCache {
        fz_stext_page* text_page = nullptr;   // with pictures: page text and blocks
        fz_stext_page* plain_page = nullptr;  // without, for words and search; only built
                                              // when the page has pictures
        fz_display_list* list = nullptr;      // kept while a text page may still be built
        fz_rect bounds{};
        unsigned asked = 0;  // the kinds asked for on this page
        std::optional<PageText> page_text;
        std::optional<std::vector<Word>> words;
        std::optional<std::vector<BlockEntry>> blocks;
        std::optional<std::string> search_text;  // built on the first search of the page
    };

    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    int pages = 0;
    std::vector<PageCache> cache;
    std::optional<FormFieldTable> fields;

    unsigned used = 0;  // the PageKinds asked for

    void note(int page, unsigned kind);
    unsigned kinds_on_most() const;

    bool expects_plain_pages() const;
    fz_stext_page* text_from_page_list(const std::string& path, int page, int flags);
    void drop_page_list(int page);
    fz_stext_page* text_page(const std::string& path, int page);
    fz_stext_page* plain_text_page(const std::string& path, int page);

    ~Impl() {
        if (!ctx)
            return;
        for (auto& page : cache) {
            fz_drop_stext_page(ctx, page.text_page);
            fz_drop_stext_page(ctx, page.plain_page);
            fz_drop_display_list(ctx, page.list);
        }
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
};

OrganizerDocument::OrganizerDocument(const std::string& path)
    : path_(path), impl_(std::make_unique<Impl>()) {
    impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx)
        throw DocumentError("Cannot open '" + path + "': out of memory.");
    fz_context* ctx = impl_->ctx;
    fz_set_warning_callback(ctx, log_warning, nullptr);
    fz_set_error_callback(ctx, log_error, nullptr);

    char error[message_size] = "";
    int needs_password = 0;
    const int pages = open_pdf(ctx, path.c_str(), &impl_->doc, &needs_password, error);
    if (needs_password) {
        throw DocumentError("Cannot open '" + path +
                            "': the PDF is encrypted and needs a password.");
    }
    if (pages < 0)
        throw DocumentError("Cannot open '" + path + "': " + error);
    if (pages == 0)
        throw DocumentError("Cannot open '" + path + "': the PDF has no pages.");
    impl_->pages = pages;
    impl_->cache.resize(static_cast<std::size_t>(pages));
}

int OrganizerDocument::page_count() const {
    return impl_->pages;
}

namespace {

void check_page(const std::string& path, int page, int pages) {
    if (page < 0 || page >= pages) {
        throw DocumentError("Page " + std::to_string(page + 1) + " of '" + path +
                            "' does not exist (the file has " + std::to_string(pages) + " pages).");
    }
}

}  // namespace

namespace {

[[noreturn]] void page_failure(const std::string& path, int page, const char* error) {
    throw DocumentError("Cannot read page " + std::to_string(page + 1) + " of '" + path +
                        "': " + error);
}

// The page's structured text, built from the page itself.
fz_stext_page* checked_text_page(fz_context* ctx, pdf_document* doc, const std::string& path,
                                 int page, int flags) {
    char error[message_size] = "";
    fz_stext_page* text = nullptr;
    if (!read_page(ctx, doc, page, flags, &text, nullptr, nullptr, error) || !text)
        page_failure(path, page, error);
    return text;
}

bool has_image_block(const fz_stext_page* text) {
    for (const fz_stext_block* block = text->first_block; block; block = block->next) {
        if (block->type == FZ_STEXT_BLOCK_IMAGE)
            return true;
    }
    return false;
}

}  // namespace

void OrganizerDocument::Impl::note(int page, unsigned kind) {
    used |= kind;
    cache[static_cast<std::size_t>(page)].asked |= kind;
}

unsigned OrganizerDocument::Impl::kinds_on_most() const {
    // Words and search read the same text page: when it is needed on most pages, so are both.
    const unsigned plain = page_kind::words | page_kind::search;
    unsigned kinds = 0;
    for (const unsigned kind :
         {page_kind::text, page_kind::words, page_kind::blocks, page_kind::search, plain}) {
        const auto asked = std::count_if(cache.begin(), cache.end(),
                                         [kind](const PageCache& c) { return c.asked & kind; });
        if (2 * asked > pages)
            kinds |= kind & used;
    }
    return kinds;
}

bool OrganizerDocument::Impl::expects_plain_pages() const {
    return ((used | kinds_last_used.load()) & (page_kind::words | page_kind::search)) != 0;
}

// The page's text page built from its display list, which is made on first use and kept until
// the page needs it no more.
fz_stext_page* OrganizerDocument::Impl::text_from_page_list(const std::string& path, int page,
                                                            int flags) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    char error[message_size] = "";
    if (!entry.list && !read_page(ctx, doc, page, 0, nullptr, &entry.list, &entry.bounds, error))
        page_failure(path, page, error);
    fz_stext_page* text = text_from_list(ctx, entry.list, entry.bounds, flags, error);
    if (!text)
        page_failure(path, page, error);
    return text;
}

void OrganizerDocument::Impl::drop_page_list(int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    fz_drop_display_list(ctx, entry.list);
    entry.list = nullptr;
}

// The page's text page with pictures, which the page text and the block list read. When the
// word list or search is likely to follow (this reader or the last one asked for them) and the
// page has pictures, the page's display list is kept, so that the text page without pictures
// needs no second interpretation of the page.
fz_stext_page* OrganizerDocument::Impl::text_page(const std::string& path, int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    if (!entry.text_page) {
        if (expects_plain_pages()) {
            entry.text_page = text_from_page_list(path, page, page_text_flags);
            if (!has_image_block(entry.text_page))
                drop_page_list(page);
        } else {
            entry.text_page = checked_text_page(ctx, doc, path, page, page_text_flags);
        }
    }
    return entry.text_page;
}

// The page's text page without pictures, which the word list and search read (MuPDF's Python
// binding builds theirs so). Pictures are the only thing that flag changes: on a page without
// any it is the text page with pictures. Otherwise it comes from the page's display list when
// there is one, and from the page itself when not.
fz_stext_page* OrganizerDocument::Impl::plain_text_page(const std::string& path, int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    if (!entry.text_page)
        entry.text_page = text_from_page_list(path, page, page_text_flags);
    if (!has_image_block(entry.text_page)) {
        drop_page_list(page);
        return entry.text_page;
    }
    if (!entry.plain_page) {
        entry.plain_page = entry.list ? text_from_page_list(path, page, word_flags)
                                      : checked_text_page(ctx, doc, path, page, word_flags);
        drop_page_list(page);
    }
    return entry.plain_page;
}

const PageText& OrganizerDocument::page_text(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::text);
    if (!entry.page_text)
        entry.page_text = build_page_text(impl_->ctx, impl_->text_page(path_, page));
    return *entry.page_text;
}

const std::vector<Word>& OrganizerDocument::words(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::words);
    if (!entry.words)
        entry.words = build_words(impl_->ctx, impl_->plain_text_page(path_, page));
    return *entry.words;
}

const std::vector<BlockEntry>& OrganizerDocument::blocks(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::blocks);
    if (!entry.blocks)
        entry.blocks = build_blocks(impl_->ctx, impl_->text_page(path_, page));
    return *entry.blocks;
}

std::vector<Rect> OrganizerDocument::search(int page, std::string_view needle) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::search);
    fz_stext_page* text = impl_->plain_text_page(path_, page);
    if (!entry.search_text)
        entry.search_text = search_text(text);
    const std::string wanted(needle);
    return join_hits(search_quads(impl_->ctx, text, *entry.search_text, wanted.c_str()));
}

const FormFieldTable& OrganizerDocument::form_fields() {
    if (!impl_->fields) {
        FormFieldTable table;
        pdf_obj* fields = form_field_array(impl_->ctx, impl_->doc);
        if (pdf_is_array(impl_->ctx, fields)) {
            std::set<int> visited;
            const int n = pdf_array_len(impl_->ctx, fields);
            for (int i = 0; i < n; ++i) {
                walk_fields(impl_->ctx, pdf_array_get(impl_->ctx, fields, i), "", visited, table,
                            0);
            }
        }
        impl_->fields = std::move(table);
    }
    return *impl_->fields;
}

void OrganizerDocument::prepare(unsigned kinds) {
    const bool plain = (kinds & (page_kind::words | page_kind::search)) != 0;
    for (int page = 0; page < impl_->pages; ++page) {
        auto& entry = impl_->cache[static_cast<std::size_t>(page)];
        if (plain)
            impl_->plain_text_page(path_, page);
        if ((kinds & page_kind::text) && !entry.page_text)
            entry.page_text = build_page_text(impl_->ctx, impl_->text_page(path_, page));
        if ((kinds & page_kind::blocks) && !entry.blocks)
            entry.blocks = build_blocks(impl_->ctx, impl_->text_page(path_, page));
        const bool plain_ready =
            entry.text_page && (entry.plain_page || !has_image_block(entry.text_page));
        if (!plain_ready)
            continue;
        fz_stext_page* plain_text = entry.plain_page ? entry.plain_page : entry.text_page;
        if ((kinds & page_kind::words) && !entry.words)
            entry.words = build_words(impl_->ctx, plain_text);
        if ((kinds & page_kind::search) && !entry.search_text)
            entry.search_text = search_text(plain_text);
    }
}

unsigned OrganizerDocument::kinds_used() const {
    return impl_->used;
}

unsigned OrganizerDocument::recently_used_kinds() {
    return kinds_on_most_pages.load();
}

OrganizerDocument::~OrganizerDocument() {
    if (impl_ && impl_->used != 0) {
        kinds_last_used.store(impl_->used);
        kinds_on_most_pages.store(impl_->kinds_on_most());
    }
    // A disposal that declines drops the data at once, on this thread.
    if (const Disposal dispose = disposal.load(); impl_ && dispose)
        dispose(std::shared_ptr<Impl>(std::move(impl_)), origin_);
}

void OrganizerDocument::set_disposal(Disposal function) {
    disposal.store(function);
}

}  // namespace corvane
