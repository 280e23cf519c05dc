#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "reading/mapping_file.h"
#include "reading/organizer_document.h"
#include "reading/organizer_reader.h"
#include "reading/point_lookup.h"
#include "table/table.h"

namespace corvane {

// Reads a Lacerte client organizer through its page text alone. Every page shows its organizer
// form number ("1", "1 p2", "11, 12", "20.1,20.2" ...) as a short line near the top right corner;
// lacerte.json names each form by that number and gives the point of every field's value.
class lacerte_organizer : public OrganizerReader {
  public:
    // Loads lacerte.json, takes the client number from the file name, opens
    // `organizer_file_path + pdf_file` and looks for the year on the first page of form "1".
    // Throws MappingError or DocumentError when the mapping file or the PDF cannot be read.
    lacerte_organizer(ReaderParent* parent, const std::string& pdf_file,
                      const std::string& organizer_file_path,
                      const std::vector<std::string>& select_pages_from_checkbox_list);

    FormMapping form_mapping;
    // The form numbers of the ticked checklist texts.
    std::vector<std::string> select_pages_from_checkbox_list_forms_ids;

    // The nine category tables; every row starts with the "Form ID" of its page.
    Table dataframe_form_info;               // "Form ID", "Item Description", "Prior Year"
    Table dataframe_direct_deposits;         // "Form ID", "Type", "Source Name"
    Table dataframe_wages_pension_gambling;  // "Form ID", "Type", "Source Name"
    Table dataframe_interest_dividends;      // "Form ID", "Type", "Source Name"
    Table dataframe_schedule_c;  // "Form ID", "Entity Number", "Entity Description", + 3 details
    Table dataframe_schedule_e;  // ... "Description of Property", + 3 details
    Table dataframe_schedule_f;  // ... "Principal Product", + 3 details
    Table dataframe_k1;          // "Form ID", "Type", "Name of Entity"
    Table dataframe_itemized_deductions;  // "Form ID", "Type", "Source Name"

    // The second piece of the file name cut at every "-"; missing when the name has no "-".
    std::optional<std::string> client_number;
    std::optional<std::string> client_name;  // never set; shown in the debug dump
    std::unique_ptr<OrganizerDocument> doc;

    // The text at (23, 40), top left, on the first page whose form number is "1", exactly as
    // printed (empty when nothing stands there). Stays missing without such a page.
    void set_year_of_organizer();

    // The page's form number (the text whose line ends within 20 points across and 3 down of
    // (576.5, 57), every block contributing) and the name of the first mapping member whose
    // `form_id` equals it exactly; the name is missing when none does or the number is empty.
    std::pair<std::string, std::optional<std::string>> search_page_for_form_type(
        const PageText& page);

    // The Lacerte lookup: the first matching line of every block, joined by blanks.
    std::string get_data_at_bbox_coordinates(const PageText& page, const PointRecord& point,
                                             double x_wiggleroom = 3, double y_wiggleroom = 3);

    int page_count() override;
    OrganizerDocument& document() override { return *doc; }
    // The taxpayer's first and last name that a page of form `form_name` shows at its mapped
    // points (empty text for a name not mapped or not shown).
    std::vector<std::string> names_on_page(const std::string& form_name, const PageText& page);
    // Recognises the page and, when its form is required or ticked, runs the form's writer. A
    // form "1" page notes the client it shows (note_client).
    void process_page_from_organizer(int page_num) override;
    std::optional<std::string> client_number_text() const override { return client_number; }

    // The form numbers with a writer, and the writer of each.
    static const FormWriters<lacerte_organizer, const PageText&>& dispatch_table();

    // The numeric sort key of a form number: "1 p2" 1.2, "11, 12" 11, "20.3,20.4" 20.3, a
    // "cont" page 0.01 more. A first part that holds no number gives 0.
    static double extract_first_number_from_form_id(const std::string& form_id);

    // Section writers: (form number, form name, page text); each appends rows to one table.
    // A form whose mapping member lacks `fields` throws MappingError.
    void write_info_to_table(const std::string& form_id, const std::string& form_name,
                             const PageText& page);
    void write_direct_deposit_to_table(const std::string& form_id, const std::string& form_name,
                                       const PageText& page);
    void write_wages_pension_gambling_to_table(const std::string& form_id,
                                               const std::string& form_name, const PageText& page);
    void write_interest_dividends_to_table(const std::string& form_id, const std::string& form_name,
                                           const PageText& page);
    void write_k1_to_table(const std::string& form_id, const std::string& form_name,
                           const PageText& page);
    void write_schedule_c_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);
    void write_schedule_e_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);
    void write_schedule_f_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);
    void write_itemized_deductions_data_to_table(const std::string& form_id,
                                                 const std::string& form_name,
                                                 const PageText& page);

    // Clean-up, in the run's order: remove_duplicates, remove_rows_with_empty_values (which
    // reads the Schedule tables' "Prior Year"), remove_schedule_columns.
    void remove_duplicates();
    // `values` is accepted for the run's call and does not change what is removed.
    void remove_rows_with_empty_values(const std::vector<std::string>& values);
    void remove_schedule_columns();

    // The rows of the document list: entries ordered by the form number's numeric key, then by
    // their text; "[[YEAR]]" in an entry becomes `year`. Names are cleaned of white space; an
    // item whose name is empty so gives no entry (a direct deposit is named by its type alone).
    Table create_export_dataframe(bool single_row = true, const std::string& year = "2023",
                                  bool suppress_doc_label = false);
    void print_all_data_in_self() override;

    // The checklist of lacerte.json (labels are the `form_id`s).
    static std::vector<ChecklistEntry> extract_keys_mappings_list();

  private:
    std::shared_ptr<spdlog::logger> log_;

    using RowWriter = bool (*)(const std::string& field_name, const std::string& value);
    void write_rows(const std::string& form_id, const std::string& form_name, const PageText& page,
                    Table& table, const char* table_name, bool keep_value, RowWriter condition);
    void write_schedule(const std::string& form_id, const std::string& form_name,
                        const PageText& page, Table& table, const char* table_name,
                        const std::string& keyword);
    const nlohmann::ordered_json& fields_of(const std::string& form_name) const;

    // What inspection and calibration ask of the reader (see OrganizerReader).
  public:
    static const ReaderDescription& reader_description();
    const ReaderDescription& description() const override { return reader_description(); }
    const FormMapping& mapping() const override { return form_mapping; }
    PageForm recognise_page(int page_num) override;
    FieldFinding find_field(int page_num, const PageForm& form, const nlohmann::ordered_json& field,
                            const std::vector<PlacedText>& items) override;
};

// The form number that the Lacerte reader recognises on a page, when some form of the bundled
// lacerte.json carries it; "" otherwise.
std::string inspect_lacerte_form_id(OrganizerDocument& doc, int page_num);

}  // namespace corvane
