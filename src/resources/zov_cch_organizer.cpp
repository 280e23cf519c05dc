/*
 * Reads a tax organizer PDF page by page and turns what it finds into a sorted list of the
 * documents a client is expected to supply. The constructor opens the PDF, loads the mapping and
 * settles the client's name, number and year. After that, process_page_from_organizer recognises a
 * page by its form id and hands it to the writer registered for that id, which appends rows to one
 * of the shared tables. The clean-up methods belong between the last page and the export, because
 * the writers leave blank and repeated rows behind. create_export_dataframe then joins
 * continuation lines, builds one text entry per remaining item and sorts the entries by form id.
 */
#include "resources/zov_cch_organizer.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/logging.h"
#include "base/text.h"
#include "base/utf8.h"
#include "reading/document_entries.h"
#include "reading/point_lookup.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

// Key inside a mapped form whose text is compared with the form id printed on the page.
const std::string label_key = "form_label";
const std::string year_placeholder = "[[YEAR]]";

// The writers append cells by position, so the order here must match the order of the cells in
// their append_row calls.
const std::vector<std::string> tsj_columns = {"Section", "Type", "TSJ", "Source Name"};
const std::vector<std::string> type_source_columns = {"Section", "Type", "Source Name"};

// The three schedule tables differ only in the heading of their second column, which holds the
// business, property or product name. The last three columns are temporary:
// remove_schedule_columns drops them again.
std::vector<std::string> schedule_columns(const std::string& name_column) {
    return {"Section", name_column, "Item Category", "Item Description", "Prior Year"};
}

// Keeps "no value" apart from empty text. The difference matters later: roll_up_data treats an
// empty text cell as the sign of a continuation line but leaves a missing cell alone.
Cell to_cell(const std::optional<std::string>& value) {
    return value ? Cell(*value) : Cell::missing();
}

std::string show(const std::optional<std::string>& value) {
    return value ? *value : "<missing>";
}

// Returns a reference into the given object, not a copy, so the mapping must outlive the use of
// the result. An absent key and a value that is not text both end in the same MappingError.
const std::string& required_string(const json& object, const char* key, const std::string& form) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        throw MappingError("Mapping file 'cch.json': a field of form '" + form + "' has no text '" +
                           key + "'.");
    }
    return it->get_ref<const std::string&>();
}

// The form id at the page's top right corner: the line ending at (576, 63), else at (576, 52).
std::string form_id_on_page(const PageText& page, spdlog::logger& log) {
    log.info("Searching for form type");
    PointRecord first{"bottom_right", 576, 63, "form id"};
    std::string id = get_data_at_bbox_coordinates(page, first, LookupVariant::cch, log);
    // The second point is tried only when the first yields nothing, so any text found at the first
    // point is taken as the id, whether or not the mapping knows it.
    if (id.empty()) {
        PointRecord second{"bottom_right", 576, 52, "form id (second point)"};
        id = get_data_at_bbox_coordinates(page, second, LookupVariant::cch, log);
    }
    return id;
}

// A form id split so that its number compares as a number: "5EA" becomes 5 and "EA". Compared as
// plain text, "10" would come before "9A".
struct SectionKey {
    long long number = -1;  // no leading digits sorts first
    std::string letters;
};

// Takes the leading digits and then the letters directly after them, and ignores the rest. "14A"
// gives 14 and "A", "20" gives 20 and no letters, and an id that starts with a letter keeps -1.
// The casts to unsigned char are needed because isdigit and isalpha are undefined for negative
// char values.
SectionKey section_key(const std::string& section) {
    SectionKey key;
    std::size_t i = 0;
    while (i < section.size() && std::isdigit(static_cast<unsigned char>(section[i])))
        ++i;
    // Fifteen digits always fit in a long long, so std::stoll cannot throw for them. Longer runs
    // all get the same maximum, which puts them after the shorter ones and leaves their order
    // among themselves to the letters.
    if (i > 0) {
        // Form ids are short; a run of digits too long for a number keeps its length order.
        key.number =
            i > 15 ? std::numeric_limits<long long>::max() : std::stoll(section.substr(0, i));
    }
    while (i < section.size() && std::isalpha(static_cast<unsigned char>(section[i]))) {
        key.letters += section[i];
        ++i;
    }
    return key;
}

}  // namespace

