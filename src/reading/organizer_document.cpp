#include "reading/organizer_document.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/logging.h"
#include "base/utf8.h"
#include "reading/mupdf_text.h"

// MuPDF reports failures with setjmp/longjmp (fz_try). A longjmp must never leave a frame that
// holds a C++ object with a destructor, so every fz_try below lives in a small function that
// only calls MuPDF and copies the message into a plain buffer; the C++ side runs outside.

namespace corvane {

namespace {

constexpr int page_text_flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                FZ_STEXT_MEDIABOX_CLIP | FZ_STEXT_PRESERVE_IMAGES;
constexpr int word_flags =
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

constexpr std::size_t message_size = 512;

void copy_message(fz_context* ctx, char* out) {
    const char* message = fz_caught_message(ctx);
    std::strncpy(out, message ? message : "unknown error", message_size - 1);
    out[message_size - 1] = '\0';
}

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

    void warning(const char* message) {
        // MuPDF folds a repeated warning into "... repeated N times...": it repeats the last.
        if (starts_with(message, "... repeated")) {
            if (last_was_damage)
                damaged();
            return;
        }
        if (starts_with(message, "repairing PDF document") ||
            starts_with(message, "trying to repair"))
            repaired = true;
        last_was_damage = is_damage(message, repaired);
        if (last_was_damage)
            damaged();
        if (kinds_logged.insert(warning_kind(message)).second)
            logging::root()->info("MuPDF warning in {}: {}", one_line(file), one_line(message));
    }

    void damaged() {
        if (page >= 0)
            damaged_pages.insert(page);
        else
            outside_pages = true;
    }
};

namespace {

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

}  // namespace

namespace {

// The kinds asked for on the last document closed after use: on any of its pages, and on most
// of them (words and search count together, as they read the same text page).
std::atomic<unsigned> kinds_last_used{page_kind::text};
std::atomic<unsigned> kinds_on_most_pages{page_kind::text};

std::atomic<OrganizerDocument::Disposal> disposal{nullptr};

}  // namespace

struct OrganizerDocument::Impl {
    struct PageCache {
        fz_stext_page* text_page = nullptr;   // with pictures: page text and blocks
        fz_stext_page* plain_page = nullptr;  // without, for words and search; only built
                                              // when the page has pictures
        fz_display_list* list = nullptr;      // kept while a text page may still be built
        fz_rect bounds{};
        unsigned asked = 0;  // the kinds asked for on this page
        std::optional<PageText> page_text;
        std::optional<std::vector<Word>> words;
        std::optional<std::vector<BlockEntry>> blocks;
        std::optional<std::string> search_text;  // built on the first search of the page
        bool turned = false;  // read as a viewer shows it (content turned, /Rotate back)
    };

    MupdfDiagnostics diagnostics;
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    int pages = 0;
    std::vector<PageCache> cache;
    std::optional<FormFieldTable> fields;

    unsigned used = 0;  // the PageKinds asked for

    void note(int page, unsigned kind);
    unsigned kinds_on_most() const;

    bool expects_plain_pages() const;
    fz_stext_page* new_text_page(int page, int flags, bool from_list);
    fz_stext_page* text_from_page_list(int page, int flags);
    void drop_page_list(int page);
    fz_stext_page* build_first_page(int page, int flags, bool from_list);
    void build_text_page(int page, bool from_list);
    fz_stext_page* text_page(int page);
    fz_stext_page* plain_text_page(int page);

    ~Impl() {
        if (!ctx)
            return;
        for (auto& page : cache) {
            fz_drop_stext_page(ctx, page.text_page);
            fz_drop_stext_page(ctx, page.plain_page);
            fz_drop_display_list(ctx, page.list);
        }
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
};

OrganizerDocument::OrganizerDocument(const std::string& path)
    : path_(path), impl_(std::make_unique<Impl>()) {
    impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx)
        throw DocumentError("Cannot open '" + path + "': out of memory.");
    fz_context* ctx = impl_->ctx;
    impl_->diagnostics.file = std::filesystem::path(path).filename().string();
    fz_set_warning_callback(ctx, log_warning, &impl_->diagnostics);
    fz_set_error_callback(ctx, log_error, nullptr);
    if (const auto reason = unopenable_reason(path))
        throw DocumentError(impl_->diagnostics.file + " " + *reason);

