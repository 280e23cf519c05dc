/*
 * Turns a client's list of items into the pages of a printed organizer, using the form layouts in
 * cch.json. Small builder functions make the items; print_cch_organizer first assigns each item's
 * values to fields of a form page through fit(), opening pages as needed, and then draws the pages
 * in the mapping's form order with Pages. Placed values are pointers into the client's items, so
 * the client has to stay alive and unchanged until drawing ends. The samples are written out by
 * hand, while bulk clients are generated from a number; both go through the same printing
 * function.
 */
#include "printer/print_cch.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "printer/pages.h"
#include "printer/printer.h"
#include "reading/mapping_file.h"

namespace printer {

namespace {

using fixture::Corner;

// The fixed points of a CCH organizer page.
constexpr double client_number_x = 0;
constexpr double client_number_y = 9;
constexpr double year_x = 36;
constexpr double year_y = 61;
// The form id is anchored by its bottom right corner, so ids of different lengths all end at this
// x, 36 points from the right edge of a 612-point page.
constexpr double form_id_x = 576;
constexpr double form_id_y = 63;
// Used in place of form_id_y when the client sets form_id_high; it lifts the id by 11 points.
constexpr double form_id_high_y = 52;
// Moves the second and later lines of a pension payer to the right of the first.
constexpr double pension_shift = 12;

// One place on a form where a value can be printed. Names may repeat within a form, so code refers
// to a field by its index in Form::fields.
struct Field {
    std::string name;
    Corner corner = Corner::top_left;
    double x = 0;
    double y = 0;
};

// The name is the form's key in the mapping and is printed as the page title; the form's id is
// kept outside, as the key of the map that holds it.
struct Form {
    std::string name;
    std::vector<Field> fields;
};

// Keeps the mapping's field order, which line forms depend on for finding consecutive fields. A
// missing field name, label or coordinate throws; only the origin corner has a default, top left.
std::vector<Field> fields_of(const nlohmann::ordered_json& form) {
    std::vector<Field> fields;
    for (const auto& f : form.at("fields")) {
        const auto& label = f.at("Label");
        const bool bottom_right =
            label.value("origin_coordinate", std::string("top_left")) == "bottom_right";
        fields.push_back({f.at("field_name").get<std::string>(),
                          bottom_right ? Corner::bottom_right : Corner::top_left,
                          label.at("bbox_x").get<double>(), label.at("bbox_y").get<double>()});
    }
    return fields;
}

// On these forms an item takes neighbouring fields in order, and later items never go back to a
// field that was passed over.
bool is_line_form(const std::string& id) {
    return id == "3A" || id == "5A" || id == "5B" || id == "5EA" || id == "9A";
}

// Each item of these forms starts a page of its own, even when the previous page has room.
bool is_schedule_form(const std::string& id) {
    return id == "6" || id == "10" || id == "12";
}

// The values of one printed page, by field position.
struct Page {
    // Has one entry per field of the form, null while the field is unused. The pointers are
    // borrowed from the client's items.
    std::vector<const CchValue*> placed;
    std::size_t cursor = 0;  // line forms: the next item goes after the last one
};

// Where the item's values go on the page, or nothing when they do not fit. Line forms take a run
// of consecutive unused fields after the last item; other forms give each value the first unused
// field of its name.
std::optional<std::vector<std::size_t>> fit(const Page& page, const std::vector<Field>& fields,
                                            const CchItem& item, bool line_form) {
    // Only proposes positions and leaves the page unchanged; the caller records them. Line form
    // example: with fields TSJ, W2, TSJ, W2, a cursor of 2 and an item of TSJ and W2, the run
    // starting at 2 matches and the result is {2, 3}.
    const std::size_t n = item.values.size();
    if (line_form) {
        // Written as p + n <= size because size - n would wrap around for an item longer than the
        // form.
        for (std::size_t p = page.cursor; p + n <= fields.size(); ++p) {
            bool ok = true;
            for (std::size_t k = 0; k < n && ok; ++k) {
                ok = !page.placed[p + k] && fields[p + k].name == item.values[k].field;
            }
            if (!ok)
                continue;
            std::vector<std::size_t> at;
            for (std::size_t k = 0; k < n; ++k)
                at.push_back(p + k);
            return at;
        }
        return std::nullopt;
    }
    std::vector<std::size_t> at;
    for (const auto& value : item.values) {
        std::size_t i = 0;
        for (; i < fields.size(); ++i) {
            // Positions chosen earlier in this call are not yet marked on the page, so `at` is
            // searched too; otherwise two values of one name would share a field.
            const bool taken = page.placed[i] || std::find(at.begin(), at.end(), i) != at.end();
            if (!taken && fields[i].name == value.field)
                break;
        }
        // One value without a field rejects the whole item, so an item is never split over two
        // pages.
        if (i == fields.size())
            return std::nullopt;
        at.push_back(i);
    }
    return at;
}

void print_furniture(Pages& pdf, int page, const CchClient& client, const std::string& form_id,
                     const std::string& title, int page_number) {
    if (client.client_number) {
        pdf.add_text(page, "Client " + *client.client_number, client_number_x, client_number_y,
                     Corner::top_left, 9);
    }
    pdf.add_text(page, title, 160, 24, Corner::top_left, 12, "Helvetica-Bold");
    pdf.add_text(page, client.year, year_x, year_y, Corner::top_left, 10, "Helvetica-Bold");
    pdf.add_text(page, form_id, form_id_x, client.form_id_high ? form_id_high_y : form_id_y,
                 Corner::bottom_right, 10, "Helvetica-Bold");
    pdf.add_text(page, "Page " + std::to_string(page_number), 288, 760, Corner::top_left, 8);
}

// A short caption left of a value on the information and schedule pages.
std::string caption(const std::string& field) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "TP Last name" gives "Taxpayer".
    if (field.rfind("TP ", 0) == 0)
        return "Taxpayer";
    if (field.rfind("SP ", 0) == 0)
        return "Spouse";
    return field;
}

}  // namespace

