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
#include <string>
#include <vector>

#include "printer/print_lacerte.h"
#include "robustness_support.h"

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

struct Child {
    pid_t pid = -1;
    int out_fd = -1;  // the read end of the child's standard output
};

// Starts the batch run over `folder` (Lacerte, one line per entry, XLSX, no time stamp) with
// standard output in a pipe and standard error discarded. `file_size_limit`, when given,
// makes every write past that size fail as on a full disk.
Child start_batch(const TempFolder& folder, std::optional<rlim_t> file_size_limit = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string binary = program();
    const std::string dir = folder.path().string();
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
        ::execl(binary.c_str(), binary.c_str(), "--folder", dir.c_str(), "--product", "lacerte",
                "--no-timestamp", static_cast<char*>(nullptr));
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

    // The next run replaces the list and cleans up after itself.
    Child again = start_batch(folder);
    const Ended next = wait_for(again);
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.out;
    EXPECT_EQ(read_file(folder / list_name).rfind("PK", 0), 0u);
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

TEST(FullDisk, FileSizeLimitGivesAClearErrorAndKeepsThePreviousList) {
    TempFolder folder;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme", "Mill"});
    folder.write(list_name, previous_list);

    Child child = start_batch(folder, 1024);
    const Ended ended = wait_for(child);

    expect_clear_failure(folder, ended);
}

}  // namespace
