/*
 * Draws tax organizers as PDF files from the field positions in lacerte.json. A client is a list
 * of pages, each holding a form name and ordered name/value pairs; print_page looks the form up,
 * flattens its fields, has place_values pair the values with field indexes, and draws labels and
 * values at the mapped points. The order of the fields in the mapping therefore decides where
 * repeated values land and how rows get their numbers. The sample and bulk builders only make
 * data, and the folder functions create the folder and print one file per client.
 */
#include "printer/print_lacerte.h"

#include <map>
#include <set>
#include <stdexcept>

#include "printer/pages.h"
#include "printer/printer.h"
#include "reading/mapping_file.h"

namespace printer {

namespace {

using fixture::Corner;

// The fixed points of a Lacerte organizer page.
constexpr double form_number_x = 576.5;
constexpr double form_number_y = 57;
// Also the left edge of the client line and of the prior-year note, so a change here moves all
// three.
constexpr double year_x = 23;
// The client line at 62 and the note at 76 are fixed numbers in print_page and do not follow this
// one.
constexpr double year_y = 40;

// One mapped field, reduced to what printing needs. Its index in the vector from fields_of is its
// identity: placed[i] in print_page is the value for fields[i], so the two must keep the same
// length and order.
struct Field {
    std::string name;
    std::string origin;
    // The point belongs to the corner of the value named by origin. The y also serves as the key
    // of a row when labels are drawn.
    double x = 0;
    double y = 0;
};

// Flattens the form's fields in mapping order, which place_values relies on. Name, label and both
// coordinates are read with at(), so a field that lacks one of them throws; a missing origin
// counts as top_left.
std::vector<Field> fields_of(const nlohmann::ordered_json& form) {
    std::vector<Field> fields;
    for (const auto& f : form.at("fields")) {
        const auto& label = f.at("Label");
        fields.push_back({f.at("field_name").get<std::string>(),
                          label.value("origin_coordinate", std::string("top_left")),
                          label.at("bbox_x").get<double>(), label.at("bbox_y").get<double>()});
    }
    return fields;
}

// The field's name as a row label: identity fields drop their "TP "/"SP " prefix.
std::string row_label(const std::string& name) {
    // With a start position of 0, rfind can match only at the beginning, so "TP Last name" becomes
    // "Last name" while a "TP " further inside a name stays. Both prefixes are three characters
    // long, hence the 3 below.
    if (name.rfind("TP ", 0) == 0 || name.rfind("SP ", 0) == 0)
        return name.substr(3);
    return name;
}

// Assigns the page's values to field positions (k-th value of a name -> k-th field of it).
std::vector<std::optional<std::string>> place_values(const LacertePage& page,
                                                     const std::vector<Field>& fields) {
    // One slot per field; a slot without a value means that the page gave the field nothing.
    std::vector<std::optional<std::string>> placed(fields.size());
    // How many values of each name have been placed so far.
    std::map<std::string, std::size_t> used;
    bool explicit_numbers = false;
    for (const auto& [name, value] : page.values) {
        // A single "No." value, whatever its text, turns off the automatic numbering for the whole
        // page.
        if (name == "No.")
            explicit_numbers = true;
        // Takes the count before raising it, so the third "W-2" value has to pass over two "W-2"
        // fields.
        std::size_t skip = used[name]++;
        std::size_t i = 0;
        for (; i < fields.size(); ++i) {
            // The name is compared first, so skip goes down only at fields of that name. For
            // fields "W-2", "No.", "W-2" and the second "W-2" value, skip is 1 at index 0 and 0 at
            // index 2, where the loop stops. The final decrement wraps around, but skip is not
            // read again.
            if (fields[i].name == name && skip-- == 0)
                break;
        }
        // The search ran off the end: the form has no such field, or the earlier values have used
        // up its fields. Throwing keeps a mistyped name from vanishing from the page unnoticed.
        if (i == fields.size()) {
            throw std::runtime_error("Form '" + page.form_name + "' has no free field '" + name +
                                     "' for the value '" + value + "'.");
        }
        placed[i] = value;
    }
    if (!explicit_numbers) {
        // A "No." field numbers the filled row that follows it.
        int number = 0;
        // Writing the bound as i + 1 keeps fields[i + 1] in range and also holds for a form
        // without fields, where size() - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
            // The number goes up only for filled rows, so a blank row leaves no gap: if just the
            // second of two rows has a value, that row gets "1". An empty string still counts as a
            // value here.
            if (fields[i].name == "No." && fields[i + 1].name != "No." && placed[i + 1]) {
                placed[i] = std::to_string(++number);
            }
        }
    }
    return placed;
}

// Draws one page in three passes: fixed texts, then labels and headings, then the values. The form
// lookup and the placing of values come before add_page, so a wrong form or field name throws
// before the page is added.
void print_page(Pages& pdf, const LacerteClient& client, const LacertePage& page,
                const corvane::FormMapping& mapping, int page_number) {
    // The form name is the member's key in the mapping and has to match it exactly.
    auto member = mapping.find(page.form_name);
    if (member == mapping.end()) {
        throw std::runtime_error("lacerte.json has no form '" + page.form_name + "'.");
    }
    const std::string form_id = member->at("form_id").get<std::string>();
    const auto fields = fields_of(*member);
    const auto placed = place_values(page, fields);

    const int p = pdf.add_page();
    // The shift moves the number sideways only: with -18 its right end stands at 558.5 instead of
    // 576.5.
    pdf.add_text(p, form_id, form_number_x + page.form_number_shift, form_number_y,
                 Corner::bottom_right, 9, "Helvetica-Bold");
    pdf.add_text(p, page.form_name, 200, 24, Corner::top_left, 12, "Helvetica-Bold");
    if (form_id == "1" && client.year)
        pdf.add_text(p, *client.year, year_x, year_y);
    // Unlike the year, the client line is drawn on every form, not just form "1".
    if (!client.header.empty())
        pdf.add_text(p, client.header, year_x, 62, Corner::top_left, 9);
    pdf.add_text(p, "Prior year information is shown. Please enter this year's amounts.", year_x,
                 76, Corner::top_left, 8, "Helvetica-Oblique");

    // Row labels for label/value forms, headings over repeated lists.
    std::set<double> labelled;
    // This pass has to finish before labels are drawn, because a field on the right may precede
    // the left-hand field of its own row in the mapping.
    for (const auto& field : fields) {
        // Rows that start with a value of their own (dependents) carry no label.
        if (field.x < 200)
            labelled.insert(field.y);
    }
    std::string previous_list;
    for (const auto& field : fields) {
        // A field at 200 or further right is the value half of a label/value row; anything further
        // left belongs to a list or a dependents row.
        if (field.x >= 200) {
            // insert() reports true only the first time a y is seen. Two fields at y 120 and x 250
            // and 400 thus give one label, named after the first, and a row marked in the pass
            // above gives none. The y values are compared exactly, so fields share a row only when
            // their y is identical.
            if (labelled.insert(field.y).second)
                pdf.add_text(p, row_label(field.name), 40, field.y);
            continue;
        }
        // Number fields are passed over without touching previous_list, so "No.", "W-2", "No.",
        // "W-2" still counts as one run of "W-2" and gets one heading.
        if (field.name == "No.")
            continue;
        // The count includes the field itself, so a name that stands once gives 1 and a repeated
        // list starts at 2.
        int same = 0;
        for (const auto& other : fields)
            same += other.name == field.name;
        // The heading goes 20 points above the first field of a run. Only the name just before is
        // remembered, so a list that another name interrupts gets its heading again when it
        // resumes.
        if (same >= 2 && field.name != previous_list) {
            pdf.add_text(p, field.name, 40, field.y - 20, Corner::top_left, 10, "Helvetica-Bold");
        }
        previous_list = field.name;
    }

    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The test for a missing value must come first, since an empty optional may not be
        // dereferenced. Empty strings draw nothing, though they did occupy a field in
        // place_values.
        if (!placed[i] || placed[i]->empty())
            continue;
        // Any origin other than "bottom_right" is drawn from the top left.
        const auto corner =
            fields[i].origin == "bottom_right" ? Corner::bottom_right : Corner::top_left;
        pdf.add_text(p, *placed[i], fields[i].x, fields[i].y, corner);
    }
    // This is the caller's count starting at 1, not the index p that add_page returned.
    pdf.add_text(p, "Page " + std::to_string(page_number), 290, 760, Corner::top_left, 8);
}

