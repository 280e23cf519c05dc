// End to end: the bundled CCH samples printed into a folder, the batch mode run over them with
// each CCH product in every layout, and the written lists read back.
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "main/batch.h"
#include "main/main_test_support.h"
#include "printer/print_cch.h"
#include "resources/zov_cch_organizer.h"
#include "support/printed_samples.h"
#include "workbook/workbook_reader.h"

namespace {

using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;

// One client's expected result for both products: the identity and documents are the same for
// either, and only the client number depends on the product.
struct Expected {
    std::string axcess_number, prosystem_number;  // "" where the file name gives none
    // Always six texts, with "" for a value that is not there, so that positions stay fixed: Baker
    // has no spouse and ends in three empty texts.
    std::vector<std::string> identity;            // first, last, e-mail of taxpayer, then of spouse
    // Compared as a whole vector, so a missing, repeated or misplaced entry fails the test.
    std::vector<std::string> documents;           // in section order
};

// Exactly what the samples print, as the list must show it.
const std::map<std::string, Expected>& expected_samples() {
    // Built once on first use and kept until the program ends, so callers may hold references into
    // it. The keys are the names by which the written lists are looked up, and in the client
    // layout they are also part of the list's file name.
    static const std::map<std::string, Expected> expected = {
        {"2024 X1001 Anderson",
         {"1001",
          "1001",
          {"JAMES R", "ANDERSON", "james.anderson@example.com", "LINDA M", "ANDERSON",
           "linda.anderson@example.com"},
          {"W2: BATTELLE MEMORIAL INSTITUTE",
           "W2: COLUMBUS CITY SCHOOLS",
           "W2: NATIONWIDE MUTUAL INSURANCE COMPANY",
           "1099-INT: ALLY BANK",
           "1099-INT: HUNTINGTON NATIONAL BANK",
           "1099-DIV: VANGUARD TOTAL STOCK MARKET INDEX FUND ADMIRAL SHARES",
           "Brokerage 1099: CHARLES SCHWAB & CO INC - 8815",
           "Business: ANDERSON ENGINEERING CONSULTING",
           "1099R: FIDELITY INVESTMENTS",
           "1099R: STATE TEACHERS RETIREMENT SYSTEM OF OHIO",
           "Rent & Royalties: DUPLEX - 122 ELM STREET",
           "Partnership K-1: MIDWEST REAL ESTATE FUND LP",
           "S Corporation K-1: ANDERSON HOLDINGS INC",
           "Misc Income:  Jury duty pay",
           "Misc Income: 1099-G OHIO DEPARTMENT OF TAXATION",
           "Deductions - Medical insurance premiums: MEDICAL MUTUAL OF OHIO",
           "Deductions - Real estate taxes: FRANKLIN COUNTY TREASURER",
           "Deductions - Home mortgage interest (1098): ROCKET MORTGAGE LLC",
           "Deductions - Cash contributions: MID-OHIO FOOD COLLECTIVE",
           "Deductions - Cash contributions: ST. JOSEPH CATHEDRAL"}}},
        {"24_1002_Baker",
         {"1002",
          "1002",
          {"MARGARET", "BAKER", "mbaker@example.org", "", "", ""},
          {"W2: OHIOHEALTH CORPORATION", "1099-INT: FIFTH THIRD BANK",
           "Brokerage 1099: EDWARD JONES - 77", "Estate/Trust K-1: BAKER FAMILY TRUST",
           "Farm: SOYBEANS AND CORN", "Misc Income:  Alimony received",
           "Deductions - Personal property taxes: BUREAU OF MOTOR VEHICLES",
           "Deductions - Noncash contributions: GOODWILL COLUMBUS",
           "Estimate Payment: 2024 State estimate - 1st quarter",
           "Estimate Payment: 2024 State estimate - 2nd quarter"}}},
        {"2024 X1003 Carter",
         {"1003",
          "",
          {"DAVID", "CARTER", "dcarter@example.net", "SUSAN", "CARTER", ""},
          {"W2: CARDINAL HEALTH INC", "Estimate Payment: 2024 Federal estimate - 1st quarter",
           "Estimate Payment: 2024 Federal estimate - 2nd quarter",
           "Estimate Payment: 2024 Federal estimate - 3rd quarter",
           "Estimate Payment: 2024 Federal estimate - 4th quarter",
           "Estimate Payment: 2024 City/local estimate - 1st quarter"}}},
        {"24_1004_Davis",
         {"",
          "1004",
          {"ROBERT", "DAVIS", "", "", "", ""},
          {"W2: AMERICAN ELECTRIC POWER SERVICE CORPORATION",
           "1099-DIV: T. ROWE PRICE BLUE CHIP GROWTH FUND INVESTOR CLASS",
           "1099R: OHIO PUBLIC EMPLOYEES RETIREMENT SYSTEM",
           "Deductions - Investment interest: MORGAN STANLEY MARGIN ACCOUNT"}}},
    };
    return expected;
}

using main_test::collect;
using main_test::Written;

struct Case {
    std::string product;  // as the batch mode takes it
    std::string layout;
    std::string file_type;
};

// GoogleTest finds this function through the namespace of Case and uses it to print the parameter
// in its messages; without it a Case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.product << " " << c.layout << " " << c.file_type;
}