// The order of the steps in the body matters: finding the client details needs both the open
// document and the loaded mapping, and the file name is consulted only after the pages have been
// searched.
cch_organizer::cch_organizer(ReaderParent* parent_, const std::string& pdf_file_,
                             const std::string& organizer_file_path, const std::string& product_,
                             const std::vector<std::string>& select_pages_from_checkbox_list)
    : OrganizerReader(parent_, pdf_file_),
      product(product_),
      dataframe_form_info({"Section", "Item Description", "Prior Year"}),
      dataframe_wages_pension_gambling(tsj_columns),
      dataframe_interest_dividends(tsj_columns),
      dataframe_brokerage_statement(type_source_columns),
      dataframe_deductions(type_source_columns),
      dataframe_tax_payments({"Section", "Name"}),
      dataframe_misc_income(type_source_columns),
      dataframe_k1({"Section", "Type", "Name of Entity"}),
      dataframe_schedule_c(schedule_columns("Entity Description")),
      dataframe_schedule_e(schedule_columns("Description of Property")),
      dataframe_schedule_f(schedule_columns("Principal Product")),
      log_(logging::get(logging::cch_logger)) {
    // The folder and the file name are joined as they stand, without adding a separator, so the
    // folder path has to bring its own.
    doc = open_organizer_document(organizer_file_path + pdf_file);
    form_mapping = load_mapping_file("cch.json");
    selected_pages_from_checkbox_list_forms_ids = selected_labels(select_pages_from_checkbox_list);

    std::tie(client_name, client_number, year) = set_client_name_id_year();
    log_->info("Client Name: {}, Client Number: {}, Year: {}", show(client_name),
               show(client_number), show(year));

    // The file name stands in for what the organizer does not print.
    const std::string& name = file_name_without_extension;
    // Here the name is parted at spaces: "2023 C4711 Smith" gives the year "2023" from the first
    // part and, with its leading character dropped, the client number "4711" from the second. Only
    // values that are still unset are filled in, so what was read from the page wins.
    if (product == "Axcess") {
        auto parts = split_at(name, " ");
        if (!client_number && parts.size() > 1) {
            client_number = without_first_characters(parts[1], 1);
        }
        if (!year)
            year = first_characters(parts[0], 4);
    } else if (product == "Pro System") {
        // Here the parts are joined by underscores and the year has two digits: "23_4711_Smith"
        // gives the year "2023" and the client number "4711", this time taken whole. For any other
        // product nothing is derived from the file name.
        auto parts = split_at(name, "_");
        if (!client_number && parts.size() > 1)
            client_number = parts[1];
        if (!year)
            year = "20" + first_characters(parts[0], 2);
    }
}

// Reads the client's details from fixed points that fit the layout of form "3", so callers must
// first make sure that the page carries that id. Both the constructor's search and
// process_page_from_organizer use it, which keeps the two in agreement.
cch_organizer::PageIdentity cch_organizer::identity_on_page(const PageText& page) {
    auto at = [&](double x, double y, const char* purpose) {
        return get_data_at_bbox_coordinates(page, PointRecord{"top_left", x, y, purpose},
                                            LookupVariant::cch, *log_);
    };
    PageIdentity identity;
    identity.year = at(36, 61, "year");
    identity.first_name = at(144, 85, "client first name");
    identity.last_name = at(324, 85, "client last name");
    // The client number is the last word of the corner line ("Client 4711"); PDF text may
    // part the words with no-break or other Unicode spaces.
    const auto words = split_at_white_space(at(0, 9, "client number"));
    // With no words on the corner line the number stays unset instead of becoming empty text, and
    // that is what lets the constructor fall back to the file name.
    if (!words.empty())
        identity.number = words.back();
    return identity;
}

// Walks the pages from the front and answers from the first one whose id is "3"; later pages with
// that id are not looked at. If there is none, all three values are unset. The name is always
// first name, space, last name, whatever the two lookups returned.
std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>
cch_organizer::set_client_name_id_year() {
    for (int n = 0; n < doc->page_count(); ++n) {
        const PageText& page = doc->page_text(n);
        auto [form_id, form_name] = search_page_for_form_type(page);
        if (form_id != "3")
            continue;
        PageIdentity identity = identity_on_page(page);
        return {identity.first_name + " " + identity.last_name, identity.number, identity.year};
    }
    return {std::nullopt, std::nullopt, std::nullopt};
}

// Returns the id as printed together with the name of the mapped form that carries it. An empty id
// means that nothing was found at either point, while an id without a name means that no form in
// the mapping has that label. If two forms share a label, the first in mapping order wins, as
// ordered_json keeps the order of the file.
std::pair<std::string, std::optional<std::string>> cch_organizer::search_page_for_form_type(
    const PageText& page) {
    std::string form_id = form_id_on_page(page, *log_);
    std::optional<std::string> form_name;
    if (!form_id.empty()) {
        for (const auto& [name, form] : form_mapping.items()) {
            // Entries that are not objects cannot hold a label, so they are passed over and not
            // treated as errors.
            if (!form.is_object())
                continue;
            auto label = form.find(label_key);
            if (label != form.end() && label->is_string() && label->get<std::string>() == form_id) {
                form_name = name;
                break;
            }
        }
    }
    return {form_id, form_name};
}

int cch_organizer::page_count() {
    return doc->page_count();
}