LacertePage page(std::string form_name, std::vector<std::pair<std::string, std::string>> values,
                 double shift = 0) {
    return LacertePage{std::move(form_name), std::move(values), shift};
}

// These texts are keys into lacerte.json; if one differs from the member name there, print_page
// throws for each page that uses it.
const char* const info = "Client Information";
const char* const info_2 = "Client Information (continued)";
const char* const deposits = "Direct Deposit and Estimated Tax Payments";
const char* const wages = "Wages, Pensions and Gambling Winnings";
const char* const interest = "Interest and Dividend Income";
const char* const business = "Business Income (Schedule C)";
const char* const rental = "Rent and Royalty Income (Schedule E)";
const char* const farm = "Farm Income (Schedule F)";
const char* const k1_partnership = "Partnership and S Corporation Schedules K-1";
const char* const k1_trust = "Estate and Trust Schedules K-1";
const char* const medical_taxes = "Itemized Deductions: Medical and Taxes";
const char* const interest_paid = "Itemized Deductions: Interest";
const char* const contributions = "Itemized Deductions: Contributions";

// Builds the client information page. An empty sp_first makes the filer single and leaves out all
// spouse values, whatever sp_last and sp_email hold. With a spouse present, an empty sp_email is
// still passed on, takes its field and draws nothing.
LacertePage identity(const std::string& tp_first, const std::string& tp_last,
                     const std::string& tp_email, const std::string& sp_first,
                     const std::string& sp_last, const std::string& sp_email) {
    std::vector<std::pair<std::string, std::string>> v = {
        {"TP First name and initial", tp_first},
        {"TP Last name", tp_last},
        {"TP Date of birth", "04/12/1971"},
        {"TP Occupation", "Engineer"},
        {"TP Daytime phone", "(512) 555-0142"},
        {"TP E-mail address", tp_email},
        {"Filing status", sp_first.empty() ? "Single" : "Married filing jointly"}};
    if (!sp_first.empty()) {
        v.insert(v.end(), {{"SP First name and initial", sp_first},
                           {"SP Last name", sp_last},
                           {"SP Date of birth", "09/30/1973"},
                           {"SP Occupation", "Teacher"},
                           {"SP Daytime phone", "(512) 555-0187"},
                           {"SP E-mail address", sp_email}});
    }
    return page(info, std::move(v));
}

