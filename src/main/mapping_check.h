#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// Hit rates of one form over a folder: on how many of the pages recognised as the form each
// field's lookup found something.
struct FormHits {
    std::string form;
    std::string label;
    int pages = 0;
    std::vector<std::string> fields;  // field names, in the form's order
    std::vector<int> found;           // per field
    // The first page recognised as the form (file listing order): to render with --page.
    std::string example_file;
    int example_page = 0;  // from 1
};
struct FolderHits {
    int organizers = 0;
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
