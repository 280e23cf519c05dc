/*
 * Lays out client organizers as PDF pages, with the form mapping in drake.json deciding which
 * forms exist, in what order they come and which fields each holds. The central path checks the
 * client's form names against the mapping, spreads the client's values over each form's fields,
 * draws one row per field and saves once at the end. Text and a form field are placed together on
 * each filled row, so the same value can be read from either. Sample and bulk clients are plain
 * data fed through that path, and one registration at the end offers both sets under a product
 * key.
 */
#include "printer/print_drake.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "printer/pages.h"
#include "printer/printer.h"
#include "reading/mapping_file.h"

namespace printer {

namespace {

using Json = corvane::FormMapping;

// Coordinates run from the top left corner with y growing downwards. The columns also fix the form
// field boxes: values span 216 to 460 and amounts 466 to 560, so the two boxes on a row do not
// overlap.
constexpr double line_top = 96;
constexpr double line_step = 16;
constexpr double name_x = 40;
constexpr double value_x = 220;
constexpr double amount_x = 470;

// The form with this label is printed even when the client gives it no values, and its rows carry
// neither item numbers nor amounts.
const std::string identity_label = "S_TPINFO.LD";

// Compares what follows the first two characters, so "S_C.LD" matches through "C.LD". The label
// must have at least two characters, because substr throws std::out_of_range on a shorter one.
bool is_schedule_label(const std::string& label) {
    std::string stem = label.substr(2);
    return stem == "C.LD" || stem == "E.LD" || stem == "F.LD";
}

// A prior-year amount derived from the item's name, so that reprinting gives the same file.
std::string prior_year_amount(const std::string& value) {
    // FNV-1a hash in 32 bits, where unsigned overflow simply wraps. It is written out because
    // std::hash may give different results between implementations, which would change the printed
    // files.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : value)
        h = (h ^ c) * 16777619u;
    // The remainder lies between 0 and 97,999, so the amount lies between 250 and 98,249.
    std::uint32_t dollars = 250 + h % 98000;
    std::string digits = std::to_string(dollars);
    // With at most five digits one comma is enough: "98249" becomes "98,249", while "250" stays as
    // it is.
    if (digits.size() > 3)
        digits.insert(digits.size() - 3, ",");
    // The text alone decides the amount, so equal values get equal amounts whatever form or line
    // they stand on.
    return digits;
}

// The part of a field id before its last dot: the item line the field belongs to.
std::string line_of(const std::string& field_id) {
    // Cuts "W2_07.EMPLOYER" to "W2_07"; an id without a dot is returned whole.
    auto dot = field_id.rfind('.');
    return dot == std::string::npos ? field_id : field_id.substr(0, dot);
}

// The values of one form, assigned to its fields in order; throws when the client names a field
// the form lacks or gives more values than the form has lines.
std::vector<std::string> assign_values(
    const std::string& form_name, const Json& fields,
    const std::map<std::string, std::vector<std::string>>& given) {
    // Runs parallel to the fields, so index i means the same line in both. Lines that receive
    // nothing stay empty strings, which the caller treats as blank.
    std::vector<std::string> values(fields.size());
    for (const auto& [field_name, items] : given) {
        std::size_t next = 0;
        // Scans the fields in mapping order and hands the next value to each field of this name.
        // An empty string among the values still uses up a line, so {"A", "", "B"} leaves the
        // second line blank.
        for (std::size_t i = 0; i < fields.size() && next < items.size(); ++i) {
            if (fields[i].at("field_name").get<std::string>() == field_name) {
                values[i] = items[next++];
            }
        }
        // Values left over mean the form ran out of lines of this name. An unknown field name ends
        // here too, reported as having 0 lines.
        if (next < items.size()) {
            throw std::runtime_error("Drake printer: form '" + form_name + "' has " +
                                     std::to_string(next) + " lines named '" + field_name +
                                     "', the client gives " + std::to_string(items.size()));
        }
    }
    return values;
}

// The item line's number as the field id gives it ("W2_07.EMPLOYER" is line 7), so that a
// continuation page numbers its lines on from the first page.
std::string line_number(const std::string& field_id) {
    std::string line = line_of(field_id);
    auto underscore = line.rfind('_');
    // Takes the digits after the last underscore; an id without one gives an empty number.
    std::string digits = underscore == std::string::npos ? "" : line.substr(underscore + 1);
    // Stops at one character, so "07" becomes "7", "10" stays whole and "00" still leaves "0".
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(0, 1);
    return digits;
}

// Draws what form pages and questionnaire pages have in common and returns the page index that
// further drawing on this page needs. The form label is left to the caller, which is how
// questionnaire pages come to have none.
int add_furniture(Pages& pdf, const DrakeClient& client, const std::string& title,
                  const std::string& prepared_for, int page_number) {
    int page = pdf.add_page();
    pdf.add_text(page, client.year, drake_year_x, drake_year_y, fixture::Corner::top_left, 10,
                 "Helvetica-Bold");
    pdf.add_text(page, title, 32, 42, fixture::Corner::top_left, 13, "Helvetica-Bold");
    if (!prepared_for.empty()) {
        pdf.add_text(page, "Prepared for " + prepared_for, 32, 62);
    }
    pdf.add_text(page, "Page " + std::to_string(page_number), 520, 772, fixture::Corner::top_left,
                 8);
    return page;
}

// The questions are the same on every sheet; only the sheet number in the title and the page
// number differ.
void add_questionnaire_page(Pages& pdf, const DrakeClient& client, const std::string& prepared_for,
                            int page_number, int sheet) {
    static const char* questions[] = {
        "Did your marital status change during the year?",
        "Did you receive any income from foreign sources?",
        "Did you buy, sell or exchange any digital assets?",
        "Did you make gifts of more than $18,000 to any one person?",
        "Did you receive a notice from the IRS or a state tax agency?",
        "Did you pay any household employees?",
        "Did you contribute to a health savings account?",
        "Did you sell your main home?",
        "Do you want to contribute $3 to the Presidential Election Campaign Fund?",
        "Did you have a financial interest in a foreign account?",
    };
    int page =
        add_furniture(pdf, client, "Client Questionnaire (sheet " + std::to_string(sheet) + ")",
                      prepared_for, page_number);
    // Rows stand 32 points apart, so the ten questions run from y 96 down to 384.
    double y = line_top;
    int n = 1;
    for (const char* q : questions) {
        pdf.add_text(page, std::to_string(n++) + ". " + q, name_x, y);
        pdf.add_text(page, "Yes   No", amount_x + 30, y);
        y += 2 * line_step;
    }
}

// Joins the first value of each name that is present and not empty, giving "John Smith and Mary
// Smith" for a couple or one name alone. When nothing is found the result is empty, and
// add_furniture then omits the line.
std::string prepared_for_text(const DrakeClient& client) {
    auto form = client.values.find("Taxpayer and Spouse Information");
    if (form == client.values.end())
        return "";
    std::string text;
    for (const char* who : {"Taxpayer Name", "Spouse Name"}) {
        auto it = form->second.find(who);
        if (it == form->second.end() || it->second.empty() || it->second.front().empty())
            continue;
        // Testing the text gathered so far, not the loop position, keeps a lone spouse name from
        // starting with " and ".
        if (!text.empty())
            text += " and ";
        text += it->second.front();
    }
    return text;
}

}  // namespace

// Label "S_TPINFO.LD" with field id "X" gives "S_TPINFO.X". A label without the ".LD" ending is
// used unchanged.
std::string drake_field_name(const std::string& label, const std::string& field_id) {
    std::string stem = label;
    if (stem.ends_with(".LD"))
        stem.resize(stem.size() - 3);
    return stem + "." + field_id;
}

void print_drake_organizer(const DrakeClient& client, const std::string& path, Producer producer) {
    const Json mapping = corvane::load_mapping_file("drake.json");
    // The page loop walks the mapping, not the client, so a form name missing from the mapping
    // would be passed over silently. This check turns it into an error before any page is made.
    for (const auto& [form_name, values] : client.values) {
        if (!mapping.contains(form_name)) {
            throw std::runtime_error("Drake printer: drake.json has no form '" + form_name + "'");
        }
    }
    Pages pdf;
    const std::string prepared_for = prepared_for_text(client);
    int page_number = 1;
    for (const auto& [form_name, form] : mapping.items()) {
        const std::string label = form.at("form_label");
        const Json fields = form.value("fields", Json::array());
        auto given = client.values.find(form_name);
        // A form the client does not mention gets one empty string per field, so values[i] stays
        // valid for every field below.
        std::vector<std::string> values = given == client.values.end()
                                              ? std::vector<std::string>(fields.size())
                                              : assign_values(form_name, fields, given->second);
        bool has_value = false;
        for (const auto& v : values)
            has_value = has_value || !v.empty();
        // Three ways onto paper: the identity form, a form with at least one filled line, or a
        // blank "S_" form when the client asks for those. A schedule without a value is left out
        // even then. Testing the prefix first also ensures that is_schedule_label gets two
        // characters to skip.
        bool print =
            label == identity_label || has_value ||
            (client.blank_item_pages && label.starts_with("S_") && !is_schedule_label(label));
        if (!print)
            continue;

        // The number advances only for forms that are printed, so skipped forms leave no gap, and
        // the questionnaire sheets carry on from the last one.
        int page = add_furniture(pdf, client, form_name, prepared_for, page_number++);
        // True where the rows are separate numbered items with an amount each. On the identity
        // form and the schedules the rows get a plain caption and no amount column.
        const bool item_lines = label != identity_label && !is_schedule_label(label);
        pdf.add_text(page, "Description", name_x, line_top - 18, fixture::Corner::top_left, 9,
                     "Helvetica-Bold");
        pdf.add_text(page, "Prior year information", value_x, line_top - 18,
                     fixture::Corner::top_left, 9, "Helvetica-Bold");
        if (item_lines) {
            pdf.add_text(page, "Amount", amount_x, line_top - 18, fixture::Corner::top_left, 9,
                         "Helvetica-Bold");
        }
        // Each field takes a row, blank or not, and no new page is started when they run long. The
        // 41st row lies at 96 + 40 * 16 = 736, the last one above the form label at 752.
        double y = line_top;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string field_name = fields[i].at("field_name");
            const std::string field_id = fields[i].at("field_id");
            const std::string& value = values[i];
            std::string caption = field_name;
            if (item_lines)
                caption += " " + line_number(field_id);
            pdf.add_text(page, caption, name_x, y);
            if (!value.empty())
                pdf.add_text(page, value, value_x, y);
            // Blank lines get a field as well, only without a value. The box is 14 points high on
            // a 16 point step, which leaves 2 points between neighbouring rows.
            pdf.add_text_field(drake_field_name(label, field_id),
                               value.empty() ? std::nullopt : std::optional<std::string>(value),
                               std::nullopt, page, {value_x - 4, y - 2, amount_x - 10, y + 12});
            if (item_lines && !value.empty()) {
                std::string amount = prior_year_amount(value);
                pdf.add_text(page, amount, amount_x, y);
                // The field is named after the item line rather than the field, so
                // "W2_07.EMPLOYER" leads to "W2_07.PY_AMOUNT". The names stay distinct as long as
                // an item line has one filled field.
                pdf.add_text_field(drake_field_name(label, line_of(field_id) + ".PY_AMOUNT"),
                                   amount, std::nullopt, page,
                                   {amount_x - 4, y - 2, amount_x + 90, y + 12});
            }
            y += line_step;
        }
        pdf.add_text(page, label, drake_label_x, drake_label_y, fixture::Corner::top_left, 9);
    }
    for (int sheet = 1; sheet <= client.questionnaire_pages; ++sheet) {
        add_questionnaire_page(pdf, client, prepared_for, page_number++, sheet);
    }
    // The path is first used here, so an exception from the checks above leaves a file already
    // there untouched.
    pdf.save(path, producer);
}