// The written list as rows of texts, the header first: a CSV file as it stands, a workbook's
// sheet "Document List" through the program's own workbook reader.
std::vector<std::vector<std::string>> read_list(const std::filesystem::path& stem,
                                                const std::string& file_type) {
    // The extension is appended to the text rather than replaced, so a dot inside a client's name
    // could not cut the name short.
    const std::string path = stem.string() + "." + file_type;
    if (file_type == "csv")
        return parse_csv(read_file(path));
    std::vector<std::vector<std::string>> out;
    for (const auto& sheet : corvane::read_workbook(path)) {
        // Other sheets are passed over, and the emptiness check comes before rows is dereferenced.
        // A workbook without a filled "Document List" sheet yields no rows at all, not even a
        // header.
        if (sheet.name != "Document List" || sheet.is_empty())
            continue;
        // The table holds its column names apart from its rows, so they are put in front to give
        // the same shape as a parsed CSV file.
        out.push_back(sheet.rows->columns());
        for (const auto& row : sheet.rows->rows()) {
            std::vector<std::string> texts;
            // Cells become plain texts so that one set of expected strings serves both file types.
            for (const auto& cell : row)
                texts.push_back(cell.text_form());
            out.push_back(texts);
        }
    }
    return out;
}

// Each case runs on the samples of each PDF producer.
class CchSamples : public ::testing::TestWithParam<std::tuple<Case, printer::Producer>> {};

