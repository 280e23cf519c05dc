// The installed program: staged by `cmake --install` with DESTDIR, and unpacked from the Debian
// package that cpack makes of this build tree. Either way it finds its mapping files under
// share/ beside its bin/ folder, never in the working folder, and runs the batch mode.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using fixture::shell_quoted;
using fixture::TempFolder;
using Result = fixture::CommandResult;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `command` (already quoted) in `folder`, collecting both streams.
Result run_in(const fs::path& folder, const std::string& command) {
    return fixture::run_shell_command("cd " + shell_quoted(folder.string()) + " && " + command);
}

const std::string cmake = CORVANE_CMAKE_COMMAND;
const std::string cpack = CORVANE_CPACK_COMMAND;
const std::string binary_dir = CORVANE_TEST_BINARY_DIR;

enum class Staging { cmake_install, debian_package };

struct StagingCase {
    std::string name;
    Staging staging;
};

void PrintTo(const StagingCase& c, std::ostream* os) {
    *os << c.name;
}

// Puts the installed tree under `stage` (the prefix /usr inside it); returns a failure text.
std::string stage_install(Staging staging, const fs::path& stage) {
    if (staging == Staging::cmake_install) {
        const Result r =
            run_in(stage, "DESTDIR=" + shell_quoted(stage.string()) + " " + shell_quoted(cmake) +
                              " --install " + shell_quoted(binary_dir) + " --prefix /usr");
        return r.status == 0 ? "" : "cmake --install failed:\n" + r.out + r.err;
    }
    TempFolder packages;
    const Result made =
        run_in(packages.path(), shell_quoted(cpack) + " --config " +
                                    shell_quoted(binary_dir + "/CPackConfig.cmake") + " -G DEB" +
                                    // The package's contents are the point here, not its size.
                                    " -D CPACK_DEBIAN_COMPRESSION_TYPE=none");
    if (made.status != 0)
        return "cpack failed:\n" + made.out + made.err;
    std::vector<std::string> debs;
    for (const auto& entry : fs::directory_iterator(packages.path())) {
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path().filename().string());
    }
    if (debs != std::vector<std::string>{"corvane-exporter_2024.0.5_amd64.deb"}) {
        std::string names;
        for (const auto& d : debs)
            names += " " + d;
        return "cpack made:" + names;
    }
    const fs::path deb = packages / debs.front();
    const Result fields = run_in(packages.path(), "dpkg-deb -f " + shell_quoted(deb.string()) +
                                                      " Package Version Architecture Depends");
    if (fields.status != 0 || fields.out.find("Package: corvane-exporter\n") == std::string::npos ||
        fields.out.find("Version: 2024.0.5\n") == std::string::npos ||
        fields.out.find("libqt6widgets6") == std::string::npos) {
        return "the package's control fields:\n" + fields.out + fields.err;
    }
    const Result unpacked = run_in(packages.path(), "dpkg-deb -x " + shell_quoted(deb.string()) +
                                                        " " + shell_quoted(stage.string()));
    return unpacked.status == 0 ? "" : "dpkg-deb -x failed:\n" + unpacked.err;
}

class InstalledProgram : public testing::TestWithParam<StagingCase> {};

