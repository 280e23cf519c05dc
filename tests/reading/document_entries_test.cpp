/*
 * Checks how a client's identity and its entries, texts such as "W-2| ABC Corp", become rows of
 * the document list, and how an entry is traced back to the page value it was built from. An entry
 * first gets its label restyled or dropped; the row builder then sets it beside the identity
 * cells, joined with the others in one row or in a row of its own. Ligatures are expanded in
 * identity cells and entries alike. Tracing works on the raw entries but records the restyled
 * text, so its results can be matched with the rows.
 */
#include "reading/document_entries.h"

#include <gtest/gtest.h>

#include "support/test_names.h"

namespace {

using corvane::Cell;
using corvane::ClientIdentity;
using corvane::LabelStyle;

// When suppress is set, the label up to the first "| " is dropped; otherwise style decides which
// bars become colons.
struct LabelCase {
    const char* entry;
    bool suppress;
    LabelStyle style;
    const char* shown;
};

class LabelStyleTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelStyleTest, EntryShownAsTheRuleSays) {
    const auto& c = GetParam();
    EXPECT_EQ(corvane::apply_label_style(c.entry, c.suppress, c.style), c.shown);
}

// every_bar turns each bar into a colon, so "K-1| a|b" gives "K-1: a:b", while bar_and_blank
// changes only a bar followed by a blank and gives "K-1: a|b". Suppressing cuts through the first
// "| " and leaves later bars as they are: "K-1| a| b" gives "a| b". An entry without a bar has no
// label to drop and stays whole, even with a colon in it.
INSTANTIATE_TEST_SUITE_P(
    Entries, LabelStyleTest,
    ::testing::Values(
        LabelCase{"W-2| ABC Corp", false, LabelStyle::every_bar, "W-2: ABC Corp"},
        LabelCase{"W-2| ABC Corp", false, LabelStyle::bar_and_blank, "W-2: ABC Corp"},
        LabelCase{"K-1| a|b", false, LabelStyle::every_bar, "K-1: a:b"},
        LabelCase{"K-1| a|b", false, LabelStyle::bar_and_blank, "K-1: a|b"},
        LabelCase{"K-1| a| b", false, LabelStyle::bar_and_blank, "K-1: a: b"},
        LabelCase{"Rent & Royalties| 12 Main St", true, LabelStyle::every_bar, "12 Main St"},
        LabelCase{"Rent & Royalties| 12 Main St", true, LabelStyle::bar_and_blank, "12 Main St"},
        LabelCase{"K-1| a| b", true, LabelStyle::every_bar, "a| b"},
        LabelCase{"Estimated Payments: 2024", true, LabelStyle::every_bar,
                  "Estimated Payments: 2024"},
        LabelCase{"Dependent Care", true, LabelStyle::bar_and_blank, "Dependent Care"},
        LabelCase{"", false, LabelStyle::every_bar, ""}),
    corvane::test::numbered_names([](const LabelCase& c) { return std::string(c.shown); }));

// The spouse's email is missing, not empty: the tests check that the difference survives into the
// rows.
ClientIdentity identity() {
    ClientIdentity id;
    id.client_number = Cell("1001");
    id.file_name = "Doe, Jane 2024";
    id.taxpayer_first_name = Cell("Jane");
    id.taxpayer_last_name = Cell("Doe");
    id.taxpayer_email = Cell("jane@example.com");
    id.spouse_first_name = Cell("John");
    id.spouse_last_name = Cell("Doe");
    id.spouse_email = Cell::missing();
    return id;
}

// The last entry has a bar without a blank after it, the one place where the two label styles
// differ when labels are kept.
const std::vector<std::string> entries = {"W-2| ABC Corp", "1099-INT| First Bank", "K-1| a|b"};

// The first flag asks for a single row per organizer and the second for dropping the labels. Here
// the labels stay and every bar becomes a colon, also the one inside "a|b".
TEST(DocumentRowsTest, OneLinePerOrganizerJoinsEntriesWithLineFeeds) {
    const auto table =
        corvane::build_document_rows(identity(), entries, true, false, LabelStyle::every_bar);
    EXPECT_EQ(table.columns(), corvane::document_list_columns());
    ASSERT_EQ(table.row_count(), 1u);
    EXPECT_EQ(table.cell(0, "Documents"), Cell("W-2: ABC Corp\n1099-INT: First Bank\nK-1: a:b"));
    EXPECT_EQ(table.cell(0, "Client Number"), Cell("1001"));
    EXPECT_EQ(table.cell(0, "File Name"), Cell("Doe, Jane 2024"));
    EXPECT_TRUE(table.cell(0, "Spouse Email").is_missing());
    EXPECT_EQ(table.cell(0, "Taxpayer Email"), Cell("jane@example.com"));
}

