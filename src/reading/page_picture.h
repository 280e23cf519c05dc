#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reading/organizer_document.h"

namespace corvane {

// What a page picture shows over the rendered page, in page coordinates (points, origin top
// left, the page unrotated as the text extraction reads it).
struct PageDrawing {
    // Lines of text in a band added above the page (so that they never hide its top lines);
    // a line wider than the page is wrapped.
    std::vector<std::string> caption;
    // Every text line's box, drawn thin and grey.
    std::vector<Rect> line_boxes;

    // A point looked up on the page: a cross at the point (blue for a top-left corner, magenta
    // for a bottom-right one) with its label; each box the lookup took outlined in green with the
    // text read beside it, or, when it took none, the tolerance around the point outlined in red.
    // A point that does not apply to the page (a reader's alternative point, looked at in vain
    // before or after the one that found the text) is drawn grey, without the red outline.
    struct PointMark {
        double x = 0, y = 0;
        bool bottom_right = false;
        bool not_applying = false;
        std::string label;
        std::vector<Rect> picked;
        std::string text;
        double x_tolerance = 3, y_tolerance = 3;
    };
    std::vector<PointMark> points;

    // A form field's widget outlined in teal, with its label and the value read inside it.
    struct WidgetMark {
        Rect rect;
        std::string label;
        std::string value;
    };
    std::vector<WidgetMark> widgets;
};

// A widget of a page: its field's fully qualified name and its box.
struct WidgetBox {
    std::string name;
    Rect rect;
};

// Renders the pages of one PDF with MuPDF into PNG pictures. Opens the file with its own MuPDF
// context, so that each thread can render with a painter of its own; one painter is used by one
// thread at a time.
class PagePainter {
  public:
    // Throws DocumentError naming the file when MuPDF cannot open it.
    explicit PagePainter(const std::string& pdf_path);
    ~PagePainter();
    PagePainter(const PagePainter&) = delete;
    PagePainter& operator=(const PagePainter&) = delete;

    int page_count() const;

    // The widgets of page `page` (0-based) with their boxes, in the page's annotation order.
    std::vector<WidgetBox> widgets(int page);

    // Renders page `page` at `zoom` times its size below the caption's band, draws `drawing`
    // over it and writes the picture to `png` with MuPDF's PNG writer. Returns the picture's
    // width and height in pixels. Throws DocumentError when MuPDF fails or the file cannot be
    // written.
    std::pair<int, int> paint(int page, const PageDrawing& drawing,
                              const std::filesystem::path& png, double zoom = 2);

  private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
