/*
 * Turns PDF files into altered versions for tests: merged, rotated, cropped, rescaled, rasterised,
 * truncated or with changed form data. Most public functions pack their arguments into a plain
 * struct and call apply, which opens or creates a document, runs one change callback on it and
 * saves the result. The callbacks let MuPDF errors jump out to the fz_try around them in
 * change_document, so they must not be called from anywhere else. Drawing text twice needs
 * std::string between MuPDF calls and so runs its own sequence of guarded steps, while truncation
 * handles plain bytes without MuPDF.
 */
#include "pdf_shapes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

// MuPDF reports failures with longjmp: every function that runs inside fz_try below is plain C
// (no C++ object with a destructor); the C++ side turns a failure into an exception.

namespace fixture {

namespace {

// Capacity every `error` argument here must have, since the snprintf calls use it without seeing
// the real array.
constexpr std::size_t message_size = 512;

// What a shape changes in a document opened from a file (`src` null) or built anew.
using Change = void (*)(fz_context* ctx, pdf_document* doc, const void* args);

// Opens `in` (or makes a new document when `in` is null), applies `change`, saves to `out`.
// Returns 0 with `error` set when MuPDF fails.
int change_document(const char* in, const char* out, Change change, const void* args, char* error) {
    // Each call has a context of its own, so nothing carries over from one change to the next.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::snprintf(error, message_size, "out of memory");
        return 0;
    }
    pdf_document* doc = nullptr;
    volatile int ok = 1;
    // Lets fz_always see the document opened inside fz_try; otherwise it could drop the initial
    // null and leak.
    fz_var(doc);
    fz_try(ctx) {
        // scan_change opens its source with fz_open_document, which picks among registered
        // handlers and finds none without this call.
        fz_register_document_handlers(ctx);
        doc = in ? pdf_open_document(ctx, in) : pdf_create_document(ctx);
        // Runs under this fz_try, so an error in the callback skips the save and reaches fz_catch.
        change(ctx, doc, args);
        pdf_write_options options = pdf_default_write_options;
        pdf_save_document(ctx, doc, out, &options);
    }
    fz_always(ctx) {
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        // The message belongs to the context, so it is copied out before the context is dropped.
        std::snprintf(error, message_size, "%s", fz_caught_message(ctx));
        ok = 0;
    }
    fz_drop_context(ctx);
    return ok;
}

// The bridge from C++ to the guarded part: a null `in` means a new document, and a failure becomes
// an exception with the output path in it.
void apply(const Path* in, const Path& out, Change change, const void* args) {
    char error[message_size] = "";
    // Holds the path text for the whole call, because only a pointer into it is passed on.
    const std::string in_text = in ? in->string() : std::string();
    if (!change_document(in ? in_text.c_str() : nullptr, out.string().c_str(), change, args,
                         error)) {
        throw std::runtime_error("cannot write " + out.string() + ": " + error);
    }
}

// A new content stream holding `text`, as an indirect object of `doc`.
pdf_obj* new_content(fz_context* ctx, pdf_document* doc, const char* text) {
    // Made before fz_try: if this fails there is nothing to release yet.
    fz_buffer* buffer = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    pdf_obj* stream = nullptr;
    fz_try(ctx) {
        stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        // Passes the error on after the buffer is gone. On success the caller owns the returned
        // reference.
        fz_rethrow(ctx);
    }
    return stream;
}

// The page's content as an array: `before`, the page's own streams, `after`.
void wrap_contents(fz_context* ctx, pdf_document* doc, pdf_obj* page, const char* before,
                   const char* after) {
    // Borrowed from the page. The array must take its own references before /Contents is replaced
    // at the end, which may release this object.
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    pdf_obj* array = pdf_new_array(ctx, doc, 4);
    // A viewer reads the streams of the array as one program, so a q opened here is still in force
    // for the page's own streams and is closed by `after`.
    pdf_array_push_drop(ctx, array, new_content(ctx, doc, before));
    if (pdf_is_array(ctx, contents)) {
        // An existing array is copied element by element, because /Contents may hold streams but
        // no nested arrays.
        for (int i = 0; i < pdf_array_len(ctx, contents); ++i)
            pdf_array_push(ctx, array, pdf_array_get(ctx, contents, i));
    } else if (contents) {
        // A page without content skips both branches and ends up with only the two new streams.
        pdf_array_push(ctx, array, contents);
    }
    pdf_array_push_drop(ctx, array, new_content(ctx, doc, after));
    pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), array);
}

