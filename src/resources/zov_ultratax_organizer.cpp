/*
 * Turns a client's tax organizer PDF into tables and then into rows of a document list. The
 * constructor loads the form mapping and takes the year and client number from the PDF's own field
 * names; together they make the prefix that form field look-ups start from. A processed page is
 * recognised by the number printed near its corner, which picks the writer that copies the mapped
 * fields, read from PDF form fields or page text, into a table. Recognising a page also raises
 * that form's count, which can become part of the field names. The clean-up methods thin the
 * tables before create_export_dataframe reads them.
 */
#include "resources/zov_ultratax_organizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "base/logging.h"
#include "base/text.h"
#include "base/utf8.h"
#include "reading/document_entries.h"
#include "reading/point_lookup.h"

namespace corvane {

namespace {

const char* const mapping_file_name = "ultratax.json";
const char* const label_key = "form_label";
const char* const identity_missing = "Client number and year not found in form fields data";
// The product as the window's list names it, for reasons.
const char* const product_text = "Ultratax";

// Where UltraTax prints the form number: the bottom-right corner of a portrait page's label, of
// a landscape page's label, and of a landscape page's three-character label.
const PointRecord probe_points[] = {
    {"bottom_right", 580, 25, "form number"},
    {"bottom_right", 760, 25, "form number (landscape)"},
    {"bottom_right", 754, 26, "form number (landscape, 3 characters)"},
};

// create_export_dataframe picks these by position, so the order must stay first name, last name,
// email, for the taxpayer and then the spouse.
const std::vector<std::string> identity_names = {"Taxpayer First Name", "Taxpayer Last Name",
                                                 "Taxpayer Email",      "Spouse First Name",
                                                 "Spouse Last Name",    "Spouse Email"};

// Shared by the rent, Schedule C and Schedule F tables. write_entity_page appends its five cells
// in this order, so a change here needs the same change there.
const std::vector<std::string> schedule_columns = {
    "Entity Number", "Entity Description", "Item Category", "Item Description", "Prior Year"};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The comparison covers at most prefix.size() characters, so a text shorter than the prefix
// compares unequal instead of reading past its end.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A field name from "CSIEORG" on when a parent field's name stands before it ("Org.CSIEORG2023_
// 7003_..." gives "CSIEORG2023_7003_..."); any other name whole.
std::string name_under_parents(const std::string& name) {
    const auto at = name.find("CSIEORG");
    if (at == std::string::npos || at == 0)
        return name;
    // The name is cut only when a dot stands somewhere before the marker. "XCSIEORG2023_7003" has
    // no dot and comes back whole, while "Org.CSIEORG2023_7003" loses "Org.".
    return name.rfind('.', at - 1) == std::string::npos ? name : name.substr(at);
}

// A member of a field object as text: strings as they are, whole numbers as their digits.
// An absent or null member reads as empty text.
std::string member_text(const nlohmann::ordered_json& object, const char* key) {
    // find gives end() on a JSON value that is no object, so a malformed mapping entry reads as
    // empty text too.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->dump();
    if (it->is_number_float()) {
        double value = it->get<double>();
        // A mapping may hold an id as 12.0, which has to become "12" to match a piece of a field
        // name. Below 1e15 a double holds whole numbers exactly and the cast to long long cannot
        // overflow. A value such as 3.5 falls through to its JSON text.
        if (std::floor(value) == value && std::abs(value) < 1e15) {
            return std::to_string(static_cast<long long>(value));
        }
    }
    return it->dump();
}

// The label has to be a JSON string: a form labelled with the number 1 does not equal "1". A form
// that is no object, or has no label, is simply unequal.
bool label_equals(const nlohmann::ordered_json& form, const std::string& label) {
    auto it = form.find(label_key);
    return it != form.end() && it->is_string() && it->get<std::string>() == label;
}

std::string field_name_of(const nlohmann::ordered_json& field) {
    return member_text(field, "field_name");
}

std::string field_type_of(const nlohmann::ordered_json& field) {
    return member_text(field, "field_type");
}

// Unlike member_text this converts nothing: a coordinate written as the string "580" counts as
// absent, and the caller then skips the point.
std::optional<double> member_number(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// The first line at a probe point wins; the landscape points are tried only when the portrait
// point shows nothing.
std::string form_number_at_probe_points(const PageText& text, spdlog::logger& log) {
    for (const auto& point : probe_points) {
        std::string found = get_data_at_bbox_coordinates(text, point, LookupVariant::ultratax, log);
        // Any text ends the search, even text that is no form number, so callers check the result
        // against the known numbers themselves.
        if (!found.empty())
            return found;
    }
    return "";
}

// Keeps two cases apart: a value that was looked up and found empty becomes an empty text cell,
// and one that had no mapped field at all becomes a missing cell.
Cell text_cell(const std::optional<std::string>& value) {
    return value ? Cell(*value) : Cell::missing();
}

}  // namespace

// The one list of forms this reader handles, used for recognition, for the per-form counts and for
// the reader description. The numbers are text because "17b" is among them. Each of them has a
// branch in process_page_from_organizer, and a number added here needs one as well.
const std::vector<std::string>& ultratax_organizer::form_numbers() {
    static const std::vector<std::string> numbers = {"1",  "2",   "10", "11", "12", "13",
                                                     "14", "17b", "24", "28", "29", "31",
                                                     "33", "34",  "38", "57", "58", "59"};
    return numbers;
}

// The order of the steps matters: the mapping, the form list, the document and the sorted field
// names must be in place before the identity is read, and the prefix before the client name.
// Throws UltraTaxIdentityError when no field name yields a year and client number.
ultratax_organizer::ultratax_organizer(
    ReaderParent* parent_, const std::string& pdf_file_, const std::string& organizer_file_path,
    const std::vector<std::string>& select_pages_from_checkbox_list)
    : OrganizerReader(parent_, pdf_file_), log_(logging::get(logging::ultratax_logger)) {
    form_mapping = load_mapping_file(mapping_file_name);
    selected_pages_from_checkbox_list_forms_ids = selected_labels(select_pages_from_checkbox_list);

    dataframe_rent = Table(schedule_columns);
    dataframe_k1 = Table({"Entity Number", "EIN", "Name of Entity"});
    dataframe_schedule_c = Table(schedule_columns);
    dataframe_schedule_f = Table(schedule_columns);
    dataframe_w2 = Table({"Employer Name"});
    dataframe_form_info = Table({"Item Description", "Prior Year"});
    dataframe_interest_dividends = Table({"Form Type", "Name"});
    dataframe_schedule_a = Table({"Item Description", "Prior Year"});
    dataframe_income_summary = Table({"Form Type", "Description"});
    dataframe_interest_dividends_summary = Table({"Form Type", "Description"});

    // Counts start at zero and go up by one for each page recognised as that form, so the first
    // page of a form is copy 1.
    for (const auto& number : form_numbers())
        form_list_with_counts.emplace_back(number, 0);
    form_list = form_numbers();

    doc = open_organizer_document(organizer_file_path + pdf_file);
    form_fields_data = doc->form_fields();
    // Prefix look-ups run once per mapped field; a sorted view of the names keeps them
    // logarithmic on organizers with thousands of fields. Names are matched from "CSIEORG" on,
    // so fields nested under a parent field read as the unnested ones do.
    for (std::size_t i = 0; i < form_fields_data.size(); ++i) {
        // The view stores positions in form_fields_data, not copies of the fields, so that list
        // must not be reordered or shortened afterwards.
        sorted_field_names_.emplace_back(name_under_parents(form_fields_data[i].first), i);
    }
    // The stable sort keeps fields of equal name in document order. The order by name is what the
    // binary search in check_if_form_field_has_value depends on.
    std::stable_sort(sorted_field_names_.begin(), sorted_field_names_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string found_year;
    std::string found_client;
    try {
        std::tie(found_year, found_client) = get_client_number_and_year_from_form_fields_data();
    } catch (const UltraTaxIdentityError&) {
        // Say why, when the file is no organizer that UltraTax printed with its fields.
        std::size_t recognised = 0;
        for (int n = 0; n < doc->page_count(); ++n) {
            // Calls the probe directly instead of search_page_for_form_type, which would raise the
            // form counts while pages are merely being surveyed for the error text.
            const std::string form = form_number_at_probe_points(doc->page_text(n), *log_);
            if (std::find(form_list.begin(), form_list.end(), form) != form_list.end())
                ++recognised;
        }
        // The number of pages that do carry a known form number goes into the choice of reason.
        // When no particular reason comes back, the message is the file name followed by the
        // general identity text.
        const auto reason =
            nothing_read_reason(*doc, pdf_file, product_text, recognised, reads_form_fields());
        throw UltraTaxIdentityError(reason.value_or(pdf_file + ": " + identity_missing));
    }
    year = found_year;
    client_number = found_client;
    // For year "2023" and client "7003" this gives "CSIEORG2023_7003", the start of every name
    // that build_form_field_name makes.
    field_prefix = "CSIEORG" + found_year + "_" + found_client;
    // Has to come last, because it looks fields up by names built from field_prefix.
    client_name = get_client_name();
}

namespace {

// (year, client number) of a field name that holds "CSIEORG" and cuts into at least two
// pieces at "_", read from "CSIEORG" on when parent fields' names stand before it.
std::optional<std::pair<std::string, std::string>> year_and_client_of(
    const std::string& full_name) {
    if (!contains(full_name, "CSIEORG"))
        return std::nullopt;
    // The cuts below must count from the marker, since a parent's name may itself hold an
    // underscore and would shift the pieces.
    const std::string name = name_under_parents(full_name);
    auto first_cut = name.find('_');
    if (first_cut == std::string::npos)
        return std::nullopt;
    std::string first_piece = name.substr(0, first_cut);
    auto second_cut = name.find('_', first_cut + 1);
    // In "CSIEORG2023_7003_5" the cuts are at 11 and 16, so four characters from 12 on give
    // "7003". Without a second underscore the piece runs to the end of the name.
    std::string second_piece =
        name.substr(first_cut + 1, second_cut == std::string::npos ? std::string::npos
                                                                   : second_cut - first_cut - 1);
    // Seven is the length of "CSIEORG", so "CSIEORG2023" leaves "2023".
    return std::pair{without_first_characters(first_piece, 7), second_piece};
}

}  // namespace

// Returns the year first and the client number second, the order in which the constructor unpacks
// them. The first field name that fits decides for the whole document; later names are not
// compared with it. Throws when none fits.
std::pair<std::string, std::string>
ultratax_organizer::get_client_number_and_year_from_form_fields_data() const {
    for (const auto& [full_name, record] : form_fields_data) {
        (void)record;
        if (auto found = year_and_client_of(full_name))
            return *found;
    }
    throw UltraTaxIdentityError(identity_missing);
}

// Collects the taxpayer name fields from the mapping entries labelled "1" and looks them up among
// the PDF form fields. It can run before any page is processed because form "1" uses copy 1, not a
// page count. A missing half is replaced by a placeholder and logged, so the result is never
// empty.
std::string ultratax_organizer::get_client_name() {
    std::vector<Field> name_fields;
    for (const auto& [key, form] : form_mapping.items()) {
        (void)key;
        if (!label_equals(form, "1"))
            continue;
        auto fields = form.find("fields");
        if (fields == form.end() || !fields->is_array())
            continue;
        for (const auto& field : *fields) {
            if (!field.is_object())
                continue;
            auto name = field_name_of(field);
            if (name == "Taxpayer First Name" || name == "Taxpayer Last Name") {
                name_fields.push_back(field);
            }
        }
    }
    std::string first;
    std::string last;
    for (const auto& field : name_fields) {
        // No page text is passed, so just the form field half of the look-up runs and data_value
        // stays empty.
        auto value = check_if_form_field_has_value("1", field);
        if (value.key == "Taxpayer First Name") {
            first = value.form_value;
        } else {
            last = value.form_value;
        }
        // Several entries may offer the same name, so the look-up goes on until both halves are
        // filled or the fields run out.
        if (!first.empty() && !last.empty())
            break;
    }
    if (!first.empty() && !last.empty())
        return last + " , " + first;
    if (!first.empty()) {
        log_->warn("{}: Last Name not found.", pdf_file);
        return "NoLastName , " + first;
    }
    if (!last.empty()) {
        log_->warn("{}: First Name not found.", pdf_file);
        return last + " , NoFirstName";
    }
    log_->warn("{}: Both First Name and Last Name not found.", pdf_file);
    return "NoLastName, NoFirstName";
}

// Gives the number of pages recognised as this form so far, or 0 for a form that is not in the
// list.
int ultratax_organizer::form_count(const std::string& form) const {
    for (const auto& [number, count] : form_list_with_counts) {
        if (number == form)
            return count;
    }
    return 0;
}

// Reads the copy number from the current page's widget names, as the digits that follow prefix and
// section. With prefix "CSIEORG2023_7003" and section "5", the widget "CSIEORG2023_7003_5_2_14"
// gives "2". The first widget that fits wins. Without noted widgets, as during construction, there
// is no answer and the caller falls back on its count.
std::optional<std::string> ultratax_organizer::copy_on_page(const std::string& section) const {
    const std::string stem = field_prefix + "_" + section + "_";
    for (const auto& name : page_widget_names_) {
        if (!starts_with(name, stem))
            continue;
        const auto end = name.find('_', stem.size());
        // An empty piece has to be refused here, because all_of is true for an empty string and
        // would accept it as a number.
        if (end == std::string::npos || end == stem.size())
            continue;
        const std::string copy = name.substr(stem.size(), end - stem.size());
        // isdigit needs a non-negative value, so the characters are taken as unsigned char; a
        // field name may hold bytes above 127.
        if (std::all_of(copy.begin(), copy.end(), [](unsigned char c) { return std::isdigit(c); }))
            return copy;
    }
    return std::nullopt;
}

// Joins prefix, section, copy and field id with underscores, for example
// "CSIEORG2023_7003_5_2_14". Form "1" uses copy 1. For another form the number in the page's own
// widgets goes before the running count, which can differ from it when pages are missing or out of
// order.
std::string ultratax_organizer::build_form_field_name(const std::string& form,
                                                      const Field& field) const {
    const std::string section = member_text(field, "section_id");
    std::string copy = std::to_string(form == "1" ? 1 : form_count(form));
    if (form != "1") {
        if (auto own = copy_on_page(section))
            copy = *own;
    }
    return field_prefix + "_" + section + "_" + copy + "_" + member_text(field, "field_id");
}

// Returns copies of the object entries under the first form with this label; a later form with the
// same label is not tried. An unknown form, or one without usable fields, gives a warning and an
// empty list, so loops over the result do nothing.
std::vector<ultratax_organizer::Field> ultratax_organizer::get_form_fields(
    const std::string& form_found) const {
    for (const auto& [key, form] : form_mapping.items()) {
        (void)key;
        if (!label_equals(form, form_found))
            continue;
        auto fields = form.find("fields");
        if (fields == form.end() || !fields->is_array() || fields->empty())
            break;
        std::vector<Field> result;
        for (const auto& field : *fields) {
            if (field.is_object())
                result.push_back(field);
        }
        if (result.empty())
            break;
        return result;
    }
    log_->warn("No form fields found for {}", form_found);
    return {};
}

// The result points into form_fields and is valid only while that vector lives unchanged. It is
// null when no field has both the name and a numeric group_id equal to the group, so callers test
// it before use.
const ultratax_organizer::Field* ultratax_organizer::get_field_by_name_and_group(
    const std::vector<Field>& form_fields, const std::string& field_name, int group_id) {
    for (const auto& field : form_fields) {
        if (field_name_of(field) != field_name)
            continue;
        auto group = field.find("group_id");
        if (group == field.end() || !group->is_number())
            continue;
        // Compared as doubles, so a group written as 1 or as 1.0 in the mapping matches group 1.
        if (group->get<double>() == static_cast<double>(group_id))
            return &field;
    }
    return nullptr;
}

// The common look-up behind all the writers. The field's type decides the sources: "Form" reads a
// PDF form field by name, "Data" reads page text at the mapped point, and a type that contains
// both words fills both values. What is not found stays empty; nothing is thrown for it. Values
// that are found are also passed to note_source.
ultratax_organizer::FieldValue ultratax_organizer::check_if_form_field_has_value(
    const std::string& form_found, const Field& field, const std::vector<TextItem>* text_tuples) {
    FieldValue result;
    result.key = field_name_of(field);
    log_->info("Checking if form field has value: {}", result.key);
    const std::string type = field_type_of(field);

    if (contains(type, "Form")) {
        const std::string name = build_form_field_name(form_found, field);
        const std::string continued = name + "_";
        // Every distinct name that begins with `name` lies in one run of the sorted view.
        auto first = std::lower_bound(
            sorted_field_names_.begin(), sorted_field_names_.end(), name,
            [](const auto& entry, const std::string& value) { return entry.first < value; });
        // The built name may be just the start of the real one, so matches are counted twice:
        // names that begin with it, and names that go on with an underscore. With "X_1_2" sought
        // and "X_1_2_A" and "X_1_25_B" present, the first count is 2 and the second 1, which
        // settles on "X_1_2_A".
        std::size_t list_a = 0;
        std::size_t list_b = 0;
        const std::pair<std::string, FormField>* only_a = nullptr;
        const std::pair<std::string, FormField>* only_b = nullptr;
        for (auto it = first; it != sorted_field_names_.end() && starts_with(it->first, name);
             ++it) {
            ++list_a;
            only_a = &form_fields_data[it->second];
            if (starts_with(it->first, continued)) {
                ++list_b;
                only_b = only_a;
            }
        }
        // A single match of the wider kind wins, then a single match of the narrower kind. When
        // neither count is exactly one the name is missing or ambiguous, and the value stays empty
        // rather than being taken from an arbitrary field.
        const auto* only = list_a == 1 ? only_a : list_b == 1 ? only_b : nullptr;
        if (only) {
            // Set even when the field holds no value, which lets find_field tell a blank field
            // from one that was not found.
            result.form_field_name = only->first;
            if (only->second.default_value)
                result.form_value = *only->second.default_value;
            note_source(result.key, result.form_value, only->first);
        }
    }

    // Callers that want no page text leave text_tuples null, and the mapped point is then ignored.
    // A field without both numeric coordinates is passed over in the same way.
    if (contains(type, "Data") && text_tuples) {
        auto x = member_number(field, "bbox_x");
        auto y = member_number(field, "bbox_y");
        if (x && y) {
            if (auto found = last_item_ending_at(*text_tuples, *x, *y)) {
                result.data_value = trim((*text_tuples)[*found].text);
                // The rectangle is kept beside the text so that find_field can report where the
                // value stood.
                result.data_rect = (*text_tuples)[*found].rect;
                note_source(result.key, result.data_value, PointRecord{"bottom_right", *x, *y});
            }
        }
    }
    return result;
}

// Besides returning the text found, this raises the count of a known form, and that count can
// become the copy number in field names. It should therefore run once per page and in page order;
// a second call for the same page would move the count on to the next copy.
std::string ultratax_organizer::search_page_for_form_type(int page,
                                                          const std::vector<std::string>& forms,
                                                          const PageText& dic_text) {
    (void)page;
    log_->info("Searching page for form type");
    std::string found = form_number_at_probe_points(dic_text, *log_);
    if (found.empty())
        log_->info("No form type found on page.");
    if (std::find(forms.begin(), forms.end(), found) != forms.end()) {
        for (auto& [number, count] : form_list_with_counts) {
            if (number == found)
                ++count;
        }
    }
    // May be text that is no known form number, or empty, so the callers must be ready for both.
    return found;
}

int ultratax_organizer::page_count() {
    return doc->page_count();
}

// Handles one page: notes its widgets, recognises the form, checks whether the form is wanted and
// hands it to a writer. The widget names have to be gathered before a writer runs, because
// copy_on_page reads them.
void ultratax_organizer::process_page_from_organizer(int page_num) {
    log_->info("Processing page {}", page_num);
    // The page's own widgets name the client and the copy of the form they belong to.
    page_widget_names_.clear();
    for (const auto& widget : doc->page_widgets(page_num)) {
        page_widget_names_.push_back(name_under_parents(widget.name));
        if (auto found = year_and_client_of(widget.name))
            note_client(page_num, {found->second});
    }
    const PageText& text = doc->page_text(page_num);
    // Recognition comes before the selection test, so a page that is then skipped has still been
    // counted as a copy of its form.
    const std::string form_found = search_page_for_form_type(page_num, form_list, text);
    // A number that no mapped form carries is not recognised.
    if (std::find(form_list.begin(), form_list.end(), form_found) != form_list.end())
        note_form(page_num, form_found);
    if (!page_is_required_or_selected(form_mapping, form_found,
                                      selected_pages_from_checkbox_list_forms_ids, label_key)) {
        return;
    }
    log_->info("Found Form ID: {}", form_found);
    // Stays true when one of the branches below took the page. It records that a writer ran, not
    // that the writer found any values.
    bool written = true;
    if (form_found == "1" || form_found == "2") {
        write_info_to_table(form_found);
    } else if (form_found == "10") {
        write_income_summary_to_table(form_found);
    } else if (form_found == "11") {
        write_interest_dividends_summary_to_table(form_found);
    } else if (form_found == "12") {
        write_w2_to_table(form_found);
    } else if (form_found == "13" || form_found == "14" || form_found == "24") {
        write_1099_data_to_table(form_found);
    } else if (form_found == "17b") {
        write_broker_data_to_table(form_found);
    } else if (form_found == "28" || form_found == "29") {
        write_schedule_c_data_to_table(form_found, page_num);
    } else if (form_found == "31") {
        write_rent_data_to_table(form_found, page_num);
    } else if (form_found == "33" || form_found == "34") {
        write_schedule_f_data_to_table(form_found, page_num);
    } else if (form_found == "38") {
        write_k1_to_table(form_found, page_num);
    } else if (form_found == "57" || form_found == "58" || form_found == "59") {
        write_schedule_a_data_to_table(form_found, page_num);
    } else {
        written = false;
    }
    if (written)
        note_read(page_num);
}

std::vector<ultratax_organizer::TextItem> ultratax_organizer::page_words(int page) {
    std::vector<TextItem> items;
    for (const auto& word : doc->words(page))
        items.push_back({word.rect, word.text});
    return items;
}

// Blocks keep text together that page_words returns as separate words, so the two lists can give
// different text for the same mapped point. Only blocks of type 0 are kept.
std::vector<ultratax_organizer::TextItem> ultratax_organizer::page_blocks(int page) {
    std::vector<TextItem> items;
    for (const auto& block : doc->blocks(page)) {
        if (block.type == 0)
            items.push_back({block.rect, block.text});
    }
    return items;
}

// Adds a row for every mapped field, blank ones included; remove_rows_with_empty_values drops the
// blanks later. create_export_dataframe finds the client's names and emails in this table by "Item
// Description", so the mapped field name is stored unchanged.
void ultratax_organizer::write_info_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_form_info", form_found);
    for (const auto& field : get_form_fields(form_found)) {
        auto value = check_if_form_field_has_value(form_found, field);
        dataframe_form_info.append_row({Cell(value.key), Cell(value.form_value)});
    }
}

void ultratax_organizer::write_w2_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_w2", form_found);
    for (const auto& field : get_form_fields(form_found)) {
        auto value = check_if_form_field_has_value(form_found, field);
        dataframe_w2.append_row({Cell(value.form_value)});
    }
}

// The form type stored here becomes the label of the entry in the document list: "1099INT" for
// form 13, "1099DIV" for 14 and "1099R" for 24. Broker pages add their own rows to the same table.
void ultratax_organizer::write_1099_data_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_interest_dividends", form_found);
    std::string form_type;
    if (form_found == "13") {
        form_type = "1099INT";
    } else if (form_found == "14") {
        form_type = "1099DIV";
    } else if (form_found == "24") {
        form_type = "1099R";
    }
    for (const auto& field : get_form_fields(form_found)) {
        auto value = check_if_form_field_has_value(form_found, field);
        dataframe_interest_dividends.append_row({Cell(form_type), Cell(value.form_value)});
    }
}

