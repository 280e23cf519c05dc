// The UltraTax reader on small built organizers: identity, field reading, recognition, the
// section writers, clean-up and entries.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_names.h"

#include "reading/document_entries.h"
#include "resources/ultratax/ultratax_test_support.h"

namespace {

using corvane::Cell;
using corvane::Table;
using corvane::ultratax_organizer;
using ultratax_test::documents;
using ultratax_test::Json;
using ultratax_test::LogCapture;
using ultratax_test::Organizer;

// ---------------------------------------------------------------------------------------------
// Year and client number

struct IdentityCase {
    const char* what;
    std::vector<std::string> names;  // field names in form order
    // The empty client is the marker the test branches on, so a successful case must give a
    // client.
    std::string year, client;        // expected; empty client: construction fails
};

class IdentityFromFieldNames : public ::testing::TestWithParam<IdentityCase> {};

// Builds an organizer from the field names alone and checks what construction derives from them,
// or the message it fails with.
TEST_P(IdentityFromFieldNames, FirstUsableCsieorgNameGivesYearAndClient) {
    const auto& c = GetParam();
    Organizer org;
    org.page("1");
    for (const auto& name : c.names)
        org.field(name, std::nullopt, std::string("x"));
    if (c.client.empty()) {
        // The exception is caught by hand because its text is checked. An exception of another
        // type is not caught here and fails the test as well.
        try {
            org.read();
            FAIL() << "construction should fail";
        } catch (const corvane::UltraTaxIdentityError& e) {
            // The failure names the file, and a file without any field says so.
            EXPECT_EQ(std::string(e.what()),
                      c.names.empty()
                          ? "organizer.pdf has no form fields (printed flat or re-printed?)"
                          : "organizer.pdf: Client number and year not found in form fields data");
        }
        return;
    }
    auto reader = org.read();
    EXPECT_EQ(reader->year, c.year);
    EXPECT_EQ(reader->client_number, c.client);
    // The prefix is put together from the parsed parts, and field lookups build their names on it.
    EXPECT_EQ(reader->field_prefix, "CSIEORG" + c.year + "_" + c.client);
}

// In the first case neither "CoverNotes" nor "CSIEORG2024" has an underscore, so the third name
// decides. In "xCSIEORG2024_55_1_1_1" the first piece is "xCSIEORG2024"; dropping the seven
// characters "xCSIEOR" leaves "G2024" as the year.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityFromFieldNames,
    ::testing::Values(
        IdentityCase{"first_without_underscore_passed_over",
                     {"CoverNotes", "CSIEORG2024", "CSIEORG2023_7781_101_1_001"},
                     "2023",
                     "7781"},
        // Under a parent field the name is read from "CSIEORG" on; without one, the first
        // piece loses its first seven characters, whatever they are.
        IdentityCase{"csieorg_after_a_parent", {"Page1.xCSIEORG2024_55_1_1_1"}, "2024", "55"},
        IdentityCase{"csieorg_after_other_text", {"xCSIEORG2024_55_1_1_1"}, "G2024", "55"},
        IdentityCase{"client_runs_to_the_end", {"CSIEORG2024_SMITHJ"}, "2024", "SMITHJ"},
        IdentityCase{"year_not_tested", {"CSIEORGabc_12_1"}, "abc", "12"},
        IdentityCase{"case_sensitive", {"csieorg2024_1001_1_1_1", "Name_2"}, "", ""},
        IdentityCase{"no_fields_at_all", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------------------------
// Client name

struct NameCase {
    // No value means a field without a default value; an empty string means a default that is
    // there but blank. Both have to count as a missing name.
    std::optional<std::string> first, last;
    std::string name;
    std::string warning;  // "" for none
};

class ClientName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClientName, SubstitutesAndWarnsForMissingNames) {
    const auto& c = GetParam();
    Organizer org;
    org.page("1");
    org.value("1", 1, "03", "someone@example.com");
    // A name that is missing still has a field: its current value must not count.
    org.pdf.add_text_field("CSIEORG2024_1001_1_1_01", std::string("Typed First"), c.first);
    org.pdf.add_text_field("CSIEORG2024_1001_1_1_02", std::string("Typed Last"), c.last);
    // The capture has to exist before read(), because the names are resolved and the warnings
    // logged during construction.
    LogCapture log;
    auto reader = org.read();
    EXPECT_EQ(reader->client_name, c.name);
    std::vector<std::string> expected;
    if (!c.warning.empty())
        expected.push_back("organizer.pdf: " + c.warning);
    EXPECT_EQ(log.warnings(), expected);
}

// The separator differs by case: with at least one name present it is " , " with a space before
// the comma, with both missing it is ", ". The second and third rows cover an absent default and a
// blank one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientName,
    ::testing::Values(NameCase{"Ada", "Lovelace", "Lovelace , Ada", ""},
                      NameCase{"Ada", std::nullopt, "NoLastName , Ada", "Last Name not found."},
                      NameCase{"", "Lovelace", "Lovelace , NoFirstName", "First Name not found."},
                      NameCase{std::nullopt, std::nullopt, "NoLastName, NoFirstName",
                               "Both First Name and Last Name not found."}),
    corvane::test::numbered_names([](const NameCase& c) { return c.name; }));

// ---------------------------------------------------------------------------------------------
// Reading one field

struct PrefixCase {
    const char* what;
    // (name suffix after the built name N, /V, /DV)
    std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>
        fields;
    std::string expected;
};

// Each case lays out fields around one built name and states which default value, if any, may be
// read from them.
class PrefixRule : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixRule, ReadsTheDefaultValueOfTheOneMatchingName) {
    const auto& c = GetParam();
    Organizer org;
    // The page has no label because the field is looked up directly, without recognising a page
    // first.
    org.page("");
    // The built name is the prefix, then section 5, copy 1 and field 7. The copy is 1 although no
    // page of form "1" has been counted.
    const std::string n = "CSIEORG2024_1001_5_1_7";
    for (const auto& [suffix, v, dv] : c.fields)
        org.field(n + suffix, v, dv);
    // This neighbour gives the organizer a usable name when the case lists no fields, as
    // construction would fail otherwise. It also shows that field 8 is never taken for field 7.
    org.field("CSIEORG2024_1001_5_1_8", std::string("other"), std::string("other"));
    auto reader = org.read();
    const Json field = ultratax_test::form_field("Payer Name", "5", "7");
    auto value = reader->check_if_form_field_has_value("1", field);
    EXPECT_EQ(value.key, "Payer Name");
    EXPECT_EQ(value.form_value, c.expected);
    EXPECT_EQ(value.data_value, "");
}

