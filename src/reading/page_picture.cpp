/*
 * Renders a PDF page through MuPDF into a PNG, with marks and a caption drawn over it, and lists a
 * page's form widgets. Painting loads the page twice: page_bounds first gives the width needed to
 * wrap the caption, then paint_page draws the page and, over it, the flat list that primitives
 * made from the drawing. That list holds bare pointers into strings owned by paint or its caller,
 * so they must live until paint_page returns. The helpers catch MuPDF's errors and copy the
 * message into a char buffer; the PagePainter methods throw it as DocumentError once fz_catch has
 * ended.
 */
#include "reading/page_picture.h"

#include <algorithm>
#include <cstring>
#include <deque>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "base/platform.h"

// As in the document reader, every fz_try lives in a function that only calls MuPDF on plain
// data prepared beforehand; nothing with a destructor is made between fz_try and fz_catch.

namespace corvane {

namespace {

// Counts the terminating zero. Each `error` buffer handed to the helpers must have this size,
// since copy_message writes up to its last byte.
constexpr std::size_t message_size = 512;

void copy_message(fz_context* ctx, char* out) {
    const char* message = fz_caught_message(ctx);
    std::strncpy(out, message ? message : "unknown error", message_size - 1);
    // strncpy leaves out the terminator when the message fills the buffer, so a long message is
    // cut to 511 characters here.
    out[message_size - 1] = '\0';
}

// Components run from 0 to 1, as MuPDF expects them for its RGB colour space.
struct Colour {
    float r, g, b;
};
constexpr Colour grey{0.65f, 0.65f, 0.65f};
constexpr Colour green{0.0f, 0.72f, 0.0f};
constexpr Colour red{0.92f, 0.0f, 0.0f};
constexpr Colour blue{0.0f, 0.3f, 1.0f};
constexpr Colour magenta{0.8f, 0.0f, 0.8f};
constexpr Colour teal{0.0f, 0.55f, 0.55f};
constexpr Colour black{0.0f, 0.0f, 0.0f};
constexpr Colour white{1.0f, 1.0f, 1.0f};

// One thing to draw, in page coordinates.
struct Primitive {
    // Plain data without a destructor, so that an array of these can be read inside fz_try. A
    // fill_rect ignores `width`.
    enum class Kind { stroke_rect, fill_rect, line, text } kind;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // text: x0, y0 is the baseline start
    Colour colour;
    float width = 0.5f;  // stroke width, or text size
    float alpha = 1.0f;
    // Borrowed: points into a caption line, a label of the drawing or an entry of `texts`, which
    // must stay unchanged until the page is painted.
    const char* text = nullptr;
};

constexpr float caption_size = 7.0f;
constexpr float caption_step = 9.0f;
constexpr float label_size = 5.5f;

// About the width of a text in Helvetica: half an em per character, a little more for capitals.
double estimated_width(const std::string& text, float size) {
    // For example "Total" counts 0.67 + 4 * 0.52 = 2.75 em, which is 19.25 points at size 7.
    double em = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80)
            continue;  // a UTF-8 continuation byte
        em += (c >= 'A' && c <= 'Z') ? 0.67 : 0.52;
    }
    return em * size;
}

