// The batch mode where runs meet each other and the world: a time-stamped name taken in the same
// second, names that are not UTF-8 or hold a line break, a report pointed at a link, at standard
// output, at a pipe, at a terminal or at an open file, a mapping that cannot be read, a support log
// that cannot be opened, far too many reading threads, an empty extra sheet. Each run ends with the
// report it asked for, and the report says what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <xlsxwriter.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "main/batch.h"
#include "main_test_support.h"
#include "printed_organizers.h"
#include "reading/document_prefetch.h"
#include "reading/mapping_file.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using main_test::BatchRun;
using main_test::outcome_of;
using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;
using main_test::printed::print_lacerte_wages;

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One run: the organizer folder, a folder for reports, the options, and where the report is
// read back from (the file run.json of `reports` unless a case says otherwise).
struct Scene {
    // The case's organizers and its report lie in separate folders, so a check can list the exact
    // names in one without meeting the files of the other.
    TempFolder folder, reports;
    corvane::BatchOptions options;
    // Called once, right after the run. It takes the run because one case reads the report from
    // captured standard output, and several cases put their expectations about the report's target
    // here.
    std::function<std::string(const BatchRun&)> report_text;
    // Called once the report has been read and before the first ASSERT of the test body, which
    // could return early and leave the change in place for the next case. May be empty.
    std::function<void()> after;  // undoes what the case changed beyond its folders

    // The default report_text captures this, so a scene has to stay where it was built: the test
    // makes it a local and passes it on by reference.
    Scene() {
        options.folder = folder.path().string();
        options.product = "lacerte";
        options.file_type = "csv";
        options.timestamp = false;
        options.report = (reports / "run.json").string();
        report_text = [this](const BatchRun&) { return read_file(reports / "run.json"); };
    }
};

