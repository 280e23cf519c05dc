#pragma once

// Internal to src/reading: the calls into MuPDF that open a document and read its pages
// (mupdf_pages.cpp), each wrapping its fz_try so that no C++ object lives in a frame that a
// MuPDF error leaves by longjmp, and what MuPDF says while a document is read.

#include <cstddef>
#include <set>
#include <string>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace corvane::mupdf {

// The size of the buffers MuPDF's error messages are copied into.
constexpr std::size_t message_size = 512;

// Copies the message of the error just caught into `out` (message_size bytes).
void copy_message(fz_context* ctx, char* out);

// What MuPDF said while one document was read: each kind of warning goes to the log once,
// naming the file; warnings of damage mark the page being read then, or the document when no
// page was. One per document, whose own context reports to it (one thread at a time).
struct MupdfDiagnostics {
    std::string file;  // the file's name, for the log
    int page = -1;     // the page being read; -1 outside pages
    std::set<std::string> kinds_logged;
    std::set<int> damaged_pages;
    bool outside_pages = false;
    bool repaired = false;
    bool last_was_damage = false;

    // Takes one of MuPDF's warnings.
    void warning(const char* message);
    // Marks the page being read, or the document, as damaged.
    void damaged();
};

// Marks the page being read, so that MuPDF's warnings meanwhile are taken as that page's.
class ReadingPage {
  public:
    ReadingPage(MupdfDiagnostics& diagnostics, int page) : diagnostics_(diagnostics) {
        diagnostics_.page = page;
    }
    ~ReadingPage() { diagnostics_.page = -1; }
    ReadingPage(const ReadingPage&) = delete;
    ReadingPage& operator=(const ReadingPage&) = delete;

  private:
    MupdfDiagnostics& diagnostics_;
};

// The context's warning callback (`diagnostics` is the document's MupdfDiagnostics) and error
// callback.
void log_warning(void* diagnostics, const char* message);
void log_error(void*, const char* message);

// Opens `path` as a PDF; returns the page count, or -1 with `error` set.
int open_pdf(fz_context* ctx, const char* path, pdf_document** doc, int* needs_password,
             char* error);

// Reads page `number`; see mupdf_pages.cpp for the coordinates it gives. Builds the page's
// structured text with `flags` (`list` null) or its display list and bounds (`list` set).
// Returns false with `error` set when MuPDF fails.
bool read_page(fz_context* ctx, pdf_document* doc, int number, bool shown, int flags,
               fz_stext_page** text, fz_display_list** list, fz_rect* bounds, char* error);

// The structured text of a page from its display list. Null with `error` set on failure.
fz_stext_page* text_from_list(fz_context* ctx, fz_display_list* list, fz_rect bounds, int flags,
                              char* error);

// Whether the display list draws any picture; true when that cannot be told.
bool list_has_pictures(fz_context* ctx, fz_display_list* list);

// The page's /Rotate as a multiple of 90 in [0, 360); 0 when the page cannot be looked up.
int page_rotation(fz_context* ctx, pdf_document* doc, int number);

// A text page without any text: what a page that cannot be read gives. Null when even that
// fails (out of memory).
fz_stext_page* empty_text_page(fz_context* ctx);

// How many of the page's characters stand upright (written left to right, not turned), and
// how many there are.
std::pair<int, int> upright_characters(const fz_stext_page* text);

// Whether the text page holds a picture block.
bool has_image_block(const fz_stext_page* text);

}  // namespace corvane::mupdf
