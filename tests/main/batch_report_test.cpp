// The batch mode's output for people and for scripts: what standard error shows with and
// without the log, the summary line, and the JSON report.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "main/batch.h"
#include "main/batch_display.h"
#include "main/run.h"
#include "main/run_report.h"
#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "reading/organizer_document.h"
#include "reading/point_lookup.h"
#include "reading/program_paths.h"

namespace {

using json = nlohmann::ordered_json;
using main_test::lines_of;
using main_test::outcome_of;
using main_test::parse_csv;
using main_test::read_file;
using main_test::Result;
using main_test::run_program;
using main_test::TempFolder;

// A Lacerte folder with one organizer of each outcome:
//   Org-7-Lee.pdf   read: client page, a wages page with two employers, and a page whose form
//                   number stands where the reader does not look (recognised as nothing);
//   Org-8-Kim.pdf   skipped: its year is later than the version year;
//   broken.pdf      failed: no PDF at all.
struct MixedFolder {
    TempFolder folder;
    MixedFolder() {
        printer::LacerteClient read{"Org-7-Lee.pdf", "2023", "Client", {}};
        read.pages.push_back({"Client Information",
                              {{"TP First name and initial", "Ann"}, {"TP Last name", "Lee"}}});
        read.pages.push_back(
            {"Wages, Pensions and Gambling Winnings", {{"W-2", "Acme"}, {"W-2", "Mill"}}});
        read.pages.push_back(
            {"Wages, Pensions and Gambling Winnings", {{"W-2", "Stray"}}, /*shift*/ 80});
        printer::print_lacerte_organizer(read, (folder / "Org-7-Lee.pdf").string());

        printer::LacerteClient later{"Org-8-Kim.pdf", "2025", "Client", {}};
        later.pages.push_back({"Client Information", {{"TP Last name", "Kim"}}});
        printer::print_lacerte_organizer(later, (folder / "Org-8-Kim.pdf").string());

        folder.write("broken.pdf", "not a pdf");
    }
    // The PDF names in the order in which the run meets them.
    std::vector<std::string> listing() const { return corvane::list_pdf_files(folder.location()); }
};

// A log record in the short form at warning level or above: "{logger} - {LEVEL} - {message}".
bool is_warning_record(const std::string& line) {
    static const std::regex record(R"(^[A-Za-z_.]+ - (WARNING|ERROR|CRITICAL) - .*)");
    return std::regex_match(line, record);
}

struct StderrCase {
    std::string name;
    std::vector<std::string> args;
    bool progress_lines;  // "Processing {n} of {total}: {file}" for every file
    bool log_records;     // the log as the window writes it: info records in both forms
};

void PrintTo(const StderrCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchStandardError : public testing::TestWithParam<StderrCase> {};

TEST_P(BatchStandardError, ShowsProgressOrTheLogAndAlwaysTheErrors) {
    const StderrCase& c = GetParam();
    MixedFolder mixed;
    std::vector<std::string> args = {
        "--folder",      mixed.folder.path().string(), "--product", "lacerte", "--type", "csv",
        "--no-timestamp"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const Result r = run_program(args);

    EXPECT_EQ(r.status, corvane::exit_failed) << r.err;  // broken.pdf turns the outcome red
    const auto lines = lines_of(r.err);
    const auto files = mixed.listing();
    ASSERT_EQ(files.size(), 3u);

    // The failure of broken.pdf is shown in every case, as a record.
    const std::string failure = "root - ERROR - Reading broken.pdf failed: ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
        return l.rfind(failure, 0) == 0;
    })) << r.err;

