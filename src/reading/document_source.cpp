#include "reading/organizer_reader.h"

namespace corvane {

std::unique_ptr<OrganizerDocument> open_organizer_document(const std::string& path) {
    return std::make_unique<OrganizerDocument>(path);
}

}  // namespace corvane