// Page attributes may stand on a parent node of the page tree, so the lookup has to climb; a plain
// one would miss an inherited box.
fz_rect media_box(fz_context* ctx, pdf_obj* page) {
    return pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox)));
}

// --- merge

// The files a new document is built from (merged pages, attachments).
struct MergeArgs {
    // Borrowed from apply_to_files, which keeps the strings alive during the change. The struct
    // stays plain so that a longjmp can pass over it.
    const char* const* sources;
    int count;
};

void merge_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const auto* args = static_cast<const MergeArgs*>(raw);
    // Collects the top-level fields of all sources. Fields of the same name from two files stay
    // separate entries.
    pdf_obj* all_fields = pdf_new_array(ctx, doc, 16);
    for (int s = 0; s < args->count; ++s) {
        pdf_document* src = pdf_open_document(ctx, args->sources[s]);
        // One map per source remembers what was copied. Page, annotations and fields must share
        // it: a widget merged with its field then becomes one object in the new file, reached from
        // both the page and the form.
        pdf_graft_map* map = pdf_new_graft_map(ctx, doc);
        const int pages = pdf_count_pages(ctx, src);
        for (int p = 0; p < pages; ++p) {
            // The current page count is the index after the last page, so pages keep the order of
            // the sources.
            const int to = pdf_count_pages(ctx, doc);
            pdf_graft_mapped_page(ctx, map, to, src, p);
            // Grafting a page leaves its annotations behind, so they are copied separately.
            pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, src, p), PDF_NAME(Annots));
            if (pdf_is_array(ctx, annots)) {
                // A widget's /P names its page in the source: the page object is not copied.
                for (int a = 0; a < pdf_array_len(ctx, annots); ++a)
                    pdf_dict_del(ctx, pdf_array_get(ctx, annots, a), PDF_NAME(P));
                pdf_obj* copied = pdf_graft_mapped_object(ctx, map, annots);
                pdf_dict_put_drop(ctx, pdf_lookup_page_obj(ctx, doc, to), PDF_NAME(Annots), copied);
            }
        }
        // Gives null when any key on the way is missing, and the loop condition then skips sources
        // without a form.
        pdf_obj* fields = pdf_dict_getl(ctx, pdf_trailer(ctx, src), PDF_NAME(Root),
                                        PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
        for (int f = 0; pdf_is_array(ctx, fields) && f < pdf_array_len(ctx, fields); ++f)
            pdf_array_push_drop(ctx, all_fields,
                                pdf_graft_mapped_object(ctx, map, pdf_array_get(ctx, fields, f)));
        pdf_drop_graft_map(ctx, map);
        pdf_drop_document(ctx, src);
    }
    // Sources without fields give a document without an AcroForm, not one with an empty list.
    if (pdf_array_len(ctx, all_fields) > 0) {
        pdf_obj* form = pdf_dict_put_dict(
            ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm), 2);
        pdf_dict_put(ctx, form, PDF_NAME(Fields), all_fields);
    }
    // The form has its own reference, so the local one goes in either case.
    pdf_drop_obj(ctx, all_fields);
}

// --- turn

