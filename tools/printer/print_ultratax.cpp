/*
 * Prints tax organizers as PDF files that mix drawn text with fillable form fields, following the
 * forms in ultratax.json. pages_of turns a client into an ordered list of pages, each with a form
 * label, a copy number and values keyed by field name and group. OrganizerPrinter then finds the
 * form for each label and draws its fields, with the page's value where there is one. The copy
 * number goes into the form field names and so keeps repeated forms apart. All pages share one
 * document and one page counter, so the order of calls fixes the printed page numbers, and save
 * comes last.
 */
#include "printer/print_ultratax.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "printer/pages.h"
#include "printer/printer.h"
#include "reading/mapping_file.h"

namespace printer {

namespace {

using Json = corvane::FormMapping;
using fixture::Corner;

constexpr double caption_x = 40;
// The horizontal extent of form fields on ordinary forms and on form 38; the summary forms work
// out their own.
constexpr double widget_x0 = 250;
constexpr double widget_x1 = 450;
constexpr double first_row = 80;  // bottom edge of the first field row
// Also spaces the lines of the cover letter, and doubled, those of the questionnaire.
constexpr double row_step = 18;
constexpr double caption_height = 13.74;  // a 10-point Helvetica line's box, so captions share
                                          // the bottom edge of their row
constexpr int summary_rows_per_column = 25;

// The value a page gives one mapped field: the form field's default value and the text printed
// at the field's point.
struct FieldValue {
    // Goes into a fillable field as its default. Empty means no prior-year value, and the field
    // then shows "Not applicable".
    std::string form;
    // Drawn as plain text at the field's mapped point; empty draws nothing.
    std::string data;
};
// Keyed by field name and group (0 for fields without a group).
using PageValues = std::map<std::pair<std::string, int>, FieldValue>;

// One form page to print. The label is the mapping's form_label, not the member name, and copy
// counts the pages with the same label from 1 up.
struct Page {
    std::string label;
    int copy = 1;
    PageValues values;
};

// Lets an id be a string or a number in the mapping. Strings are taken out directly because dump()
// would keep their quotes, while the number 12 gives "12".
std::string json_text(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

// A field without group_id falls into group 0, the same 0 that pages_of uses in its keys.
int group_of(const Json& field) {
    return field.value("group_id", 0);
}

// A prior-year amount derived from a name, so that reprinting gives the same file.
std::string amount_for(const std::string& seed) {
    // A 32-bit FNV-1a hash: xor with the byte, then multiply, with the overflow wrapping as
    // unsigned arithmetic defines it. Reading the seed as unsigned char gives the same result
    // whether or not plain char is signed.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : seed)
        h = (h ^ c) * 16777619u;
    // The amount lies between 120 and 87119, so it has three to five digits and needs at most one
    // comma. A remainder of 2330 gives 2450 and prints as "2,450", while 615 stays as it is.
    std::string digits = std::to_string(120 + h % 87000);
    if (digits.size() > 3)
        digits.insert(digits.size() - 3, ",");
    return digits;
}

// Searches the forms one by one, and the first with the label wins. The result refers into the
// mapping, so the mapping must outlive its use.
const Json& form_with_label(const Json& mapping, const std::string& label) {
    for (const auto& [name, form] : mapping.items()) {
        (void)name;
        if (form.value("form_label", "") == label)
            return form;
    }
    throw std::runtime_error("UltraTax printer: ultratax.json has no form '" + label + "'");
}

// The same search, but for the member name, which form_page prints as the title. form_page calls
// form_with_label first, which throws for an unknown label, so the empty result does not arise
// there.
std::string form_name_with_label(const Json& mapping, const std::string& label) {
    for (const auto& [name, form] : mapping.items()) {
        if (form.value("form_label", "") == label)
            return name;
    }
    return "";
}

// Field names without the "CSIEORG" prefix, for an organizer the reader cannot identify.
std::string unidentified_field_name(const std::string& section_id, int copy,
                                    const std::string& field_id) {
    // Section "12", copy 2 and field "5" give "Organizer_12_2_5", with neither year nor client
    // number in the name.
    return "Organizer_" + section_id + "_" + std::to_string(copy) + "_" + field_id;
}

// Builds the document for one client. Each page method appends a page to pdf_ and calls furniture
// once, which advances the page number, so pages come out in the order of the calls.
class OrganizerPrinter {
  public:
    // The client is held by reference and must outlive the printer; the mapping is taken over by
    // move.
    OrganizerPrinter(const UltraTaxClient& client, Json mapping)
        : client_(client), mapping_(std::move(mapping)) {}

    // Carries no form label at the label point, unlike the questionnaire and the form pages.
    void cover_letter() {
        int page = pdf_.add_page();
        furniture(page, "Client Organizer", 612, 792);
        const char* lines[] = {
            "Enclosed is your tax organizer for the coming filing season.",
            "Please review the prior-year amounts and add this year's documents.",
            "Return the completed organizer with copies of every statement you received.",
        };
        double y = 120;
        for (const char* line : lines) {
            pdf_.add_text(page, line, caption_x, y);
            y += row_step;
        }
        // Stands above the lines already drawn, which begin at y 120; the position decides the
        // layout, not the order of the calls.
        pdf_.add_text(page, "Tax year " + client_.year, caption_x, 100);
        // A form field that is not part of the organizer's named fields.
        pdf_.add_text_field("CoverLetterNotes", std::string("Thank you"), std::nullopt, page,
                            {caption_x, 200, 400, 214});
    }

    // The questions are fixed text and do not come from the mapping, yet the page carries the
    // label "4" as a form page would.
    void questionnaire() {
        int page = pdf_.add_page();
        furniture(page, "General Questions", 612, 792);
        const char* questions[] = {
            "Did your marital status change during the year?",
            "Did you buy, sell or exchange any digital assets?",
            "Did you make estimated tax payments for the year?",
            "Did you receive a notice from the IRS or a state tax agency?",
        };
        double y = first_row;
        for (const char* q : questions) {
            pdf_.add_text(page, q, caption_x, y, Corner::top_left);
            pdf_.add_text(page, "Yes   No", 500, y);
            // Two row steps are 36 points, so the questions stand at 80, 116, 152 and 188.
            y += 2 * row_step;
        }
        label(page, "4", false);
    }

    // Draws one mapped form. The loop runs over the form's fields rather than the page's values,
    // so a form field without a value still appears in the PDF.
    void form_page(const Page& p) {
        const Json& form = form_with_label(mapping_, p.label);
        const bool landscape = form.value("orientation", "portrait") == "landscape";
        // Letter size in points, with the sides swapped for landscape. A form without an
        // orientation is portrait.
        const double width = landscape ? 792 : 612;
        const double height = landscape ? 612 : 792;
        int page = pdf_.add_page(width, height);
        furniture(page, form_name_with_label(mapping_, p.label), width, height);
        // A form without fields gives an empty list, and then any value on the page fails the
        // check below.
        const Json fields = form.value("fields", Json::array());

        // Every value of the page must have a field to stand in.
        for (const auto& [key, value] : p.values) {
            (void)value;
            // Name and group must both match. The drawing loop looks values up by field, so
            // without this check a value for an unknown field would be dropped silently.
            bool found = false;
            for (const auto& field : fields) {
                found = found || (field.at("field_name").get<std::string>() == key.first &&
                                  group_of(field) == key.second);
            }
            if (!found) {
                throw std::runtime_error("UltraTax printer: form '" + p.label + "' has no field '" +
                                         key.first + "' in group " + std::to_string(key.second));
            }
        }

        // Three layouts: 10 and 11 are two-column summaries, 38 holds blocks of K-1 entities, and
        // the rest have one captioned row per field. The same labels are tested again in the loop
        // below, and both places must agree.
        if (p.label == "10" || p.label == "11") {
            summary_captions(page);
        } else if (p.label == "38") {
            k1_captions(page, fields);
        } else {
            pdf_.add_text(page, "Prior Year", 560, first_row - 20, Corner::bottom_right, 9,
                          "Helvetica-Bold");
        }

        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Json& field = fields[i];
            const std::string name = field.at("field_name");
            const std::string type = field.value("field_type", "");
            const int group = group_of(field);
            // Stays empty in both parts when the page has no value for the field.
            FieldValue value;
            if (auto it = p.values.find({name, group}); it != p.values.end())
                value = it->second;
            corvane::Rect widget;
            if (p.label == "10" || p.label == "11") {
                // "Form Type" gets the narrow box on the left of the row, and any other name the
                // wide one.
                widget = summary_widget(group, name == "Form Type");
            } else if (p.label == "38") {
                // Groups count from 1 and are 150 points apart, so they start at 110, 260 and 410.
                // In the first, the EIN box spans 118 to 132 and the box for the name 136 to 150.
                const double base = 110 + (group - 1) * 150;
                widget = {widget_x0, base + (name == "EIN" ? 8 : 26), widget_x1,
                          base + (name == "EIN" ? 22 : 40)};
            } else {
                // A field without bbox_y gets a row by its index among all the fields: index 3
                // stands at 80 + 3 * 18 = 134. The y is the bottom edge shared by the caption and
                // the 12-point box.
                const double y = field.contains("bbox_y") ? field.at("bbox_y").get<double>()
                                                          : first_row + row_step * double(i);
                pdf_.add_text(page, name, caption_x, y - caption_height, Corner::top_left);
                widget = {widget_x0, y - 12, widget_x1, y};
            }
            // Searching for the word lets a type that names both Form and Data pass here and in
            // the test further down, so it gets a form field and a printed value.
            if (type.find("Form") != std::string::npos) {
                const std::string section = json_text(field.at("section_id"));
                const std::string id = json_text(field.at("field_id"));
                const std::string full =
                    client_.identifying_fields
                        ? ultratax_field_name(client_.year, client_.client_number, section, p.copy,
                                              id)
                        : unidentified_field_name(section, p.copy, id);
                // The current value is what the client typed this year; the organizer's
                // prior-year value is the default.
                if (value.form.empty()) {
                    // A field without a prior-year value has a current value but no default at
                    // all, not an empty one.
                    pdf_.add_text_field(full, std::string("Not applicable"), std::nullopt, page,
                                        widget);
                } else {
                    // The prefix keeps the two values apart: "Updated: Laura" is the current one
                    // and "Laura" the default.
                    pdf_.add_text_field(full, "Updated: " + value.form, value.form, page, widget);
                }
            }
            // The point is read only when there is text to draw, so a Data field without
            // coordinates throws only once it is given a value.
            if (type.find("Data") != std::string::npos && !value.data.empty()) {
                pdf_.add_text(page, value.data, field.at("bbox_x").get<double>(),
                              field.at("bbox_y").get<double>(), Corner::bottom_right);
            }
        }
        label(page, p.label, landscape);
    }

    void save(const std::string& path, Producer producer) { pdf_.save(path, producer); }

  private:
    // Draws what all pages share, the title and client lines at the top and the page number at the
    // bottom. It raises page_number_, so it must run exactly once for each page added.
    void furniture(int page, const std::string& title, double width, double height) {
        pdf_.add_text(page, client_.year + " Tax Organizer", 36, 8, Corner::top_left, 8);
        pdf_.add_text(page, title, 36, 44, Corner::top_left, 12, "Helvetica-Bold");
        // Only the spouse's first name is added, and a client without a spouse gets no "and".
        std::string who = client_.taxpayer_first_name + " " + client_.taxpayer_last_name;
        if (!client_.spouse_first_name.empty())
            who += " and " + client_.spouse_first_name;
        pdf_.add_text(page, "Client " + client_.client_number + "  " + who, 36, 24,
                      Corner::top_left, 8);
        pdf_.add_text(page, "Page " + std::to_string(++page_number_), width / 2 - 15, height - 24,
                      Corner::top_left, 8);
    }

    // Draws the form label with its bottom right corner at the mapped point. Landscape pages have
    // a second point for labels of three characters or more, such as "17b"; portrait pages use one
    // point for any length.
    void label(int page, const std::string& text, bool landscape) {
        double x = ultratax_portrait_label_x;
        double y = ultratax_portrait_label_y;
        if (landscape && text.size() >= 3) {
            x = ultratax_landscape_long_label_x;
            y = ultratax_landscape_long_label_y;
        } else if (landscape) {
            x = ultratax_landscape_label_x;
            y = ultratax_landscape_label_y;
        }
        pdf_.add_text(page, text, x, y, Corner::bottom_right, 12, "Helvetica-Bold");
    }

    // Places a group, counted from 1, in two columns of 25 rows. Group 25 is the last row on the
    // left at y 556; group 26 gives column 1 and row 0, so x is 414 and y is 100. Its form type
    // box then spans 439 to 519 and its description box 524 to 774.
    static corvane::Rect summary_widget(int group, bool form_type) {
        const int column = (group - 1) / summary_rows_per_column;
        const int row = (group - 1) % summary_rows_per_column;
        const double x = 36 + column * 378;
        const double y = 100 + row * 19;
        return form_type ? corvane::Rect{x + 25, y - 12, x + 105, y}
                         : corvane::Rect{x + 110, y - 12, x + 360, y};
    }

    void summary_captions(int page) {
        for (int column = 0; column < 2; ++column) {
            const double x = 36 + column * 378;
            pdf_.add_text(page, "Form", x + 25, 70, Corner::top_left, 9, "Helvetica-Bold");
            pdf_.add_text(page, "Payer or description", x + 110, 70, Corner::top_left, 9,
                          "Helvetica-Bold");
        }
        // All 50 row numbers are drawn, filled or not, 22 points left of each form type box.
        for (int group = 1; group <= 2 * summary_rows_per_column; ++group) {
            auto r = summary_widget(group, true);
            pdf_.add_text(page, std::to_string(group) + ".", r.x0 - 22, r.y0 + 1, Corner::top_left,
                          8);
        }
    }

    // Draws the three captions once for each "Entity Number" field, measured from that field's own
    // y. The 22 and 40 equal the bottom edges that form_page gives the EIN and name boxes relative
    // to the start of a group, so the offsets must change together.
    void k1_captions(int page, const Json& fields) {
        for (const auto& field : fields) {
            if (field.at("field_name") != "Entity Number")
                continue;
            const double y = field.at("bbox_y").get<double>();
            pdf_.add_text(page, "Entity number", caption_x, y - caption_height, Corner::top_left);
            pdf_.add_text(page, "EIN", caption_x, y + 22 - caption_height, Corner::top_left);
            pdf_.add_text(page, "Name of entity", caption_x, y + 40 - caption_height,
                          Corner::top_left);
        }
    }

    const UltraTaxClient& client_;
    Json mapping_;
    Pages pdf_;
    // Raised before it is printed, so the first page shows 1.
    int page_number_ = 0;
};

// How many lines of `field_base` ("Medical Expense" ...) or groups a form offers.
std::size_t numbered_lines(const Json& mapping, const std::string& label) {
    // Counts all fields of the form whatever their names, so it equals the number of lines only
    // while the form holds nothing but numbered lines.
    return form_with_label(mapping, label).value("fields", Json::array()).size();
}

// Decides which forms the client gets and in which order; the sequence of the calls below is the
// sequence of the printed pages. It draws nothing, so an error here comes before any page exists.
std::vector<Page> pages_of(const UltraTaxClient& c, const Json& mapping) {
    std::vector<Page> pages;
    std::map<std::string, int> copies;
    // A label seen for the first time starts from 0 in the map, so its first page is copy 1 and a
    // third employer becomes form 12, copy 3.
    auto add = [&](const std::string& label, PageValues values) {
        pages.push_back({label, ++copies[label], std::move(values)});
    };
    auto form_value = [](const std::string& text) { return FieldValue{text, ""}; };

    // Added even when the names are empty; a client without a spouse shows "Not applicable" in the
    // spouse fields.
    add("1", {{{"Taxpayer First Name", 0}, form_value(c.taxpayer_first_name)},
              {{"Taxpayer Last Name", 0}, form_value(c.taxpayer_last_name)},
              {{"Spouse First Name", 0}, form_value(c.spouse_first_name)},
              {{"Spouse Last Name", 0}, form_value(c.spouse_last_name)},
              {{"Street Address", 0}, form_value("1200 Elm Street")},
              {{"City", 0}, form_value("Springfield")},
              {{"State", 0}, form_value("IL")},
              {{"ZIP Code", 0}, form_value("62704")}});
    // Also added for every client, and print_ultratax_organizer relies on it: the questionnaire
    // follows this page.
    add("2", {{{"Taxpayer Email", 0}, form_value(c.taxpayer_email)},
              {{"Spouse Email", 0}, form_value(c.spouse_email)}});

    // Splits the lines into pages of 50, which is the two columns of 25 that summary_widget can
    // place. No lines give no page; 51 lines give a second page with one.
    auto summaries = [&](const std::string& label, const std::vector<UltraTaxSummaryLine>& lines) {
        for (std::size_t start = 0; start < lines.size(); start += 50) {
            PageValues values;
            for (std::size_t i = start; i < lines.size() && i < start + 50; ++i) {
                // Groups start again on each page: line index 53 on the page that starts at 50 is
                // group 4.
                const int group = static_cast<int>(i - start) + 1;
                // A line without a form type, such as the state tax refund in the samples, shows
                // "Not applicable" in its narrow box.
                values[{"Form Type", group}] = form_value(lines[i].form_type);
                values[{"Description", group}] = form_value(lines[i].description);
            }
            add(label, std::move(values));
        }
    };
    summaries("10", c.income_summary);
    summaries("11", c.interest_summary);
    for (const auto& e : c.employers)
        add("12", {{{"Employer Name", 0}, form_value(e)}});
    for (const auto& p : c.interest_payers)
        add("13", {{{"Payer Name", 0}, form_value(p)}});
    for (const auto& p : c.dividend_payers)
        add("14", {{{"Payer Name", 0}, form_value(p)}});
    for (const auto& b : c.brokers) {
        add("17b", {{{"Broker Name", 0}, form_value(b.name)},
                    {{"Account Number", 0}, form_value(b.account_number)}});
    }
    for (const auto& p : c.pension_payers)
        add("24", {{{"Payer Name", 0}, form_value(p)}});

    // An entity page: number and description, the activity in the form item, an amount on every
    // Data item line.
    auto entity_page = [&](const std::string& label, const UltraTaxEntity& e,
                           const std::string& activity_field) {
        // The number is printed text while the description is a form field, so the two take
        // different parts of FieldValue.
        PageValues values{{{"Entity Number", 0}, {"", e.number}},
                          {{"Entity Description", 0}, form_value(e.description)}};
        // The second page of a business or farm passes no activity field; an empty name would
        // otherwise become a key that form_page has to find on the form.
        if (!activity_field.empty())
            values[{activity_field, 0}] = form_value(e.activity);
        for (const auto& field : form_with_label(mapping, label).at("fields")) {
            const std::string name = field.at("field_name");
            // Here the type must be exactly "Data", so a field of a combined type gets no amount.
            // The entity number is left out because an amount would overwrite it.
            if (field.value("field_type", "") == "Data" && name != "Entity Number") {
                // The seed is the description plus the field name, without the entity number, so
                // two entities with the same description show equal amounts.
                values[{name, 0}] = {"", amount_for(e.description + name)};
            }
        }
        add(label, std::move(values));
    };
    // Both forms of one business follow each other before the next business begins, so copy n of
    // form 28 and copy n of form 29 belong together. The farms work the same way.
    for (const auto& b : c.businesses) {
        entity_page("28", b, "Principal Business or Profession");
        entity_page("29", b, "");
    }
    for (const auto& r : c.rentals)
        entity_page("31", r, "Property Address");
    for (const auto& f : c.farms) {
        entity_page("33", f, "Principal Crop or Activity");
        entity_page("34", f, "");
    }
    for (const auto& k1_page : c.k1_pages) {
        // The caller has already divided the entities into pages. Each page is limited to groups 1
        // to 3, and a longer one throws rather than being split.
        if (k1_page.size() > 3)
            throw std::runtime_error("UltraTax printer: a K-1 page holds 3");
        PageValues values;
        for (std::size_t i = 0; i < k1_page.size(); ++i) {
            const int group = static_cast<int>(i) + 1;
            values[{"Entity Number", group}] = {"", k1_page[i].number};
            values[{"EIN", group}] = form_value(k1_page[i].ein);
            values[{"Name of Entity", group}] = form_value(k1_page[i].name);
        }
        add("38", std::move(values));
    }
    // Splits deductions by the number of lines the form offers and restarts the numbering on each
    // page. With five lines a page, eight deductions give pages of five and three, and index 6
    // becomes "Medical Expense 2".
    auto deductions = [&](const std::string& label, const std::string& base,
                          const std::vector<UltraTaxDeduction>& lines) {
        const std::size_t per_page = numbered_lines(mapping, label);
        for (std::size_t start = 0; start < lines.size(); start += per_page) {
            PageValues values;
            for (std::size_t i = start; i < lines.size() && i < start + per_page; ++i) {
                values[{base + " " + std::to_string(i - start + 1), 0}] = {lines[i].description,
                                                                           lines[i].amount};
            }
            add(label, std::move(values));
        }
    };
    deductions("57", "Medical Expense", c.medical);
    deductions("58", "Taxes Paid", c.taxes);
    deductions("59", "Interest Paid", c.interest);
    return pages;
}

}  // namespace

// The copy stands before the field id: year 2024, client 1001, section 12, copy 2 and field 5 give
// "CSIEORG2024_1001_12_2_5".
std::string ultratax_field_name(const std::string& year, const std::string& client_number,
                                const std::string& section_id, int copy,
                                const std::string& field_id) {
    return "CSIEORG" + year + "_" + client_number + "_" + section_id + "_" + std::to_string(copy) +
           "_" + field_id;
}

// pages_of must run before the mapping is moved into the printer. The pages hold their own
// strings, so the move does not affect them.
void print_ultratax_organizer(const UltraTaxClient& client, const std::string& path,
                              Producer producer) {
    Json mapping = corvane::load_mapping_file("ultratax.json");
    const auto pages = pages_of(client, mapping);
    OrganizerPrinter out(client, std::move(mapping));
    out.cover_letter();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out.form_page(pages[i]);
        // The questionnaire takes a page number too: the cover letter is 1, forms 1 and 2 are 2
        // and 3, the questionnaire is 4, and the next form is 5.
        if (pages[i].label == "2")
            out.questionnaire();
    }
    out.save(path, producer);
}

