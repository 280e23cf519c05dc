/*
 * Tests the organizer reader on small PDFs drawn for each case, with a mapping whose fields sit at
 * round coordinates. A test places texts on those points, lets the reader walk the pages into its
 * tables, and checks either the raw tables or the rows exported after the clean-up. Most tests
 * share a fixture that installs the mapping before the reader is built; tests that need another
 * mapping install their own. A page is recognized by the form number near its bottom-right point,
 * and this number decides which table its texts go to. Further tests cover file names, sort keys,
 * progress texts, broken input and log records.
 */
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include "support/test_names.h"

#include "base/logging.h"
#include "lacerte_test_support.h"
#include "reading/document_entries.h"
#include "resources/zov_lacerte_organizer.h"
#include "support/lf_pattern.h"

namespace {

using corvane::Cell;
using corvane::lacerte_organizer;
using corvane::Table;
using lacerte_test::MappingOverride;
using lacerte_test::save_pdf;
using lacerte_test::TempFolder;
using lacerte_test::TestPage;
using lacerte_test::TextAt;
using nlohmann::ordered_json;

// Makes one mapping field whose text is looked up at the point (x, y), measured from the top-left
// corner. The nested pairs of strings and values become JSON objects.
ordered_json field(const std::string& name, double x, double y) {
    return {{"field_name", name},
            {"Label", {{"origin_coordinate", "top_left"}, {"bbox_x", x}, {"bbox_y", y}}}};
}

// Makes one mapping entry. The fields keep the order given, and that order counts: the schedule
// scan reads them one after another and may stop early.
ordered_json form(const std::string& id, bool required, int order, ordered_json fields) {
    return {{"form_id", id}, {"required", required}, {"order", order}, {"fields", fields}};
}

// A small mapping with the forms of the dispatch table, fields at round points. "K1 spaced"
// carries the K-1 number with a blank after the comma and is required.
ordered_json test_mapping() {
    // Several entries repeat a field name at a second point, so one page can hold two W-2 lines,
    // for example. Tests rely on the number of fields per form, so adding one changes their
    // expected row counts.
    ordered_json m;
    m["Info"] =
        form("1", true, 1,
             {field("TP First name and initial", 100, 100), field("TP Last name", 100, 120),
              field("TP E-mail address", 100, 140), field("SP First name and initial", 300, 100),
              field("SP Last name", 300, 120), field("SP E-mail address", 300, 140)});
    // "[[YEAR]]" is filled in at export with the year passed there: 2023 gives "2023 estimates".
    m["Deposits"] = form("3, 6", false, 2,
                         {field("No.", 40, 200), field("Voided check", 100, 200),
                          field("[[YEAR]] estimates", 100, 220)});
    m["Wages"] = form("10, 13.1, 13.2", false, 3,
                      {field("No.", 40, 200), field("W-2", 100, 200), field("W-2", 100, 220)});
    m["Interest"] =
        form("11, 12", false, 4,
             {field("No.", 40, 200), field("1099-INT", 100, 200), field("1099-INT", 100, 220)});
    // Two pairs of number and name, so a test can show that a complete first pair ends the scan.
    m["Business"] = form("16", false, 5,
                         {field("No.", 100, 200), field("Business Name", 100, 220),
                          field("No.", 100, 240), field("Business Name", 100, 260)});
    // One number but two descriptions, for the case where the scan can't stop early and the later
    // description replaces the earlier one.
    m["Rental"] = form("18", false, 6,
                       {field("No.", 100, 200), field("Description of Property", 100, 220),
                        field("Description of Property", 100, 240)});
    m["Farm"] =
        form("19", false, 7, {field("No.", 100, 200), field("Principal Product", 100, 220)});
    m["K1"] = form("20.1,20.2", false, 8,
                   {field("No.", 40, 200), field("K-1 1065", 100, 200), field("K-1 1065", 100, 220),
                    field("K-1 1120-S", 100, 240)});
    // Differs from the entry "K1" by one blank in the form number. The comparison is exact, so
    // these are two different forms.
    m["K1 spaced"] = form("20.1, 20.2", true, 9, {field("K-1 1065", 100, 200)});
    m["K1 trusts"] = form("20.3,20.4", false, 10, {field("K-1 1041", 100, 200)});
    m["Taxes"] = form("25", false, 11, {field("No.", 40, 200), field("Taxes", 100, 200)});
    // Shares the leading 25 with the entry before it; the page suffix alone sorts it later.
    m["Interest paid"] = form("25 p2", false, 12, {field("Mortgage", 100, 200)});
    return m;
}

// Collects the list text of each mapping entry, such as "Wages | 10, 13.1, 13.2", which is the
// form in which ticked entries are passed to the reader. Call it while the test's mapping is
// installed.
std::vector<std::string> all_items() {
    std::vector<std::string> items;
    for (const auto& e : lacerte_organizer::extract_keys_mappings_list())
        items.push_back(e.list_value);
    return items;
}

// Prints `pages` as `name` into its own folder and constructs a reader over it.
struct Organizer {
    // Declared before the reader, and members are destroyed in reverse order, so the reader goes
    // first and the folder with its PDF afterwards.
    TempFolder folder;
    std::unique_ptr<lacerte_organizer> reader;

