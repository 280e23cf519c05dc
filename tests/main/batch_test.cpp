/*
 * Drives the exporter through its command line and checks the exit status, the text on standard
 * output and standard error, and the files left behind. Wrong command lines form one parameterized
 * suite, which expects status 2 and an untouched folder. The run tests print organizers into a
 * temporary folder, export them, and read back the CSV, the workbooks or the support log; one of
 * them calls the batch function directly with options instead. Other tests cover the help, the
 * item list and the inspection of a PDF page. No state passes between tests, as each one that
 * needs files makes its own folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "main/batch.h"
#include "main/run.h"
#include "main_test_support.h"
#include "printed_organizers.h"
#include "printer/print_drake.h"
#include "reading/program_paths.h"
#include "support/pdf_builder.h"
#include "workbook/workbook_reader.h"

namespace {

using main_test::outcome_of;
using main_test::parse_csv;
using main_test::read_file;
using main_test::Result;
using main_test::run_program;
using main_test::TempFolder;
using main_test::printed::print_lacerte_wages;

struct UsageCase {
    // Also the name of the generated test, so it must be unique in the suite and free of spaces
    // and hyphens.
    std::string name;
    // "{folder}" stands for a folder holding one organizer, "{organizer}" for that organizer
    std::vector<std::string> args;
    std::string in_err;  // a text the message on standard error must hold
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, EndWithStatusTwoAndAClearMessage) {
    TempFolder folder;
    print_lacerte_wages(folder, "a-1-.pdf", {"Acme"});
    std::vector<std::string> args;
    for (const auto& a : GetParam().args) {
        // Only an argument that equals the placeholder is replaced; a placeholder inside a longer
        // argument stays as written.
        args.push_back(a == "{folder}"      ? folder.location()
                       : a == "{organizer}" ? (folder / "a-1-.pdf").string()
                                            : a);
    }

    const Result r = run_program(args);

    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().in_err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"a-1-.pdf"});  // nothing written
}

// A case names just the part of the message that matters for it. An unknown item for --uncheck
// must be answered with the accepted items, so that case looks for a full line of the list, form
// numbers included. The page cases lie on both sides of the valid range: the printed organizer has
// two pages, so 0 is just below it and 3 just above, and the message gives the range as (1 to 2).
// The two cases with two modes at once expect the same text, whichever modes meet.
INSTANTIATE_TEST_SUITE_P(
    Batch, UsageErrors,
    testing::Values(
        UsageCase{"UnknownOption", {"--bogus"}, "Unknown option 'bogus'"},
        UsageCase{"UnknownLevel", {"-log", "verbose"}, "\"verbose\""},
        UsageCase{"UnknownLevelLongForm", {"--loglevel=chatty"}, "\"chatty\""},
        UsageCase{"MissingFolder",
                  {"--folder", "/nonexistent/organizers", "--product", "drake"},
                  "/nonexistent/organizers does not exist"},
        UsageCase{"UnknownProduct",
                  {"--folder", "{folder}", "--product", "quickbooks"},
                  "unknown product \"quickbooks\""},
        UsageCase{"WindowOnlyProduct",
                  {"--folder", "{folder}", "--product", "GoSystem Tax RS (In Development)"},
                  "unknown product"},
        UsageCase{"UnknownUncheckListsTheItems",
                  {"--folder", "{folder}", "--product", "lacerte", "--uncheck", "W-9"},
                  "Wages, Pensions and Gambling Winnings | 10, 13.1, 13.2"},
        UsageCase{"MissingExtraWorkbook",
                  {"--folder", "{folder}", "--product", "lacerte", "--extra-sheets",
                   "/nonexistent/extra.xlsx"},
                  "/nonexistent/extra.xlsx does not exist"},
        UsageCase{"UnknownLayout",
                  {"--folder", "{folder}", "--product", "lacerte", "--layout", "wide"},
                  "unknown layout"},
        UsageCase{"BatchOptionWithoutFolder", {"--product", "lacerte"}, "need --folder"},
        UsageCase{"FolderWithoutProduct", {"--folder", "{folder}"}, "--folder needs --product"},
        UsageCase{"UnknownListProduct", {"--list-items", "gosystem"}, "unknown product"},
        UsageCase{"QuietWithLog",
                  {"--folder", "{folder}", "--product", "lacerte", "--quiet", "-log", "info"},
                  "--quiet and -log exclude each other"},
        UsageCase{
            "ReportInMissingFolder",
            {"--folder", "{folder}", "--product", "lacerte", "--report", "/nonexistent/run.json"},
            "the folder of the report /nonexistent/run.json does not exist"},
        UsageCase{"ReportWithoutFolder", {"--report", "run.json"}, "need --folder"},
        UsageCase{"StrayArgument",
                  {"--folder", "{folder}", "--product", "lacerte", "lacerte"},
                  "Error: Unexpected argument lacerte"},
        UsageCase{
            "TwoModes",
            {"--folder", "{folder}", "--product", "lacerte", "--list-items", "lacerte"},
            "Error: --folder, --list-items, --inspect and --check-mapping exclude each other"},
        UsageCase{
            "InspectAndCheckMapping",
            {"--inspect", "{organizer}", "--check-mapping", "lacerte"},
            "Error: --folder, --list-items, --inspect and --check-mapping exclude each other"},
        UsageCase{"PageWithoutInspect",
                  {"--folder", "{folder}", "--product", "lacerte", "--page", "1"},
                  "Error: --page needs --inspect"},
        UsageCase{"PageNotANumber",
                  {"--inspect", "{organizer}", "--page", "two"},
                  "Error: --page needs a page number, not two"},
        UsageCase{"PageBeyondTheFile",
                  {"--inspect", "{organizer}", "--page", "3"},
                  "corvane-exporter: --page 3 is not a page of "},
        UsageCase{"PageZero", {"--inspect", "{organizer}", "--page", "0"}, " (1 to 2)\n"},
        UsageCase{"InspectMissingFile",
                  {"--inspect", "/nonexistent/a.pdf"},
                  "corvane-exporter: the file /nonexistent/a.pdf does not exist"},
        UsageCase{"RenderWithoutInspect",
                  {"--render", "{folder}", "--product", "lacerte"},
                  "Error: --render needs --inspect and --product"},
        UsageCase{"AgainstWithoutCheckMapping",
                  {"--against", "{organizer}"},
                  "Error: --against needs --check-mapping"},
        UsageCase{"MappingsFolderMissing",
                  {"--check-mapping", "lacerte", "--mappings", "/nonexistent/mappings"},
                  "Error: the mappings folder /nonexistent/mappings does not exist"},
        UsageCase{"UnknownType",
                  {"--folder", "{folder}", "--product", "lacerte", "--type", "pdf"},
                  "corvane-exporter: unknown file type \"pdf\"; accepted: xlsx, csv"},
        UsageCase{"NoReadingThreads",
                  {"--folder", "{folder}", "--product", "lacerte", "--reading-threads", "0"},
                  "corvane-exporter: --reading-threads needs a number of threads of at least 1, "
                  "not 0"},
        UsageCase{"ReadingThreadsNotANumber",
                  {"--folder", "{folder}", "--product", "lacerte", "--reading-threads", "all"},
                  "Error: --reading-threads needs a number, not all"}),
    [](const auto& info) { return info.param.name; });

TEST(BatchCommandLine, UnknownOptionPrintsTheUsageOnStandardError) {
    const Result r = run_program({"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos);
    EXPECT_NE(r.err.find("--loglevel"), std::string::npos);
}

TEST(BatchCommandLine, HelpPrintsDescriptionAndOptionsAndEnds) {
    // Both spellings must end with status 0 and print to standard output, whereas the usage after
    // an unknown option goes to standard error with status 2.
    for (const auto* option : {"-h", "--help"}) {
        const Result r = run_program({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_NE(r.out.find("Corvane Organizer Excel Exporter"), std::string::npos);
        EXPECT_NE(r.out.find("--log, --loglevel <level>"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--folder <dir>"), std::string::npos);
        // The batch mode's output is explained too.
        EXPECT_NE(r.out.find("--report <file>"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--quiet"), std::string::npos) << r.out;
        // The braces are part of the help text itself: it shows the form of the summary line with
        // placeholders for the three counts.
        EXPECT_NE(r.out.find("{read} read, {skipped} skipped, {failed} failed"), std::string::npos)
            << r.out;
    }
}

TEST(BatchCommandLine, ListItemsPrintsTheChecklistOfTheProduct) {
    // The product is accepted in capitals. The log level is the most talkative one here, and since
    // standard output is compared as a whole below, no log record may get into it.
    const Result r = run_program({"-log", "DEBUG", "--list-items", "LACERTE"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The optional forms of the bundled mapping in their order, each with its form number.
    EXPECT_EQ(r.out,
              "Direct Deposit and Estimated Tax Payments | 3, 6\n"
              "Wages, Pensions and Gambling Winnings | 10, 13.1, 13.2\n"
              "Interest and Dividend Income | 11, 12\n"
              "Business Income (Schedule C) | 16\n"
              "Rent and Royalty Income (Schedule E) | 18\n"
              "Farm Income (Schedule F) | 19\n"
              "Partnership and S Corporation Schedules K-1 | 20.1,20.2\n"
              "Estate and Trust Schedules K-1 | 20.3,20.4\n"
              "Itemized Deductions: Medical and Taxes | 25\n"
              "Itemized Deductions: Interest | 25 p2\n"
              "Itemized Deductions: Contributions | 25 p3\n");
}

TEST(BatchRun, WritesTheListAndPrintsTheOutcomeWithStatusZero) {
    TempFolder folder;
    print_lacerte_wages(folder, "Org-7-Lee.pdf", {"Acme", "Mill"});

    // The type is given in capitals, and the prefix holds a slash. The slash must become an
    // underscore, so that "Lee/2024" names the file Lee_2024.csv in the organizer folder and not a
    // file 2024 in a folder Lee.
    const Result r = run_program({"--folder", folder.path().string(), "--product", "lacerte",
                                  "--type", "CSV", "--no-timestamp", "--layout", "organizer",
                                  "--suppress-labels", "--prefix", "Lee/2024"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(outcome_of(r.out), "Data exported to " + folder.location() + "/Lee_2024\n");
    EXPECT_NE(r.err.find("Processing 1 of 1: Org-7-Lee.pdf"), std::string::npos) << r.err;
    const auto rows = parse_csv(read_file(folder / "Lee_2024.csv"));
    // The organizer's data stands in the second row, so the size is asserted before rows[1] is
    // used.
    ASSERT_EQ(rows.size(), 2u);
    // The file name gives both cells: from Org-7-Lee.pdf come the number 7 and the name without
    // its ending.
    EXPECT_EQ(rows[1][0], "7");
    EXPECT_EQ(rows[1][1], "Org-7-Lee");
    // The line break right after "Acme" shows that nothing follows the employer's name on its
    // line; with --suppress-labels the cell must not mention W-2 at all.
    EXPECT_NE(rows[1][8].find("Acme\n"), std::string::npos) << rows[1][8];  // labels suppressed
    EXPECT_EQ(rows[1][8].find("W-2"), std::string::npos) << rows[1][8];
}

TEST(BatchRun, UncheckedItemIsLeftOut) {
    TempFolder folder;
    print_lacerte_wages(folder, "Org-7-Lee.pdf", {"Acme"});

    const Result r = run_program({"--folder", folder.path().string(), "--product", "Lacerte",
                                  "--type", "csv", "--no-timestamp", "--layout", "organizer",
                                  "--uncheck", "Wages, Pensions and Gambling Winnings"});

    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = parse_csv(read_file(folder / "Document Request List.csv"));
    ASSERT_EQ(rows.size(), 2u);
    // The organizer keeps its row when its only printed item is unchecked; just the employer is
    // missing from the cell.
    EXPECT_EQ(rows[1][8].find("Acme"), std::string::npos) << rows[1][8];
}

TEST(BatchRun, SupportLogIsWrittenIntoTheOrganizerFolder) {
    TempFolder folder;
    print_lacerte_wages(folder, "Org-7-Lee.pdf", {"Acme"});

    const Result r = run_program({"--folder", folder.path().string(), "--product", "lacerte",
                                  "--type", "csv", "--no-timestamp", "--support-log"});

    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(folder / "organizer.log");
    EXPECT_NE(log.find("root - INFO - Logging Started Organizer Excel Exporter v.2024.0.5"),
              std::string::npos);
    EXPECT_NE(log.find("root - INFO - Processing Organizers for Lacerte"), std::string::npos);
}

// With -log, the run's info records reach standard error in both layouts, as in the window;
// Drake's construction is framed by its two records, and the view logs each status message once.
TEST(BatchRun, RunRecordsAreWrittenWithTheLogLevelGiven) {
    TempFolder folder;
    printer::DrakeClient client;
    client.file_name = "d.pdf";
    // Only the taxpayer's name is filled in, which gives an organizer without items.
    client.values["Taxpayer and Spouse Information"] = {{"Taxpayer Name", {"Ann Lee"}}};
    printer::print_drake_organizer(client, (folder / "d.pdf").string());

    // One line per organizer: the organizer without items still gives its row.
    const Result r =
        run_program({"--folder", folder.path().string(), "--product", "drake", "--layout",
                     "organizer", "--type", "csv", "--no-timestamp", "-log", "INFO"});

    ASSERT_EQ(r.status, 0) << r.err;
    // Gives the place of the record's first occurrence, so that the comparisons below can check
    // the order. The line break at the end of the search text makes the match cover the whole
    // message. A missing record fails here with the full output and returns npos.
    const auto position = [&](const std::string& record) {
        const auto at = r.err.find("root - INFO - " + record + "\n");
        EXPECT_NE(at, std::string::npos) << record << "\n" << r.err;
        return at;
    };
    const auto processing = position("Processing Organizers for Drake");
    const auto progress = position("Current Organizer Message: Processing 1 of 1: d.pdf");
    const auto creating = position("Creating Drake Organizer Instance for d.pdf");
    const auto created = position("Processing Document from Drake Organizer: d.pdf");
    // The order is the processing of the folder, the progress message for the file, then the two
    // records around the building of the organizer.
    EXPECT_LT(processing, progress);
    EXPECT_LT(progress, creating);
    EXPECT_LT(creating, created);
    // Once more in the long form, with the time in front.
    EXPECT_NE(r.err.find(" - root - INFO - Creating Drake Organizer Instance for d.pdf\n"),
              std::string::npos);
    // The view logs each status message once: one short and one long record.
    std::size_t count = 0;
    // Each search starts one character after the last hit, so every occurrence is counted once. A
    // record is written in a short and a long form, so a message logged once gives 2, and one
    // logged twice would give 4.
    for (auto at = r.err.find("Current Organizer Message: Processing 1 of 1");
         at != std::string::npos;
         at = r.err.find("Current Organizer Message: Processing 1 of 1", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST(BatchInProcess, ProgressGoesToTheErrorStreamAndTheOutcomeToTheOutputStream) {
    TempFolder folder;
    print_lacerte_wages(folder, "Org-7-Lee.pdf", {"Acme"});
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "LACERTE";
    options.file_type = "csv";
    options.timestamp = false;
    // Calls the batch function with options filled in by hand, so the command line's parser plays
    // no part, and the two streams come back separately.
    const auto run = main_test::run_batch_captured(options);

    EXPECT_EQ(run.status, corvane::exit_strong);
    EXPECT_EQ(outcome_of(run.out),
              "Data exported to " + folder.location() + "/Document Request List\n");
    // Compared as a whole: without a log level the error stream holds the one progress line and no
    // log records.
    EXPECT_EQ(run.err, "Processing 1 of 1: Org-7-Lee.pdf\n");
}

TEST(Inspect, PrintsLinesWithBothCornersSpansFormIdsAndFields) {
    TempFolder folder;
    // The builder counts pages from 0 and the command line from 1, so what is put on page 1 here
    // is what --page 2 must print.
    fixture::PdfBuilder pdf;
    pdf.add_page();
    pdf.add_page();
    // Two pieces in different fonts on one line: the output must show one line with the joined
    // text "Tax Year" and a span for each piece.
    pdf.add_line(1, {{"Tax ", "Helvetica", 10}, {"Year", "Helvetica-Bold", 10}}, 100, 200);
    // Placed by its bottom right corner, so the printed corner must be these same numbers. This
    // "1" is also what must come out as the Lacerte form id of the page.
    pdf.add_text(1, "1", 576.5, 57, fixture::Corner::bottom_right);
    // One field has only a value and the other only a default value, so /V and /DV must each be
    // printed once with text and once as (none).
    pdf.add_text_field("TP.First", "Ann", std::nullopt, 1);
    pdf.add_text_field("TP.Last", std::nullopt, "Lee", 1);
    const std::string path = (folder / "probe.pdf").string();
    pdf.save(path);

    const Result r = run_program({"--inspect", path, "--page", "2"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Page 2 of 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line top_left (100.0, 200.0) bottom_right ("), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"Tax Year\"\n    span \"Tax \"\n    span \"Year\"\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("bottom_right (576.5, 57.0): \"1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lacerte=\"1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  TP.First /V \"Ann\" /DV (none)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  TP.Last /V (none) /DV \"Lee\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Page 1 of 2"), std::string::npos);
}

}  // namespace

namespace {

// An extra workbook as a practice keeps one: a visible sheet with a ZIP code formatted
// "00000" and a hidden sheet.
void write_practice_workbook(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* zip = workbook_add_format(wb);
    // The format alone supplies the leading zero: the cell stores the number 2134, and "00000"
    // shows it as 02134.
    format_set_num_format(zip, "00000");
    lxw_worksheet* rates = workbook_add_worksheet(wb, "Rates");
    worksheet_write_string(rates, 0, 0, "Zip", nullptr);
    worksheet_write_number(rates, 1, 0, 2134, zip);
    lxw_worksheet* internal = workbook_add_worksheet(wb, "Internal");
    worksheet_write_string(internal, 0, 0, "staff only", nullptr);
    // libxlsxwriter makes the first sheet the active one, and an active sheet cannot be hidden, so
    // the hidden sheet comes second.
    worksheet_hide(internal);
    // The file is written only on closing, so this result covers all the calls above.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Every client's file carries the extra sheets as stored, and the workbook is read once for
// the whole run.
TEST(BatchRun, PerClientFilesEachCarryTheExtraSheetsReadOnce) {
    TempFolder folder;
    const std::vector<std::string> clients = {"Org-7-Lee", "Org-8-Kim", "Org-9-Ray"};
    for (const auto& client : clients)
        print_lacerte_wages(folder, client + ".pdf", {"Acme"});
    // The extra workbook lies in the organizer folder itself, beside the PDFs, and must not be
    // taken for an organizer or disturb the run.
    const std::string extra = (folder / "practice.xlsx").string();
    write_practice_workbook(extra);

    const Result r =
        run_program({"--folder", folder.path().string(), "--product", "lacerte", "--layout",
                     "client", "--no-timestamp", "--extra-sheets", extra, "--support-log"});

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& client : clients) {
        const auto path = folder / ("Document Request List " + client + ".xlsx");
        const auto book = corvane::read_source_workbook(path.string());
        // The list comes first and the two extra sheets follow in their own order. The count is
        // asserted because the lines below index into the sheets.
        ASSERT_EQ(book->sheets.size(), 3u) << client;
        EXPECT_EQ(book->sheets[1].name, "Rates");
        EXPECT_EQ(book->sheets[1].visibility, corvane::SheetVisibility::visible);
        EXPECT_EQ(book->sheets[2].name, "Internal");
        EXPECT_EQ(book->sheets[2].visibility, corvane::SheetVisibility::hidden);
        // Cell 0 is the heading "Zip" and cell 1 the number. Checking the number and its format
        // code apart shows that 2134 was carried over as stored, and not as the text 02134.
        const auto& zip = book->sheets[1].cells->cells.at(1);
        EXPECT_EQ(zip.number, 2134);
        EXPECT_EQ(book->formats.at(zip.format).code, "00000") << client;
    }
    const std::string log = read_file(folder / "organizer.log");
    std::size_t reads = 0;
    // Three client files are written but the log may hold this record just once; reading the
    // workbook again for each client would give 3.
    for (std::size_t at = log.find("Read the extra workbook"); at != std::string::npos;
         at = log.find("Read the extra workbook", at + 1))
        ++reads;
    EXPECT_EQ(reads, 1u) << log;
}
