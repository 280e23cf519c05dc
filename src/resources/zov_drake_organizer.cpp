/*
 * Reads a tax organizer PDF through its form fields and turns it into rows of a document list.
 * Construction checks the mapping, sets up empty tables and opens the PDF; each page is then
 * recognised by its printed label and sent through dispatch_table to a writer, which appends to
 * one of the member tables. The form id picks the writer, while the mapping member's name picks
 * the fields, so a continuation page shares a writer but keeps its own fields. Removing empty and
 * repeated rows belongs after the last page and before create_export_dataframe, which builds its
 * entries from whatever rows remain. Inspection uses the same recognition and field lookup without
 * filling tables.
 */
#include "resources/zov_drake_organizer.h"

#include <algorithm>
#include <iostream>

#include "base/logging.h"
#include "base/text.h"
#include "reading/document_entries.h"

namespace corvane {

namespace {

// The messages in validate_mapping and fields_of spell out this key or the file name below as
// plain text, so a change to either constant has to be made there too.
const std::string label_key = "form_label";
const std::string mapping_file_name = "drake.json";

// The year stands at this point of the first page that prints it.
constexpr double year_x = 32;
constexpr double year_y = 24;

// Rows are appended by position, so the field's name lands under the first heading and its value
// under the second.
const std::vector<std::string> two_columns_type_source = {"Type", "Source Name"};

// The order must match the five cells that write_schedule appends. Only the second heading differs
// between schedules, and create_export_dataframe looks the description up under that same text.
std::vector<std::string> schedule_columns(const std::string& description) {
    return {"Entity Number", description, "Item Category", "Item Description", "Prior Year"};
}

// Expects an id whose "C_" prefix has already been turned into "S_": the table holds "S_" keys
// only, so "C_E.LD" as printed would give false.
bool is_written_form(const std::string& form_id) {
    return DrakeOrganizer::dispatch_table().count(form_id) > 0;
}

// Every member needs a text `form_label`; a member that a page can be recognised as and
// handed to a writer needs `fields`, an array of objects with text `field_name`, `field_id`
// and `field_type`. Checked once here so that a faulty mapping file stops the reader before
// the page walk, with a message naming the form, rather than in the middle of it.
void validate_mapping(const FormMapping& mapping) {
    for (const auto& [name, form] : mapping.items()) {
        // On a JSON value that is not an object, find returns end, so a member that is a bare text
        // or number is reported by this message instead of raising a type error.
        auto label = form.find(label_key);
        if (label == form.end() || !label->is_string()) {
            throw MappingError("Mapping file 'drake.json': form '" + name +
                               "' has no text 'form_label'.");
        }
        // The id is changed the way process_page_from_organizer does it: "C_E.LD" becomes
        // "S_E.LD", which has a writer, so a continuation member without fields is rejected as
        // well.
        std::string form_id = label->get<std::string>();
        if (form_id.starts_with("C_"))
            form_id = "S_" + form_id.substr(2);
        auto fields = form.find("fields");
        if (fields == form.end()) {
            // A member without fields is acceptable when no writer handles it: its page can still
            // be recognised and noted, but nothing asks for its fields.
            if (!is_written_form(form_id))
                continue;
            throw MappingError("Mapping file 'drake.json': form '" + name +
                               "' has no 'fields' for its writer.");
        }
        if (!fields->is_array()) {
            throw MappingError("Mapping file 'drake.json': form '" + name +
                               "' has 'fields' that is not a list.");
        }
        for (const auto& field : *fields) {
            for (const char* key : {"field_name", "field_id", "field_type"}) {
                // The order of the tests matters: reading an absent key with the const operator[]
                // is undefined behaviour in the JSON library, so contains has to come first. An
                // empty list of fields passes, since the loop has nothing to check.
                if (!field.is_object() || !field.contains(key) || !field[key].is_string()) {
                    throw MappingError("Mapping file 'drake.json': a field of form '" + name +
                                       "' has no text '" + key + "'.");
                }
            }
        }
    }
}

// Relies on validate_mapping having run: at throws for a member without the key, and the
// conversion throws when the value is not text. File order is kept because recognise_form lets a
// later label override an earlier one.
std::vector<std::string> form_labels(const FormMapping& mapping) {
    std::vector<std::string> labels;
    for (const auto& [name, form] : mapping.items())
        labels.push_back(form.at(label_key));
    return labels;
}

// For "a_b_c_d_e_Jane_Doe.pdf" the pieces at index 5 and 6 are "Jane" and "Doe.pdf", which gives
// "Jane Doe.pdf".
std::string client_name_from_file_name(const std::string& pdf_file) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto pos = pdf_file.find('_', start);
        // The last piece has no "_" behind it; passing npos as the length takes the rest of the
        // name. Two adjacent "_" give an empty piece, which still counts towards the five that are
        // skipped.
        pieces.push_back(pdf_file.substr(start, pos == std::string::npos ? pos : pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    std::string name;
    for (std::size_t i = 5; i < pieces.size(); ++i) {
        if (i > 5)
            name += ' ';
        name += pieces[i];
    }
    return name;
}

// Recognition shared by the reader and the page inspector.
std::pair<std::optional<std::string>, std::optional<std::string>> recognise_form(
    OrganizerDocument& doc, int page_num, const std::vector<std::string>& labels,
    const FormMapping& mapping, spdlog::logger& log) {
    std::optional<std::string> form_id;
    std::optional<std::string> form_name;
    for (const auto& label : labels) {
        auto hits = doc.search(page_num, label);
        if (hits.size() != 1)
            continue;
        // The hit only tells where to look. Its top left corner serves as the lookup point, and
        // the text found there is what gets compared, so a label that merely occurs inside a
        // longer line does not identify the page.
        PointRecord corner{"top_left", hits.front().x0, hits.front().y0, "form label"};
        std::string line_text = get_data_at_bbox_coordinates(doc.page_text(page_num), corner,
                                                             LookupVariant::drake, log);
        // The line is compared with the label of every member, not just with the label searched
        // for, so the id returned is the text that stands on the page.
        for (const auto& [name, form] : mapping.items()) {
            if (!form.is_object())
                continue;
            auto form_label = form.find(label_key);
            if (form_label != form.end() && form_label->is_string() &&
                form_label->get<std::string>() == line_text) {
                // Id and name are set together, so a caller finds either both or neither.
                form_id = line_text;
                form_name = name;
                // This leaves the member loop only. The search goes on with the remaining labels,
                // and a later one that qualifies replaces this result.
                break;
            }
        }
    }
    return {form_id, form_name};
}

std::string cell_text(const Cell& cell) {
    return cell.is_text() ? cell.text() : std::string();
}

// The "Prior Year" of the first identity row with this description; missing when absent.
Cell identity_value(const Table& identity, const std::string& description) {
    // The first row wins even if its value is blank. Once remove_rows_with_empty_values has run,
    // the first row left is one with a value, for example from a second copy of the form when the
    // first was not filled in.
    Table rows = identity.rows_where_equal("Item Description", description);
    if (rows.is_empty())
        return Cell::missing();
    return rows.cell(0, "Prior Year");
}

}  // namespace

// "Mary Ann Smith" gives ("Mary Ann", "Smith"). A trailing space would put the whole name in the
// first part and leave the last name empty, so the text should be cleaned before it is passed in.
std::pair<std::string, std::string> split_drake_name(const std::string& name) {
    auto pos = name.rfind(' ');
    if (pos == std::string::npos)
        return {name, ""};
    return {name.substr(0, pos), name.substr(pos + 1)};
}

DrakeOrganizer::DrakeOrganizer(ReaderParent* parent_, const std::string& pdf_file_,
                               const std::string& organizer_file_path,
                               const std::vector<std::string>& select_pages_from_checkbox_list)
    : OrganizerReader(parent_, pdf_file_),
      form_mapping(load_mapping_file(mapping_file_name)),
      log_(logging::get(logging::drake_logger)) {
    // Has to come before form_labels and before the PDF is opened: form_labels takes the labels
    // for granted, and a faulty mapping then fails before any work on the document.
    validate_mapping(form_mapping);
    selected_pages_from_checkbox_list_forms_ids = selected_labels(select_pages_from_checkbox_list);
    form_list = form_labels(form_mapping);

    dataframe_form_info = Table({"Item Description", "Prior Year"});
    dataframe_w2 = Table(two_columns_type_source);
    dataframe_interest_dividends = Table(two_columns_type_source);
    dataframe_k1 = Table({"Type", "Name of Entity"});
    dataframe_schedule_c = Table(schedule_columns("Entity Description"));
    dataframe_schedule_e = Table(schedule_columns("Description of Property"));
    dataframe_schedule_f = Table(schedule_columns("Principal Product"));
    dataframe_deductions = Table(two_columns_type_source);

    client_name = client_name_from_file_name(pdf_file);
    year.reset();

    // The two parts are joined without a separator, so the folder path has to bring its own at the
    // end.
    doc = open_organizer_document(organizer_file_path + pdf_file);
    // Read once and kept unchanged, because form_fields_matching hands out pointers into this
    // table.
    form_fields_data = doc->form_fields();
    // Needs the open document and the logger, and is therefore the last step.
    set_year_of_organizer();
}

std::vector<ChecklistEntry> DrakeOrganizer::extract_keys_mappings_list() {
    // The namespace is needed because the member hides the free function of the same name;
    // get_data_at_bbox_coordinates below is qualified for the same reason.
    return corvane::extract_keys_mappings_list(mapping_file_name, label_key);
}

int DrakeOrganizer::page_count() {
    return doc->page_count();
}

std::string DrakeOrganizer::get_data_at_bbox_coordinates(const PageText& page,
                                                         const PointRecord& point) {
    return corvane::get_data_at_bbox_coordinates(page, point, LookupVariant::drake, *log_);
}

void DrakeOrganizer::set_year_of_organizer() {
    const PointRecord point{"top_left", year_x, year_y, "year"};
    for (int n = 0; n < doc->page_count(); ++n) {
        std::string text = get_data_at_bbox_coordinates(doc->page_text(n), point);
        // Whatever text stands at the point is accepted as the year; it is not checked to be a
        // number.
        if (!text.empty()) {
            year = text;
            return;
        }
    }
}

std::pair<std::optional<std::string>, std::optional<std::string>>
DrakeOrganizer::search_page_for_form_type(int page_num, const std::vector<std::string>& labels) {
    return recognise_form(*doc, page_num, labels, form_mapping, *log_);
}

void DrakeOrganizer::process_page_from_organizer(int page_num) {
    log_->info("Processing page {}", page_num);
    auto [found_id, found_name] = search_page_for_form_type(page_num, form_list);
    if (!found_id)
        return;
    std::string form_id = *found_id;
    // Noted before the filter below and with the label as printed, so a page that is not selected,
    // or a "C_" page, is on record under its own label.
    note_form(page_num, form_id);
    // Also ahead of the filter, so the client shown is noted even when this form is not going to
    // be read. The test uses the printed id, which means a "C_" page does not count here.
    if (form_id == "S_TPINFO.LD" && found_name)
        note_client(page_num, names_on_page(*found_name, page_num));
    const std::string form_name = found_name.value_or("");
    // A continuation page is read as its "S_" form, with its own member's fields.
    if (form_id.starts_with("C_"))
        form_id = "S_" + form_id.substr(2);
    // The filter gets the "S_" id, so a continuation page follows the choice made for its main
    // form.
    if (!page_is_required_or_selected(form_mapping, form_id,
                                      selected_pages_from_checkbox_list_forms_ids, label_key)) {
        return;
    }
    log_->info("Found Form ID: {} -> {}", form_id, form_name);
    // The name still belongs to the page's own member, which is how a continuation page gets its
    // own fields. The page is noted as read only when run_form_writer returns true.
    if (run_form_writer(*this, dispatch_table(), form_id, form_name, page_num))
        note_read(page_num);
}

std::vector<std::string> DrakeOrganizer::names_on_page(const std::string& form_document_name,
                                                       int page_num) {
    const auto widgets = doc->page_widgets(page_num);
    std::vector<std::string> names;
    // The result has exactly two entries, taxpayer first and spouse second, with empty text
    // holding the place of a name that was not found.
    for (const char* wanted : {"Taxpayer Name", "Spouse Name"}) {
        std::string value;
        // The loop does not stop at a hit: if several fields carry the wanted name, the last one
        // with a matching widget supplies the value.
        for (const auto& field : fields_of(form_document_name)) {
            if (field.value("field_name", "") != wanted)
                continue;
            const std::string field_id = field.value("field_id", "");
            for (const auto& widget : widgets) {
                // An empty id has to be ruled out first, since searching for empty text succeeds
                // at position 0 of any name and would pick the page's first widget.
                if (!field_id.empty() && widget.name.find(field_id) != std::string::npos) {
                    value = widget.value.value_or("");
                    break;
                }
            }
        }
        names.push_back(value);
    }
    return names;
}

// Static, so validate_mapping can consult it without a reader object. An entry added here also
// obliges the members with that label to have fields and appears in reader_description. Keys must
// start with "S_", because the page walk rewrites "C_" before the lookup.
const FormWriters<DrakeOrganizer, int>& DrakeOrganizer::dispatch_table() {
    static const FormWriters<DrakeOrganizer, int> writers = {
        {"S_TPINFO.LD", &DrakeOrganizer::write_info_to_table},
        {"S_INC.LD", &DrakeOrganizer::write_income_to_table},
        {"S_INC2.LD", &DrakeOrganizer::write_income_2_to_table},
        {"S_C.LD", &DrakeOrganizer::write_schedule_c_data_to_table},
        {"S_E.LD", &DrakeOrganizer::write_schedule_e_data_to_table},
        {"S_F.LD", &DrakeOrganizer::write_schedule_f_data_to_table},
        {"S_E2.LD", &DrakeOrganizer::write_k1_to_table},
        {"S_A.LD", &DrakeOrganizer::write_deductions_to_table},
        {"S_OTHER.LD", &DrakeOrganizer::write_deductions_to_table},
    };
    return writers;
}

std::tuple<std::string, std::string, std::string> DrakeOrganizer::check_if_form_field_has_value(
    const std::string& /*form_found*/, const nlohmann::ordered_json& field,
    const std::string& /*text_tuples*/, std::optional<int> page_num) {
    const std::string field_name = field.value("field_name", "");
    const std::string field_id = field.value("field_id", "");
    const std::string field_type = field.value("field_type", "");
    log_->info("Checking if form field has value: {}", field_name);
    std::string form_value;
    // A substring test: any type that contains "Form" is read, and for the others the value stays
    // empty while the field id is still returned.
    if (field_type.find("Form") != std::string::npos) {
        auto matches = form_fields_matching(field_id);
        // A form printed twice has its fields twice, under names that differ by a copy
        // prefix: the fields with a widget on the page being read decide first.
        if (page_num && matches.size() > 1) {
            // With id "F12" and the fields "A.F12" on page 4 and "B.F12" on page 9, reading page 9
            // keeps "B.F12" alone and so settles the value.
            std::vector<const std::pair<std::string, FormField>*> on_page;
            for (const auto* match : matches) {
                const auto& pages = match->second.pages;
                if (std::find(pages.begin(), pages.end(), *page_num) != pages.end())
                    on_page.push_back(match);
            }
            // When no match has a widget on this page the full list stays, and several matches
            // then end in the warning below instead of a guess.
            if (!on_page.empty())
                matches = std::move(on_page);
        }
        if (matches.size() == 1) {
            form_value = matches.front()->second.value.value_or("");
            // Reached for an empty value too, so the source of a blank field is noted as well.
            note_source(field_name, form_value, matches.front()->first);
        } else if (matches.size() > 1) {
            std::string names;
            std::cout << "Multiple form fields found\n";
            for (const auto* match : matches) {
                std::cout << match->first << '\n';
                names += (names.empty() ? "" : ", ") + match->first;
            }
            std::cout.flush();
            // Pages are counted from 0 in the code and from 1 in the message: page_num 0 is logged
            // as "page 1".
            log_->warn("{}{}: the field id {} matches several form fields, none is read: {}",
                       pdf_file, page_num ? fmt::format(", page {}", *page_num + 1) : "", field_id,
                       names);
        }
    }
    return {field_id, form_value, ""};
}

// The pointers refer to entries of form_fields_data and stay valid only while that table is
// neither changed nor destroyed.
std::vector<const std::pair<std::string, FormField>*> DrakeOrganizer::form_fields_matching(
    const std::string& field_id) const {
    std::vector<const std::pair<std::string, FormField>*> matches;
    for (const auto& entry : form_fields_data) {
        // The id may stand anywhere in the name: "F1" is also found in "F12", so a short id can
        // bring several matches, and an empty one matches every field.
        if (entry.first.find(field_id) != std::string::npos)
            matches.push_back(&entry);
    }
    return matches;
}

// Returns a reference into form_mapping, which must stay unchanged while a caller loops over the
// fields. An unknown member name makes at throw the JSON library's own exception.
const nlohmann::ordered_json& DrakeOrganizer::fields_of(
    const std::string& form_document_name) const {
    const auto& form = form_mapping.at(form_document_name);
    auto fields = form.find("fields");
    // validate_mapping lets a member without fields pass when it has no writer, so the case is
    // tested again before the iterator is used.
    if (fields == form.end()) {
        throw MappingError("Mapping file 'drake.json': form '" + form_document_name +
                           "' has no 'fields' to read.");
    }
    return *fields;
}

// Appends one row per field, filled in or not. A blank field named "Employer" gives ("Employer",
// ""), which stays in the table until remove_rows_with_empty_values drops it.
void DrakeOrganizer::write_two_column(Table& table, const std::string& form_document_name,
                                      int page_num) {
    for (const auto& field : fields_of(form_document_name)) {
        auto [field_id, form_value, data_value] =
            check_if_form_field_has_value(form_document_name, field, "", page_num);
        table.append_row({Cell(field.at("field_name").get<std::string>()), Cell(form_value)});
    }
}

// Takes two passes over the fields, because the entity's description goes into every row and may
// come from a field late in the list.
void DrakeOrganizer::write_schedule(Table& table, const std::string& keyword,
                                    const std::string& form_document_name, int page_num) {
    const auto& fields = fields_of(form_document_name);
    Cell description;  // missing unless a field names the entity
    for (const auto& field : fields) {
        if (field.at("field_name").get<std::string>().find(keyword) == std::string::npos)
            continue;
        // If several field names contain the keyword, the last one decides. A field that exists
        // but is blank gives empty text here, not a missing cell.
        description = Cell(
            std::get<1>(check_if_form_field_has_value(form_document_name, field, "", page_num)));
    }
    for (const auto& field : fields) {
        // The returned value is not used; the call matters for what it does on the way, which is
        // noting the field's source and logging a warning when the id is ambiguous.
        check_if_form_field_has_value(form_document_name, field, "", page_num);
        // The rows of one page are all equal: twelve fields give twelve copies, which
        // remove_duplicates reduces to one. "Prior Year" is empty text and not missing, and that
        // difference keeps the row through remove_rows_with_empty_values.
        table.append_row({Cell::missing(), description, Cell(""), Cell(""), Cell("")});
    }
}

// The form id is unused here and in the other writers; it is in the signature because all of them
// are stored in one dispatch table.
void DrakeOrganizer::write_info_to_table(const std::string&, const std::string& form_document_name,
                                         int page_num) {
    write_two_column(dataframe_form_info, form_document_name, page_num);
}

void DrakeOrganizer::write_income_to_table(const std::string&,
                                           const std::string& form_document_name, int page_num) {
    write_two_column(dataframe_w2, form_document_name, page_num);
}

void DrakeOrganizer::write_income_2_to_table(const std::string&,
                                             const std::string& form_document_name, int page_num) {
    write_two_column(dataframe_interest_dividends, form_document_name, page_num);
}

void DrakeOrganizer::write_k1_to_table(const std::string&, const std::string& form_document_name,
                                       int page_num) {
    write_two_column(dataframe_k1, form_document_name, page_num);
}

// Serves both "S_A.LD" and "S_OTHER.LD", whose rows therefore end up in the same table.
void DrakeOrganizer::write_deductions_to_table(const std::string&,
                                               const std::string& form_document_name,
                                               int page_num) {
    write_two_column(dataframe_deductions, form_document_name, page_num);
}

// The keyword is matched against the field names in the mapping, not against the column heading
// "Entity Description". reader_description names the same field, so both places have to change
// together; this holds for the other two schedules as well.
void DrakeOrganizer::write_schedule_c_data_to_table(const std::string&,
                                                    const std::string& form_document_name,
                                                    int page_num) {
    write_schedule(dataframe_schedule_c, "Business Name", form_document_name, page_num);
}

void DrakeOrganizer::write_schedule_e_data_to_table(const std::string&,
                                                    const std::string& form_document_name,
                                                    int page_num) {
    write_schedule(dataframe_schedule_e, "Property description", form_document_name, page_num);
}

void DrakeOrganizer::write_schedule_f_data_to_table(const std::string&,
                                                    const std::string& form_document_name,
                                                    int page_num) {
    write_schedule(dataframe_schedule_f, "Principal Product", form_document_name, page_num);
}

void DrakeOrganizer::remove_rows_with_empty_values() {
    log_->info("Removing rows with empty values");
    // Only missing cells are dropped here. Schedule rows carry an empty "Prior Year", so a blank
    // test on that column would delete them all.
    for (Table* t : {&dataframe_schedule_c, &dataframe_schedule_e, &dataframe_schedule_f}) {
        t->remove_rows_missing({"Prior Year"});
    }
    // Missing and blank are separate states of a cell, so each takes its own call.
    for (Table* t : {&dataframe_w2, &dataframe_interest_dividends, &dataframe_deductions}) {
        t->remove_rows_missing({"Source Name"});
        t->remove_rows_blank("Source Name");
    }
    dataframe_form_info.remove_rows_missing({"Prior Year"});
    dataframe_form_info.remove_rows_blank("Prior Year");
    dataframe_k1.remove_rows_missing({"Name of Entity"});
    dataframe_k1.remove_rows_blank("Name of Entity");
}

void DrakeOrganizer::remove_duplicates() {
    log_->info("Removing duplicates");
    for (Table* t : {&dataframe_form_info, &dataframe_w2, &dataframe_interest_dividends,
                     &dataframe_k1, &dataframe_schedule_c, &dataframe_schedule_e,
                     &dataframe_schedule_f, &dataframe_deductions}) {
        // Whole rows are compared: the same name under two different types stays twice, while a
        // form printed twice with equal values leaves one set of rows.
        t->remove_duplicate_rows();
    }
}

Table DrakeOrganizer::create_export_dataframe(bool single_row, bool /*skip_empty*/,
                                              bool suppress_doc_label) {
    ClientIdentity identity;
    identity.client_number = Cell("");
    identity.file_name = file_name_without_extension;
    // Writes through its reference parameters, so one helper fills the taxpayer's and the spouse's
    // names alike.
    auto set_name = [&](const Cell& name, Cell& first, Cell& last) {
        if (!name.is_text())
            return;  // absent: both stay missing
        auto [first_name, last_name] = split_drake_name(clean_white_space(name.text()));
        first = Cell(first_name);
        last = Cell(last_name);
    };
    set_name(identity_value(dataframe_form_info, "Taxpayer Name"), identity.taxpayer_first_name,
             identity.taxpayer_last_name);
    identity.taxpayer_email = identity_value(dataframe_form_info, "Taxpayer Email");
    set_name(identity_value(dataframe_form_info, "Spouse Name"), identity.spouse_first_name,
             identity.spouse_last_name);
    identity.spouse_email = identity_value(dataframe_form_info, "Spouse Email");

    // An item without a name (a blank Schedule page among them) gives no entry.
    std::vector<std::string> entries;
    // Joins the type and the name with a bar, so "Employer" and "Bakery" become "Employer|
    // Bakery". The name column is a parameter because the K-1 table calls it "Name of Entity".
    auto add_two_column = [&](const Table& table, const std::string& name_column) {
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            if (auto name = entry_name(table.cell(i, name_column)))
                entries.push_back(cell_text(table.cell(i, "Type")) + "| " + *name);
        }
    };
    // Schedule tables have no "Type" column, so a fixed label takes its place, as in "Farm|
    // Wheat".
    auto add_schedule = [&](const Table& table, const std::string& label,
                            const std::string& column) {
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            if (auto name = entry_name(table.cell(i, column)))
                entries.push_back(label + "| " + *name);
        }
    };
    // The order of these calls is the order of the entries handed to document_rows.
    add_two_column(dataframe_k1, "Name of Entity");
    add_two_column(dataframe_w2, "Source Name");
    add_two_column(dataframe_interest_dividends, "Source Name");
    add_schedule(dataframe_schedule_e, "Rent & Royalties", "Description of Property");
    add_schedule(dataframe_schedule_c, "Business", "Entity Description");
    add_schedule(dataframe_schedule_f, "Farm", "Principal Product");
    add_two_column(dataframe_deductions, "Source Name");