// Four fixed clients: one with every kind of page, one with blanks and repeated names, one with
// few details, and one whose form fields do not name the client.
std::vector<UltraTaxClient> ultratax_sample_clients() {
    std::vector<UltraTaxClient> clients;

    UltraTaxClient a;
    a.file_name = "Anderson Michael and Laura 2024 Organizer.pdf";
    a.client_number = "1001";
    a.taxpayer_first_name = "Michael";
    a.taxpayer_last_name = "Anderson";
    a.taxpayer_email = "michael.anderson@example.com";
    a.spouse_first_name = "Laura";
    a.spouse_last_name = "Anderson";
    a.spouse_email = "laura.anderson@example.com";
    a.income_summary = {{"W-2", "Northwind Traders Inc"},
                        {"W-2", "Springfield Public Schools"},
                        {"1099-R", "Fidelity Retirement Services"},
                        {"", "State income tax refund"},
                        {"SSA-1099", "Social Security Administration"}};
    a.interest_summary = {{"1099-INT", "First National Bank"},
                          {"1099-INT", "Prairie Credit Union"},
                          {"1099-DIV", "Vanguard Total Stock Market"}};
    a.employers = {"Northwind Traders Inc", "Springfield Public Schools"};
    a.interest_payers = {"First National Bank", "Prairie Credit Union"};
    a.dividend_payers = {"Vanguard Total Stock Market"};
    // The spaces around the account number are passed on to the form field as they stand.
    a.brokers = {{"Charles Schwab & Co", "  4417-2286-93  "}};
    a.pension_payers = {"Fidelity Retirement Services"};
    a.businesses = {{"1", "Anderson Consulting LLC", "Management consulting"}};
    a.rentals = {{"1", "Lakeview Duplex", "48 Lake Shore Drive"}};
    a.farms = {{"1", "Anderson Family Orchard", "Apples"}};
    a.k1_pages = {{{"1", "36-4412871", "Maple Ridge Partners LP"},
                   {"2", "36-7720143", "Harbor Point Holdings LLC"},
                   {"3", "47-1188520", "Anderson Family Trust"}}};
    a.medical = {{"Springfield Clinic", "2,450"}, {"Walgreens Pharmacy", "615"}};
    a.taxes = {{"Sangamon County Treasurer", "6,812"},
               {"Illinois Vehicle Registration", "151"},
               {"State estimated tax payments", "3,000"}};
    a.interest = {{"Wells Fargo Home Mortgage", "9,204"}};
    clients.push_back(a);

    UltraTaxClient b;
    b.file_name = "Brooks Daniel 2024 Organizer.pdf";
    b.client_number = "1002";
    b.taxpayer_first_name = "Daniel";
    b.taxpayer_last_name = "Brooks";
    b.taxpayer_email = "dbrooks@example.net";
    b.income_summary = {{"W-2", "Contoso Logistics"}, {"1099-NEC", "Brooks Design Studio"}};
    b.interest_summary = {{"1099-INT", "Ally Bank"},
                          {"1099-DIV", "T. Rowe Price Blue Chip Growth"},
                          {"1099-B", "E*TRADE Securities"},
                          {"", "Municipal bond interest"}};
    b.employers = {"Contoso Logistics", "Fabrikam Freight", "City of Springfield"};
    b.interest_payers = {"Ally Bank"};
    b.dividend_payers = {"T. Rowe Price Blue Chip Growth", "American Funds Growth Fund"};
    // The empty account number of the second broker makes its form field show "Not applicable".
    b.brokers = {{"E*TRADE Securities", "391"}, {"Robinhood Markets", ""}};
    // Both businesses share a description, so their derived amounts are equal and the entity
    // number and activity tell them apart.
    b.businesses = {{"1", "Brooks Design Studio", "Graphic design"},
                    {"2", "Brooks Design Studio", "Print shop"}};
    b.rentals = {{"1", "Oak Street Condo", "210 Oak Street Unit 4"},
                 {"2", "Mineral Rights | Ward County", "Ward County, ND"}};
    b.k1_pages = {{{"1", "82-3301977", "Riverside Brewing Partners"}}};
    b.taxes = {{"Sangamon County Treasurer", "3,420"}};
    clients.push_back(b);

    UltraTaxClient c;
    c.file_name = "Chen Grace 2024 Organizer.pdf";
    c.client_number = "CHEN7";
    // No last name is set, so that field on form 1 shows "Not applicable".
    c.taxpayer_first_name = "Grace";
    c.employers = {"Memorial Medical Center"};
    c.medical = {{"Memorial Physician Group", "1,180"}};
    c.interest = {{"Illinois Student Assistance Commission", "1,044"}};
    clients.push_back(c);

    UltraTaxClient d;
    d.file_name = "Scanned Organizer Without Client Fields.pdf";
    d.client_number = "1004";
    // Switches the form field names to the "Organizer_" pattern. The client number is still
    // printed as text at the top of each page.
    d.identifying_fields = false;
    d.taxpayer_first_name = "Ruth";
    d.taxpayer_last_name = "Ortega";
    d.employers = {"Tailspin Toys"};
    clients.push_back(d);
    return clients;
}

