#pragma once

// Internal to src/reading: the builders that turn MuPDF's structured text and PDF objects into
// the document's results. Each concern has a file of its own: page_text.cpp (lines and spans
// with the character rules), words_blocks.cpp, text_search.cpp and form_fields.cpp.

#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "reading/organizer_document.h"

namespace corvane::mupdf {

inline Rect to_rect(const fz_rect& r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

inline void append_utf8(std::string& out, int c) {
    char buffer[8];
    const int n = fz_runetochar(buffer, c);
    out.append(buffer, static_cast<std::size_t>(n));
}

// A character's quad and box the way MuPDF's Python binding computes them (page_text.cpp).
fz_quad char_quad(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch);
fz_rect char_box(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch);
// Whether a character counts: its box lies wholly inside the page's area.
bool char_visible(const fz_rect& page_rect, const fz_rect& box);

// The page's blocks, lines and spans (page_text.cpp).
PageText build_page_text(fz_context* ctx, const fz_stext_page* text);

// The page's word list and block list (words_blocks.cpp).
std::vector<Word> build_words(fz_context* ctx, const fz_stext_page* text);
std::vector<BlockEntry> build_blocks(fz_context* ctx, const fz_stext_page* text);

// The text that search matches against, and the rectangles of every occurrence of `needle` in
// it (text_search.cpp); `text` is search_text(page).
std::string search_text(const fz_stext_page* page);
std::vector<Rect> search_page(fz_context* ctx, const fz_stext_page* page, const std::string& text,
                              std::string_view needle);

// The AcroForm fields of `doc` (form_fields.cpp); without /AcroForm /Fields, the fields of the
// pages' widgets; neither gives an empty table.
FormFieldTable read_form_fields(fz_context* ctx, pdf_document* doc);
// The widget annotations of page `page` (form_fields.cpp).
std::vector<PageWidget> read_page_widgets(fz_context* ctx, pdf_document* doc, int page);
// The catalog holds a /Collection (form_fields.cpp).
bool has_collection(fz_context* ctx, pdf_document* doc);

// Takes out of the text page the lines drawn again over a kept line and the characters drawn
// again over one of their own line (the same character, font and size at nearly the same
// place), and the lines and blocks left empty so (repeated_glyphs.cpp).
void drop_repeated_glyphs(fz_context* ctx, fz_stext_page* text);

}  // namespace corvane::mupdf
