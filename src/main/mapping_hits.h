#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/mapping_findings.h"
#include "main/products.h"
#include "reading/mapping_file.h"

namespace corvane {

// What a folder tells of one field beyond its hit rate: whether it is broken (its point or its
// form field id does not fit the organizers) or merely empty.
struct FieldEvidence {
    bool has_point = false;         // read from the page text at a point
    bool reads_form_field = false;  // read from a form field
    // Pages of the form on which another field of the form found text, and of those the pages
    // on which this field's point found text too.
    int pages_with_others = 0;
    int point_found_with_others = 0;
    // The nearest text no lookup takes, over the pages on which the point found nothing while
    // other fields found text; and where it stands.
    std::optional<NearText> nearest;
    std::string nearest_file;
    int nearest_page = 0;  // from 1
    // Pages of the form in organizers with form fields, and of those the pages on which the
    // reader found the field's form field.
    int pages_with_form_fields = 0;
    int form_field_found = 0;

    // Its point never finds text where other fields of its form do, while text that no lookup
    // takes stands within near_text_distance of it; or its form field is in none of the
    // organizers that have form fields.
    bool broken() const;
};

// How near untaken text must stand for a point that finds nothing to count as moved rather than
// as an empty box: half an inch.
inline constexpr double near_text_distance = 36;

// Hit rates of one form over a folder: on how many of the pages recognised as the form each
// field's lookup found something.
struct FormHits {
    std::string form;
    std::string label;
    int pages = 0;
    std::vector<std::string> fields;      // field names, in the form's order
    std::vector<int> found;               // per field
    std::vector<FieldEvidence> evidence;  // per field
    // The first page recognised as the form (file listing order): to render with --page.
    std::string example_file;
    int example_page = 0;  // from 1
};
struct FolderHits {
    int organizers = 0;
    int recognised_pages = 0;           // pages recognised as a mapped form
    std::vector<std::string> not_read;  // "{file}: {failure}"
    std::vector<FormHits> forms;        // in mapping order
};

// Runs `work` on as many of the reading threads as `tasks` tasks can use, the calling thread
// one of them, and returns when every copy has returned.
void on_reading_threads(std::size_t tasks, const std::function<void()>& work);

// Reads every PDF of `folder` (ending in "/") with the product's reader on the reading threads
// and counts, per mapped form and field, the pages recognised as the form and those on which
// the field found text (or its form field a value).
FolderHits hits_over_folder(const ProductEntry& product, const FormMapping& mapping,
                            const std::string& folder);

// A field that finds nothing on most of the pages of its form.
bool mostly_missing(int found, int pages);

// Prints the broken fields first, then the hit rates of every form, then one line that counts
// the broken fields and the pages recognised. Returns false when no page was recognised.
bool print_hits(const FolderHits& hits, const ReaderDescription& reader, const FormMapping& mapping,
                const std::string& folder, std::ostream& out);

}  // namespace corvane
