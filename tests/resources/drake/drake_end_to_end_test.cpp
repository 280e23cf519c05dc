// The batch mode over the printed Drake samples: the written Document Request List holds
// exactly the printed items, in every layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "drake_test_support.h"
#include "main/batch.h"
#include "main/main_test_support.h"
#include "main/run.h"
#include "printer/print_drake.h"
#include "support/printed_samples.h"
#include "workbook/workbook_reader.h"

namespace {

using namespace drake_test;
using corvane::Cell;
using corvane::Table;

// What one printed organizer must give: its identity cells and its entries in reader order.
struct ExpectedClient {
    // Key into the counters map, and the value expected under "File Name".
    std::string file_name;              // without extension
    std::vector<std::string> identity;  // first, last, email; spouse first, last, email
    std::vector<std::string> entries;
};

// Built once on first use and shared by the tests. The third client has no entries on purpose: it
// must appear as a row with empty documents in the organizer layout, give no row in the entry
// layout and no workbook in the client layout. Entries are listed in the order the reader must
// produce, so changing that order means changing these lists.
const std::vector<ExpectedClient>& expected_samples() {
    static const std::vector<ExpectedClient> clients = {
        {"2024_Drake_Client_Organizer_0001_SMITH_JOHN",
         {"John", "Smith", "john.smith@example.com", "Mary", "Smith", "mary.smith@example.com"},
         {"K-1 1065: Oak Ridge Partners LP",
          "K-1 1120-S: Smith Holdings Inc",
          "K-1 1041: Estate of Robert Smith",
          "W-2: Acme Manufacturing Inc",
          "W-2: Riverside School District",
          "1099-R: Fidelity Investments",
          "W-2G: Hollywood Casino Columbus",
          "1099-INT: First National Bank",
          "1099-INT: Ally Bank",
          "1099-DIV: Vanguard Group",
          "1099-DIV: Charles Schwab & Co",
          "1099-B: Charles Schwab & Co",
          "Rent & Royalties: 123 Oak Street, Columbus OH",
          "Business: Smith Consulting LLC",
          "Farm: Corn and soybeans",
          "1098 Mortgage Interest: Wells Fargo Home Mortgage",
          "Real Estate Taxes: Franklin County Treasurer",
          "Charitable Contributions: American Red Cross",
          "Charitable Contributions: St. Mary's Church",
          "Estimated Tax Payments: IRS",
          "Estimated Tax Payments: Ohio Department of Taxation",
          "Dependent Care Provider: Little Sprouts Daycare",
          "1098-T Tuition: Ohio State University"}},
        {"2024_Drake_Client_Organizer_0002_GARCIA_ELENA",
         {"Elena", "Garcia", "elena.garcia@example.net", "", "", ""},
         {"W-2: Northwind Health Partners", "1099-INT: Chase Bank",
          "Charitable Contributions: Habitat for Humanity"}},
        {"2024_Drake_Client_Organizer_0003_NGUYEN_DAVID",
         {"David", "Nguyen", "d.nguyen@example.org", "", "", ""},
         {}},
        {"2024_Drake_Client_Organizer_0004_JOHNSON_MARY_ANN",
         {"Mary Ann", "Johnson", "maryann.johnson@example.com", "Robert", "Johnson", ""},
         {"W-2: Contoso Ltd", "W-2: Fabrikam Inc", "W-2: Tailspin Toys",
          "W-2: Wide World Importers", "W-2: Adventure Works", "W-2: Litware Inc", "1099-R: TIAA",
          "W-2: Proseware Inc", "W-2: Woodgrove Bank", "W-2G: Mohegan Sun",
          "Rent & Royalties: 45 Lake Road cabin, Traverse City MI",
          "Rent & Royalties: Unit 2B, 800 Harbor Drive"}},
    };
    return clients;
}

using Rows = std::vector<std::vector<std::string>>;

// Turns each cell into its text form, so a counter or length read from the workbook can be
// compared with std::to_string of the expected number.
Rows text_rows(const Table& table) {
    Rows rows;
    for (const auto& row : table.rows()) {
        std::vector<std::string> texts;
        for (const auto& cell : row)
            texts.push_back(cell.text_form());
        rows.push_back(texts);
    }
    return rows;
}

Table read_list(const std::filesystem::path& path) {
    auto sheets = corvane::read_workbook(path.string());
    EXPECT_FALSE(sheets.empty());
    EXPECT_EQ(sheets.front().name, "Document List");
    // A sheet without a table becomes an empty one, so the caller's comparison fails with a
    // readable difference instead of an exception.
    return sheets.front().rows.value_or(Table());
}

// The counter the run gives a file: its 1-based position in the folder listing.
std::map<std::string, int> counters(const std::filesystem::path& folder) {
    std::map<std::string, int> result;
    // Uses the program's own folder listing, so the tests make no assumption about its order. Each
    // listed PDF takes a number, including those that yield no row; the first name gets 1.
    auto names = corvane::list_pdf_files(folder.string() + "/");
    for (std::size_t i = 0; i < names.size(); ++i) {
        result[corvane::file_name_without_extension(names[i])] = static_cast<int>(i) + 1;
    }
    return result;
}

// The rows of the layout "One line per entry", in the run's file order.
Rows expected_entry_rows(const std::vector<ExpectedClient>& clients,
                         const std::map<std::string, int>& counter) {
    // Pointers into `clients`, which has to outlive this function's use of them; only the order
    // changes, nothing is copied.
    std::vector<const ExpectedClient*> in_run_order;
    for (const auto& c : clients)
        in_run_order.push_back(&c);
    // at() throws for a sample that is not in the folder listing, so a sample that was not copied
    // cannot slip through as counter 0.
    std::sort(in_run_order.begin(), in_run_order.end(),
              [&](auto a, auto b) { return counter.at(a->file_name) < counter.at(b->file_name); });
    Rows rows;
    for (const auto* c : in_run_order) {
        // A client without entries adds nothing here, which is what this layout must do.
        for (const auto& entry : c->entries) {
            // Nine cells in the order of list_columns: counter, file name, the six identity cells,
            // then the entry. Counter and identity are repeated on each line of the same client.
            std::vector<std::string> row = {std::to_string(counter.at(c->file_name)), c->file_name};
            row.insert(row.end(), c->identity.begin(), c->identity.end());
            row.push_back(entry);
            rows.push_back(row);
        }
    }
    return rows;
}

// Runs the batch on `folder` and returns its exit status. `out` receives the captured output
// before the status is checked, so the tests can print it when an assertion fails.
int run(const std::filesystem::path& folder, const std::string& layout, std::string& out) {
    corvane::BatchOptions options;
    options.folder = folder.string();
    options.product = "drake";
    options.layout = layout;
    // Keeps the workbook names fixed, as the tests open them by exact name.
    options.timestamp = false;
    const auto run = main_test::run_batch_captured(options);
    out = run.out;
    return run.status;
}

// Every test runs on the samples of each PDF producer.
class DrakeEndToEnd : public ::testing::TestWithParam<printer::Producer> {
  protected:
    void copy_samples(const std::filesystem::path& folder) {
        fixture::copy_printed_samples("drake", GetParam(), folder);
    }
};

// The columns of the entry layout. The organizer layout appends "length", and the client layout
// leaves out "File Name".
const std::vector<std::string> list_columns = {
    "Client Counter",     "File Name",      "Taxpayer First Name",
    "Taxpayer Last Name", "Taxpayer Email", "Spouse First Name",
    "Spouse Last Name",   "Spouse Email",   "Documents"};

TEST_P(DrakeEndToEnd, OneLinePerEntry) {
    TempFolder folder;
    copy_samples(folder.path());
    std::string out;
    ASSERT_EQ(run(folder.path(), "entry", out), corvane::exit_strong) << out;
    Table list = read_list(folder.path() / "Document Request List.xlsx");
    EXPECT_EQ(list.columns(), list_columns);
    // Compares the complete table, so a missing, extra, repeated or misplaced line fails the test.
    EXPECT_EQ(text_rows(list), expected_entry_rows(expected_samples(), counters(folder.path())));
}

TEST_P(DrakeEndToEnd, OneLinePerOrganizer) {
    TempFolder folder;
    copy_samples(folder.path());
    std::string out;
    ASSERT_EQ(run(folder.path(), "organizer", out), corvane::exit_strong) << out;
    Table list = read_list(folder.path() / "Document Request List.xlsx");
    auto columns = list_columns;
    columns.push_back("length");
    EXPECT_EQ(list.columns(), columns);

    auto counter = counters(folder.path());
    // Keyed by file name, since the rows come sorted by length and not in the order of
    // expected_samples. That sort order is checked on its own at the end.
    std::map<std::string, std::vector<std::string>> expected, actual;
    for (const auto& c : expected_samples()) {
        std::string documents;
        // A line break goes between entries but not after the last one, and it counts in the
        // length. The second client's entries have 30, 20 and 46 characters; with two breaks the
        // length is 98.
        for (const auto& e : c.entries)
            documents += (documents.empty() ? "" : "\n") + e;
        std::vector<std::string> row = {std::to_string(counter.at(c.file_name)), c.file_name};
        row.insert(row.end(), c.identity.begin(), c.identity.end());
        row.push_back(documents);
        // For the client without entries this is "0", beside an empty "Documents" cell.
        row.push_back(std::to_string(documents.size()));
        expected[c.file_name] = row;
    }
    // Column 1 is "File Name".
    for (const auto& row : text_rows(list))
        actual[row[1]] = row;
    EXPECT_EQ(actual, expected);
    // Longest "Documents" first.
    auto lengths = list.column_values("length");
    // Lengths are compared as numbers, because as text "98" would rank above "512". The comparison
    // must stay strict: is_sorted needs a strict ordering, and equal lengths may stand in either
    // order.
    EXPECT_TRUE(std::is_sorted(lengths.begin(), lengths.end(), [](const Cell& a, const Cell& b) {
        return std::stod(a.text_form()) > std::stod(b.text_form());
    }));
}

TEST_P(DrakeEndToEnd, SeparateFilesByClient) {
    TempFolder folder;
    copy_samples(folder.path());
    std::string out;
    ASSERT_EQ(run(folder.path(), "client", out), corvane::exit_strong) << out;
    auto counter = counters(folder.path());
    for (const auto& c : expected_samples()) {
        auto path = folder.path() / ("Document Request List " + c.file_name + ".xlsx");
        if (c.entries.empty()) {  // an organizer without entries gives no row, so no file
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        Table list = read_list(path);
        // The file name is already part of the workbook's name, so the column is dropped.
        EXPECT_FALSE(list.has_column("File Name"));
        // Passes one client but the counters of the whole folder: the number in a client's
        // workbook is still its position in the run and does not restart at 1.
        Rows expected = expected_entry_rows({c}, counter);
        // Takes the file name out of the nine expected cells, leaving eight to match the narrower
        // sheet.
        for (auto& row : expected)
            row.erase(row.begin() + 1);
        EXPECT_EQ(text_rows(list), expected) << c.file_name;
    }
    // One workbook per client with entries; none for the 2025 organizer, which is skipped.
    std::vector<std::string> written;
    // Directory iteration has no defined order, hence the sort before comparing. Looking at the
    // folder itself finds workbooks that the loop above would not notice because it only asks for
    // expected names.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".xlsx")
            written.push_back(corvane::platform::utf8_path(entry.path().filename()));
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{
                  "Document Request List 2024_Drake_Client_Organizer_0001_SMITH_JOHN.xlsx",
                  "Document Request List 2024_Drake_Client_Organizer_0002_GARCIA_ELENA.xlsx",
                  "Document Request List 2024_Drake_Client_Organizer_0004_JOHNSON_MARY_ANN.xlsx"}));
}