// With N and N_2 the longer name is read, giving "long". With N and N0, or with N_1 and N_2, the
// result is empty instead of a pick between them. A current value without a default also reads
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixRule,
    ::testing::Values(
        PrefixCase{"exact_name", {{"", "typed", "prior"}}, "prior"},
        PrefixCase{
            "exact_and_underscore_longer", {{"", "t", "short"}, {"_2", "t", "long"}}, "long"},
        PrefixCase{"exact_and_digit_longer", {{"", "t", "short"}, {"0", "t", "ten"}}, ""},
        PrefixCase{"only_underscore_longer", {{"_A", "t", "sub"}}, "sub"},
        PrefixCase{"two_underscore_longer", {{"_1", "t", "a"}, {"_2", "t", "b"}}, ""},
        PrefixCase{"current_value_only", {{"", "typed this year", std::nullopt}}, ""},
        PrefixCase{"no_such_field", {}, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(DataValue, LastItemWhoseTruncatedEdgesLieWithinThreePointsWins) {
    Organizer org;
    org.page("");
    // Construction needs one field with a usable name; this one plays no part in the data lookup.
    org.field("CSIEORG2024_1001_1_1_1", std::nullopt, std::string("x"));
    auto reader = org.read();
    // The point looked for is x 560, y 100.
    Json field = ultratax_test::data_field("Gross Receipts", 560, 100);
    using Item = ultratax_organizer::TextItem;
    struct Case {
        // The items keep their order, since the last match wins, and there must be at least one
        // because the failure message uses the first.
        std::vector<Item> items;
        std::string expected;
    };
    // The second pair of box numbers decides; the first pair, 500 and 90, lies far from the point
    // and does not matter. 557.0 and 97 are exactly 3 away and match. 556.9 is cut to 556, which
    // is 4 away, and fails, as does 564.0. Matching text is also trimmed, so "  edge  " gives
    // "edge".
    const Case cases[] = {
        {{{{500, 90, 563.9, 103.9}, "  edge  "}}, "edge"},  // 563 and 103 after truncation
        {{{{500, 90, 564.0, 100}, "right"}}, ""},
        {{{{500, 90, 557.0, 97}, "low"}}, "low"},
        {{{{500, 90, 556.9, 100}, "left"}}, ""},
        {{{{500, 90, 560, 100}, "first"}, {{500, 90, 561, 99}, "second"}}, "second"},
        {{{{500, 90, 560, 100}, "first"}, {{500, 90, 600, 99}, "elsewhere"}}, "first"},
    };
    for (const auto& c : cases) {
        // The page text goes in as an optional pointer, and the call below leaves it out.
        auto value = reader->check_if_form_field_has_value("1", field, &c.items);
        EXPECT_EQ(value.data_value, c.expected) << c.items.front().text;
        EXPECT_EQ(value.form_value, "");
    }
    // Without page text a Data field reads empty.
    EXPECT_EQ(reader->check_if_form_field_has_value("1", field).data_value, "");
}

// ---------------------------------------------------------------------------------------------
// Recognition and copies

TEST(Recognition, ProbePointsInOrderAndOnlyTheEighteenNumbersCount) {
    Organizer org;
    org.page("12");             // portrait
    org.page("10", true);       // landscape, two characters
    org.page("17b", true);      // landscape, three characters
    // The page carries 13 at the portrait point and 14 at the landscape one. The result must be
    // 13, so the portrait point is tried first.
    int both = org.page("13");  // portrait label and a landscape one
    org.pdf.add_text(both, "14", 760, 25, fixture::Corner::bottom_right, 12);
    // The letter case matters: "17b" is a form number and "17B" is not.
    org.page("17B");         // not a form number
    org.page("");            // nothing at the probe points
    int off = org.page("");  // text near, but not within 3 points
    org.pdf.add_text(off, "12", 584, 25, fixture::Corner::bottom_right, 12);
    // Labels alone are not enough to construct a reader, so one field supplies the year and client
    // number.
    org.field("CSIEORG2024_1001_1_1_01", std::nullopt, std::string("Ann"));
    auto reader = org.read();
    // The capture starts after construction so that it holds only the messages of the search
    // below.
    LogCapture log;
    std::vector<std::string> found;
    for (int p = 0; p < reader->page_count(); ++p) {
        // The search also counts the form it finds, so it is called exactly once per page; a
        // second call would raise the counts checked below.
        found.push_back(
            reader->search_page_for_form_type(p, reader->form_list, reader->doc->page_text(p)));
    }
    // The search hands back the text it found even when that is not a form number, so "17B"
    // appears here but is left out of the counts.
    EXPECT_EQ(found, (std::vector<std::string>{"12", "10", "17b", "13", "17B", "", ""}));
    auto infos = log.infos();
    // Only the two pages with nothing at the probe points log this message; the "17B" page does
    // not.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "No form type found on page."), 2);
    for (const auto& [form, count] : reader->form_list_with_counts) {
        const bool seen = form == "12" || form == "10" || form == "17b" || form == "13";
        EXPECT_EQ(count, seen ? 1 : 0) << form;
    }
    for (int p = 0; p < reader->page_count(); ++p) {
        // The standalone lookup is stricter than the search: it gives an empty string for "17B",
        // where the search returned the text.
        EXPECT_EQ(corvane::inspect_ultratax_form_id(*reader->doc, p),
                  found[p] == "17B" ? "" : found[p]);
    }
}

TEST(Recognition, CopyNumberCountsEveryPageOfTheFormProcessedOrNot) {
    Organizer org;
    org.page("1");
    org.page("13");
    org.page("12");
    org.page("13");
    org.page("1");
    org.page("13");
    org.value("1", 1, "01", "Ann");
    // This value must not show up anywhere, since a later page of form 1 still reads copy 1.
    org.value("1", 2, "01", "Second copy of form 1");
    org.value("13", 1, "01", "First Bank");
    org.value("13", 2, "01", "Second Bank");
    org.value("13", 3, "01", "Third Bank");
    org.value("12", 1, "01", "Acme Corp");

    // Called without a list, walk() processes the pages of all forms; with a list, only the ticked
    // ones and the required ones.
    auto all = org.walk();
    EXPECT_EQ(all->dataframe_interest_dividends.column_values("Name"),
              (std::vector<Cell>{"First Bank", "Second Bank", "Third Bank"}));
    // Both pages "1" read copy 1.
    EXPECT_EQ(all->dataframe_form_info.rows_where_equal("Item Description", "Taxpayer First Name")
                  .column_values("Prior Year"),
              (std::vector<Cell>{"Ann", "Ann"}));

    // With form 13 unticked its pages are still counted, so nothing is read from them but the
    // count is right for every page.
    auto w2_only = org.walk(std::vector<std::string>{"W-2 | 12"});
    EXPECT_TRUE(w2_only->dataframe_interest_dividends.is_empty());
    EXPECT_EQ(w2_only->dataframe_w2.column_values("Employer Name"),
              (std::vector<Cell>{"Acme Corp"}));
    // The counts cover the whole organizer, including the three unticked pages of form 13.
    for (const auto& [form, count] : w2_only->form_list_with_counts) {
        const int expected = form == "1" ? 2 : form == "13" ? 3 : form == "12" ? 1 : 0;
        EXPECT_EQ(count, expected) << form;
    }
    // The name takes its copy number from the current count. After the walk form 13 stands at 3,
    // which gives "_13_3_01", while form 1 stands at 2 and still gives copy 1.
    EXPECT_EQ(w2_only->build_form_field_name("13", ultratax_test::form_field("x", "13", "01")),
              "CSIEORG2024_1001_13_3_01");
    EXPECT_EQ(w2_only->build_form_field_name("1", ultratax_test::form_field("x", "1", "01")),
              "CSIEORG2024_1001_1_1_01");
}

TEST(Recognition, RequiredPagesAreReadWithNothingTickedAndUnknownNumbersCallNoWriter) {
    Json mapping = ultratax_test::small_mapping();
    // Form 4 is added as a required form that has no section writer, so its page is processed
    // without adding rows to a table.
    mapping["Questionnaire"] = ultratax_test::form(
        "4", true, 0, Json::array({ultratax_test::form_field("Question", "4", "01")}));
    Organizer org(mapping);
    org.page("1");
    org.page("4");
    org.page("12");
    org.value("1", 1, "01", "Ann");
    org.value("4", 1, "01", "Yes");
    org.value("12", 1, "01", "Acme Corp");
    // An empty list means that nothing is ticked, which differs from passing no list.
    auto reader = org.walk(std::vector<std::string>{});
    // Form 1 gives five rows, one per mapped field. The answer on page 4 would show as a sixth,
    // and the W-2 page is skipped because it is neither ticked nor required.
    EXPECT_EQ(reader->dataframe_form_info.column_values("Prior Year").size(), 5u);  // form 1 only
    EXPECT_TRUE(reader->dataframe_w2.is_empty());
}

// ---------------------------------------------------------------------------------------------
// Writers

TEST(Writers, OneRowPerFieldOnIdentityW2And1099Pages) {
    Organizer org;
    org.page("1");
    org.page("2");
    org.page("12");
    org.page("14");
    org.page("24");
    org.page("13");
    org.value("1", 1, "01", "Ann");
    org.value("1", 1, "02", "Lee");
    org.value("2", 1, "01", "sam@example.com");
    org.value("12", 1, "01", "Acme Corp");
    org.value("14", 1, "01", "Big Fund");
    org.value("24", 1, "01", "Pension Plan");
    auto reader = org.walk();
    // Five rows come from page "1" and one from page "2". Fields without a value still get a row,
    // as the blank Taxpayer Email shows.
    EXPECT_EQ(reader->dataframe_form_info.rows().size(), 6u);
    EXPECT_EQ(reader->dataframe_form_info.row(0), (Table::Row{"Taxpayer First Name", "Ann"}));
    EXPECT_EQ(reader->dataframe_form_info.row(2), (Table::Row{"Taxpayer Email", ""}));
    EXPECT_EQ(reader->dataframe_form_info.row(5), (Table::Row{"Spouse Email", "sam@example.com"}));
    EXPECT_EQ(reader->dataframe_w2.column_values("Employer Name"),
              (std::vector<Cell>{"Acme Corp"}));
    // The three forms share one table and its rows follow the page order 14, 24, 13. Form 13 has
    // no value but still writes a row with its type.
    EXPECT_EQ(reader->dataframe_interest_dividends.rows(),
              (std::vector<Table::Row>{
                  {"1099DIV", "Big Fund"}, {"1099R", "Pension Plan"}, {"1099INT", ""}}));
}

TEST(Writers, ScheduleAReadsThePayeeFromTheFieldAndTheAmountFromThePage) {
    Organizer org;
    org.page("1");
    int p = org.page("57");
    org.value("57", 1, "01", "City Clinic");
    org.value("57", 1, "02", "Pharmacy");
    org.data(p, "1,200", 560, 100);
    org.data(p, "55", 560, 120);
    org.data(p, "75", 561, 121);  // a later item at the same point wins
    auto reader = org.walk();
    // Each payee is paired with the amount at its own height on the page: "City Clinic" with y 100
    // and "Pharmacy" with y 120. The item at 561, 121 is within 3 points of the latter and comes
    // later, so 75 replaces 55.
    EXPECT_EQ(reader->dataframe_schedule_a.rows(),
              (std::vector<Table::Row>{{"City Clinic", "1,200"}, {"Pharmacy", "75"}}));
}

struct BrokerCase {
    std::optional<std::string> account;  // nothing: no account field in the organizer
    std::string name;
};

class BrokerEntry : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(BrokerEntry, NameWithTheLastFourAccountCharacters) {
    Organizer org;
    org.page("1");
    org.page("17b", true);
    // The page label is "17b" but its fields are named under section "17", so the label cannot be
    // used to build the field names.
    org.value("17", 1, "01", "Schwab");
    // The field is left out altogether here, which is a different case from a field with an empty
    // default.
    if (GetParam().account)
        org.value("17", 1, "02", *GetParam().account);
    auto reader = org.walk();
    EXPECT_EQ(reader->dataframe_interest_dividends.rows(),
              (std::vector<Table::Row>{{"1099CONS", GetParam().name}}));
}

// The account is trimmed before its end is taken: "  12-3456  " gives "3456", where the untrimmed
// text would give "56  ". A number shorter than four characters is used whole, and an empty or
// absent one leaves the name with its separator.
INSTANTIATE_TEST_SUITE_P(Cases, BrokerEntry,
                         ::testing::Values(BrokerCase{"1234567890", "Schwab - 7890"},
                                           BrokerCase{"  12-3456  ", "Schwab - 3456"},
                                           BrokerCase{"391", "Schwab - 391"},
                                           BrokerCase{"", "Schwab - "},
                                           BrokerCase{std::nullopt, "Schwab - "}),
                         corvane::test::numbered_names([](const BrokerCase& c) { return c.name; }));

TEST(Writers, BrokerFormWithoutBrokerNameFieldWritesNothing) {
    Json mapping = ultratax_test::small_mapping();
    // Only the account field stays in the mapping. The account is filled in below, yet without a
    // mapped broker name there must be no row at all.
    mapping["Broker"]["fields"] =
        Json::array({ultratax_test::form_field("Account Number", "17", "02")});
    Organizer org(mapping);
    org.page("1");
    org.page("17b", true);
    org.value("17", 1, "02", "1234567890");
    auto reader = org.walk();
    EXPECT_TRUE(reader->dataframe_interest_dividends.is_empty());
}

TEST(Writers, EntityPagesCarryTheirEntityOnEveryItemRow) {
    Organizer org;
    org.page("1");
    for (const auto& [label, section] : std::vector<std::pair<std::string, std::string>>{
             {"28", "28"}, {"29", "29"}, {"31", "31"}}) {
        int p = org.page(label);
        // The number at y 100 is the entity number and the one at y 120 is the amount of the
        // page's item.
        org.data(p, "2", 560, 100);
        org.data(p, "1,000", 560, 120);
        org.value(section, 1, "01", "Design Studio");
    }
    auto reader = org.walk();
    // The number and description are repeated on the item row and get no row of their own, so each
    // page gives one row. Pages 28 and 29 both write to the Schedule C table, while page 31 has
    // its own.
    EXPECT_EQ(reader->dataframe_schedule_c.rows(),
              (std::vector<Table::Row>{{"2", "Design Studio", "Gross Receipts", "", "1,000"},
                                       {"2", "Design Studio", "Supplies", "", "1,000"}}));
    EXPECT_EQ(reader->dataframe_rent.rows(),
              (std::vector<Table::Row>{{"2", "Design Studio", "Rents Received", "", "1,000"}}));
}

// The first pass over the entity fields stops differently on Schedule C and on Schedules E/F.
TEST(Writers, EntityStopRules) {
    // Both forms get the same fields, so any difference in the result comes from the writers. The
    // second description also begins with "Entity Description", which lets it replace the first.
    Json fields =
        Json::array({ultratax_test::data_field("Entity Number", 560, 100),
                     ultratax_test::form_field("Entity Description", "S", "01"),
                     ultratax_test::form_field("Entity Description (continued)", "S", "02"),
                     ultratax_test::data_field("Amount", 560, 120)});
    Json mapping = ultratax_test::small_mapping();
    mapping["Business Income"]["fields"] = fields;
    mapping["Farm Income"]["fields"] = fields;
    Organizer org(mapping);
    org.page("1");
    org.page("28");  // no entity number printed
    org.page("33");
    // Only the continued description is filled. Both pages are the first copy of their form, so
    // this one field serves both.
    org.value("S", 1, "02", "Later Description");
    auto reader = org.walk();
    // Schedule C keeps looking until both are filled: the later description stands.
    ASSERT_EQ(reader->dataframe_schedule_c.row_count(), 2u);
    // The continued field is used twice: its value becomes the entity description, and it also
    // gets an item row of its own. With the amount that makes two rows.
    EXPECT_EQ(reader->dataframe_schedule_c.row(0),
              (Table::Row{"", "Later Description", "Entity Description (continued)",
                          "Later Description", ""}));
    // Schedule F stops once both were read: the first, empty description stands.
    ASSERT_EQ(reader->dataframe_schedule_f.row_count(), 2u);
    EXPECT_EQ(reader->dataframe_schedule_f.cell(1, "Entity Description"), Cell(""));
    EXPECT_EQ(reader->dataframe_schedule_f.cell(1, "Item Category"), Cell("Amount"));
}

TEST(Writers, EntityWithoutDescriptionFieldIsMissing) {
    Json mapping = ultratax_test::small_mapping();
    // The mapping has the entity number but no description field, unlike the earlier test where
    // the field exists and is empty.
    mapping["Rentals"]["fields"] =
        Json::array({ultratax_test::data_field("Entity Number", 560, 100),
                     ultratax_test::data_field("Rents", 560, 120)});
    Organizer org(mapping);
    org.page("1");
    int p = org.page("31");
    org.data(p, "1", 560, 100);
    // The only form field in this organizer. Without it there would be no year and client number
    // and construction would fail.
    org.value("1", 1, "01", "Ann");
    auto reader = org.walk();
    ASSERT_EQ(reader->dataframe_rent.row_count(), 1u);
    // A description that is not mapped gives a missing cell, not an empty string, and a row like
    // that yields no entry.
    EXPECT_TRUE(reader->dataframe_rent.cell(0, "Entity Description").is_missing());
    EXPECT_EQ(reader->create_export_dataframe(false, false).row_count(), 0u);
}

TEST(Writers, K1PageWithOneEntityGivesThreeRowsAndOneEntry) {
    Organizer org;
    org.page("1");
    int p = org.page("38", true);
    // Page text supplies the entity number of each group by its position: y 100 for the first, y
    // 200 for the second. The EIN and name come from form fields.
    org.data(p, "4", 130, 100);
    org.data(p, "9", 130, 200);  // a number without a name stays without entry
    org.value("38", 1, "E1", "12-3456789");
    org.value("38", 1, "N1", "Riverside Partners");
    auto reader = org.walk();
    // The page gives a row for each of its three groups, filled or not. The blanks are kept here
    // and dropped when the entries are made.
    EXPECT_EQ(reader->dataframe_k1.rows(),
              (std::vector<Table::Row>{
                  {"4", "12-3456789", "Riverside Partners"}, {"9", "", ""}, {"", "", ""}}));
    reader->removed_sch_columns();
    reader->remove_duplicates();
    EXPECT_EQ(documents(reader->create_export_dataframe(false, false)),
              (std::vector<std::string>{"K-1: Riverside Partners"}));
}

TEST(Writers, SummaryPageGivesFiftyRowsAndEntriesForFilledLines) {
    Organizer org;
    org.page("1");
    org.page("10", true);
    org.page("11", true);
    org.value("10", 1, "F01", "W-2");
    org.value("10", 1, "D01", "Acme Corp");
    org.value("10", 1, "D02", "State refund");  // no form type
    org.value("10", 1, "F50", "1099-R");
    org.value("10", 1, "D50", "Pension Plan");
    org.value("11", 1, "F03", "1099-INT");  // a form type without description
    auto reader = org.walk();
    EXPECT_EQ(reader->dataframe_income_summary.row_count(), 50u);
    EXPECT_EQ(reader->dataframe_interest_dividends_summary.row_count(), 50u);
    EXPECT_EQ(reader->dataframe_income_summary.row(1), (Table::Row{"", "State refund"}));
    // The description decides whether a line becomes an entry. The refund has no form type and
    // keeps an empty label before the colon, while the 1099-INT line without a description gives
    // nothing.
    EXPECT_EQ(
        documents(reader->create_export_dataframe(false, false)),
        (std::vector<std::string>{"W-2: Acme Corp", ": State refund", "1099-R: Pension Plan"}));
    // The second argument leaves out the type label, so only the descriptions remain.
    EXPECT_EQ(documents(reader->create_export_dataframe(false, true)),
              (std::vector<std::string>{"Acme Corp", "State refund", "Pension Plan"}));
}

TEST(Writers, FormWithoutFieldsWarnsAndWritesNothing) {
    Json mapping = ultratax_test::small_mapping();
    mapping["W-2"].erase("fields");
    Organizer org(mapping);
    org.page("1");
    org.page("12");
    org.value("12", 1, "01", "Acme Corp");
    // Construction and processing are split so that the capture misses warnings from construction,
    // such as those about client names, and the list below can be compared exactly.
    auto reader = org.read();
    LogCapture log;
    reader->process_document_from_organizer();
    EXPECT_TRUE(reader->dataframe_w2.is_empty());
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"No form fields found for 12"}));
}

