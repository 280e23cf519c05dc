/*
 * Runs the whole batch over printed sample organizers and compares the CSV files it writes with
 * hand-written lists. For each PDF producer the fixture fills a fresh folder with samples and one
 * unreadable PDF; a test then picks a layout, runs the batch and parses the result back from that
 * same folder. The expected lists fix the order of the entries as well as their text, so a change
 * in sorting fails just like a lost item. The last test leaves the batch out and drives the reader
 * itself over one large organizer, calling the clean-up steps in the order they need.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lacerte_test_support.h"
#include "main/batch.h"
#include "main/main_test_support.h"
#include "printer/print_lacerte.h"
#include "resources/zov_document_list.h"
#include "resources/zov_lacerte_organizer.h"
#include "support/printed_samples.h"

namespace {

using lacerte_test::TempFolder;
using printer::LacerteClient;

// What one printed sample organizer must give: its identity cells and its entries in the
// list's order.
struct ExpectedClient {
    // Matched against the "File Name" column to find this organizer's rows, and part of the CSV
    // name in the layout with one file per client.
    std::string file;  // without extension
    // Compared as exact cell text. An empty string demands an empty cell, as for an organizer
    // without a spouse or a spouse without an e-mail address.
    std::string number, tp_first, tp_last, tp_email, sp_first, sp_last, sp_email;
    // Compared as a whole vector, so order and repeats both count: the second organizer lists the
    // same farm entry twice and must give two rows for it.
    std::vector<std::string> documents;
};

// The organizers the run reads (the one without a form "1" page is skipped): one entry per
// printed item, a schedule printed twice under the same number once, deductions as printed, in
// form-number order and then by label and text.
const std::vector<ExpectedClient> read_organizers = {
    {"Organizer-1001-Smith",
     "1001",
     "John A.",
     "Smith",
     "john.smith@example.com",
     "Mary B.",
     "Smith",
     "mary.smith@example.com",
     {"2023 federal estimated tax payments (dates and amounts paid)",
      "Bank statement or voided check for direct deposit account",
      "1099-R: Fidelity Investments",
      "W-2G: Lucky Star Casino",
      "W-2: Acme Corporation",
      "W-2: Mercy Hospital",
      "1099-DIV: Charles Schwab & Co.",
      "1099-DIV: Vanguard",
      "1099-INT: Ally Bank",
      "1099-INT: Chase Bank",
      "1099-INT: U.S. Treasury",
      "Business: Mary's Bakery",
      "Business: Smith Consulting LLC",
      "Rent & Royalties: Duplex - 12 Oak Street",
      "Rent & Royalties: Lake cabin",
      "Farm: Corn",
      "K-1 (Form 1065): Hill Country Ventures LLC",
      "K-1 (Form 1065): Riverbend Partners LP",
      "K-1 (Form 1065): eBay Holdings LP",
      "K-1 (Form 1120-S): Smith Consulting Inc",
      "K-1 (Form 1041): Smith Family Trust",
      "Medical insurance premiums: Blue Cross Blue Shield",
      "Real estate taxes: Travis County Tax Office",
      "Form 1098 mortgage interest: Wells Fargo Home Mortgage",
      "Charitable contributions (cash): American Red Cross",
      "Charitable contributions (cash): St. Mary's Church",
      "Charitable contributions (noncash): Goodwill Industries"}},
    {"2023 Organizer-1002-Garcia-Lopez",
     "1002",
     "Carlos",
     "Garcia",
     "cgarcia@example.net",
     "Ana",
     "Lopez",
     "ana.lopez@example.net",
     {"2023 federal estimated tax payments (dates and amounts paid)",
      "2023 state estimated tax payments (dates and amounts paid)",
      "Bank statement or voided check for direct deposit account",
      "1099-R: TRS of Texas",
      "1099-R: Vanguard IRA",
      "W-2: Dell Technologies",
      "W-2: H-E-B Grocery Company",
      "W-2: Texas State University",
      "1099-DIV: Fidelity Investments",
      "1099-INT: Capital One 360",
      "1099-INT: Frost Bank",
      "Business: Garcia Photography",
      "Rent & Royalties: Single-family home, 45 Elm Drive",
      "Farm: Pecans",
      "Farm: Pecans",
      "K-1 (Form 1065): Alamo Real Estate Fund LP",
      "K-1 (Form 1120-S): Garcia Landscaping Inc",
      "K-1 (Form 1041): Estate of Maria Garcia",
      "K-1 (Form 1041): Lopez Family Trust",
      "Personal property taxes: Bexar County Tax Assessor",
      "Real estate taxes: Bexar County Tax Assessor",
      "Real estate taxes: Comal County Tax Office",
      "Form 1098 mortgage interest: Bank of America",
      "Form 1098 mortgage interest: Rocket Mortgage",
      "Investment interest: Interactive Brokers",
      "Charitable contributions (cash): San Antonio Food Bank"}},
    {"Organizer-1003-Nguyen",
     "1003",
     "Linh T.",
     "Nguyen",
     "linh.nguyen@example.org",
     "",
     "",
     "",
     {"W-2: Samsung Austin Semiconductor", "1099-INT: Amplify Credit Union",
      "Charitable contributions (cash): KLRU Public Television"}},
    {"Organizer-1005-Patel",
     "1005",
     "Priya",
     "Patel",
     "priya.patel@example.com",
     "Arjun",
     "Patel",
     "",
     {"W-2: Whole Foods Market", "Business: Patel Tutoring Services",
      "Form 1098 mortgage interest: Chase Home Lending"}},
};

// Smith's entries with the labels suppressed: business and farm keep theirs.
const std::vector<std::string> smith_suppressed = {
    "2023 federal estimated tax payments (dates and amounts paid)",
    "Bank statement or voided check for direct deposit account",
    "Fidelity Investments",
    "Lucky Star Casino",
    "Acme Corporation",
    "Mercy Hospital",
    "Charles Schwab & Co.",
    "Vanguard",
    "Ally Bank",
    "Chase Bank",
    "U.S. Treasury",
    "Business: Mary's Bakery",
    "Business: Smith Consulting LLC",
    "Duplex - 12 Oak Street",
    "Lake cabin",
    "Farm: Corn",
    "Hill Country Ventures LLC",
    "Riverbend Partners LP",
    "eBay Holdings LP",
    "Smith Consulting Inc",
    "Smith Family Trust",
    "Blue Cross Blue Shield",
    "Travis County Tax Office",
    "Wells Fargo Home Mortgage",
    "American Red Cross",
    "St. Mary's Church",
    "Goodwill Industries"};

// A parsed CSV with its header, its cells found by column name.
struct Csv {
    // Held apart from the data, so row 0 is the first line below the header.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    // The check for an empty result has to come before front(), which is undefined on an empty
    // vector. A file holding just its header passes and gives zero rows.
    explicit Csv(const std::filesystem::path& path) {
        auto all = main_test::parse_csv(main_test::read_file(path));
        if (all.empty())
            throw std::runtime_error("empty CSV " + path.string());
        header = all.front();
        rows.assign(all.begin() + 1, all.end());
    }
    // Turns the column name into an index by its position in the header; the first match wins if a
    // name occurs twice. An unknown column, a row past the end or a row too short for the column
    // throws, so the test fails instead of comparing the wrong cell.
    std::string at(std::size_t row, const std::string& column) const {
        auto it = std::find(header.begin(), header.end(), column);
        if (it == header.end())
            throw std::runtime_error("no column " + column);
        return rows.at(row).at(static_cast<std::size_t>(it - header.begin()));
    }
};

// Every test runs on the samples of each PDF producer.
class LacerteBatch : public ::testing::TestWithParam<printer::Producer> {
  protected:
    // Input and output share this folder. GoogleTest builds a new fixture object for each test, so
    // the CSV files of one test can't be found by another.
    TempFolder folder;
    std::string out_text, err_text;

    // Runs before each test body, so the folder is complete by the time a test calls run().
    void SetUp() override {
        fixture::copy_printed_samples("lacerte", GetParam(), folder.path());
        // The file has a PDF signature but no document behind it, which gives each run one failure
        // among the good files. The temporary stream closes at the end of the statement, so the
        // text is on disk before the batch starts.
        std::ofstream(folder.path() / "Broken-9999-Scan.pdf") << "%PDF-1.4\ntruncated";
    }

    // Runs the batch once on the folder and returns its status; the captured output goes to
    // out_text and err_text, where a second call would overwrite it.
    int run(const std::string& layout, bool suppress = false) {
        corvane::BatchOptions options;
        options.folder = folder.path().string();
        options.product = "lacerte";
        options.layout = layout;
        options.file_type = "csv";
        // Without a timestamp the output name is predictable, and the tests can open "Document
        // Request List.csv" by a fixed name.
        options.timestamp = false;
        options.suppress_labels = suppress;
        const auto run = main_test::run_batch_captured(options);
        out_text = run.out;
        err_text = run.err;
        return run.status;
    }

    // One unreadable file makes the status a failure even though the other organizers are written.
    // The caller goes on to read the CSV after this check, which shows that the failure doesn't
    // stop the rest of the run.
    void expect_broken_file_recorded(int status) {
        EXPECT_EQ(status, corvane::exit_failed) << out_text << err_text;
        EXPECT_NE(out_text.find("Error: "), std::string::npos) << out_text;
        EXPECT_NE(out_text.find("Broken-9999-Scan.pdf"), std::string::npos) << out_text;
    }
};

// Looks at the rows from two sides: per organizer for content and order, then by total for rows
// that belong to no expected organizer.
TEST_P(LacerteBatch, OneLinePerEntryListsEveryPrintedItem) {
    expect_broken_file_recorded(run("entry"));
    const Csv csv(folder.path() / "Document Request List.csv");
    EXPECT_EQ(csv.header, corvane::document_list_column_names());
    for (const auto& who : read_organizers) {
        // Collected in row order and never sorted, so the comparison below also tests the order in
        // the file.
        std::vector<std::string> docs;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            if (csv.at(r, "File Name") != who.file)
                continue;
            docs.push_back(csv.at(r, "Documents"));
            // The identity is repeated on each entry's row, so it is checked per row and not once
            // per organizer.
            const std::vector<std::string> identity = {
                csv.at(r, "Client Number"),      csv.at(r, "Taxpayer First Name"),
                csv.at(r, "Taxpayer Last Name"), csv.at(r, "Taxpayer Email"),
                csv.at(r, "Spouse First Name"),  csv.at(r, "Spouse Last Name"),
                csv.at(r, "Spouse Email")};
            EXPECT_EQ(identity,
                      (std::vector<std::string>{who.number, who.tp_first, who.tp_last, who.tp_email,
                                                who.sp_first, who.sp_last, who.sp_email}));
        }
        // This also catches an organizer with no rows at all, since the empty list differs from
        // the expected one. Capitals sort before small letters here: in the first organizer a
        // partnership starting with "e" follows one starting with "R".
        EXPECT_EQ(docs, who.documents) << who.file;
    }
    // The loop above passes over rows with an unknown file name. The total closes that gap: 27 +
    // 26 + 3 + 3 = 59 rows, and one row from the skipped organizer would make it 60.
    std::size_t expected_rows = 0;
    for (const auto& who : read_organizers)
        expected_rows += who.documents.size();
    EXPECT_EQ(csv.rows.size(), expected_rows);
}

// Checks one organizer, whose entries cover labelled lines, the two kinds that keep their label,
// and lines that have no label to lose.
TEST_P(LacerteBatch, SuppressedLabelsKeepBusinessAndFarm) {
    expect_broken_file_recorded(run("entry", true));
    const Csv csv(folder.path() / "Document Request List.csv");
    std::vector<std::string> docs;
    for (std::size_t r = 0; r < csv.rows.size(); ++r) {
        if (csv.at(r, "File Name") == "Organizer-1001-Smith")
            docs.push_back(csv.at(r, "Documents"));
    }
    EXPECT_EQ(docs, smith_suppressed);
}

// Each organizer has one row, with its entries joined by line breaks inside a single cell.
TEST_P(LacerteBatch, OneLinePerOrganizerJoinsTheItems) {
    expect_broken_file_recorded(run("organizer"));
    const Csv csv(folder.path() / "Document Request List.csv");
    // An assertion that ends the test: with a wrong row count the searches below would add only
    // noise.
    ASSERT_EQ(csv.rows.size(), read_organizers.size());
    for (const auto& who : read_organizers) {
        std::string expected;
        // The line break goes in front of every entry but the first, so entries A and B give
        // "A\nB" with no break at the end.
        for (const auto& d : who.documents)
            expected += (expected.empty() ? "" : "\n") + d;
        // The checks in the loop run only for a matching row; without this flag an organizer
        // missing from the CSV would pass unnoticed.
        bool found = false;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            if (csv.at(r, "File Name") != who.file)
                continue;
            found = true;
            EXPECT_EQ(csv.at(r, "Client Number"), who.number);
            EXPECT_EQ(csv.at(r, "Documents"), expected) << who.file;
        }
        EXPECT_TRUE(found) << who.file;
    }
}

// The file name of the organizer is appended to the usual output name, and each file must hold
// that organizer's entries and no others.
TEST_P(LacerteBatch, OneFilePerClient) {
    expect_broken_file_recorded(run("client"));
    for (const auto& who : read_organizers) {
        const Csv csv(folder.path() / ("Document Request List " + who.file + ".csv"));
        std::vector<std::string> docs;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            // Checked on each row, so a row of another client in this file is noticed even if its
            // document text looks plausible.
            EXPECT_EQ(csv.at(r, "Taxpayer Last Name"), who.tp_last);
            docs.push_back(csv.at(r, "Documents"));
        }
        EXPECT_EQ(docs, who.documents) << who.file;
    }
    // The organizer that is skipped for want of a form "1" page must not leave a file behind, not
    // even an empty one.
    EXPECT_FALSE(
        std::filesystem::exists(folder.path() / "Document Request List Organizer-1004-Brown.csv"));
}

// Repeats the tests above once per producer and puts the producer into the test name, so a failure
// shows whose PDF caused it.
INSTANTIATE_TEST_SUITE_P(Producers, LacerteBatch, ::testing::ValuesIn(printer::all_producers()),
                         [](const auto& info) { return fixture::producer_test_name(info.param); });

// The bulk organizer's entries: by form number, then by label and text ("10" before "2").
std::vector<std::string> bulk_documents() {
    // Built by hand in the final order, not sorted here, so the test doesn't repeat the sorting it
    // is meant to check. It comes to 135 entries.
    std::vector<std::string> expected;
    // Puts the label in front of each name, as in "W-2G: Casino 0", and keeps the order given.
    const auto add = [&](const std::string& label, const std::vector<std::string>& names) {
        for (const auto& name : names)
            expected.push_back(label + ": " + name);
    };
    // These two go in without add() because they carry no label and name.
    expected.push_back("2023 federal estimated tax payments (dates and amounts paid)");
    expected.push_back("Bank statement or voided check for direct deposit account");
    // Names compare as text, character by character, so "Pension 10" and "Pension 11" stand
    // between "Pension 1" and "Pension 2".
    add("1099-R", {"Pension 0", "Pension 1", "Pension 10", "Pension 11", "Pension 2", "Pension 3",
                   "Pension 4", "Pension 5", "Pension 6", "Pension 7", "Pension 8", "Pension 9"});
    add("W-2G", {"Casino 0", "Casino 1", "Casino 2", "Casino 3"});
    add("W-2",
        {"Employer 0", "Employer 1", "Employer 10", "Employer 11", "Employer 12", "Employer 13",
         "Employer 14", "Employer 15", "Employer 2", "Employer 3", "Employer 4", "Employer 5",
         "Employer 6", "Employer 7", "Employer 8", "Employer 9"});
    add("1099-DIV",
        {"Fund 0",  "Fund 1",  "Fund 10", "Fund 11", "Fund 12", "Fund 13", "Fund 14", "Fund 15",
         "Fund 16", "Fund 17", "Fund 18", "Fund 19", "Fund 2",  "Fund 20", "Fund 21", "Fund 22",
         "Fund 23", "Fund 3",  "Fund 4",  "Fund 5",  "Fund 6",  "Fund 7",  "Fund 8",  "Fund 9"});
    add("1099-INT",
        {"Bank 0",  "Bank 1",  "Bank 10", "Bank 11", "Bank 12", "Bank 13", "Bank 14", "Bank 15",
         "Bank 16", "Bank 17", "Bank 18", "Bank 19", "Bank 2",  "Bank 20", "Bank 21", "Bank 22",
         "Bank 23", "Bank 3",  "Bank 4",  "Bank 5",  "Bank 6",  "Bank 7",  "Bank 8",  "Bank 9"});
    add("Business",
        {"Business 1", "Business 2", "Business 3", "Business 4", "Business 5", "Business 6"});
    add("Rent & Royalties",
        {"Property 1", "Property 2", "Property 3", "Property 4", "Property 5", "Property 6"});
    add("Farm", {"Crop 1", "Crop 2", "Crop 3", "Crop 4"});
    add("K-1 (Form 1065)", {"Partnership 0", "Partnership 1", "Partnership 10", "Partnership 11",
                            "Partnership 2", "Partnership 3", "Partnership 4", "Partnership 5",
                            "Partnership 6", "Partnership 7", "Partnership 8", "Partnership 9"});
    add("K-1 (Form 1120-S)",
        {"S Corp 0", "S Corp 1", "S Corp 10", "S Corp 11", "S Corp 2", "S Corp 3", "S Corp 4",
         "S Corp 5", "S Corp 6", "S Corp 7", "S Corp 8", "S Corp 9"});
    add("K-1 (Form 1041)",
        {"Trust 0", "Trust 1", "Trust 2", "Trust 3", "Trust 4", "Trust 5", "Trust 6", "Trust 7"});
    add("Medical insurance premiums", {"Insurer 1"});
    add("Real estate taxes", {"County 1"});
    add("Form 1098 mortgage interest", {"Lender 1"});
    add("Charitable contributions (cash)", {"Charity 1"});
    add("Charitable contributions (noncash)", {"Thrift Store 1"});
    return expected;
}

// A bulk organizer (about 40 pages, every form) read directly: every printed item, once.
TEST(LacerteBulk, ReaderFindsEveryItemOfALargeOrganizer) {
    TempFolder folder;
    // The same number goes to the printing call and to the client data below; they have to agree,
    // because the client supplies the file name the reader opens.
    printer::print_lacerte_bulk(folder.path(), 1);
    const LacerteClient client = printer::lacerte_bulk_client(1);
    // No parent is passed, so nobody receives the page progress, and the list of ticked forms
    // starts empty.
    corvane::lacerte_organizer reader(nullptr, client.file_name, folder.location(), {});
    // Ticks every form of the mapping. This must happen before the page walk, which writes only
    // forms that are required or ticked.
    std::vector<std::string> all;
    for (const auto& e : corvane::lacerte_organizer::extract_keys_mappings_list())
        all.push_back(e.list_value);
    reader.select_pages_from_checkbox_list_forms_ids = corvane::selected_labels(all);
    // Guards the fixture: with a much shorter organizer the test would no longer say anything
    // about large ones.
    EXPECT_GE(reader.page_count(), 35);
    EXPECT_EQ(reader.year, std::optional<std::string>("2023"));
    // The order matters: the walk fills the tables, the clean-up drops repeated and empty rows,
    // and the export reads what is left. Exporting before the clean-up would list a schedule
    // several times.
    reader.process_document_from_organizer();
    reader.remove_duplicates();
    reader.remove_rows_with_empty_values({"Prior Year"});
    reader.remove_schedule_columns();
    // One row per entry, with the labels kept.
    const corvane::Table rows = reader.create_export_dataframe(false, "2023", false);
    std::vector<std::string> docs;
    for (const auto& cell : rows.column_values("Documents"))
        docs.push_back(cell.text());
    EXPECT_EQ(docs, bulk_documents());
    // The client number is compared as text, not as a number.
    EXPECT_EQ(rows.cell(0, "Client Number"), corvane::Cell("5001"));
}

}  // namespace
