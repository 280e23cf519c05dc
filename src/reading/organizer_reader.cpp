#include "reading/organizer_reader.h"

namespace corvane {

std::string file_name_without_extension(const std::string& pdf_file) {
    auto dot = pdf_file.rfind('.');
    if (dot == std::string::npos)
        return pdf_file;
    return pdf_file.substr(0, dot);
}

OrganizerReader::OrganizerReader(ReaderParent* parent_, std::string pdf_file_)
    : parent(parent_),
      pdf_file(std::move(pdf_file_)),
      file_name_without_extension(corvane::file_name_without_extension(pdf_file)) {}

void OrganizerReader::process_document_from_organizer() {
    const int pages = page_count();
    for (int n = 0; n < pages; ++n) {
        if (parent) {
            parent->set_page_progress("Org: " + file_name_without_extension +
                                      " | Processing page " + std::to_string(n + 1) + " of " +
                                      std::to_string(pages));
        }
        process_page_from_organizer(n);
    }
}

}  // namespace corvane
