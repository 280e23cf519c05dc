// The batch program and its output file: killed while it writes, the previous list stays as
// it was; a disk that fills up ends in a clear error and a failing exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printer/print_lacerte.h"
#include "robustness_support.h"
#include "workbook/temporary_output.h"

namespace {

using robustness::print_lacerte;
using robustness::read_file;
using robustness::TempFolder;

const std::string list_name = "Document Request List.xlsx";
const std::string previous_list = "the list of the previous run\n";

std::string program() {
    const char* binary_dir = std::getenv("CORVANE_BINARY_DIR");
    if (binary_dir == nullptr)
        throw std::runtime_error("CORVANE_BINARY_DIR is not set");
    return std::string(binary_dir) + "/bin/corvane-exporter";
}

// The program and `args` as execv takes them, made before fork so that the child only execs.
struct ProgramArguments {
    explicit ProgramArguments(const std::vector<std::string>& args) : texts{program()} {
        texts.insert(texts.end(), args.begin(), args.end());
        for (auto& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

struct Child {
    pid_t pid = -1;
    int out_fd = -1;  // the read end of the child's standard output
};

// Starts the batch run over `folder` (Lacerte, one line per entry, XLSX, no time stamp, unless
// `more` says otherwise) with standard output in a pipe and standard error discarded.
// `file_size_limit`, when given, makes every write past that size fail as on a full disk.
Child start_batch(const TempFolder& folder, std::optional<rlim_t> file_size_limit = {},
                  const std::vector<std::string>& more = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"--folder", folder.path().string(), "--product", "lacerte",
                                     "--no-timestamp"};
    args.insert(args.end(), more.begin(), more.end());
    ProgramArguments argv(args);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        if (file_size_limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = *file_size_limit;
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    child.out_fd = fds[0];
    return child;
}

struct Ended {
    int status = 0;
    std::string out;
};

Ended wait_for(Child& child) {
    Ended e;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.out_fd, buffer, sizeof buffer)) > 0)
        e.out.append(buffer, static_cast<std::size_t>(n));
    ::close(child.out_fd);
    ::waitpid(child.pid, &e.status, 0);
    return e;
}

bool is_temporary_list(const std::string& name) {
    return name.rfind(".~corvane-", 0) == 0;
}

std::vector<std::string> temporary_files(const TempFolder& folder) {
    std::vector<std::string> out;
    for (const auto& name : folder.names()) {
        if (is_temporary_list(name))
            out.push_back(name);
    }
    return out;
}

// The folder's entries other than the organizers and the temporary files a killed run leaves.
std::vector<std::string> outputs(const TempFolder& folder) {
    std::vector<std::string> out;
    for (const auto& name : folder.names()) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".pdf") {
            if (!is_temporary_list(name))
                out.push_back(name);
        }
    }
    return out;
}

// When the run is killed: as soon as its temporary list appears, or once it has written into it.
enum class KillPoint { temporary_created, temporary_written };

class KilledWhileWriting : public testing::TestWithParam<KillPoint> {};

TEST_P(KilledWhileWriting, LeavesThePreviousListIntact) {
    TempFolder folder;
    // Some thirty large organizers: a list of a few thousand entries.
    printer::print_lacerte_bulk(folder.path(), 30);
    folder.write(list_name, previous_list);
    // A temporary file of a run that is still going (this process stands for it).
    const std::string live = corvane::temporary_name_start(::getpid()) + "Ab12Cd";
    folder.write(live, "a running export");

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const uint32_t events = GetParam() == KillPoint::temporary_created ? IN_CREATE : IN_MODIFY;
    ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), events), 0);

    Child child = start_batch(folder);
    bool killed = false;
    alignas(inotify_event) char buffer[4096];
    while (!killed) {
        // A run that writes no temporary list ends, and its output pipe with it: the test
        // fails then rather than waiting for an event that never comes. The time limit is for
        // a run that hangs.
        pollfd waits[2] = {{watch, POLLIN, 0}, {child.out_fd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, 120'000);
        if (ready <= 0 || (waits[0].revents & POLLIN) == 0) {
            ::kill(child.pid, SIGKILL);
            ::close(watch);
            const Ended ended = wait_for(child);
            FAIL() << (ready == 0 ? "no temporary list within two minutes"
                                  : "the run wrote no temporary list: ")
                   << (ready < 0 ? std::strerror(errno) : ended.out);
        }
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(n, 0) << std::strerror(errno);
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0 && is_temporary_list(event->name)) {
                ::kill(child.pid, SIGKILL);
                killed = true;
                break;
            }
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    const Ended ended = wait_for(child);

    ASSERT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL)
        << "the run ended before it was killed: " << ended.out;
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(read_file(folder / list_name), previous_list);
    EXPECT_EQ(outputs(folder), std::vector<std::string>{list_name});
    EXPECT_EQ(temporary_files(folder).size(), 2u) << "the killed run left its temporary list";

    // The next run replaces the list, removes what the killed run left and cleans up after
    // itself; the live run's file stays.
    Child again = start_batch(folder);
    const Ended next = wait_for(again);
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.out;
    EXPECT_EQ(read_file(folder / list_name).rfind("PK", 0), 0u);
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{live});
    EXPECT_EQ(read_file(folder / live), "a running export");
}