// The form and field names below must match drake.json exactly, since print_drake_organizer throws
// on a name it cannot place.
std::vector<DrakeClient> drake_sample_clients() {
    const std::string identity = "Taxpayer and Spouse Information";
    const std::string wages = "Wages, Pensions and Gambling";
    const std::string wages_more = "Wages, Pensions and Gambling (continued)";
    const std::string interest = "Interest and Dividends";
    const std::string business = "Business Income (Schedule C)";
    const std::string rental = "Rent and Royalty Income (Schedule E)";
    const std::string rental_more = "Rent and Royalty Income (Schedule E, continued)";
    const std::string farm = "Farm Income (Schedule F)";
    const std::string k1 = "Partnership, S Corporation and Trust K-1s";
    const std::string itemized = "Itemized Deductions (Schedule A)";
    const std::string other = "Estimates, Credits and Other Items";

    std::vector<DrakeClient> clients;

    DrakeClient couple;
    couple.file_name = "2024_Drake_Client_Organizer_0001_SMITH_JOHN.pdf";
    couple.questionnaire_pages = 2;
    couple.values[identity] = {{"Taxpayer Name", {"John Smith"}},
                               {"Taxpayer Email", {"john.smith@example.com"}},
                               {"Spouse Name", {"Mary Smith"}},
                               {"Spouse Email", {"mary.smith@example.com"}}};
    couple.values[wages] = {{"W-2", {"Acme Manufacturing Inc", "Riverside School District"}},
                            {"1099-R", {"Fidelity Investments"}},
                            {"W-2G", {"Hollywood Casino Columbus"}}};
    // "Charles Schwab & Co" stands under two field names here. The amount depends on the text
    // alone, so both entries derive the same one.
    couple.values[interest] = {{"1099-INT", {"First National Bank", "Ally Bank"}},
                               {"1099-DIV", {"Vanguard Group", "Charles Schwab & Co"}},
                               {"1099-B", {"Charles Schwab & Co"}}};
    couple.values[business] = {{"Business Name", {"Smith Consulting LLC"}},
                               {"Principal business or profession", {"Management consulting"}},
                               {"Business code", {"541610"}},
                               {"Employer ID number", {"84-1234567"}}};
    couple.values[rental] = {{"Property description", {"123 Oak Street, Columbus OH"}},
                             {"Kind of property", {"Single family residence"}},
                             {"Fair rental days", {"365"}}};
    couple.values[farm] = {{"Principal Product", {"Corn and soybeans"}},
                           {"Farm name", {"Smith Family Farm"}}};
    couple.values[k1] = {{"K-1 1065", {"Oak Ridge Partners LP"}},
                         {"K-1 1120-S", {"Smith Holdings Inc"}},
                         {"K-1 1041", {"Estate of Robert Smith"}}};
    couple.values[itemized] = {
        {"1098 Mortgage Interest", {"Wells Fargo Home Mortgage"}},
        {"Real Estate Taxes", {"Franklin County Treasurer"}},
        {"Charitable Contributions", {"American Red Cross", "St. Mary's Church"}}};
    couple.values[other] = {{"Estimated Tax Payments", {"IRS", "Ohio Department of Taxation"}},
                            {"Dependent Care Provider", {"Little Sprouts Daycare"}},
                            {"1098-T Tuition", {"Ohio State University"}}};
    clients.push_back(couple);

    DrakeClient single;
    single.file_name = "2024_Drake_Client_Organizer_0002_GARCIA_ELENA.pdf";
    single.blank_item_pages = true;
    single.values[identity] = {{"Taxpayer Name", {"Elena Garcia"}},
                               {"Taxpayer Email", {"elena.garcia@example.net"}}};
    single.values[wages] = {{"W-2", {"Northwind Health Partners"}}};
    single.values[interest] = {{"1099-INT", {"Chase Bank"}}};
    single.values[itemized] = {{"Charitable Contributions", {"Habitat for Humanity"}}};
    clients.push_back(single);

    // Only the identity form has values, so any other form pages come from blank_item_pages alone.
    DrakeClient no_items;
    no_items.file_name = "2024_Drake_Client_Organizer_0003_NGUYEN_DAVID.pdf";
    no_items.blank_item_pages = true;
    no_items.questionnaire_pages = 1;
    no_items.values[identity] = {{"Taxpayer Name", {"David Nguyen"}},
                                 {"Taxpayer Email", {"d.nguyen@example.org"}}};
    clients.push_back(no_items);

    DrakeClient continued;
    continued.file_name = "2024_Drake_Client_Organizer_0004_JOHNSON_MARY_ANN.pdf";
    continued.values[identity] = {{"Taxpayer Name", {"Mary Ann Johnson"}},
                                  {"Taxpayer Email", {"maryann.johnson@example.com"}},
                                  {"Spouse Name", {"Robert Johnson"}}};
    continued.values[wages] = {{"W-2",
                                {"Contoso Ltd", "Fabrikam Inc", "Tailspin Toys",
                                 "Wide World Importers", "Adventure Works", "Litware Inc"}},
                               {"1099-R", {"TIAA"}}};
    // Items do not flow over to a continuation form by themselves: too many values on one form
    // make assign_values throw. The client data therefore has to place these under the continued
    // form itself.
    continued.values[wages_more] = {{"W-2", {"Proseware Inc", "Woodgrove Bank"}},
                                    {"W-2G", {"Mohegan Sun"}}};
    continued.values[rental] = {{"Property description", {"45 Lake Road cabin, Traverse City MI"}},
                                {"Kind of property", {"Vacation/short-term rental"}}};
    continued.values[rental_more] = {{"Property description", {"Unit 2B, 800 Harbor Drive"}},
                                     {"Kind of property", {"Multi-family residence"}}};
    clients.push_back(continued);

    DrakeClient next_year;
    next_year.file_name = "2025_Drake_Client_Organizer_0005_PATEL_RAJ.pdf";
    // The year printed on the pages comes from this field, not from the file name, so the two have
    // to be kept in step by hand.
    next_year.year = "2025";
    next_year.values[identity] = {{"Taxpayer Name", {"Raj Patel"}},
                                  {"Taxpayer Email", {"raj.patel@example.com"}}};
    next_year.values[wages] = {{"W-2", {"Globex Corporation"}}};
    clients.push_back(next_year);

    return clients;
}