    if (c.log_records) {
        EXPECT_NE(("\n" + r.err).find("\nroot - INFO - Processing Organizers for Lacerte\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" - root - INFO - Processing Organizers for Lacerte\n"),
                  std::string::npos);
        // The status texts come as records only, not as progress lines of their own.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string progress =
                "Processing " + std::to_string(i + 1) + " of 3: " + files[i];
            EXPECT_EQ(std::count(lines.begin(), lines.end(), progress), 0) << r.err;
            EXPECT_NE(r.err.find("root - INFO - Current Organizer Message: " + progress + "\n"),
                      std::string::npos);
        }
        return;
    }
    std::vector<std::string> progress;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(" - INFO - "), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << "a redrawn line on a pipe";
        if (!is_warning_record(line))
            progress.push_back(line);
    }
    std::vector<std::string> expected;
    if (c.progress_lines) {
        for (std::size_t i = 0; i < files.size(); ++i)
            expected.push_back("Processing " + std::to_string(i + 1) + " of 3: " + files[i]);
    }
    EXPECT_EQ(progress, expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchStandardError,
                         testing::Values(StderrCase{"Default", {}, true, false},
                                         StderrCase{"Quiet", {"--quiet"}, false, false},
                                         StderrCase{"LogInfo", {"-log", "info"}, false, true},
                                         StderrCase{
                                             "LogLongOption", {"--loglevel=INFO"}, false, true}),
                         [](const auto& info) { return info.param.name; });

// The summary's counts against what the run wrote and what the PDFs hold.
TEST(BatchSummary, CountsReadSkippedFailedEntriesAndPagesOfTheFolder) {
    MixedFolder mixed;
    const Result r = run_program({"--folder", mixed.folder.path().string(), "--product", "lacerte",
                                  "--type", "csv", "--no-timestamp", "--quiet"});

    ASSERT_EQ(r.status, corvane::exit_failed) << r.err;
    // One line per entry: the entries are the rows of the list.
    const auto rows = parse_csv(read_file(mixed.folder / "Document Request List.csv"));
    ASSERT_GT(rows.size(), 1u);
    const std::size_t entries = rows.size() - 1;
    const int pages = corvane::OrganizerDocument(mixed.folder.file("Org-7-Lee.pdf")).page_count();
    EXPECT_EQ(pages, 3);

    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines.front().rfind("Data exported to ", 0), 0u) << r.out;
    const std::regex summary(
        R"((\d+) read, (\d+) skipped, (\d+) failed; (\d+) entries from (\d+) pages in \d+\.\d s)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines.back(), m, summary)) << lines.back();
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(m[2], "1");
    EXPECT_EQ(m[3], "1");
    EXPECT_EQ(m[4], std::to_string(entries));
    EXPECT_EQ(m[5], std::to_string(pages));
}