// Builds a page for one numbered activity. The explicit "No." value switches off automatic
// numbering, so the second business can show "2" on a page of its own, where counting would give
// "1" again.
LacertePage schedule(const char* form, const std::string& number, const std::string& keyword,
                     const std::string& description,
                     std::vector<std::pair<std::string, std::string>> more = {}, double shift = 0) {
    std::vector<std::pair<std::string, std::string>> v = {{"No.", number}, {keyword, description}};
    // Values are matched by name, so their order matters only among values that share a name.
    v.insert(v.end(), more.begin(), more.end());
    return page(form, std::move(v), shift);
}

}  // namespace

// Loads the mapping anew on each call and numbers the pages from 1 in the order of client.pages.
// The path is used only by the final save, so an exception from any page leaves the target file
// untouched.
void print_lacerte_organizer(const LacerteClient& client, const std::string& path,
                             Producer producer) {
    const corvane::FormMapping mapping = corvane::load_mapping_file("lacerte.json");
    Pages pdf;
    int number = 0;
    for (const auto& p : client.pages)
        print_page(pdf, client, p, mapping, ++number);
    pdf.save(path, producer);
}

// Fixed data, so each call returns equal clients. Field names must match the mapping character by
// character; the "[[YEAR]]" inside some of them is part of the name and is not replaced by the
// client's year here.
std::vector<LacerteClient> lacerte_sample_clients() {
    std::vector<LacerteClient> clients;

    // A married couple with items on every form; the form number stands at several distances
    // from its point, within the reader's 20 points.
    clients.push_back(LacerteClient{
        "Organizer-1001-Smith.pdf",
        "2023",
        "John A. & Mary B. Smith",
        {identity("John A.", "Smith", "john.smith@example.com", "Mary B.", "Smith",
                  "mary.smith@example.com"),
         page(info_2, {{"Street address", "1208 Cedar Lane"},
                       {"City, state and ZIP code", "Austin, TX 78704"},
                       {"Home phone", "(512) 555-0100"},
                       {"Dependent 1 name", "Emma Smith"},
                       {"Dependent 1 relationship", "Daughter"},
                       {"Dependent 1 date of birth", "06/02/2010"}}),
         page(deposits,
              {{"Bank statement or voided check for direct deposit account", "First National Bank"},
               {"[[YEAR]] federal estimated tax payments (dates and amounts paid)", "4,000.00"}},
              -12),
         page(wages, {{"W-2", "Acme Corporation"},
                      {"W-2", "Mercy Hospital"},
                      {"1099-R", "Fidelity Investments"},
                      {"W-2G", "Lucky Star Casino"}}),
         page(interest,
              {{"1099-INT", "Chase Bank"},
               {"1099-INT", "Ally Bank"},
               {"1099-INT", "U.S. Treasury"},
               {"1099-DIV", "Vanguard"},
               {"1099-DIV", "Charles Schwab & Co."}},
              15),
         schedule(business, "1", "Business Name", "Smith Consulting LLC",
                  {{"Principal business or profession", "Management consulting"},
                   {"Business code", "541600"}}),
         schedule(business, "2", "Business Name", "Mary's Bakery",
                  {{"Principal business or profession", "Retail bakery"}}),
         schedule(rental, "1", "Description of Property", "Duplex - 12 Oak Street",
                  {{"Type of property", "Multi-family residence"}}),
         schedule(rental, "2", "Description of Property", "Lake cabin",
                  {{"Type of property", "Vacation/short-term rental"}}, -18),
         schedule(farm, "1", "Principal Product", "Corn",
                  {{"Agricultural activity code", "111150"}}),
         schedule(farm, "1", "Principal Product", "Corn",
                  {{"Agricultural activity code", "111150"}}),
         page(k1_partnership, {{"K-1 (Form 1065)", "Riverbend Partners LP"},
                               {"K-1 (Form 1065)", "eBay Holdings LP"},
                               {"K-1 (Form 1065)", "Hill Country Ventures LLC"},
                               {"K-1 (Form 1120-S)", "Smith Consulting Inc"}}),
         page(k1_trust, {{"K-1 (Form 1041)", "Smith Family Trust"}}, 8),
         page(medical_taxes, {{"Medical insurance premiums", "Blue Cross Blue Shield"},
                              {"Real estate taxes", "Travis County Tax Office"}}),
         page(interest_paid, {{"Form 1098 mortgage interest", "Wells Fargo Home Mortgage"}}),
         page(contributions, {{"Charitable contributions (cash)", "American Red Cross"},
                              {"Charitable contributions (cash)", "St. Mary's Church"},
                              {"Charitable contributions (noncash)", "Goodwill Industries"}})}});

    // Pages out of form-number order, two farms with the same product, and a client number
    // that is not the name's last piece.
    clients.push_back(LacerteClient{
        "2023 Organizer-1002-Garcia-Lopez.pdf",
        "2023",
        "Carlos Garcia & Ana Lopez",
        {identity("Carlos", "Garcia", "cgarcia@example.net", "Ana", "Lopez",
                  "ana.lopez@example.net"),
         page(interest_paid, {{"Form 1098 mortgage interest", "Rocket Mortgage"},
                              {"Form 1098 mortgage interest", "Bank of America"},
                              {"Investment interest", "Interactive Brokers"}}),
         page(deposits,
              {{"Bank statement or voided check for direct deposit account", "Frost Bank"},
               {"[[YEAR]] federal estimated tax payments (dates and amounts paid)", "2,400.00"},
               {"[[YEAR]] state estimated tax payments (dates and amounts paid)", "600.00"}}),
         page(k1_trust, {{"K-1 (Form 1041)", "Lopez Family Trust"},
                         {"K-1 (Form 1041)", "Estate of Maria Garcia"}}),
         page(wages,
              {{"W-2", "Texas State University"},
               {"W-2", "H-E-B Grocery Company"},
               {"W-2", "Dell Technologies"},
               {"1099-R", "TRS of Texas"},
               {"1099-R", "Vanguard IRA"}},
              -19),
         page(k1_partnership, {{"K-1 (Form 1120-S)", "Garcia Landscaping Inc"},
                               {"K-1 (Form 1065)", "Alamo Real Estate Fund LP"}}),
         schedule(farm, "1", "Principal Product", "Pecans"),
         schedule(farm, "2", "Principal Product", "Pecans"),
         schedule(rental, "1", "Description of Property", "Single-family home, 45 Elm Drive"),
         page(interest, {{"1099-DIV", "Fidelity Investments"},
                         {"1099-INT", "Frost Bank"},
                         {"1099-INT", "Capital One 360"}}),
         schedule(business, "1", "Business Name", "Garcia Photography"),
         page(medical_taxes, {{"Real estate taxes", "Bexar County Tax Assessor"},
                              {"Real estate taxes", "Comal County Tax Office"},
                              {"Personal property taxes", "Bexar County Tax Assessor"}}),
         page(contributions, {{"Charitable contributions (cash)", "San Antonio Food Bank"}}),
         page(info_2, {{"Street address", "77 Mission Road"},
                       {"City, state and ZIP code", "San Antonio, TX 78210"}})}});

    // A single filer: the spouse fields of the identity page are empty.
    clients.push_back(LacerteClient{
        "Organizer-1003-Nguyen.pdf",
        "2023",
        "Linh T. Nguyen",
        {identity("Linh T.", "Nguyen", "linh.nguyen@example.org", "", "", ""),
         page(wages, {{"W-2", "Samsung Austin Semiconductor"}}),
         page(interest, {{"1099-INT", "Amplify Credit Union"}}),
         page(contributions, {{"Charitable contributions (cash)", "KLRU Public Television"}})}});

    // No page of form "1": the organizer has no year and the run skips it.
    clients.push_back(LacerteClient{"Organizer-1004-Brown.pdf",
                                    "2023",
                                    "Robert Brown",
                                    {page(wages, {{"W-2", "City of Round Rock"}}),
                                     page(interest, {{"1099-INT", "Wells Fargo Bank"}})}});

    // Nothing at the year point of form "1": the year is empty text and the organizer is read.
    clients.push_back(LacerteClient{
        "Organizer-1005-Patel.pdf",
        std::nullopt,
        "Priya Patel & Arjun Patel",
        {identity("Priya", "Patel", "priya.patel@example.com", "Arjun", "Patel", ""),
         page(wages, {{"W-2", "Whole Foods Market"}}),
         schedule(business, "1", "Business Name", "Patel Tutoring Services"),
         page(interest_paid, {{"Form 1098 mortgage interest", "Chase Home Lending"}})}});
    return clients;
}

