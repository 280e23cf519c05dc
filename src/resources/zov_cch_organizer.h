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
#include "table/table.h"

namespace corvane {

// Reads one organizer printed by CCH Axcess Tax or CCH ProSystem fx Tax through its page text:
// the form id in the page's top right corner, every value at the point that cch.json gives.
// Both products print the same forms; they differ only in how the client number and the year
// are taken from the file name when the organizer does not print them.
class cch_organizer : public OrganizerReader {
  public:
    // `organizer_file_path` is the folder text ending in "/"; `product` is "Axcess" or
    // "Pro System" (any other text takes nothing from the file name). Throws DocumentError when
    // the PDF cannot be opened and MappingError when cch.json is missing or malformed.
    cch_organizer(ReaderParent* parent, const std::string& pdf_file,
                  const std::string& organizer_file_path, const std::string& product,
                  const std::vector<std::string>& select_pages_from_checkbox_list);

    std::unique_ptr<OrganizerDocument> doc;
    FormMapping form_mapping;
    std::string product;
    std::vector<std::string> selected_pages_from_checkbox_list_forms_ids;
    std::optional<std::string> client_name;
    std::optional<std::string> client_number;

    Table dataframe_form_info;
    Table dataframe_wages_pension_gambling;
    Table dataframe_interest_dividends;
    Table dataframe_brokerage_statement;
    Table dataframe_deductions;
    Table dataframe_tax_payments;
    Table dataframe_misc_income;
    Table dataframe_k1;
    Table dataframe_schedule_c;
    Table dataframe_schedule_e;
    Table dataframe_schedule_f;

    // (client name, client number, year) from the first form "3" page; all three missing when
    // the organizer has no such page.
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>
    set_client_name_id_year();

    // (form id, form name): the text whose line ends at (576, 63), else at (576, 52); the form
    // name is that of the first mapped form with this label, missing when none has it.
    std::pair<std::string, std::optional<std::string>> search_page_for_form_type(
        const PageText& page);

    // What a form "3" page shows of the client: year at (36, 61), first and last name at
    // (144, 85) and (324, 85), and the last word of the corner line at (0, 9) as the number.
    struct PageIdentity {
        std::string year, first_name, last_name;
        std::optional<std::string> number;
    };
    PageIdentity identity_on_page(const PageText& page);

    int page_count() override;
    OrganizerDocument& document() override { return *doc; }
    // Recognises the page; a form "3" page notes the client it shows (note_client).
    void process_page_from_organizer(int page_num) override;
    std::optional<std::string> client_number_text() const override { return client_number; }

    // The form ids with a writer, and the writer of each.
    static const FormWriters<cch_organizer, const PageText&>& dispatch_table();

    // The writers: each appends the rows of one page to its category table.
    void write_info_to_table(const std::string& form_id, const std::string& form_name,
                             const PageText& page);
    void write_wages_to_table(const std::string& form_id, const std::string& form_name,
                              const PageText& page);
    void write_pensions_to_table(const std::string& form_id, const std::string& form_name,
                                 const PageText& page);
    void write_interest_dividends_to_table(const std::string& form_id, const std::string& form_name,
                                           const PageText& page);
    void write_brokerage_to_table(const std::string& form_id, const std::string& form_name,
                                  const PageText& page);
    void write_itemized_deductions_to_table(const std::string& form_id,
                                            const std::string& form_name, const PageText& page);
    void write_misc_income_to_table(const std::string& form_id, const std::string& form_name,
                                    const PageText& page);
    void write_tax_payments(const std::string& form_id, const std::string& form_name,
                            const PageText& page);
    void write_k1_to_table(const std::string& form_id, const std::string& form_name,
                           const PageText& page);
    void write_schedule_c_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);
    void write_schedule_e_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);
    void write_schedule_f_data_to_table(const std::string& form_id, const std::string& form_name,
                                        const PageText& page);

    // The value of a field of forms "13", "20" and "20A": missing for empty text; the field's
    // name for a "ConditionalPresence" field with any text; otherwise the text.
    std::optional<std::string> process_conditional_presence_fields(const std::string& field_type,
                                                                   const std::string& field_name,
                                                                   const std::string& text);

    // Clean-up, called by the run in this order.
    void remove_rows_with_empty_values();
    void remove_schedule_columns();
    void remove_duplicates();

    // Appends every row whose `blank_column` cell is empty text to the nearest row above whose
    // cell is not, joining the `roll_up_column` texts with single spaces. A missing cell never
    // joins; the first row is never joined upward.
    Table roll_up_data(Table table, const std::string& blank_column,
                       const std::string& roll_up_column);

    // The rows of this organizer for the document list, entries in section order. `year` does
    // not change the result: "[[YEAR]]" in entries takes the reader's own year.
    Table create_export_dataframe(bool single_row = true, const std::string& year = "2024",
                                  bool suppress_doc_label = false);

    void print_all_data_in_self() override;

    static std::vector<ChecklistEntry> extract_keys_mappings_list();

  private:
    std::shared_ptr<spdlog::logger> log_;

    std::string text_at(const PageText& page, const nlohmann::ordered_json& label);
    // The text at a mapped field's `Label` point, noted as a possible entry's source.
    std::string read_field(const PageText& page, const nlohmann::ordered_json& field);
    const nlohmann::ordered_json& fields_of(const std::string& form_name) const;
    void write_schedule_to_table(Table& table, const std::string& marker,
                                 const std::string& form_id, const std::string& form_name,
                                 const PageText& page);

    // What inspection and calibration ask of the reader (see OrganizerReader).
  public:
    static const ReaderDescription& reader_description();
    const ReaderDescription& description() const override { return reader_description(); }
    const FormMapping& mapping() const override { return form_mapping; }
    PageForm recognise_page(int page_num) override;
    FieldFinding find_field(int page_num, const PageForm& form, const nlohmann::ordered_json& field,
                            const std::vector<PlacedText>& items) override;
    // The pension writer looks a second time 12 points right of a payer point that found
    // nothing.
    bool writers_look_beyond_mapping() const override { return true; }
};

// Sorts entries "{Section}||{Document}" by the number at the start of Section, then the
// letters after it (none first), then Document by code point; returns the Documents in order.
std::vector<std::string> sort_cch_entries(const std::vector<std::string>& entries);

// The form id the CCH reader recognises on a page ("" when none).
std::string inspect_cch_form_id(OrganizerDocument& doc, int page_num);

}  // namespace corvane