TEST(BatchSummary, LineForCounts) {
    struct Case {
        corvane::RunCounts counts;
        double seconds;
        std::string line;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0.0, "0 read, 0 skipped, 0 failed; 0 entries from 0 pages in 0.0 s"},
        {{4, 1, 2, 38, 29},
         12.349,
         "4 read, 1 skipped, 2 failed; 38 entries from 29 pages in 12.3 s"},
        {{1, 0, 0, 1, 1}, 0.96, "1 read, 0 skipped, 0 failed; 1 entries from 1 pages in 1.0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvane::summary_line(c.counts, c.seconds), c.line);
}

TEST(BatchProgress, LineShowsBarCountsRatesAndTheFileWithinTheWidth) {
    struct Case {
        corvane::ProgressFigures figures;
        std::size_t columns;
        std::string line;
    };
    const Case cases[] = {
        // The first page of the first file: nothing done yet, no time left known.
        {{1, 4, "a.pdf", 1, 10, 0, 0.2, std::nullopt},
         200,
         "[--------------------] 1/4  0 pages/s  0:00 elapsed  a.pdf (page 1 of 10)"},
        // Half of the third file of four: five eighths of the bar.
        {{3, 4, "c.pdf", 6, 10, 41.4, 75, 45.0},
         200,
         "[############--------] 3/4  41 pages/s  1:15 elapsed, 0:45 left  c.pdf (page 6 of 10)"},
        {{2, 2, "d.pdf", 0, 0, 3, 3725, 3600.0},
         200,
         "[##########----------] 2/2  3 pages/s  1:02:05 elapsed, 1:00:00 left  d.pdf"},
        // Cut to the terminal's width less one, counted in characters, never inside a UTF-8
        // sequence ("é" takes one column and two bytes).
        {{1, 1, "\xc3\xa9t\xc3\xa9.pdf", 0, 0, 0, 0, std::nullopt},
         54,
         "[--------------------] 1/1  0 pages/s  0:00 elapsed  "},
        {{1, 1, "\xc3\xa9t\xc3\xa9.pdf", 0, 0, 0, 0, std::nullopt},
         56,
         "[--------------------] 1/1  0 pages/s  0:00 elapsed  \xc3\xa9t"},
        // Every file read: the bar is full.
        {{20, 20, "", 0, 0, 50, 12, std::nullopt, true},
         200,
         "[####################] 20/20  50 pages/s  0:12 elapsed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvane::progress_line(c.figures, c.columns), c.line);
}

// On a terminal the line ends with the bar full once every file was read, whatever the last
// page drawn; a run that stopped keeps the bar where it stood.
TEST(BatchProgress, RedrawnLineEndsFullOnlyWhenEveryFileWasRead) {
    for (const bool all_done : {true, false}) {
        std::ostringstream err;
        corvane::ProgressDisplay display(err, corvane::ProgressStyle::redrawn);
        display.status("Processing 1 of 2: a.pdf");
        display.page("Org: a | Processing page 1 of 4");
        display.status("Processing 2 of 2: b.pdf");
        display.finish(all_done);

        const std::string text = err.str();
        const auto last = text.rfind('\r');
        ASSERT_NE(last, std::string::npos) << text;
        const std::string line = text.substr(last + 1);
        EXPECT_EQ(
            line.rfind(all_done ? "[####################] 2/2 " : "[##########----------] 2/2 ", 0),
            0u)
            << line;
        EXPECT_EQ(line.find("b.pdf") == std::string::npos, all_done) << line;
        EXPECT_EQ(text.back(), '\n');
    }
}

// The report of the mixed folder, field by field.
TEST(BatchReport, HoldsTheRunAndEveryOrganizerWithItsPages) {
    MixedFolder mixed;
    TempFolder reports;
    corvane::BatchOptions options;
    options.folder = mixed.folder.path().string();
    options.product = "lacerte";
    options.file_type = "csv";
    options.timestamp = false;
    options.layout = "organizer";
    options.report = (reports / "run.json").string();
    const auto run = main_test::run_batch_captured(options);
    ASSERT_EQ(run.status, corvane::exit_failed) << run.err;

    const json report = json::parse(read_file(reports / "run.json"));
    EXPECT_EQ(report["program"], "corvane-exporter");
    EXPECT_EQ(report["version"], "2024.0.5");
    EXPECT_EQ(report["product"], "Lacerte");
    EXPECT_EQ(report["folder"], mixed.folder.location());
    EXPECT_EQ(report["options"]["layout"], "One line per organizer");
    EXPECT_EQ(report["options"]["type"], "csv");
    EXPECT_EQ(report["options"]["timestamp"], false);
    EXPECT_EQ(report["options"]["unchecked"], json::array());
    EXPECT_EQ(report["options"]["log_level"], nullptr);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_match(report["started"].get<std::string>(), iso)) << report["started"];
    EXPECT_TRUE(std::regex_match(report["ended"].get<std::string>(), iso)) << report["ended"];
    EXPECT_LE(report["started"].get<std::string>(), report["ended"].get<std::string>());
    EXPECT_EQ(report["outcome"]["style"], "error");
    EXPECT_EQ(report["outcome"]["message"].get<std::string>() + "\n", outcome_of(run.out));
    EXPECT_EQ(report["exit_status"], corvane::exit_failed);
    EXPECT_EQ(report["summary"]["read"], 1);
    EXPECT_EQ(report["summary"]["skipped"], 1);
    EXPECT_EQ(report["summary"]["failed"], 1);
    const std::string list = (mixed.folder / "Document Request List.csv").string();
    EXPECT_EQ(report["files_written"], json::array({list}));
    ASSERT_TRUE(std::filesystem::exists(list));

    // One row per organizer: its "Documents" cell holds the entries, one per line.
    const auto rows = parse_csv(read_file(list));
    ASSERT_EQ(rows.size(), 2u);
    const std::size_t entries = lines_of(rows[1][8]).size();
    EXPECT_EQ(report["summary"]["entries"], entries);

    const auto files = mixed.listing();
    ASSERT_EQ(report["organizers"].size(), files.size());
    std::map<std::string, json> by_file;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(report["organizers"][i]["file"], files[i]);  // listing order
        by_file[files[i]] = report["organizers"][i];
    }

    const json& read = by_file["Org-7-Lee.pdf"];
    EXPECT_EQ(read["status"], "read");
    EXPECT_EQ(read["reason"], nullptr);
    EXPECT_EQ(read["client_number"], "7");
    EXPECT_EQ(read["year"], "2023");
    EXPECT_EQ(read["pages"], 3);
    EXPECT_EQ(read["entries"], entries);
    EXPECT_EQ(read["pages_detail"], json::parse(R"([{"page": 1, "form_id": "1", "read": true},
                              {"page": 2, "form_id": "10, 13.1, 13.2", "read": true},
                              {"page": 3, "form_id": null, "read": false}])"));

    // Lacerte tests the year before the pages: the skipped organizer has no page records.
    const json& skipped = by_file["Org-8-Kim.pdf"];
    EXPECT_EQ(skipped["status"], "skipped");
    EXPECT_EQ(skipped["reason"], "tax year \"2025\" is later than 2024");
    EXPECT_EQ(skipped["client_number"], "8");
    EXPECT_EQ(skipped["year"], "2025");
    EXPECT_EQ(skipped["entries"], 0);
    EXPECT_EQ(skipped["pages_detail"], json::array());

    const json& failed = by_file["broken.pdf"];
    EXPECT_EQ(failed["status"], "failed");
    ASSERT_TRUE(failed["reason"].is_string());
    EXPECT_NE(run.out.find("Error: " + failed["reason"].get<std::string>()), std::string::npos)
        << run.out;
    EXPECT_EQ(failed["client_number"], nullptr);
    EXPECT_EQ(failed["year"], nullptr);
    EXPECT_EQ(failed["pages"], nullptr);
    EXPECT_EQ(failed["pages_detail"], json::array());
}

// A page whose form is not ticked is recognised but not read.
TEST(BatchReport, UncheckedFormIsRecognisedButNotRead) {
    MixedFolder mixed;
    TempFolder reports;
    corvane::BatchOptions options;
    options.folder = mixed.folder.path().string();
    options.product = "lacerte";
    options.file_type = "csv";
    options.timestamp = false;
    options.uncheck = {"Wages, Pensions and Gambling Winnings"};
    options.report = (reports / "run.json").string();
    main_test::run_batch_captured(options);

    const json report = json::parse(read_file(reports / "run.json"));
    EXPECT_EQ(report["options"]["unchecked"],
              json::array({"Wages, Pensions and Gambling Winnings | 10, 13.1, 13.2"}));
    for (const auto& organizer : report["organizers"]) {
        if (organizer["file"] != "Org-7-Lee.pdf")
            continue;
        EXPECT_EQ(organizer["pages_detail"][1],
                  json::parse(R"({"page": 2, "form_id": "10, 13.1, 13.2", "read": false})"));
        EXPECT_EQ(organizer["pages_detail"][0]["read"], true);
    }
}

// A run that reads nothing still leaves its report, and the previous report is replaced whole.
TEST(BatchReport, WrittenWhenNothingIsReadAndReplacesThePreviousOne) {
    TempFolder folder;
    folder.write("broken.pdf", "not a pdf");
    TempFolder reports;
    reports.write("run.json", std::string(100000, 'x'));
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "ultratax";
    options.report = (reports / "run.json").string();
    const auto run = main_test::run_batch_captured(options);

    EXPECT_EQ(run.status, corvane::exit_failed);
    const json report = json::parse(read_file(reports / "run.json"));
    EXPECT_EQ(report["outcome"]["message"], std::string(corvane::error_message_no_data_found) +
                                                "\n\nError: broken.pdf is not a PDF file");
    EXPECT_EQ(report["exit_status"], corvane::exit_failed);
    EXPECT_EQ(report["files_written"], json::array());
    ASSERT_EQ(report["organizers"].size(), 1u);
    EXPECT_EQ(report["organizers"][0]["status"], "failed");
    EXPECT_EQ(reports.names(), std::vector<std::string>{"run.json"});  // no temporary left
}

TEST(BatchReport, UnwritableReportTurnsASuccessIntoAFailure) {
    MixedFolder mixed;
    std::filesystem::remove(mixed.folder / "broken.pdf");
    TempFolder reports;
    std::filesystem::create_directory(reports / "run.json");  // a folder where the file goes
    corvane::BatchOptions options;
    options.folder = mixed.folder.path().string();
    options.product = "lacerte";
    options.file_type = "csv";
    options.report = (reports / "run.json").string();
    const auto run = main_test::run_batch_captured(options);

    EXPECT_EQ(run.status, corvane::exit_failed) << run.out;
    EXPECT_NE(run.err.find("the report was not written"), std::string::npos) << run.err;
    EXPECT_EQ(reports.names(), std::vector<std::string>{"run.json"});
}

// The report's members and their types, as README.md documents them.
std::map<std::string, std::string> documented_report_fields() {
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream readme(std::filesystem::path(source ? source : ".") / "README.md");
    std::map<std::string, std::string> fields;
    bool in_section = false;
    const std::regex row(R"(^\| `([^`]+)` \| ([^|]+?) \|.*)");
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("#", 0) == 0)
            in_section = line.find("The run report") != std::string::npos;
        std::smatch m;
        if (in_section && std::regex_match(line, m, row))
            fields[m[1]] = m[2];
    }
    return fields;
}