// The page number is zero-based, as in the loop over page_count in set_client_name_id_year. The
// page passes three gates in turn: it must have a known form, be required or selected, and have a
// writer that takes it.
void cch_organizer::process_page_from_organizer(int page_num) {
    log_->info("Processing page {}", page_num);
    const PageText& page = doc->page_text(page_num);
    auto [form_id, form_name] = search_page_for_form_type(page);
    // A page without a form id, or whose id no mapped form carries, has nothing to read.
    if (form_id.empty() || !form_name)
        return;
    // The form, and below it the client, are noted before the selection is checked, so they are
    // recorded even for pages whose contents are then left unread.
    note_form(page_num, form_id);
    if (form_id == "3") {
        const PageIdentity identity = identity_on_page(page);
        note_client(page_num,
                    {identity.number.value_or(""), identity.first_name, identity.last_name});
    }
    if (!page_is_required_or_selected(form_mapping, form_id,
                                      selected_pages_from_checkbox_list_forms_ids, label_key)) {
        return;
    }
    log_->info("Found Form ID: {} -> {}", form_id, *form_name);
    // A page counts as read only if run_form_writer reports success, so this note must stay behind
    // the call.
    if (run_form_writer(*this, dispatch_table(), form_id, *form_name, page))
        note_read(page_num);
}

// Maps a form id to the member function that reads it; related forms share a writer. The table is
// built once, on first use, and reader_description takes its list of handled ids from it too. A
// new id also needs a form with the same label in the mapping, otherwise
// process_page_from_organizer returns before it gets here.
const FormWriters<cch_organizer, const PageText&>& cch_organizer::dispatch_table() {
    static const FormWriters<cch_organizer, const PageText&> writers = {
        {"3", &cch_organizer::write_info_to_table},
        {"3A", &cch_organizer::write_wages_to_table},
        {"11", &cch_organizer::write_k1_to_table},
        {"6", &cch_organizer::write_schedule_c_data_to_table},
        {"10", &cch_organizer::write_schedule_e_data_to_table},
        {"12", &cch_organizer::write_schedule_f_data_to_table},
        {"9A", &cch_organizer::write_pensions_to_table},
        {"5A", &cch_organizer::write_interest_dividends_to_table},
        {"5B", &cch_organizer::write_interest_dividends_to_table},
        {"5EA", &cch_organizer::write_brokerage_to_table},
        {"13", &cch_organizer::write_misc_income_to_table},
        {"14", &cch_organizer::write_itemized_deductions_to_table},
        {"14A", &cch_organizer::write_itemized_deductions_to_table},
        {"15", &cch_organizer::write_itemized_deductions_to_table},
        {"16", &cch_organizer::write_itemized_deductions_to_table},
        {"20", &cch_organizer::write_tax_payments},
        {"20A", &cch_organizer::write_tax_payments},
    };
    return writers;
}

// Checks the whole field list before handing it out, so a broken entry throws before the calling
// writer has added its first row. The writers depend on this: they index "field_name" and "Label"
// directly, and operator[] on a const json object is undefined for an absent key. The result
// refers into form_mapping, and form_name must be a key of it, or at() throws.
const nlohmann::ordered_json& cch_organizer::fields_of(const std::string& form_name) const {
    const auto& form = form_mapping.at(form_name);
    auto fields = form.find("fields");
    if (fields == form.end() || !fields->is_array()) {
        throw MappingError("Mapping file 'cch.json': form '" + form_name +
                           "' has no 'fields' list.");
    }
    for (const auto& field : *fields) {
        if (!field.is_object() || !field.contains("field_name") || !field.contains("Label") ||
            !field["Label"].is_object()) {
            throw MappingError("Mapping file 'cch.json': every field of form '" + form_name +
                               "' needs a 'field_name' and a 'Label' point.");
        }
        // Called only for its check that the name is text; the returned reference is not needed.
        required_string(field, "field_name", form_name);
    }
    return *fields;
}

// Plain lookup at the label's point, with no record of where the text came from. Writers that
// alter the text before storing it use this and, where they need to, call note_source themselves.
std::string cch_organizer::text_at(const PageText& page, const nlohmann::ordered_json& label) {
    return get_data_at_bbox_coordinates(page, PointRecord::from_json(label), LookupVariant::cch,
                                        *log_);
}

// Besides returning the text, this notes the field's name, text and point as a source, also when
// the text is empty. Use it when the text goes into the table unchanged.
std::string cch_organizer::read_field(const PageText& page, const nlohmann::ordered_json& field) {
    std::string text = text_at(page, field["Label"]);
    note_source(field["field_name"].get<std::string>(), text,
                PointRecord::from_json(field["Label"]));
    return text;
}

// Stores the field name under "Item Description" and the text under "Prior Year".
// create_export_dataframe later finds the taxpayer and spouse details by those field names, so the
// names in the mapping must match the ones it asks for. No source is noted for these fields.
void cch_organizer::write_info_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page) {
    log_->info("Writing {} to dataframe_form_info", form_name);
    for (const auto& field : fields_of(form_name)) {
        dataframe_form_info.append_row({Cell(form_id), Cell(field["field_name"].get<std::string>()),
                                        Cell(text_at(page, field["Label"]))});
    }
}