void ultratax_organizer::write_schedule_a_data_to_table(const std::string& form_found, int page) {
    log_->info("Writing form {} to dataframe_schedule_a", form_found);
    auto fields = get_form_fields(form_found);
    auto words = page_words(page);
    for (const auto& field : fields) {
        // One mapped field supplies both columns: the description comes from its PDF form field
        // and the prior year amount from the page text at its point. The words are read once,
        // before the loop, and reused for each field.
        auto value = check_if_form_field_has_value(form_found, field, &words);
        dataframe_schedule_a.append_row({Cell(value.form_value), Cell(value.data_value)});
    }
}

// Makes at most one row for the page. The name and account fields are picked by a part of their
// name, and if several match, the last one counts. Without a mapped broker name field nothing is
// written, even when an account number was read.
void ultratax_organizer::write_broker_data_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_interest_dividends", form_found);
    std::optional<std::string> broker_name;
    std::optional<std::string> account_number;
    for (const auto& field : get_form_fields(form_found)) {
        const std::string name = field_name_of(field);
        const bool is_broker = contains(name, "Broker Name");
        const bool is_account = contains(name, "Account Number");
        if (!is_broker && !is_account)
            continue;
        auto value = check_if_form_field_has_value(form_found, field);
        if (is_broker)
            broker_name = value.form_value;
        if (is_account)
            account_number = value.form_value;
    }
    if (!broker_name)
        return;
    const std::string name = clean_white_space(*broker_name);
    const std::string account = clean_white_space(account_number.value_or(""));
    // A broker page with neither a name nor an account names no brokerage.
    if (name.empty() && account.empty())
        return;
    // The account is cleaned of white space first so that blanks do not use up any of the four
    // places: an account ending in "12 34" should still show digits. The entry then reads as name,
    // " - " and those last characters.
    const std::string last_four = last_characters(account, 4);
    dataframe_interest_dividends.append_row({Cell("1099CONS"), Cell(name + " - " + last_four)});
}