void print_drake_samples(const std::filesystem::path& folder) {
    print_drake_samples_through(folder, Producer::base14);
}

// Creates the folder with any missing parents, and an existing one is no error. Files are named by
// the client's file_name, so a second run writes to the same paths.
void print_drake_samples_through(const std::filesystem::path& folder, Producer producer) {
    std::filesystem::create_directories(folder);
    for (const auto& client : drake_sample_clients()) {
        print_drake_organizer(client, (folder / client.file_name).string(), producer);
    }
}

void print_drake_bulk(const std::filesystem::path& folder, int count, Producer producer) {
    std::filesystem::create_directories(folder);
    const Json mapping = corvane::load_mapping_file("drake.json");
    for (int n = 1; n <= count; ++n) {
        char number[16];
        // Pads to at least four digits, so client 7 becomes "0007". Sixteen characters hold any
        // 32-bit int with its terminator.
        std::snprintf(number, sizeof number, "%04d", n);
        DrakeClient client;
        client.file_name =
            std::string("2024_Drake_Client_Organizer_") + number + "_BULK_CLIENT" + number + ".pdf";
        client.questionnaire_pages = 29;
        // Numbered across forms, so that a continuation page's items differ from the first
        // page's.
        std::map<std::string, int> items;
        // Walking the same mapping that the printer reads gives each field exactly one value, in
        // field order. The counts therefore match the lines in assign_values, and every form that
        // has fields is printed, schedules included.
        for (const auto& [form_name, form] : mapping.items()) {
            auto& values = client.values[form_name];
            for (const auto& field : form.value("fields", Json::array())) {
                const std::string field_name = field.at("field_name");
                // If a first page has six "W-2" lines, they get sources 1 to 6 and the
                // continuation page starts at 7. The client number in the text keeps the values of
                // different clients apart.
                std::string value = field_name + " source " + std::to_string(++items[field_name]) +
                                    " of client " + number;
                // The two names are replaced after the counter has moved on, so that the "Prepared
                // for" line reads like a person's name with the client number in it.
                if (field_name == "Taxpayer Name")
                    value = "Taxpayer " + std::string(number) + " Bulk";
                if (field_name == "Spouse Name")
                    value = "Spouse " + std::string(number) + " Bulk";
                values[field_name].push_back(value);
            }
        }
        print_drake_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// Registers the sample function that takes a producer, so that the caller can choose one;
// print_drake_samples is fixed to base14.
ORGANIZER_PRINTER_REGISTER("drake", ProductPrinter{print_drake_samples_through, print_drake_bulk});

}  // namespace printer