// The caption's lines, each wrapped at a blank to fit `width` points.
std::vector<std::string> caption_lines(const std::vector<std::string>& caption, double width) {
    std::vector<std::string> lines;
    for (const auto& text : caption) {
        std::string line;
        std::size_t start = 0;
        // The `<=` lets an empty text through once, so an empty caption entry still gives a blank
        // line. After the last word `start` is size + 1, which ends the loop.
        while (start <= text.size()) {
            auto end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(start, end - start);
            const std::string longer = line.empty() ? word : line + " " + word;
            // A word is never split: one that is too wide by itself still goes onto the empty line
            // and runs past the width.
            if (!line.empty() && estimated_width(longer, caption_size) > width) {
                lines.push_back(line);
                // Four blanks indent the continuation, which tells it from the next caption entry.
                line = "    " + word;
            } else {
                line = longer;
            }
            start = end + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// The height of the band that holds `lines` caption lines.
float band_height(std::size_t lines) {
    // Three lines need 9 * 3 + 4 = 31 points: the last baseline then stands 4 points above the
    // page's top edge. No lines means no band, and the picture keeps the page's own height.
    return lines == 0 ? 0.0f : caption_step * float(lines) + 4;
}

// The drawing as primitives; the texts stay in `drawing` and `texts`. The caption's `lines`
// go into the band above the page.
std::vector<Primitive> primitives(const PageDrawing& drawing, const fz_rect& page,
                                  const std::vector<std::string>& lines,
                                  std::deque<std::string>& texts) {
    // The order in this list is the drawing order, so whatever is pushed later covers what came
    // before.
    std::vector<Primitive> out;
    auto stroke = [&](const Rect& r, Colour c, float width) {
        out.push_back({Primitive::Kind::stroke_rect, float(r.x0), float(r.y0), float(r.x1),
                       float(r.y1), c, width});
    };
    auto line = [&](double x0, double y0, double x1, double y1, Colour c, float width) {
        out.push_back(
            {Primitive::Kind::line, float(x0), float(y0), float(x1), float(y1), c, width});
    };
    auto text = [&](const std::string& s, double x, double y, Colour c, float size) {
        if (s.empty())
            return;
        // Only the address of the characters is kept, so `s` must never be a temporary; composed
        // strings go into `texts` first.
        out.push_back({Primitive::Kind::text, float(x), float(y), 0, 0, c, size, 1.0f, s.c_str()});
    };

    for (const auto& box : drawing.line_boxes)
        stroke(box, grey, 0.3f);
    for (const auto& widget : drawing.widgets) {
        stroke(widget.rect, teal, 0.8f);
        // A deque keeps its elements in place on push_back, so the pointers already stored stay
        // valid. A vector could move its strings when it grows and leave them dangling.
        texts.push_back(widget.label + " = " +
                        (widget.value.empty() ? std::string("(empty)") : widget.value));
        // Inside the box, on its lower edge, so that it never stands on the box above.
        const double height = widget.rect.y1 - widget.rect.y0;
        // A box 6 points high gets text of size 4.2; one 10 points high would get 7 and is held to
        // 5.5, with its baseline 2 points above the lower edge.
        const float size = float(std::clamp(height * 0.7, 3.0, double(label_size)));
        text(texts.back(), widget.rect.x0 + 1, widget.rect.y1 - std::max(1.0, height * 0.2), teal,
             size);
    }
    // Crosses first, so that the outline at a point stays visible on top of its cross.
    const auto cross_colour = [](const PageDrawing::PointMark& point) {
        // Grey wins over the corner's colour: a point that does not apply is grey whichever corner
        // it stands for.
        return point.not_applying ? grey : point.bottom_right ? magenta : blue;
    };
    for (const auto& point : drawing.points) {
        const Colour cross = cross_colour(point);
        line(point.x - 4, point.y, point.x + 4, point.y, cross, 0.6f);
        line(point.x, point.y - 4, point.x, point.y + 4, cross, 0.6f);
    }
    for (const auto& point : drawing.points) {
        if (point.picked.empty() && !point.not_applying) {
            stroke({point.x - point.x_tolerance, point.y - point.y_tolerance,
                    point.x + point.x_tolerance, point.y + point.y_tolerance},
                   red, 0.9f);
        }
        for (const auto& box : point.picked)
            stroke(box, green, 0.9f);
    }
    for (const auto& point : drawing.points) {
        const Colour cross = cross_colour(point);
        // An entry with boxes but no text still shows the bare mark, which tells "found but empty"
        // from "nothing found".
        texts.push_back(point.picked.empty() ? std::string() : "\u00bb " + point.text);
        const std::string& read = texts.back();
        if (point.bottom_right) {
            // Values that end at their point stand near the right margin: their label goes
            // under the point and the text read to the left of the box, both ending there.
            text(point.label, point.x - estimated_width(point.label, label_size), point.y + 7,
                 cross, label_size);
            if (!point.picked.empty()) {
                // With several boxes, the text read stands left of the first one here, and right
                // of the last one for top-left points.
                const Rect& first = point.picked.front();
                text(read, first.x0 - 2 - estimated_width(read, label_size), first.y1 - 1, green,
                     label_size);
            }
        } else {
            // The cross reaches 4 points to each side, so 4.5 keeps the label clear of its arm.
            text(point.label, point.x + 4.5, point.y - 2, cross, label_size);
            if (!point.picked.empty()) {
                const Rect& last = point.picked.back();
                text(read, last.x1 + 2, last.y1 - 1, green, label_size);
            }
        }
    }
    // The band comes last, so its white ground covers marks and labels of points near the top edge
    // that reach above the page.
    if (!lines.empty()) {
        const float top = page.y0 - band_height(lines.size());
        out.push_back({Primitive::Kind::fill_rect, page.x0, top, page.x1, page.y0, white, 0, 1.0f});
        out.push_back({Primitive::Kind::line, page.x0, page.y0, page.x1, page.y0, grey, 0.5f});
        for (std::size_t i = 0; i < lines.size(); ++i)
            text(lines[i], page.x0 + 4, top + caption_step * float(i + 1), black, caption_size);
    }
    return out;
}

void draw_primitive(fz_context* ctx, fz_device* dev, fz_font* font, fz_matrix ctm,
                    const Primitive& p) {
    const float colour[3] = {p.colour.r, p.colour.g, p.colour.b};
    fz_colorspace* rgb = fz_device_rgb(ctx);
    if (p.kind == Primitive::Kind::text) {
        // Created before fz_try: if this throws, there is nothing to drop yet and the error goes
        // straight to paint_page.
        fz_text* text = fz_new_text(ctx);
        fz_try(ctx) {
            // The negative vertical scale turns the glyphs upright, because font coordinates grow
            // upwards and page coordinates downwards.
            fz_show_string(ctx, text, font, fz_make_matrix(p.width, 0, 0, -p.width, p.x0, p.y0),
                           p.text, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
            fz_fill_text(ctx, dev, text, ctm, rgb, colour, p.alpha, fz_default_color_params);
        }
        fz_always(ctx) {
            fz_drop_text(ctx, text);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        // Leaving is allowed only here, after the try block: a return inside fz_try would skip the
        // unwinding of MuPDF's exception stack.
        return;
    }
    fz_path* path = fz_new_path(ctx);
    fz_stroke_state* stroke = nullptr;
    // `stroke` is set inside the try and read in fz_always. Without fz_var its value could be lost
    // when an error jumps out, and the stroke state would leak.
    fz_var(stroke);
    fz_try(ctx) {
        if (p.kind == Primitive::Kind::line) {
            fz_moveto(ctx, path, p.x0, p.y0);
            fz_lineto(ctx, path, p.x1, p.y1);
        } else {
            fz_rectto(ctx, path, p.x0, p.y0, p.x1, p.y1);
        }
        if (p.kind == Primitive::Kind::fill_rect) {
            fz_fill_path(ctx, dev, path, 0, ctm, rgb, colour, p.alpha, fz_default_color_params);
        } else {
            stroke = fz_new_stroke_state(ctx);
            stroke->linewidth = p.width;
            fz_stroke_path(ctx, dev, path, stroke, ctm, rgb, colour, p.alpha,
                           fz_default_color_params);
        }
    }
    fz_always(ctx) {
        fz_drop_stroke_state(ctx, stroke);
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Loads page `number` with its rotation set to 0, as the text extraction reads it.
fz_page* load_unrotated(fz_context* ctx, pdf_document* doc, int number) {
    pdf_obj* page_object = pdf_lookup_page_obj(ctx, doc, number);
    // The 0 goes into the page's own dictionary, where it overrides a value inherited from the
    // page tree without touching other pages. It changes the document in memory only.
    if (pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page_object, PDF_NAME(Rotate))) != 0)
        pdf_dict_put_int(ctx, page_object, PDF_NAME(Rotate), 0);
    return fz_load_page(ctx, &doc->super, number);
}

// Returns false with `error` filled when MuPDF fails; `bounds` may be used only after true.
bool page_bounds(fz_context* ctx, pdf_document* doc, int number, fz_rect* bounds, char* error) {
    fz_page* page = nullptr;
    volatile bool ok = true;
    fz_var(page);
    fz_try(ctx) {
        page = load_unrotated(ctx, doc, number);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = false;
    }
    return ok;
}

bool paint_page(fz_context* ctx, pdf_document* doc, fz_font* font, int number, float zoom,
                float band, const Primitive* prims, std::size_t count, const char* png, int* width,
                int* height, char* error) {
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    volatile bool ok = true;
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        page = load_unrotated(ctx, doc, number);
        const fz_matrix ctm = fz_scale(zoom, zoom);
        fz_rect bounds = fz_bound_page(ctx, page);
        bounds.y0 -= band;  // the caption's band above the page
        // The box keeps the page's coordinates, so its top is negative when there is a band and no
        // drawing needs shifting. A 612 by 792 page with a 31 point band at zoom 2 spans -62 to
        // 1584 and gives 1224 by 1646 pixels.
        const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        // A new pixmap's samples are not initialised, and a page seldom paints its own background:
        // 255 makes it white.
        fz_clear_pixmap_with_value(ctx, pix, 255);
        // The device gets the identity because the zoom is passed with each drawing call; setting
        // it here too would apply it twice.
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, page, dev, ctm, nullptr);
        for (std::size_t i = 0; i < count; ++i)
            draw_primitive(ctx, dev, font, ctm, prims[i]);
        // Closing finishes the pending drawing, so it must come before the pixmap is saved.
        fz_close_device(ctx, dev);
        fz_save_pixmap_as_png(ctx, pix, png);
        *width = pix->w;
        *height = pix->h;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        ok = false;
    }
    return ok;
}

// The widgets of a page: names in `names` (each freed by the caller with fz_free), boxes in
// `rects`, at most `capacity`; returns the number found, or -1 with `error` set.
int page_widgets(fz_context* ctx, pdf_document* doc, int number, char** names, fz_rect* rects,
                 int capacity, char* error) {
    fz_page* page = nullptr;
    volatile int found = 0;
    fz_var(page);
    fz_try(ctx) {
        page = load_unrotated(ctx, doc, number);
        // The same page under its PDF type, not a second reference, so only `page` is dropped.
        pdf_page* pdf = pdf_page_from_fz_page(ctx, page);
        for (pdf_annot* w = pdf_first_widget(ctx, pdf); w && found < capacity;
             w = pdf_next_widget(ctx, w)) {
            rects[found] = pdf_bound_widget(ctx, w);
            names[found] = pdf_field_name(ctx, pdf_annot_obj(ctx, w));
            found = found + 1;
        }
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        found = -1;
    }
    return found;
}

int open_pdf(fz_context* ctx, const char* path, pdf_document** doc, fz_font** font, char* error) {
    volatile int pages = -1;
    fz_try(ctx) {
        *doc = pdf_open_document(ctx, path);
        pages = fz_count_pages(ctx, &(*doc)->super);
        *font = fz_new_base14_font(ctx, "Helvetica");
    }
    fz_catch(ctx) {
        copy_message(ctx, error);
        // The page count may already be set when loading the font fails, so it is put back to -1.
        // A document opened by then stays in `*doc` for the owner to release.
        pages = -1;
    }
    return pages;
}

// Replaces MuPDF's default callbacks, which print to stderr. Thrown errors still carry their
// message to fz_catch.
void quiet(void*, const char*) {}

}  // namespace

struct PagePainter::Impl {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    fz_font* font = nullptr;
    int pages = 0;

    ~Impl() {
        // The context is null when it could not be created. Otherwise it goes last, because
        // dropping the font and the document needs it.
        if (!ctx)
            return;
        fz_drop_font(ctx, font);
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
};

PagePainter::PagePainter(const std::string& pdf_path)
    : path_(pdf_path), impl_(std::make_unique<Impl>()) {
    // Created without locks, so this context cannot be cloned for other threads.
    impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx)
        throw DocumentError("Cannot open '" + pdf_path + "': out of memory.");
    // The reader has already reported what MuPDF finds wrong with the file.
    fz_set_warning_callback(impl_->ctx, quiet, nullptr);
    fz_set_error_callback(impl_->ctx, quiet, nullptr);
    char error[message_size] = "";
    impl_->pages = open_pdf(impl_->ctx, pdf_path.c_str(), &impl_->doc, &impl_->font, error);
    // ~PagePainter does not run when the constructor throws, but the finished member impl_ is
    // destroyed and releases what was opened.
    if (impl_->pages < 0)
        throw DocumentError("Cannot open '" + pdf_path + "': " + error);
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
PagePainter::~PagePainter() = default;

int PagePainter::page_count() const {
    return impl_->pages;
}

std::vector<WidgetBox> PagePainter::widgets(int page) {
    // Pages count from 0 in the code and from 1 in messages: index 0 is reported as page 1.
    if (page < 0 || page >= impl_->pages)
        throw DocumentError("'" + path_ + "' has no page " + std::to_string(page + 1) + ".");
    constexpr int capacity = 4096;
    // Sized in full beforehand, since page_widgets fills plain arrays and cannot grow them.
    std::vector<char*> names(capacity, nullptr);
    std::vector<fz_rect> rects(capacity);
    char error[message_size] = "";
    const int found =
        page_widgets(impl_->ctx, impl_->doc, page, names.data(), rects.data(), capacity, error);
    std::vector<WidgetBox> boxes;
    for (int i = 0; i < std::max(found, 0); ++i) {
        const auto& r = rects[static_cast<std::size_t>(i)];
        char* name = names[static_cast<std::size_t>(i)];
        boxes.push_back({name ? std::string(name) : std::string(), {r.x0, r.y0, r.x1, r.y1}});
        // The name was allocated by MuPDF and must go back through the same context, after it has
        // been copied.
        fz_free(impl_->ctx, name);
    }
    if (found < 0)
        throw DocumentError("Cannot read the widgets of '" + path_ + "': " + error);
    return boxes;
}

std::pair<int, int> PagePainter::paint(int page, const PageDrawing& drawing,
                                       const std::filesystem::path& png, double zoom) {
    if (page < 0 || page >= impl_->pages)
        throw DocumentError("'" + path_ + "' has no page " + std::to_string(page + 1) + ".");
    char error[message_size] = "";
    fz_rect bounds;
    if (!page_bounds(impl_->ctx, impl_->doc, page, &bounds, error))
        throw DocumentError("Cannot render '" + path_ + "': " + error);
    std::deque<std::string> texts;
    // Leaves 4 points free on each side: a page 612 points wide wraps its caption at 604.
    const auto lines = caption_lines(drawing.caption, bounds.x1 - bounds.x0 - 8);
    const std::vector<Primitive> prims = primitives(drawing, bounds, lines, texts);
    const std::string target = platform::utf8_path(png);
    int width = 0, height = 0;
    // The band height must come from the same line count that primitives used, or the caption
    // would not fit the added space.
    if (!paint_page(impl_->ctx, impl_->doc, impl_->font, page, float(zoom),
                    band_height(lines.size()), prims.data(), prims.size(), target.c_str(), &width,
                    &height, error)) {
        throw DocumentError("Cannot render page " + std::to_string(page + 1) + " of '" + path_ +
                            "' into '" + target + "': " + error);
    }
    return {width, height};
}

}  // namespace corvane