// ---------------------------------------------------------------------------------------------
// Clean-up and entries

TEST(Entries, SameBusinessOnBothPagesIsOneEntryAndSameNameUnderOtherNumberIsAnother) {
    Organizer org;
    org.page("1");
    // Copies are counted per form, so the two pages of one business share a copy number. It goes
    // up at page 28 and is reused at page 29: 1, 1, 2, 2.
    int copy = 0;
    for (const auto& [number, label] : std::vector<std::pair<std::string, std::string>>{
             {"1", "28"}, {"1", "29"}, {"2", "28"}, {"2", "29"}}) {
        int p = org.page(label);
        org.data(p, number, 560, 100);
        org.data(p, "500", 560, 120);
        org.value(label, label == "28" ? ++copy : copy, "01", "Studio");
    }
    auto reader = org.walk();
    EXPECT_EQ(reader->dataframe_schedule_c.row_count(), 4u);
    // The item columns have to go before duplicates are removed. Pages 28 and 29 write different
    // item categories, so with those columns in place the rows of one business would not be equal
    // and all four would stay.
    reader->removed_sch_columns();
    reader->remove_duplicates();
    EXPECT_EQ(reader->dataframe_schedule_c.columns(),
              (std::vector<std::string>{"Entity Number", "Entity Description"}));
    // The entity number stays in the comparison and keeps two businesses with the same name apart,
    // which then give two entries with equal text.
    EXPECT_EQ(reader->dataframe_schedule_c.rows(),
              (std::vector<Table::Row>{{"1", "Studio"}, {"2", "Studio"}}));
    EXPECT_EQ(documents(reader->create_export_dataframe(false, false)),
              (std::vector<std::string>{"Business: Studio", "Business: Studio"}));
}