// setup changes a fresh scene before the run; check gets the same scene afterwards, with the
// captured run and the parsed report. check may be null when report_text and the test body already
// hold the expectations.
struct SafetyCase {
    std::string name;
    std::function<void(Scene&)> setup;
    int status;
    std::string end;  // the report's "status"
    std::function<void(Scene&, const BatchRun&, const json&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

// What a descriptor opened without waiting holds now.
std::string read_available(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Ends on 0, the end of the data, and on -1, which a descriptor opened with O_NONBLOCK gives
    // instead of waiting when nothing is there. Both times the text gathered so far is returned.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A FIFO held open for reading from before the run, so that the run's writing never waits for
// a reader; a report is far smaller than the pipe's buffer, so it is read once the run is over.
struct FifoReader {
    std::string path;
    int fd = -1;

    explicit FifoReader(std::string p) : path(std::move(p)) {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        // With O_NONBLOCK a FIFO opens for reading at once, even without a writer. A blocking open
        // would wait here for a run that has not started yet.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~FifoReader() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string read_all() const { return read_available(fd); }
};

// A pseudo-terminal, a character device: the run writes its report to the terminal's device,
// and the test reads it at the other end once the run is over.
struct Terminal {
    int master = -1;
    std::string device;

    Terminal() {
        // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process;
        // O_NONBLOCK lets read_available stop when there is no more to read.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The other end can be opened only after grantpt and unlockpt, so both come before the
        // device name is handed out.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        device = ::ptsname(master);
    }
    ~Terminal() { ::close(master); }
    // The terminal may turn each line feed into a carriage return and a line feed. The parse does
    // not mind, as both are white space between JSON tokens.
    std::string read_all() const { return read_available(master); }
};

// A file this process holds open, as /dev/stdout is for a shell's redirection: a link to
// /proc/self/fd/N names it.
struct OpenFile {
    std::filesystem::path path;
    int fd = -1;

    explicit OpenFile(std::filesystem::path p) : path(std::move(p)) {
        // These 15 bytes are in the file before the run, which lets the case tell an append from
        // an overwrite.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "earlier output\n", 15) != 15)
            throw std::runtime_error("cannot write " + path.string());
    }
    ~OpenFile() { ::close(fd); }
    // "self" is whichever process resolves the path, so the link leads to this file only for code
    // running in the test's own process, and only while fd is open.
    std::string link_target() const { return "/proc/self/fd/" + std::to_string(fd); }
};

const std::vector<SafetyCase>& safety_cases() {
    static const std::vector<SafetyCase> cases = {
        {"TimeStampedNameTakenInTheSameSecond",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             s.options.timestamp = true;
             const long long now = now_seconds();
             // Takes the name of each second from one before now to 120 after it, 122 files in
             // all. Whichever of these seconds the run stamps its list with, the name is already
             // there.
             for (long long t = now - 1; t <= now + 120; ++t) {
                 const std::string name = "Document Request List " + std::to_string(t) + ".csv";
                 s.folder.write(name, "another run's list\n");
             }
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun& run, const json& report) {
             ASSERT_EQ(report["files_written"].size(), 1u);
             const fs::path written = report["files_written"][0].get<std::string>();
             // The group catches the stamp, which the test cannot know beforehand. With the stamp
             // 1700000000 the file must be "Document Request List 1700000000 (2).csv", and the
             // outcome names it without the ending.
             const std::regex numbered(R"(Document Request List (\d+) \(2\)\.csv)");
             std::smatch m;
             const std::string name = written.filename().string();
             ASSERT_TRUE(std::regex_match(name, m, numbered)) << name;
             EXPECT_EQ(outcome_of(run.out), "Data exported to " + s.folder.location() +
                                                "/Document Request List " + m[1].str() + " (2)\n");
             EXPECT_EQ(parse_csv(read_file(written)).size(), 2u);
             for (const auto& other : s.folder.names()) {
                 if (other != name && other.rfind("Document Request List", 0) == 0) {
                     EXPECT_EQ(read_file(s.folder / other), "another run's list\n") << other;
                 }
             }
         }},
        {"NamesNotUtf8OrWithALineBreak",
         [](Scene& s) {
             // The lone byte E9 is é in Latin-1 but not a complete UTF-8 sequence, so this name
             // cannot go into UTF-8 output as it stands.
             print_lacerte_wages(s.folder, "Org-7-Jos\xE9.pdf", {"Acme"});
             // The tax year 2025 gets this organizer skipped, which brings its name, line break
             // included, into the outcome and the log as well as the progress.
             print_lacerte_wages(s.folder, "Org-8-Kim\nLee\xE9.pdf", {"Mill"}, "2025");
             s.options.support_log = true;
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun& run, const json& report) {
             EXPECT_TRUE(corvane::is_valid_utf8(run.out)) << run.out;
             // The byte E9 comes out as C3 A9, the UTF-8 form of é, and the line break as a
             // backslash and an n, so the entry keeps to one line.
             EXPECT_TRUE(
                 contains(run.out,
                          "\nSkipped: Org-8-Kim\\nLee\xC3\xA9.pdf (tax year \"2025\" is later "
                          "than 2024)\n"))
                 << run.out;
             // One progress line per file, the names on one line each.
             std::vector<std::string> progress;
             std::istringstream err(run.err);
             for (std::string line; std::getline(err, line);) {
                 if (line.rfind("Processing ", 0) == 0)
                     progress.push_back(line.substr(line.find(": ") + 2));
             }
             // Sorted, so that the check does not depend on the order in which the files were
             // taken.
             std::sort(progress.begin(), progress.end());
             EXPECT_EQ(progress,
                       (std::vector<std::string>{"Org-7-José.pdf", "Org-8-Kim\\nLee\xC3\xA9.pdf"}))
                 << run.err;
             std::vector<std::string> files;
             for (const auto& organizer : report["organizers"])
                 files.push_back(organizer["file"]);
             std::sort(files.begin(), files.end());
             // Here the name has its real line break, unlike in the progress lines and the log:
             // JSON escapes it within the string and the parser turns it back.
             EXPECT_EQ(files, (std::vector<std::string>{"Org-7-José.pdf", "Org-8-Kim\nLeeé.pdf"}));
             const std::string log = read_file(s.folder / "organizer.log");
             EXPECT_TRUE(corvane::is_valid_utf8(log));
             EXPECT_TRUE(contains(log, " - root - WARNING - Skipped: Org-8-Kim\\nLeeé.pdf ("))
                 << log;
         }},
        {"ReportThroughALink",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             fs::create_directory(s.reports / "runs");
             s.reports.write("runs/run-5.json", "the previous report");
             // A relative target is resolved from the folder of the link, so this one means
             // runs/run-5.json inside the reports folder.
             fs::create_symlink("runs/run-5.json", s.reports / "latest.json");
             s.options.report = (s.reports / "latest.json").string();
             // A file renamed over the name given would turn latest.json into a regular file and
             // leave the old text in run-5.json. The link test and the text returned here rule
             // that out, since "the previous report" would not parse as JSON.
             s.report_text = [&s](const BatchRun&) {
                 EXPECT_TRUE(fs::is_symlink(s.reports / "latest.json"));
                 EXPECT_EQ(s.reports.names(), (std::vector<std::string>{"latest.json", "runs"}));
                 EXPECT_EQ(fs::directory_iterator(s.reports / "runs")->path().filename(),
                           "run-5.json");
                 return read_file(s.reports / "runs" / "run-5.json");
             };
         },
         corvane::exit_strong, "finished", nullptr},
        {"ReportThroughALinkToNothing",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             fs::create_directory(s.reports / "runs");
             // The target's folder exists but the target does not, so the run has to create
             // run-6.json where the link points.
             fs::create_symlink(s.reports / "runs" / "run-6.json", s.reports / "latest.json");
             s.options.report = (s.reports / "latest.json").string();
             s.report_text = [&s](const BatchRun&) {
                 EXPECT_TRUE(fs::is_symlink(s.reports / "latest.json"));
                 return read_file(s.reports / "runs" / "run-6.json");
             };
         },
         corvane::exit_strong, "finished", nullptr},
        {"ReportToStandardOutput",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             s.options.report = "-";
             // All of standard output goes to the JSON parser, so one extra line of text there
             // fails the test.
             s.report_text = [](const BatchRun& run) { return run.out; };
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun& run, const json& report) {
             // Standard output holds the report alone; the outcome went beside the progress.
             EXPECT_TRUE(contains(run.err, "\nData exported to " + s.folder.location())) << run.err;
             EXPECT_TRUE(contains(run.err, "\n1 read, 0 skipped, 0 failed; ")) << run.err;
             EXPECT_EQ(report["outcome"]["style"], "strong");
             EXPECT_EQ(s.reports.names(), std::vector<std::string>{});
         }},
        {"ReportToAFifo",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             // std::function copies what it holds, and a copied FifoReader would close the same
             // descriptor twice, so the lambda shares one through a pointer. The reader stays open
             // until the scene lets go of report_text.
             auto reader = std::make_shared<FifoReader>((s.reports / "pipe").string());
             s.options.report = reader->path;
             s.report_text = [reader](const BatchRun&) { return reader->read_all(); };
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun&, const json&) {
             EXPECT_EQ(s.reports.names(), std::vector<std::string>{"pipe"});
             // A report renamed into place would have left a regular file under this name.
             EXPECT_TRUE(fs::is_fifo(s.reports / "pipe"));
         }},
        {"ReportToATerminal",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             // Shared for the same reason as the FIFO's reader. The master end must stay open
             // during the run, or writing to the device would fail.
             auto terminal = std::make_shared<Terminal>();
             s.options.report = terminal->device;
             s.report_text = [terminal](const BatchRun&) {
                 EXPECT_TRUE(fs::is_character_file(terminal->device));
                 return terminal->read_all();
             };
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun&, const json&) {
             EXPECT_EQ(s.reports.names(), std::vector<std::string>{});
         }},
        {"ReportThroughALinkToAnOpenFile",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             auto open = std::make_shared<OpenFile>(s.reports / "output.log");
             fs::create_symlink(open->link_target(), s.reports / "stdout");
             s.options.report = (s.reports / "stdout").string();
             s.report_text = [&s, open](const BatchRun&) {
                 // The link and the open file stay where they are: the report went to the
                 // end of that file.
                 EXPECT_TRUE(fs::is_symlink(s.reports / "stdout"));
                 EXPECT_EQ(s.reports.names(), (std::vector<std::string>{"output.log", "stdout"}));
                 struct stat held {};
                 struct stat named {};
                 // Descriptor and path must lead to the same inode. Had the run put a new file
                 // under output.log, the path would show another number while the descriptor still
                 // held the old file.
                 EXPECT_EQ(::fstat(open->fd, &held), 0);
                 EXPECT_EQ(::stat(open->path.c_str(), &named), 0);
                 EXPECT_EQ(held.st_ino, named.st_ino);
                 std::string text = read_file(open->path);
                 EXPECT_EQ(text.rfind("earlier output\n", 0), 0u) << text;
                 // Drops the 15 bytes written before the run, which leaves the report alone. The
                 // min keeps substr from throwing on a shorter text; the empty rest then fails in
                 // the parse.
                 return text.substr(std::min<std::size_t>(text.size(), 15));
             };
         },
         corvane::exit_strong, "finished", nullptr},
        {"MappingCannotBeRead",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             s.reports.write("lacerte.json", "{ not json");
             // The override is set for the process and not for the scene, so "after" has to take
             // it back, or later cases would meet the broken mapping.
             corvane::set_mapping_file_override("lacerte.json", s.reports / "lacerte.json");
             s.after = [] { corvane::set_mapping_file_override("lacerte.json", {}); };
         },
         corvane::exit_failed, "failed",
         [](Scene& s, const BatchRun& run, const json& report) {
             EXPECT_EQ(run.out, "");
             EXPECT_TRUE(contains(run.err, "the item checklist cannot be read")) << run.err;
             EXPECT_TRUE(
                 contains(report["reason"].get<std::string>(), "the item checklist cannot be read"))
                 << report["reason"];
             EXPECT_EQ(report["outcome"]["message"], nullptr);
             EXPECT_EQ(report["mapping"]["path"], (s.reports / "lacerte.json").string());
             EXPECT_EQ(report["organizers"], json::array());
             EXPECT_EQ(s.folder.names(), std::vector<std::string>{"Org-7-Lee.pdf"});
         }},
        {"SupportLogCannotBeOpened",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             fs::create_directory(s.folder / "organizer.log");  // not a file, also for root
             s.options.support_log = true;
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun& run, const json& report) {
             // Only the start of the warning. The reason follows it, and the check below joins it
             // on from support_log_failure, so that report and message must agree.
             const std::string warning =
                 "\n\nWarning: The support log organizer.log could not be opened, the run went "
                 "on without it: ";
             EXPECT_TRUE(contains(outcome_of(run.out), warning)) << run.out;
             // The report gives what the run did, not what was asked for: setup had set this
             // option to true.
             EXPECT_EQ(report["options"]["support_log"], false);
             ASSERT_TRUE(report["options"]["support_log_failure"].is_string());
             EXPECT_TRUE(
                 contains(report["outcome"]["message"].get<std::string>(),
                          warning + report["options"]["support_log_failure"].get<std::string>()));
             EXPECT_TRUE(fs::exists(s.folder / "Document Request List.csv"));
         }},
        {"FarTooManyReadingThreads",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             print_lacerte_wages(s.folder, "Org-8-Kim.pdf", {"Mill"});
             // There are two organizers, so 5000 comes down to 2. The report keeps the 5000 that
             // was asked for, and the lowering is told on standard error.
             s.options.reading_threads = 5000;
         },
         corvane::exit_strong, "finished",
         [](Scene&, const BatchRun& run, const json& report) {
             EXPECT_TRUE(contains(run.err,
                                  "corvane-exporter: --reading-threads 5000 lowered to 2, one for "
                                  "each organizer of the folder\n"))
                 << run.err;
             EXPECT_EQ(report["options"]["reading_threads"], 5000);
             EXPECT_EQ(report["summary"]["read"], 2);
         }},
        {"EmptyExtraSheet",
         [](Scene& s) {
             print_lacerte_wages(s.folder, "Org-7-Lee.pdf", {"Acme"});
             const std::string extra = (s.reports / "practice.xlsx").string();
             lxw_workbook* book = workbook_new(extra.c_str());
             worksheet_write_string(workbook_add_worksheet(book, "Rates"), 0, 0, "Zip", nullptr);
             workbook_add_worksheet(book, "Notes");
             if (workbook_close(book) != LXW_NO_ERROR)
                 throw std::runtime_error("cannot write " + extra);
             // Extra sheets need a workbook to go into, so this case replaces the scene's csv.
             s.options.file_type = "xlsx";
             s.options.extra_sheets = extra;
         },
         corvane::exit_strong, "finished",
         [](Scene& s, const BatchRun& run, const json& report) {
             EXPECT_TRUE(
                 contains(outcome_of(run.out),
                          "Document Request List\nNote: From the extra workbook 'practice.xlsx': "
                          "the sheet 'Notes' is empty and was skipped.\n"))
                 << run.out;
             EXPECT_EQ(report["outcome"]["style"], "strong");
             EXPECT_TRUE(fs::exists(s.folder / "Document Request List.xlsx"));
         }},
    };
    return cases;
}

