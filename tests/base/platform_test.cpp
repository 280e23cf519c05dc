#include "base/platform.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

TEST(PlatformProgram, ProgramFileIsThisTestProgram) {
    const fs::path program = platform::program_file();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(program.stem().string(), "test_base");
    EXPECT_GT(platform::process_id(), 0);
}

}  // namespace
}  // namespace corvane