// Adds a row for each field, even when nothing is printed there; remove_rows_with_empty_values
// takes the blank ones out later. The field name becomes the "Type" and ends up in front of the
// entity's name in the export.
void cch_organizer::write_k1_to_table(const std::string& form_id, const std::string& form_name,
                                      const PageText& page) {
    log_->info("Writing {} to dataframe_k1", form_name);
    for (const auto& field : fields_of(form_name)) {
        dataframe_k1.append_row({Cell(form_id), Cell(field["field_name"].get<std::string>()),
                                 Cell(read_field(page, field))});
    }
}

void cch_organizer::write_itemized_deductions_to_table(const std::string& form_id,
                                                       const std::string& form_name,
                                                       const PageText& page) {
    log_->info("Writing {} to dataframe_deductions", form_name);
    for (const auto& field : fields_of(form_name)) {
        dataframe_deductions.append_row({Cell(form_id),
                                         Cell(field["field_name"].get<std::string>()),
                                         Cell(read_field(page, field))});
    }
}

namespace {

// Lines with a TSJ column and a name column: the mapping lists each line's "TSJ" field and then
// its source field. A row is written once a source with text has been read; its TSJ is the last
// TSJ read since the previous row (missing when none was read).
template <typename IsSource, typename Lookup>
void write_paired_lines(Table& table, const std::string& form_id, const json& fields,
                        IsSource is_source, Lookup lookup) {
    // Suppose the fields read TSJ "T", W2 "Acme", TSJ "", W2 "Corp". The rows are then ("T",
    // "Acme") and ("", "Corp"), and roll_up_data later joins them to "Acme Corp". If no TSJ field
    // was read at all, the cell is missing instead of empty and that row is never joined upwards.
    std::optional<std::string> pending_tsj;
    std::optional<std::string> pending_source;
    for (const auto& field : fields) {
        const std::string name = field["field_name"].get<std::string>();
        if (name == "TSJ") {
            pending_tsj = lookup(field);
        } else if (is_source(name)) {
            pending_source = lookup(field);
        }
        // A source that reads as empty writes nothing, and its place is taken by the next source
        // field that is read.
        if (pending_source && !pending_source->empty()) {
            table.append_row(
                {Cell(form_id), Cell(name), to_cell(pending_tsj), Cell(*pending_source)});
            // Without these resets the letter of this line would carry over to a following line
            // without a TSJ field, and the same source would be written again on the next pass.
            pending_tsj.reset();
            pending_source.reset();
        }
    }
}

}  // namespace

void cch_organizer::write_wages_to_table(const std::string& form_id, const std::string& form_name,
                                         const PageText& page) {
    log_->info("Writing {} to dataframe_wages_pension_gambling", form_name);
    write_paired_lines(
        dataframe_wages_pension_gambling, form_id, fields_of(form_name),
        [](const std::string& name) { return name == "W2"; },
        [&](const json& field) { return read_field(page, field); });
}

// The source fields are recognised by their start: rfind with position 0 can only match at the
// beginning, so "1099-INT" counts and a name with "1099" further in does not. The full field name
// is kept as the "Type".
void cch_organizer::write_interest_dividends_to_table(const std::string& form_id,
                                                      const std::string& form_name,
                                                      const PageText& page) {
    log_->info("Writing {} to dataframe_interest_dividends", form_name);
    write_paired_lines(
        dataframe_interest_dividends, form_id, fields_of(form_name),
        [](const std::string& name) { return name.rfind("1099", 0) == 0; },
        [&](const json& field) { return read_field(page, field); });
}

// On this form the owner's letter is printed in front of the payer on the same line, so one field
// supplies both the TSJ and the source. Fields other than "1099R" are not looked up; their rows
// stay blank and are removed in the clean-up.
void cch_organizer::write_pensions_to_table(const std::string& form_id,
                                            const std::string& form_name, const PageText& page) {
    log_->info("Writing {} to dataframe_wages_pension_gambling", form_name);
    for (const auto& field : fields_of(form_name)) {
        const std::string name = field["field_name"].get<std::string>();
        std::string text;
        if (name == "1099R") {
            text = text_at(page, field["Label"]);
            if (text.empty()) {
                // Some payer lines start a little further right; the mapping stays as it is.
                PointRecord shifted = PointRecord::from_json(field["Label"]);
                // The shift is made on a local copy of the point and tried only when the mapped
                // point is empty. The note_source call below still reports the point from the
                // mapping.
                shifted.bbox_x += 12;
                shifted.purpose = "payer 12 points right";
                text = get_data_at_bbox_coordinates(page, shifted, LookupVariant::cch, *log_);
            }
        }
        std::string tsj;
        std::string source = text;
        // Only a T, J or S followed by a space counts as the owner's letter: "T Acme Fund" becomes
        // "T" and "Acme Fund", while "Trust Co" stays whole because its second character is not a
        // space. The length check must come first, as the text may be empty.
        if (text.size() >= 2 && text[1] == ' ' &&
            (text[0] == 'T' || text[0] == 'J' || text[0] == 'S')) {
            tsj = std::string(1, text[0]);
            source = without_first_characters(text, 2);
        }
        note_source(name, source, PointRecord::from_json(field["Label"]));
        // Without a letter the TSJ cell is empty text, not missing, so roll_up_data takes the line
        // for a continuation of the row above it on the same form.
        dataframe_wages_pension_gambling.append_row(
            {Cell(form_id), Cell(name), Cell(tsj), Cell(source)});
    }
}

