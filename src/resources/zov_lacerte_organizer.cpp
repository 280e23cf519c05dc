/*
 * Turns the pages of a Lacerte organizer PDF into category tables and then into a sorted list of
 * documents to ask for. The constructor loads the mapping, opens the PDF and reads the year. After
 * that, process_page_from_organizer recognises one page by its printed form number and passes it
 * through dispatch_table to a writer, which looks up mapped fields by position and appends rows.
 * The tables are the shared state: the clean-up methods trim them in place and
 * create_export_dataframe reads them, so the wanted pages must be processed first. Inspection and
 * calibration go through the same recognition code.
 */
#include "resources/zov_lacerte_organizer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "base/logging.h"
#include "base/text.h"
#include "reading/document_entries.h"

namespace corvane {

namespace {

// These strings are globals that may be initialised at run time, so a static object in another
// source file must not call into this reader while it is itself being initialised.
const std::string mapping_file_name = "lacerte.json";
const std::string label_key = "form_id";

// The form number stands near the top right corner; its line's bottom-right corner is compared.
const PointRecord form_number_point{"bottom_right", 576.5, 57, "form number"};
// The tolerance is far wider across than down. With the point at (576.5, 57), a line ending at x
// 560 still counts as the form number, while one whose bottom edge is at y 62 does not.
constexpr double form_number_x_wiggleroom = 20;
constexpr double form_number_y_wiggleroom = 3;
// The tax year on the page of form "1".
const PointRecord year_point{"top_left", 23, 40, "year"};

// The order matters: write_rows appends form number, field name and value by position, so a table
// built from these columns must keep three of them in this order.
const std::vector<std::string> simple_columns = {"Form ID", "Type", "Source Name"};
const std::vector<std::string> schedule_detail_columns = {"Item Category", "Item Description",
                                                          "Prior Year"};

// The last three names must stay equal to schedule_detail_columns, which remove_schedule_columns
// drops by name. The order must match the six cells that write_schedule appends.
std::vector<std::string> schedule_columns(const std::string& description) {
    return {"Form ID",       "Entity Number",    description,
            "Item Category", "Item Description", "Prior Year"};
}

// "A-1234-B" gives "1234"; a name without "-" gives no number at all, which the export later turns
// into a missing cell.
std::optional<std::string> client_number_from(const std::string& name) {
    auto pieces = split_at(name, "-");
    if (pieces.size() < 2)
        return std::nullopt;
    return pieces[1];
}

std::string text_of(const Cell& cell) {
    return cell.is_missing() ? std::string() : cell.text_form();
}

// The form number at the recognition point: the first matching line of every block, joined.
std::string form_number_on(const PageText& page, spdlog::logger& log) {
    return corvane::get_data_at_bbox_coordinates(page, form_number_point, LookupVariant::lacerte,
                                                 log, form_number_x_wiggleroom,
                                                 form_number_y_wiggleroom);
}

// Linear search in the mapping's own order, so the first of two forms with the same number wins.
// Members that are not objects are skipped, and an id stored as a JSON number never matches
// because only strings are compared.
std::optional<std::string> form_name_of(const FormMapping& mapping, const std::string& form_id) {
    if (form_id.empty())
        return std::nullopt;
    for (const auto& [name, form] : mapping.items()) {
        if (!form.is_object())
            continue;
        auto id = form.find(label_key);
        if (id != form.end() && id->is_string() && id->get<std::string>() == form_id)
            return name;
    }
    return std::nullopt;
}

// The test is for the exact name "No.", so a longer name that merely contains it still passes.
// write_schedule, by contrast, looks for "No." anywhere in the name.
bool not_no_and_filled(const std::string& field_name, const std::string& value) {
    return field_name != "No." && !value.empty();
}

// The unused first parameter is there so that the function fits the RowWriter pointer type.
bool filled(const std::string&, const std::string& value) {
    return !value.empty();
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// base class comes first, so file_name_without_extension is ready when client_number is cut from
// it.
lacerte_organizer::lacerte_organizer(
    ReaderParent* parent_, const std::string& pdf_file_, const std::string& organizer_file_path,
    const std::vector<std::string>& select_pages_from_checkbox_list)
    : OrganizerReader(parent_, pdf_file_),
      form_mapping(load_mapping_file(mapping_file_name)),
      select_pages_from_checkbox_list_forms_ids(selected_labels(select_pages_from_checkbox_list)),
      dataframe_form_info({"Form ID", "Item Description", "Prior Year"}),
      dataframe_direct_deposits(simple_columns),
      dataframe_wages_pension_gambling(simple_columns),
      dataframe_interest_dividends(simple_columns),
      dataframe_schedule_c(schedule_columns("Entity Description")),
      dataframe_schedule_e(schedule_columns("Description of Property")),
      dataframe_schedule_f(schedule_columns("Principal Product")),
      dataframe_k1({"Form ID", "Type", "Name of Entity"}),
      dataframe_itemized_deductions(simple_columns),
      client_number(client_number_from(file_name_without_extension)),
      log_(logging::get(logging::lacerte_logger)) {
    // The path is a plain concatenation, so organizer_file_path must already end in its separator.
    doc = open_organizer_document(organizer_file_path + pdf_file);
    // Has to come after doc is opened, because it walks the pages of the document.
    set_year_of_organizer();
}

// Stops at the first page numbered exactly "1"; "1 p2" does not count. The mapped name is not
// consulted, so the year is read even if the mapping has no form with that number.
void lacerte_organizer::set_year_of_organizer() {
    log_->info("Setting year of organizer for {}", pdf_file);
    const int pages = doc->page_count();
    for (int n = 0; n < pages; ++n) {
        const PageText& page = doc->page_text(n);
        auto [form_id, form_name] = search_page_for_form_type(page);
        if (form_id != "1")
            continue;
        year = get_data_at_bbox_coordinates(page, year_point);
        return;
    }
}

std::pair<std::string, std::optional<std::string>> lacerte_organizer::search_page_for_form_type(
    const PageText& page) {
    log_->info("Searching page for form type");
    std::string form_id = form_number_on(page, *log_);
    return {form_id, form_name_of(form_mapping, form_id)};
}

std::string lacerte_organizer::get_data_at_bbox_coordinates(const PageText& page,
                                                            const PointRecord& point,
                                                            double x_wiggleroom,
                                                            double y_wiggleroom) {
    // The corvane:: qualifier is needed: inside the class the bare name finds this member and
    // hides the free function that does the lookup.
    return corvane::get_data_at_bbox_coordinates(page, point, LookupVariant::lacerte, *log_,
                                                 x_wiggleroom, y_wiggleroom);
}

int lacerte_organizer::page_count() {
    return doc->page_count();
}

// Recognition, bookkeeping and writing happen in that order. The form is noted before the
// required-or-ticked test, so a recognised page is recorded even when nothing is read from it.
void lacerte_organizer::process_page_from_organizer(int page_num) {
    log_->info("Processing page {}", page_num);
    const PageText& page = doc->page_text(page_num);
    auto [form_id, form_name] = search_page_for_form_type(page);
    // A number that no form carries names no form and is left alone.
    if (!form_name)
        return;
    note_form(page_num, form_id);
    // Done ahead of the selection test, so the client's names are noted even when form "1" is
    // neither required nor ticked.
    if (form_id == "1")
        note_client(page_num, names_on_page(*form_name, page));
    if (!page_is_required_or_selected(form_mapping, form_id,
                                      select_pages_from_checkbox_list_forms_ids, label_key)) {
        return;
    }
    log_->info("Found Form Form ID: {} -> {}", form_id, *form_name);

    // The page is noted as read only when run_form_writer reports true; a form that is selected
    // but gets false here stays noted as found and not as read.
    if (run_form_writer(*this, dispatch_table(), form_id, *form_name, page))
        note_read(page_num);
}

// The result has two entries, first name and then last name. A name that is not mapped adds empty
// text instead of being left out, so callers can rely on the positions.
std::vector<std::string> lacerte_organizer::names_on_page(const std::string& form_name,
                                                          const PageText& page) {
    std::vector<std::string> names;
    for (const char* wanted : {"TP First name and initial", "TP Last name"}) {
        std::string value;
        for (const auto& field : fields_of(form_name)) {
            if (field.value("field_name", "") == wanted && field.contains("Label")) {
                value = get_data_at_bbox_coordinates(page, PointRecord::from_json(field["Label"]));
                // The first field with the wanted name decides, even if its point holds no text.
                break;
            }
        }
        names.push_back(value);
    }
    return names;
}

// A new form needs an entry here and a mapping member with the same number: without the member,
// process_page_from_organizer returns before it gets to this table. The keys also feed the
// `dispatched` list in reader_description. The table is built once, on first use.
const FormWriters<lacerte_organizer, const PageText&>& lacerte_organizer::dispatch_table() {
    // Form numbers are compared exactly as printed: "3, 6" with blanks, "20.1,20.2" without.
    static const FormWriters<lacerte_organizer, const PageText&> writers = {
        {"1", &lacerte_organizer::write_info_to_table},
        {"1 p2", &lacerte_organizer::write_info_to_table},
        {"3, 6", &lacerte_organizer::write_direct_deposit_to_table},
        {"10, 13.1, 13.2", &lacerte_organizer::write_wages_pension_gambling_to_table},
        {"11, 12", &lacerte_organizer::write_interest_dividends_to_table},
        {"20.1,20.2", &lacerte_organizer::write_k1_to_table},
        {"20.3,20.4", &lacerte_organizer::write_k1_to_table},
        {"16", &lacerte_organizer::write_schedule_c_data_to_table},
        {"18", &lacerte_organizer::write_schedule_e_data_to_table},
        {"19", &lacerte_organizer::write_schedule_f_data_to_table},
        {"25", &lacerte_organizer::write_itemized_deductions_data_to_table},
        {"25 p2", &lacerte_organizer::write_itemized_deductions_data_to_table},
        {"25 p3", &lacerte_organizer::write_itemized_deductions_data_to_table},
    };
    return writers;
}

// Only the part before the first comma counts. If it holds a letter, the key is assembled from its
// first run of digits, a page suffix and a "cont" mark; otherwise the whole part must parse as one
// number. "25 p3" gives 25 + 3 * 0.1 = 25.3, and "10, 13.1, 13.2" gives 10.
double lacerte_organizer::extract_first_number_from_form_id(const std::string& form_id) {
    logging::get(logging::lacerte_logger)
        ->debug("Extracting first number from form id: {}", form_id);
    // Without a comma, find returns npos and substr takes the whole text.
    const std::string first = form_id.substr(0, form_id.find(','));
    const bool has_letter = std::any_of(first.begin(), first.end(),
                                        [](unsigned char c) { return std::isalpha(c) != 0; });
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (has_letter) {
        // Collects whole digits only and stops at a point or blank. A part with letters but no
        // digit at all gives 0 and so sorts to the front.
        auto digits = std::find_if(first.begin(), first.end(), is_digit);
        if (digits == first.end())
            return 0;
        auto digits_end = std::find_if_not(digits, first.end(), is_digit);
        double key = std::stod(std::string(digits, digits_end));
        // Looks for a "p" directly followed by a digit, passing over a "p" that merely belongs to
        // a word. Only the first such suffix is added.
        for (std::size_t p = first.find('p'); p != std::string::npos; p = first.find('p', p + 1)) {
            if (p + 1 < first.size() && is_digit(first[p + 1])) {
                std::size_t end = p + 1;
                while (end < first.size() && is_digit(first[end]))
                    ++end;
                key += std::stod(first.substr(p + 1, end - p - 1)) * 0.1;
                break;
            }
        }
        // A small step puts a continuation right after its own form: "1 cont" becomes 1.01, which
        // is above "1" and below "1 p2" at 1.2.
        if (first.find("cont") != std::string::npos)
            key += 0.01;
        return key;
    }
    // The blanks must go first, since from_chars does not skip leading white space and the check
    // below rejects anything left over at the end.
    const std::string number = trim(first);
    double key = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), key);
    // The number must use up the whole text: "3 6" stops at the blank and gives 0, not 3.
    if (error != std::errc() || end != number.data() + number.size())
        return 0;
    return key;
}

// Checks every field before returning the list, so callers can read 'field_name' and the 'Label'
// point without testing again. One malformed field rejects the whole form, which means a writer
// throws before it has added any row. The name must exist in the mapping, as one from form_name_of
// does, because at() throws on an unknown key.
const nlohmann::ordered_json& lacerte_organizer::fields_of(const std::string& form_name) const {
    const auto& form = form_mapping.at(form_name);
    auto fields = form.find("fields");
    if (fields == form.end() || !fields->is_array()) {
        throw MappingError("Mapping file '" + mapping_file_name + "': form '" + form_name +
                           "' has no 'fields' list.");
    }
    for (const auto& field : *fields) {
        const auto label = field.find("Label");
        if (!field.is_object() || !field.contains("field_name") ||
            !field["field_name"].is_string() || label == field.end() || !label->is_object() ||
            !label->contains("bbox_x") || !(*label)["bbox_x"].is_number() ||
            !label->contains("bbox_y") || !(*label)["bbox_y"].is_number()) {
            throw MappingError("Mapping file '" + mapping_file_name + "': every field of form '" +
                               form_name + "' needs a 'field_name' and a 'Label' point.");
        }
    }
    return *fields;
}

// Shared body of the writers for three-column tables: each mapped field is looked up at its own
// point, and `condition` decides from its name and text whether it becomes a row. With keep_value
// false the third cell stays blank and the source note carries the field name instead of the text.
void lacerte_organizer::write_rows(const std::string& form_id, const std::string& form_name,
                                   const PageText& page, Table& table, const char* table_name,
                                   bool keep_value, RowWriter condition) {
    log_->info("Writing {} to {}", form_name, table_name);
    for (const auto& field : fields_of(form_name)) {
        const std::string field_name = field.at("field_name").get<std::string>();
        const std::string value =
            get_data_at_bbox_coordinates(page, PointRecord::from_json(field.at("Label")));
        // Tested before note_source, so a field that gives no row leaves no source note either.
        if (!condition(field_name, value))
            continue;
        note_source(field_name, keep_value ? value : field_name,
                    PointRecord::from_json(field.at("Label")));
        table.append_row({Cell(form_id), Cell(field_name), Cell(keep_value ? value : "")});
    }
}

// Keeps every field, empty ones and "No." included. create_export_dataframe later looks up the
// names and e-mail addresses in these rows.
void lacerte_organizer::write_info_to_table(const std::string& form_id,
                                            const std::string& form_name, const PageText& page) {
    write_rows(form_id, form_name, page, dataframe_form_info, "dataframe_form_info", true,
               [](const std::string&, const std::string&) { return true; });
}

// "Source Name" is left blank in every row, so this table must stay out of the blank-name removal
// in remove_rows_with_empty_values.
void lacerte_organizer::write_direct_deposit_to_table(const std::string& form_id,
                                                      const std::string& form_name,
                                                      const PageText& page) {
    // Only the field name is kept: the entry asks for the document the field names.
    write_rows(form_id, form_name, page, dataframe_direct_deposits, "dataframe_direct_deposits",
               false, not_no_and_filled);
}

void lacerte_organizer::write_wages_pension_gambling_to_table(const std::string& form_id,
                                                              const std::string& form_name,
                                                              const PageText& page) {
    write_rows(form_id, form_name, page, dataframe_wages_pension_gambling,
               "dataframe_wages_pension_gambling", true, not_no_and_filled);
}

void lacerte_organizer::write_interest_dividends_to_table(const std::string& form_id,
                                                          const std::string& form_name,
                                                          const PageText& page) {
    // No "No." test here: a filled field of that name gives a row like any other.
    write_rows(form_id, form_name, page, dataframe_interest_dividends,
               "dataframe_interest_dividends", true, filled);
}

void lacerte_organizer::write_k1_to_table(const std::string& form_id, const std::string& form_name,
                                          const PageText& page) {
    write_rows(form_id, form_name, page, dataframe_k1, "dataframe_k1", true, not_no_and_filled);
}

void lacerte_organizer::write_itemized_deductions_data_to_table(const std::string& form_id,
                                                                const std::string& form_name,
                                                                const PageText& page) {
    write_rows(form_id, form_name, page, dataframe_itemized_deductions,
               "dataframe_itemized_deductions", true, not_no_and_filled);
}

// Finds one entity per page by scanning the fields for its number and its description, then
// appends the same row once per mapped field. With "No." holding "2" and "Business Name" holding
// "Bakery", a form of 30 fields gives 30 rows of 16, 2, Bakery and three blanks. Until
// remove_duplicates has run, the export would build an entry for each of them.
void lacerte_organizer::write_schedule(const std::string& form_id, const std::string& form_name,
                                       const PageText& page, Table& table, const char* table_name,
                                       const std::string& keyword) {
    log_->info("Writing {} to {}", form_name, table_name);
    const auto& fields = fields_of(form_name);
    // Both cells start out missing and remain so if no field name matches.
    Cell entity_number;
    Cell description;
    for (const auto& field : fields) {
        const std::string field_name = field.at("field_name").get<std::string>();
        const std::string value =
            get_data_at_bbox_coordinates(page, PointRecord::from_json(field.at("Label")));
        // While the other value is still empty, a later match replaces an earlier one, so the last
        // match before the stop is what counts. The two tests are independent, and one field may
        // satisfy both.
        if (field_name.find("No.") != std::string::npos)
            entity_number = Cell(value);
        if (field_name.find(keyword) != std::string::npos) {
            description = Cell(value);
            note_source(field_name, value, PointRecord::from_json(field.at("Label")));
        }
        // Stops only once both values hold text. An empty number or description keeps the scan
        // going to the end of the list.
        if (entity_number.is_text() && !entity_number.text().empty() && description.is_text() &&
            !description.text().empty()) {
            break;
        }
    }
    // One row per field; remove_duplicates leaves one per distinct entity.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        table.append_row({Cell(form_id), entity_number, description, Cell(""), Cell(""), Cell("")});
    }
}

