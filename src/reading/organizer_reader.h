#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "reading/document_entries.h"
#include "reading/organizer_document.h"
#include "reading/point_lookup.h"
#include "reading/reader_calibration.h"

namespace corvane {

// What a reader needs of the main window's content frame: the status label that shows page
// progress. The run's window bridge or the batch mode implement it; it may be absent in tests.
class ReaderParent {
  public:
    virtual ~ReaderParent() = default;
    // Sets the status text only: no log record, no style change, no forced redraw.
    virtual void set_page_progress(const std::string& text) = 0;
};

// `pdf_file` less its last extension (a.b.pdf gives a.b; a name without a dot stays whole).
std::string file_name_without_extension(const std::string& pdf_file);

// Opens the organizer at `path` (folder text + file name), or hands over the document that a
// read-ahead thread already opened and extracted for that path. Throws DocumentError.
std::unique_ptr<OrganizerDocument> open_organizer_document(const std::string& path);

// What a reader recognised on one page of its organizer.
struct PageRecord {
    int page = 0;                        // 1-based
    std::optional<std::string> form_id;  // the mapped form recognised on the page, or nothing
    bool read = false;                   // the form was required or ticked and its writer ran
};

// The members that the run relies on; each product's reader class derives from it and adds
// its own writers, clean-up operations and `create_export_dataframe`.
class OrganizerReader {
  public:
    OrganizerReader(ReaderParent* parent, std::string pdf_file);
    virtual ~OrganizerReader() = default;

    ReaderParent* parent;
    std::string pdf_file;
    std::string file_name_without_extension;
    std::optional<std::string> year;

    // One record per page walked, in page order: process_document_from_organizer adds a record
    // before each page, and the reader notes on it what it recognised (note_form, note_read).
    std::vector<PageRecord> pages_detail;
    // The number of document entries that the last create_export_dataframe produced.
    std::size_t entry_count = 0;
    // Whether the identity of the last create_export_dataframe names the taxpayer (a first or
    // last name that is not blank).
    bool taxpayer_named = false;
    // Those entries, in the list's order, each with the page it was read on.
    std::vector<EntryRecord> entries_detail;

    // For each page n from 0: shows "Org: {file_name_without_extension} | Processing page
    // {n+1} of {pages}" through `parent`, then calls process_page_from_organizer(n).
    void process_document_from_organizer();

    // The client number as the organizer shows it; nothing when the product keeps none (Drake)
    // or the organizer does not show it.
    virtual std::optional<std::string> client_number_text() const { return std::nullopt; }

    // The reader's open document.
    virtual OrganizerDocument& document() = 0;
    // Whether the reader takes its values from the PDF's form fields (not from page text).
    bool reads_form_fields() const { return description().reads_form_fields; }

    // The 1-based page on which each client's identity begins, in page order: the first page
    // of the identity form, and each later one that shows another client (another client
    // number or other names). More than one: the file holds several clients' organizers.
    const std::vector<int>& client_start_pages() const { return client_start_pages_; }

    virtual int page_count() = 0;
    virtual void process_page_from_organizer(int page_num) = 0;
    // Debug-level dump of the identity and every category table, framed by rules of 45 "+".
    virtual void print_all_data_in_self() = 0;

    // What inspection and calibration ask of every reader: they serve every product alike. A
    // reader that overrides none of them tells nothing and recognises no page.

    // What the reader tells of itself without an organizer.
    virtual const ReaderDescription& description() const;
    // The mapping the reader reads with.
    virtual const FormMapping& mapping() const;
    // Recognises page `page_num` (0-based) as process_page_from_organizer does, without reading
    // it (a reader that counts the pages of each form counts this one).
    virtual PageForm recognise_page(int page_num);
    // The text items of page `page_num` that the lookups of form `form_id` choose from: the
    // page's lines, unless the reader reads other items.
    virtual std::vector<PlacedText> lookup_items(int page_num, const std::string& form_id);
    // What the reader's own lookup of the mapped `field` finds on page `page_num`, recognised as
    // `form`; `items` are the page's lookup_items. `label` and `index` are left to the caller.
    virtual FieldFinding find_field(int page_num, const PageForm& form,
                                    const nlohmann::ordered_json& field,
                                    const std::vector<PlacedText>& items);
    // Whether the writers look at points of their own beyond the mapped ones (a second look
    // beside a point that found nothing): a page must then be written to see where.
    virtual bool writers_look_beyond_mapping() const { return false; }