// Collects a payer and an account from separate fields and writes one row when both have been
// read, in whichever order they come. The "Type" cell gets the name of the field that completed
// the pair; the export does not use it for this table.
void cch_organizer::write_brokerage_to_table(const std::string& form_id,
                                             const std::string& form_name, const PageText& page) {
    log_->info("Writing {} to dataframe_brokerage_statement", form_name);
    std::string payer;
    std::string account;
    // Separate flags are needed because an empty text is a valid reading: a payer without an
    // account number must still complete its pair.
    bool payer_read = false;
    bool account_read = false;
    for (const auto& field : fields_of(form_name)) {
        const std::string name = field["field_name"].get<std::string>();
        if (name == "Payer Name") {
            payer = read_field(page, field);
            payer_read = true;
        } else if (name == "Account No") {
            // Only the last four characters are kept, so "12345678" for "Acme Brokers" gives "Acme
            // Brokers - 5678". The field is read with text_at, so no source is noted for the
            // account.
            account = text_at(page, field["Label"]);
            account = last_characters(account, 4);
            account_read = true;
        }
        if (payer_read && account_read) {
            std::string value = account.empty() ? payer : payer + " - " + account;
            dataframe_brokerage_statement.append_row({Cell(form_id), Cell(name), Cell(value)});
            payer.clear();
            account.clear();
            payer_read = account_read = false;
        }
    }
}

// For a "ConditionalPresence" field the printed text only shows that the item applies, so the
// field's own name is returned as the value. For other types the text itself is the value. Empty
// text gives no value in either case, which becomes a missing cell and is later removed.
std::optional<std::string> cch_organizer::process_conditional_presence_fields(
    const std::string& field_type, const std::string& field_name, const std::string& text) {
    if (text.empty())
        return std::nullopt;
    if (field_type == "ConditionalPresence") {
        log_->info("Processing conditional presence fields");
        return field_name;
    }
    return text;
}

void cch_organizer::write_misc_income_to_table(const std::string& form_id,
                                               const std::string& form_name, const PageText& page) {
    log_->info("Writing {} to dataframe_misc_income", form_name);
    for (const auto& field : fields_of(form_name)) {
        const std::string name = field["field_name"].get<std::string>();
        // fields_of does not check "field_type", since only the forms read through
        // process_conditional_presence_fields need it; the check is therefore made here, field by
        // field.
        const std::string& type = required_string(field, "field_type", form_name);
        auto value = process_conditional_presence_fields(type, name, text_at(page, field["Label"]));
        // A conditional field already has its name as the value, so the type is left empty to keep
        // the export from printing the name twice.
        const std::string shown_type = type == "ConditionalPresence" ? std::string() : name;
        note_source(name, value.value_or(""), PointRecord::from_json(field["Label"]));
        dataframe_misc_income.append_row({Cell(form_id), Cell(shown_type), to_cell(value)});
    }
}

// Works like write_misc_income_to_table, but the table has no type column. A field of another type
// is therefore listed by its text alone.
void cch_organizer::write_tax_payments(const std::string& form_id, const std::string& form_name,
                                       const PageText& page) {
    log_->info("Writing {} to dataframe_tax_payments", form_name);
    for (const auto& field : fields_of(form_name)) {
        const std::string name = field["field_name"].get<std::string>();
        const std::string& type = required_string(field, "field_type", form_name);
        auto value = process_conditional_presence_fields(type, name, text_at(page, field["Label"]));
        note_source(name, value.value_or(""), PointRecord::from_json(field["Label"]));
        dataframe_tax_payments.append_row({Cell(form_id), to_cell(value)});
    }
}

// The name comes from the first field whose name contains the marker and whose text is not empty.
// Fields tried before it are noted as sources too. If none has text, the name stays empty and the
// export makes no entry for it.
void cch_organizer::write_schedule_to_table(Table& table, const std::string& marker,
                                            const std::string& form_id,
                                            const std::string& form_name, const PageText& page) {
    const auto& fields = fields_of(form_name);
    std::string name;
    for (const auto& field : fields) {
        if (field["field_name"].get<std::string>().find(marker) == std::string::npos)
            continue;
        name = read_field(page, field);
        if (!name.empty())
            break;
    }
    // Adds one identical row per field of the form, so a form with 30 fields gives 30 rows;
    // remove_duplicates brings them back to one. The last three cells are empty text, not missing,
    // which keeps the rows from being dropped for a missing "Prior Year".
    for (std::size_t i = 0; i < fields.size(); ++i) {
        table.append_row({Cell(form_id), Cell(name), Cell(""), Cell(""), Cell("")});
    }
}

