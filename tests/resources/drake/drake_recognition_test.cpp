// Page recognition, the year, construction and the dispatch of the Drake reader, on small
// built organizers.
#include <gtest/gtest.h>

#include "drake_test_support.h"

namespace {

using namespace drake_test;
using corvane::DrakeOrganizer;
using corvane::Table;

// Builds small PDFs in memory, saves them to a temporary folder and checks what the Drake reader
// makes of them: which form a page is, which year and client name it finds, which table a form's
// values reach and what it logs. Most tests supply their own drake.json through MappingOverride.
// That override is shared by the whole process and the reader loads its mapping while being
// constructed, so the override has to be in place before read() or read_and_clean() is called and
// stay alive during the test. read() stops after construction; read_and_clean() also processes the
// pages and removes empty and duplicate rows.
Json income_and_deductions_mapping() {
    Json m;
    m["Identity"] = form("S_TPINFO.LD", true, {field("Taxpayer Name", "TP.NAME")});
    m["Income"] = form("S_INC.LD", false, {field("W-2", "W2_01.EMP")}, 1);
    m["Deductions"] = form("S_A.LD", false, {field("Mortgage", "MORT_01.LENDER")}, 2);
    return m;
}

// Text drawn as one line of runs, its top-left corner at (x, y).
struct Placed {
    // Each run carries its own text, font and size, which lets a case split one label over several
    // runs.
    std::vector<fixture::SpanRun> runs;
    double x, y;
};

// A case expects either both form_id and form_name or neither. The default for `placed` lets the
// cases made of plain lines leave it out.
struct RecognitionCase {
    const char* name;
    std::vector<std::pair<std::string, double>> lines;  // text, y of its top-left corner at x 32
    bool deductions_first_in_file;
    std::optional<std::string> form_id;
    std::optional<std::string> form_name;
    std::vector<Placed> placed = {};  // drawn after `lines`
};

// googletest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RecognitionCase& c, std::ostream* os) {
    *os << c.name;
}

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

// The search is called directly on page 0, without processing the page, so the result depends on
// the text and the mapping alone and not on what is ticked.
TEST_P(Recognition, FindsTheLabelThatStandsOnceAndAloneOnItsLine) {
    const auto& c = GetParam();
    Json mapping = income_and_deductions_mapping();
    if (c.deductions_first_in_file) {
        // Json is an ordered_json, which keeps members in the order of insertion. Building a new
        // object is therefore what changes the file order from Identity, Income, Deductions to
        // Deductions, Income, Identity.
        Json reordered;
        reordered["Deductions"] = mapping["Deductions"];
        reordered["Income"] = mapping["Income"];
        reordered["Identity"] = mapping["Identity"];
        mapping = reordered;
    }
    MappingOverride override_mapping(mapping);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    // The empty label leaves the foot of the page free, so the labels of the case are the only
    // ones on it.
    int page = organizer_page(pdf, "");
    for (const auto& [text, y] : c.lines)
        pdf.add_text(page, text, 32, y);
    for (const auto& p : c.placed)
        pdf.add_line(page, p.runs, p.x, p.y);
    auto reader = read(pdf, folder);

    auto [form_id, form_name] = reader->search_page_for_form_type(0, reader->form_list);
    EXPECT_EQ(form_id, c.form_id);
    EXPECT_EQ(form_name, c.form_name);
}

