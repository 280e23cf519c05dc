// The form-field lookup and the Schedule description rule of the Drake reader.
#include <gtest/gtest.h>

#include "drake_test_support.h"

namespace {

using namespace drake_test;
using corvane::Cell;
using corvane::Table;

// One lookup: the mapping field to search for, the value it must give and, when several PDF fields
// match, the names that must be reported.
struct LookupCase {
    const char* name;
    Json field;
    std::string value;
    std::vector<std::string> printed;  // names listed after "Multiple form fields found"
};

// GoogleTest finds this by argument type, so it must stay in the same namespace as LookupCase;
// failures then show the case's name instead of raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class FormFieldLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FormFieldLookup, SubstringOfExactlyOneFullyQualifiedName) {
    const auto& c = GetParam();
    // The form needs no fields of its own, as the test passes the field straight to the lookup.
    MappingOverride override_mapping(Json{{"Income", form("S_INC.LD", true, {})}});
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_INC.LD");
    // Has both a value and a default; the value wins.
    pdf.add_text_field("S_INC.W2_01.EMPLOYER", "Acme Corp", "Default Co");
    // Has a default only. The lookup must give "" and not the default.
    pdf.add_text_field("S_INC.W2_02.EMPLOYER", std::nullopt, "Only a default");
    pdf.add_text_field("S_INC.W2_03.EMPLOYER", "Beta LLC", std::nullopt);
    // Contains the full name of the field before it, so looking for "W2_03.EMPLOYER" hits both.
    pdf.add_text_field("S_INC.W2_03.EMPLOYER_EIN", "12-3456789", std::nullopt);
    auto reader = read(pdf, folder);

    // The report of several matches goes to standard output, so only the lookup itself is
    // captured.
    testing::internal::CaptureStdout();
    auto [id, value, data] = reader->check_if_form_field_has_value("S_INC.LD", c.field);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(id, c.field["field_id"].get<std::string>());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(data, "");
    if (c.printed.empty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_NE(out.find("Multiple form fields found"), std::string::npos) << out;
        // Each search starts behind the previous hit. "S_INC.W2_01" is also the beginning of
        // "S_INC.W2_01.EMPLOYER", so without moving on one occurrence could satisfy both names; it
        // also fixes their order.
        std::size_t at = 0;
        for (const auto& name : c.printed) {
            at = out.find(name, at);
            ASSERT_NE(at, std::string::npos) << name << " in " << out;
            at += name.size();
        }
    }
}