void turn_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const int rotate = *static_cast<const int*>(raw);
    const int pages = pdf_count_pages(ctx, doc);
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, p);
        // Taken before the box is replaced, since the matrices depend on the old size and corner.
        const fz_rect box = media_box(ctx, page);
        const float w = box.x1 - box.x0;
        const float h = box.y1 - box.y0;
        char before[160];
        // The content turned so that /Rotate `rotate` shows it as it was.
        if (rotate == 90) {
            // The second cm acts first and moves the box's corner to the origin. The turn then
            // maps (x, y) to (h - y, x): on a 612 by 792 page the lower left corner goes to (792,
            // 0), which /Rotate 90 brings back to the lower left.
            std::snprintf(before, sizeof before, "q 0 1 -1 0 %g 0 cm 1 0 0 1 %g %g cm\n", h,
                          -box.x0, -box.y0);
        } else if (rotate == 270) {
            // Maps (x, y) to (y, w - x), so the lower left corner goes to the upper left at (0,
            // 612) and the viewer's turn by 270 returns it.
            std::snprintf(before, sizeof before, "q 0 -1 1 0 0 %g cm 1 0 0 1 %g %g cm\n", w,
                          -box.x0, -box.y0);
        } else {
            // The remaining case is 180, as turn_pages lets nothing else through: (x, y) goes to
            // (w - x, h - y) and the page size stays.
            std::snprintf(before, sizeof before, "q -1 0 0 -1 %g %g cm 1 0 0 1 %g %g cm\n", w, h,
                          -box.x0, -box.y0);
        }
        // The leading line break keeps Q apart from the last token of the page's own content.
        wrap_contents(ctx, doc, page, before, "\nQ\n");
        const bool swap = rotate != 180;
        // A quarter turn swaps the sides: 612 by 792 becomes 792 by 612.
        pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox),
                          fz_make_rect(0, 0, swap ? h : w, swap ? w : h));
        // A crop box in the old coordinates would cut the turned content in the wrong place.
        pdf_dict_del(ctx, page, PDF_NAME(CropBox));
        pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), rotate);
    }
}

// --- delete pages

struct PageRange {
    // Page numbers from 0, both ends included.
    int first, last;
};

void delete_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const auto* range = static_cast<const PageRange*>(raw);
    // Goes from the back so that the numbers still to be deleted stay right: 2 to 4 removes 4, 3,
    // 2. A first above last removes nothing.
    for (int p = range->last; p >= range->first; --p)
        pdf_delete_page(ctx, doc, p);
}

// --- draw twice

// The decoded content of page `page` (its streams joined by line breaks); fz_drop_buffer it.
// Null with `error` set when MuPDF fails.
fz_buffer* page_contents(fz_context* ctx, pdf_document* doc, int page, char* error) {
    // Volatile does for this pointer what fz_var does for `part`: fz_catch must see the value
    // assigned before the jump.
    fz_buffer* volatile joined = nullptr;
    fz_buffer* part = nullptr;
    fz_var(part);
    fz_try(ctx) {
        joined = fz_new_buffer(ctx, 1024);
        pdf_obj* contents =
            pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page), PDF_NAME(Contents));
        // /Contents may be one stream or an array of them; a single stream is treated as a list of
        // one.
        const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
        for (int i = 0; i < n; ++i) {
            pdf_obj* stream =
                pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
            part = pdf_load_stream(ctx, stream);
            fz_append_buffer(ctx, joined, part);
            // Keeps the last token of one stream from running into the first of the next.
            fz_append_byte(ctx, joined, '\n');
            fz_drop_buffer(ctx, part);
            // Cleared after the drop so that a failure in the next round does not release the same
            // buffer again.
            part = nullptr;
        }
    }
    // There is no fz_always because on success the joined buffer is handed to the caller; only a
    // failure releases it.
    fz_catch(ctx) {
        fz_drop_buffer(ctx, part);
        fz_drop_buffer(ctx, joined);
        joined = nullptr;
        std::snprintf(error, message_size, "%s", fz_caught_message(ctx));
    }
    return joined;
}

// Gives page `page` one content stream holding `data`. Returns 0 with `error` set when MuPDF
// fails.
int set_page_contents(fz_context* ctx, pdf_document* doc, int page, const char* data,
                      std::size_t size, char* error) {
    fz_buffer* buffer = nullptr;
    volatile int ok = 1;
    fz_var(buffer);
    fz_try(ctx) {
        buffer =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
        // Puts a new stream object under /Contents and leaves the old one untouched, so a stream
        // shared with another page does not change there.
        pdf_dict_put_drop(ctx, pdf_lookup_page_obj(ctx, doc, page), PDF_NAME(Contents),
                          pdf_add_stream(ctx, doc, buffer, nullptr, 0));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        std::snprintf(error, message_size, "%s", fz_caught_message(ctx));
        ok = 0;
    }
    return ok;
}