// Makes two passes over the same fields. The first finds the entity's number, from page text, and
// its description, from a form field. The second adds one row per remaining field and repeats both
// on each row, so the header must be complete before any row is written.
void ultratax_organizer::write_entity_page(const std::string& form_found, int page, Table& table,
                                           bool stop_when_both_filled) {
    auto fields = get_form_fields(form_found);
    auto words = page_words(page);
    std::optional<std::string> entity_number;
    std::optional<std::string> entity_description;
    for (const auto& field : fields) {
        const std::string name = field_name_of(field);
        const bool is_number = contains(name, "Entity Number");
        const bool is_description = contains(name, "Entity Description");
        if (is_number || is_description) {
            auto value = check_if_form_field_has_value(form_found, field, &words);
            if (is_number)
                entity_number = value.data_value;
            if (is_description)
                entity_description = value.form_value;
        }
        // With the flag set, the search goes on past empty values until both are filled, which
        // serves forms with several candidate fields. Without it, the search stops once both
        // fields have been looked up, whether or not they held text.
        const bool stop = stop_when_both_filled
                              ? (entity_number && !entity_number->empty() && entity_description &&
                                 !entity_description->empty())
                              : (entity_number && entity_description);
        if (stop)
            break;
    }
    for (const auto& field : fields) {
        const std::string name = field_name_of(field);
        if (name == "Entity Number" || name == "Entity Description")
            continue;
        auto value = check_if_form_field_has_value(form_found, field, &words);
        // The cells follow schedule_columns. Number and description become missing cells when the
        // form maps no such field, and empty text when the field was there but blank.
        table.append_row({text_cell(entity_number), text_cell(entity_description), Cell(name),
                          Cell(value.form_value), Cell(value.data_value)});
    }
}