// The keyword is searched for in the mapping's field names, not in the table's columns; here the
// two differ, as the text lands in "Entity Description".
void lacerte_organizer::write_schedule_c_data_to_table(const std::string& form_id,
                                                       const std::string& form_name,
                                                       const PageText& page) {
    write_schedule(form_id, form_name, page, dataframe_schedule_c, "dataframe_schedule_c",
                   "Business Name");
}

void lacerte_organizer::write_schedule_e_data_to_table(const std::string& form_id,
                                                       const std::string& form_name,
                                                       const PageText& page) {
    write_schedule(form_id, form_name, page, dataframe_schedule_e, "dataframe_schedule_e",
                   "Description of Property");
}

void lacerte_organizer::write_schedule_f_data_to_table(const std::string& form_id,
                                                       const std::string& form_name,
                                                       const PageText& page) {
    write_schedule(form_id, form_name, page, dataframe_schedule_f, "dataframe_schedule_f",
                   "Principal Product");
}

void lacerte_organizer::remove_duplicates() {
    log_->debug("Removing duplicates");
    // Itemized deductions and direct deposits keep their repeated rows.
    for (Table* table :
         {&dataframe_schedule_e, &dataframe_k1, &dataframe_schedule_c, &dataframe_schedule_f,
          &dataframe_wages_pension_gambling, &dataframe_form_info, &dataframe_interest_dividends}) {
        table->remove_duplicate_rows();
    }
}

