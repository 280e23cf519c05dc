#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reading/organizer_document.h"

namespace fixture {

// Which corner of a line's box (as our own extraction reports it) is placed on the point.
enum class Corner { top_left, bottom_right };

// One run of text of a line; consecutive runs that differ in font or size become spans.
struct SpanRun {
    std::string text;
    std::string font =
        "Helvetica";  // a base-14 font name: Helvetica, Helvetica-Bold, Times-Roman, Courier
    double size = 10;
};

// Builds PDFs in memory with MuPDF's pdf_* API: pages with text lines placed at chosen points,
// image blocks, and AcroForm text fields with /V and /DV, nested kids included.
class PdfBuilder {
  public:
    PdfBuilder();
    ~PdfBuilder();
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    // Adds a page (US Letter portrait by default) and returns its 0-based number.
    int add_page(double width = 612, double height = 792);

    // Places one line so that the chosen corner of its extracted box lands on (x, y).
    // Each call starts a block of its own.
    void add_text(int page, const std::string& text, double x, double y,
                  Corner corner = Corner::top_left, double size = 10,
                  const std::string& font = "Helvetica");
    // One line made of several spans (font or size changes between them).
    void add_line(int page, const std::vector<SpanRun>& spans, double x, double y,
                  Corner corner = Corner::top_left);
    // A small picture covering `rect`; it extracts as an image block without lines.
    void add_image(int page, const corvane::Rect& rect);

    // A text field with fully qualified name `name` ("a.b.c" makes the parents "a" and "a.b"
    // as non-terminal fields with kids). /V and /DV are set when given. The widget stands on
    // `page` at `rect` and shows no appearance text (so it adds nothing to the page text).
    void add_text_field(const std::string& name, std::optional<std::string> value,
                        std::optional<std::string> default_value, int page = 0,
                        corvane::Rect rect = {0, 0, 0, 0});

    // A text field `name` (parents as for add_text_field) holding /V and /DV itself, whose
    // widgets are kids without /T: one on each (page, rect).
    void add_text_field_with_widgets(const std::string& name, std::optional<std::string> value,
                                     std::optional<std::string> default_value,
                                     const std::vector<std::pair<int, corvane::Rect>>& widgets);
    // Replaces the form's /Fields by the fields of these fully qualified names, in this order
    // (a kid may be listed before its parent, or without it). Parents keep their /Kids. A name
    // given again takes the next field of that name.
    void list_fields(const std::vector<std::string>& names);

    // The PDF bytes; save() writes them to a file.
    std::string bytes();
    void save(const std::string& path);

    // Raw access for hostile fixtures (cycles in /Kids, odd value types): the pdf_document*
    // and fz_context* of the builder.
    void* raw_document();
    void* raw_context();

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace fixture
