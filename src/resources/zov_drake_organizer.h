#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "reading/mapping_file.h"
#include "reading/organizer_document.h"
#include "reading/organizer_reader.h"
#include "reading/point_lookup.h"
#include "table/table.h"

namespace corvane {

// Reads a Drake client organizer. Every value comes from the PDF's interactive form fields
// (their "/V"); the page text serves only to recognise each page's form label (such as
// "S_INC.LD", printed alone on its line) and to read the year at (32, 24).
//
// Construction loads drake.json, opens the PDF (text and form fields) and reads the year; it
// throws MappingError or DocumentError (what() is the failure text) when the mapping file or the
// PDF cannot be used.
class DrakeOrganizer : public OrganizerReader {
  public:
    DrakeOrganizer(ReaderParent* parent, const std::string& pdf_file,
                   const std::string& organizer_file_path,
                   const std::vector<std::string>& select_pages_from_checkbox_list);

    // The mapping file drake.json, in file order.
    FormMapping form_mapping;
    // The form labels the user ticked (second piece of each checklist text).
    std::vector<std::string> selected_pages_from_checkbox_list_forms_ids;
    // The `form_label` of every member, in file order: the texts searched for on each page.
    std::vector<std::string> form_list;

    Table dataframe_form_info;           // "Item Description", "Prior Year"
    Table dataframe_w2;                  // "Type", "Source Name"
    Table dataframe_interest_dividends;  // "Type", "Source Name"
    Table dataframe_k1;                  // "Type", "Name of Entity"
    Table dataframe_schedule_c;  // "Entity Number", "Entity Description", "Item Category", ...
    Table dataframe_schedule_e;  // "Entity Number", "Description of Property", ...
    Table dataframe_schedule_f;  // "Entity Number", "Principal Product", ...
    Table dataframe_deductions;  // "Type", "Source Name"

    // The file name's "_" pieces from the sixth on, joined by blanks ("" with five or fewer);
    // the last piece keeps the extension. Only shown in the debug dump.
    std::string client_name;

    std::unique_ptr<OrganizerDocument> doc;
    // The PDF's form fields by fully qualified name, in the form's order.
    FormFieldTable form_fields_data;

    // The first page with text at (32, 24), origin top left, sets `year`; none leaves it missing.
    void set_year_of_organizer();

    // (form id, form name) of the page, each missing when nothing was recognised. A label counts
    // only when it occurs exactly once on the page and its whole line reads the label; of the
    // qualifying labels the one searched last wins, and the first member carrying it names the
    // form.
    std::pair<std::optional<std::string>, std::optional<std::string>> search_page_for_form_type(
        int page_num, const std::vector<std::string>& form_list);

    int page_count() override;
    OrganizerDocument& document() override { return *doc; }
    // The taxpayer's and the spouse's name as the widgets of page `page_num` hold them (the
    // "/V" of the widget whose name contains the field id of the member's "Taxpayer Name" or
    // "Spouse Name"; empty text when none): the page's own values, also where another copy
    // of the form has fields of the same names.
    std::vector<std::string> names_on_page(const std::string& form_document_name, int page_num);
    // Recognises the page; a "C_" label is handled as its "S_" form (with the fields of the
    // member that carries the "C_" label) when that form is required or ticked. An
    // "S_TPINFO.LD" page notes the client it shows (note_client).
    void process_page_from_organizer(int page_num) override;
    void print_all_data_in_self() override;

    // Writers: each reads the `fields` of the member named `form_document_name` on page
    // `page_num` and appends to its table.
    void write_info_to_table(const std::string& form_id, const std::string& form_document_name,
                             int page_num);
    void write_income_to_table(const std::string& form_id, const std::string& form_document_name,
                               int page_num);
    void write_income_2_to_table(const std::string& form_id, const std::string& form_document_name,
                                 int page_num);
    void write_schedule_c_data_to_table(const std::string& form_id,
                                        const std::string& form_document_name, int page_num);
    void write_schedule_e_data_to_table(const std::string& form_id,
                                        const std::string& form_document_name, int page_num);
    void write_schedule_f_data_to_table(const std::string& form_id,
                                        const std::string& form_document_name, int page_num);
    void write_k1_to_table(const std::string& form_id, const std::string& form_document_name,
                           int page_num);
    void write_deductions_to_table(const std::string& form_id,
                                   const std::string& form_document_name, int page_num);

    // (field_id, form value, ""). For a `field_type` containing "Form": the "/V" of the one form
    // field whose fully qualified name contains `field_id` (case-sensitive). With `page_num`,
    // when several names match, those of fields with a widget on that page are taken first (a
    // form printed twice); the whole form counts when none of them matches. No match, a match
    // without "/V", or several matches give "" (several also print "Multiple form fields found"
    // and the names to standard output, and log a warning naming file, page and fields). Other
    // types give "".
    std::tuple<std::string, std::string, std::string> check_if_form_field_has_value(
        const std::string& form_found, const nlohmann::ordered_json& field,
        const std::string& text_tuples = "", std::optional<int> page_num = std::nullopt);

    // The form fields whose fully qualified name contains `field_id`, in the form's order; the
    // field's value is read only when there is exactly one.
    std::vector<const std::pair<std::string, FormField>*> form_fields_matching(
        const std::string& field_id) const;

    // The form ids (with "C_" read as "S_") with a writer, and the writer of each.
    static const FormWriters<DrakeOrganizer, int>& dispatch_table();

    // The Drake point lookup: top-left or bottom-right corner within 3 points, first block wins.
    std::string get_data_at_bbox_coordinates(const PageText& page, const PointRecord& point);

    // Drops rows without a value: blank "Source Name" (wages, interest and dividends,
    // deductions), blank "Prior Year" (identity), blank "Name of Entity" (K-1), missing
    // "Prior Year" (Schedules).
    void remove_rows_with_empty_values();
    // Keeps the first of equal rows in each of the eight tables.
    void remove_duplicates();
    // The document-list rows ("Client Counter" is "" for the run to fill). Entries: K-1, wages,
    // interest and dividends, Schedule E, C, F, deductions, each with its name cleaned of white
    // space; an item whose name is empty so (a blank Schedule page) gives none. Names are split
    // after cleaning. `skip_empty` has no effect.
    Table create_export_dataframe(bool single_row = true, bool skip_empty = true,
                                  bool suppress_doc_label = false);

    // The checklist of drake.json.
    static std::vector<ChecklistEntry> extract_keys_mappings_list();

  private:
    std::shared_ptr<spdlog::logger> log_;
    void write_two_column(Table& table, const std::string& form_document_name, int page_num);
    void write_schedule(Table& table, const std::string& keyword,
                        const std::string& form_document_name, int page_num);
    const nlohmann::ordered_json& fields_of(const std::string& form_document_name) const;

    // What inspection and calibration ask of the reader (see OrganizerReader).
  public:
    static const ReaderDescription& reader_description();
    const ReaderDescription& description() const override { return reader_description(); }
    const FormMapping& mapping() const override { return form_mapping; }
    PageForm recognise_page(int page_num) override;
    FieldFinding find_field(int page_num, const PageForm& form, const nlohmann::ordered_json& field,
                            const std::vector<PlacedText>& items) override;
};

// Splits a name at its last space: (text before, text after); without a space the whole name
// is the first name and the last name is "".
std::pair<std::string, std::string> split_drake_name(const std::string& name);

// The form label the Drake reader recognises on `page_num` of `doc` (as printed, so a
// continuation page gives its "C_" label), using the bundled drake.json; "" when none.
std::string inspect_drake_form_id(OrganizerDocument& doc, int page_num);

}  // namespace corvane