TEST(DocumentRowsTest, OneLinePerEntryRepeatsTheIdentity) {
    const auto table =
        corvane::build_document_rows(identity(), entries, false, true, LabelStyle::bar_and_blank);
    ASSERT_EQ(table.row_count(), 3u);
    // The labels are dropped, and the bar inside the last entry stays.
    const char* documents[] = {"ABC Corp", "First Bank", "a|b"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table.cell(i, "Documents"), Cell(documents[i]));
        // The identity cells of each row must equal those of the first row; only "Documents" may
        // differ.
        for (const auto& column : corvane::document_list_columns()) {
            if (column != "Documents") {
                EXPECT_EQ(table.cell(i, column), table.cell(0, column)) << column;
            }
        }
    }
    EXPECT_TRUE(table.cell(2, "Spouse Email").is_missing());
}

// A single row per organizer is kept with an empty, not missing, "Documents" cell. One line per
// entry gives a table with neither rows nor columns, so code that uses such a table must not count
// on finding the headers.
TEST(DocumentRowsTest, NoEntries) {
    const auto single =
        corvane::build_document_rows(identity(), {}, true, false, LabelStyle::every_bar);
    ASSERT_EQ(single.row_count(), 1u);
    EXPECT_EQ(single.cell(0, "Documents"), Cell(""));
    const auto per_entry =
        corvane::build_document_rows(identity(), {}, false, false, LabelStyle::every_bar);
    EXPECT_EQ(per_entry.row_count(), 0u);
    EXPECT_EQ(per_entry.column_count(), 0u);
}

// Only the first column's name differs from the usual list; the rest must match in name and order.
// An empty client number gives an empty counter cell, not a missing one.
TEST(DocumentRowsTest, DrakeColumnsCarryTheCounter) {
    auto id = identity();
    id.client_number = Cell("");
    const auto table = corvane::build_document_rows(id, entries, true, false, LabelStyle::every_bar,
                                                    corvane::drake_document_list_columns());
    ASSERT_EQ(table.columns().at(0), "Client Counter");
    EXPECT_EQ(std::vector<std::string>(table.columns().begin() + 1, table.columns().end()),
              std::vector<std::string>(corvane::document_list_columns().begin() + 1,
                                       corvane::document_list_columns().end()));
    EXPECT_EQ(table.cell(0, "Client Counter"), Cell(""));
}

// The ligature characters U+FB00 to U+FB06 become their letters; everything else stays, also
// other characters of the same three-byte lead (U+FB1D) and a cut sequence at the end.
TEST(DocumentRowsTest, LigaturesBecomeTheirLetters) {
    // The bytes EF AC 80 to EF AC 86 are the seven ligatures in UTF-8. The one ending in 85
    // becomes a long s (C5 BF) and a t, not a plain "st". A hex escape takes in every hex digit
    // after it, so the text right after an escape must not begin with 0-9 or a-f.
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xAC\x81ona.\xEF\xAC\x82ores@example.net", "fiona.flores@example.net"},
        {"o\xEF\xAC\x80ice \xEF\xAC\x83x \xEF\xAC\x84y", "office ffix ffly"},
        {"\xEF\xAC\x85 \xEF\xAC\x86", "\xC5\xBFt st"},
        {"Caf\xC3\xA9 \xEF\xAC\x9D", "Caf\xC3\xA9 \xEF\xAC\x9D"},
        {"end \xEF\xAC", "end \xEF\xAC"},
    };
    for (const auto& [text, letters] : cases)
        EXPECT_EQ(corvane::expand_ligatures(text), letters) << text;

    // In the rows: identity cells and entries alike.
    auto id = identity();
    id.taxpayer_email = Cell("\xEF\xAC\x81ona@example.net");
    // Both changes apply to one entry: the ligature becomes "ff" and the bar becomes a colon.
    const auto table = corvane::build_document_rows(id, {"W-2| Sta\xEF\xAC\x80 Co"}, true, false,
                                                    LabelStyle::every_bar);
    EXPECT_EQ(table.cell(0, "Taxpayer Email"), Cell("fiona@example.net"));
    EXPECT_EQ(table.cell(0, "Documents"), Cell("W-2: Staff Co"));
}

}  // namespace