    // Leaving out the items ticks every form, while an empty vector ticks none. The two must not
    // be confused, since tests of required forms depend on the empty one.
    Organizer(const std::vector<TestPage>& pages,
              std::optional<std::vector<std::string>> items = {},
              const std::string& name = "Organizer-1001-Smith.pdf") {
        // The PDF has to be on disk first, because constructing a reader over an absent file
        // throws.
        save_pdf(folder.path() / name, pages);
        reader = std::make_unique<lacerte_organizer>(nullptr, name, folder.location(),
                                                     items ? *items : all_items());
    }
    lacerte_organizer& operator*() { return *reader; }
    lacerte_organizer* operator->() { return reader.get(); }

    // The run's order after the page walk.
    Table rows(bool single_row = false, bool suppress = false, const std::string& year = "2023") {
        // The walk writes a schedule row for each field it passes, so the clean-up has to follow
        // before the export; otherwise one business would appear several times.
        reader->process_document_from_organizer();
        reader->remove_duplicates();
        reader->remove_rows_with_empty_values({"Prior Year"});
        reader->remove_schedule_columns();
        // The year passed here goes into the texts and need not be the one printed in the PDF: a
        // 2023 organizer exported with "2021" gives "2021 estimates".
        return reader->create_export_dataframe(single_row, year, suppress);
    }
};

// Takes the document texts in row order, so comparing the result also checks the sorting.
std::vector<std::string> documents(const Table& rows) {
    std::vector<std::string> out;
    for (const auto& cell : rows.column_values("Documents"))
        out.push_back(cell.text());
    return out;
}

class LacerteReader : public ::testing::Test {
  protected:
    // As a member it is in place before the test body runs and stays until after it. Its
    // destructor clears the override and doesn't restore an earlier one, so a second override
    // inside such a test would leave the rest of the test without this mapping.
    MappingOverride mapping{test_mapping()};
};

// The name is cut at its dashes. Without a dash there is no second piece and the number is
// missing; two dashes in a row give a second piece that is there but empty.
TEST_F(LacerteReader, ClientNumberIsTheSecondPieceOfTheFileName) {
    struct Case {
        std::string file;
        std::optional<std::string> client_number;
    };
    const Case cases[] = {
        {"Organizer-1001.pdf", "1001"}, {"2023 Org-1002-Smith-Jones.pdf", "1002"},
        {"Org-1003-A.B-C.pdf", "1003"}, {"Smith.pdf", std::nullopt},
        {"Org--Smith.pdf", ""},
    };
    for (const auto& c : cases) {
        Organizer org({{"1", {{"2023", 23, 40}}}}, std::nullopt, c.file);
        EXPECT_EQ(org->client_number, c.client_number) << c.file;
        const Table rows = org.rows(true);
        // A missing number must become a missing cell, which is not equal to a cell with an empty
        // text.
        EXPECT_EQ(rows.cell(0, "Client Number"), c.client_number ? Cell(*c.client_number) : Cell())
            << c.file;
    }
}

// An empty year and a missing one mean different things: empty says that a form "1" page was found
// with nothing at the year point, missing says that there was no such page.
TEST_F(LacerteReader, YearComesFromTheFirstPageOfFormOne) {
    struct Case {
        const char* what;
        std::vector<TestPage> pages;
        std::optional<std::string> year;
    };
    // The year point is (23, 40). The text at (26, 43) is exactly 3 points off both ways and still
    // counts; the one at 26.5 is 3.5 points off and doesn't. In the last case the year on the "11,
    // 12" page is ignored although it comes first.
    const Case cases[] = {
        {"printed", {{"1", {{"2023", 23, 40}}}}, "2023"},
        {"within 3 points", {{"1", {{"2022", 26, 43}}}}, "2022"},
        {"beyond 3 points", {{"1", {{"2022", 26.5, 40}}}}, ""},
        {"empty year point", {{"1", {{"Smith", 100, 100}}}}, ""},
        {"no form 1 page", {{"11, 12", {{"2023", 23, 40}}}}, std::nullopt},
        {"first form 1 page wins",
         {{"11, 12", {{"2019", 23, 40}}}, {"1", {{"2022", 23, 40}}}, {"1", {{"2021", 23, 40}}}},
         "2022"},
    };
    for (const auto& c : cases) {
        Organizer org(c.pages);
        EXPECT_EQ(org->year, c.year) << c.what;
    }
}

// A shift of the form number from its usual corner, in points, and whether it should still be
// read.
struct ShiftCase {
    double dx;
    double dy;
    bool found;
};

// GoogleTest finds this function by the type of its argument and uses it to show the case in
// failure messages. It has to stay in the same namespace as ShiftCase.
void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << "shift (" << c.dx << ", " << c.dy << ")" << (c.found ? " found" : " not found");
}