TEST(Entries, CategoryOrderIdentityAndBothRowShapes) {
    Organizer org;
    // Pages in an order unlike the entry order.
    int k1 = org.page("38", true);
    org.page("1");
    int med = org.page("57");
    org.page("12");
    org.page("13");
    org.page("17b", true);
    int farm = org.page("33");
    int rent = org.page("31");
    int biz = org.page("28");
    org.page("11", true);
    org.page("10", true);
    // A second identity page repeats the same client. It must not change the identity columns or
    // add entries.
    org.page("1");
    org.page("2");
    org.data(k1, "1", 130, 100);
    org.value("38", 1, "N1", "Partners LP");
    org.value("1", 1, "01", "Ann");
    org.value("1", 1, "02", "Lee");
    org.value("1", 1, "03", "ann@example.com");
    org.value("1", 1, "04", "Sam");
    // The bar in this address has to come through unchanged, unlike the one in the labelled
    // employer entry.
    org.value("2", 1, "01", "sam|lee@example.com");
    org.value("57", 1, "01", "Clinic");
    org.data(med, "90", 560, 100);
    org.value("12", 1, "01", "Acme | West");
    org.value("13", 1, "01", "Bank");
    org.value("17", 1, "01", "Broker");
    org.value("17", 1, "02", "99");
    org.data(farm, "1", 560, 100);
    org.value("33", 1, "01", "Orchard");
    org.data(rent, "1", 560, 100);
    org.value("31", 1, "01", "Duplex");
    org.data(biz, "1", 560, 100);
    org.value("28", 1, "01", "Studio");
    org.value("11", 1, "F01", "1099-DIV");
    org.value("11", 1, "D01", "Fund");
    org.value("10", 1, "F01", "W-2");
    org.value("10", 1, "D01", "Acme");
    auto reader = org.walk();
    reader->removed_sch_columns();
    reader->remove_duplicates();

    // The entries go by category and not by page: summaries first, form 10 before form 11 although
    // its page comes later, and K-1 last although its page is the first. The bar in "Acme | West"
    // appears as a colon here.
    const std::vector<std::string> labelled = {
        "W-2: Acme",        "1099-DIV: Fund",        "W-2: Acme : West",
        "1099INT: Bank",    "1099CONS: Broker - 99", "Rent & Royalties: Duplex",
        "Business: Studio", "Farm: Orchard",         "Deductions: Clinic",
        "K-1: Partners LP"};
    Table per_entry = reader->create_export_dataframe(false, false);
    EXPECT_EQ(per_entry.columns(), corvane::document_list_columns());
    EXPECT_EQ(documents(per_entry), labelled);
    for (std::size_t i = 0; i < per_entry.row_count(); ++i) {
        const auto& row = per_entry.row(i);
        // The last column holds the entry itself, so it is cut off before comparing. The eight
        // others repeat on each row, with an empty string for the spouse's last name, which has a
        // mapped field but no value.
        EXPECT_EQ((Table::Row(row.begin(), row.end() - 1)),
                  (Table::Row{"1001", "organizer", "Ann", "Lee", "ann@example.com", "Sam", "",
                              "sam|lee@example.com"}));
    }

    // The first argument asks for one row per organizer, with the entries joined by line breaks in
    // the same order. Without labels, "Acme | West" keeps its bar.
    Table single = reader->create_export_dataframe(true, true);
    ASSERT_EQ(single.row_count(), 1u);
    EXPECT_EQ(single.cell(0, "Documents"),
              Cell("Acme\nFund\nAcme | West\nBank\nBroker - 99\nDuplex\nStudio\nOrchard\nClinic\n"
                   "Partners LP"));
}