// No match and several matches both give an empty value, but only the second prints a message. A
// type that merely contains "Form" is accepted, "Data" is not, and letter case counts in the id.
INSTANTIATE_TEST_SUITE_P(
    Drake, FormFieldLookup,
    ::testing::Values(
        LookupCase{"one_match", field("W-2", "W2_01.EMPLOYER"), "Acme Corp", {}},
        LookupCase{
            "type_containing_form", field("W-2", "W2_01.EMP", "PDF Form Field"), "Acme Corp", {}},
        // A parent field is a field of the table too.
        LookupCase{
            "parent_and_kid", field("W-2", "W2_01"), "", {"S_INC.W2_01", "S_INC.W2_01.EMPLOYER"}},
        LookupCase{"match_without_value", field("W-2", "W2_02.EMPLOYER"), "", {}},
        LookupCase{"two_matches",
                   field("W-2", "W2_03.EMPLOYER"),
                   "",
                   {"S_INC.W2_03.EMPLOYER", "S_INC.W2_03.EMPLOYER_EIN"}},
        LookupCase{"no_match", field("W-2", "W2_09.EMPLOYER"), "", {}},
        LookupCase{"case_differs", field("W-2", "w2_01.employer"), "", {}},
        LookupCase{"data_type", field("W-2", "W2_01.EMPLOYER", "Data"), "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrakeFormFields, PdfWithoutFormFieldsGivesEmptyValuesAndNoEntry) {
    Json m;
    m["Identity"] = form("S_TPINFO.LD", true, {field("Taxpayer Name", "TP.NAME")});
    m["Income"] = form("S_INC.LD", true, {field("W-2", "W2_01.EMP")});
    m["Business"] = form("S_C.LD", true, {field("Business Name", "C.NAME")});
    MappingOverride override_mapping(m);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_TPINFO.LD");
    organizer_page(pdf, "S_INC.LD");
    organizer_page(pdf, "S_C.LD");
    auto reader = read_and_clean(pdf, folder);
    // Separates a PDF with no fields from one whose fields are empty.
    EXPECT_TRUE(reader->form_fields_data.empty());
    Table rows = reader->create_export_dataframe(true, true, false);
    // The reader still gives the organizer its row, with a missing name and no documents.
    ASSERT_EQ(rows.row_count(), 1u);
    EXPECT_TRUE(rows.cell(0, "Taxpayer First Name").is_missing());
    EXPECT_EQ(rows.cell(0, "Documents"), Cell(""));
}

// The description is missing when no field name holds the keyword, but empty text when the
// deciding field was found without a value. The row count equals the number of fields in the list.
struct ScheduleCase {
    const char* name;
    std::vector<Json> fields;
    Cell description;
    std::size_t rows_before_clean_up;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class ScheduleDescription : public ::testing::TestWithParam<ScheduleCase> {};

// Every field whose name holds "Business Name" is read; the last one decides, even when it
// is empty. One identical row is written per field of the list.
TEST_P(ScheduleDescription, LastKeywordFieldDecides) {
    const auto& c = GetParam();
    MappingOverride override_mapping(Json{{"Business", form("S_C.LD", true, c.fields)}});
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_C.LD");
    // All four fields are printed for every case; the case's mapping decides which of them are
    // looked at.
    pdf.add_text_field("S_C.NAME1", "Smith Consulting LLC", std::nullopt);
    pdf.add_text_field("S_C.NAME2", "", std::nullopt);
    pdf.add_text_field("S_C.CODE", "541610", std::nullopt);
    pdf.add_text_field("S_C.DBA", "Smith & Sons", std::nullopt);
    auto reader = read(pdf, folder);
    // Called without the clean-up, so that the repeated rows can be counted first.
    reader->process_document_from_organizer();
    const Table& t = reader->dataframe_schedule_c;
    ASSERT_EQ(t.row_count(), c.rows_before_clean_up);
    for (const auto& row : t.rows()) {
        EXPECT_EQ(row, (Table::Row{Cell::missing(), c.description, "", "", ""}));
    }
    reader->remove_rows_with_empty_values();
    reader->remove_duplicates();
    // Identical rows shrink to one, and a row with an empty or missing description stays. Only a
    // form without fields ends with none.
    EXPECT_EQ(reader->dataframe_schedule_c.row_count(), c.rows_before_clean_up ? 1u : 0u);
}

// In the second case "Second Business Name" also holds the keyword and comes last, so its empty
// value replaces "Smith Consulting LLC". In the third, "business name" in small letters does not
// count and the DBA value is ignored.
INSTANTIATE_TEST_SUITE_P(
    Drake, ScheduleDescription,
    ::testing::Values(
        ScheduleCase{"one_name",
                     {field("Business Name", "NAME1"), field("Business code", "CODE")},
                     Cell("Smith Consulting LLC"),
                     2},
        ScheduleCase{"last_name_field_empty",
                     {field("Business Name", "NAME1"), field("Business code", "CODE"),
                      field("Second Business Name", "NAME2")},
                     Cell(""),
                     3},
        ScheduleCase{
            "keyword_is_case_sensitive",
            {field("Doing business as (business name)", "DBA"), field("Business Name", "NAME1")},
            Cell("Smith Consulting LLC"),
            2},
        ScheduleCase{"no_name_field", {field("Business code", "CODE")}, Cell::missing(), 1},
        ScheduleCase{"no_fields", {}, Cell::missing(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