// Runs the batch on the four samples plus one unreadable file, then gathers the written list or
// lists into one map by client name. After that the checks are the same for every layout and file
// type.
TEST_P(CchSamples, BatchWritesExactlyThePrintedItemsInSectionOrder) {
    const Case c = std::get<0>(GetParam());
    TempFolder folder;
    fixture::copy_printed_samples("cch", std::get<1>(GetParam()), folder.path());
    // A file that is not a PDF at all: recorded as an error while the others are read.
    folder.write("Broken Organizer.pdf", "%PDF-1.4\nnot really a PDF\n");

    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = c.product;
    options.layout = c.layout;
    options.file_type = c.file_type;
    // The lists are opened below under fixed names such as "Document Request List.csv", which must
    // therefore carry no time of writing.
    options.timestamp = false;
    const auto run = main_test::run_batch_captured(options);
    const int status = run.status;

    // One unreadable file is enough for exit_failed, even though the lists of the other files are
    // written and checked below.
    EXPECT_EQ(status, corvane::exit_failed) << run.out << run.err;
    EXPECT_NE(run.out.find("Data exported to"), std::string::npos) << run.out;
    // The failure shows up in both streams: the error line in the normal output and the file's
    // name in the error output.
    EXPECT_NE(run.out.find("Error: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Broken Organizer.pdf"), std::string::npos) << run.err;

    std::map<std::string, Written> written;
    // The client layout writes one list per client, for example "Document Request List 2024 X1001
    // Anderson.csv". The client's name is therefore handed to collect here, while the other
    // layouts are read from a single list.
    if (c.layout == "client") {
        for (const auto& [name, e] : expected_samples()) {
            const auto stem = folder / ("Document Request List " + name);
            collect(read_list(stem, c.file_type), false, written, name);
        }
    } else {
        collect(read_list(folder / "Document Request List", c.file_type), c.layout == "organizer",
                written);
    }

    // Together with the lookup of each expected name below, the equal size proves that there is no
    // extra client, so the broken file has left no entry in a shared list.
    ASSERT_EQ(written.size(), expected_samples().size());
    for (const auto& [name, e] : expected_samples()) {
        SCOPED_TRACE(name);
        // Stops the test before at() would throw for a client that is absent.
        ASSERT_TRUE(written.count(name));
        const Written& w = written.at(name);
        // The number comes first, followed by the six identity texts, seven in all. Carter, for
        // instance, starts with "1003" for axcess but with "" for prosystem.
        std::vector<std::string> identity = {c.product == "axcess" ? e.axcess_number
                                                                   : e.prosystem_number};
        identity.insert(identity.end(), e.identity.begin(), e.identity.end());
        EXPECT_EQ(w.identity, identity);
        EXPECT_EQ(w.documents, e.documents);
    }
}

// CSV covers both products in all three layouts, six cases; xlsx adds three, one for each layout.
// Each of the nine runs once per producer.
INSTANTIATE_TEST_SUITE_P(
    ProductsAndLayouts, CchSamples,
    ::testing::Combine(
        ::testing::Values(Case{"axcess", "entry", "csv"}, Case{"axcess", "organizer", "csv"},
                          Case{"axcess", "client", "csv"}, Case{"prosystem", "entry", "csv"},
                          Case{"prosystem", "organizer", "csv"}, Case{"prosystem", "client", "csv"},
                          Case{"axcess", "entry", "xlsx"}, Case{"prosystem", "organizer", "xlsx"},
                          Case{"axcess", "client", "xlsx"}),
        ::testing::ValuesIn(printer::all_producers())),
    [](const auto& info) {
        // GoogleTest requires test names that are unique and made of letters, digits and
        // underscores, so all three fields and the producer go into the name, as in
        // "axcess_entry_csv_" followed by the producer's part.
        const Case& c = std::get<0>(info.param);
        return c.product + "_" + c.layout + "_" + c.file_type + "_" +
               fixture::producer_test_name(std::get<1>(info.param));
    });

// With labels suppressed, "W2: FIFTH" would become "FIFTH", but a K-1 entry keeps its label in
// front of the payer. The expected texts also show that just one space after the colon goes: "Misc
// Income:  Alimony received" has two and keeps a leading one.
TEST(CchSampleLabels, SuppressedLabelsKeepTheK1Type) {
    TempFolder folder;
    const auto samples = printer::cch_sample_clients();
    // Index 1 is the Baker sample, the client looked up at the end of the test.
    printer::print_cch_organizer(samples.at(1), (folder / samples.at(1).file_name).string());
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    // The product is given by its full name here, whereas the cases above use the short
    // "prosystem".
    options.product = "CCH ProSystem fx Tax";
    options.file_type = "csv";
    options.timestamp = false;
    options.suppress_labels = true;
    // Of Baker's ten entries the brokerage and the farm are gone from the expected list, which
    // leaves eight.
    options.uncheck = {"5EA", "Farm Income (Schedule F)"};
    const auto run = main_test::run_batch_captured(options);
    ASSERT_EQ(run.status, corvane::exit_strong) << run.err;

    std::map<std::string, Written> written;
    collect(parse_csv(read_file(folder / "Document Request List.csv")), false, written);
    // The lookup with [] creates an empty record when the client is absent, so that case fails as
    // a mismatch against an empty list.
    EXPECT_EQ(
        written["24_1002_Baker"].documents,
        (std::vector<std::string>{
            "OHIOHEALTH CORPORATION", "FIFTH THIRD BANK", "Estate/Trust K-1: BAKER FAMILY TRUST",
            " Alimony received", "BUREAU OF MOTOR VEHICLES", "GOODWILL COLUMBUS",
            "2024 State estimate - 1st quarter", "2024 State estimate - 2nd quarter"}));
}

