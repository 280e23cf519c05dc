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
#include "base/platform.h"
#include "base/utf8.h"
#include "reading/mupdf_pages.h"
#include "reading/mupdf_text.h"

namespace corvane {

using mupdf::empty_text_page;
using mupdf::has_image_block;
using mupdf::list_has_pictures;
using mupdf::log_error;
using mupdf::log_warning;
using mupdf::message_size;
using mupdf::MupdfDiagnostics;
using mupdf::open_pdf;
using mupdf::page_rotation;
using mupdf::read_page;
using mupdf::ReadingPage;
using mupdf::text_from_list;
using mupdf::upright_characters;

namespace {

constexpr int page_text_flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                FZ_STEXT_MEDIABOX_CLIP | FZ_STEXT_PRESERVE_IMAGES;
constexpr int word_flags =
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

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
    impl_->diagnostics.file = platform::utf8_path(platform::path_from_utf8(path).filename());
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
    const fs::path file = platform::path_from_utf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec)
        return std::nullopt;  // MuPDF tells what is wrong
    if (!fs::is_regular_file(status))
        return "is not a regular file";
    const auto size = fs::file_size(file, ec);
    if (!ec && size == 0)
        return "is empty";
    std::ifstream in(file, std::ios::binary);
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
