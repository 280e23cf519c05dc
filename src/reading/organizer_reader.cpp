/*
 * Walks an organizer page by page and keeps the bookkeeping that ties each value read to its page
 * and form. The walk makes a page current before handing it to the derived reader, whose notes
 * then update that page's record, collect client identities and store value sources. Once the
 * pages are read, document_rows matches the finished entries against those sources and builds the
 * output rows. The remaining functions are neutral defaults for derived readers to override, and a
 * check that puts into words why a file gave nothing.
 */
#include "reading/organizer_reader.h"

#include <algorithm>

#include "base/text.h"

namespace corvane {

std::string file_name_without_extension(const std::string& pdf_file) {
    auto dot = pdf_file.rfind('.');
    if (dot == std::string::npos)
        return pdf_file;
    return pdf_file.substr(0, dot);
}

// The base name is computed from the member pdf_file, because the parameter has been moved from by
// then; this relies on pdf_file being declared first in the class. The corvane:: prefix is needed
// since the member of the same name hides the function here.
OrganizerReader::OrganizerReader(ReaderParent* parent_, std::string pdf_file_)
    : parent(parent_),
      pdf_file(std::move(pdf_file_)),
      file_name_without_extension(corvane::file_name_without_extension(pdf_file)) {}

void OrganizerReader::process_document_from_organizer() {
    const int pages = page_count();
    for (int n = 0; n < pages; ++n) {
        // Done before the page is processed, so that a page on which nothing is recognised still
        // has a record and values noted during processing find their page.
        page_record(n);
        if (parent) {
            parent->set_page_progress("Org: " + file_name_without_extension +
                                      " | Processing page " + std::to_string(n + 1) + " of " +
                                      std::to_string(pages));
        }
        process_page_from_organizer(n);
    }
}

// Finds or adds the record and makes the page current, so note_form and note_read also move the
// page that later sources are filed under. The search runs backwards because the wanted record is
// usually the last. The reference holds only until the next record is added, which may reallocate
// the vector.
PageRecord& OrganizerReader::page_record(int page_num) {
    const int page = page_num + 1;
    current_page_ = page;
    for (auto it = pages_detail.rbegin(); it != pages_detail.rend(); ++it) {
        if (it->page == page)
            return *it;
    }
    pages_detail.push_back(PageRecord{page, std::nullopt, false});
    return pages_detail.back();
}

void OrganizerReader::note_form(int page_num, const std::string& form_id) {
    page_record(page_num).form_id = form_id;
}

void OrganizerReader::note_read(int page_num) {
    page_record(page_num).read = true;
}

void OrganizerReader::note_client(int page_num, const std::vector<std::string>& identity) {
    const auto shown = [](const std::string& part) { return !clean_white_space(part).empty(); };
    if (std::none_of(identity.begin(), identity.end(), shown))
        return;
    // Only parts shown on both sides can tell clients apart. With {"12", "A"} known, {"", "A"} is
    // the same client, while {"13", "A"} differs in its number and starts a new one.
    const auto same_client = [&](const std::vector<std::string>& known) {
        for (std::size_t i = 0; i < known.size() && i < identity.size(); ++i) {
            if (shown(known[i]) && shown(identity[i]) &&
                clean_white_space(known[i]) != clean_white_space(identity[i]))
                return false;
        }
        return true;
    };
    if (std::any_of(identities_.begin(), identities_.end(), same_client))
        return;
    identities_.push_back(identity);
    client_start_pages_.push_back(page_num + 1);
}

// Fills in the page and form id that note_source leaves open. The form id is copied now, so a form
// noted after the value does not reach it.
void OrganizerReader::keep_source(EntrySource source) {
    source.value = clean_white_space(source.value);
    if (current_page_ == 0 || source.value.empty())
        return;
    source.page = current_page_;
    for (auto it = pages_detail.rbegin(); it != pages_detail.rend(); ++it) {
        if (it->page == current_page_) {
            source.form_id = it->form_id;
            break;
        }
    }
    sources_.push_back(std::move(source));
}

void OrganizerReader::note_source(const std::string& field, const std::string& value,
                                  const PointRecord& point) {
    keep_source(EntrySource{0, std::nullopt, field, "", point, value});
}

void OrganizerReader::note_source(const std::string& field, const std::string& value,
                                  const std::string& form_field) {
    keep_source(EntrySource{0, std::nullopt, field, form_field, std::nullopt, value});
}

Table OrganizerReader::document_rows(const ClientIdentity& identity,
                                     const std::vector<std::string>& entries, bool single_row,
                                     bool suppress_doc_label, LabelStyle style,
                                     const std::vector<std::string>& columns) {
    entry_count = entries.size();
    const auto named = [](const Cell& name) {
        return name.is_text() && !clean_white_space(name.text()).empty();
    };
    taxpayer_named = named(identity.taxpayer_first_name) || named(identity.taxpayer_last_name);
    entries_detail = trace_entries(entries, sources_, suppress_doc_label, style);
    return build_document_rows(identity, entries, single_row, suppress_doc_label, style, columns);
}

const ReaderDescription& OrganizerReader::description() const {
    // Static because a reference is returned and must outlive the call.
    static const ReaderDescription nothing;
    return nothing;
}

const FormMapping& OrganizerReader::mapping() const {
    static const FormMapping nothing = FormMapping::object();
    return nothing;
}

PageForm OrganizerReader::recognise_page(int) {
    return {};
}

FieldFinding OrganizerReader::find_field(int, const PageForm&, const nlohmann::ordered_json&,
                                         const std::vector<PlacedText>&) {
    return {};
}

std::vector<PlacedText> OrganizerReader::lookup_items(int page_num, const std::string&) {
    return page_lines(document().page_text(page_num));
}

std::optional<std::string> nothing_read_reason(OrganizerDocument& doc, const std::string& pdf_file,
                                               const std::string& product,
                                               std::size_t recognised_pages,
                                               bool reads_form_fields) {
    // Asked first, since a portfolio's cover pages could otherwise pass or fail the later checks
    // on their own text.
    if (doc.is_portfolio())
        return pdf_file + " is a PDF portfolio; save the attached organizers as files";
    if (!doc.has_text())
        return pdf_file + " has no text (a scan?)";
    if (recognised_pages == 0) {
        return pdf_file + ": no page is a " + product + " organizer form (0 of " +
               std::to_string(doc.page_count()) + " pages recognised)";
    }
    if (reads_form_fields && doc.form_fields().empty())
        return pdf_file + " has no form fields (printed flat or re-printed?)";
    return std::nullopt;
}

}  // namespace corvane