void cch_organizer::write_schedule_c_data_to_table(const std::string& form_id,
                                                   const std::string& form_name,
                                                   const PageText& page) {
    log_->info("Writing {} to dataframe_schedule_c", form_name);
    write_schedule_to_table(dataframe_schedule_c, "Business Name", form_id, form_name, page);
}

void cch_organizer::write_schedule_e_data_to_table(const std::string& form_id,
                                                   const std::string& form_name,
                                                   const PageText& page) {
    log_->info("Writing {} to dataframe_schedule_e", form_name);
    write_schedule_to_table(dataframe_schedule_e, "Description of Property", form_id, form_name,
                            page);
}

void cch_organizer::write_schedule_f_data_to_table(const std::string& form_id,
                                                   const std::string& form_name,
                                                   const PageText& page) {
    log_->info("Writing {} to dataframe_schedule_f", form_name);
    write_schedule_to_table(dataframe_schedule_f, "Principal Product", form_id, form_name, page);
}

// Must run before remove_schedule_columns, since it looks at the "Prior Year" column that the
// other method drops. It also belongs before the export: a blank pension row left in the table
// would be taken for a continuation line and joined to the row above.
void cch_organizer::remove_rows_with_empty_values() {
    log_->info("Removing rows with empty values");
    for (Table* t : {&dataframe_schedule_e, &dataframe_schedule_c, &dataframe_schedule_f}) {
        t->remove_rows_missing({"Prior Year"});
    }
    const std::pair<Table*, const char*> keyed[] = {
        {&dataframe_wages_pension_gambling, "Source Name"},
        {&dataframe_interest_dividends, "Source Name"},
        {&dataframe_k1, "Name of Entity"},
        {&dataframe_brokerage_statement, "Source Name"},
        {&dataframe_deductions, "Source Name"},
        {&dataframe_tax_payments, "Name"},
        {&dataframe_misc_income, "Source Name"},
    };
    for (const auto& [table, column] : keyed) {
        // Both calls are needed, because the writers leave two kinds of gap: missing cells from
        // fields without a value, and empty text from lookups that found nothing.
        table->remove_rows_missing({column});
        table->remove_rows_blank(column);
    }
}

// Leaves only "Section" and the name, the two columns that the export reads from the schedule
// tables.
void cch_organizer::remove_schedule_columns() {
    log_->info("Removing schedule columns");
    for (Table* t : {&dataframe_schedule_c, &dataframe_schedule_e, &dataframe_schedule_f}) {
        t->remove_columns({"Item Category", "Item Description", "Prior Year"});
    }
}

// Also merges the rows of two pages that carry the same form id and the same name, so such an item
// is listed once.
void cch_organizer::remove_duplicates() {
    log_->info("Removing duplicates");
    for (Table* t : {&dataframe_schedule_c, &dataframe_schedule_e, &dataframe_schedule_f}) {
        t->remove_duplicate_rows();
    }
}

// Joins each row whose blank_column is empty text to the row above it. The table is taken by
// value, so the caller's table changes only when the result is assigned back. The joined row keeps
// the other cells of the upper row, such as its type.
Table cch_organizer::roll_up_data(Table table, const std::string& blank_column,
                                  const std::string& roll_up_column) {
    log_->info("Rolling up multi line data");
    print_all_data_in_self();
    // A continuation line belongs to the name above it on the same form: W-2 and 1099-R lines
    // share one table, and a pension payer printed without its letter must not become part of
    // the last employer's name.
    const bool by_section = table.has_column("Section");
    // Goes from the last row up to row 1; row 0 has nothing above it, and an empty table skips the
    // loop. Working upwards lets a name spread over several lines collapse in order: "Acme",
    // "Widget", "Corp" first gives "Widget Corp" in row 1 and then "Acme Widget Corp" in row 0.
    // Rows below i have been dealt with, so their moving up after a removal does no harm.
    for (std::size_t i = table.row_count(); i-- > 1;) {
        // A missing cell does not count as blank here, so a row for which no TSJ was read stands
        // on its own.
        const Cell& blank = table.cell(i, blank_column);
        if (!blank.is_text() || !blank.text().empty())
            continue;
        if (by_section && table.cell(i, "Section") != table.cell(i - 1, "Section"))
            continue;
        std::string joined = table.cell(i - 1, roll_up_column).text_form() + " " +
                             table.cell(i, roll_up_column).text_form();
        table.set_cell(i - 1, roll_up_column, Cell(std::move(joined)));
        table.remove_row(i);
    }
    return table;
}

