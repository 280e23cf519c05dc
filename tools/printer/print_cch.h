#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "printer/pages.h"

namespace printer {

// One value printed at a field's point; `shift_x` moves it right of the point (a pension payer
// line printed without its TSJ letter starts 12 points further right).
struct CchValue {
    std::string field;
    std::string text;
    double shift_x = 0;
};

// One item of a form: its values land on consecutive fields of the form whose names match, in
// mapping order (a W-2 over two lines is TSJ, W2, TSJ, W2). Items of the line forms ("3A",
// "5A", "5B", "5EA", "9A") keep their order; a schedule item ("6", "10", "12") fills a page
// of its own. An item that no longer fits on a page starts another page of the same form.
struct CchItem {
    std::string form_id;
    std::vector<CchValue> values;
};

struct CchClient {
    std::string file_name;  // with ".pdf"
    std::string year;       // printed at the year point of every page
    // Printed as "Client {number}" in the top left corner of every page; none prints nothing.
    std::optional<std::string> client_number;
    // ProSystem fx prints the form id higher in its corner: at (576, 52) instead of (576, 63).
    bool form_id_high = false;
    bool print_form_3 = true;  // the taxpayer information page (form "3")
    std::vector<CchItem> items;
};

// Builders for the items, as the reader's mapping lays them out.
CchItem cch_info(const std::string& field, const std::string& text);
// A W-2, 1099-INT or 1099-DIV line whose name may run over several printed lines; the lines
// after the first have an empty TSJ.
CchItem cch_tsj_item(const std::string& form_id, const std::string& source_field,
                     const std::string& tsj, const std::vector<std::string>& name_lines);
// A pension payer: the first line starts with the TSJ letter; further lines stand 12 points
// further right without one.
CchItem cch_pension(const std::string& tsj, const std::vector<std::string>& name_lines);
CchItem cch_brokerage(const std::string& payer, const std::string& account);
CchItem cch_schedule(const std::string& form_id, const std::vector<CchValue>& values);
// Forms whose fields each hold one item (K-1s, miscellaneous income, deductions, estimates).
CchItem cch_field(const std::string& form_id, const std::string& field, const std::string& text);

// Prints the organizer to `path` from the bundled cch.json (or the mappings folder that the
// tests set). Throws std::runtime_error for a form id the mapping lacks, or an item whose
// fields the form does not have in that sequence.
void print_cch_organizer(const CchClient& client, const std::string& path,
                         Producer producer = Producer::base14);

// The bundled samples: two CCH Axcess and two ProSystem fx organizers (see the .cpp).
std::vector<CchClient> cch_sample_clients();
void print_cch_samples(const std::filesystem::path& folder);
void print_cch_samples_through(const std::filesystem::path& folder, Producer producer);
// Organizers of about 40 pages with many items each.
CchClient cch_bulk_client(int number);
void print_cch_bulk(const std::filesystem::path& folder, int count,
                    Producer producer = Producer::base14);

}  // namespace printer