void ultratax_organizer::write_schedule_c_data_to_table(const std::string& form_found, int page) {
    log_->info("Writing form {} to dataframe_schedule_c", form_found);
    write_entity_page(form_found, page, dataframe_schedule_c, true);
}

void ultratax_organizer::write_rent_data_to_table(const std::string& form_found, int page) {
    log_->info("Writing form {} to dataframe_rent", form_found);
    write_entity_page(form_found, page, dataframe_rent, false);
}

void ultratax_organizer::write_schedule_f_data_to_table(const std::string& form_found, int page) {
    log_->info("Writing form {} to dataframe_schedule_f", form_found);
    write_entity_page(form_found, page, dataframe_schedule_f, false);
}

// The page holds up to three entities, told apart by group_id 1 to 3. The entity number is read
// from the page's text blocks, the EIN and the name from PDF form fields. A row is added for every
// group, even an empty one; remove_rows_with_empty_values later drops those without a name.
void ultratax_organizer::write_k1_to_table(const std::string& form_found, int page) {
    log_->info("Writing form {} to dataframe_k1", form_found);
    auto fields = get_form_fields(form_found);
    auto blocks = page_blocks(page);
    for (int group = 1; group <= 3; ++group) {
        std::string entity_number;
        std::string ein;
        std::string name;
        if (auto field = get_field_by_name_and_group(fields, "Entity Number", group)) {
            entity_number = check_if_form_field_has_value(form_found, *field, &blocks).data_value;
        }
        if (auto field = get_field_by_name_and_group(fields, "EIN", group)) {
            ein = check_if_form_field_has_value(form_found, *field).form_value;
        }
        if (auto field = get_field_by_name_and_group(fields, "Name of Entity", group)) {
            name = check_if_form_field_has_value(form_found, *field).form_value;
        }
        dataframe_k1.append_row({Cell(entity_number), Cell(ein), Cell(name)});
    }
}