// Expects entries of the form "section||document" and returns only the document parts, ordered by
// section. "10||A", "9A||B" and "5EA||C" come back as C, B, A. An entry without the double bar is
// taken as a section alone and yields an empty document.
std::vector<std::string> sort_cch_entries(const std::vector<std::string>& entries) {
    struct Keyed {
        SectionKey section;
        std::string document;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const auto& entry : entries) {
        auto pos = entry.find("||");
        std::string section = pos == std::string::npos ? entry : entry.substr(0, pos);
        std::string document = pos == std::string::npos ? std::string() : entry.substr(pos + 2);
        keyed.push_back({section_key(section), std::move(document)});
    }
    // Number first, then letters, so "5A" comes before "5B" and "5EA", and "14" before "14A".
    // Items of the same form are ordered by their text, not by their place on the page.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.section.number != b.section.number)
            return a.section.number < b.section.number;
        if (a.section.letters != b.section.letters)
            return a.section.letters < b.section.letters;
        return a.document < b.document;
    });
    std::vector<std::string> documents;
    documents.reserve(keyed.size());
    for (auto& k : keyed)
        documents.push_back(std::move(k.document));
    return documents;
}

// Changes the object's own tables as it goes: the wage and interest tables are replaced by their
// rolled-up versions, and two tables are sorted. The year passed in is not used; the placeholders
// are filled from the year settled in the constructor.
Table cch_organizer::create_export_dataframe(bool single_row, const std::string& /*year*/,
                                             bool suppress_doc_label) {
    log_->info("Creating the document list rows");

    // Takes the first row with that description, so if form "3" was read more than once the
    // earliest page counts. Without such a row the cell is missing.
    auto info = [&](const char* description) {
        Table rows = dataframe_form_info.rows_where_equal("Item Description", description);
        return rows.is_empty() ? Cell::missing() : rows.cell(0, "Prior Year");
    };
    ClientIdentity identity;
    identity.client_number = to_cell(client_number);
    identity.file_name = file_name_without_extension;
    identity.taxpayer_first_name = info("TP First name and initial");
    identity.taxpayer_last_name = info("TP Last name");
    identity.taxpayer_email = info("TP E-mail address");
    identity.spouse_first_name = info("SP First name and initial");
    identity.spouse_last_name = info("SP Last name");
    identity.spouse_email = info("SP E-mail address");

    // Rolling up relies on a continuation line standing directly below its name, so it has to
    // happen while the rows are still in reading order, before any sorting.
    dataframe_wages_pension_gambling =
        roll_up_data(dataframe_wages_pension_gambling, "TSJ", "Source Name");
    dataframe_interest_dividends = roll_up_data(dataframe_interest_dividends, "TSJ", "Source Name");
    dataframe_interest_dividends.sort_rows({{"Section", true, nullptr}});
    dataframe_deductions.sort_rows({{"Section", true, nullptr}});

    // Each entry names its item by the cell of `name_column`, cleaned of white space; an item
    // whose name is empty so gives no entry.
    std::vector<std::string> entries;
    // The make argument builds the text after the section and receives a lookup for the other
    // cells of the row along with the cleaned name. A wage row with section "3A", type "W2" and
    // name "Acme Corp" gives "3A||W2| Acme Corp". The double bar ends the section for
    // sort_cch_entries, while the single bar stays in the document's text.
    auto add = [&](const Table& table, const char* name_column, auto make) {
        for (std::size_t i = 0; i < table.row_count(); ++i) {
            auto name = entry_name(table.cell(i, name_column));
            if (!name)
                continue;
            auto cell = [&](const char* column) { return table.cell(i, column).text_form(); };
            entries.push_back(cell("Section") + "||" + make(cell, *name));
        }
    };
    add(dataframe_wages_pension_gambling, "Source Name",
        [](auto cell, const std::string& name) { return cell("Type") + "| " + name; });
    add(dataframe_interest_dividends, "Source Name",
        [](auto cell, const std::string& name) { return cell("Type") + "| " + name; });
    add(dataframe_brokerage_statement, "Source Name",
        [](auto, const std::string& name) { return "Brokerage 1099| " + name; });
    add(dataframe_schedule_c, "Entity Description",
        [](auto, const std::string& name) { return "Business| " + name; });
    add(dataframe_schedule_e, "Description of Property",
        [](auto, const std::string& name) { return "Rent & Royalties| " + name; });
    add(dataframe_k1, "Name of Entity",
        [](auto cell, const std::string& name) { return cell("Type") + ": " + name; });
    add(dataframe_schedule_f, "Principal Product",
        [](auto, const std::string& name) { return "Farm| " + name; });
    add(dataframe_misc_income, "Source Name", [](auto cell, const std::string& name) {
        return "Misc Income| " + cell("Type") + " " + name;
    });
    add(dataframe_deductions, "Source Name", [](auto cell, const std::string& name) {
        return "Deductions - " + cell("Type") + "| " + name;
    });
    add(dataframe_tax_payments, "Name",
        [](auto, const std::string& name) { return "Estimate Payment| " + name; });
    print_all_data_in_self();

    // Field names carry "[[YEAR]]" where the organizer's own year belongs.
    for (auto& entry : entries)
        entry = replace_all(entry, year_placeholder, year.value_or(""));

    return document_rows(identity, sort_cch_entries(entries), single_row, suppress_doc_label,
                         LabelStyle::every_bar);
}

