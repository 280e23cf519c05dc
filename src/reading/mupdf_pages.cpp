#include "reading/mupdf_pages.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/utf8.h"

// MuPDF reports failures with setjmp/longjmp (fz_try). A longjmp must never leave a frame that
// holds a C++ object with a destructor, so every fz_try below lives in a small function that
// only calls MuPDF and copies the message into a plain buffer; the C++ side runs outside.

namespace corvane::mupdf {

namespace {

bool starts_with(const char* text, std::string_view prefix) {
    return std::string_view(text).substr(0, prefix.size()) == prefix;
}

// MuPDF's warnings that say an object, a page or its data could not be loaded: what a file cut
// short or otherwise broken gives. A stream whose /Length is wrong counts only in a file whose
// cross-reference table had to be rebuilt (sloppy producers write wrong lengths in sound files;
// in a repaired file it is a stream that was cut).
bool is_damage(const char* message, bool repaired) {
    for (const std::string_view prefix :
         {"cannot load object", "object out of range", "cannot find object",
          "non-page object in page tree", "content stream is not a stream", "premature end of data",
          "object missing 'endobj'", "cannot find page"}) {
        if (starts_with(message, prefix))
            return true;
    }
    return repaired && starts_with(message, "PDF stream Length incorrect");
}

// The kind of a warning: its text before the first parenthesis or digit ("cannot load object
// (41 0 R) into cache" and "... (42 0 R) ..." are one kind).
std::string warning_kind(const char* message) {
    std::string kind(message);
    const auto cut = kind.find_first_of("(0123456789");
    if (cut != std::string::npos)
        kind.resize(cut);
    while (!kind.empty() && kind.back() == ' ')
        kind.pop_back();
    return kind;
}

}  // namespace

void copy_message(fz_context* ctx, char* out) {
    const char* message = fz_caught_message(ctx);
    std::strncpy(out, message ? message : "unknown error", message_size - 1);
    out[message_size - 1] = '\0';
}

void MupdfDiagnostics::warning(const char* message) {
    // MuPDF folds a repeated warning into "... repeated N times...": it repeats the last.
    if (starts_with(message, "... repeated")) {
        if (last_was_damage)
            damaged();
        return;
    }
    if (starts_with(message, "repairing PDF document") || starts_with(message, "trying to repair"))
        repaired = true;
    last_was_damage = is_damage(message, repaired);
    if (last_was_damage)
        damaged();
    if (kinds_logged.insert(warning_kind(message)).second)
        logging::root()->info("MuPDF warning in {}: {}", one_line(file), one_line(message));
}

void MupdfDiagnostics::damaged() {
    if (page >= 0)
        damaged_pages.insert(page);
    else
        outside_pages = true;
}

void log_warning(void* diagnostics, const char* message) {
    static_cast<MupdfDiagnostics*>(diagnostics)->warning(message);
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

namespace {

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

}  // namespace

// Reads page `number` with the page's rotation set to 0 for the while, which gives the
// coordinates that MuPDF's Python binding reports (it sets a page's rotation to 0 while it
// extracts), which are the ones the mapping points were measured in; with `shown` the page is
// read with its rotation, as a viewer shows it. Builds the page's structured text with `flags`
// (`list` null) or its display list and bounds (`list` set). Returns false with `error` set
// when MuPDF fails.
bool read_page(fz_context* ctx, pdf_document* doc, int number, bool shown, int flags,
               fz_stext_page** text, fz_display_list** list, fz_rect* bounds, char* error) {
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
        if (!shown) {
            rotation = normalized_rotation(
                pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page_object, PDF_NAME(Rotate))));
        }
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

namespace {

// A device that only notes whether anything draws a picture: the only calls from which a text
// page built with pictures takes picture blocks.
struct PictureFinder {
    fz_device super;
    int pictures;
};

void found_picture(fz_context*, fz_device* dev, fz_image*, fz_matrix, float, fz_color_params) {
    reinterpret_cast<PictureFinder*>(dev)->pictures = 1;
}

void found_picture_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_colorspace*,
                        const float*, float, fz_color_params) {
    reinterpret_cast<PictureFinder*>(dev)->pictures = 1;
}

}  // namespace

// Whether the display list draws any picture; true when that cannot be told.
bool list_has_pictures(fz_context* ctx, fz_display_list* list) {
    fz_device* volatile device = nullptr;
    volatile int pictures = 1;
    fz_try(ctx) {
        device = fz_new_device_of_size(ctx, sizeof(PictureFinder));
        auto* finder = reinterpret_cast<PictureFinder*>(device);
        finder->pictures = 0;
        device->fill_image = found_picture;
        device->fill_image_mask = found_picture_mask;
        fz_run_display_list(ctx, list, device, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, device);
        pictures = finder->pictures;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx) {
        pictures = 1;
    }
    return pictures != 0;
}

// The page's /Rotate as a multiple of 90 in [0, 360); 0 when the page cannot be looked up.
int page_rotation(fz_context* ctx, pdf_document* doc, int number) {
    volatile int rotation = 0;
    fz_try(ctx) {
        pdf_obj* page_object = pdf_lookup_page_obj(ctx, doc, number);
        rotation = normalized_rotation(
            pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page_object, PDF_NAME(Rotate))));
    }
    fz_catch(ctx) {
        rotation = 0;
    }
    return rotation;
}

// A text page without any text: what a page that cannot be read gives. Null when even that
// fails (out of memory).
fz_stext_page* empty_text_page(fz_context* ctx) {
    fz_stext_page* volatile text = nullptr;
    fz_try(ctx) {
        text = fz_new_stext_page(ctx, fz_empty_rect);
    }
    fz_catch(ctx) {
        text = nullptr;
    }
    return text;
}

// How many of the page's characters stand upright (written left to right, not turned), and
// how many there are.
std::pair<int, int> upright_characters(const fz_stext_page* text) {
    int upright = 0;
    int all = 0;
    for (const fz_stext_block* block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            int chars = 0;
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                ++chars;
            all += chars;
            if (line->wmode == 0 && line->dir.x > 0.99f)
                upright += chars;
        }
    }
    return {upright, all};
}

bool has_image_block(const fz_stext_page* text) {
    for (const fz_stext_block* block = text->first_block; block; block = block->next) {
        if (block->type == FZ_STEXT_BLOCK_IMAGE)
            return true;
    }
    return false;
}

}  // namespace corvane::mupdf
