#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "printer/pages.h"

namespace printer {

// A Drake client as the organizer shows it. Values are given per form (the member name of
// drake.json) and per field name; the values of one field name fill that form's fields of this
// name in order (the first W-2 value the first W-2 line, and so on).
struct DrakeClient {
    std::string file_name;  // e.g. "2024_Drake_Client_Organizer_0001_SMITH_JOHN.pdf"
    std::string year = "2024";
    std::map<std::string, std::map<std::string, std::vector<std::string>>> values;
    // Also print the item forms that the client has no value on, with blank lines (as a full
    // organizer does). Schedule C, E and F pages are printed only when they hold a value.
    bool blank_item_pages = false;
    // Pages without a form label after the forms (cover letter, questionnaire).
    int questionnaire_pages = 0;
};

// The layout every printed page shares.
inline constexpr double drake_year_x = 32;  // the year, top-left corner of its line
inline constexpr double drake_year_y = 24;
inline constexpr double drake_label_x = 32;  // the form label, alone on its line
inline constexpr double drake_label_y = 752;

// The fully qualified name the printer gives to a mapped field of the page labelled `label`:
// the label's stem (less ".LD"), ".", the field id.
std::string drake_field_name(const std::string& label, const std::string& field_id);

// Prints the organizer of `client` from the bundled drake.json: one page per form that holds a
// value (the identity form always), in file order, each with the year at its point, the form
// name as title, one printed line and one form field per mapped field, a prior-year amount field
// per filled item line, and the form label alone on its line at the foot of the page. Throws
// std::runtime_error when a field name of the client is not a field of its form, or when a form
// receives more values of one name than it has lines.
void print_drake_organizer(const DrakeClient& client, const std::string& path,
                           Producer producer = Producer::base14);

// The bundled samples: a married couple with many items, a single filer, an organizer without
// items, one with continuation pages, and a 2025 organizer.
std::vector<DrakeClient> drake_sample_clients();
void print_drake_samples(const std::filesystem::path& folder);
void print_drake_samples_through(const std::filesystem::path& folder, Producer producer);
// `count` organizers of about 40 pages each, every item line filled.
void print_drake_bulk(const std::filesystem::path& folder, int count,
                      Producer producer = Producer::base14);

}  // namespace printer