// Files that cannot be read give an "Error: ..." line; a PDF without form fields is read with
// empty values; the other organizers are read as usual.
TEST_P(DrakeEndToEnd, UnreadableFilesBesideTheSamples) {
    TempFolder folder;
    copy_samples(folder.path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the run starts.
    std::ofstream(folder.path() / "2024_Drake_Client_Organizer_0006_NOT_APDF.pdf")
        << "Client letter, not a PDF";
    // Opening the stream is enough to create a file of zero bytes.
    std::ofstream(folder.path() / "2024_Drake_Client_Organizer_0007_EMPTY_FILE.pdf");
    fixture::PdfBuilder flat;  // printed without its form fields
    organizer_page(flat, "S_TPINFO.LD");
    organizer_page(flat, "S_E.LD");
    flat.save((folder.path() / "2024_Drake_Client_Organizer_0008_LEE_SAM.pdf").string());

    std::string out;
    // One bad file makes the status exit_failed, yet the workbook is still written for the
    // readable organizers, as the checks below require.
    EXPECT_EQ(run(folder.path(), "entry", out), corvane::exit_failed);
    for (const char* name : {"0006_NOT_APDF.pdf", "0007_EMPTY_FILE.pdf"}) {
        auto at = out.find(name);
        // Has to stop the test here: with npos the rfind below would search the entire output and
        // could match any error line.
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.rfind("Error: ", at), std::string::npos) << out;
    }
    EXPECT_NE(out.find("Data exported to"), std::string::npos) << out;

    auto clients = expected_samples();
    // Printed without its form fields: no row, and the line says why.
    EXPECT_NE(out.find("Error: 2024_Drake_Client_Organizer_0008_LEE_SAM.pdf has no form fields "
                       "(printed flat or re-printed?)"),
              std::string::npos)
        << out;
    Table list = read_list(folder.path() / "Document Request List.xlsx");
    // The same rows as without the three added files. The counters are taken again from this
    // folder, because the added PDFs take numbers too.
    EXPECT_EQ(text_rows(list), expected_entry_rows(clients, counters(folder.path())));
}

// Runs each test once per producer and puts the producer into the test's name.
INSTANTIATE_TEST_SUITE_P(Producers, DrakeEndToEnd, ::testing::ValuesIn(printer::all_producers()),
                         [](const auto& info) { return fixture::producer_test_name(info.param); });

}  // namespace