class BatchSafety : public testing::TestWithParam<SafetyCase> {};

TEST_P(BatchSafety, EndsAsItShouldAndTheReportSaysSo) {
    const SafetyCase& c = GetParam();
    Scene scene;
    c.setup(scene);

    // Takes what is written straight to the process's standard output, past the streams that the
    // run captures; the text is dropped.
    testing::internal::CaptureStdout();  // the writer prints skipped extra sheets
    const BatchRun run = main_test::run_batch_captured(scene.options);
    testing::internal::GetCapturedStdout();
    const std::string text = scene.report_text(run);
    if (scene.after)
        scene.after();

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    json report;
    // Every check below needs the parsed object, so a report that is not JSON ends the test here
    // and shows its text.
    ASSERT_NO_THROW(report = json::parse(text)) << text;
    EXPECT_EQ(report["status"], c.end);
    EXPECT_EQ(report["exit_status"], run.status);
    if (c.end == "finished") {
        EXPECT_EQ(report["reason"], nullptr);
        // With "-" standard output holds the report itself, so there is no outcome there to
        // compare with.
        if (scene.options.report != "-") {
            EXPECT_EQ(report["outcome"]["message"].get<std::string>() + "\n", outcome_of(run.out));
        }
    }
    for (const auto& name : scene.folder.names())
        EXPECT_NE(name.rfind(".~corvane-", 0), 0u) << "a temporary file was left: " << name;
    if (c.check)
        c.check(scene, run, report);
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Batch, BatchSafety, testing::ValuesIn(safety_cases()),
                         [](const auto& info) { return info.param.name; });