// Used for both summary forms. It adds exactly 50 rows per page, with blank cells where a group is
// not mapped or has no value, and relies on remove_rows_with_empty_values to drop the rows without
// a description. A mapping with a group above 50 would need a higher limit here.
void ultratax_organizer::write_summary_page(const std::string& form_found, Table& table) {
    auto fields = get_form_fields(form_found);
    for (int group = 1; group <= 50; ++group) {
        std::string form_type;
        std::string description;
        if (auto field = get_field_by_name_and_group(fields, "Form Type", group)) {
            form_type = check_if_form_field_has_value(form_found, *field).form_value;
        }
        if (auto field = get_field_by_name_and_group(fields, "Description", group)) {
            description = check_if_form_field_has_value(form_found, *field).form_value;
        }
        table.append_row({Cell(form_type), Cell(description)});
    }
}

void ultratax_organizer::write_income_summary_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_income_summary", form_found);
    write_summary_page(form_found, dataframe_income_summary);
}

void ultratax_organizer::write_interest_dividends_summary_to_table(const std::string& form_found) {
    log_->info("Writing form {} to dataframe_interest_dividends_summary", form_found);
    write_summary_page(form_found, dataframe_interest_dividends_summary);
}

// Leaves just the entity number and description in the schedule tables. Rows of one entity then
// become equal, so this has to run before remove_duplicates for the entity to shrink to a single
// row. The item values are gone afterwards, so anything that needs them must run earlier.
void ultratax_organizer::removed_sch_columns() {
    log_->info("Removing columns");
    const std::vector<std::string> item_columns = {"Item Category", "Item Description",
                                                   "Prior Year"};
    dataframe_rent.remove_columns(item_columns);
    dataframe_schedule_c.remove_columns(item_columns);
    dataframe_schedule_f.remove_columns(item_columns);
}