TEST(Entries, OrganizerWithoutIdentityPageOrEntries) {
    Organizer org;
    org.page("12");
    // The blank employer gives the reader a field name to take the year and client from, but no
    // entry.
    org.value("12", 1, "01", "");
    auto reader = org.walk();
    Table single = reader->create_export_dataframe(true, false);
    // The single-row shape keeps its row even when there is nothing to list, with an empty
    // Documents cell.
    ASSERT_EQ(single.row_count(), 1u);
    for (const char* column : {"Taxpayer First Name", "Taxpayer Last Name", "Taxpayer Email",
                               "Spouse First Name", "Spouse Last Name", "Spouse Email"}) {
        // No identity page was processed, so these cells are missing. They would be empty strings
        // if the pages were there with blank fields.
        EXPECT_TRUE(single.cell(0, column).is_missing()) << column;
    }
    EXPECT_EQ(single.cell(0, "Documents"), Cell(""));
    Table per_entry = reader->create_export_dataframe(false, false);
    // With one row per entry and no entries, the table has neither rows nor columns, so a caller
    // cannot count on the column names being there.
    EXPECT_EQ(per_entry.row_count(), 0u);
    EXPECT_EQ(per_entry.column_count(), 0u);
}

TEST(Entries, RemoveRowsWithEmptyValuesDropsBlankKeysButKeepsScheduleRows) {
    Organizer org;
    org.page("1");
    org.page("12");
    org.page("12");
    int p = org.page("28");
    org.page("10", true);
    // Spaces alone have to count as blank, so of the two W-2 rows only the second copy stays.
    org.value("12", 1, "01", "   ");
    org.value("12", 2, "01", "Acme");
    org.data(p, "1", 560, 100);
    // This line has a description but no form type. It is the one row kept of the page's 50, so an
    // empty form type does not drop a row.
    org.value("10", 1, "D01", "Refund");
    org.value("1", 1, "01", "Ann");
    auto reader = org.walk();
    reader->remove_rows_with_empty_values();
    EXPECT_EQ(reader->dataframe_w2.column_values("Employer Name"), (std::vector<Cell>{"Acme"}));
    EXPECT_EQ(reader->dataframe_income_summary.rows(), (std::vector<Table::Row>{{"", "Refund"}}));
    EXPECT_EQ(reader->dataframe_schedule_c.row_count(), 1u);  // empty prior year stays
    EXPECT_EQ(reader->dataframe_k1.row_count(), 0u);
    // Of the five rows from page "1" only the filled one is left. A cleaned identity table may
    // therefore lack fields that the form has.
    EXPECT_EQ(reader->dataframe_form_info.rows(),
              (std::vector<Table::Row>{{"Taxpayer First Name", "Ann"}}));
}

}  // namespace
