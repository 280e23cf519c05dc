#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "reading/mapping_file.h"
#include "reading/organizer_document.h"
#include "reading/organizer_reader.h"
#include "reading/point_lookup.h"
#include "table/table.h"

namespace corvane {

// Construction failure of the UltraTax reader: no form-field name carries "CSIEORG" and "_".
class UltraTaxIdentityError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads an UltraTax organizer: prior-year values from the default values ("/DV") of the form
// fields named "CSIEORG{year}_{client}_{section}_{copy}_{field}", form numbers and a few values
// from the page text. The current values ("/V") are never read.
class ultratax_organizer : public OrganizerReader {
  public:
    using Field = nlohmann::ordered_json;

    // One item of a page's word or block list, as the Data fields read them.
    using TextItem = PlacedText;

    // What reading one mapped field gives: its field name, the form-field default value, and
    // the page text at its point (each empty text when not found).
    struct FieldValue {
        std::string key;
        std::string form_value;
        std::string data_value;
        // The form field whose default value was read, and the box of the text item read.
        std::string form_field_name;
        std::optional<Rect> data_rect;
    };

    // Loads ultratax.json, opens the PDF at organizer_file_path + pdf_file, reads its form
    // fields, then the year, client number and client name. Throws MappingError, DocumentError
    // or UltraTaxIdentityError, naming the file: why it is no organizer (nothing_read_reason)
    // or "{file}: Client number and year not found in form fields data".
    ultratax_organizer(ReaderParent* parent, const std::string& pdf_file,
                       const std::string& organizer_file_path,
                       const std::vector<std::string>& select_pages_from_checkbox_list);

    FormMapping form_mapping;
    std::vector<std::string> selected_pages_from_checkbox_list_forms_ids;

    Table dataframe_rent;
    Table dataframe_k1;
    Table dataframe_schedule_c;
    Table dataframe_schedule_f;
    Table dataframe_w2;
    Table dataframe_form_info;
    Table dataframe_interest_dividends;
    Table dataframe_schedule_a;
    Table dataframe_income_summary;
    Table dataframe_interest_dividends_summary;

    // The 18 form numbers with the count of pages recognised as each so far, in fixed order.
    std::vector<std::pair<std::string, int>> form_list_with_counts;
    std::vector<std::string> form_list;

    std::unique_ptr<OrganizerDocument> doc;
    FormFieldTable form_fields_data;
    std::string client_number;
    std::string field_prefix;  // "CSIEORG{year}_{client_number}"
    std::string client_name;

    // (year, client number) from the first field name that holds "CSIEORG" and cuts into at
    // least two pieces at "_", read from "CSIEORG" on when parent fields' names stand before it.
    // Throws UltraTaxIdentityError when there is none.
    std::pair<std::string, std::string> get_client_number_and_year_from_form_fields_data() const;
    // "{last} , {first}", or a substitute text with a warning when a name is missing.
    std::string get_client_name();
    // "{field_prefix}_{section_id}_{copy}_{field_id}"; copy 1 for form "1"; otherwise the copy
    // that the names of the current page's own widgets carry for that section, and the form's
    // current page count for a page whose widgets do not say (a page deleted from the
    // organizer leaves the later pages' counts one short).
    std::string build_form_field_name(const std::string& form, const Field& field) const;
    // The `fields` of the first mapping member with that form label; empty with a warning.
    std::vector<Field> get_form_fields(const std::string& form_found) const;
    // The first field whose field_name equals `field_name` and whose group_id is `group_id`.
    static const Field* get_field_by_name_and_group(const std::vector<Field>& form_fields,
                                                    const std::string& field_name, int group_id);
    // Reads one field: the form value from the unique name that begins with the built name
    // (or, failing that, the unique one that continues it with "_"), the data value from the
    // last text item whose truncated right/bottom edges lie within 3 points of the field's
    // point. `text_tuples` null means no page text.
    FieldValue check_if_form_field_has_value(const std::string& form_found, const Field& field,
                                             const std::vector<TextItem>* text_tuples = nullptr);
    // The text at the probe points (580, 25), (760, 25), (754, 26), bottom-right corners;
    // counts the page when the text is one of `form_list`.
    std::string search_page_for_form_type(int page, const std::vector<std::string>& form_list,
                                          const PageText& dic_text);

    int page_count() override;
    OrganizerDocument& document() override { return *doc; }
    // Notes the client numbers that the page's widget names carry (note_client), then
    // recognises the page and runs its writer.
    void process_page_from_organizer(int page_num) override;
    std::optional<std::string> client_number_text() const override {
        return client_number.empty() ? std::nullopt : std::optional<std::string>(client_number);
    }
    void print_all_data_in_self() override;

    void write_info_to_table(const std::string& form_found);
    void write_w2_to_table(const std::string& form_found);
    void write_1099_data_to_table(const std::string& form_found);
    void write_schedule_a_data_to_table(const std::string& form_found, int page);
    // "1099CONS" and "{broker name} - {last four of the account}", both cleaned of white space;
    // nothing when the form has no broker-name field, or when name and account are both empty.
    void write_broker_data_to_table(const std::string& form_found);
    void write_schedule_c_data_to_table(const std::string& form_found, int page);
    void write_rent_data_to_table(const std::string& form_found, int page);
    void write_schedule_f_data_to_table(const std::string& form_found, int page);
    void write_k1_to_table(const std::string& form_found, int page);
    void write_income_summary_to_table(const std::string& form_found);
    void write_interest_dividends_summary_to_table(const std::string& form_found);

    void removed_sch_columns();
    void remove_duplicates();
    // Offered like the other readers' clean-up; the run does not call it for UltraTax.
    void remove_rows_with_empty_values();

    // The rows of the document list. Names are cleaned of white space; an item whose name is
    // empty so gives no entry.
    Table create_export_dataframe(bool single_row = true, bool suppress_doc_label = false);

    static std::vector<ChecklistEntry> extract_keys_mappings_list();

    // The 18 form numbers, in their fixed order.
    static const std::vector<std::string>& form_numbers();

  private:
    int form_count(const std::string& form) const;
    // The copy number in the names of the current page's widgets of `section`, if any.
    std::optional<std::string> copy_on_page(const std::string& section) const;
    // The names of the current page's widgets, from "CSIEORG" on.
    std::vector<std::string> page_widget_names_;
    std::vector<TextItem> page_words(int page);
    std::vector<TextItem> page_blocks(int page);
    void write_entity_page(const std::string& form_found, int page, Table& table,
                           bool stop_when_both_filled);
    void write_summary_page(const std::string& form_found, Table& table);

    std::shared_ptr<spdlog::logger> log_;
    // The names of form_fields_data from "CSIEORG" on (parent fields' names left off), sorted,
    // each with its position there.
    std::vector<std::pair<std::string, std::size_t>> sorted_field_names_;

    // What inspection and calibration ask of the reader (see OrganizerReader).
  public:
    static const ReaderDescription& reader_description();
    const ReaderDescription& description() const override { return reader_description(); }
    const FormMapping& mapping() const override { return form_mapping; }
    PageForm recognise_page(int page_num) override;
    FieldFinding find_field(int page_num, const PageForm& form, const nlohmann::ordered_json& field,
                            const std::vector<PlacedText>& items) override;
    std::vector<PlacedText> lookup_items(int page_num, const std::string& form_id) override;
};

// The text at the form-number probe points of a page when it is one of the 18 form numbers,
// "" otherwise.
std::string inspect_ultratax_form_id(OrganizerDocument& doc, int page_num);

}  // namespace corvane