bool has_type(const json& value, const std::string& type) {
    const auto all = [&](auto check) {
        return value.is_array() && std::all_of(value.begin(), value.end(), check);
    };
    if (type == "text")
        return value.is_string();
    if (type == "text or null")
        return value.is_string() || value.is_null();
    if (type == "whole number")
        return value.is_number_integer();
    if (type == "whole number or null")
        return value.is_number_integer() || value.is_null();
    if (type == "number")
        return value.is_number();
    if (type == "boolean")
        return value.is_boolean();
    if (type == "object")
        return value.is_object();
    if (type == "object or null")
        return value.is_object() || value.is_null();
    if (type == "list of text")
        return all([](const json& v) { return v.is_string(); });
    if (type == "list of objects")
        return all([](const json& v) { return v.is_object(); });
    ADD_FAILURE() << "README.md names an unknown type: " << type;
    return false;
}

// Every member of `value` under `path` ("organizers[].pages_detail[].page"), checked against
// the documented fields; `seen` collects the paths met.
void check_members(const json& value, const std::string& path,
                   const std::map<std::string, std::string>& fields, std::set<std::string>& seen) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            const std::string member_path = path.empty() ? key : path + "." + key;
            seen.insert(member_path);
            const auto field = fields.find(member_path);
            if (field == fields.end()) {
                ADD_FAILURE() << member_path << " is not documented in README.md";
            } else {
                EXPECT_TRUE(has_type(member, field->second))
                    << member_path << " is " << member.dump() << ", documented as "
                    << field->second;
            }
            check_members(member, member_path, fields, seen);
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            check_members(element, path + "[]", fields, seen);
    }
}