// Leaves at once unless debug output is on, which spares turning all eleven tables into text on
// each call. It changes nothing, so it can be called at any stage.
void cch_organizer::print_all_data_in_self() {
    if (!log_->should_log(spdlog::level::debug))
        return;
    log_->debug("Outputing data in self");
    log_->debug(dump_rule);
    log_->debug("file_name_without_extension = {}", file_name_without_extension);
    log_->debug("client_number = {}", show(client_number));
    log_->debug("client_name = {}", show(client_name));
    log_->debug("year = {}", show(year));
    const std::pair<const char*, const Table*> tables[] = {
        {"dataframe_form_info", &dataframe_form_info},
        {"dataframe_schedule_e", &dataframe_schedule_e},
        {"dataframe_k1", &dataframe_k1},
        {"dataframe_schedule_c", &dataframe_schedule_c},
        {"dataframe_schedule_f", &dataframe_schedule_f},
        {"dataframe_wages_pension_gambling", &dataframe_wages_pension_gambling},
        {"dataframe_interest_dividends", &dataframe_interest_dividends},
        {"dataframe_brokerage_statement", &dataframe_brokerage_statement},
        {"dataframe_deductions", &dataframe_deductions},
        {"dataframe_tax_payments", &dataframe_tax_payments},
        {"dataframe_misc_income", &dataframe_misc_income},
    };
    for (const auto& [name, table] : tables)
        log_->debug("{}\n{}", name, table->to_string());
    log_->debug(dump_rule);
}

// The namespace must be spelled out: inside the class, the bare name would find this member, which
// takes no arguments, and hide the free function.
std::vector<ChecklistEntry> cch_organizer::extract_keys_mappings_list() {
    return corvane::extract_keys_mappings_list("cch.json", label_key);
}

// Gives the form id of a page without building a reader, so no mapping is loaded.
// reader_description passes it on as a plain function.
std::string inspect_cch_form_id(OrganizerDocument& doc, int page_num) {
    return form_id_on_page(doc.page_text(page_num), *logging::get(logging::cch_logger));
}

// Describes what the writers expect of the mapping. It is put together once, by the lambda, on
// first use. The names are written out by hand and must be kept in step with the field names that
// the writers compare against.
const ReaderDescription& cch_organizer::reader_description() {
    static const ReaderDescription description = [] {
        ReaderDescription d;
        d.name = "cch";
        d.mapping_file = "cch.json";
        d.label_key = label_key;
        d.dispatched = form_ids_of(dispatch_table());
        // The identity names belong to form "3", whose rows create_export_dataframe searches for
        // the taxpayer and spouse.
        for (const auto& name : tp_sp_identity_names())
            d.names.push_back({{"3"}, name});
        d.names.push_back({{"3A"}, "TSJ"});
        d.names.push_back({{"3A"}, "W2"});
        d.names.push_back({{"5A"}, "TSJ"});
        // The extra true goes with names that the writers match in part: "1099" as a beginning
        // here, and the schedule markers below anywhere in the field name. The names without it
        // are compared whole.
        d.names.push_back({{"5A"}, "1099", true});
        d.names.push_back({{"5B"}, "TSJ"});
        d.names.push_back({{"5B"}, "1099", true});
        d.names.push_back({{"9A"}, "1099R"});
        d.names.push_back({{"5EA"}, "Payer Name"});
        d.names.push_back({{"5EA"}, "Account No"});
        d.names.push_back({{"6"}, "Business Name", true});
        d.names.push_back({{"10"}, "Description of Property", true});
        d.names.push_back({{"12"}, "Principal Product", true});
        // These are the forms whose writers demand a "field_type" in each field.
        d.typed_forms = {"13", "20", "20A"};
        d.form_id_on_page = inspect_cch_form_id;
        return d;
    }();
    return description;
}

// Uses the same search as process_page_from_organizer, so both see the same form on a page. The
// printed id fills the first and the last member of the result, and the form name is unset if the
// mapping does not know the id.
PageForm cch_organizer::recognise_page(int page_num) {
    auto [form_id, form_name] = search_page_for_form_type(doc->page_text(page_num));
    return {form_id, form_name, form_id};
}

// Only the page and the field's own label point decide the result; the recognised form and the
// placed texts are accepted but not used.
FieldFinding cch_organizer::find_field(int page_num, const PageForm&,
                                       const nlohmann::ordered_json& field,
                                       const std::vector<PlacedText>&) {
    return finding_at_label_point(doc->page_text(page_num), field, LookupVariant::cch);
}

}  // namespace corvane