// `content` with each text object ("BT" to "ET") drawn again right after itself, moved by
// `moved` ("1 0 0 1 dx dy"): a printer driver's bold. Strings are skipped whole, so "BT" or
// "ET" inside them is no operator.
std::string with_text_drawn_twice(const std::string& content, const std::string& moved) {
    // Receives every character of the input in order; the repeats are inserted between them.
    std::string out;
    std::size_t block_start = std::string::npos;
    // White space or a PDF delimiter. strchr also finds the end of its own string, so a null byte
    // counts too, as PDF treats it as white space.
    const auto delimiter = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || std::strchr("()<>[]{}/%", c);
    };
    // True only for a whole token: the start or end of the content or a delimiter must stand on
    // each side, so a name such as /BTX does not match.
    const auto token_at = [&](std::size_t i, const char* token) {
        return content.compare(i, 2, token) == 0 && (i == 0 || delimiter(content[i - 1])) &&
               (i + 2 >= content.size() || delimiter(content[i + 2]));
    };
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        out += c;
        if (c == '(') {
            // A literal string: nested parentheses, backslash escapes.
            int depth = 1;
            while (++i < content.size() && depth > 0) {
                out += content[i];
                // An escaped character is copied together with its backslash, so an escaped
                // parenthesis does not change the depth.
                if (content[i] == '\\' && i + 1 < content.size())
                    out += content[++i];
                else if (content[i] == '(')
                    ++depth;
                else if (content[i] == ')')
                    --depth;
            }
            // The loop condition has already stepped past the closing parenthesis. Going back one
            // lets the outer loop's own step land on the next character.
            --i;
            continue;
        }
        if (token_at(i, "BT")) {
            // Remembers a position in `content`, not in `out`, because the block is copied from
            // the input later.
            block_start = i;
        } else if (token_at(i, "ET") && block_start != std::string::npos) {
            // Takes the T now, so that the repeat follows a complete ET and `i` marks the block's
            // last character.
            out += content[++i];  // the T of ET
            // With "1 0 0 1 0.3 0", the input "BT (a) Tj ET" is followed by a q, that matrix and
            // cm, the same block again and Q. The pair of q and Q limits the shift to the repeat.
            out += "\nq " + moved + " cm\n" + content.substr(block_start, i + 1 - block_start) +
                   "\nQ\n";
            // The block is finished, so an ET without a new BT is copied but repeats nothing.
            block_start = std::string::npos;
        }
    }
    return out;
}

int document_page_count(fz_context* ctx, pdf_document* doc) {
    // -1 marks failure and cannot be mistaken for a document without pages.
    volatile int pages = -1;
    fz_try(ctx) {
        pages = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        pages = -1;
    }
    return pages;
}

// On failure *doc keeps the value the caller gave it, so it should start as null to be droppable
// either way. The caller owns the opened document.
int open_for_change(fz_context* ctx, const char* path, pdf_document** doc, char* error) {
    volatile int ok = 1;
    fz_try(ctx) {
        *doc = pdf_open_document(ctx, path);
    }
    fz_catch(ctx) {
        std::snprintf(error, message_size, "%s", fz_caught_message(ctx));
        ok = 0;
    }
    return ok;
}

// Writes the document without dropping it; that stays with the caller on success and on failure.
int save_changed(fz_context* ctx, pdf_document* doc, const char* path, char* error) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_write_options options = pdf_default_write_options;
        pdf_save_document(ctx, doc, path, &options);
    }
    fz_catch(ctx) {
        std::snprintf(error, message_size, "%s", fz_caught_message(ctx));
        ok = 0;
    }
    return ok;
}

// --- form fields

void drop_form(fz_context* ctx, pdf_document* doc) {
    // Unlinks the form from the catalog only. Field objects that pages list as widgets are still
    // reachable through /Annots.
    pdf_dict_del(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm));
}

// Removes the form and every annotation of each page, links and notes included. Appearances are
// not drawn into the page first, so values visible only in widgets disappear.
void flatten_change(fz_context* ctx, pdf_document* doc, const void*) {
    drop_form(ctx, doc);
    const int pages = pdf_count_pages(ctx, doc);
    for (int p = 0; p < pages; ++p)
        pdf_dict_del(ctx, pdf_lookup_page_obj(ctx, doc, p), PDF_NAME(Annots));
}

