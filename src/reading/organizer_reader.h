#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "reading/organizer_document.h"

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

    // For each page n from 0: shows "Org: {file_name_without_extension} | Processing page
    // {n+1} of {pages}" through `parent`, then calls process_page_from_organizer(n).
    void process_document_from_organizer();

    virtual int page_count() = 0;
    virtual void process_page_from_organizer(int page_num) = 0;
    // Debug-level dump of the identity and every category table, framed by rules of 45 "+".
    virtual void print_all_data_in_self() = 0;
};

// A reader's dispatch table: form id -> the writer of that form, called with (form id, form
// name, page). Ids are compared exactly as printed.
template <typename Reader, typename Page>
using FormWriters =
    std::map<std::string, void (Reader::*)(const std::string&, const std::string&, Page),
             std::less<>>;

// Calls the writer that `writers` names for `form_id`; a form without one is passed over.
template <typename Reader, typename Page>
void run_form_writer(Reader& reader, const FormWriters<Reader, Page>& writers,
                     const std::string& form_id, const std::string& form_name,
                     std::type_identity_t<Page> page) {
    if (auto writer = writers.find(form_id); writer != writers.end())
        (reader.*(writer->second))(form_id, form_name, page);
}

// The rule of 45 "+" that frames a debug dump.
inline const std::string dump_rule(45, '+');

}  // namespace corvane
