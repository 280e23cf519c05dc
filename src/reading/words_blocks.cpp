#include "reading/mupdf_text.h"

// The word list and block list of a page as MuPDF's Python binding 1.21 gives them: a word is a
// maximal run of non-blank visible characters within a line, numbered by block, line and word;
// a block's text joins its lines with line breaks, and an image block is described in text.
// Both are cut from a text page built without pictures (words) or with them (blocks).

#include <string>

namespace corvane::mupdf {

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

}  // namespace corvane::mupdf
