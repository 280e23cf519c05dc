#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "printer/pages.h"

namespace printer {

// One line of the income summary (form "10") or the interest and dividend summary ("11").
struct UltraTaxSummaryLine {
    std::string form_type;  // may be empty: the entry then has no label
    std::string description;
};

struct UltraTaxBroker {
    std::string name;
    std::string account_number;
};

// A business (forms "28" and "29"), rental property ("31") or farm ("33" and "34"): the entity
// number printed on each of its pages and the description in each page's form field.
struct UltraTaxEntity {
    std::string number;  // one word, printed at the entity-number point
    std::string description;
    std::string activity;  // principal business, property address or crop (form field)
};

// One K-1 entity of form "38"; a page holds up to three.
struct UltraTaxK1 {
    std::string number;  // printed at the group's entity-number point
    std::string ein;
    std::string name;
};

// One Schedule A line (forms "57", "58", "59"): payee in the form field, amount printed.
struct UltraTaxDeduction {
    std::string description;
    std::string amount;  // one word, printed at the line's prior-year point
};

// An UltraTax client as its organizer shows it.
struct UltraTaxClient {
    std::string file_name;  // with ".pdf"
    std::string year = "2024";
    std::string client_number;
    // false: the form fields carry no "CSIEORG" names (the reader cannot identify the client).
    bool identifying_fields = true;

    std::string taxpayer_first_name, taxpayer_last_name, taxpayer_email;
    std::string spouse_first_name, spouse_last_name, spouse_email;

    std::vector<UltraTaxSummaryLine> income_summary;    // 50 lines per page of "10"
    std::vector<UltraTaxSummaryLine> interest_summary;  // 50 lines per page of "11"
    std::vector<std::string> employers;                 // one page "12" each
    std::vector<std::string> interest_payers;           // one page "13" each
    std::vector<std::string> dividend_payers;           // one page "14" each
    std::vector<UltraTaxBroker> brokers;                // one page "17b" each
    std::vector<std::string> pension_payers;            // one page "24" each
    std::vector<UltraTaxEntity> businesses;             // pages "28" and "29" each
    std::vector<UltraTaxEntity> rentals;                // one page "31" each
    std::vector<UltraTaxEntity> farms;                  // pages "33" and "34" each
    std::vector<std::vector<UltraTaxK1>> k1_pages;      // one page "38" each, up to 3 entities
    std::vector<UltraTaxDeduction> medical;             // 8 lines per page of "57"
    std::vector<UltraTaxDeduction> taxes;               // 8 lines per page of "58"
    std::vector<UltraTaxDeduction> interest;            // 8 lines per page of "59"
};

// The page furniture every printed page shares: the form number at its probe point.
inline constexpr double ultratax_portrait_label_x = 580;  // bottom-right corner of the label
inline constexpr double ultratax_portrait_label_y = 25;
inline constexpr double ultratax_landscape_label_x = 760;
inline constexpr double ultratax_landscape_label_y = 25;
inline constexpr double ultratax_landscape_long_label_x = 754;  // three-character labels
inline constexpr double ultratax_landscape_long_label_y = 26;

// "CSIEORG{year}_{client}_{section}_{copy}_{field}".
std::string ultratax_field_name(const std::string& year, const std::string& client_number,
                                const std::string& section_id, int copy,
                                const std::string& field_id);

// Prints the organizer of `client` from the bundled ultratax.json: a cover letter without a
// form number, forms "1" and "2", then one page per item in the order of the fields above
// (a page of the unmapped questionnaire form "4" after the identity pages). Each page shows its
// form number at its probe point (portrait or landscape as the mapping's `orientation` says),
// a text line per field, and a form field per Form field whose /DV holds the prior-year value
// and whose /V holds a different current-year text; Data values are printed with their
// right/bottom edges at the field's point. Throws std::runtime_error when a page receives more
// items than the form has lines or groups.
void print_ultratax_organizer(const UltraTaxClient& client, const std::string& path,
                              Producer producer = Producer::base14);

// The bundled samples: a married couple and a single filer with many items, a small organizer
// with a missing last name, and an organizer without identifying form fields.
std::vector<UltraTaxClient> ultratax_sample_clients();
void print_ultratax_samples(const std::filesystem::path& folder);
void print_ultratax_samples_through(const std::filesystem::path& folder, Producer producer);
// `count` organizers of about 40 pages each.
void print_ultratax_bulk(const std::filesystem::path& folder, int count,
                         Producer producer = Producer::base14);

}  // namespace printer