void lacerte_organizer::remove_rows_with_empty_values(const std::vector<std::string>& values) {
    (void)values;
    log_->debug("Removing rows with empty values");
    for (Table* table : {&dataframe_schedule_e, &dataframe_schedule_c, &dataframe_schedule_f}) {
        table->remove_rows_missing({"Prior Year"});
    }
    // A cell can be missing or can hold empty text, and these are separate tests, so both tables
    // go through both passes.
    for (Table* table : {&dataframe_wages_pension_gambling, &dataframe_interest_dividends}) {
        table->remove_rows_missing({"Source Name"});
    }
    for (Table* table : {&dataframe_wages_pension_gambling, &dataframe_interest_dividends}) {
        table->remove_rows_blank("Source Name");
    }
    dataframe_k1.remove_rows_blank("Name of Entity");
}

// The export reads just "Form ID" and the description column of these tables, so it works on the
// narrowed tables too.
void lacerte_organizer::remove_schedule_columns() {
    log_->debug("Removing schedule columns");
    for (Table* table : {&dataframe_schedule_e, &dataframe_schedule_c, &dataframe_schedule_f}) {
        table->remove_columns(schedule_detail_columns);
    }
}

// Each row becomes a text of the form "number||document", which is then cut at the "||" into a
// sort key and the text to show. "16||Business: Bakery" ends up as key 16 and "Business: Bakery".
// The year comes from the caller; the `year` read from the organizer is not used here.
Table lacerte_organizer::create_export_dataframe(bool single_row, const std::string& year_text,
                                                 bool suppress_doc_label) {
    // The first row with the item's exact name decides, even if its value is empty; later rows are
    // not tried. An item without a row gives a missing cell.
    auto identity_value = [&](const std::string& item) -> Cell {
        for (const auto& row : dataframe_form_info.rows()) {
            const Cell& name = row[dataframe_form_info.column_index("Item Description")];
            if (name.is_text() && name.text() == item) {
                return row[dataframe_form_info.column_index("Prior Year")];
            }
        }
        return Cell();
    };

    std::vector<std::string> entries;
    // An empty type_column means fixed_label is used for every row. An empty name_column switches
    // off the name and its emptiness test, so each row gives an entry.
    auto add = [&](const Table& table, const std::string& type_column,
                   const std::string& name_column, const std::string& fixed_label,
                   const std::string& joiner) {
        if (table.is_empty())
            return;
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            // The name is cleaned of white space; an item whose name is empty so gives no entry.
            std::optional<std::string> name;
            if (!name_column.empty()) {
                name = entry_name(table.cell(i, name_column));
                if (!name)
                    continue;
            }
            std::string entry = text_of(table.cell(i, "Form ID")) + "||";
            entry += type_column.empty() ? fixed_label : text_of(table.cell(i, type_column));
            if (name)
                entry += joiner + *name;
            entries.push_back(std::move(entry));
        }
    };
    // The order of these calls does not affect the result: the sort below compares both key and
    // text, so entries that tie are identical.
    add(dataframe_k1, "Type", "Name of Entity", "", "| ");
    add(dataframe_wages_pension_gambling, "Type", "Source Name", "", "| ");
    add(dataframe_interest_dividends, "Type", "Source Name", "", "| ");
    add(dataframe_schedule_e, "", "Description of Property", "Rent & Royalties", "| ");
    // Business and farm entries join with ": " and so keep their label when labels are hidden.
    add(dataframe_schedule_c, "", "Entity Description", "Business", ": ");
    add(dataframe_schedule_f, "", "Principal Product", "Farm", ": ");
    add(dataframe_direct_deposits, "Type", "", "", "");
    add(dataframe_itemized_deductions, "Type", "Source Name", "", "| ");

    struct Keyed {
        double key;
        std::string document;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) {
        // Replaced before the cut, so the marker is filled in wherever it stands, in the type or
        // in the name.
        entry = replace_all(entry, "[[YEAR]]", year_text);
        // The first "||" is the one added after the form number, so a type that is empty, as in
        // "11, 12||| Bank", still cuts at the right place.
        auto cut = entry.find("||");
        keyed.push_back(
            {extract_first_number_from_form_id(entry.substr(0, cut)), entry.substr(cut + 2)});
    }
    // std::string compares bytes as unsigned char: UTF-8 text sorts by code point.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Numeric keys put form "3, 6" ahead of "10, 13.1, 13.2"; as plain text "10" would come
        // before "3".
        if (a.key != b.key)
            return a.key < b.key;
        return a.document < b.document;
    });
    std::vector<std::string> documents;
    documents.reserve(keyed.size());
    for (auto& k : keyed)
        documents.push_back(std::move(k.document));

    ClientIdentity identity;
    // A file name without a client number passes on a missing cell, not empty text.
    identity.client_number = client_number ? Cell(*client_number) : Cell();
    identity.file_name = file_name_without_extension;
    identity.taxpayer_first_name = identity_value("TP First name and initial");
    identity.taxpayer_last_name = identity_value("TP Last name");
    identity.taxpayer_email = identity_value("TP E-mail address");
    identity.spouse_first_name = identity_value("SP First name and initial");
    identity.spouse_last_name = identity_value("SP Last name");
    identity.spouse_email = identity_value("SP E-mail address");
    return document_rows(identity, documents, single_row, suppress_doc_label,
                         LabelStyle::every_bar);
}