    return document_rows(identity, entries, single_row, suppress_doc_label, LabelStyle::every_bar,
                         drake_document_list_columns());
}

void DrakeOrganizer::print_all_data_in_self() {
    // Leaves early because to_string would otherwise build the full text of each table before the
    // logger discards it.
    if (!log_->should_log(spdlog::level::debug))
        return;
    log_->debug(dump_rule);
    log_->debug("{}", file_name_without_extension);
    log_->debug("{}", client_name);
    log_->debug("{}", year.value_or("None"));
    const std::pair<const char*, const Table*> tables[] = {
        {"dataframe_form_info", &dataframe_form_info},
        {"dataframe_schedule_e", &dataframe_schedule_e},
        {"dataframe_k1", &dataframe_k1},
        {"dataframe_schedule_c", &dataframe_schedule_c},
        {"dataframe_schedule_f", &dataframe_schedule_f},
        {"dataframe_w2", &dataframe_w2},
        {"dataframe_interest_dividends", &dataframe_interest_dividends},
    };
    for (const auto& [name, table] : tables) {
        log_->debug("{}", name);
        log_->debug("\n{}", table->to_string());
    }
    log_->debug(dump_rule);
}

// Works on a document alone, without a reader object. The mapping is loaded and checked anew on
// each call, and in that order, since form_labels depends on the check.
std::string inspect_drake_form_id(OrganizerDocument& doc, int page_num) {
    FormMapping mapping = load_mapping_file(mapping_file_name);
    validate_mapping(mapping);
    auto found = recognise_form(doc, page_num, form_labels(mapping), mapping,
                                *logging::get(logging::drake_logger));
    return found.first.value_or("");
}