CchItem cch_info(const std::string& field, const std::string& text) {
    return {"3", {{field, text}}};
}

CchItem cch_tsj_item(const std::string& form_id, const std::string& source_field,
                     const std::string& tsj, const std::vector<std::string>& name_lines) {
    CchItem item{form_id, {}};
    for (std::size_t i = 0; i < name_lines.size(); ++i) {
        item.values.push_back({"TSJ", i == 0 ? tsj : ""});
        item.values.push_back({source_field, name_lines[i]});
    }
    return item;
}

// The form has no separate field for the code here, so it is put before the first line: "S" and
// "STATE TEACHERS RETIREMENT" print as "S STATE TEACHERS RETIREMENT". An empty code adds no
// leading space. As with the other builders, at least one line is needed.
CchItem cch_pension(const std::string& tsj, const std::vector<std::string>& name_lines) {
    CchItem item{"9A", {}};
    for (std::size_t i = 0; i < name_lines.size(); ++i) {
        if (i == 0) {
            item.values.push_back(
                {"1099R", tsj.empty() ? name_lines[i] : tsj + " " + name_lines[i]});
        } else {
            item.values.push_back({"1099R", name_lines[i], pension_shift});
        }
    }
    return item;
}

// The form is a line form, so the item fits only where an Account No field directly follows a
// Payer Name field.
CchItem cch_brokerage(const std::string& payer, const std::string& account) {
    return {"5EA", {{"Payer Name", payer}, {"Account No", account}}};
}

// All values passed together share one page; a second call for the same form yields a second page.
CchItem cch_schedule(const std::string& form_id, const std::vector<CchValue>& values) {
    return {form_id, values};
}

// Repeating a field name is allowed: on forms that are neither line nor schedule forms, the second
// item takes the next unused field of that name, or a new page when none is left.
CchItem cch_field(const std::string& form_id, const std::string& field, const std::string& text) {
    return {form_id, {{field, text}}};
}