TEST_P(InstalledProgram, HoldsItsFilesAndRunsTheBatchModeOnTheSamples) {
    TempFolder stage;
    const std::string failure = stage_install(GetParam().staging, stage.path());
    ASSERT_EQ(failure, "");

    const fs::path usr = stage / "usr";
    for (const char* file : {"bin/corvane-exporter", "share/corvane-exporter/mappings/cch.json",
                             "share/corvane-exporter/mappings/drake.json",
                             "share/corvane-exporter/mappings/lacerte.json",
                             "share/corvane-exporter/mappings/ultratax.json",
                             "share/corvane-exporter/assets/ZOV-Logo-V2-transparency.png",
                             "share/corvane-exporter/assets/ZOV-windows-icon-16x16.ico",
                             "share/applications/corvane-exporter.desktop",
                             "share/icons/hicolor/16x16/apps/corvane-exporter.png",
                             "share/man/man1/corvane-exporter.1.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
    }
    // The desktop entry starts the installed program with the installed icon.
    const std::string desktop = read_file(usr / "share/applications/corvane-exporter.desktop");
    EXPECT_NE(desktop.find("\nExec=corvane-exporter\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=corvane-exporter\n"), std::string::npos) << desktop;

    // The working folder holds a broken mapping file: the program must not look there.
    TempFolder work, organizers;
    fs::create_directory(work / "mappings");
    std::ofstream(work / "mappings" / "drake.json") << "{ not json";
    printer::print_drake_samples(organizers.path());
    const std::string program = shell_quoted((usr / "bin/corvane-exporter").string());
    const std::string run = program + " --folder " + shell_quoted(organizers.str()) +
                            " --product drake --type csv --no-timestamp --report run.json";

    Result r = run_in(work.path(), run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(
        r.out.rfind("Data exported to " + organizers.location() + "/Document Request List\n", 0),
        0u)
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n[1-9]\d* read, \d+ skipped, 0 failed;)")))
        << r.out;
    const auto report = nlohmann::json::parse(read_file(work / "run.json"));
    EXPECT_EQ(report["exit_status"], 0);
    EXPECT_EQ(report["mapping"]["path"],
              (usr / "share/corvane-exporter/mappings/drake.json").string());
    EXPECT_TRUE(fs::is_regular_file(organizers / "Document Request List.csv"));

    // A practice's edited copy of a mapping in its own folder is read before the installed one
    // and survives a reinstall, which puts the installed one back as it was.
    TempFolder config;
    const fs::path installed = usr / "share/corvane-exporter/mappings/drake.json";
    const fs::path own = config / "corvane-exporter/mappings/drake.json";
    fs::create_directories(own.parent_path());
    const std::string edited =
        std::regex_replace(read_file(installed), std::regex("\"W-2\""), "\"Wage statement\"");
    ASSERT_NE(edited, read_file(installed));
    std::ofstream(own) << edited;
    std::ofstream(installed, std::ios::app) << "\n";  // the package's file, changed as well
    ASSERT_EQ(stage_install(GetParam().staging, stage.path()), "");
    EXPECT_EQ(read_file(own), edited);
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    EXPECT_EQ(read_file(installed),  // the package's own again
              read_file(fs::path(source ? source : ".") / "mappings" / "drake.json"));
    r = run_in(work.path(), "XDG_CONFIG_HOME=" + shell_quoted(config.str()) + " " + run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto own_report = nlohmann::json::parse(read_file(work / "run.json"));
    EXPECT_EQ(own_report["mapping"]["path"], own.string());
    const std::string entries = own_report["organizers"].dump();
    EXPECT_NE(entries.find("\"Wage statement: "), std::string::npos);
    EXPECT_EQ(entries.find("\"W-2: "), std::string::npos);

    // Without the installed mapping files the run fails: those were the ones it read.
    fs::remove_all(usr / "share/corvane-exporter/mappings");
    fs::remove(organizers / "Document Request List.csv");
    const Result without = run_in(work.path(), run);
    EXPECT_EQ(without.status, 1) << without.out << without.err;
    EXPECT_NE(without.err.find("mappings/drake.json' could not be opened"), std::string::npos)
        << without.err;

    // The manual page covers the batch mode.
    const Result manual =
        run_in(work.path(),
               "gzip -dc " + shell_quoted((usr / "share/man/man1/corvane-exporter.1.gz").string()));
    EXPECT_NE(manual.out.find(".SH BATCH MODE"), std::string::npos);
    EXPECT_NE(manual.out.find("\\-\\-report"), std::string::npos);
}

// The commands of the mapping walkthrough (every `sh` block of mappings/README.md), run as typed
// by a user of the installed program whose organizers are the Lacerte samples in ~/Organizers.
TEST(InstalledProgramWalkthrough, CommandsRunAsTyped) {
    TempFolder stage, home;
    ASSERT_EQ(stage_install(Staging::cmake_install, stage.path()), "");
    printer::print_lacerte_samples(home / "Organizers");

    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream readme(fs::path(source ? source : ".") / "mappings" / "README.md");
    std::string script = "set -e\n";
    int blocks = 0;
    bool in_block = false;
    for (std::string line; std::getline(readme, line);) {
        if (!in_block && line == "```sh") {
            in_block = true;
            ++blocks;
        } else if (in_block && line == "```") {
            in_block = false;
        } else if (in_block) {
            // The installed package's folder is the staged one here.
            script += std::regex_replace(line, std::regex("/usr/share/corvane-exporter"),
                                         (stage / "usr/share/corvane-exporter").string()) +
                      "\n";
        }
    }
    EXPECT_GE(blocks, 8) << script;
    std::ofstream(home / "walkthrough.sh") << script;

    const Result r = run_in(home.path(), "env -u XDG_CONFIG_HOME HOME=" + shell_quoted(home.str()) +
                                             " PATH=" + shell_quoted((stage / "usr/bin").string()) +
                                             ":\"$PATH\" bash walkthrough.sh");
    ASSERT_EQ(r.status, 0) << script << r.out << r.err;
    const fs::path own = home / ".config/corvane-exporter/mappings/lacerte.json";
    EXPECT_NE(r.out.find("Mapping " + own.string() + " for Lacerte"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No broken field."), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(home / "pages/page-5.png"));
    EXPECT_NE(r.out.find("line top_left (70.0, 120.0)"), std::string::npos) << r.out;
    // jq found the entry and the page it was read on, and the report names the user's copy.
    EXPECT_NE(r.out.find("page 5 (10, 13.1, 13.2) W-2: W-2: Texas State University"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n" + own.string() + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Install, InstalledProgram,
                         testing::Values(StagingCase{"CmakeInstall", Staging::cmake_install},
                                         StagingCase{"DebianPackage", Staging::debian_package}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