void lacerte_organizer::print_all_data_in_self() {
    // Leaves early so that the text of nine tables is not built when debug output is off.
    if (!log_->should_log(spdlog::level::debug))
        return;
    // "None" marks a value that was never set and keeps it apart from one that was read as empty
    // text.
    auto show = [](const std::optional<std::string>& v) { return v ? *v : std::string("None"); };
    log_->debug("{}", dump_rule);
    log_->debug("file_name_without_extension: {}", file_name_without_extension);
    log_->debug("client_number: {}", show(client_number));
    log_->debug("client_name: {}", show(client_name));
    log_->debug("year: {}", show(year));
    const std::pair<const char*, const Table*> tables[] = {
        {"dataframe_form_info", &dataframe_form_info},
        {"dataframe_wages_pension_gambling", &dataframe_wages_pension_gambling},
        {"dataframe_interest_dividends", &dataframe_interest_dividends},
        {"dataframe_k1", &dataframe_k1},
        {"dataframe_schedule_c", &dataframe_schedule_c},
        {"dataframe_schedule_e", &dataframe_schedule_e},
        {"dataframe_schedule_f", &dataframe_schedule_f},
        {"dataframe_itemized_deductions", &dataframe_itemized_deductions},
        {"dataframe_direct_deposits", &dataframe_direct_deposits},
    };
    for (const auto& [name, table] : tables) {
        log_->debug("{}:\n{}", name, table->to_string());
    }
    log_->debug("{}", dump_rule);
}