// Works in two passes because items may come in any form order while pages are grouped by form and
// numbered through. The file is saved last, so an unknown form or an item that does not fit throws
// before anything is written.
void print_cch_organizer(const CchClient& client, const std::string& path, Producer producer) {
    const auto mapping = corvane::load_mapping_file("cch.json");
    // Forms by id, in mapping order; the first form of an id is the one the reader uses.
    std::vector<std::string> order;
    // The map sorts ids as text, with "10" before "3", so the printing order is kept separately in
    // `order`.
    std::map<std::string, Form> forms;
    for (const auto& [name, form] : mapping.items()) {
        const std::string id = form.at("form_label").get<std::string>();
        if (forms.count(id))
            continue;
        order.push_back(id);
        forms[id] = Form{name, fields_of(form)};
    }

    std::map<std::string, std::vector<Page>> pages;
    // Form 3 gets its page even when the client has no items for it; later items for the form then
    // start filling this page.
    if (client.print_form_3 && forms.count("3")) {
        pages["3"].push_back(Page{std::vector<const CchValue*>(forms["3"].fields.size()), 0});
    }
    for (const auto& item : client.items) {
        auto form = forms.find(item.form_id);
        if (form == forms.end()) {
            throw std::runtime_error("cch.json has no form '" + item.form_id + "'");
        }
        const auto& fields = form->second.fields;
        auto& list = pages[item.form_id];
        const bool keep_order = is_line_form(item.form_id);
        const bool own_page = is_schedule_form(item.form_id);
        std::optional<std::vector<std::size_t>> at;
        // Only the newest page is tried, so a later item never lands on an earlier page. Schedule
        // forms skip the attempt and fall through to a new page.
        if (!list.empty() && !own_page)
            at = fit(list.back(), fields, item, keep_order);
        if (!at) {
            list.push_back(Page{std::vector<const CchValue*>(fields.size()), 0});
            at = fit(list.back(), fields, item, keep_order);
            // Failing on an empty page means no page of this form can hold the item, so adding
            // more would not help.
            if (!at) {
                throw std::runtime_error("form '" + item.form_id +
                                         "' has no fields for an item starting with '" +
                                         item.values.front().field + "'");
            }
        }
        // Taken only after any push_back, which may move the pages and leave an older reference
        // dangling.
        Page& page = list.back();
        for (std::size_t k = 0; k < item.values.size(); ++k)
            page.placed[(*at)[k]] = &item.values[k];
        // Positions {4, 5} move the cursor to 6. Only line forms read it.
        page.cursor = at->back() + 1;
    }

    Pages pdf;
    int page_number = 0;
    for (const auto& id : order) {
        auto it = pages.find(id);
        if (it == pages.end())
            continue;
        const Form& form = forms[id];
        for (const auto& page : it->second) {
            const int p = pdf.add_page();
            // The printed number starts at 1 and runs on across forms, while p is the 0-based page
            // that Pages expects.
            print_furniture(pdf, p, client, id, form.name, ++page_number);
            const bool captions = id == "3" || is_schedule_form(id);
            double last_caption_y = -1;
            for (std::size_t i = 0; i < form.fields.size(); ++i) {
                const Field& field = form.fields[i];
                // Neighbouring fields at the same height get a single caption, named after the
                // first of them. Captions come before the check for a value, so unused fields are
                // labelled too.
                if (captions && field.y != last_caption_y) {
                    pdf.add_text(p, caption(field.name), 36, field.y, Corner::top_left, 7);
                    last_caption_y = field.y;
                }
                const CchValue* value = page.placed[i];
                // Null marks a field no item took; empty text marks one claimed only to keep a
                // continuation line aligned.
                if (!value || value->text.empty())
                    continue;
                pdf.add_text(p, value->text, field.x + value->shift_x, field.y, field.corner);
            }
        }
    }
    pdf.save(path, producer);
}

