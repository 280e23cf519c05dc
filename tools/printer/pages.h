#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_builder.h"

namespace printer {

// The PDF producer that writes a printed organizer.
enum class Producer {
    // Our own PDF code (MuPDF's pdf_* API, fixture::PdfBuilder) with the base-14 fonts.
    base14,
    // reportlab, run by Debian's python3, with embedded subset TrueType fonts of the DejaVu
    // family (or of the Liberation family) in place of the base-14 fonts.
    reportlab_dejavu,
    reportlab_liberation,
};

// Every producer, ours first.
const std::vector<Producer>& all_producers();
// "base14", "reportlab-dejavu", "reportlab-liberation".
std::string producer_name(Producer producer);
// The producer of that name, or none.
std::optional<Producer> producer_named(const std::string& name);

// The pages of one organizer as the printers lay them out: text lines placed at points and text
// form fields, in the order they were added. Written out by a producer.
class Pages {
  public:
    // Adds a page (US Letter portrait by default) and returns its 0-based number.
    int add_page(double width = 612, double height = 792);

    // One line whose extracted box has its chosen corner on (x, y) (page points, origin top
    // left). `font` is a base-14 name (Helvetica, Helvetica-Bold, Helvetica-Oblique,
    // Times-Roman, Courier); the TrueType producers print it in their family's counterpart.
    void add_text(int page, const std::string& text, double x, double y,
                  fixture::Corner corner = fixture::Corner::top_left, double size = 10,
                  const std::string& font = "Helvetica");

    // A text field of fully qualified name `name` ("a.b.c") with /V and /DV when given, whose
    // widget stands on `page` at `rect` (page points, origin top left).
    void add_text_field(const std::string& name, std::optional<std::string> value,
                        std::optional<std::string> default_value, int page, corvane::Rect rect);

    // The pages as the reportlab producer reads them: {"pages": [{"width", "height", "texts":
    // [{"text", "x", "y", "corner", "size", "font"}], "fields": [{"name", "value", "default",
    // "rect": [x0, y0, x1, y1]}]}]}; an absent value or default is null.
    nlohmann::json description() const;

    // Writes the PDF to `path` through `producer`. Throws std::runtime_error when the producer
    // fails.
    void save(const std::string& path, Producer producer = Producer::base14) const;

  private:
    struct Page {
        double width = 0, height = 0;
    };
    struct Text {
        int page = 0;
        std::string text;
        double x = 0, y = 0;
        fixture::Corner corner = fixture::Corner::top_left;
        double size = 10;
        std::string font;
    };
    struct Field {
        std::string name;
        std::optional<std::string> value, default_value;
        int page = 0;
        corvane::Rect rect;
    };
    using Step = std::variant<Page, Text, Field>;

    void check_page(int page) const;
    void save_base14(const std::string& path) const;
    void save_reportlab(const std::string& path, const std::string& family) const;

    std::vector<Step> steps_;
    int page_count_ = 0;
};

}  // namespace printer