std::vector<ChecklistEntry> lacerte_organizer::extract_keys_mappings_list() {
    // Qualified for the same reason as the point lookup: the bare name would find this member.
    return corvane::extract_keys_mappings_list(mapping_file_name, label_key);
}

// Gives the same recognition as search_page_for_form_type without needing a reader object. The
// mapping file is loaded again on every call, so its cost grows with the number of pages
// inspected.
std::string inspect_lacerte_form_id(OrganizerDocument& doc, int page_num) {
    const FormMapping mapping = load_mapping_file(mapping_file_name);
    std::string form_id =
        form_number_on(doc.page_text(page_num), *logging::get(logging::lacerte_logger));
    return form_name_of(mapping, form_id) ? form_id : std::string();
}

// Built once by the lambda on first use and shared by all readers, since nothing in it depends on
// a particular PDF.
const ReaderDescription& lacerte_organizer::reader_description() {
    static const ReaderDescription description = [] {
        ReaderDescription d;
        d.name = "lacerte";
        d.mapping_file = mapping_file_name;
        d.label_key = label_key;
        d.dispatched = form_ids_of(dispatch_table());
        // The identity names are tied to "1" and "1 p2", the two forms that dispatch_table sends
        // to write_info_to_table.
        for (const auto& name : tp_sp_identity_names())
            d.names.push_back({{"1", "1 p2"}, name});
        // These names repeat the texts that write_schedule searches for on forms 16, 18 and 19. If
        // a field is renamed in the mapping, both places have to change.
        d.names.push_back({{"16"}, "No.", true});
        d.names.push_back({{"16"}, "Business Name", true});
        d.names.push_back({{"18"}, "No.", true});
        d.names.push_back({{"18"}, "Description of Property", true});
        d.names.push_back({{"19"}, "No.", true});
        d.names.push_back({{"19"}, "Principal Product", true});
        d.form_id_on_page = inspect_lacerte_form_id;
        return d;
    }();
    return description;
}

// A number that no mapped form carries is still returned, with the name missing, whereas
// inspect_lacerte_form_id gives empty text for it.
PageForm lacerte_organizer::recognise_page(int page_num) {
    auto [form_id, form_name] = search_page_for_form_type(doc->page_text(page_num));
    return {form_id, form_name, form_id};
}

// The form and the placed texts are ignored: the field's own label point is enough, looked up with
// the same Lacerte variant that the writers use.
FieldFinding lacerte_organizer::find_field(int page_num, const PageForm&,
                                           const nlohmann::ordered_json& field,
                                           const std::vector<PlacedText>&) {
    return finding_at_label_point(doc->page_text(page_num), field, LookupVariant::lacerte);
}

}  // namespace corvane