// Joins the fixture with the mapping to a test parameter, so each shift runs with the mapping
// installed.
class FormNumberTolerance : public LacerteReader,
                            public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(FormNumberTolerance, FormNumberIsReadWithin20PointsAcrossAnd3Down) {
    const auto c = GetParam();
    // The page has no other text, so a form number out of reach can't be replaced by something
    // else.
    Organizer org({{"16", {}, c.dx, c.dy}});
    auto [form_id, form_name] = org->search_page_for_form_type(org->doc->page_text(0));
    if (c.found) {
        EXPECT_EQ(form_id, "16");
        EXPECT_EQ(form_name, std::optional<std::string>("Business"));
    } else {
        // A page without a recognized number gives an empty id together with a missing name.
        EXPECT_EQ(form_id, "");
        EXPECT_EQ(form_name, std::nullopt);
    }
}

// The values lie just inside and just outside each limit. The case (-19.9, 2.9) shows that the two
// directions are judged separately: its straight distance is about 20.1 points, yet it must be
// found.
INSTANTIATE_TEST_SUITE_P(Shifts, FormNumberTolerance,
                         ::testing::Values(ShiftCase{0, 0, true}, ShiftCase{-19.9, 0, true},
                                           ShiftCase{19.9, 0, true}, ShiftCase{0, 2.9, true},
                                           ShiftCase{0, -2.9, true}, ShiftCase{-19.9, 2.9, true},
                                           ShiftCase{-20.5, 0, false}, ShiftCase{20.5, 0, false},
                                           ShiftCase{0, 3.5, false}, ShiftCase{0, -3.5, false}),
                         corvane::test::numbered_names([](const ShiftCase& c) {
                             // Adds the expected outcome to the numbered test name.
                             return std::string(c.found ? "found" : "missed");
                         }));

// A form number may be split over two text blocks; this checks that its pieces are put together
// again.
TEST_F(LacerteReader, LinesAtTheFormNumberPointInDifferentBlocksJoin) {
    TempFolder folder;
    fixture::PdfBuilder pdf;
    const int p = pdf.add_page();
    // Two short lines, one above the other, whose bottom-right corners both lie near the point.
    pdf.add_text(p, "11,", 566, 55, fixture::Corner::bottom_right, 5);
    // Seen from (576.5, 57), this corner is 9.5 across and 2.5 down, and the one before it -10.5
    // across and -2 down, so both are within the limits of 20 and 3.
    pdf.add_text(p, "12", 586, 59.5, fixture::Corner::bottom_right, 5);
    pdf.add_text(p, "Chase", 100, 200);
    pdf.save((folder.path() / "Org-1-A.pdf").string());
    lacerte_organizer reader(nullptr, "Org-1-A.pdf", folder.location(), all_items());
    // The fixture must hold the two pieces as the first lines of two separate blocks.
    std::vector<std::string> first_lines;
    // Takes the first span of each block's first line. Blocks without lines are skipped, because
    // indexing their empty line list would be undefined.
    for (const auto& block : reader.doc->page_text(0).blocks) {
        if (!block.lines.empty())
            first_lines.push_back(block.lines[0].spans.at(0).text);
    }
    // If the two pieces ended up in one block, the checks below would pass without testing the
    // joining, so the test stops here.
    ASSERT_EQ(first_lines, (std::vector<std::string>{"11,", "12", "Chase"}));

    auto [form_id, form_name] = reader.search_page_for_form_type(reader.doc->page_text(0));
    // The pieces are joined with a blank, "11," and "12" to "11, 12", which is exactly how the
    // mapping spells the number. Without the blank no form would match.
    EXPECT_EQ(form_id, "11, 12");
    EXPECT_EQ(form_name, std::optional<std::string>("Interest"));
    reader.process_document_from_organizer();
    // One row comes from the bank name at (100, 200); the other two fields of the form are empty
    // and add nothing.
    EXPECT_EQ(reader.dataframe_interest_dividends.row_count(), 1u);
}