// Built by the lambda on the first call and shared from then on, so it must hold nothing that
// belongs to a single PDF.
const ReaderDescription& DrakeOrganizer::reader_description() {
    static const ReaderDescription description = [] {
        ReaderDescription d;
        d.name = "drake";
        d.mapping_file = mapping_file_name;
        d.label_key = label_key;
        // Taken from the dispatch table, so the description cannot drift from the writers that
        // exist.
        d.dispatched = form_ids_of(dispatch_table());
        d.points = MappedPoints::none;
        for (const char* name : {"Taxpayer Name", "Taxpayer Email", "Spouse Name", "Spouse Email"})
            d.names.push_back({{"S_TPINFO.LD"}, name});
        // These texts repeat the keywords the schedule writers pass to write_schedule.
        d.names.push_back({{"S_C.LD"}, "Business Name", true});
        d.names.push_back({{"S_E.LD"}, "Property description", true});
        d.names.push_back({{"S_F.LD"}, "Principal Product", true});
        d.continuation_pages = true;
        d.reads_form_fields = true;
        d.form_id_on_page = inspect_drake_form_id;
        return d;
    }();
    return description;
}

// Recognises the page without noting or writing anything. The id stays as printed, "" when nothing
// was found, and the form it is read as is given separately.
PageForm DrakeOrganizer::recognise_page(int page_num) {
    auto [found_id, form_name] = search_page_for_form_type(page_num, form_list);
    const std::string form_id = found_id.value_or("");
    return {form_id, form_name, read_as_form(reader_description(), form_id)};
}

FieldFinding DrakeOrganizer::find_field(int, const PageForm& form,
                                        const nlohmann::ordered_json& field,
                                        const std::vector<PlacedText>&) {
    FieldFinding f;
    if (text_member(field, "field_type").find("Form") == std::string::npos)
        return f;
    // Set before the lookup, so a caller can tell a field that is read but has no unique match
    // from one whose type is not read at all.
    f.reads_form_field = true;
    auto matches = form_fields_matching(text_member(field, "field_id"));
    // The page number is not used, so the id must be unique in the whole PDF: fields of a form
    // printed twice give no value here, although the page walk can tell them apart. Testing the
    // count first also avoids the warning for several matches.
    if (matches.size() == 1) {
        f.form_field = matches.front()->first;
        f.value = std::get<1>(check_if_form_field_has_value(form.read_as, field));
    }
    return f;
}

}  // namespace corvane