    char error[message_size] = "";
    int needs_password = 0;
    const int pages = open_pdf(ctx, path.c_str(), &impl_->doc, &needs_password, error);
    fz_flush_warnings(ctx);
    if (needs_password) {
        throw DocumentError("Cannot open '" + path +
                            "': the PDF is encrypted and needs a password.");
    }
    if (pages < 0)
        throw DocumentError("Cannot open '" + path + "': " + error);
    if (pages == 0 && impl_->diagnostics.repaired) {
        throw DocumentError("Cannot open '" + path +
                            "': the file is damaged (cut short?) and no page could be read.");
    }
    if (pages == 0)
        throw DocumentError("Cannot open '" + path + "': the PDF has no pages.");
    impl_->pages = pages;
    impl_->cache.resize(static_cast<std::size_t>(pages));
}

int OrganizerDocument::page_count() const {
    return impl_->pages;
}

namespace {

void check_page(const std::string& path, int page, int pages) {
    if (page < 0 || page >= pages) {
        throw DocumentError("Page " + std::to_string(page + 1) + " of '" + path +
                            "' does not exist (the file has " + std::to_string(pages) + " pages).");
    }
}

}  // namespace

namespace {

bool has_image_block(const fz_stext_page* text) {
    for (const fz_stext_block* block = text->first_block; block; block = block->next) {
        if (block->type == FZ_STEXT_BLOCK_IMAGE)
            return true;
    }
    return false;
}

}  // namespace

void OrganizerDocument::Impl::note(int page, unsigned kind) {
    used |= kind;
    cache[static_cast<std::size_t>(page)].asked |= kind;
}

unsigned OrganizerDocument::Impl::kinds_on_most() const {
    // Words and search read the same text page: when it is needed on most pages, so are both.
    const unsigned plain = page_kind::words | page_kind::search;
    unsigned kinds = 0;
    for (const unsigned kind :
         {page_kind::text, page_kind::words, page_kind::blocks, page_kind::search, plain}) {
        const auto asked = std::count_if(cache.begin(), cache.end(),
                                         [kind](const PageCache& c) { return c.asked & kind; });
        if (2 * asked > pages)
            kinds |= kind & used;
    }
    return kinds;
}

bool OrganizerDocument::Impl::expects_plain_pages() const {
    return ((used | kinds_last_used.load()) & (page_kind::words | page_kind::search)) != 0;
}

namespace {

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

}  // namespace

// A new text page of `page` with `flags`: from the page's display list (made on first use and
// kept until the page needs it no more) or from the page itself. A page that MuPDF cannot read
// is damaged and gives an empty text page. Glyphs drawn twice are taken once.
fz_stext_page* OrganizerDocument::Impl::new_text_page(int page, int flags, bool from_list) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    char error[message_size] = "";
    fz_stext_page* text = nullptr;
    {
        ReadingPage reading(diagnostics, page);
        if (!from_list) {
            if (!read_page(ctx, doc, page, entry.turned, flags, &text, nullptr, nullptr, error))
                text = nullptr;
        } else if (entry.list || read_page(ctx, doc, page, entry.turned, 0, nullptr, &entry.list,
                                           &entry.bounds, error)) {
            text = text_from_list(ctx, entry.list, entry.bounds, flags, error);
        }
        fz_flush_warnings(ctx);
    }
    if (text) {
        mupdf::drop_repeated_glyphs(ctx, text);
        return text;
    }
    logging::root()->warn("{}: page {} cannot be read: {}", one_line(diagnostics.file), page + 1,
                          error);
    diagnostics.damaged_pages.insert(page);
    text = empty_text_page(ctx);
    if (!text)
        throw DocumentError("Cannot read page " + std::to_string(page + 1) + " of '" +
                            diagnostics.file + "': " + error);
    return text;
}

fz_stext_page* OrganizerDocument::Impl::text_from_page_list(int page, int flags) {
    return new_text_page(page, flags, true);
}

void OrganizerDocument::Impl::drop_page_list(int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    fz_drop_display_list(ctx, entry.list);
    entry.list = nullptr;
}

