// End to end: the bundled UltraTax samples printed into a folder, the batch mode run over them in
// every layout, and the written lists read back.
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "main/batch.h"
#include "main/main_test_support.h"
#include "main/run.h"
#include "printer/print_ultratax.h"
#include "resources/zov_ultratax_organizer.h"
#include "support/printed_samples.h"

namespace {

using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;

// One client's part of the written list. Both vectors are compared whole, so order, repeats and
// empty cells count: a client without a spouse or an e-mail still has seven identity entries, the
// missing ones as empty strings.
struct Expected {
    std::vector<std::string> identity;   // client number, then first, last, e-mail of taxpayer
                                         // and of spouse
    std::vector<std::string> documents;  // in category order
};

// Exactly what the readable samples print, as the list must show it.
const std::map<std::string, Expected>& expected_samples() {
    // Keyed by the organizer's file name without ".pdf"; the client layout also puts this key into
    // the name of the file it writes. Repeated entries are intended, as nothing merges them:
    // "Business: Brooks Design Studio" must come out twice. A form without a label of its own
    // leaves a bare ": " before the name. The map is built on the first call and shared by later
    // ones.
    static const std::map<std::string, Expected> expected = {
        {"Anderson Michael and Laura 2024 Organizer",
         {{"1001", "Michael", "Anderson", "michael.anderson@example.com", "Laura", "Anderson",
           "laura.anderson@example.com"},
          {"W-2: Northwind Traders Inc",
           "W-2: Springfield Public Schools",
           "1099-R: Fidelity Retirement Services",
           ": State income tax refund",
           "SSA-1099: Social Security Administration",
           "1099-INT: First National Bank",
           "1099-INT: Prairie Credit Union",
           "1099-DIV: Vanguard Total Stock Market",
           "W-2: Northwind Traders Inc",
           "W-2: Springfield Public Schools",
           "1099INT: First National Bank",
           "1099INT: Prairie Credit Union",
           "1099DIV: Vanguard Total Stock Market",
           "1099CONS: Charles Schwab & Co - 6-93",
           "1099R: Fidelity Retirement Services",
           "Rent & Royalties: Lakeview Duplex",
           "Business: Anderson Consulting LLC",
           "Farm: Anderson Family Orchard",
           "Deductions: Springfield Clinic",
           "Deductions: Walgreens Pharmacy",
           "Deductions: Sangamon County Treasurer",
           "Deductions: Illinois Vehicle Registration",
           "Deductions: State estimated tax payments",
           "Deductions: Wells Fargo Home Mortgage",
           "K-1: Maple Ridge Partners LP",
           "K-1: Harbor Point Holdings LLC",
           "K-1: Anderson Family Trust"}}},
        {"Brooks Daniel 2024 Organizer",
         {{"1002", "Daniel", "Brooks", "dbrooks@example.net", "", "", ""},
          {"W-2: Contoso Logistics",
           "1099-NEC: Brooks Design Studio",
           "1099-INT: Ally Bank",
           "1099-DIV: T. Rowe Price Blue Chip Growth",
           "1099-B: E*TRADE Securities",
           ": Municipal bond interest",
           "W-2: Contoso Logistics",
           "W-2: Fabrikam Freight",
           "W-2: City of Springfield",
           "1099INT: Ally Bank",
           "1099DIV: T. Rowe Price Blue Chip Growth",
           "1099DIV: American Funds Growth Fund",
           "1099CONS: E*TRADE Securities - 391",
           "1099CONS: Robinhood Markets -",  // no account; the entry's name is trimmed
           "Rent & Royalties: Oak Street Condo",
           "Rent & Royalties: Mineral Rights : Ward County",
           "Business: Brooks Design Studio",
           "Business: Brooks Design Studio",
           "Deductions: Sangamon County Treasurer",
           "K-1: Riverside Brewing Partners"}}},
        {"Chen Grace 2024 Organizer",
         {{"CHEN7", "Grace", "", "", "", "", ""},
          {"W-2: Memorial Medical Center", "Deductions: Memorial Physician Group",
           "Deductions: Illinois Student Assistance Commission"}}},
    };
    return expected;
}

using main_test::collect;
using main_test::Written;

// Each layout runs on the samples of each PDF producer.
class UltraTaxSamples
    : public ::testing::TestWithParam<std::tuple<std::string, printer::Producer>> {};

// Runs once for each pair of layout and producer. The layouts differ in how many files they write
// and in how rows are arranged, so collect() first brings each of them to the same Written form,
// and one expected table then serves all three.
TEST_P(UltraTaxSamples, BatchWritesExactlyThePrintedItems) {
    const std::string layout = std::get<0>(GetParam());
    TempFolder folder;
    fixture::copy_printed_samples("ultratax", std::get<1>(GetParam()), folder.path());

    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "ultratax";
    options.layout = layout;
    options.file_type = "csv";
    // Keeps the written file names fixed, since the paths below are put together without a time.
    options.timestamp = false;
    const auto run = main_test::run_batch_captured(options);
    const int status = run.status;

    // The organizer without identifying fields is listed under the export message, in red.
    EXPECT_EQ(status, corvane::exit_failed) << run.out << run.err;
    const std::string message = run.out;
    // Both texts must be found before their positions are compared, because npos is the largest
    // value and would make the order check below meaningless. The leading "\n\n" in the second
    // search also requires an empty line between the export message and the error.
    const auto exported = message.find("Data exported to");
    const auto error = message.find(
        "\n\nError: Scanned Organizer Without Client Fields.pdf: Client number and "
        "year not found in form fields data");
    ASSERT_NE(exported, std::string::npos) << message;
    ASSERT_NE(error, std::string::npos) << message;
    EXPECT_LT(exported, error);

    // The client layout writes one file per organizer, so the name is passed to collect() for each
    // file; the other two layouts put every client into a single list.
    std::map<std::string, Written> written;
    if (layout == "client") {
        for (const auto& [name, e] : expected_samples()) {
            const auto path = folder / ("Document Request List " + name + ".csv");
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            collect(parse_csv(read_file(path)), false, written, name);
        }
    } else {
        const auto path = folder / "Document Request List.csv";
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        collect(parse_csv(read_file(path)), layout == "organizer", written);
    }

    // The loop below looks up expected names only and would not notice an additional client, so
    // the sizes are compared first.
    ASSERT_EQ(written.size(), expected_samples().size());
    for (const auto& [name, e] : expected_samples()) {
        SCOPED_TRACE(name);
        // Stops here when a client is absent, as at() would otherwise throw and hide which one it
        // was; the trace above adds the name to the failure.
        ASSERT_TRUE(written.count(name));
        EXPECT_EQ(written.at(name).identity, e.identity);
        EXPECT_EQ(written.at(name).documents, e.documents);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UltraTaxSamples,
                         ::testing::Combine(::testing::Values("entry", "organizer", "client"),
                                            ::testing::ValuesIn(printer::all_producers())),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique, so layout and producer are
                             // joined by an underscore.
                             return std::get<0>(info.param) + "_" +
                                    fixture::producer_test_name(std::get<1>(info.param));
                         });

// Prints only the Brooks sample, with most forms unticked. Of the 20 entries in expected_samples()
// seven remain. "Ally Bank" stands there twice, as "1099-INT: " and "1099INT: ", and is left once
// here because form 13 is unticked. With labels the rental reads "Mineral Rights : Ward County";
// without them the bar stays in the name.
TEST(UltraTaxSampleLabels, SuppressedLabelsLeaveTheNamesAndUntickedFormsAreSkipped) {
    TempFolder folder;
    const auto samples = printer::ultratax_sample_clients();
    printer::print_ultratax_organizer(samples.at(1), (folder / samples.at(1).file_name).string());
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "ultratax";
    options.file_type = "csv";
    options.timestamp = false;
    options.suppress_labels = true;
    options.uncheck = {"10", "12", "13", "14", "17b", "24", "28", "29", "57", "58", "59"};
    const auto run = main_test::run_batch_captured(options);
    // The folder holds a single organizer with client fields, so this run ends with the strong
    // status, unlike the batch over all samples.
    ASSERT_EQ(run.status, corvane::exit_strong) << run.err;

    std::map<std::string, Written> written;
    collect(parse_csv(read_file(folder / "Document Request List.csv")), false, written);
    // Indexing with [] gives an empty list for a missing client, so the comparison fails with a
    // readable difference instead of an exception.
    EXPECT_EQ(written["Brooks Daniel 2024 Organizer"].documents,
              (std::vector<std::string>{"Ally Bank", "T. Rowe Price Blue Chip Growth",
                                        "E*TRADE Securities", "Municipal bond interest",
                                        "Oak Street Condo", "Mineral Rights | Ward County",
                                        "Riverside Brewing Partners"}));
}

// The printer's pages: form numbers where the reader probes, copies counted per form.
TEST(UltraTaxPrinter, SamplePagesCarryTheirFormNumbersAndCopies) {
    TempFolder folder;
    const auto samples = printer::ultratax_sample_clients();
    const auto path = (folder / samples.at(0).file_name).string();
    printer::print_ultratax_organizer(samples.at(0), path);
    corvane::OrganizerDocument doc(path);
    std::vector<std::string> labels;
    for (int p = 0; p < doc.page_count(); ++p) {
        labels.push_back(corvane::inspect_ultratax_form_id(doc, p));
    }
    // One label per page in page order, so the comparison checks the page count (22) too. An empty
    // label stands for a page where no form number is found. Forms 12 and 13 appear twice because
    // this client has two copies of each.
    EXPECT_EQ(labels, (std::vector<std::string>{"",   "1",  "2",  "",    "10", "11", "12", "12",
                                                "13", "13", "14", "17b", "24", "28", "29", "31",
                                                "33", "34", "38", "57",  "58", "59"}));
    std::map<std::string, std::string> defaults;
    for (const auto& [name, field] : doc.form_fields()) {
        if (field.default_value) {
            defaults[name] = *field.default_value;
            // The two values must differ, otherwise a reader taking the current value instead of
            // the default would go unnoticed.
            EXPECT_NE(field.value, field.default_value) << name;
        }
    }
    // The name ends in section 113, copy 2, field 001, so this is the payer on the second copy and
    // shows that copies are counted per form.
    EXPECT_EQ(defaults["CSIEORG2024_1001_113_2_001"], "Prairie Credit Union");
    // The blanks at both ends are kept in the PDF, so trimming is left to the reader. The list
    // shows this account as "6-93", its last four characters once the blanks are gone.
    EXPECT_EQ(defaults["CSIEORG2024_1001_117_1_002"], "  4417-2286-93  ");
}

}  // namespace
