/*
 * Opens an organizer by its path, preferring a document already read ahead to a fresh open.
 */
#include "reading/document_prefetch.h"
#include "reading/organizer_reader.h"

namespace corvane {

std::unique_ptr<OrganizerDocument> open_organizer_document(const std::string& path) {
    if (auto prepared = DocumentPrefetcher::take_prepared(path))
        return prepared;
    return std::make_unique<OrganizerDocument>(path);
}

}  // namespace corvane