INSTANTIATE_TEST_SUITE_P(Batch, KilledWhileWriting,
                         testing::Values(KillPoint::temporary_created,
                                         KillPoint::temporary_written),
                         [](const auto& info) {
                             return info.param == KillPoint::temporary_created ? "AtCreation"
                                                                               : "WhileWriting";
                         });

// A small tmpfs mounted on a folder for the test's life.
class SmallDisk {
  public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Fills the folder's file system up to `left` free bytes.
void fill_up(const TempFolder& folder, std::size_t left) {
    std::ofstream filler(folder / "filler.bin", std::ios::binary);
    const std::string block(1024, 'x');
    while (std::filesystem::space(folder.path()).available > left + block.size())
        filler.write(block.data(), static_cast<std::streamsize>(block.size())) << std::flush;
}

void expect_clear_failure(const TempFolder& folder, const Ended& ended) {
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.out;
    EXPECT_EQ(WEXITSTATUS(ended.status), corvane::exit_failed) << ended.out;
    EXPECT_EQ(ended.out.rfind("Error: ", 0), 0u) << ended.out;
    EXPECT_NE(ended.out.find("could not be saved"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find(".."), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find("Data exported"), std::string::npos) << ended.out;
    EXPECT_EQ(read_file(folder / list_name), previous_list);
    for (const auto& name : folder.names())
        EXPECT_FALSE(is_temporary_list(name)) << name;
}

TEST(FullDisk, TmpfsThatFillsUpGivesAClearErrorAndKeepsThePreviousList) {
    TempFolder folder;
    SmallDisk disk(folder.path());
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme", "Mill"});
    folder.write(list_name, previous_list);
    fill_up(folder, 2048);

    Child child = start_batch(folder);
    const Ended ended = wait_for(child);

    expect_clear_failure(folder, ended);
}

struct FullDiskCase {
    const char* name;
    std::vector<std::string> options;
    int organizers;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class FileSizeLimit : public testing::TestWithParam<FullDiskCase> {};

// Writes fail past the limit: in the single list as its rows are written while the organizers
// are read, or in each client's file, written as its organizer is read. The outcome is the
// writer's failure, nothing is moved into place and no temporary file stays.
TEST_P(FileSizeLimit, GivesAClearErrorAndKeepsThePreviousList) {
    const FullDiskCase& c = GetParam();
    TempFolder folder;
    for (int i = 0; i < c.organizers; ++i) {
        const std::string name = "Lee" + std::to_string(i);
        print_lacerte(folder / ("Org-" + std::to_string(10 + i) + "-" + name + ".pdf"), name,
                      {name + " Acme Manufacturing and Industrial Supply Company of America",
                       name + " Mill and Supply Cooperative of the Northern Counties"});
    }
    folder.write(list_name, previous_list);

    Child child = start_batch(folder, 1024, c.options);
    const Ended ended = wait_for(child);

    expect_clear_failure(folder, ended);
    EXPECT_EQ(outputs(folder), std::vector<std::string>{list_name});
}

INSTANTIATE_TEST_SUITE_P(Batch, FileSizeLimit,
                         testing::Values(FullDiskCase{"OneOrganizer", {}, 1},
                                         FullDiskCase{"ListOfManyOrganizers", {}, 8},
                                         FullDiskCase{
                                             "CsvListOfManyOrganizers", {"--type", "csv"}, 8},
                                         FullDiskCase{"FilePerClient", {"--layout", "client"}, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- runs held at a known point by the test hooks --------------------------------------------

#ifdef CORVANE_TEST_HOOKS

// A batch run in a child process with its three standard streams in pipes: the run writes
// "held at {point}" on standard error when it reaches CORVANE_TEST_HOLD_AT and goes on once
// its standard input is closed.
struct HeldRun {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1, err_fd = -1;
    std::string out, err;
};

HeldRun start_held(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    ProgramArguments argv(args);
    HeldRun run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        // However the test itself was started, the run starts with the usual dispositions.
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, SIG_DFL);
        for (const auto& variable : env)
            ::putenv(const_cast<char*>(variable.c_str()));
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    run.in_fd = in[1];
    run.out_fd = out[0];
    run.err_fd = err[0];
    return run;
}

// Reads standard error until the run is held at `point`; false when it ended first, or after
// two minutes (a run that hangs).
bool wait_until_held(HeldRun& run, const std::string& point) {
    const std::string held = "held at " + point + "\n";
    char buffer[4096];
    while (run.err.find(held) == std::string::npos) {
        pollfd wait{run.err_fd, POLLIN, 0};
        if (::poll(&wait, 1, 120'000) <= 0)
            return false;
        const ssize_t n = ::read(run.err_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        run.err.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void let_go(HeldRun& run) {
    if (run.in_fd >= 0)
        ::close(run.in_fd);
    run.in_fd = -1;
}

// Lets the run go, reads both of its output streams to their end and returns its wait status.
int finish(HeldRun& run) {
    let_go(run);
    char buffer[4096];
    for (bool open_out = true, open_err = true; open_out || open_err;) {
        pollfd waits[2] = {{open_out ? run.out_fd : -1, POLLIN, 0},
                           {open_err ? run.err_fd : -1, POLLIN, 0}};
        if (::poll(waits, 2, 120'000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (waits[i].revents == 0)
                continue;
            const ssize_t n = ::read(waits[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            else
                (i == 0 ? open_out : open_err) = false;
        }
    }
    ::close(run.out_fd);
    ::close(run.err_fd);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return status;
}

nlohmann::json read_report(const std::filesystem::path& path) {
    return nlohmann::json::parse(read_file(path));
}

struct SignalCase {
    const char* name;
    int signal;
    const char* point;                 // where the run is held when the signal comes
    const char* layout;                // entry: one list; client: a file per organizer
    std::vector<std::string> written;  // moved into place before the signal
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignal : public testing::TestWithParam<SignalCase> {};

// A signal while the run reads, or when a file is complete in its temporary file and about to
// be moved into place: the run ends with 128 plus the signal's number, writes no further file,
// leaves no temporary file with client data behind, keeps the previous list, and its report
// says it was interrupted and names what was written before.
TEST_P(StopSignal, EndsTheRunCleanlyWithItsReport) {
    const SignalCase& c = GetParam();
    TempFolder folder, reports;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
    print_lacerte(folder / "Org-8-Kim.pdf", "Kim", {"Mill"});
    folder.write(list_name, previous_list);
    const auto report = reports / "run.json";
    reports.write("run.json", R"({"exit_status": 0})");

    HeldRun run = start_held({"--folder", folder.path().string(), "--product", "lacerte",
                              "--layout", c.layout, "--no-timestamp", "--report", report.string()},
                             {std::string("CORVANE_TEST_HOLD_AT=") + c.point});
    ASSERT_TRUE(wait_until_held(run, c.point)) << run.err;
    const bool writing = std::string(c.point).rfind("moving", 0) == 0;
    const bool written = std::string(c.point).rfind("written", 0) == 0;
    // Held at a move, that file is complete in its temporary file; held after the writer wrote
    // the first organizer's rows, they are in the list's or the client's temporary file.
    EXPECT_EQ(temporary_files(folder).size(), writing || written ? 1u : 0u);
    ::kill(run.pid, c.signal);
    const int status = finish(run);

    ASSERT_TRUE(WIFEXITED(status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << run.err;
    EXPECT_EQ(read_file(folder / list_name), previous_list);
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    std::vector<std::string> expected_outputs = c.written;
    expected_outputs.push_back(list_name);
    std::sort(expected_outputs.begin(), expected_outputs.end());
    EXPECT_EQ(outputs(folder), expected_outputs);
    std::vector<std::string> written_paths;
    for (const auto& name : c.written)
        written_paths.push_back((folder.path() / name).string());
    const std::string name = c.name;
    const std::string stopped = "stopped by " + name.substr(0, name.find('A'));
    const std::string said = written_paths.empty() ? "nothing was written"
                                                   : "written before the stop: " + written_paths[0];
    EXPECT_NE(run.err.find("corvane-exporter: " + stopped + "; " + said + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Data exported"), std::string::npos) << run.out;

    const auto json = read_report(report);
    EXPECT_EQ(json["status"], "interrupted");
    EXPECT_EQ(json["reason"], stopped);
    EXPECT_EQ(json["exit_status"], 128 + c.signal);
    EXPECT_EQ(json["files_written"], nlohmann::json(written_paths));
    EXPECT_EQ(json["outcome"]["message"], nullptr);
    // Stopped while reading, the run ends after the file it is on. Held in the writer, the
    // reading goes on meanwhile: the signal may come before or after the second file starts.
    if (written) {
        EXPECT_GE(json["organizers"].size(), 1u);
        EXPECT_LE(json["organizers"].size(), 2u);
    } else {
        EXPECT_EQ(json["organizers"].size(), writing ? 2u : 1u);
    }
    EXPECT_EQ(reports.names(), std::vector<std::string>{"run.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Batch, StopSignal,
    testing::Values(SignalCase{"SIGINTAtReading", SIGINT, "reading 1", "entry", {}},
                    SignalCase{"SIGTERMAtReading", SIGTERM, "reading 1", "entry", {}},
                    SignalCase{"SIGHUPAtReading", SIGHUP, "reading 1", "entry", {}},
                    SignalCase{"SIGINTAtTheMove", SIGINT, "moving 1", "entry", {}},
                    SignalCase{"SIGTERMAtTheMove", SIGTERM, "moving 1", "entry", {}},
                    SignalCase{"SIGHUPAtTheMove", SIGHUP, "moving 1", "entry", {}},
                    // The writer has written the first organizer's rows, in the list or in
                    // that client's file: nothing is moved into place.
                    SignalCase{"SIGINTAfterRowsWereWritten", SIGINT, "written 1", "entry", {}},
                    SignalCase{
                        "SIGTERMAfterAClientFileWasWritten", SIGTERM, "written 1", "client", {}},
                    // The first client's file was moved into place before the signal: it stays,
                    // and the report names it.
                    SignalCase{"SIGTERMAtTheSecondClient",
                               SIGTERM,
                               "moving 2",
                               "client",
                               {"Document Request List Org-7-Lee.xlsx"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs over one folder with different layouts, ending in the same second (a fixed clock)
// and held until both lists are complete, then let go together: they race for one name. Both
// lists are kept, under two names, and each run's outcome and report name its own file.
TEST(SameSecond, TwoRunsRacingForOneNameKeepBothLists) {
    TempFolder folder, reports;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme", "Mill"});
    print_lacerte(folder / "Org-8-Kim.pdf", "Kim", {"Shop"});
    const std::vector<std::string> env = {"CORVANE_TEST_HOLD_AT=moving 1",
                                          "CORVANE_TEST_CLOCK=1797268547"};
    const std::vector<std::string> layouts = {"entry", "organizer"};
    std::vector<HeldRun> runs;
    for (const auto& layout : layouts) {
        runs.push_back(
            start_held({"--folder", folder.path().string(), "--product", "lacerte", "--type", "csv",
                        "--layout", layout, "--report", (reports / (layout + ".json")).string()},
                       env));
    }
    for (auto& run : runs)
        ASSERT_TRUE(wait_until_held(run, "moving 1")) << run.err;
    EXPECT_EQ(temporary_files(folder).size(), 2u);
    for (auto& run : runs)
        let_go(run);

    std::set<std::string> written;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(layouts[i]);
        const int status = finish(runs[i]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << runs[i].err;
        const auto json = read_report(reports / (layouts[i] + ".json"));
        ASSERT_EQ(json["files_written"].size(), 1u);
        const std::filesystem::path file = json["files_written"][0].get<std::string>();
        written.insert(file.filename().string());
        EXPECT_NE(runs[i].out.find("Data exported to " + folder.location() + "/" +
                                   file.stem().string() + "\n"),
                  std::string::npos)
            << runs[i].out;
        // The file holds this run's list: one row per entry, or one per organizer with its
        // "length" column.
        const auto rows = robustness::parse_csv(read_file(file));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.size() - 1, layouts[i] == "entry" ? 3u : 2u);
        EXPECT_EQ(rows[0].back() == "length", layouts[i] == "organizer");
    }
    EXPECT_EQ(written, (std::set<std::string>{"Document Request List 1797268547.csv",
                                              "Document Request List 1797268547 (2).csv"}));
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

#endif  // CORVANE_TEST_HOOKS

}  // namespace
