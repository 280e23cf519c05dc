#include "base/platform.h"

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names with accents and from other scripts, as organizers and clients bring them.
const char* const names[] = {"M\xC3\xBCller, Jos\xC3\xA9.pdf", "\xE6\x9D\x8E \xE5\x8D\x8E.pdf",
                             "Document Request List \xE2\x80\x93 2024.xlsx", "plain.csv"};

// A name from UTF-8 text is the file that the folder lists under the same UTF-8 text, and
// the file the C library opens under that text is the same file.
TEST(PlatformPaths, Utf8NamesMakeTheFilesTheyName) {
    fixture::TempFolder folder;
    for (const char* name : names) {
        const fs::path path = folder.path() / platform::path_from_utf8(name);
        std::ofstream(path, std::ios::binary) << name;
        EXPECT_EQ(platform::utf8_path(path.filename()), name);
        std::FILE* file = platform::open_file(path, "rb");
        ASSERT_NE(file, nullptr) << name;
        std::fclose(file);
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        listed.push_back(platform::utf8_path(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(platform::generic_utf8_path(folder.path() / "a" / "b"),
              platform::generic_utf8_path(folder.path()) + "/a/b");
}

// The atomic replace puts the new file in place of an existing one and leaves no other.
TEST(PlatformFiles, ReplaceFileReplacesAnExistingTarget) {
    fixture::TempFolder folder;
    const fs::path target = folder.path() / platform::path_from_utf8(names[0]);
    std::ofstream(target, std::ios::binary) << "old";
    std::string temp = platform::utf8_path(folder.path() / ".~corvane-XXXXXX");
    const int fd = platform::create_unique_file(temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(temp.find("XXXXXX"), std::string::npos);
    ASSERT_EQ(platform::write_at(fd, "new", 3, 0), 3);
    EXPECT_EQ(platform::sync_file(fd), 0);
    ::close(fd);
    EXPECT_EQ(platform::replace_file(platform::path_from_utf8(temp), target), 0);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{names[0]});
}

// A second unique file never takes the first one's name.
TEST(PlatformFiles, UniqueFilesDoNotMeet) {
    fixture::TempFolder folder;
    std::string first = platform::utf8_path(folder.path() / "f-XXXXXX");
    std::string second = first;
    const int a = platform::create_unique_file(first);
    const int b = platform::create_unique_file(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    ::close(a);
    ::close(b);
    EXPECT_EQ(folder.names().size(), 2u);
}

// A scratch file reads back what was written at any offset, and leaves nothing behind.
TEST(PlatformFiles, ScratchFileReadsAndWritesAtOffsets) {
    fixture::TempFolder folder;
    const int fd = platform::open_scratch_file(folder.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::write_at(fd, "abcdef", 6, 0), 6);
    ASSERT_EQ(platform::write_at(fd, "XY", 2, 2), 2);
    char buffer[6] = {};
    ASSERT_EQ(platform::read_at(fd, buffer, 4, 1), 4);
    EXPECT_EQ(std::string(buffer, 4), "bXYe");
    EXPECT_EQ(platform::read_at(fd, buffer, 6, 6), 0);
    ::close(fd);
    EXPECT_TRUE(folder.names().empty());
}

// What a report may be written to: a regular file is replaced, a terminal, pipe or device is
// written where it stands, anything else is refused.
TEST(PlatformOutput, NamesAreTakenForWhatTheyStandFor) {
    fixture::TempFolder folder;
    const fs::path file = folder.path() / platform::path_from_utf8(names[0]);
    std::ofstream(file, std::ios::binary) << "old";
    fs::create_directory(folder.path() / "folder");
#ifdef _WIN32
    const fs::path null_device = "NUL";
#else
    const fs::path null_device = "/dev/null";
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::output_kind(folder.path() / "fifo"), platform::OutputKind::stream);
#endif
    const std::pair<fs::path, platform::OutputKind> cases[] = {
        {file, platform::OutputKind::file},
        {folder.path() / "folder", platform::OutputKind::other},
        {folder.path() / "missing.json", platform::OutputKind::absent},
        {null_device, platform::OutputKind::stream},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(platform::output_kind(path), kind) << platform::utf8_path(path);
    // Looking did not change the file.
    EXPECT_EQ(slurp(file), "old");
}

// Writing straight to an existing file adds to its end; a name that does not exist is not made.
TEST(PlatformOutput, AppendsToWhatStandsThere) {
    fixture::TempFolder folder;
    const fs::path file = folder.path() / platform::path_from_utf8(names[1]);
    std::ofstream(file, std::ios::binary) << "old\n";
    const int fd = platform::open_to_append(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::write_all(fd, std::string(100000, 'x') + "\n"), 0);
    EXPECT_EQ(platform::close_file(fd), 0);
    EXPECT_EQ(slurp(file), "old\n" + std::string(100000, 'x') + "\n");
    errno = 0;
    EXPECT_EQ(platform::open_to_append(folder.path() / "missing.json"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(folder.names().size(), 1u);
}

#ifdef _WIN32
// A pipe is taken for a stream without taking one of its instances, and is then written.
TEST(PlatformOutput, PipeIsWrittenWhereItStands) {
    const std::wstring name =
        L"\\\\.\\pipe\\corvane-test-" + std::to_wstring(platform::process_id());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE, 1, 0, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The server listens for its one client.
    OVERLAPPED listening{};
    listening.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(::ConnectNamedPipe(server, &listening));
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(platform::output_kind(fs::path(name)), platform::OutputKind::stream);
    const int fd = platform::open_to_append(fs::path(name));
    ASSERT_GE(fd, 0) << "the pipe's one instance was taken: " << std::strerror(errno);
    EXPECT_EQ(platform::write_all(fd, "{}\n"), 0);
    EXPECT_EQ(platform::close_file(fd), 0);
    DWORD done = 0;
    EXPECT_TRUE(::GetOverlappedResult(server, &listening, &done, TRUE));
    char buffer[16] = {};
    OVERLAPPED reading{};
    reading.hEvent = listening.hEvent;
    ::ReadFile(server, buffer, sizeof buffer, nullptr, &reading);
    EXPECT_TRUE(::GetOverlappedResult(server, &reading, &done, TRUE));
    EXPECT_EQ(std::string(buffer, done), "{}\n");
    ::CloseHandle(listening.hEvent);
    ::CloseHandle(server);
}
#endif

// A request to stop is recorded while the object lives, with its name and exit status; the
// handling the program had before comes back when it ends.
TEST(PlatformStop, RequestIsRecordedNamedAndReleased) {
#ifdef _WIN32
    {
        platform::StopRequests requests;
        EXPECT_EQ(platform::StopRequests::received(), 0);
        // Ctrl-Break reaches every process of this console's group, this one included.
        if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
            GTEST_SKIP() << "no console to send Ctrl-Break through";
        // The system runs the handler on a thread of its own.
        for (int i = 0; i < 1000 && platform::StopRequests::received() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int request = platform::StopRequests::received();
        EXPECT_STREQ(platform::stop_request_name(request), "Ctrl-Break");
        EXPECT_EQ(platform::stop_exit_status(request), 149);
    }
    EXPECT_STREQ(platform::stop_request_name(CTRL_C_EVENT + 1), "Ctrl-C");
    EXPECT_EQ(platform::stop_exit_status(CTRL_C_EVENT + 1), 130);
#else
    // The program's own handler before: the one signal taken resets the handling, and the end
    // brings this one back.
    struct sigaction before {
    }, saved{};
    before.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGTERM, &before, &saved), 0);
    {
        platform::StopRequests requests;
        EXPECT_EQ(platform::StopRequests::received(), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        const int request = platform::StopRequests::received();
        EXPECT_EQ(request, SIGTERM);
        EXPECT_STREQ(platform::stop_request_name(request), "SIGTERM");
        EXPECT_EQ(platform::stop_exit_status(request), 143);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::sigaction(SIGTERM, &saved, nullptr);
#endif
}

TEST(PlatformProgram, ProgramFileIsThisTestProgram) {
    const fs::path program = platform::program_file();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(program.stem().string(), "test_base");
    EXPECT_GT(platform::process_id(), 0);
}

}  // namespace
}  // namespace corvane