// Leaves the widgets on their pages, giving a file with form annotations but no form that lists
// them.
void drop_acroform_change(fz_context* ctx, pdf_document* doc, const void*) {
    drop_form(ctx, doc);
}

// Replaces the text string under `key` of `node` by a stream holding the same bytes.
void string_to_stream(fz_context* ctx, pdf_document* doc, pdf_obj* node, pdf_obj* key) {
    pdf_obj* value = pdf_dict_get(ctx, node, key);
    // A missing value, a name or an existing stream is left as it is.
    if (!pdf_is_string(ctx, value))
        return;
    // Copies the raw bytes, so a UTF-16 string keeps its byte order mark and encoding. The copy
    // also has to exist before the put below releases the string.
    fz_buffer* buffer = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, value)),
        pdf_to_str_len(ctx, value));
    pdf_obj* stream = nullptr;
    fz_try(ctx) {
        stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
        // The dictionary takes the only reference to the new stream, so nothing is left for
        // fz_always but the buffer.
        pdf_dict_put_drop(ctx, node, key, stream);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void streams_in(fz_context* ctx, pdf_document* doc, pdf_obj* node, int depth) {
    // The depth limit ends the recursion when /Kids forms a cycle. Visiting a field again does no
    // harm, since its strings have already been replaced.
    if (!pdf_is_dict(ctx, node) || depth > 64)
        return;
    // Converted at every level, because a parent may hold the value for its kids.
    string_to_stream(ctx, doc, node, PDF_NAME(V));
    string_to_stream(ctx, doc, node, PDF_NAME(DV));
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; pdf_is_array(ctx, kids) && i < pdf_array_len(ctx, kids); ++i)
        streams_in(ctx, doc, pdf_array_get(ctx, kids, i), depth + 1);
}

void values_as_streams_change(fz_context* ctx, pdf_document* doc, const void*) {
    pdf_obj* fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                                    PDF_NAME(Fields), nullptr);
    // The array test makes a document without a form pass through unchanged.
    for (int i = 0; pdf_is_array(ctx, fields) && i < pdf_array_len(ctx, fields); ++i)
        streams_in(ctx, doc, pdf_array_get(ctx, fields, i), 0);
}

// --- crop and re-print

void crop_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const double inset = *static_cast<const double*>(raw);
    const int pages = pdf_count_pages(ctx, doc);
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, p);
        const fz_rect box = media_box(ctx, page);
        const auto i = static_cast<float>(inset);
        // Only the visible area shrinks and the content stays in the file. An inset of 36 on 0 0
        // 612 792 gives 36 36 576 756.
        pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox),
                          fz_make_rect(box.x0 + i, box.y0 + i, box.x1 - i, box.y1 - i));
    }
}

struct Reprint {
    // `scale` is a factor for the content; width and height are the new page size in points.
    double scale, width, height;
};

// Puts each page, scaled, in the middle of a new page size, as printing to another paper format
// does.
void reprint_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const auto* r = static_cast<const Reprint*>(raw);
    const int pages = pdf_count_pages(ctx, doc);
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, p);
        const fz_rect box = media_box(ctx, page);
        // Size of the scaled content, needed to centre it below.
        const double w = (box.x1 - box.x0) * r->scale;
        const double h = (box.y1 - box.y0) * r->scale;
        char before[160];
        // The corner goes to the origin first, then scaling and centring apply. At scale 0.5 a 612
        // by 792 page on the same size becomes 306 by 396 and is shifted by 153 and 198. Content
        // larger than the page gets a negative shift and is cut evenly.
        std::snprintf(before, sizeof before, "q %g 0 0 %g %g %g cm 1 0 0 1 %g %g cm\n", r->scale,
                      r->scale, (r->width - w) / 2, (r->height - h) / 2, -box.x0, -box.y0);
        wrap_contents(ctx, doc, page, before, "\nQ\n");
        pdf_dict_put_rect(
            ctx, page, PDF_NAME(MediaBox),
            fz_make_rect(0, 0, static_cast<float>(r->width), static_cast<float>(r->height)));
        // The old crop box belongs to the unscaled layout and would hide or misplace the result.
        pdf_dict_del(ctx, page, PDF_NAME(CropBox));
    }
}