// Shorthand for the base14 producer; the registration at the end uses the variant that takes a
// producer.
void print_lacerte_samples(const std::filesystem::path& folder) {
    print_lacerte_samples_through(folder, Producer::base14);
}

// An existing folder is no error for create_directories. If a client throws, the loop ends there
// and the files printed before it remain.
void print_lacerte_samples_through(const std::filesystem::path& folder, Producer producer) {
    std::filesystem::create_directories(folder);
    for (const auto& client : lacerte_sample_clients()) {
        print_lacerte_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// Builds the same client for the same number. The pages add up to 36: 3 single ones, 4 of wages, 4
// of interest, 6 business, 6 rental, 4 farm, 4 partnership, 2 trust and 3 of deductions.
LacerteClient lacerte_bulk_client(int number) {
    // Number 7 gives "Bulk Organizer-5007-Client 7.pdf", with the client number between the first
    // two hyphens.
    const std::string id = std::to_string(5000 + number);
    const std::string n = std::to_string(number);
    LacerteClient client{
        "Bulk Organizer-" + id + "-Client " + n + ".pdf", "2023", "Bulk Client " + n, {}};
    client.pages.push_back(identity("Pat " + n, "Client", "client" + n + "@example.com", "Sam " + n,
                                    "Client", "spouse" + n + "@example.com"));
    client.pages.push_back(page(info_2, {{"Street address", n + " Main Street"}}));
    client.pages.push_back(
        page(deposits,
             {{"Bank statement or voided check for direct deposit account", "Bank " + n},
              {"[[YEAR]] federal estimated tax payments (dates and amounts paid)", "1,000.00"}}));
    // i * 4 + k counts on across the pages, so the employers run from 0 to 15 without a repeat;
    // page 2 starts at 8. The form must offer four "W-2", three "1099-R" and one "W-2G" field, or
    // place_values throws.
    for (int i = 0; i < 4; ++i) {
        std::vector<std::pair<std::string, std::string>> v;
        for (int k = 0; k < 4; ++k)
            v.push_back({"W-2", "Employer " + std::to_string(i * 4 + k)});
        for (int k = 0; k < 3; ++k)
            v.push_back({"1099-R", "Pension " + std::to_string(i * 3 + k)});
        v.push_back({"W-2G", "Casino " + std::to_string(i)});
        client.pages.push_back(page(wages, std::move(v)));
    }
    // Same scheme with six banks and six funds a page, numbered 0 to 23 each.
    for (int i = 0; i < 4; ++i) {
        std::vector<std::pair<std::string, std::string>> v;
        for (int k = 0; k < 6; ++k)
            v.push_back({"1099-INT", "Bank " + std::to_string(i * 6 + k)});
        for (int k = 0; k < 6; ++k)
            v.push_back({"1099-DIV", "Fund " + std::to_string(i * 6 + k)});
        client.pages.push_back(page(interest, std::move(v)));
    }
    // Counts from 1 because i is printed as the schedule's "No." value.
    for (int i = 1; i <= 6; ++i) {
        client.pages.push_back(schedule(business, std::to_string(i), "Business Name",
                                        "Business " + std::to_string(i)));
    }
    for (int i = 1; i <= 6; ++i) {
        client.pages.push_back(schedule(rental, std::to_string(i), "Description of Property",
                                        "Property " + std::to_string(i)));
    }
    for (int i = 1; i <= 4; ++i) {
        client.pages.push_back(
            schedule(farm, std::to_string(i), "Principal Product", "Crop " + std::to_string(i)));
    }
    for (int i = 0; i < 4; ++i) {
        std::vector<std::pair<std::string, std::string>> v;
        // The two kinds alternate in the list, but place_values counts each name separately, so
        // each kind fills its own fields from the first one on.
        for (int k = 0; k < 3; ++k) {
            v.push_back({"K-1 (Form 1065)", "Partnership " + std::to_string(i * 3 + k)});
            v.push_back({"K-1 (Form 1120-S)", "S Corp " + std::to_string(i * 3 + k)});
        }
        client.pages.push_back(page(k1_partnership, std::move(v)));
    }
    for (int i = 0; i < 2; ++i) {
        std::vector<std::pair<std::string, std::string>> v;
        for (int k = 0; k < 4; ++k)
            v.push_back({"K-1 (Form 1041)", "Trust " + std::to_string(i * 4 + k)});
        client.pages.push_back(page(k1_trust, std::move(v)));
    }
    client.pages.push_back(page(medical_taxes, {{"Medical insurance premiums", "Insurer " + n},
                                                {"Real estate taxes", "County " + n}}));
    client.pages.push_back(page(interest_paid, {{"Form 1098 mortgage interest", "Lender " + n}}));
    client.pages.push_back(
        page(contributions, {{"Charitable contributions (cash)", "Charity " + n},
                             {"Charitable contributions (noncash)", "Thrift Store " + n}}));
    return client;
}

// Client numbers run from 5001 to 5000 + count, and each client is built just before it is
// printed. A count of zero or less only creates the folder.
void print_lacerte_bulk(const std::filesystem::path& folder, int count, Producer producer) {
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= count; ++i) {
        const auto client = lacerte_bulk_client(i);
        print_lacerte_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// Ties the key "lacerte" to the sample printer and the bulk printer, in that order.
ORGANIZER_PRINTER_REGISTER("lacerte",
                           ProductPrinter{print_lacerte_samples_through, print_lacerte_bulk});

}  // namespace printer