void print_ultratax_samples(const std::filesystem::path& folder) {
    print_ultratax_samples_through(folder, Producer::base14);
}

void print_ultratax_samples_through(const std::filesystem::path& folder, Producer producer) {
    std::filesystem::create_directories(folder);
    for (const auto& client : ultratax_sample_clients()) {
        print_ultratax_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// Apart from the id, each client has the same content. One organizer has 39 pages before the
// deductions, whose page count depends on the lines the mapping offers.
void print_ultratax_bulk(const std::filesystem::path& folder, int count, Producer producer) {
    std::filesystem::create_directories(folder);
    for (int n = 1; n <= count; ++n) {
        const std::string id = std::to_string(5000 + n);
        UltraTaxClient c;
        c.file_name = "Bulk Client " + id + " 2024 Organizer.pdf";
        c.client_number = id;
        c.taxpayer_first_name = "Taxpayer" + id;
        c.taxpayer_last_name = "Bulk";
        c.taxpayer_email = "client" + id + "@example.com";
        c.spouse_first_name = "Spouse" + id;
        c.spouse_last_name = "Bulk";
        // Thirty lines overflow the first summary column, so groups 26 to 30 stand in the second.
        for (int i = 1; i <= 30; ++i) {
            c.income_summary.push_back({"W-2", "Summary payer " + std::to_string(i)});
            c.interest_summary.push_back({"1099-INT", "Summary bank " + std::to_string(i)});
        }
        for (int i = 1; i <= 6; ++i)
            c.employers.push_back("Employer " + std::to_string(i));
        for (int i = 1; i <= 6; ++i)
            c.interest_payers.push_back("Bank " + std::to_string(i));
        for (int i = 1; i <= 4; ++i)
            c.dividend_payers.push_back("Fund " + std::to_string(i));
        c.brokers = {{"Brokerage One", "1234567890"}, {"Brokerage Two", "5566"}};
        c.pension_payers = {"Pension Plan A", "Pension Plan B"};
        c.businesses = {{"1", "Business One", "Consulting"},
                        {"2", "Business Two", "Retail"},
                        {"3", "Business Three", "Repairs"}};
        c.rentals = {{"1", "Rental One", "1 First Street"}, {"2", "Rental Two", "2 Second Street"}};
        c.farms = {{"1", "Farm One", "Corn"}};
        // Three full pages of three; k runs from 1 to 9 across them, so no entity number repeats.
        for (int p = 0; p < 3; ++p) {
            std::vector<UltraTaxK1> page;
            for (int g = 1; g <= 3; ++g) {
                const std::string k = std::to_string(p * 3 + g);
                page.push_back({k, "12-34567" + k, "Partnership " + k});
            }
            c.k1_pages.push_back(page);
        }
        // The amounts follow the index: for i = 3 they are 130, 230 and 330.
        for (int i = 1; i <= 8; ++i) {
            c.medical.push_back({"Provider " + std::to_string(i), "1" + std::to_string(i) + "0"});
            c.taxes.push_back({"Tax office " + std::to_string(i), "2" + std::to_string(i) + "0"});
            c.interest.push_back({"Lender " + std::to_string(i), "3" + std::to_string(i) + "0"});
        }
        print_ultratax_organizer(c, (folder / c.file_name).string(), producer);
    }
}

// Ties the key "ultratax" to the sample printer and the bulk printer, in the same order as the
// other product.
ORGANIZER_PRINTER_REGISTER("ultratax",
                           ProductPrinter{print_ultratax_samples_through, print_ultratax_bulk});

}  // namespace printer