// Builds the page's first text page with `flags`, which settles how the page is read: a page
// whose characters mostly stand turned while its /Rotate turns the page is tried once more as
// a viewer shows it (how distillers and printer drivers store landscape pages), and read so
// when more of its characters stand upright then. Pictures do not count, so a text page with
// or without them settles it alike.
fz_stext_page* OrganizerDocument::Impl::build_first_page(int page, int flags, bool from_list) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    fz_stext_page* text = new_text_page(page, flags, from_list);
    if (entry.turned || page_rotation(ctx, doc, page) == 0)
        return text;
    const auto [upright, all] = upright_characters(text);
    if (all == 0 || 2 * upright >= all)
        return text;
    drop_page_list(page);
    entry.turned = true;
    fz_stext_page* shown = new_text_page(page, flags, from_list);
    if (upright_characters(shown).first > upright) {
        fz_drop_stext_page(ctx, text);
        return shown;
    }
    fz_drop_stext_page(ctx, shown);
    drop_page_list(page);
    entry.turned = false;
    return text;
}

// Builds the page's text page with pictures.
void OrganizerDocument::Impl::build_text_page(int page, bool from_list) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    entry.text_page = build_first_page(page, page_text_flags, from_list);
}

// The page's text page with pictures, which the page text and the block list read. When the
// word list or search is likely to follow (this reader or the last one asked for them) and the
// page has pictures, the page's display list is kept, so that the text page without pictures
// needs no second interpretation of the page.
fz_stext_page* OrganizerDocument::Impl::text_page(int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    if (!entry.text_page) {
        const bool from_list = expects_plain_pages() || entry.list;
        build_text_page(page, from_list);
        if (from_list && (entry.plain_page || !has_image_block(entry.text_page)))
            drop_page_list(page);
    }
    return entry.text_page;
}

// The page's text page without pictures, which the word list and search read (MuPDF's Python
// binding builds theirs so). Pictures are the only thing that flag changes: on a page without
// any it is the text page with pictures. Otherwise it comes from the page's display list when
// there is one, and from the page itself when not. Asked for first, it is built first, from
// the page's display list: a page whose list draws no picture has it as its text page too;
// otherwise the list is kept for the text page with pictures, which may never be asked for.
fz_stext_page* OrganizerDocument::Impl::plain_text_page(int page) {
    auto& entry = cache[static_cast<std::size_t>(page)];
    if (entry.plain_page)
        return entry.plain_page;
    if (!entry.text_page) {
        fz_stext_page* plain = build_first_page(page, word_flags, true);
        if (entry.list && list_has_pictures(ctx, entry.list)) {
            entry.plain_page = plain;
            return plain;
        }
        entry.text_page = plain;
        drop_page_list(page);
        return plain;
    }
    if (!has_image_block(entry.text_page)) {
        drop_page_list(page);
        return entry.text_page;
    }
    if (!entry.plain_page) {
        entry.plain_page = new_text_page(page, word_flags, entry.list != nullptr);
        drop_page_list(page);
    }
    return entry.plain_page;
}

const PageText& OrganizerDocument::page_text(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::text);
    if (!entry.page_text)
        entry.page_text = mupdf::build_page_text(impl_->ctx, impl_->text_page(page));
    return *entry.page_text;
}

const std::vector<Word>& OrganizerDocument::words(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::words);
    if (!entry.words)
        entry.words = mupdf::build_words(impl_->ctx, impl_->plain_text_page(page));
    return *entry.words;
}

const std::vector<BlockEntry>& OrganizerDocument::blocks(int page) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::blocks);
    if (!entry.blocks)
        entry.blocks = mupdf::build_blocks(impl_->ctx, impl_->text_page(page));
    return *entry.blocks;
}

std::vector<Rect> OrganizerDocument::search(int page, std::string_view needle) {
    check_page(path_, page, impl_->pages);
    auto& entry = impl_->cache[static_cast<std::size_t>(page)];
    impl_->note(page, page_kind::search);
    fz_stext_page* text = impl_->plain_text_page(page);
    if (!entry.search_text)
        entry.search_text = mupdf::search_text(text);
    return mupdf::search_page(impl_->ctx, text, *entry.search_text, needle);
}

const FormFieldTable& OrganizerDocument::form_fields() {
    if (!impl_->fields) {
        impl_->fields = mupdf::read_form_fields(impl_->ctx, impl_->doc);
        fz_flush_warnings(impl_->ctx);
    }
    return *impl_->fields;
}