// --- scan

void scan_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const char* source = static_cast<const char*>(raw);
    // Opened before fz_try, so a failure here has nothing else to release; after that fz_always
    // drops it.
    fz_document* src = fz_open_document(ctx, source);
    fz_pixmap* pixmap = nullptr;
    fz_image* image = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* resources = nullptr;
    fz_var(pixmap);
    fz_var(image);
    fz_var(contents);
    fz_var(resources);
    fz_try(ctx) {
        const int pages = fz_count_pages(ctx, src);
        for (int p = 0; p < pages; ++p) {
            fz_page* page = fz_load_page(ctx, src, p);
            // The bounds are those of the page as shown, so the new page gets the displayed size.
            // The loaded page is only needed for this.
            const fz_rect bounds = fz_bound_page(ctx, page);
            fz_drop_page(ctx, page);
            // The identity matrix renders one pixel per point, so a 612 by 792 page gives that
            // many pixels. Without alpha the background is opaque white.
            pixmap =
                fz_new_pixmap_from_page_number(ctx, src, p, fz_identity, fz_device_gray(ctx), 0);
            image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
            resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
            // The resources take over the reference to the image object under the name the content
            // uses.
            pdf_dict_puts_drop(ctx, xobjects, "Scan", pdf_add_image(ctx, doc, image));
            char text[96];
            const float w = bounds.x1 - bounds.x0;
            const float h = bounds.y1 - bounds.y0;
            // Scales the unit square of the image to the whole page. No text operators are
            // written, so the page has no text to extract.
            std::snprintf(text, sizeof text, "q %g 0 0 %g 0 0 cm /Scan Do Q\n", w, h);
            contents = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
            pdf_obj* added =
                pdf_add_page(ctx, doc, fz_make_rect(0, 0, w, h), 0, resources, contents);
            pdf_insert_page(ctx, doc, -1, added);
            pdf_drop_obj(ctx, added);
            fz_drop_buffer(ctx, contents);
            // Each pointer is cleared after its drop, because fz_always drops all of them again,
            // and null is then harmless.
            contents = nullptr;
            pdf_drop_obj(ctx, resources);
            resources = nullptr;
            fz_drop_image(ctx, image);
            image = nullptr;
            fz_drop_pixmap(ctx, pixmap);
            pixmap = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_document(ctx, src);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// --- a page of text in one font (portfolio cover, Type 3)

void add_text_page(fz_context* ctx, pdf_document* doc, pdf_obj* font, const char* text) {
    // Makes one Letter page whose only font is called F1, so `text` has to select /F1. The caller
    // keeps its own reference to the font.
    pdf_obj* resources = pdf_new_dict(ctx, doc, 1);
    fz_buffer* contents = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    fz_try(ctx) {
        pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), "F1", font);
        pdf_obj* page =
            pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
        // The page tree holds the page from here on, so the local reference can go.
        pdf_insert_page(ctx, doc, -1, page);
        pdf_drop_obj(ctx, page);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void portfolio_change(fz_context* ctx, pdf_document* doc, const void* raw) {
    const auto* args = static_cast<const MergeArgs*>(raw);
    // A standard font by name alone: no font file is embedded and viewers supply their own.
    pdf_obj* font = pdf_add_new_dict(ctx, doc, 3);
    pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "Helvetica");
    add_text_page(ctx, doc, font,
                  "BT /F1 12 Tf 72 720 Td (This portfolio holds the files attached.) Tj ET\n");
    pdf_drop_obj(ctx, font);

    // The attachments hang below the catalog in two places: /Collection asks for the portfolio
    // view, and /Names with /EmbeddedFiles lists the files themselves.
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* collection = pdf_dict_put_dict(ctx, root, PDF_NAME(Collection), 2);
    pdf_dict_put(ctx, collection, PDF_NAME(Type), PDF_NAME(Collection));
    pdf_dict_put(ctx, collection, PDF_NAME(View), PDF_NAME(D));
    pdf_obj* names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
    pdf_obj* files = pdf_dict_put_dict(ctx, names, PDF_NAME(EmbeddedFiles), 1);
    // Two places per file, since the list alternates names and file entries.
    pdf_obj* list = pdf_dict_put_array(ctx, files, PDF_NAME(Names), 2 * args->count);
    for (int i = 0; i < args->count; ++i) {
        // Read outside the fz_try of this round: a failure leaves no buffer behind and goes
        // straight to change_document.
        fz_buffer* contents = fz_read_file(ctx, args->sources[i]);
        // The attachment is named by what follows the last slash, or by the whole path when there
        // is none.
        const char* name = std::strrchr(args->sources[i], '/');
        name = name ? name + 1 : args->sources[i];
        fz_try(ctx) {
            // The two -1 values leave out the creation and modification times and the 0 leaves out
            // the checksum.
            pdf_obj* file_entry =
                pdf_add_embedded_file(ctx, doc, name, "application/pdf", contents, -1, -1, 0);
            // The name must come directly before its entry, as readers take the array in pairs.
            pdf_array_push_text_string(ctx, list, name);
            pdf_array_push_drop(ctx, list, file_entry);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, contents);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
}

// Makes text that can be drawn but not read by its glyphs: all of them are the same box, their
// names carry no meaning and there is no /ToUnicode map.
void type3_change(fz_context* ctx, pdf_document* doc, const void*) {
    pdf_obj* font = pdf_add_new_dict(ctx, doc, 10);
    pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type3));
    pdf_dict_put_rect(ctx, font, PDF_NAME(FontBBox), fz_make_rect(0, 0, 600, 700));
    // A thousand glyph units make one unit of font size, so a width of 600 at size 10 advances 6
    // points.
    pdf_dict_put_matrix(ctx, font, PDF_NAME(FontMatrix), fz_scale(0.001f, 0.001f));
    pdf_obj* procs = pdf_dict_put_dict(ctx, font, PDF_NAME(CharProcs), 10);
    pdf_obj* encoding = pdf_dict_put_dict(ctx, font, PDF_NAME(Encoding), 2);
    pdf_dict_put(ctx, encoding, PDF_NAME(Type), PDF_NAME(Encoding));
    pdf_obj* differences = pdf_dict_put_array(ctx, encoding, PDF_NAME(Differences), 11);
    // The number gives the code of the first name after it, and each further name takes the next
    // code.
    pdf_array_push_int(ctx, differences, 32);
    pdf_obj* widths = pdf_dict_put_array(ctx, font, PDF_NAME(Widths), 96);
    // Codes 32 to 127 each draw a box under a glyph name that says nothing ("g32").
    for (int code = 32; code < 128; ++code) {
        // Room for the longest name, g127, and its end.
        char name[8];
        std::snprintf(name, sizeof name, "g%d", code);
        pdf_array_push_name(ctx, differences, name);
        // d1 states an advance of 600 and the glyph's bounds. The box starts at 50 and is 500
        // wide, which leaves a gap of 100 between neighbours.
        pdf_dict_puts_drop(ctx, procs, name,
                           new_content(ctx, doc, "600 0 0 0 600 700 d1 50 0 500 700 re f"));
        // Has to agree with the advance in the glyph program, and the list needs one entry per
        // code from /FirstChar to /LastChar, 96 in all.
        pdf_array_push_int(ctx, widths, 600);
    }
    pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 32);
    pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 127);
    // The glyph programs use no fonts or images, so the dictionary stays empty.
    pdf_dict_put_dict(ctx, font, PDF_NAME(Resources), 0);
    add_text_page(ctx, doc, font,
                  "BT /F1 10 Tf 1 0 0 1 36 720 Tm (Client Organizer 2024) Tj "
                  "1 0 0 1 36 700 Tm (Wages, Pensions and Gambling Winnings) Tj ET\n");
    pdf_drop_obj(ctx, font);
}

}  // namespace