  protected:
    // Notes on page `page_num` (0-based) the form id recognised there, and that its writer ran.
    // A page that process_document_from_organizer did not announce gets its record here.
    void note_form(int page_num, const std::string& form_id);
    void note_read(int page_num);
    // Notes the identity that page `page_num` (0-based) of the identity form shows: its parts
    // (client number, names) in a fixed order, empty text for a part the page does not show.
    // A page that differs from every earlier identity in a part that both show starts a
    // client; a second copy of the same identity page, or a page showing none, starts none.
    void note_client(int page_num, const std::vector<std::string>& identity);
    // Notes that `value` was read for the mapped field `field` on the page being read (the one
    // last announced or noted): at `point` of the page text, or from the PDF form field
    // `form_field`. Entries are traced back to these notes by their names; empty values and
    // values read while no page is being read are not kept.
    void note_source(const std::string& field, const std::string& value, const PointRecord& point);
    void note_source(const std::string& field, const std::string& value,
                     const std::string& form_field);
    // The rows of build_document_rows, counting the entries for entry_count.
    Table document_rows(const ClientIdentity& identity, const std::vector<std::string>& entries,
                        bool single_row, bool suppress_doc_label, LabelStyle style,
                        const std::vector<std::string>& columns = document_list_columns());

  private:
    PageRecord& page_record(int page_num);
    std::vector<std::vector<std::string>> identities_;
    std::vector<int> client_start_pages_;
    void keep_source(EntrySource source);
    std::vector<EntrySource> sources_;
    int current_page_ = 0;  // 1-based; 0 while no page is read
};

// Why nothing can be read from the organizer `pdf_file` open as `doc`, in this order of
// precedence: "{file} is a PDF portfolio; save the attached organizers as files", "{file} has
// no text (a scan?)", "{file}: no page is a {product} organizer form (0 of {n} pages
// recognised)" when `recognised_pages` is 0, and, for a reader that takes its values from
// form fields (`reads_form_fields`), "{file} has no form fields (printed flat or
// re-printed?)". Nothing when none of these holds.
std::optional<std::string> nothing_read_reason(OrganizerDocument& doc, const std::string& pdf_file,
                                               const std::string& product,
                                               std::size_t recognised_pages,
                                               bool reads_form_fields);

// A reader's dispatch table: form id -> the writer of that form, called with (form id, form
// name, page). Ids are compared exactly as printed.
template <typename Reader, typename Page>
using FormWriters =
    std::map<std::string, void (Reader::*)(const std::string&, const std::string&, Page),
             std::less<>>;

// Calls the writer that `writers` names for `form_id`; a form without one is passed over.
// Returns whether a writer ran.
template <typename Reader, typename Page>
bool run_form_writer(Reader& reader, const FormWriters<Reader, Page>& writers,
                     const std::string& form_id, const std::string& form_name,
                     std::type_identity_t<Page> page) {
    auto writer = writers.find(form_id);
    if (writer == writers.end())
        return false;
    (reader.*(writer->second))(form_id, form_name, page);
    return true;
}

// The form ids of a dispatch table, in its order.
template <typename Writers>
std::vector<std::string> form_ids_of(const Writers& writers) {
    std::vector<std::string> ids;
    for (const auto& entry : writers)
        ids.push_back(entry.first);
    return ids;
}

// The rule of 45 "+" that frames a debug dump.
inline const std::string dump_rule(45, '+');

}  // namespace corvane