// Drives the reader directly instead of through the batch mode, and counts the entries of an
// organizer that runs over many pages.
TEST(CchBulk, EveryItemOfALargeOrganizerBecomesOneEntry) {
    TempFolder folder;
    const printer::CchClient client = printer::cch_bulk_client(7);
    printer::print_cch_organizer(client, (folder / client.file_name).string());
    std::vector<std::string> selection;
    // Every value on offer is selected, so no entry is missing from the counts because of the
    // selection.
    for (const auto& item : corvane::cch_organizer::extract_keys_mappings_list()) {
        selection.push_back(item.list_value);
    }
    corvane::cch_organizer reader(nullptr, client.file_name, folder.location(), "Axcess",
                                  selection);
    EXPECT_GE(reader.page_count(), 35);
    // These calls change the reader's own state, so their order matters: read the entries, drop
    // the empty rows, drop the schedule columns, drop the duplicates, and only then build the
    // export table. The documents helper in cch_test_support.h uses the same order.
    reader.process_document_from_organizer();
    reader.remove_rows_with_empty_values();
    reader.remove_schedule_columns();
    reader.remove_duplicates();
    const corvane::Table rows = reader.create_export_dataframe(false, "2023", false);

    std::map<std::string, int> by_label;
    std::vector<std::string> documents;
    for (std::size_t i = 0; i < rows.row_count(); ++i) {
        // The text before the first colon is the label: "W2: EMPLOYER 1 HOLDINGS OPERATING UNIT"
        // counts under "W2". A text without a colon would count under itself.
        const std::string d = rows.cell(i, "Documents").text();
        documents.push_back(d);
        ++by_label[d.substr(0, d.find(':'))];
    }
    // 40 W-2s over two lines each, 40 + 40 payers, 24 brokerages, 6 businesses, 28 pensions,
    // 4 rentals, 12 K-1s, 2 farms, 2 other incomes, 46 deductions, 8 estimates.
    EXPECT_EQ(documents.size(), 252u);
    EXPECT_EQ(by_label["W2"], 40);
    EXPECT_EQ(by_label["1099R"], 28);
    EXPECT_EQ(by_label["Business"], 6);
    EXPECT_EQ(by_label["Estimate Payment"], 8);
    // The first, one middle and the last employer are checked for a name joined from its two
    // printed lines.
    for (int i : {1, 16, 40}) {
        const std::string w2 = "W2: EMPLOYER " + std::to_string(i) + " HOLDINGS OPERATING UNIT";
        EXPECT_NE(std::find(documents.begin(), documents.end(), w2), documents.end()) << w2;
    }
    // The second line of a wrapped name must not become an entry of its own.
    EXPECT_EQ(std::count(documents.begin(), documents.end(), "W2: OPERATING UNIT"), 0);
    // The first and last entries pin the section order: W-2s at the start, estimates at the end.
    EXPECT_EQ(documents.front(), "W2: EMPLOYER 1 HOLDINGS OPERATING UNIT");
    EXPECT_EQ(documents.back(), "Estimate Payment: 2024 State estimate - 4th quarter");
}

}  // namespace