std::vector<CchClient> cch_sample_clients() {
    std::vector<CchClient> samples;

    // CCH Axcess: client number printed, names over two lines, a business over two pages.
    CchClient anderson;
    anderson.file_name = "2024 X1001 Anderson.pdf";
    anderson.year = "2024";
    anderson.client_number = "1001";
    // The three 3A items carry 2, 2 and 4 values, the last one because its name has two lines. The
    // two form 6 items name the same business but print on separate pages, as each schedule item
    // does.
    anderson.items = {
        cch_info("TP First name and initial", "JAMES R"),
        cch_info("TP Last name", "ANDERSON"),
        cch_info("SP First name and initial", "LINDA M"),
        cch_info("SP Last name", "ANDERSON"),
        cch_info("TP E-mail address", "james.anderson@example.com"),
        cch_info("SP E-mail address", "linda.anderson@example.com"),
        cch_info("Street address", "418 MAPLE AVENUE"),
        cch_info("City, state and ZIP code", "COLUMBUS, OH 43215"),
        cch_info("Filing status", "Married filing jointly"),
        cch_tsj_item("3A", "W2", "T", {"BATTELLE MEMORIAL INSTITUTE"}),
        cch_tsj_item("3A", "W2", "S", {"COLUMBUS CITY SCHOOLS"}),
        cch_tsj_item("3A", "W2", "T", {"NATIONWIDE MUTUAL INSURANCE", "COMPANY"}),
        cch_tsj_item("5A", "1099-INT", "J", {"HUNTINGTON NATIONAL BANK"}),
        cch_tsj_item("5A", "1099-INT", "T", {"ALLY BANK"}),
        cch_tsj_item("5B", "1099-DIV", "J",
                     {"VANGUARD TOTAL STOCK MARKET", "INDEX FUND ADMIRAL SHARES"}),
        cch_brokerage("CHARLES SCHWAB & CO INC", "4417-2290-8815"),
        cch_schedule("6", {{"Business Name", "ANDERSON ENGINEERING CONSULTING"},
                           {"Principal business or profession", "ENGINEERING SERVICES"},
                           {"Business code", "541330"}}),
        cch_schedule("6", {{"Business Name", "ANDERSON ENGINEERING CONSULTING"},
                           {"Accounting method", "Cash"}}),
        cch_pension("S", {"STATE TEACHERS RETIREMENT", "SYSTEM OF OHIO"}),
        cch_pension("T", {"FIDELITY INVESTMENTS"}),
        cch_schedule("10", {{"Description of Property", "DUPLEX - 122 ELM STREET"},
                            {"Kind of property", "Multi-family residence"}}),
        cch_field("11", "Partnership K-1", "MIDWEST REAL ESTATE FUND LP"),
        cch_field("11", "S Corporation K-1", "ANDERSON HOLDINGS INC"),
        cch_field("13", "1099-G", "OHIO DEPARTMENT OF TAXATION"),
        cch_field("13", "Jury duty pay", "150"),
        cch_field("14", "Medical insurance premiums", "MEDICAL MUTUAL OF OHIO"),
        cch_field("14A", "Real estate taxes", "FRANKLIN COUNTY TREASURER"),
        cch_field("15", "Home mortgage interest (1098)", "ROCKET MORTGAGE LLC"),
        cch_field("16", "Cash contributions", "MID-OHIO FOOD COLLECTIVE"),
        cch_field("16", "Cash contributions", "ST. JOSEPH CATHEDRAL"),
    };
    samples.push_back(anderson);

    // ProSystem fx: form ids higher in the corner, a farm, a short account number.
    CchClient baker;
    baker.file_name = "24_1002_Baker.pdf";
    baker.year = "2024";
    baker.client_number = "1002";
    baker.form_id_high = true;
    // The [[YEAR]] in a field name is not replaced here; names are compared as they stand, so it
    // has to be spelled exactly as in the mapping.
    baker.items = {
        cch_info("TP First name and initial", "MARGARET"),
        cch_info("TP Last name", "BAKER"),
        cch_info("TP E-mail address", "mbaker@example.org"),
        cch_info("Filing status", "Single"),
        cch_tsj_item("3A", "W2", "T", {"OHIOHEALTH CORPORATION"}),
        cch_tsj_item("5A", "1099-INT", "T", {"FIFTH THIRD BANK"}),
        cch_brokerage("EDWARD JONES", "77"),
        cch_schedule("12", {{"Principal Product", "SOYBEANS AND CORN"},
                            {"Agricultural activity code", "111100"}}),
        cch_field("11", "Estate/Trust K-1", "BAKER FAMILY TRUST"),
        cch_field("13", "Alimony received", "12,000"),
        cch_field("14A", "Personal property taxes", "BUREAU OF MOTOR VEHICLES"),
        cch_field("16", "Noncash contributions", "GOODWILL COLUMBUS"),
        cch_field("20A", "[[YEAR]] State estimate - 1st quarter", "400"),
        cch_field("20A", "[[YEAR]] State estimate - 2nd quarter", "400"),
    };
    samples.push_back(baker);

    // CCH Axcess with the client number only in the file name; estimated payments.
    CchClient carter;
    carter.file_name = "2024 X1003 Carter.pdf";
    carter.year = "2024";
    // The client number is not set, so print_furniture leaves that line off the page.
    carter.items = {
        cch_info("TP First name and initial", "DAVID"),
        cch_info("TP Last name", "CARTER"),
        cch_info("SP First name and initial", "SUSAN"),
        cch_info("SP Last name", "CARTER"),
        cch_info("TP E-mail address", "dcarter@example.net"),
        cch_tsj_item("3A", "W2", "J", {"CARDINAL HEALTH INC"}),
        cch_field("20", "[[YEAR]] Federal estimate - 1st quarter", "2,500"),
        cch_field("20", "[[YEAR]] Federal estimate - 2nd quarter", "2,500"),
        cch_field("20", "[[YEAR]] Federal estimate - 3rd quarter", "2,500"),
        cch_field("20", "[[YEAR]] Federal estimate - 4th quarter", "2,500"),
        cch_field("20A", "[[YEAR]] City/local estimate - 1st quarter", "150"),
    };
    samples.push_back(carter);

    // ProSystem fx with the client number only in the file name; continuation lines.
    CchClient davis;
    davis.file_name = "24_1004_Davis.pdf";
    davis.year = "2024";
    davis.form_id_high = true;
    davis.items = {
        cch_info("TP First name and initial", "ROBERT"),
        cch_info("TP Last name", "DAVIS"),
        cch_tsj_item("3A", "W2", "T", {"AMERICAN ELECTRIC POWER", "SERVICE CORPORATION"}),
        cch_tsj_item("5B", "1099-DIV", "T",
                     {"T. ROWE PRICE", "BLUE CHIP GROWTH FUND", "INVESTOR CLASS"}),
        cch_pension("T", {"OHIO PUBLIC EMPLOYEES", "RETIREMENT SYSTEM"}),
        cch_field("15", "Investment interest", "MORGAN STANLEY MARGIN ACCOUNT"),
    };
    samples.push_back(davis);
    return samples;
}