// Compares whole rows. While the item columns are still present, the rows of one entity differ in
// their items and are kept.
void ultratax_organizer::remove_duplicates() {
    log_->info("Removing duplicates");
    dataframe_rent.remove_duplicate_rows();
    dataframe_schedule_c.remove_duplicate_rows();
    dataframe_schedule_f.remove_duplicate_rows();
}

void ultratax_organizer::remove_rows_with_empty_values() {
    log_->info("Removing rows with empty values");
    // Names the column that decides whether a row is kept. With blank_too a row also goes when
    // that cell is blank text; without it, as for the three schedule tables, just a missing cell
    // removes the row.
    struct KeyedTable {
        Table* table;
        const char* key;
        bool blank_too;
    };
    const KeyedTable tables[] = {
        {&dataframe_rent, "Prior Year", false},
        {&dataframe_schedule_c, "Prior Year", false},
        {&dataframe_schedule_f, "Prior Year", false},
        {&dataframe_form_info, "Prior Year", true},
        {&dataframe_schedule_a, "Prior Year", true},
        {&dataframe_w2, "Employer Name", true},
        {&dataframe_interest_dividends, "Name", true},
        {&dataframe_k1, "Name of Entity", true},
        {&dataframe_income_summary, "Description", true},
        {&dataframe_interest_dividends_summary, "Description", true},
    };
    for (const auto& entry : tables) {
        // After removed_sch_columns the schedule tables no longer have "Prior Year".
        if (!entry.table->has_column(entry.key))
            continue;
        entry.table->remove_rows_missing({entry.key});
        if (entry.blank_too)
            entry.table->remove_rows_blank(entry.key);
    }
}