INSTANTIATE_TEST_SUITE_P(
    Drake, Recognition,
    ::testing::Values(
        RecognitionCase{"alone", {{"S_INC.LD", 752}}, false, "S_INC.LD", "Income"},
        RecognitionCase{"shown_twice",
                        {{"S_INC.LD", 100}, {"S_INC.LD", 752}},
                        false,
                        std::nullopt,
                        std::nullopt},
        RecognitionCase{"inside_a_longer_line",
                        {{"Continued on S_INC.LD", 752}},
                        false,
                        std::nullopt,
                        std::nullopt},
        RecognitionCase{"line_begins_with_label",
                        {{"S_INC.LD page 2", 752}},
                        false,
                        std::nullopt,
                        std::nullopt},
        // The search ignores case, the comparison with the mapping does not.
        RecognitionCase{"other_case", {{"s_inc.ld", 752}}, false, std::nullopt, std::nullopt},
        RecognitionCase{
            "no_label", {{"Wages and salaries", 752}}, false, std::nullopt, std::nullopt},
        // Two qualifying labels: the one later in the file wins, wherever it stands.
        RecognitionCase{
            "two_labels", {{"S_A.LD", 100}, {"S_INC.LD", 752}}, false, "S_A.LD", "Deductions"},
        RecognitionCase{"two_labels_other_file_order",
                        {{"S_A.LD", 100}, {"S_INC.LD", 752}},
                        true,
                        "S_INC.LD",
                        "Income"},
        // A label shown twice does not hide another one that qualifies.
        RecognitionCase{"twice_and_once",
                        {{"S_A.LD", 100}, {"S_A.LD", 300}, {"S_INC.LD", 752}},
                        false,
                        "S_INC.LD",
                        "Income"},
        // The search finds a label drawn in two runs of one font, or of two fonts, as one hit;
        // in two fonts the line holds two spans, whose texts are joined with a blank.
        RecognitionCase{"two_runs_of_one_font",
                        {},
                        false,
                        "S_INC.LD",
                        "Income",
                        {{{{"S_INC", "Helvetica", 9}, {".LD", "Helvetica", 9}}, 32, 752}}},
        RecognitionCase{"two_fonts",
                        {},
                        false,
                        std::nullopt,
                        std::nullopt,
                        {{{{"S_INC", "Helvetica", 9}, {".LD", "Helvetica-Bold", 9}}, 32, 752}}},
        // Drawn twice over itself, a third of a point apart (bold made by overprinting): the
        // two hits overlap on one line and are joined into one.
        RecognitionCase{"overprinted",
                        {},
                        false,
                        "S_INC.LD",
                        "Income",
                        {{{{"S_INC.LD", "Helvetica", 9}}, 32, 752},
                         {{{"S_INC.LD", "Helvetica", 9}}, 32.3, 752}}},
        // Twice on one baseline, apart or on one line: two hits, not joined.
        RecognitionCase{"twice_on_one_baseline",
                        {},
                        false,
                        std::nullopt,
                        std::nullopt,
                        {{{{"S_INC.LD", "Helvetica", 9}}, 32, 752},
                         {{{"S_INC.LD", "Helvetica", 9}}, 400, 752}}},
        RecognitionCase{"twice_on_one_line",
                        {},
                        false,
                        std::nullopt,
                        std::nullopt,
                        {{{{"S_INC.LD S_INC.LD", "Helvetica", 9}}, 32, 752}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrakeRecognition, FirstMemberCarryingTheLabelNamesTheForm) {
    Json m;
    m["Wages"] = form("S_INC.LD", true, {field("W-2", "A.EMP")});
    // The same label with another field id: the page holds a value for both ids, so the table
    // shows which member's fields were used.
    m["Wages again"] = form("S_INC.LD", true, {field("W-2", "B.EMP")});
    MappingOverride override_mapping(m);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_INC.LD");
    pdf.add_text_field("P.A.EMP", "First", std::nullopt);
    pdf.add_text_field("P.B.EMP", "Second", std::nullopt);
    auto reader = read_and_clean(pdf, folder);
    EXPECT_EQ(reader->search_page_for_form_type(0, reader->form_list).second, "Wages");
    // One row proves that the second member is not read as well; its value would have added
    // "Second".
    ASSERT_EQ(reader->dataframe_w2.row_count(), 1u);
    EXPECT_EQ(reader->dataframe_w2.cell(0, "Source Name").text(), "First");
}

// The inspector reports "C_INC.LD" unchanged, whereas the reader's processing turns it into
// "S_INC.LD". A page without a label gives an empty string, not an error.
TEST(DrakeRecognition, InspectorGivesTheLabelAsPrinted) {
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "C_INC.LD");
    organizer_page(pdf, "");
    std::string path = (folder.path() / "x.pdf").string();
    pdf.save(path);
    corvane::OrganizerDocument doc(path);
    EXPECT_EQ(corvane::inspect_drake_form_id(doc, 0), "C_INC.LD");
    EXPECT_EQ(corvane::inspect_drake_form_id(doc, 1), "");
}

struct YearCase {
    const char* name;
    // The two pages carry different years, so the result tells which page it came from.
    std::vector<std::pair<double, double>> first_page;   // points of texts "2023"
    std::vector<std::pair<double, double>> second_page;  // points of texts "2024"
    std::optional<std::string> year;
};

void PrintTo(const YearCase& c, std::ostream* os) {
    *os << c.name;
}

class Year : public ::testing::TestWithParam<YearCase> {};

// Only construction is needed here: the year is already set when read() returns, before any page
// is processed.
TEST_P(Year, FirstPageWithTextAtTheYearPointSetsIt) {
    const auto& c = GetParam();
    MappingOverride override_mapping(income_and_deductions_mapping());
    TempFolder folder;
    fixture::PdfBuilder pdf;
    int first = pdf.add_page();
    for (auto [x, y] : c.first_page)
        pdf.add_text(first, "2023", x, y);
    int second = pdf.add_page();
    for (auto [x, y] : c.second_page)
        pdf.add_text(second, "2024", x, y);
    auto reader = read(pdf, folder);
    EXPECT_EQ(reader->year, c.year);
}

// The year point is (32, 24). Text at (35, 27) lies 3 off in both directions and is accepted; at
// (35.2, 24) it is 3.2 off in x and is passed over, so the second page's text at (29, 21), again 3
// off, supplies "2024". When both pages qualify, the first wins. Without a match the year stays
// unset and is not an empty string.
INSTANTIATE_TEST_SUITE_P(
    Drake, Year,
    ::testing::Values(YearCase{"first_page", {{32, 24}}, {{32, 24}}, "2023"},
                      YearCase{"within_tolerance", {{35, 27}}, {}, "2023"},
                      YearCase{"outside_tolerance", {{35.2, 24}}, {{29, 21}}, "2024"},
                      YearCase{"none", {{100, 24}}, {{32, 60}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrakeConstruction, ClientNameFromTheFileNamePieces) {
    MappingOverride override_mapping(income_and_deductions_mapping());
    TempFolder folder;
    // The name is split at underscores, the first five pieces are dropped and the rest are joined
    // with blanks, the extension still attached. "a_b_c_d_e_f.pdf" has six pieces and leaves
    // "f.pdf"; with five or fewer nothing is left and the client name is empty.
    const std::pair<std::string, std::string> cases[] = {
        {"2024_Drake_Client_Organizer_0001_SMITH_JOHN.pdf", "SMITH JOHN.pdf"},
        {"a_b_c_d_e_f.pdf", "f.pdf"},
        {"a_b_c_d_e.pdf", ""},
        {"organizer.pdf", ""},
    };
    for (const auto& [file_name, client_name] : cases) {
        fixture::PdfBuilder pdf;
        organizer_page(pdf, "S_TPINFO.LD");
        auto reader = read(pdf, folder, {}, file_name);
        EXPECT_EQ(reader->client_name, client_name) << file_name;
        // The 4 is the length of ".pdf", which all the file names here end with.
        EXPECT_EQ(reader->file_name_without_extension, file_name.substr(0, file_name.size() - 4));
    }
}

TEST(DrakeConstruction, FailuresNameTheirCause) {
    TempFolder folder;
    std::ofstream(folder.path() / "not.pdf") << "Dear client, please find attached";
    // Opening the stream creates the file, and the temporary closes it at once, which leaves it
    // with zero bytes.
    std::ofstream(folder.path() / "empty.pdf");
    {
        // A valid mapping is in force here so that the document is the one possible cause of the
        // exception. The block ends its life before the broken mappings are installed; a
        // destructor running later would reset the override of another object.
        MappingOverride override_mapping(income_and_deductions_mapping());
        for (const char* name : {"not.pdf", "empty.pdf", "absent.pdf"}) {
            EXPECT_THROW(DrakeOrganizer(nullptr, name, folder.location(), {}),
                         corvane::DocumentError)
                << name;
        }
    }
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_INC.LD");
    pdf.save((folder.path() / "good.pdf").string());
    // One mapping member lacks "form_label" and the other lacks "fields"; both are otherwise well
    // formed. The PDF is good this time, so the error has to come from the mapping.
    Json no_label;
    no_label["Income"] = Json{{"required", true}, {"fields", Json::array()}};
    Json no_fields;
    no_fields["Income"] = Json{{"form_label", "C_INC.LD"}, {"required", true}};
    for (const Json& bad : {no_label, no_fields}) {
        MappingOverride override_mapping(bad);
        try {
            // This line is expected to throw; reaching the next one means that the broken mapping
            // was accepted.
            DrakeOrganizer reader(nullptr, "good.pdf", folder.location(), {});
            ADD_FAILURE() << "constructed with " << bad.dump();
        } catch (const corvane::MappingError& e) {
            // The message must quote the member's name, which is what lets a user find the broken
            // entry in the mapping file.
            EXPECT_NE(std::string(e.what()).find("'Income'"), std::string::npos) << e.what();
        }
    }
}

// No override is set, so the bundled drake.json is read. Continuation forms ("C_") and the
// identity form must not be offered: the first follow their "S_" form and the second is not an
// item form.
TEST(DrakeConstruction, BundledChecklistOffersTheItemFormsOnly) {
    auto entries = DrakeOrganizer::extract_keys_mappings_list();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().list_value, "Wages, Pensions and Gambling | S_INC.LD");
    for (const auto& e : entries) {
        // The 3 is the length of the separator " | ". In the first entry it stands at position 28,
        // so the label begins at 31.
        auto label = e.list_value.substr(e.list_value.find(" | ") + 3);
        EXPECT_TRUE(label.starts_with("S_")) << e.list_value;
        EXPECT_NE(label, "S_TPINFO.LD");
    }
}

// Nine labels, each required, each on its own page with one field: the dispatch table.
TEST(DrakeDispatch, EveryFormIdReachesItsTable) {
    const std::pair<const char*, const char*> forms[] = {
        {"S_TPINFO.LD", "Taxpayer Name"},
        {"S_INC.LD", "W-2"},
        {"S_INC2.LD", "1099-INT"},
        {"S_C.LD", "Business Name"},
        {"S_E.LD", "Property description"},
        {"S_F.LD", "Principal Product"},
        {"S_E2.LD", "K-1 1065"},
        {"S_A.LD", "Mortgage"},
        {"S_OTHER.LD", "Estimates"},
        {"S_D.LD", "Capital gains"},
    };
    Json m;
    fixture::PdfBuilder pdf;
    int n = 0;
    for (const auto& [label, name] : forms) {
        // The counter keeps the ids apart: the second form gets the id "F1.V", printed as the form
        // field "P1.F1.V" on page 1. With single digits no id is contained in another; from ten
        // upwards the "F" in front still separates "F1.V" from "F11.V".
        std::string id = "F" + std::to_string(n) + ".V";
        m[std::string("Form ") + label] = form(label, true, {field(name, id)});
        organizer_page(pdf, label);
        // The value repeats the label, so a value that lands in the wrong table shows which form
        // it came from.
        pdf.add_text_field("P" + std::to_string(n) + "." + id, std::string("value ") + label,
                           std::nullopt, n);
        ++n;
    }
    MappingOverride override_mapping(m);
    TempFolder folder;
    auto reader = read_and_clean(pdf, folder);

    // Joins the first two cells of each row, so that one comparison checks field name, value, row
    // order and row count.
    auto two_column = [](const Table& t) {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < t.row_count(); ++i) {
            rows.push_back(t.row(i)[0].text() + "=" + t.row(i)[1].text());
        }
        return rows;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(two_column(reader->dataframe_form_info), V{"Taxpayer Name=value S_TPINFO.LD"});
    EXPECT_EQ(two_column(reader->dataframe_w2), V{"W-2=value S_INC.LD"});
    EXPECT_EQ(two_column(reader->dataframe_interest_dividends), V{"1099-INT=value S_INC2.LD"});
    EXPECT_EQ(two_column(reader->dataframe_k1), V{"K-1 1065=value S_E2.LD"});
    // Two forms share this table, and their rows stand in page order.
    EXPECT_EQ(two_column(reader->dataframe_deductions),
              (V{"Mortgage=value S_A.LD", "Estimates=value S_OTHER.LD"}));
    const std::pair<const Table*, const char*> schedules[] = {
        {&reader->dataframe_schedule_c, "value S_C.LD"},
        {&reader->dataframe_schedule_e, "value S_E.LD"},
        {&reader->dataframe_schedule_f, "value S_F.LD"},
    };
    for (const auto& [table, description] : schedules) {
        ASSERT_EQ(table->row_count(), 1u);
        // For a schedule the field's value lands in the second cell as the description, not beside
        // its field name. The first cell must be a missing cell, which is distinct from the empty
        // text in the last three.
        EXPECT_EQ(table->row(0), (Table::Row{corvane::Cell::missing(), description, "", "", ""}));
    }
}

// `ticked` holds checklist texts of the form "member | label", and `wages` the source names
// expected in the W-2 table. An empty `wages` means that the page must not be read at all.
struct ContinuationCase {
    const char* name;
    bool s_required;
    std::vector<std::string> ticked;
    std::vector<std::string> wages;
};

void PrintTo(const ContinuationCase& c, std::ostream* os) {
    *os << c.name;
}

class Continuation : public ::testing::TestWithParam<ContinuationCase> {};

// A "C_INC.LD" page is written as "S_INC.LD" with the fields of its own member, when the
// "S_INC.LD" member is required or ticked.
TEST_P(Continuation, ReadWithItsOwnFieldsWhenTheSFormIsRequiredOrTicked) {
    const auto& c = GetParam();
    Json m;
    m["Identity"] = form("S_TPINFO.LD", true, {field("Taxpayer Name", "TP.NAME")});
    m["Income"] = form("S_INC.LD", c.s_required, {field("W-2", "W2_01.EMP")}, 1);
    // The two members differ in their field id, W2_01 against W2_07, which makes it visible whose
    // fields were read.
    m["Income (continued)"] = form("C_INC.LD", false, {field("W-2", "W2_07.EMP")}, 2);
    MappingOverride override_mapping(m);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "C_INC.LD");
    // This value belongs to the "S_INC.LD" member, whose page is not in the document. It is there
    // as a decoy: reading the page with the wrong member's fields would give "Acme Corp".
    pdf.add_text_field("S_INC.W2_01.EMP", "Acme Corp", std::nullopt);
    pdf.add_text_field("C_INC.W2_07.EMP", "Proseware Inc", std::nullopt);
    LogCapture log;
    // The log capture above has to exist before this call, since it collects nothing that was
    // logged earlier.
    auto reader = read_and_clean(pdf, folder, c.ticked);

    std::vector<std::string> wages;
    for (const auto& cell : reader->dataframe_w2.column_values("Source Name")) {
        wages.push_back(cell.text());
    }
    EXPECT_EQ(wages, c.wages);
    auto lines = log.lines();
    // The logged line joins the rewritten label with the name of the continuation member. It must
    // be present exactly when wages are expected, so a page left alone must not be announced as
    // found.
    bool found = std::find(lines.begin(), lines.end(),
                           "Found Form ID: S_INC.LD -> Income (continued)") != lines.end();
    EXPECT_EQ(found, !c.wages.empty());
}

// Ticking the continuation member itself has no effect: the page is looked up under the "S_INC.LD"
// label, and what counts is whether that member is required or ticked.
INSTANTIATE_TEST_SUITE_P(
    Drake, Continuation,
    ::testing::Values(
        ContinuationCase{"s_form_ticked", false, {"Income | S_INC.LD"}, {"Proseware Inc"}},
        ContinuationCase{"s_form_required", true, {}, {"Proseware Inc"}},
        ContinuationCase{"only_c_member_ticked", false, {"Income (continued) | C_INC.LD"}, {}},
        ContinuationCase{"nothing_ticked", false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three pages cover a required form, a form neither required nor ticked, and a ticked one.
TEST(DrakeProcessing, LogsPagesAndRecognisedForms) {
    MappingOverride override_mapping(income_and_deductions_mapping());
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_TPINFO.LD");
    organizer_page(pdf, "S_A.LD");  // not ticked: recognised but left alone
    organizer_page(pdf, "S_INC.LD");
    // The document has no form field for W-2, yet the check for it must still be logged, because
    // that line is written before the outcome is known.
    pdf.add_text_field("P.TP.NAME", "Jane Doe", std::nullopt);
    LogCapture log;
    auto reader = read(pdf, folder, {"Income | S_INC.LD"});
    reader->process_document_from_organizer();
    // Page 1 has no "Found Form ID" line although its label is recognised, since the line is
    // logged for forms that are going to be read.
    std::vector<std::string> wanted = {
        "Processing page 0",
        "Found Form ID: S_TPINFO.LD -> Identity",
        "Checking if form field has value: Taxpayer Name",
        "Processing page 1",
        "Processing page 2",
        "Found Form ID: S_INC.LD -> Income",
        "Checking if form field has value: W-2",
    };
    // Other records are filtered out, so new log lines with different beginnings do not disturb
    // the comparison, while the order of these three kinds is checked exactly.
    std::vector<std::string> seen;
    for (const auto& line : log.lines()) {
        if (line.starts_with("Processing page") || line.starts_with("Found Form ID") ||
            line.starts_with("Checking if")) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, wanted);
    EXPECT_TRUE(reader->dataframe_deductions.is_empty());
}

}  // namespace