void print_cch_samples(const std::filesystem::path& folder) {
    print_cch_samples_through(folder, Producer::base14);
}

// Creates missing parent folders too, and an existing folder is fine. The parameters are those the
// tool uses when it calls a product's samples function.
void print_cch_samples_through(const std::filesystem::path& folder, Producer producer) {
    std::filesystem::create_directories(folder);
    for (const auto& client : cch_sample_clients()) {
        print_cch_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// The content depends on nothing but the number, so the same number gives the same client again.
// There are 256 items in all: 4 for the names, 244 from the add calls and 8 estimates.
CchClient cch_bulk_client(int number) {
    const std::string n = std::to_string(number);
    CchClient c;
    c.file_name = "2024 X" + n + " Bulk.pdf";
    c.year = "2024";
    c.client_number = n;
    c.items = {cch_info("TP First name and initial", "CLIENT"), cch_info("TP Last name", "NO " + n),
               cch_info("SP First name and initial", "SPOUSE"),
               cch_info("SP Last name", "NO " + n)};
    // Passes "1" up to `count` as text to `make`, so that names stay distinct within a group.
    auto add = [&](int count, auto make) {
        for (int i = 1; i <= count; ++i)
            c.items.push_back(make(std::to_string(i)));
    };
    // Two name lines make four values per item, 160 for the group, which have to be found in
    // consecutive runs.
    add(40, [](const std::string& i) {
        return cch_tsj_item("3A", "W2", "T", {"EMPLOYER " + i + " HOLDINGS", "OPERATING UNIT"});
    });
    add(40, [](const std::string& i) {
        return cch_tsj_item("5A", "1099-INT", "J", {"COMMUNITY BANK " + i});
    });
    add(40, [](const std::string& i) {
        return cch_tsj_item("5B", "1099-DIV", "S", {"GROWTH FUND " + i});
    });
    // The account number is the fixed digits followed by the index: broker 7 gets "555017".
    add(24, [](const std::string& i) { return cch_brokerage("BROKER " + i, "55501" + i); });
    // Each of these items opens its own page; with forms 10 and 12 below, that makes 6 + 4 + 2 =
    // 12 schedule pages.
    add(6, [](const std::string& i) {
        return cch_schedule("6", {{"Business Name", "BUSINESS " + i + " LLC"}});
    });
    add(28, [](const std::string& i) { return cch_pension("T", {"PENSION PLAN " + i}); });
    add(4, [](const std::string& i) {
        return cch_schedule("10", {{"Description of Property", "RENTAL " + i + " MAIN ST"}});
    });
    add(12, [](const std::string& i) {
        return cch_field("11", "Partnership K-1", "PARTNERSHIP " + i + " LP");
    });
    add(2, [](const std::string& i) {
        return cch_schedule("12", {{"Principal Product", "CROP " + i}});
    });
    add(2, [](const std::string& i) { return cch_field("13", "1099-MISC", "PAYER " + i); });
    add(10, [](const std::string& i) {
        return cch_field("14", "Medical insurance premiums", "INSURER " + i);
    });
    add(10,
        [](const std::string& i) { return cch_field("14A", "Real estate taxes", "PARCEL " + i); });
    add(10, [](const std::string& i) {
        return cch_field("15", "Home mortgage interest (1098)", "LENDER " + i);
    });
    add(16,
        [](const std::string& i) { return cch_field("16", "Cash contributions", "CHARITY " + i); });
    // The estimates for forms 20 and 20A alternate in the list, yet their pages come out grouped
    // by form, since printing follows the mapping's order.
    for (const char* q : {"1st", "2nd", "3rd", "4th"}) {
        c.items.push_back(
            cch_field("20", std::string("[[YEAR]] Federal estimate - ") + q + " quarter", "1,000"));
        c.items.push_back(
            cch_field("20A", std::string("[[YEAR]] State estimate - ") + q + " quarter", "300"));
    }
    return c;
}

// Clients are numbered from 1, and the number in each file name keeps the files apart. A count of
// 0 or less creates the folder and prints nothing; the tool's atoi gives 0 for text that is not a
// number.
void print_cch_bulk(const std::filesystem::path& folder, int count, Producer producer) {
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= count; ++i) {
        const CchClient client = cch_bulk_client(i);
        print_cch_organizer(client, (folder / client.file_name).string(), producer);
    }
}

// The name is what --bulk expects as PRODUCT and the subfolder that --samples prints into. The
// samples function comes first, the bulk function second.
ORGANIZER_PRINTER_REGISTER("cch", ProductPrinter{print_cch_samples_through, print_cch_bulk});

}  // namespace printer