TEST_F(LacerteReader, DispatchComparesTheFormNumberExactly) {
    const std::vector<TextAt> k1 = {{"Riverbend Partners LP", 100, 200}};
    // With a blank after the comma the page names the required "K1 spaced" form but reaches no
    // writer; "11,12" without its blank names no form at all.
    Organizer spaced({{"20.1, 20.2", k1}, {"11,12", k1}});
    // Recognizing a form and writing it are separate steps: the mapping supplies a name here,
    // while the choice of the table compares the number text again.
    auto [form_id, form_name] = spaced->search_page_for_form_type(spaced->doc->page_text(0));
    EXPECT_EQ(form_id, "20.1, 20.2");
    EXPECT_EQ(form_name, std::optional<std::string>("K1 spaced"));
    EXPECT_EQ(spaced->search_page_for_form_type(spaced->doc->page_text(1)).second, std::nullopt);
    spaced->process_document_from_organizer();
    EXPECT_TRUE(spaced->dataframe_k1.is_empty());
    EXPECT_TRUE(spaced->dataframe_interest_dividends.is_empty());

    // The counterpart: the same text under the number without a blank reaches the table, so the
    // empty result above is due to the number alone.
    Organizer exact({{"20.1,20.2", k1}});
    exact->process_document_from_organizer();
    EXPECT_EQ(exact->dataframe_k1.rows(),
              (std::vector<Table::Row>{{"20.1,20.2", "K-1 1065", "Riverbend Partners LP"}}));
}

// The first reader gets an empty list, the second a single ticked form; the pages are the same, so
// any difference comes from the ticks.
TEST_F(LacerteReader, OnlyRequiredOrTickedFormsAreWritten) {
    const std::vector<TestPage> pages = {{"1", {{"John", 100, 100}}},
                                         {"10, 13.1, 13.2", {{"Acme", 100, 200}}},
                                         {"11, 12", {{"Chase", 100, 200}}}};
    Organizer none(pages, std::vector<std::string>{});
    none->process_document_from_organizer();
    // The identity form is required and needs no tick. It has six fields and keeps the empty ones,
    // so one filled field still gives six rows.
    EXPECT_EQ(none->dataframe_form_info.row_count(), 6u);
    EXPECT_TRUE(none->dataframe_wages_pension_gambling.is_empty());
    EXPECT_TRUE(none->dataframe_interest_dividends.is_empty());

    // The item joins the entry's name and its form number with " | ".
    Organizer wages(pages, std::vector<std::string>{"Wages | 10, 13.1, 13.2"});
    wages->process_document_from_organizer();
    EXPECT_EQ(wages->dataframe_wages_pension_gambling.row_count(), 1u);
    EXPECT_TRUE(wages->dataframe_interest_dividends.is_empty());
}

TEST(LacerteMapping, FirstMemberNamesTheFormAndEitherMakesItRequired) {
    ordered_json m;
    // Two entries share the number 25. The first gives the name and the fields to read, and the
    // second, being required, is enough to have the page written with nothing ticked.
    m["Taxes A"] = form("25", false, 1, {field("Taxes", 100, 200)});
    m["Taxes B"] = form("25", true, 2, {field("Other taxes", 100, 300)});
    // Installed by the test itself, which is why it doesn't use the shared fixture.
    MappingOverride mapping(m);
    Organizer org({{"25", {{"County", 100, 200}, {"City", 100, 300}}}}, std::vector<std::string>{});
    EXPECT_EQ(org->search_page_for_form_type(org->doc->page_text(0)).second,
              std::optional<std::string>("Taxes A"));
    // The text at (100, 300) belongs to the second entry's field and must not show up, as only the
    // first entry's fields are read.
    org->process_document_from_organizer();
    EXPECT_EQ(org->dataframe_itemized_deductions.rows(),
              (std::vector<Table::Row>{{"25", "Taxes", "County"}}));
}