// Gathers the client's identity and one text entry per named table row, then lets document_rows
// lay them out. The schedule tables should already be reduced to one row per entity, since
// otherwise an entity gives an entry for each of its item rows.
Table ultratax_organizer::create_export_dataframe(bool single_row, bool suppress_doc_label) {
    log_->info("Creating the document list rows");

    auto identity_value = [&](const std::string& name) {
        // The first row with the name wins. A name that was blank on the organizer may have lost
        // its row in the clean-up, and it is then reported as a missing cell.
        Table rows = dataframe_form_info.rows_where_equal("Item Description", name);
        return rows.is_empty() ? Cell::missing() : rows.cell(0, "Prior Year");
    };
    ClientIdentity identity;
    identity.client_number = Cell(client_number);
    identity.file_name = file_name_without_extension;
    identity.taxpayer_first_name = identity_value(identity_names[0]);
    identity.taxpayer_last_name = identity_value(identity_names[1]);
    identity.taxpayer_email = identity_value(identity_names[2]);
    identity.spouse_first_name = identity_value(identity_names[3]);
    identity.spouse_last_name = identity_value(identity_names[4]);
    identity.spouse_email = identity_value(identity_names[5]);

    std::vector<std::string> entries;
    // Entries whose label is the row's own form type.
    auto labelled_by_column = [&](const Table& table, const std::string& label_column,
                                  const std::string& name_column) {
        // A row whose name cell gives no usable entry name is skipped. Otherwise the entry reads
        // like "1099INT| name", with the bar directly after the label, the form that
        // LabelStyle::bar_and_blank below stands for.
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            if (auto name = entry_name(table.cell(i, name_column)))
                entries.push_back(table.cell(i, label_column).text_form() + "| " + *name);
        }
    };
    auto labelled = [&](const Table& table, const std::string& label,
                        const std::string& name_column) {
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            if (auto name = entry_name(table.cell(i, name_column)))
                entries.push_back(label + "| " + *name);
        }
    };
    // The order of these calls is the order in which entries reach document_rows, so moving one
    // reorders the list.
    labelled_by_column(dataframe_income_summary, "Form Type", "Description");
    labelled_by_column(dataframe_interest_dividends_summary, "Form Type", "Description");
    labelled(dataframe_w2, "W-2", "Employer Name");
    labelled_by_column(dataframe_interest_dividends, "Form Type", "Name");
    labelled(dataframe_rent, "Rent & Royalties", "Entity Description");
    labelled(dataframe_schedule_c, "Business", "Entity Description");
    labelled(dataframe_schedule_f, "Farm", "Entity Description");
    labelled(dataframe_schedule_a, "Deductions", "Item Description");
    labelled(dataframe_k1, "K-1", "Name of Entity");

    return document_rows(identity, entries, single_row, suppress_doc_label,
                         LabelStyle::bar_and_blank);
}

