// The output file's last step and what runs leave behind: a name taken by another file is never
// replaced when the caller keeps existing files, and the temporary files of runs that ended
// without removing them are removed by a later run, those of live runs never.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "workbook/temporary_output.h"

namespace {

namespace fs = std::filesystem;
using robustness::read_file;
using robustness::TempFolder;

// The id of a process that has ended (and was reaped).
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

using Move = bool (*)(const fs::path&, const fs::path&);

struct MoveCase {
    const char* name;
    Move move;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveWithoutReplacing : public testing::TestWithParam<MoveCase> {};

// Whatever holds the name (a file, a link to nothing), the move fails with EEXIST and changes
// nothing; a free name is taken and the old one is gone.
TEST_P(MoveWithoutReplacing, TakesOnlyAFreeName) {
    TempFolder folder;
    folder.write("new", "new list");
    folder.write("taken", "earlier list");
    fs::create_symlink(folder / "nowhere", folder / "link");

    for (const char* held : {"taken", "link"}) {
        SCOPED_TRACE(held);
        errno = 0;
        EXPECT_FALSE(GetParam().move(folder / "new", folder / held));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read_file(folder / "taken"), "earlier list");
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_FALSE(fs::exists(folder / "nowhere"));

    EXPECT_TRUE(GetParam().move(folder / "new", folder / "free"));
    EXPECT_EQ(read_file(folder / "free"), "new list");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"free", "link", "taken"}));
}

INSTANTIATE_TEST_SUITE_P(Output, MoveWithoutReplacing,
                         testing::Values(MoveCase{"Rename", corvane::move_without_replacing},
                                         MoveCase{"HardLink", corvane::link_without_replacing}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeping existing files: each commit takes the first free numbered name; replacing: the name.
TEST(TemporaryOutput, KeepTakesTheFirstFreeNumberedNameAndReplaceTheTarget) {
    TempFolder folder;
    const fs::path target = folder / "List 1797268547.xlsx";
    folder.write("List 1797268547.xlsx", "first run");
    folder.write("List 1797268547 (3).xlsx", "third run");

    std::vector<std::string> committed;
    for (const std::string text : {"second run", "fourth run"}) {
        corvane::TemporaryOutput output;
        ASSERT_EQ(output.create(target), std::nullopt);
        ASSERT_EQ(output.write_all(text), std::nullopt);
        ASSERT_EQ(output.commit(corvane::ExistingTarget::keep), std::nullopt);
        committed.push_back(output.committed_path().filename().string());
    }
    EXPECT_EQ(committed,
              (std::vector<std::string>{"List 1797268547 (2).xlsx", "List 1797268547 (4).xlsx"}));
    EXPECT_EQ(read_file(target), "first run");
    EXPECT_EQ(read_file(folder / "List 1797268547 (2).xlsx"), "second run");
    EXPECT_EQ(read_file(folder / "List 1797268547 (3).xlsx"), "third run");
    EXPECT_EQ(read_file(folder / "List 1797268547 (4).xlsx"), "fourth run");

    corvane::TemporaryOutput output;
    ASSERT_EQ(output.create(target), std::nullopt);
    ASSERT_EQ(output.write_all("replaced"), std::nullopt);
    ASSERT_EQ(output.commit(corvane::ExistingTarget::replace), std::nullopt);
    EXPECT_EQ(output.committed_path(), target);
    EXPECT_EQ(read_file(target), "replaced");
    EXPECT_EQ(folder.names().size(), 4u);  // no temporary file left
}

TEST(TemporaryOutput, NumberedNameGoesBeforeTheSuffix) {
    EXPECT_EQ(corvane::numbered_name("/f/Document Request List 17.xlsx", 2),
              fs::path("/f/Document Request List 17 (2).xlsx"));
    EXPECT_EQ(corvane::numbered_name("/f/Req Smith 17.csv", 12),
              fs::path("/f/Req Smith 17 (12).csv"));
    EXPECT_EQ(corvane::numbered_name("/f/list", 3), fs::path("/f/list (3)"));
}

// Which leftovers a run removes: only temporary files of this machine whose process has ended.
TEST(TemporaryOutput, OnlyEndedRunsTemporaryFilesOfThisMachineAreRemoved) {
    TempFolder folder;
    const pid_t ended = ended_process();
    const std::string of_ended = corvane::temporary_name_start(ended) + "Ab12Cd";
    const std::string of_live = corvane::temporary_name_start(::getpid()) + "Ab12Cd";
    const std::string of_parent = corvane::temporary_name_start(::getppid()) + "Xy34Zw";
    // The same process number on another machine sharing the folder.
    std::string elsewhere = of_ended;
    const std::size_t tag_at = std::string(".~corvane-").size();
    elsewhere.replace(tag_at, 8,
                      elsewhere.substr(tag_at, 8) == "00000000" ? "11111111" : "00000000");
    const std::vector<std::string> kept = {
        of_live,
        of_parent,
        elsewhere,
        ".~corvane-Ab12Cd",                                    // an older form, no process
        corvane::temporary_name_start(ended) + "Ab12",         // not of the form
        corvane::temporary_name_start(ended) + "Ab12Cd.xlsx",  // not of the form
        "Document Request List.xlsx",
    };
    for (const auto& name : kept)
        folder.write(name, "client data");
    folder.write(of_ended, "client data");
    fs::create_directory(folder / (corvane::temporary_name_start(ended) + "Folder"));

    const auto removed = corvane::remove_temporary_files_of_ended_runs(folder.path());

    EXPECT_EQ(removed, std::vector<std::string>{of_ended});
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / of_ended));
}

}  // namespace
