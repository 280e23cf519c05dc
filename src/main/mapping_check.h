#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/mapping_hits.h"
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

// --check-mapping P [FILE.json] [--against DIR]: loads FILE.json (the bundled mapping of P when
// absent) with the reader's loader, prints the problems as a table and, with a folder, the hit
// rates. Returns exit_strong when no problem is found, exit_failed when one is, exit_usage
// for an unknown product, a missing folder, or a file that is not a mapping at all.
int check_mapping_command(const std::string& product, const std::optional<std::string>& file,
                          const std::optional<std::string>& against, std::ostream& out,
                          std::ostream& err);

}  // namespace corvane