std::vector<PageWidget> OrganizerDocument::page_widgets(int page) {
    check_page(path_, page, impl_->pages);
    std::vector<PageWidget> widgets;
    {
        ReadingPage reading(impl_->diagnostics, page);
        widgets = mupdf::read_page_widgets(impl_->ctx, impl_->doc, page);
        fz_flush_warnings(impl_->ctx);
    }
    return widgets;
}

DocumentDamage OrganizerDocument::damage() const {
    const MupdfDiagnostics& diagnostics = impl_->diagnostics;
    DocumentDamage damage;
    std::set<int> pages = diagnostics.damaged_pages;
    // An object cut short is found while the file is opened, before any page is read: the
    // pages read without any text since belong to what was lost.
    if (diagnostics.outside_pages) {
        for (int page = 0; page < impl_->pages; ++page) {
            const auto& entry = impl_->cache[static_cast<std::size_t>(page)];
            const fz_stext_page* text = entry.text_page ? entry.text_page : entry.plain_page;
            if (text && upright_characters(text).second == 0)
                pages.insert(page);
        }
    }
    damage.pages.assign(pages.begin(), pages.end());
    damage.outside_pages = diagnostics.outside_pages;
    damage.repaired = diagnostics.repaired;
    return damage;
}

bool OrganizerDocument::is_portfolio() {
    return mupdf::has_collection(impl_->ctx, impl_->doc);
}

bool OrganizerDocument::has_text() {
    for (int page = 0; page < impl_->pages; ++page) {
        for (const auto& block : page_text(page).blocks) {
            for (const auto& line : block.lines) {
                for (const auto& span : line.spans) {
                    if (span.text.find_first_not_of(" \t\r\n") != std::string::npos)
                        return true;
                }
            }
        }
    }
    return false;
}

std::optional<std::string> unopenable_reason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
        return std::nullopt;  // MuPDF tells what is wrong
    if (!fs::is_regular_file(status))
        return "is not a regular file";
    const auto size = fs::file_size(path, ec);
    if (!ec && size == 0)
        return "is empty";
    std::ifstream in(fs::path(path), std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (in.gcount() > 0 && head.find("%PDF-") == std::string::npos)
        return "is not a PDF file";
    return std::nullopt;
}

void OrganizerDocument::prepare(unsigned kinds) {
    const bool plain = (kinds & (page_kind::words | page_kind::search)) != 0;
    for (int page = 0; page < impl_->pages; ++page) {
        auto& entry = impl_->cache[static_cast<std::size_t>(page)];
        if (plain)
            impl_->plain_text_page(page);
        if ((kinds & page_kind::text) && !entry.page_text)
            entry.page_text = mupdf::build_page_text(impl_->ctx, impl_->text_page(page));
        if ((kinds & page_kind::blocks) && !entry.blocks)
            entry.blocks = mupdf::build_blocks(impl_->ctx, impl_->text_page(page));
        const bool plain_ready =
            entry.plain_page || (entry.text_page && !has_image_block(entry.text_page));
        if (!plain_ready)
            continue;
        fz_stext_page* plain_text = entry.plain_page ? entry.plain_page : entry.text_page;
        if ((kinds & page_kind::words) && !entry.words)
            entry.words = mupdf::build_words(impl_->ctx, plain_text);
        if ((kinds & page_kind::search) && !entry.search_text)
            entry.search_text = mupdf::search_text(plain_text);
    }
}

unsigned OrganizerDocument::kinds_used() const {
    return impl_->used;
}

unsigned OrganizerDocument::recently_used_kinds() {
    return kinds_on_most_pages.load();
}

OrganizerDocument::~OrganizerDocument() {
    if (impl_ && impl_->used != 0) {
        kinds_last_used.store(impl_->used);
        kinds_on_most_pages.store(impl_->kinds_on_most());
    }
    // A disposal that declines drops the data at once, on this thread.
    if (const Disposal dispose = disposal.load(); impl_ && dispose)
        dispose(std::shared_ptr<Impl>(std::move(impl_)), origin_);
}

void OrganizerDocument::set_disposal(Disposal function) {
    disposal.store(function);
}

}  // namespace corvane