// The report of a batch run over `folder` (the product's samples printed into it), as CSV.
json samples_report(const TempFolder& folder, const std::string& product,
                    main_test::BatchRun* run = nullptr) {
    TempFolder reports;
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = product;
    options.file_type = "csv";
    options.report = (reports / "run.json").string();
    const auto done = main_test::run_batch_captured(options);
    if (run)
        *run = done;
    return json::parse(read_file(reports / "run.json"));
}

// Every entry of every product's samples is traced to a page that holds it: the form field it
// names has its widget there and gives the entry's name, or the point it names finds the
// entry's text there.
TEST(BatchReport, EveryEntryIsTracedToThePageThatHoldsIt) {
    struct Samples {
        std::string product;
        std::function<void(const std::filesystem::path&)> print;
        corvane::LookupVariant variant;
        bool default_value;  // form fields are read by their "/DV", not their "/V"
    };
    const Samples sets[] = {
        {"drake", printer::print_drake_samples, corvane::LookupVariant::drake, false},
        {"axcess", printer::print_cch_samples, corvane::LookupVariant::cch, false},
        {"lacerte", printer::print_lacerte_samples, corvane::LookupVariant::lacerte, false},
        {"ultratax", printer::print_ultratax_samples, corvane::LookupVariant::ultratax, true}};
    for (const auto& samples : sets) {
        SCOPED_TRACE(samples.product);
        TempFolder folder;
        samples.print(folder.path());
        const json report = samples_report(folder, samples.product);
        std::size_t traced = 0;
        for (const auto& organizer : report["organizers"]) {
            SCOPED_TRACE(organizer["file"].get<std::string>());
            const auto& entries = organizer["entries_detail"];
            EXPECT_EQ(entries.size(), organizer["entries"].get<std::size_t>());
            if (entries.empty())
                continue;
            corvane::OrganizerDocument doc(
                (folder / organizer["file"].get<std::string>()).string());
            for (const auto& e : entries) {
                SCOPED_TRACE(e.dump());
                ASSERT_TRUE(e["page"].is_number_integer());
                const int page = e["page"].get<int>() - 1;
                const std::string entry = e["entry"];
                EXPECT_EQ(organizer["pages_detail"][page]["form_id"], e["form_id"]);
                if (e["form_field"].is_string()) {
                    const auto& fields = doc.form_fields();
                    const auto field =
                        std::find_if(fields.begin(), fields.end(), [&](const auto& f) {
                            return f.first == e["form_field"].get<std::string>();
                        });
                    ASSERT_NE(field, fields.end());
                    const auto& pages = field->second.pages;
                    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end());
                    const auto& read =
                        samples.default_value ? field->second.default_value : field->second.value;
                    const std::string value = corvane::clean_white_space(read.value_or(""));
                    EXPECT_FALSE(value.empty());
                    // A bar in the value is shown as the labels are ("a | b" as "a : b").
                    const bool shown =
                        entry.find(value) != std::string::npos ||
                        entry.find(corvane::replace_all(value, "| ", ": ")) != std::string::npos ||
                        entry.find(corvane::replace_all(value, "|", ":")) != std::string::npos;
                    EXPECT_TRUE(shown) << value;
                } else {
                    ASSERT_TRUE(e["point"].is_object());
                    const corvane::PointRecord point = corvane::PointRecord::from_json(e["point"]);
                    const std::string found =
                        corvane::pick_at_point(doc.page_text(page), point, samples.variant).text;
                    EXPECT_FALSE(found.empty());
                    // A presence field asks for the document that the field names; any other
                    // entry shows what stands at its point (its first line, for a name printed
                    // over several).
                    const std::string field = corvane::replace_all(
                        e["field"].get<std::string>(), "[[YEAR]]",
                        organizer["year"].is_string() ? organizer["year"].get<std::string>() : "");
                    const auto colon = entry.find(": ");
                    const std::string name = corvane::clean_white_space(
                        colon == std::string::npos ? entry : entry.substr(colon + 2));
                    if (name != field && entry != field) {
                        const auto words = corvane::split_at_white_space(found);
                        EXPECT_NE(entry.find(words.back()), std::string::npos) << found;
                    }
                }
                ++traced;
            }
        }
        EXPECT_GT(traced, 10u);
    }
}