TEST_F(LacerteReader, RowWritersApplyTheirNumberAndEmptyRules) {
    // Most pages have "1" printed at their number field, so the tables show whether a writer drops
    // that field or keeps it.
    Organizer org({
        {"1", {{"John A.", 100, 100}}},
        {"3, 6", {{"1", 40, 200}, {"First Bank", 100, 200}}},
        {"10, 13.1, 13.2", {{"1", 40, 200}, {"Acme Corp", 100, 200}}},
        {"11, 12", {{"1", 40, 200}, {"Chase Bank", 100, 200}}},
        {"20.1,20.2", {{"1", 40, 200}, {"Riverbend LP", 100, 200}}},
        {"25", {{"1", 40, 200}, {"Travis County", 100, 200}}},
    });
    org->process_document_from_organizer();
    using Rows = std::vector<Table::Row>;
    // Identity keeps empty values.
    EXPECT_EQ(org->dataframe_form_info.rows(), (Rows{{"1", "TP First name and initial", "John A."},
                                                     {"1", "TP Last name", ""},
                                                     {"1", "TP E-mail address", ""},
                                                     {"1", "SP First name and initial", ""},
                                                     {"1", "SP Last name", ""},
                                                     {"1", "SP E-mail address", ""}}));
    // Direct deposits keep the field name only.
    EXPECT_EQ(org->dataframe_direct_deposits.rows(), (Rows{{"3, 6", "Voided check", ""}}));
    // "No." gives no row, nor does an empty second W-2 / K-1 line.
    EXPECT_EQ(org->dataframe_wages_pension_gambling.rows(),
              (Rows{{"10, 13.1, 13.2", "W-2", "Acme Corp"}}));
    EXPECT_EQ(org->dataframe_k1.rows(), (Rows{{"20.1,20.2", "K-1 1065", "Riverbend LP"}}));
    EXPECT_EQ(org->dataframe_itemized_deductions.rows(), (Rows{{"25", "Taxes", "Travis County"}}));
    // Interest and dividends keep a filled "No." field.
    EXPECT_EQ(org->dataframe_interest_dividends.rows(),
              (Rows{{"11, 12", "No.", "1"}, {"11, 12", "1099-INT", "Chase Bank"}}));
}

// Compares the tables before and after the clean-up, because the scan leaves repeated rows on
// purpose of neither layout and relies on their removal.
TEST_F(LacerteReader, ScheduleScanStopsWhenNumberAndDescriptionAreFilled) {
    Organizer org({
        // Number and name first: the later "No." and "Business Name" fields are not read.
        {"16", {{"1", 100, 200}, {"Acme LLC", 100, 220}, {"9", 100, 240}, {"Other", 100, 260}}},
        // No number: every field is read and the last description field decides.
        {"18", {{"Cabin", 100, 220}, {"Lake house", 100, 240}}},
        // The same farm twice, and another farm with the same product.
        {"19", {{"1", 100, 200}, {"Corn", 100, 220}}},
        {"19", {{"1", 100, 200}, {"Corn", 100, 220}}},
        {"19", {{"2", 100, 200}, {"Corn", 100, 220}}},
    });
    org->process_document_from_organizer();
    using Rows = std::vector<Table::Row>;
    // One row is written per field of the form, four here, and all are alike because the first
    // pair was complete.
    EXPECT_EQ(org->dataframe_schedule_c.rows(),
              Rows(4, Table::Row{"16", "1", "Acme LLC", "", "", ""}));
    // Three fields give three equal rows. They hold the second description because an empty number
    // keeps the scan going to the end.
    EXPECT_EQ(org->dataframe_schedule_e.rows(),
              Rows(3, Table::Row{"18", "", "Lake house", "", "", ""}));
    // Two fields on each of three pages.
    EXPECT_EQ(org->dataframe_schedule_f.row_count(), 6u);

    // Has to run before the export; it brings equal rows down to one.
    org->remove_duplicates();
    org->remove_rows_with_empty_values({"Prior Year"});
    org->remove_schedule_columns();
    // The trailing columns, empty in the rows above, are gone, leaving the form, the number and
    // the description.
    EXPECT_EQ(org->dataframe_schedule_c.columns(),
              (std::vector<std::string>{"Form ID", "Entity Number", "Entity Description"}));
    EXPECT_EQ(org->dataframe_schedule_c.rows(), (Rows{{"16", "1", "Acme LLC"}}));
    EXPECT_EQ(org->dataframe_schedule_e.rows(), (Rows{{"18", "", "Lake house"}}));
    // Number and description together tell farms apart: the repeated farm 1 becomes one row, and
    // farm 2 stays although its product is the same.
    EXPECT_EQ(org->dataframe_schedule_f.rows(), (Rows{{"19", "1", "Corn"}, {"19", "2", "Corn"}}));
}

