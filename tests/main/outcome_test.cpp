// Every organizer of a folder either gives rows or has its line in the outcome: skipped by the
// year test, read without any entry, or failed. Run end to end through the batch mode on
// organizers printed for each product.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/run.h"
#include "main_test_support.h"
#include "printed_organizers.h"
#include "printer/print_ultratax.h"
#include "resources/zov_lacerte_organizer.h"

namespace {

using main_test::read_file;
using main_test::RecordingView;
using main_test::TempFolder;
using namespace main_test::printed;

corvane::BatchOptions options_for(const TempFolder& folder, const std::string& product,
                                  const std::string& layout = "entry") {
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = product;
    options.layout = layout;
    options.file_type = "csv";
    options.timestamp = false;
    options.support_log = true;
    return options;
}

struct SkipCase {
    const Product* product;
    Shape shape;
    std::string layout;
    std::string line;  // "{file}" stands for the case's file name
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.product->name << " " << static_cast<int>(c.shape) << " " << c.layout;
}

std::string with_file(std::string line, const std::string& file) {
    const auto at = line.find("{file}");
    return at == std::string::npos ? line : line.replace(at, 6, file);
}

class SkipReasons : public testing::TestWithParam<SkipCase> {};

// Beside an organizer that gives rows, the other one's line stands below the export message,
// the style stays green, and the support log holds the line as a warning.
TEST_P(SkipReasons, NameTheOrganizerBelowTheExportMessage) {
    const SkipCase& c = GetParam();
    TempFolder folder;
    c.product->print(folder, c.product->good_file, Shape::one_item);
    c.product->print(folder, c.product->case_file, c.shape);

    const auto run = main_test::run_batch_captured(options_for(folder, c.product->name, c.layout));

    const std::string line = with_file(c.line, c.product->case_file);
    EXPECT_EQ(run.status, corvane::exit_strong) << run.out;
    const std::string out = main_test::outcome_of(run.out);
    const auto first_break = out.find('\n');
    ASSERT_NE(first_break, std::string::npos) << run.out;
    EXPECT_EQ(out.rfind("Data exported to ", 0), 0u) << run.out;
    EXPECT_EQ(out.substr(first_break), "\n\n" + line + "\n");
    // An organizer without items was read; the summary counts it so.
    const std::string counts = c.shape == Shape::no_item ? "2 read, 0 skipped, 0 failed; "
                                                         : "1 read, 1 skipped, 0 failed; ";
    EXPECT_EQ(run.out.substr(out.size()).rfind(counts, 0), 0u) << run.out;
    const std::string log = read_file(folder / "organizer.log");
    EXPECT_NE(log.find(" - root - WARNING - " + line + "\n"), std::string::npos) << log;
    // The good organizer's rows were written.
    const auto rows = main_test::parse_csv(read_file(folder / "Document Request List.csv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows[1][8].find("Acme"), std::string::npos);
    EXPECT_EQ(rows[1][8].find("Acme"), rows[1][8].rfind("Acme"));
}

const std::string later = "Skipped: {file} (tax year \"2025\" is later than 2024)";
const std::string no_year = "Skipped: {file} (no tax year found)";
const std::string no_items = "No request items found: {file}";

INSTANTIATE_TEST_SUITE_P(EveryProduct, SkipReasons,
                         // Lacerte without a year has no identity page either: "No client
                         // name found", in the error style (NoData, and the split organizers).
                         testing::Values(SkipCase{&lacerte, Shape::late_year, "entry", later},
                                         SkipCase{&lacerte, Shape::no_item, "entry", no_items},
                                         SkipCase{&lacerte, Shape::no_item, "organizer", no_items},
                                         SkipCase{&drake, Shape::late_year, "entry", later},
                                         SkipCase{&drake, Shape::no_year, "entry", no_year},
                                         SkipCase{&drake, Shape::no_item, "entry", no_items},
                                         SkipCase{&drake, Shape::no_item, "organizer", no_items},
                                         SkipCase{&axcess, Shape::late_year, "entry", later},
                                         SkipCase{&axcess, Shape::no_item, "entry", no_items},
                                         SkipCase{&ultratax, Shape::late_year, "organizer", later},
                                         SkipCase{&ultratax, Shape::no_item, "entry", no_items}));

// What else an organizer of a no-data case is.
enum class Unread {
    unreadable,    // a text file named .pdf
    shaped,        // printed by the product with the case's shape
    unidentified,  // UltraTax: the form fields carry no client number and year
};

struct NoDataFile {
    std::string name;
    Unread kind;
};

struct NoDataCase {
    std::string name;
    const Product* product;
    Shape shape;  // of the "shaped" files
    std::vector<NoDataFile> files;
    std::string outcome;  // the output less the summary; "{folder}" stands for the folder
    std::string counts;   // the summary's counts
};

void PrintTo(const NoDataCase& c, std::ostream* os) {
    *os << c.name;
}

class NoData : public testing::TestWithParam<NoDataCase> {};

// No row at all: the no-data message, then the failures, then the lines of the other
// organizers; status 1, counted in the summary, and nothing written.
TEST_P(NoData, EndsWithTheNoDataMessageAndTheReasons) {
    const NoDataCase& c = GetParam();
    TempFolder folder;
    for (const auto& file : c.files) {
        if (file.kind == Unread::unreadable) {
            folder.write(file.name, "not a PDF at all");
        } else if (file.kind == Unread::shaped) {
            c.product->print(folder, file.name, c.shape);
        } else {
            printer::UltraTaxClient client;
            client.file_name = file.name;
            client.identifying_fields = false;
            client.employers = {"Acme"};
            printer::print_ultratax_organizer(client, (folder / file.name).string());
        }
    }
    const auto printed = folder.names();

    const auto run = main_test::run_batch_captured(options_for(folder, c.product->name));

    EXPECT_EQ(run.status, corvane::exit_failed);
    std::string outcome = c.outcome;
    for (auto at = outcome.find("{folder}"); at != std::string::npos; at = outcome.find("{folder}"))
        outcome.replace(at, 8, folder.path().string());
    EXPECT_EQ(main_test::outcome_of(run.out), outcome);
    EXPECT_NE(run.out.find("\n" + c.counts + "; 0 entries from "), std::string::npos) << run.out;
    // The support log is the only file the run adds.
    auto names = folder.names();
    names.erase(std::remove(names.begin(), names.end(), "organizer.log"), names.end());
    EXPECT_EQ(names, printed);
}

const std::string no_data = std::string(corvane::error_message_no_data_found) + "\n\n";
const std::string broken_line = "Error: broken.pdf is not a PDF file\n";

INSTANTIATE_TEST_SUITE_P(
    EveryProduct, NoData,
    testing::Values(
        NoDataCase{"UnreadableFile",
                   &ultratax,
                   Shape::one_item,
                   {{"broken.pdf", Unread::unreadable}},
                   no_data + broken_line,
                   "0 read, 0 skipped, 1 failed"},
        NoDataCase{"UltraTaxWithoutIdentifyingFields",
                   &ultratax,
                   Shape::one_item,
                   {{"case.pdf", Unread::unidentified}},
                   no_data + "Error: case.pdf: Client number and year not found in form fields "
                             "data\n",
                   "0 read, 0 skipped, 1 failed"},
        NoDataCase{"LacerteWithoutYear",
                   &lacerte,
                   Shape::no_year,
                   {{"broken.pdf", Unread::unreadable}, {"Org-2-Case.pdf", Unread::shaped}},
                   no_data + broken_line + "\nNo client name found: Org-2-Case.pdf\n",
                   "0 read, 1 skipped, 1 failed"},
        NoDataCase{
            "DrakeLateYear",
            &drake,
            Shape::late_year,
            {{"broken.pdf", Unread::unreadable}, {"case.pdf", Unread::shaped}},
            no_data + broken_line + "\nSkipped: case.pdf (tax year \"2025\" is later than 2024)\n",
            "0 read, 1 skipped, 1 failed"},
        NoDataCase{"AxcessLateYear",
                   &axcess,
                   Shape::late_year,
                   {{"broken.pdf", Unread::unreadable}, {"2024 X2 Case.pdf", Unread::shaped}},
                   no_data + broken_line +
                       "\nSkipped: 2024 X2 Case.pdf (tax year \"2025\" is later than 2024)\n",
                   "0 read, 1 skipped, 1 failed"},
        NoDataCase{"ProSystemLateYear",
                   &prosystem,
                   Shape::late_year,
                   {{"broken.pdf", Unread::unreadable}, {"2024 X2 Case.pdf", Unread::shaped}},
                   no_data + broken_line +
                       "\nSkipped: 2024 X2 Case.pdf (tax year \"2025\" is later than 2024)\n",
                   "0 read, 1 skipped, 1 failed"},
        NoDataCase{
            "UltraTaxLateYear",
            &ultratax,
            Shape::late_year,
            {{"broken.pdf", Unread::unreadable}, {"case.pdf", Unread::shaped}},
            no_data + broken_line + "\nSkipped: case.pdf (tax year \"2025\" is later than 2024)\n",
            "0 read, 1 skipped, 1 failed"}),
    [](const auto& info) { return info.param.name; });

std::vector<std::string> all_lacerte_items() {
    std::vector<std::string> items;
    for (const auto& e : corvane::lacerte_organizer::extract_keys_mappings_list())
        items.push_back(e.list_value);
    return items;
}

struct YearTestCase {
    const Product* product;
    std::string window_text;
    bool pages_walked;  // the year test comes after the page walk
};

void PrintTo(const YearTestCase& c, std::ostream* os) {
    *os << c.product->name;
}

class YearTestOrder : public testing::TestWithParam<YearTestCase> {};

// Lacerte and UltraTax test the year before they walk the pages: a skipped organizer shows no
// page progress. Drake and CCH walk the pages first.
TEST_P(YearTestOrder, DecidesWhetherASkippedOrganizersPagesAreWalked) {
    const YearTestCase& c = GetParam();
    TempFolder folder;
    c.product->print(folder, c.product->case_file, Shape::late_year);
    RecordingView view;
    view.folder = folder.location();
    view.product_text = c.window_text;

    const corvane::RunResult result = corvane::handler_preparing_data(view);

    ASSERT_EQ(result.organizers.size(), 1u);
    EXPECT_EQ(result.organizers[0].status, corvane::OrganizerStatus::skipped);
    if (!c.pages_walked) {
        EXPECT_EQ(view.page_progress, std::vector<std::string>{});
        return;
    }
    ASSERT_FALSE(view.page_progress.empty());
    const std::string stem = c.product->case_file.substr(0, c.product->case_file.size() - 4);
    const std::string pages = std::to_string(view.page_progress.size());
    EXPECT_EQ(view.page_progress.back(),
              "Org: " + stem + " | Processing page " + pages + " of " + pages);
}

INSTANTIATE_TEST_SUITE_P(EveryProduct, YearTestOrder,
                         testing::Values(YearTestCase{&lacerte, "Lacerte", false},
                                         YearTestCase{&ultratax, "Ultratax", false},
                                         YearTestCase{&drake, "Drake", true},
                                         YearTestCase{&axcess, "CCH Axcess Tax", true}),
                         [](const auto& info) { return info.param.product->name; });

// With more than 20 lines the outcome shows the first 20 in listing order and counts the rest;
// the run's result keeps every organizer with its reason, the failed one included.
TEST(OutcomeLines, MoreThanTwentyAreCountedAndAllAreKeptInTheResult) {
    TempFolder folder;
    print_lacerte(folder, "Org-1-Good.pdf", Shape::one_item);
    for (int i = 0; i < 22; ++i)
        print_lacerte(folder, "Org-" + std::to_string(100 + i) + "-Late.pdf", Shape::late_year);
    folder.write("broken.pdf", "not a PDF");
    RecordingView view;
    view.folder = folder.location();
    view.selection = all_lacerte_items();

    const corvane::RunResult result = corvane::handler_preparing_data(view);

    const std::vector<std::string> listing = corvane::list_pdf_files(view.folder);
    std::vector<std::string> expected_lines;
    std::vector<std::string> unread_files;
    for (const auto& file : listing) {
        if (file == "Org-1-Good.pdf")
            continue;
        unread_files.push_back(file);
        if (file != "broken.pdf" && expected_lines.size() < 20)
            expected_lines.push_back(with_file(later, file));
    }
    ASSERT_EQ(unread_files.size(), 23u);
    ASSERT_EQ(result.organizers.size(), listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const auto& record = result.organizers[i];
        EXPECT_EQ(record.file, listing[i]);
        if (listing[i] == "Org-1-Good.pdf") {
            EXPECT_EQ(record.status, corvane::OrganizerStatus::read);
            EXPECT_GT(record.entries, 0u);
            EXPECT_EQ(outcome_line(record), std::nullopt);
        } else if (listing[i] == "broken.pdf") {
            EXPECT_EQ(record.status, corvane::OrganizerStatus::failed);
        } else {
            EXPECT_EQ(record.status, corvane::OrganizerStatus::skipped);
            EXPECT_EQ(record.reason, "tax year \"2025\" is later than 2024");
            EXPECT_EQ(outcome_line(record), with_file(later, listing[i]));
        }
    }

    ASSERT_EQ(view.outcomes().size(), 1u);
    const auto outcome = view.outcomes()[0];
    EXPECT_EQ(outcome.toggle, "error");  // the failed file turns it red, the skipped ones do not
    EXPECT_EQ(outcome.text, result.message);
    std::string lines;
    for (const auto& line : expected_lines)
        lines += "\n" + line;
    lines += "\n… and 2 more (see the log)";
    ASSERT_GT(outcome.text.size(), lines.size());
    EXPECT_EQ(outcome.text.substr(outcome.text.size() - lines.size()), lines) << outcome.text;
    EXPECT_NE(outcome.text.find("\n\nError: "), std::string::npos) << outcome.text;
}

}  // namespace
