#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/mapping_findings.h"
#include "main/products.h"
#include "reading/mapping_file.h"

namespace corvane {

// One thing in a mapping file that would break or silently empty a run.
struct MappingProblem {
    std::string form;   // the form's name ("" for what concerns no one form)
    std::string field;  // the field's name and position ("" for the form itself)
    std::string problem;
};

// Checks a loaded mapping against what the product's reader does with it: the form ids it
// dispatches on that no form carries, forms it never dispatches on, labels carried twice,
// `required` missing or not a boolean, optional forms without an `order`, forms without their
// `fields`, fields without a point or with one outside every page size the product prints
// on, and the fields that a writer reads by name and does not find.
std::vector<MappingProblem> check_mapping(const ProductEntry& product, const FormMapping& mapping);

// Where `file_name` is read from, with its SHA-256, also written to the log (info).
MappingFileUse logged_mapping_file(const std::string& file_name);

// The form ids that the product's reader reads and that no form of `mapping` carries, in the
// reader's order: pages of those forms are never read.
std::vector<std::string> forms_the_reader_lacks(const ProductEntry& product,
                                                const FormMapping& mapping);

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

// Reads every PDF of `folder` (ending in "/") with the product's reader on the reading threads
// and counts, per mapped form and field, the pages recognised as the form and those on which
// the field found text (or its form field a value).
FolderHits hits_over_folder(const ProductEntry& product, const FormMapping& mapping,
                            const std::string& folder);

// A field that finds nothing on most of the pages of its form.
bool mostly_missing(int found, int pages);

// --check-mapping P [FILE.json] [--against DIR]: loads FILE.json (the bundled mapping of P when
// absent) with the reader's loader, prints the problems as a table and, with a folder, the hit
// rates. Returns exit_strong when no problem is found, exit_failed when one is, exit_usage
// for an unknown product, a missing folder, or a file that is not a mapping at all.
int check_mapping_command(const std::string& product, const std::optional<std::string>& file,
                          const std::optional<std::string>& against, std::ostream& out,
                          std::ostream& err);

}  // namespace corvane