// Pages out of form-number order, K-1 names in mixed case, and the same deduction page twice.
std::vector<TestPage> entry_pages() {
    // The amount at (100, 220) fills the estimates field, but it must not appear in an entry,
    // since deposit rows keep just the field name.
    return {
        {"25 p2", {{"Wells Fargo", 100, 200}}},
        {"3, 6", {{"First Bank", 100, 200}, {"400.00", 100, 220}}},
        {"20.3,20.4", {{"Zeta Trust", 100, 200}}},
        {"20.1,20.2", {{"beta LP", 100, 200}, {"Zeta LP", 100, 220}, {"Alpha Inc", 100, 240}}},
        {"18", {{"1", 100, 200}, {"Cabin", 100, 220}}},
        {"16", {{"1", 100, 200}, {"Acme LLC", 100, 220}}},
        {"19", {{"1", 100, 200}, {"Corn", 100, 220}}},
        {"25", {{"County", 100, 200}}},
        {"25", {{"County", 100, 200}}},
        {"11, 12", {{"Chase", 100, 200}}},
        {"10, 13.1, 13.2", {{"Acme Corp", 100, 200}}},
        {"1",
         {{"2023", 23, 40}, {"John A.", 100, 100}, {"Smith", 100, 120}, {"j@x.com", 100, 140}}},
    };
}

// The sort keys of the forms run 3, 10, 11, 16, 18, 19, 20.1, 20.3, 25 and 25.2. Within a form the
// label decides before the name, so "K-1 1120-S" follows both "K-1 1065" lines. "Zeta" precedes
// "beta" because capitals sort first, and the repeated deduction stays twice.
TEST_F(LacerteReader, EntriesFollowTheFormNumberThenTheirText) {
    Organizer org(entry_pages());
    EXPECT_EQ(
        documents(org.rows()),
        (std::vector<std::string>{
            "2023 estimates", "Voided check", "W-2: Acme Corp", "1099-INT: Chase",
            "Business: Acme LLC", "Rent & Royalties: Cabin", "Farm: Corn", "K-1 1065: Zeta LP",
            "K-1 1065: beta LP", "K-1 1120-S: Alpha Inc", "K-1 1041: Zeta Trust", "Taxes: County",
            "Taxes: County", "Mortgage: Wells Fargo"}));
}

// The order is the same as with labels, so dropping them must not change the sorting. The year
// differs from the printed one to show that the argument is used.
TEST_F(LacerteReader, SuppressedLabelsKeepBusinessAndFarm) {
    Organizer org(entry_pages());
    EXPECT_EQ(
        documents(org.rows(false, true, "2021")),
        (std::vector<std::string>{"2021 estimates", "Voided check", "Acme Corp", "Chase",
                                  "Business: Acme LLC", "Cabin", "Farm: Corn", "Zeta LP", "beta LP",
                                  "Alpha Inc", "Zeta Trust", "County", "County", "Wells Fargo"}));
}