namespace {

// Builds a new document from the files `sources` with `change` (MergeArgs).
void apply_to_files(const std::vector<Path>& sources, const Path& out, Change change) {
    // Filled completely before any pointer is taken: growing the vector may move the strings, and
    // short ones keep their text inside themselves.
    std::vector<std::string> texts;
    for (const auto& source : sources)
        texts.push_back(source.string());
    std::vector<const char*> pointers;
    for (const auto& text : texts)
        pointers.push_back(text.c_str());
    const MergeArgs args{pointers.data(), static_cast<int>(pointers.size())};
    // Strings, pointers and args all outlive this call, which is as long as the change uses them.
    apply(nullptr, out, change, &args);
}

}  // namespace

void merge_pdfs(const std::vector<Path>& sources, const Path& out) {
    apply_to_files(sources, out, merge_change);
}

void turn_pages(const Path& in, const Path& out, int rotate) {
    // turn_change treats every value other than 90 and 270 as 180, so others have to be stopped
    // here, before an output is written.
    if (rotate != 90 && rotate != 180 && rotate != 270)
        throw std::invalid_argument("turn_pages: rotate must be 90, 180 or 270");
    apply(&in, out, turn_change, &rotate);
}

void cut_short(const Path& in, const Path& out, std::size_t length) {
    std::ifstream input(in, std::ios::binary);
    // The extra parentheses make this a variable; without them it would be read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // A length equal to the file size is allowed and copies the file whole.
    if (length > bytes.size())
        throw std::invalid_argument("cut_short: the file is shorter than that");
    std::ofstream(out, std::ios::binary) << bytes.substr(0, length);
}