// Two limits apply, 64 threads for a run and one thread for each file, and the result does not
// fall below 1. The note names the limit that decided: 5000 asked for gives 64 with 1000 files,
// and 3 with 3 files.
TEST(BatchReadingThreads, LoweredToTheMostAndToOneAFileWithANote) {
    struct Case {
        std::optional<int> asked;
        std::size_t files;
        int threads;
        std::string note;
    };
    const int default_threads = std::min(corvane::reading_threads(), 64);
    // The pair 65 and 65 is one above the limit with files enough, so only the limit of a run can
    // lower it; 64 is the limit itself and passes without a note. With no files, 8 becomes 1 and
    // not 0.
    const Case cases[] = {
        {5000, 1000, 64, "--reading-threads 5000 lowered to 64, the most a run uses"},
        {65, 65, 64, "--reading-threads 65 lowered to 64, the most a run uses"},
        {64, 1000, 64, ""},
        {5000, 3, 3, "--reading-threads 5000 lowered to 3, one for each organizer of the folder"},
        {8, 0, 1, "--reading-threads 8 lowered to 1, one for each organizer of the folder"},
        {4, 10, 4, ""},
        {1, 10, 1, ""},
        {std::nullopt, 1000, default_threads, ""},  // the default is lowered without a note
    };
    for (const auto& c : cases) {
        std::string note;
        // value_or serves the failure message only; a 0 shown there means that no number was asked
        // for.
        EXPECT_EQ(corvane::reading_threads_for(c.asked, c.files, &note), c.threads)
            << c.asked.value_or(0) << " for " << c.files;
        EXPECT_EQ(note, c.note);
    }
}

}  // namespace