TEST_F(LacerteReader, OneRowPerOrganizerCarriesTheIdentity) {
    Organizer org(entry_pages());
    const Table rows = org.rows(true);
    // Row 0 is read below, so the test must stop if there is none.
    ASSERT_EQ(rows.row_count(), 1u);
    EXPECT_EQ(rows.columns(), corvane::document_list_columns());
    // A processed identity page with empty spouse fields gives empty texts, not missing cells.
    EXPECT_EQ(rows.row(0),
              (Table::Row{"1001", "Organizer-1001-Smith", "John A.", "Smith", "j@x.com", "", "", "",
                          "2023 estimates\nVoided check\nW-2: Acme Corp\n1099-INT: Chase\n"
                          "Business: Acme LLC\nRent & Royalties: Cabin\nFarm: Corn\n"
                          "K-1 1065: Zeta LP\nK-1 1065: beta LP\nK-1 1120-S: Alpha Inc\n"
                          "K-1 1041: Zeta Trust\nTaxes: County\nTaxes: County\n"
                          "Mortgage: Wells Fargo"}));
}

// The export is called without a page walk, so it works on empty tables.
TEST_F(LacerteReader, WithoutEntriesOrIdentityPage) {
    Organizer org(std::vector<TestPage>{{"11, 12", {}}});
    const Table single = org->create_export_dataframe(true, "2023", false);
    ASSERT_EQ(single.row_count(), 1u);
    // The layout with one row per organizer still gives its row when there is nothing to list, and
    // the documents cell holds an empty text instead of being missing.
    EXPECT_EQ(single.cell(0, "Documents"), Cell(""));
    // Without a processed identity page names and e-mail addresses are missing.
    EXPECT_EQ(single.cell(0, "Taxpayer First Name"), Cell());
    EXPECT_EQ(single.cell(0, "Spouse Email"), Cell());
    // With one row per entry, no entries means no rows.
    EXPECT_EQ(org->create_export_dataframe(false, "2023", false).row_count(), 0u);
}

// Rows are appended straight to the tables, which allows values that the page walk might not
// produce, such as blanks or a missing cell.
TEST_F(LacerteReader, BlankNamesLeaveOnlyTheTablesThatAreCleaned) {
    Organizer org(std::vector<TestPage>{{"11, 12", {}}});
    org->dataframe_k1.append_row({"20.1,20.2", "K-1 1065", "   "});
    // The pipe character comes out as a colon in the entry: "a|b" becomes "a:b".
    org->dataframe_k1.append_row({"20.1,20.2", "K-1 1065", "a|b"});
    org->dataframe_wages_pension_gambling.append_row({"10, 13.1, 13.2", "W-2", " "});
    // A missing cell counts as empty just like blanks do.
    org->dataframe_interest_dividends.append_row({"11, 12", "1099-INT", Cell()});
    org->dataframe_itemized_deductions.append_row({"25", "Taxes", "  "});
    // Added twice with an empty value: this table is neither cleared of repeats nor of empty
    // values, so both lines reach the export.
    org->dataframe_direct_deposits.append_row({"3, 6", "Voided check", ""});
    org->dataframe_direct_deposits.append_row({"3, 6", "Voided check", ""});
    org->remove_duplicates();
    org->remove_rows_with_empty_values({"Prior Year"});
    org->remove_schedule_columns();
    // The itemized deduction of blanks stays in its table but names nothing: no entry.
    EXPECT_EQ(org->dataframe_itemized_deductions.row_count(), 1u);
    EXPECT_EQ(documents(org->create_export_dataframe(false, "2023", false)),
              (std::vector<std::string>{"Voided check", "Voided check", "K-1 1065: a:b"}));
}

// The key is the first number in the id. A page suffix adds its number divided by ten, so "25 p2"
// gives 25.2 and "5 p12" gives 5 + 1.2 = 6.2; "cont" adds 0.01, which keeps "14 cont" right behind
// 14. Blanks around the number don't matter.
TEST(LacerteFormNumberKey, KeysOfTheDispatchTable) {
    const std::pair<const char*, double> cases[] = {
        {"1", 1},   {"1 p2", 1.2},   {"3, 6", 3},     {"10, 13.1, 13.2", 10}, {"11, 12", 11},
        {"16", 16}, {"18", 18},      {"19", 19},      {"20.1,20.2", 20.1},    {"20.3,20.4", 20.3},
        {"25", 25}, {"25 p2", 25.2}, {"25 p3", 25.3}, {"14 cont", 14.01},     {"5 p12", 6.2},
        {" 7 ", 7},
    };
    for (const auto& [form_id, key] : cases) {
        // Compared with a tolerance, since sums such as 5 + 1.2 need not be exact in floating
        // point.
        EXPECT_NEAR(lacerte_organizer::extract_first_number_from_form_id(form_id), key, 1e-9)
            << form_id;
    }
}