namespace {

using corvane::EntrySource;

// The form id is made from the page number, page 3 giving "F3", so the expected form follows from
// the expected page.
EntrySource source(int page, const char* field, const char* value) {
    return EntrySource{page, "F" + std::to_string(page), field, "", std::nullopt, value};
}

// Each entry is traced to the value it was built from: its whole name, the first of the lines
// a name was printed over, the payer of "payer - account", a field name that stands for a
// year; equal entries of two pages to one page each. Values of one or two characters, and
// values that are only part of a word, trace nothing.
TEST(TraceEntries, EachEntryToTheValueItWasBuiltFrom) {
    // In the first case "Acme" on page 2 only begins the name, so the full match on page 3 wins.
    // In the second, "Acme Holdings" on page 4 begins the name and beats "Corp" on page 5. With
    // equal values the field decides: "1099-INT" on page 14 beats "W-2" on page 13. Of two equal
    // entries, the second goes to page 12 because the first has taken page 11. "Acme Corp" ends
    // inside the word "Corporation" and so traces nothing.
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<EntrySource> sources;
        std::vector<int> pages;  // the page traced for each entry; 0: none
    } cases[] = {
        {"the name whole",
         {"W-2| Acme Corp"},
         {source(2, "W-2", "Acme"), source(3, "W-2", "Acme Corp")},
         {3}},
        {"a name over two lines",
         {"W2| Acme Holdings Corp"},
         {source(4, "TSJ", "T"), source(4, "W2", "Acme Holdings"), source(5, "W2", "Corp")},
         {4}},
        {"a payer with its account",
         {"Brokerage 1099| Fidelity - 1234"},
         {source(6, "Payer Name", "Fidelity")},
         {6}},
        {"a type before the name",
         {"Misc Income| 1099-G State of Ohio"},
         {source(7, "1099-G", "State of Ohio")},
         {7}},
        {"a label joined with a colon",
         {"Partnership K-1: Oak LP"},
         {source(8, "Partnership K-1", "Oak LP")},
         {8}},
        {"a year in a field name",
         {"Estimate Payment| 2023 Federal estimate - 1st quarter"},
         {source(9, "[[YEAR]] Federal estimate - 1st quarter",
                 "[[YEAR]] Federal estimate - 1st quarter")},
         {9}},
        {"a document named alone",
         {"Form 1099-G"},
         {source(10, "Form 1099-G", "Form 1099-G")},
         {10}},
        {"equal entries of two pages",
         {"W-2| Acme", "W-2| Acme"},
         {source(11, "W-2", "Acme"), source(12, "W-2", "Acme")},
         {11, 12}},
        {"the field that names the label wins",
         {"1099-INT| First Bank"},
         {source(13, "W-2", "First Bank"), source(14, "1099-INT", "First Bank")},
         {14}},
        {"a letter or part of a word traces nothing",
         {"W2| Tom T Jones", "W-2| Acme Corporation"},
         {source(15, "TSJ", "T"), source(16, "W-2", "Acme Corp")},
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records =
            corvane::trace_entries(c.entries, c.sources, false, LabelStyle::every_bar);
        // Must hold before the loop, which uses one index for the records, the entries and the
        // expected pages.
        ASSERT_EQ(records.size(), c.entries.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The record keeps the entry as it is shown: "W-2| Acme Corp" is recorded as "W-2:
            // Acme Corp".
            EXPECT_EQ(records[i].entry,
                      corvane::apply_label_style(c.entries[i], false, LabelStyle::every_bar));
            // An untraced entry is compared as page 0, which no source in the cases uses.
            EXPECT_EQ(records[i].source ? records[i].source->page : 0, c.pages[i]) << i;
            if (records[i].source) {
                EXPECT_EQ(records[i].source->form_id, "F" + std::to_string(c.pages[i]));
            }
        }
    }
}

}  // namespace
