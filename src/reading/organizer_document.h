#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// A failure to open or read an organizer PDF; the message names the file.
class DocumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Page coordinates in PDF points, origin top left, y growing downwards.
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Rect&) const = default;
};

struct Span {
    std::string text;
};

struct Line {
    Rect bbox;  // union of the line's character boxes
    std::vector<Span> spans;
};

struct Block {
    int type = 0;  // 0 text, 1 image; an image block has no lines
    Rect bbox;
    std::vector<Line> lines;
};

// The structured text of one page, as MuPDF's dictionary output gives it.
struct PageText {
    std::vector<Block> blocks;
};

// One entry of a page's word list: a maximal run of non-blank characters within a line.
struct Word {
    Rect rect;
    std::string text;
    int block_number = 0;
    int line_number = 0;
    int word_number = 0;
};

// One entry of a page's block list; the text joins the block's lines with line breaks.
struct BlockEntry {
    Rect rect;
    std::string text;
    int block_number = 0;
    int type = 0;  // 0 text, 1 image
};

// A form field's "/V" and "/DV" entries as UTF-8 text, each present only when a field object of
// this name has it in its own dictionary (the first such object gives it), and the pages on
// which the field has a widget.
struct FormField {
    std::optional<std::string> value;          // "/V"
    std::optional<std::string> default_value;  // "/DV"
    std::vector<int> pages;                    // 0-based, in page order; empty without widgets
};

// A widget annotation of a page: the fully qualified name of its field, and the field's "/V"
// and "/DV" as the widget inherits them (its own, else the nearest of its /Parent chain).
struct PageWidget {
    std::string name;
    std::optional<std::string> value;
    std::optional<std::string> default_value;
};

// What MuPDF could not read of a document, as far as it was read so far.
struct DocumentDamage {
    // 0-based, in order: pages that could not be loaded, or whose objects or text could not
    // be wholly read (a file cut short, a missing object); in a file with objects lost outside
    // any page, also the pages read so far that hold no text at all.
    std::vector<int> pages;
    // Objects outside any page (cut short when the file was opened, or the form's fields)
    // could not be loaded.
    bool outside_pages = false;
    // The cross-reference table was rebuilt by scanning the file. Many sound files need that;
    // by itself it is no damage.
    bool repaired = false;

    bool any() const { return !pages.empty() || outside_pages; }
};

// The AcroForm fields by fully qualified name (the /T of the field and of its /Parent chain,
// joined by "."), one record per name, in the form's depth-first order: a name stands where
// it first occurs.
using FormFieldTable = std::vector<std::pair<std::string, FormField>>;

// What a reader asks of a document's pages, as bits.
namespace page_kind {
inline constexpr unsigned text = 1;    // page_text
inline constexpr unsigned words = 2;   // words
inline constexpr unsigned blocks = 4;  // blocks
inline constexpr unsigned search = 8;  // search
}  // namespace page_kind

// Why the file at `path` cannot be an organizer, found without opening it for MuPDF: "is not
// a regular file" (a folder, FIFO, socket or device), "is empty", "is not a PDF file" (no
// "%PDF-" in its first 1024 bytes); nothing for a file worth opening.
std::optional<std::string> unopenable_reason(const std::string& path);

// An organizer PDF opened with MuPDF for the reader's life. Each page's structured text, word
// list and block list are built at most once and kept; results never differ from a fresh
// extraction. An instance owns its own MuPDF context and may be handed to another thread, but
// is used by one thread at a time.
class OrganizerDocument {
  public:
    // Opens `path`. Throws DocumentError naming the file when it is no regular file, is
    // empty or is no PDF file (checked before anything opens it: opening a FIFO would wait for
    // a writer for ever; unopenable_reason), when MuPDF cannot open it, when it needs a
    // password, or when it has no pages.
    explicit OrganizerDocument(const std::string& path);
    ~OrganizerDocument();
    OrganizerDocument(const OrganizerDocument&) = delete;
    OrganizerDocument& operator=(const OrganizerDocument&) = delete;

    const std::string& path() const { return path_; }
    int page_count() const;

    // 0-based page numbers; a number out of range throws DocumentError. A page that MuPDF
    // cannot load or read gives what could be read of it (maybe nothing) and is noted in
    // damage(). A page whose content is drawn turned and whose /Rotate turns it back upright
    // is read as a viewer shows it; any other page is read with its /Rotate set aside. A glyph
    // drawn again over itself (the same character, font and size, nearly at the same place:
    // bold simulated by a printer driver) is read once.
    const PageText& page_text(int page);
    const std::vector<Word>& words(int page);
    const std::vector<BlockEntry>& blocks(int page);
    // Rectangles of every occurrence of `needle` (ASCII letters case-insensitive), in MuPDF's
    // search order; searched on the text page that the word list is cut from.
    std::vector<Rect> search(int page, std::string_view needle);

    // The AcroForm fields, read on first use. Without /AcroForm /Fields, the fields of the
    // pages' widget annotations (which viewers still show); a PDF without either gives an
    // empty table.
    const FormFieldTable& form_fields();
    // The widget annotations of a page, in the page's /Annots order.
    std::vector<PageWidget> page_widgets(int page);

    // What could not be read so far (pages and fields read until now).
    DocumentDamage damage() const;
    // The catalog holds a /Collection: a PDF portfolio, whose pages are only its cover.
    bool is_portfolio();
    // Some page holds a character that is not blank (builds every page's text).
    bool has_text();

    // Builds every page's results of the given page_kind bits ahead of use (for reading ahead
    // on another thread); search texts are built, the searches themselves run when asked.
    void prepare(unsigned kinds);
    // The page_kind bits asked for on this document so far.
    unsigned kinds_used() const;
    // The kinds asked for on most pages of the last document closed after use (page text
    // before any was): what the reader of the next file will most likely ask for everywhere.
    static unsigned recently_used_kinds();

    // Where a closed document's MuPDF data goes to be freed: the function receives the data
    // and the document's origin (see set_origin), and may have another thread free it; a
    // function that declines, or none, leaves it to the closing thread.
    using Disposal = bool (*)(std::shared_ptr<void>, int origin);
    static void set_disposal(Disposal disposal);
    // A number for the thread that built the document's data (-1, the default: unknown).
    void set_origin(int origin) { origin_ = origin; }
    int origin() const { return origin_; }

  private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
    int origin_ = -1;
};

}  // namespace corvane