TEST_F(LacerteReader, PageProgressNamesEveryPage) {
    // Stands in for the reader's parent and stores each progress text. It is declared before the
    // reader, so it outlives the reader that holds a pointer to it.
    struct Recorder : corvane::ReaderParent {
        std::vector<std::string> texts;
        void set_page_progress(const std::string& text) override { texts.push_back(text); }
    } parent;
    TempFolder folder;
    // The third page has no form number, yet it must be reported too: progress counts pages, not
    // recognized forms.
    save_pdf(folder.path() / "Org-7-B.pdf", {{"1", {}}, {"11, 12", {}}, {"", {}}});
    lacerte_organizer reader(&parent, "Org-7-B.pdf", folder.location(), {});
    reader.process_document_from_organizer();
    EXPECT_EQ(parent.texts, (std::vector<std::string>{"Org: Org-7-B | Processing page 1 of 3",
                                                      "Org: Org-7-B | Processing page 2 of 3",
                                                      "Org: Org-7-B | Processing page 3 of 3"}));
}

// The constructor itself must throw, both for a file that is no real PDF and for one that doesn't
// exist, so no half-built reader is left to use.
TEST_F(LacerteReader, ConstructionFailsOnABrokenPdf) {
    TempFolder folder;
    std::ofstream(folder.path() / "Broken-1-A.pdf") << "%PDF-1.7\nnot really a PDF\n";
    EXPECT_THROW(lacerte_organizer(nullptr, "Broken-1-A.pdf", folder.location(), {}),
                 std::exception);
    EXPECT_THROW(lacerte_organizer(nullptr, "Absent-1-A.pdf", folder.location(), {}),
                 std::exception);
}

TEST(LacerteMapping, AFormWithoutFieldsCannotBeWritten) {
    ordered_json m;
    // The entry lacks the "fields" key altogether, which is not the same as an empty list.
    m["Wages"] = {{"form_id", "10, 13.1, 13.2"}, {"required", true}};
    MappingOverride mapping(m);
    Organizer org({{"10, 13.1, 13.2", {{"Acme", 100, 200}}}});
    // Building the reader has to succeed; the error comes when the page is written and its fields
    // are needed.
    EXPECT_THROW(org->process_document_from_organizer(), corvane::MappingError);
}

// Captures the Lacerte logger's records at `level` for the life of the object.
class CapturedLog {
  public:
    // The members are initialized in the order they are declared, not in the order of this list:
    // log_ has to exist before its level is read, and text_ before the sink that writes into it.
    explicit CapturedLog(spdlog::level::level_enum level)
        : log_(corvane::logging::get(corvane::logging::lacerte_logger)),
          old_level_(log_->level()),
          sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
        fixture::set_lf_pattern(*sink_, "%l - %v");
        // The logger is shared, so the sink is added to those it already has instead of replacing
        // them.
        log_->sinks().push_back(sink_);
        log_->set_level(level);
    }
    ~CapturedLog() {
        // Removes the last sink, which is this object's own only if later ones are already gone.
        // Captures of the same logger must therefore end in reverse order.
        log_->sinks().pop_back();
        log_->set_level(old_level_);
    }
    // Returns a copy of what has been logged since construction; reading doesn't empty the buffer.
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::logger> log_;
    spdlog::level::level_enum old_level_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// The clean-up writes its records at the debug level only.
TEST_F(LacerteReader, CleanUpWritesDebugRecordsOnly) {
    Organizer org({{"1", {{"2023", 23, 40}, {"John A.", 100, 100}}},
                   {"20.1,20.2", {{"Riverbend LP", 100, 200}}}});
    // Runs before a capture starts, so records of the page walk stay out of the comparison.
    org->process_document_from_organizer();
    {
        // The inner block ends this capture and restores the level before the next one begins.
        CapturedLog info(spdlog::level::info);
        org->remove_duplicates();
        org->remove_rows_with_empty_values({"Prior Year"});
        EXPECT_EQ(info.text(), "");
    }
    CapturedLog debug(spdlog::level::debug);
    org->remove_schedule_columns();
    // The whole text is compared, so a second record or another level would fail the test.
    EXPECT_EQ(debug.text(), "debug - Removing schedule columns\n");
}

}  // namespace