void ultratax_organizer::print_all_data_in_self() {
    // Leaves early because turning ten tables into text is work whose result would be thrown away
    // when debug output is off.
    if (!log_->should_log(spdlog::level::debug))
        return;
    log_->debug("Printing all data in self");
    log_->debug(dump_rule);
    log_->debug("File Name: {}", file_name_without_extension);
    log_->debug("Client Name: {}", client_name);
    log_->debug("Year: {}", year.value_or(""));
    const std::pair<const char*, const Table*> tables[] = {
        {"Form Info Data", &dataframe_form_info},
        {"Rent Data", &dataframe_rent},
        {"K-1 Data", &dataframe_k1},
        {"Schedule C Data", &dataframe_schedule_c},
        {"Schedule F Data", &dataframe_schedule_f},
        {"W-2 Data", &dataframe_w2},
        {"1099 and Broker Data", &dataframe_interest_dividends},
        {"Schedule A Data", &dataframe_schedule_a},
        {"Income Summary Data", &dataframe_income_summary},
        {"Interest and Dividends Summary Data", &dataframe_interest_dividends_summary},
    };
    for (const auto& [title, table] : tables) {
        log_->debug("{}:", title);
        log_->debug("\n{}", table->to_string());
    }
    log_->debug(dump_rule);
}

std::vector<ChecklistEntry> ultratax_organizer::extract_keys_mappings_list() {
    // The namespace is spelled out because the member function of the same name hides the free one
    // inside the class.
    return corvane::extract_keys_mappings_list(mapping_file_name, label_key);
}

// Recognises a page without a reader object and without touching any form count, so it can be
// called repeatedly. Text at the probe point that is no known form number gives an empty string.
std::string inspect_ultratax_form_id(OrganizerDocument& doc, int page_num) {
    auto log = logging::get(logging::ultratax_logger);
    std::string found = form_number_at_probe_points(doc.page_text(page_num), *log);
    const auto& numbers = ultratax_organizer::form_numbers();
    return std::find(numbers.begin(), numbers.end(), found) != numbers.end() ? found : "";
}

// Describes the reader as data, built once on the first call. The names listed here repeat the
// literal field names that the writers look for, so a name changed in a writer must be changed
// here too.
const ReaderDescription& ultratax_organizer::reader_description() {
    static const ReaderDescription description = [] {
        ReaderDescription d;
        d.name = "ultratax";
        d.mapping_file = mapping_file_name;
        d.label_key = label_key;
        d.dispatched = form_numbers();
        d.points = MappedPoints::data;
        for (const char* name : {"Taxpayer First Name", "Taxpayer Last Name", "Taxpayer Email",
                                 "Spouse First Name", "Spouse Last Name", "Spouse Email"})
            d.names.push_back({{"1", "2"}, name});
        // The entries marked true are those whose writers accept the name as part of a longer
        // field name; the unmarked ones are compared in full.
        d.names.push_back({{"17b"}, "Broker Name", true});
        d.names.push_back({{"17b"}, "Account Number", true});
        for (const char* form : {"28", "29", "31", "33", "34"}) {
            d.names.push_back({{form}, "Entity Number", true});
            d.names.push_back({{form}, "Entity Description", true});
        }
        for (const char* name : {"Entity Number", "EIN", "Name of Entity"})
            d.names.push_back({{"38"}, name});
        for (const char* form : {"10", "11"}) {
            d.names.push_back({{form}, "Form Type"});
            d.names.push_back({{form}, "Description"});
        }
        d.reads_form_fields = true;
        d.form_id_on_page = inspect_ultratax_form_id;
        return d;
    }();
    return description;
}

// Recognises the page as processing does, and so raises the form's count as well, which the
// following find_field calls may need for the copy number. The form name is the key of the first
// mapping entry with this label, and stays empty when the text found belongs to no mapped form.
PageForm ultratax_organizer::recognise_page(int page_num) {
    const std::string form_id =
        search_page_for_form_type(page_num, form_list, doc->page_text(page_num));
    std::optional<std::string> form_name;
    if (!form_id.empty()) {
        for (const auto& [name, form] : form_mapping.items()) {
            if (form.is_object() && label_equals(form, form_id)) {
                form_name = name;
                break;
            }
        }
    }
    return {form_id, form_name, form_id};
}

// The K-1 form reads its entity numbers from the block list, every other form from the word
// list.
std::vector<PlacedText> ultratax_organizer::lookup_items(int page_num, const std::string& form_id) {
    // The choice has to agree with the list the writers pass to the look-up, or a finding could
    // show other text than the table receives.
    return form_id == "38" ? page_blocks(page_num) : page_words(page_num);
}

// Runs the same look-up as the writers and reports how it went instead of filling a table. The
// items should come from lookup_items for the same page and form. The page number itself is not
// used.
FieldFinding ultratax_organizer::find_field(int, const PageForm& form,
                                            const nlohmann::ordered_json& field,
                                            const std::vector<PlacedText>& items) {
    FieldFinding f;
    const std::string type = field_type_of(field);
    const FieldValue value = check_if_form_field_has_value(form.form_id, field, &items);
    if (type.find("Form") != std::string::npos) {
        // Says that the field is of the form field kind, not that one was found; when none was,
        // the field's name and value are empty.
        f.reads_form_field = true;
        f.form_field = value.form_field_name;
        f.value = value.form_value;
    }
    const auto point = mapped_point(field, MappedPoints::data);
    if (type.find("Data") != std::string::npos && point) {
        // Set as soon as the mapping gives a usable point. If no text ends there, the picked text
        // is empty and no line is added, which shows a point that missed.
        f.has_point = true;
        f.point = PointRecord{"bottom_right", point->first, point->second};
        f.pick.text = value.data_value;
        if (value.data_rect)
            f.pick.lines.push_back(*value.data_rect);
    }
    return f;
}

}  // namespace corvane