TEST(BatchReport, EveryProductsReportHoldsExactlyTheDocumentedFields) {
    const auto fields = documented_report_fields();
    ASSERT_GT(fields.size(), 20u) << "README.md's report table was not found";
    struct Samples {
        std::string product;
        std::function<void(const std::filesystem::path&)> print;
    };
    const Samples sets[] = {{"drake", printer::print_drake_samples},
                            {"axcess", printer::print_cch_samples},
                            {"lacerte", printer::print_lacerte_samples},
                            {"ultratax", printer::print_ultratax_samples}};
    std::set<std::string> seen;
    for (const auto& samples : sets) {
        SCOPED_TRACE(samples.product);
        TempFolder folder;
        samples.print(folder.path());
        main_test::BatchRun run;
        const json report = samples_report(folder, samples.product, &run);
        ASSERT_NE(run.status, corvane::exit_usage) << run.err;
        check_members(report, "", fields, seen);

        // Every reader notes each page it walked, and reads some of them.
        std::size_t pages_read = 0;
        for (const auto& organizer : report["organizers"]) {
            if (organizer["status"] != "read")
                continue;
            ASSERT_EQ(organizer["pages_detail"].size(), organizer["pages"].get<std::size_t>())
                << organizer["file"];
            for (std::size_t i = 0; i < organizer["pages_detail"].size(); ++i) {
                const json& page = organizer["pages_detail"][i];
                EXPECT_EQ(page["page"], i + 1);
                if (page["read"] == true) {
                    ++pages_read;
                    EXPECT_TRUE(page["form_id"].is_string()) << page.dump();
                }
            }
        }
        EXPECT_GT(pages_read, 0u);
    }
    for (const auto& [path, type] : fields)
        EXPECT_TRUE(seen.count(path)) << path << " is documented but no report holds it";
}

}  // namespace
