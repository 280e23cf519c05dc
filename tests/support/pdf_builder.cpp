/*
 * Builds PDF fixtures in memory: pages, fonts, an image and form fields go into one MuPDF document
 * that is serialised on request. Drawing calls append operators to a content string held per page
 * in C++, then replace the page's whole content stream with it, so the string is the master copy.
 * Form fields have no such copy and are written straight into the AcroForm tree, where later calls
 * look them up by name. A page has to be added before anything is placed on it. Callers give y
 * measured downwards from the top; it is turned into PDF's upward y with the page height.
 */
#include "pdf_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

// Every fz_try lives in a small function that holds no C++ object with a destructor: MuPDF
// reports failures with longjmp, which must not skip destructors. The C++ side calls these
// helpers and turns a failure into an exception.

namespace fixture {

namespace {

// Size of every error buffer here. copy_message writes up to this many bytes without being told
// the real size, so a caller must pass an array of exactly this constant or larger.
constexpr std::size_t message_size = 512;

// Must run inside fz_catch, while the context still holds the caught message. snprintf cuts a long
// message and always ends it with a null byte.
void copy_message(fz_context* ctx, char* out) {
    const char* message = fz_caught_message(ctx);
    std::snprintf(out, message_size, "%s", message ? message : "unknown error");
}

int new_document(fz_context* ctx, pdf_document** doc, char* error) {
    // Changed only in fz_catch, after the jump has landed, so it needs no fz_var.
    int ok = 1;
    fz_try(ctx) {
        *doc = pdf_create_document(ctx);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Adds a page with an empty content stream at the end; returns the page object (owned).
int new_page(fz_context* ctx, pdf_document* doc, float width, float height, pdf_obj** page,
             char* error) {
    int ok = 1;
    // Both start as null because fz_always drops them whether or not they were reached, and
    // MuPDF's drop functions accept null.
    fz_buffer* contents = nullptr;
    pdf_obj* resources = nullptr;
    // fz_var keeps the value assigned inside fz_try visible after a longjmp. Without it the
    // cleanup could see the old null and leak the object.
    fz_var(contents);
    fz_var(resources);
    *page = nullptr;
    fz_try(ctx) {
        contents = fz_new_buffer(ctx, 16);
        resources = pdf_new_dict(ctx, doc, 2);
        *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), 0, resources, contents);
        // An empty buffer gives a page without /Contents; add the stream that text goes to.
        if (!pdf_dict_get(ctx, *page, PDF_NAME(Contents))) {
            // pdf_add_stream returns a reference of its own; the put_drop form hands it to the
            // page, so nothing is left to release.
            pdf_dict_put_drop(ctx, *page, PDF_NAME(Contents),
                              pdf_add_stream(ctx, doc, contents, nullptr, 0));
        }
        // pdf_add_page only creates the page object. It joins the page tree here, and -1 means
        // after the last page, which is why the index in Impl::pages equals the page number.
        pdf_insert_page(ctx, doc, -1, *page);
    }
    fz_always(ctx) {
        // The page keeps what it needs, so these local references go on success and on failure
        // alike.
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Replaces the data of the page's existing content stream in place. It relies on /Contents being a
// single stream, which new_page guarantees, and the object number stays the same however often it
// is called.
int set_contents(fz_context* ctx, pdf_document* doc, pdf_obj* page, const char* data,
                 std::size_t size, char* error) {
    int ok = 1;
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx) {
        // The bytes are copied, so the caller's string may grow or move afterwards.
        buffer =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
        // The final 0 says that the data is not compressed yet.
        pdf_update_stream(ctx, doc, pdf_dict_get(ctx, page, PDF_NAME(Contents)), buffer, 0);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Adds `ref` to the page's resources as /`kind` /`name`.
int put_resource(fz_context* ctx, pdf_obj* page, const char* kind, const char* name, pdf_obj* ref,
                 char* error) {
    int ok = 1;
    fz_try(ctx) {
        // Borrowed from the page, as is `group` below: neither may be dropped here.
        pdf_obj* resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        pdf_obj* group = pdf_dict_gets(ctx, resources, kind);
        // The dictionary of a kind is made on first use and found again later. Adding the same
        // name twice just overwrites the entry, so callers need not remember what they have
        // already registered.
        if (!group)
            group = pdf_dict_puts_dict(ctx, resources, kind, 4);
        pdf_dict_puts(ctx, group, name, ref);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// A base-14 font as a PDF font resource, and the font as MuPDF loads it back from the PDF
// (the object whose metrics the text extraction uses).
int new_font(fz_context* ctx, pdf_document* doc, const char* name, pdf_obj** ref,
             pdf_font_desc** desc, char* error) {
    int ok = 1;
    fz_font* font = nullptr;
    fz_var(font);
    *ref = nullptr;
    *desc = nullptr;
    fz_try(ctx) {
        // The built-in font is only the source for the two results below. Its Latin encoding has
        // to match the Windows-1252 codes that add_line writes.
        font = fz_new_base14_font(ctx, name);
        *ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
        *desc = pdf_load_font(ctx, doc, nullptr, *ref);
    }
    fz_always(ctx) {
        // Releases just the local font; the loaded description holds the one it uses. The caller
        // owns both *ref and *desc.
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// A 2x2 grey picture as an image XObject.
int new_image(fz_context* ctx, pdf_document* doc, pdf_obj** ref, char* error) {
    int ok = 1;
    fz_pixmap* pixmap = nullptr;
    fz_image* image = nullptr;
    fz_var(pixmap);
    fz_var(image);
    *ref = nullptr;
    fz_try(ctx) {
        // Two by two pixels in grey, with no separations and no alpha channel.
        pixmap = fz_new_pixmap(ctx, fz_device_gray(ctx), 2, 2, nullptr, 0);
        // 128 of 255 is a middle grey, set for all four pixels.
        fz_clear_pixmap_with_value(ctx, pixmap, 128);
        image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
        *ref = pdf_add_image(ctx, doc, image);
    }
    fz_always(ctx) {
        // The document has its own image object by now, so image and pixmap are only needed until
        // here.
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// The AcroForm /Fields array, made when missing.
int form_fields(fz_context* ctx, pdf_document* doc, pdf_obj** fields, char* error) {
    // On success *fields is a borrowed pointer: it stays valid while the form holds this array,
    // and put_field_list replaces the array.
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        if (!form) {
            form = pdf_add_new_dict(ctx, doc, 2);
            // The catalog takes over the reference, and `form` remains usable because the catalog
            // keeps the object alive.
            pdf_dict_put_drop(ctx, root, PDF_NAME(AcroForm), form);
        }
        *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
        if (!*fields)
            *fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// The kid of `container` (an array of field references) whose /T is `partial`, or null.
pdf_obj* find_field(fz_context* ctx, pdf_obj* container, const char* partial) {
    // The length of null or of something that is not an array is 0, so a field without /Kids
    // simply has no match.
    const int n = pdf_array_len(ctx, container);
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = pdf_array_get(ctx, container, i);
        pdf_obj* t = pdf_dict_get(ctx, kid, PDF_NAME(T));
        // Compares the decoded text as UTF-8 and stops at the first match. When two kids share a
        // name the earlier one wins; the result is borrowed from the container.
        if (pdf_is_string(ctx, t) && std::strcmp(pdf_to_text_string(ctx, t), partial) == 0)
            return kid;
    }
    return nullptr;
}

// A non-terminal field /T `partial` under `parent` (null for the top level), listed in
// `container`.
int new_parent_field(fz_context* ctx, pdf_document* doc, pdf_obj* container, pdf_obj* parent,
                     const char* partial, pdf_obj** field, char* error) {
    int ok = 1;
    fz_try(ctx) {
        *field = pdf_add_new_dict(ctx, doc, 4);
        pdf_dict_put_text_string(ctx, *field, PDF_NAME(T), partial);
        // The empty array is made at once because add_text_field descends into it for the next
        // part of the name.
        pdf_dict_put_array(ctx, *field, PDF_NAME(Kids), 2);
        if (parent)
            pdf_dict_put(ctx, *field, PDF_NAME(Parent), parent);
        // The container takes its own reference, so dropping ours on the next line leaves *field
        // valid for the caller.
        pdf_array_push(ctx, container, *field);
        pdf_drop_obj(ctx, *field);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Makes `widget` a widget annotation of `page` at `rect` with an empty normal appearance (so it
// adds nothing to the page's text) and lists it among the page's annotations. MuPDF errors
// pass on to the caller's fz_try.
void make_widget(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* widget, fz_rect rect) {
    fz_buffer* empty = nullptr;
    fz_var(empty);
    fz_try(ctx) {
        pdf_dict_put(ctx, widget, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, widget, PDF_NAME(Subtype), PDF_NAME(Widget));
        pdf_dict_put_rect(ctx, widget, PDF_NAME(Rect), rect);
        pdf_dict_put_int(ctx, widget, PDF_NAME(F), 4);
        pdf_dict_put(ctx, widget, PDF_NAME(P), page);
        empty = fz_new_buffer(ctx, 1);
        pdf_obj* appearance = pdf_new_dict(ctx, doc, 4);
        pdf_dict_put(ctx, appearance, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, appearance, PDF_NAME(Subtype), PDF_NAME(Form));
        // The box starts at the origin and has the widget's size: a rect from (100, 50) to (200,
        // 70) gives 0 0 100 20.
        pdf_dict_put_rect(ctx, appearance, PDF_NAME(BBox),
                          fz_make_rect(0, 0, rect.x1 - rect.x0, rect.y1 - rect.y0));
        pdf_obj* stream = pdf_add_stream(ctx, doc, empty, appearance, 0);
        pdf_drop_obj(ctx, appearance);
        pdf_obj* ap = pdf_dict_put_dict(ctx, widget, PDF_NAME(AP), 1);
        // The chain ends here: /AP holds /N, which holds the empty stream, and each level owns the
        // next.
        pdf_dict_put_drop(ctx, ap, PDF_NAME(N), stream);
        // /Annots is missing until the first widget of a page, so it is made then and extended
        // afterwards.
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        if (!annots)
            annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 4);
        // The page takes a reference of its own; the one from the field tree stays as it was. One
        // object is therefore reachable from both sides.
        pdf_array_push(ctx, annots, widget);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, empty);
    }
    fz_catch(ctx) {
        // Without the rethrow fz_catch would swallow the error and the caller would report
        // success.
        fz_rethrow(ctx);
    }
}

// A text field merged with its widget annotation on `page`. The widget has an empty normal
// appearance, so it adds nothing to the page's text.
int new_text_field(fz_context* ctx, pdf_document* doc, pdf_obj* container, pdf_obj* parent,
                   const char* partial, const char* value, const char* default_value, pdf_obj* page,
                   fz_rect rect, char* error) {
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* field = pdf_add_new_dict(ctx, doc, 12);
        // The container takes over the only reference before anything else is set. If a later step
        // fails there is nothing to drop, and `field` stays usable as a borrowed pointer.
        pdf_array_push_drop(ctx, container, field);
        pdf_dict_put_text_string(ctx, field, PDF_NAME(T), partial);
        pdf_dict_put(ctx, field, PDF_NAME(FT), PDF_NAME(Tx));
        // Null leaves the key out, while an empty string writes an empty /V. Tests can tell the
        // two apart.
        if (value)
            pdf_dict_put_text_string(ctx, field, PDF_NAME(V), value);
        if (default_value)
            pdf_dict_put_text_string(ctx, field, PDF_NAME(DV), default_value);
        if (parent)
            pdf_dict_put(ctx, field, PDF_NAME(Parent), parent);
        // Passing the field itself makes field and widget one dictionary, the usual form for a
        // field with a single widget.
        make_widget(ctx, doc, page, field, rect);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Serialises the document into a new buffer. On success the caller owns *bytes; on failure it is
// null, so only one of the two results needs handling.
int write_document(fz_context* ctx, pdf_document* doc, fz_buffer** bytes, char* error) {
    int ok = 1;
    fz_output* out = nullptr;
    fz_var(out);
    *bytes = nullptr;
    fz_try(ctx) {
        *bytes = fz_new_buffer(ctx, 4096);
        out = fz_new_output_with_buffer(ctx, *bytes);
        // A copy, because MuPDF wants a pointer it may write through.
        pdf_write_options options = pdf_default_write_options;
        pdf_write_document(ctx, doc, out, &options);
        // Closing flushes what the output still holds, so it has to come before the buffer is
        // read. Dropping alone does not finish an output.
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        // The half-written buffer is of no use to the caller and is released here. `*bytes` lives
        // in the caller's memory, so it needs no fz_var.
        fz_drop_buffer(ctx, *bytes);
        *bytes = nullptr;
        ok = 0;
    }
    return ok;
}

// Does not return, so code after a failed check may rely on the step having worked.
void fail(const std::string& what, const char* error) {
    throw std::runtime_error("PdfBuilder: " + what + ": " + error);
}

// UTF-8 to the code points of the text.
std::vector<int> code_points(const std::string& text) {
    std::vector<int> out;
    const char* p = text.c_str();
    // The loop ends at the first null byte, so text after an embedded one is left out.
    while (*p) {
        int c = 0;
        // Returns how many bytes were used, at least one, so the loop moves on even in malformed
        // UTF-8. The two bytes C3 A9 give the single value 233.
        p += fz_chartorune(&c, p);
        out.push_back(c);
    }
    return out;
}

// Fixed notation is required because PDF numbers have no exponent form: 12.5 becomes 12.500000,
// and a tiny value becomes zeros instead of 1e-07.
std::string format_number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

}  // namespace

// Owns all MuPDF state of one builder. Pointers in Page and Font are plain, so copying or moving
// these structs transfers no ownership; only ~Impl releases them.
struct PdfBuilder::Impl {
    struct Page {
        pdf_obj* object = nullptr;  // owned reference
        double width = 0, height = 0;
        // All operators drawn so far; flush writes them out as a whole.
        std::string content;
        // True while the last thing drawn is a text line that the next line could be joined to.
        // add_image sets it back to false.
        bool has_text = false;
        double last_baseline = 0;  // of the last line drawn, from the top
        double last_size = 0;
        // Whether /Sep is in this page's resources yet.
        bool has_break_image = false;
        // Number of pictures added, which also numbers their resource names Im1, Im2 and so on.
        int images = 0;
    };
    // A font ready for use: `ref` goes into page resources, `desc` supplies the metrics for
    // measuring, and `resource` is the name used in content streams.
    struct Font {
        pdf_obj* ref = nullptr;
        pdf_font_desc* desc = nullptr;
        std::string resource;
    };

    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    // add_page may move the elements, so a Page reference must not be kept across it.
    std::vector<Page> pages;
    // Keyed by font name. A map never moves its elements, so add_line may hold Font pointers while
    // it adds further fonts.
    std::map<std::string, Font> fonts;
    pdf_obj* image = nullptr;

    // Also clears up a half-built object when the constructor fails. The order matters: object
    // references first, then the document, and last the context that every drop call needs.
    ~Impl() {
        if (!ctx)
            return;
        for (auto& page : pages)
            pdf_drop_obj(ctx, page.object);
        for (auto& [name, font] : fonts) {
            pdf_drop_font(ctx, font.desc);
            pdf_drop_obj(ctx, font.ref);
        }
        pdf_drop_obj(ctx, image);
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }

    Page& page_at(int page) {
        if (page < 0 || page >= static_cast<int>(pages.size())) {
            throw std::out_of_range("PdfBuilder: no page " + std::to_string(page));
        }
        return pages[static_cast<std::size_t>(page)];
    }

    // Loads a font on first use and returns the shared entry afterwards, so a document holds each
    // named font once.
    Font& font(const std::string& name) {
        auto it = fonts.find(name);
        if (it != fonts.end())
            return it->second;
        char error[message_size] = "";
        Font f;
        if (!new_font(ctx, doc, name.c_str(), &f.ref, &f.desc, error))
            fail("font " + name, error);
        // Fonts are never removed, so the count gives a fresh name each time: F1 for the first, F2
        // for the second.
        f.resource = "F" + std::to_string(fonts.size() + 1);
        // The map's copy now holds the two references. `f` has no destructor, so they are not
        // released twice.
        return fonts.emplace(name, f).first->second;
    }

    // One grey image serves both real pictures and block separators on all pages. The pointer is
    // borrowed from Impl.
    pdf_obj* image_object() {
        if (!image) {
            char error[message_size] = "";
            if (!new_image(ctx, doc, &image, error))
                fail("image", error);
        }
        return image;
    }

    void use_resource(Page& page, const char* kind, const std::string& name, pdf_obj* ref) {
        char error[message_size] = "";
        if (!put_resource(ctx, page.object, kind, name.c_str(), ref, error))
            fail("resource", error);
    }

    // Must follow every change to page.content, otherwise bytes() would write the older stream.
    void flush(Page& page) {
        char error[message_size] = "";
        if (!set_contents(ctx, doc, page.object, page.content.data(), page.content.size(), error)) {
            fail("page contents", error);
        }
    }

    // MuPDF joins a text line into the block of the line drawn before it when the two stand
    // close together. An image between them ends the block; drawn outside the page, it shows
    // in no extraction.
    void separate_block(Page& page, double baseline, double size) {
        // Nothing to separate from: no line yet, or a picture has already ended the block.
        if (!page.has_text)
            return;
        // Lines further apart than four times the larger size count as separate already. With
        // sizes 10 and 12 the reach is 48, so baselines at 100 and 150 need no image.
        const double reach = 4 * std::max(size, page.last_size);
        if (std::fabs(baseline - page.last_baseline) > reach)
            return;
        // The resource entry is needed once per page, but the image is drawn again for each
        // separation.
        if (!page.has_break_image) {
            use_resource(page, "XObject", "Sep", image_object());
            page.has_break_image = true;
        }
        // Without scaling the image covers one point, from (-20, -20) to (-19, -19), below and
        // left of a page that starts at 0 0. The q and Q pair keeps the shift from reaching later
        // operators.
        page.content += "q 1 0 0 1 -20 -20 cm /Sep Do Q\n";
    }
};

// Creates the context, then the document in it. A constructor that throws never gets its
// destructor run, so both failure paths delete impl_ by hand.
PdfBuilder::PdfBuilder() : impl_(new Impl) {
    impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx) {
        delete impl_;
        throw std::runtime_error("PdfBuilder: no MuPDF context");
    }
    char error[message_size] = "";
    if (!new_document(impl_->ctx, &impl_->doc, error)) {
        delete impl_;
        // The message lives in the local array, so it survives the deletion of the context it came
        // from.
        fail("document", error);
    }
}

PdfBuilder::~PdfBuilder() {
    delete impl_;
}

int PdfBuilder::add_page(double width, double height) {
    char error[message_size] = "";
    Impl::Page page;
    page.width = width;
    page.height = height;
    if (!new_page(impl_->ctx, impl_->doc, static_cast<float>(width), static_cast<float>(height),
                  &page.object, error)) {
        fail("page", error);
    }
    // After this Impl is the owner of the page object and drops it at the end.
    impl_->pages.push_back(std::move(page));
    return static_cast<int>(impl_->pages.size()) - 1;
}

void PdfBuilder::add_text(int page, const std::string& text, double x, double y, Corner corner,
                          double size, const std::string& font) {
    // A single-span line, so measuring and block separation are the same for both calls.
    add_line(page, {SpanRun{text, font, size}}, x, y, corner);
}

// Works in two passes. The first encodes and measures all spans, because the start point depends
// on the total width and the tallest span. The second writes one text object with a font change
// per span.
void PdfBuilder::add_line(int page_number, const std::vector<SpanRun>& spans, double x, double y,
                          Corner corner) {
    Impl::Page& page = impl_->page_at(page_number);
    fz_context* ctx = impl_->ctx;

    // Measure the line as the extraction will: each character's box runs from the pen
    // position over its advance (the font's /Widths), and from the font's ascender to its
    // descender at the span's size.
    struct Run {
        Impl::Font* font;
        double size;
        // Windows-1252 bytes, one per character, exactly as they will be shown.
        std::string codes;
    };
    std::vector<Run> runs;
    double width = 0, above = 0, below = 0, largest = 0;
    bool first = true;
    for (const auto& span : spans) {
        Impl::Font& f = impl_->font(span.font);
        Run run{&f, span.size, {}};
        for (int c : code_points(span.text)) {
            int code = fz_windows_1252_from_unicode(c);
            // A character outside Windows-1252 is measured and drawn as a question mark, so the
            // computed width still fits the text on the page.
            if (code < 0)
                code = '?';
            run.codes.push_back(static_cast<char>(code));
            // Widths are in thousandths of the font size: 556 at size 10 adds 5.56 points.
            width += pdf_lookup_hmtx(ctx, f.desc, code).w / 1000.0 * span.size;
        }
        // Both metrics are fractions of the font size. The descender is normally negative because
        // it lies below the baseline.
        const double asc = fz_font_ascender(ctx, f.desc->font) * span.size;
        const double dsc = fz_font_descender(ctx, f.desc->font) * span.size;
        // The first span sets the bounds outright, so the starting zeros never take part in the
        // comparison. Later spans can only widen the box.
        above = first ? asc : std::max(above, asc);
        below = first ? dsc : std::min(below, dsc);
        largest = std::max(largest, span.size);
        first = false;
        runs.push_back(std::move(run));
    }
    // With y pointing down, the box runs from baseline - above to baseline - below. For y = 100,
    // an ascent of 9 puts the baseline at 109.
    double start_x = x, baseline = y + above;  // baseline measured from the top
    if (corner == Corner::bottom_right) {
        // The right edge is fixed, so the line starts its full width further left. With y = 100
        // and a descent of -2 the baseline is 98, which puts the lower edge at 100.
        start_x = x - width;
        baseline = y + below;
    }

    // Has to run before the line is appended and before last_baseline changes: the image must
    // precede the text in the stream, and the distance is taken to the previous line.
    impl_->separate_block(page, baseline, largest);
    // The matrix sets the start only once. Each Tj leaves the pen at its end, so the next span
    // follows directly, as the summed widths assume.
    std::string ops = "BT 1 0 0 1 " + format_number(start_x) + " " +
                      format_number(page.height - baseline) + " Tm\n";
    for (const auto& run : runs) {
        impl_->use_resource(page, "Font", run.font->resource, run.font->ref);
        ops += "/" + run.font->resource + " " + format_number(run.size) + " Tf <";
        // Unsigned, so that a code such as E9 prints as two digits and is not sign-extended. Hex
        // strings also spare the escaping of parentheses and backslashes.
        for (unsigned char c : run.codes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", c);
            ops += hex;
        }
        ops += "> Tj\n";
    }
    ops += "ET\n";
    page.content += ops;
    page.has_text = true;
    // Kept for the next call's separate_block, which compares its own baseline and size with
    // these.
    page.last_baseline = baseline;
    page.last_size = largest;
    impl_->flush(page);
}

// A widget annotation without /T on `page`, kid of `field`, with an empty appearance.
int new_widget_kid(fz_context* ctx, pdf_document* doc, pdf_obj* field, pdf_obj* page, fz_rect rect,
                   char* error) {
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* widget = pdf_add_new_dict(ctx, doc, 8);
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        // The kid array is made with the first widget and reused for the others.
        if (!kids)
            kids = pdf_dict_put_array(ctx, field, PDF_NAME(Kids), 2);
        // Ownership goes to the array first, so a failure in the steps below leaves no loose
        // reference.
        pdf_array_push_drop(ctx, kids, widget);
        // The kid has no name of its own; through /Parent it belongs to the field that holds /T
        // and the values.
        pdf_dict_put(ctx, widget, PDF_NAME(Parent), field);
        make_widget(ctx, doc, page, widget, rect);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Makes `fields` the form's /Fields array.
int put_field_list(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& fields,
                   char* error) {
    int ok = 1;
    fz_try(ctx) {
        // The form dictionary must already exist; list_fields makes sure of it by calling
        // form_fields first.
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        // Putting a new array releases the old one with its references, so the caller must hold
        // the listed fields itself. The vector belongs to the caller too, hence no destructor is
        // at risk in this fz_try.
        pdf_obj* list = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
        for (pdf_obj* field : fields)
            pdf_array_push(ctx, list, field);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = 0;
    }
    return ok;
}

// Splits at every dot and keeps empty parts: "a.b" gives a and b, "a." gives a and an empty part,
// and an empty name gives one empty part. The result therefore always has a last element.
std::vector<std::string> name_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = name.find('.', start);
        parts.push_back(
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

void PdfBuilder::add_image(int page_number, const corvane::Rect& rect) {
    Impl::Page& page = impl_->page_at(page_number);
    const std::string name = "Im" + std::to_string(++page.images);
    impl_->use_resource(page, "XObject", name, impl_->image_object());
    // An image fills the unit square, so the matrix scales it to the rect and moves its lower left
    // corner. On a 792 point page, y from 100 to 150 gives a height of 50 with the lower edge at
    // 642.
    page.content += "q " + format_number(rect.x1 - rect.x0) + " 0 0 " +
                    format_number(rect.y1 - rect.y0) + " " + format_number(rect.x0) + " " +
                    format_number(page.height - rect.y1) + " cm /" + name + " Do Q\n";
    // Text drawn after a picture starts a new block anyway.
    page.has_text = false;
    impl_->flush(page);
}

// Walks down the field tree along the dotted name, making missing parents on the way, and appends
// the text field under the last one. The final part is not looked up, so using a name twice gives
// two fields of that name.
void PdfBuilder::add_text_field(const std::string& name, std::optional<std::string> value,
                                std::optional<std::string> default_value, int page_number,
                                corvane::Rect rect) {
    fz_context* ctx = impl_->ctx;
    Impl::Page& page = impl_->page_at(page_number);
    char error[message_size] = "";
    pdf_obj* container = nullptr;
    if (!form_fields(ctx, impl_->doc, &container, error))
        fail("form", error);

    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = name.find('.', start);
        parts.push_back(
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    pdf_obj* parent = nullptr;
    // Covers all parts but the last. For "a.b.c" it passes a and b, and for a name without dots it
    // does nothing and the field goes to the top level.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        pdf_obj* existing = find_field(ctx, container, parts[i].c_str());
        if (!existing) {
            if (!new_parent_field(ctx, impl_->doc, container, parent, parts[i].c_str(), &existing,
                                  error)) {
                fail("field " + name, error);
            }
        }
        parent = existing;
        // Container and parent move down together: the next field is listed in these kids and
        // points back to this parent.
        container = pdf_dict_get(ctx, parent, PDF_NAME(Kids));
    }
    // Flipping y swaps the edges: the rect's lower edge y1 becomes the smaller PDF value y0.
    const fz_rect pdf_rect =
        fz_make_rect(static_cast<float>(rect.x0), static_cast<float>(page.height - rect.y1),
                     static_cast<float>(rect.x1), static_cast<float>(page.height - rect.y0));
    if (!new_text_field(ctx, impl_->doc, container, parent, parts.back().c_str(),
                        value ? value->c_str() : nullptr,
                        default_value ? default_value->c_str() : nullptr, page.object, pdf_rect,
                        error)) {
        fail("field " + name, error);
    }
}

void PdfBuilder::add_text_field_with_widgets(
    const std::string& name, std::optional<std::string> value,
    std::optional<std::string> default_value,
    const std::vector<std::pair<int, corvane::Rect>>& widgets) {
    if (widgets.empty())
        throw std::invalid_argument("field " + name + " needs a widget");
    // The field is made as usual with its first widget merged into it, then the widget keys
    // move to kids.
    add_text_field(name, std::move(value), std::move(default_value), widgets.front().first,
                   widgets.front().second);
    fz_context* ctx = impl_->ctx;
    pdf_obj* container = nullptr;
    char error[message_size] = "";
    if (!form_fields(ctx, impl_->doc, &container, error))
        fail("form", error);
    const auto parts = name_parts(name);
    pdf_obj* field = nullptr;
    // Follows the name from the top level. The inner loop does not stop at a match, so the last
    // one wins; add_text_field appends, which makes that the field just added.
    for (const auto& part : parts) {
        // The newest field of the name: the one just made.
        pdf_obj* found = nullptr;
        const int n = pdf_array_len(ctx, container);
        for (int i = 0; i < n; ++i) {
            pdf_obj* kid = pdf_array_get(ctx, container, i);
            pdf_obj* t = pdf_dict_get(ctx, kid, PDF_NAME(T));
            if (pdf_is_string(ctx, t) && part == pdf_to_text_string(ctx, t))
                found = kid;
        }
        field = found;
        container = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    }
    // Read before the keys are deleted below, since /P is the way back to the page that lists the
    // field.
    pdf_obj* first_page = pdf_dict_get(ctx, field, PDF_NAME(P));
    pdf_obj* annots = pdf_dict_get(ctx, first_page, PDF_NAME(Annots));
    // Runs backwards so that a deletion does not shift entries still to be visited.
    for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
        if (pdf_objcmp(ctx, pdf_array_get(ctx, annots, i), field) == 0)
            pdf_array_delete(ctx, annots, i);
    }
    // Only widget keys go. /T, /FT, /V, /DV and /Parent stay, leaving a pure field that can take
    // kids.
    for (pdf_obj* key : {PDF_NAME(Type), PDF_NAME(Subtype), PDF_NAME(Rect), PDF_NAME(F),
                         PDF_NAME(P), PDF_NAME(AP)}) {
        pdf_dict_del(ctx, field, key);
    }
    // Includes the first entry again, now as a kid: two widgets give a field with two kids and no
    // annotation of its own.
    for (const auto& [page_number, rect] : widgets) {
        Impl::Page& page = impl_->page_at(page_number);
        const fz_rect pdf_rect =
            fz_make_rect(static_cast<float>(rect.x0), static_cast<float>(page.height - rect.y1),
                         static_cast<float>(rect.x1), static_cast<float>(page.height - rect.y0));
        if (!new_widget_kid(ctx, impl_->doc, field, page.object, pdf_rect, error))
            fail("widget of " + name, error);
    }
}

// Resolves every name against the current tree first and replaces the array only when all were
// found, so an unknown name leaves the form's list unchanged.
void PdfBuilder::list_fields(const std::vector<std::string>& names) {
    fz_context* ctx = impl_->ctx;
    pdf_obj* top = nullptr;
    char error[message_size] = "";
    if (!form_fields(ctx, impl_->doc, &top, error))
        fail("form", error);
    // Borrowed pointers until they are kept below.
    std::vector<pdf_obj*> listed;
    std::map<std::string, int> earlier;  // a name listed again takes the next field of the name
    for (const auto& name : names) {
        pdf_obj* container = top;
        pdf_obj* field = nullptr;
        const auto parts = name_parts(name);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            // Only the last part counts repeats. Listing "a.b" twice gives skip 0 and then 1,
            // while the parent "a" is the first match both times.
            int skip = p + 1 == parts.size() ? earlier[name]++ : 0;
            field = nullptr;
            // A field without /Kids leaves container null, which counts as no entries and leads to
            // the exception below.
            const int n = container ? pdf_array_len(ctx, container) : 0;
            for (int i = 0; i < n && !field; ++i) {
                pdf_obj* kid = pdf_array_get(ctx, container, i);
                pdf_obj* t = pdf_dict_get(ctx, kid, PDF_NAME(T));
                // The counter drops only when the name matches, since && stops earlier. With skip
                // 1 the first match fails the test and lowers it to 0, and the second is taken.
                if (pdf_is_string(ctx, t) && parts[p] == pdf_to_text_string(ctx, t) &&
                    skip-- == 0) {
                    field = kid;
                }
            }
            if (!field)
                throw std::invalid_argument("no field " + name);
            container = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        }
        listed.push_back(field);
    }
    // The array is replaced: keep the listed fields alive meanwhile.
    for (pdf_obj* field : listed)
        pdf_keep_obj(ctx, field);
    // The result is stored and tested after the references are dropped, because throwing at once
    // would leak them.
    const int ok = put_field_list(ctx, impl_->doc, listed, error);
    for (pdf_obj* field : listed)
        pdf_drop_obj(ctx, field);
    if (!ok)
        fail("field list", error);
}

std::string PdfBuilder::bytes() {
    char error[message_size] = "";
    fz_buffer* buffer = nullptr;
    if (!write_document(impl_->ctx, impl_->doc, &buffer, error))
        fail("write", error);
    unsigned char* data = nullptr;
    // Points into the buffer without copying, so the string has to be built before the buffer is
    // dropped.
    const std::size_t size = fz_buffer_storage(impl_->ctx, buffer, &data);
    std::string out(reinterpret_cast<const char*>(data), size);
    fz_drop_buffer(impl_->ctx, buffer);
    return out;
}

void PdfBuilder::save(const std::string& path) {
    const std::string data = bytes();
    // Binary mode keeps line ends as they are; changed bytes would break the offsets in the PDF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream in a failed state as well, so one test covers opening and
    // writing.
    if (!out)
        throw std::runtime_error("PdfBuilder: cannot write " + path);
}

// The pointer stays owned by the builder and ends with it. A page's content stream edited through
// it is overwritten by the next drawing call on that page.
void* PdfBuilder::raw_document() {
    return impl_->doc;
}
void* PdfBuilder::raw_context() {
    return impl_->ctx;
}

}  // namespace fixture