void delete_pages(const Path& in, const Path& out, int first, int last) {
    const PageRange range{first, last};
    apply(&in, out, delete_change, &range);
}

// Goes page by page: decode the content, rewrite it as a C++ string, put it back, and save at the
// end. Each MuPDF step has its own fz_try, so no jump crosses a string here.
void draw_twice(const Path& in, const Path& out, double dx, double dy) {
    char moved[96];
    // A pure shift by dx and dy in points; the cm is added where it is used.
    std::snprintf(moved, sizeof moved, "1 0 0 1 %g %g", dx, dy);
    char error[message_size] = "";
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw std::runtime_error("out of memory");
    pdf_document* doc = nullptr;
    // From here each step runs only if all earlier ones worked, and the control flow still reaches
    // the cleanup below.
    bool ok = open_for_change(ctx, in.string().c_str(), &doc, error) != 0;
    const int pages = ok ? document_page_count(ctx, doc) : -1;
    ok = ok && pages >= 0;
    for (int page = 0; ok && page < pages; ++page) {
        fz_buffer* buffer = page_contents(ctx, doc, page, error);
        ok = buffer != nullptr;
        if (!ok)
            break;
        unsigned char* data = nullptr;
        const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
        // Copies the data into a string first, because the storage belongs to the buffer dropped
        // on the next line.
        const std::string twice =
            with_text_drawn_twice(std::string(reinterpret_cast<const char*>(data), size), moved);
        fz_drop_buffer(ctx, buffer);
        ok = set_page_contents(ctx, doc, page, twice.data(), twice.size(), error) != 0;
    }
    ok = ok && save_changed(ctx, doc, out.string().c_str(), error) != 0;
    // Runs for success and failure alike; the document may be null, and it must go before its
    // context.
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    if (!ok)
        throw std::runtime_error("cannot write " + out.string() + ": " + error);
}

void flatten(const Path& in, const Path& out) {
    apply(&in, out, flatten_change, nullptr);
}

void drop_acroform(const Path& in, const Path& out) {
    apply(&in, out, drop_acroform_change, nullptr);
}

void values_as_streams(const Path& in, const Path& out) {
    apply(&in, out, values_as_streams_change, nullptr);
}

void crop(const Path& in, const Path& out, double inset) {
    apply(&in, out, crop_change, &inset);
}

void reprint(const Path& in, const Path& out, double scale, double width, double height) {
    const Reprint args{scale, width, height};
    apply(&in, out, reprint_change, &args);
}

void scan(const Path& in, const Path& out) {
    const std::string source = in.string();
    // `source` is passed as the plain argument of the change, since the document that apply makes
    // is new and scan_change opens the input itself.
    apply(nullptr, out, scan_change, source.c_str());
}

void portfolio(const std::vector<Path>& attachments, const Path& out) {
    apply_to_files(attachments, out, portfolio_change);
}

void type3_page(const Path& out) {
    apply(nullptr, out, type3_change, nullptr);
}

}  // namespace fixture
