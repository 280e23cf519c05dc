#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "printer/pages.h"

namespace printer {

// One organizer page: a form of lacerte.json (by member name) and the values printed on it.
struct LacertePage {
    std::string form_name;
    // Values by field name: the k-th value given for a name lands on the k-th field of that
    // name. When no "No." value is given, every filled row of a list form is numbered.
    std::vector<std::pair<std::string, std::string>> values;
    // Where the form number's right end stands, relative to 576.5 (the reader allows 20 points).
    double form_number_shift = 0;
};

struct LacerteClient {
    std::string file_name;            // "{anything}-{client number}-{anything}.pdf"
    std::optional<std::string> year;  // printed at the year point of form "1"; none leaves it empty
    std::string header;               // the client line under the year
    std::vector<LacertePage> pages;
};

// Prints the organizer to `path` from the bundled lacerte.json (or the mappings folder that the
// tests set). Throws std::runtime_error for a form or field name that the mapping lacks, or for
// more values of a name than the form has fields of it.
void print_lacerte_organizer(const LacerteClient& client, const std::string& path,
                             Producer producer = Producer::base14);

// The bundled samples: two large organizers, a single filer, one without a form "1" page and
// one whose year point is empty.
std::vector<LacerteClient> lacerte_sample_clients();
void print_lacerte_samples(const std::filesystem::path& folder);
void print_lacerte_samples_through(const std::filesystem::path& folder, Producer producer);
// `count` organizers of about 40 pages with many items each.
LacerteClient lacerte_bulk_client(int number);
void print_lacerte_bulk(const std::filesystem::path& folder, int count,
                        Producer producer = Producer::base14);

}  // namespace printer
