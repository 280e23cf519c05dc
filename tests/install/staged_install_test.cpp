// The installed program: staged by `cmake --install` with DESTDIR, and unpacked from the Debian
// package that cpack makes of this build tree. Either way it finds its mapping files under
// share/ beside its bin/ folder, never in the working folder, and runs the batch mode; its
// documentation, licences, icons and desktop entry are where the desktop and Debian look.
// Each staging is made once per test program and the tests only read it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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
const fs::path source_dir = CORVANE_TEST_SOURCE_DIR;

enum class Staging { cmake_install, debian_package };

struct StagingCase {
    std::string name;
    Staging staging;
};

void PrintTo(const StagingCase& c, std::ostream* os) {
    *os << c.name;
}

// An installed tree under `stage` (the prefix /usr inside it), and the package it came from.
struct Staged {
    TempFolder stage, packages;
    fs::path deb;         // the Debian package; empty for `cmake --install`
    std::string failure;  // why the tree could not be made; empty when it was
};

// Fills `staged`; returns a failure text.
std::string stage_install(Staging staging, Staged& staged) {
    const fs::path& stage = staged.stage.path();
    if (staging == Staging::cmake_install) {
        const Result r =
            run_in(stage, "DESTDIR=" + shell_quoted(stage.string()) + " " + shell_quoted(cmake) +
                              " --install " + shell_quoted(binary_dir) + " --prefix /usr");
        return r.status == 0 ? "" : "cmake --install failed:\n" + r.out + r.err;
    }
    const fs::path& packages = staged.packages.path();
    const Result made =
        run_in(packages, shell_quoted(cpack) + " --config " +
                             shell_quoted(binary_dir + "/CPackConfig.cmake") + " -G DEB");
    if (made.status != 0)
        return "cpack failed:\n" + made.out + made.err;
    std::vector<std::string> debs;
    for (const auto& entry : fs::directory_iterator(packages)) {
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path().filename().string());
    }
    if (debs != std::vector<std::string>{"corvane-exporter_2024.0.5_amd64.deb"}) {
        std::string names;
        for (const auto& d : debs)
            names += " " + d;
        return "cpack made:" + names;
    }
    staged.deb = packages / debs.front();
    const Result unpacked = run_in(packages, "dpkg-deb -x " + shell_quoted(staged.deb.string()) +
                                                 " " + shell_quoted(stage.string()));
    return unpacked.status == 0 ? "" : "dpkg-deb -x failed:\n" + unpacked.err;
}

const Staged& staged(Staging staging) {
    static std::map<Staging, std::unique_ptr<Staged>> made;
    auto& s = made[staging];
    if (!s) {
        s = std::make_unique<Staged>();
        s->failure = stage_install(staging, *s);
    }
    return *s;
}

// What is wrong with the gzip header of `path` for Debian, which wants `gzip -9n`: no file
// name, no time, the best compression; empty when nothing is.
std::string gzip_header_fault(const fs::path& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 10 || bytes[0] != '\x1f' || bytes[1] != '\x8b')
        return "not gzip";
    if (bytes[3] & 0x08)
        return "holds a file name";
    if (bytes.compare(4, 4, std::string(4, '\0')) != 0)
        return "holds a time";
    if (bytes[8] != 2)
        return "not compressed with -9";
    return "";
}

// The width and height that a PNG file's header gives; (0, 0) for a file that is not a PNG.
std::pair<int, int> png_size(const fs::path& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    const auto big_endian = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {big_endian(16), big_endian(20)};
}

// Whether `program` can be found on the PATH.
bool on_path(const std::string& program) {
    return fixture::run_shell_command("command -v " + shell_quoted(program)).status == 0;
}

class InstalledProgram : public testing::TestWithParam<StagingCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(staged(GetParam().staging).failure, "");
        usr = staged(GetParam().staging).stage / "usr";
    }
    fs::path usr;
};

TEST_P(InstalledProgram, HoldsItsFilesAndRunsTheBatchModeOnTheSamples) {
    for (const char* file :
         {"bin/corvane-exporter", "share/corvane-exporter/mappings/cch.json",
          "share/corvane-exporter/mappings/drake.json",
          "share/corvane-exporter/mappings/lacerte.json",
          "share/corvane-exporter/mappings/ultratax.json",
          "share/corvane-exporter/assets/ZOV-Logo-V2-transparency.png",
          "share/corvane-exporter/assets/ZOV-windows-icon-16x16.ico",
          "share/applications/corvane-exporter.desktop", "share/man/man1/corvane-exporter.1.gz"}) {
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

    // Without the installed mapping files the run fails: those were the ones it read. The
    // staging is shared, so the files come back afterwards.
    const fs::path mappings = usr / "share/corvane-exporter/mappings";
    fs::rename(mappings, usr / "share/corvane-exporter/mappings-away");
    fs::remove(organizers / "Document Request List.csv");
    const Result without = run_in(work.path(), run);
    fs::rename(usr / "share/corvane-exporter/mappings-away", mappings);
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

// A practice's edited copy of a mapping in its own folder is read before the installed one and
// survives a reinstall of the package, which puts the installed one back as it was.
TEST_P(InstalledProgram, APracticesMappingSurvivesAReinstall) {
    TempFolder stage;
    const auto install = [&] {
        const std::string command =
            GetParam().staging == Staging::cmake_install
                ? "DESTDIR=" + shell_quoted(stage.str()) + " " + shell_quoted(cmake) +
                      " --install " + shell_quoted(binary_dir) + " --prefix /usr"
                : "dpkg-deb -x " + shell_quoted(staged(GetParam().staging).deb.string()) + " " +
                      shell_quoted(stage.str());
        return run_in(stage.path(), command).status;
    };
    ASSERT_EQ(install(), 0);
    const fs::path installed = stage / "usr/share/corvane-exporter/mappings/drake.json";
    TempFolder config, work, organizers;
    const fs::path own = config / "corvane-exporter/mappings/drake.json";
    fs::create_directories(own.parent_path());
    const std::string edited =
        std::regex_replace(read_file(installed), std::regex("\"W-2\""), "\"Wage statement\"");
    ASSERT_NE(edited, read_file(installed));
    std::ofstream(own) << edited;
    std::ofstream(installed, std::ios::app) << "\n";  // the package's file, changed as well

    ASSERT_EQ(install(), 0);
    EXPECT_EQ(read_file(own), edited);
    EXPECT_EQ(read_file(installed), read_file(source_dir / "mappings/drake.json"));
    printer::print_drake_samples(organizers.path());
    const Result r =
        run_in(work.path(), "XDG_CONFIG_HOME=" + shell_quoted(config.str()) + " " +
                                shell_quoted((stage / "usr/bin/corvane-exporter").string()) +
                                " --folder " + shell_quoted(organizers.str()) +
                                " --product drake --type csv --no-timestamp --report run.json");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto report = nlohmann::json::parse(read_file(work / "run.json"));
    EXPECT_EQ(report["mapping"]["path"], own.string());
    const std::string entries = report["organizers"].dump();
    EXPECT_NE(entries.find("\"Wage statement: "), std::string::npos);
    EXPECT_EQ(entries.find("\"W-2: "), std::string::npos);
}

// The commands of the mapping walkthrough (every `sh` block of mappings/README.md), run as typed
// by a user of the installed program whose organizers are the Lacerte samples in ~/Organizers.
TEST(InstalledProgramWalkthrough, CommandsRunAsTyped) {
    ASSERT_EQ(staged(Staging::cmake_install).failure, "");
    const TempFolder& stage = staged(Staging::cmake_install).stage;
    TempFolder home;
    printer::print_lacerte_samples(home / "Organizers");

    std::ifstream readme(source_dir / "mappings" / "README.md");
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

// What `cmake --install` puts in place for the desktop and for Debian: the documentation,
// licences, changelog and icons, and a desktop entry that validates. (The package holds the
// same tree: lintian checks it below.)
class InstalledTree : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(staged(Staging::cmake_install).failure, "");
        usr = staged(Staging::cmake_install).stage / "usr";
    }
    fs::path usr;
};

TEST_F(InstalledTree, HoldsItsDocumentationLicencesAndIcons) {
    const fs::path doc = usr / "share/doc/corvane-exporter";
    EXPECT_EQ(read_file(doc / "README.md"), read_file(source_dir / "README.md"));
    EXPECT_EQ(read_file(doc / "mappings/README.md"), read_file(source_dir / "mappings/README.md"));

    // The copyright file is machine-readable and holds the licence's full text in its AGPL-3+
    // paragraph (continuation lines indented, empty lines as " .").
    const std::string copyright = read_file(doc / "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u);
    std::istringstream licence(read_file(source_dir / "LICENSE"));
    std::string indented;
    for (std::string line; std::getline(licence, line);)
        indented += line.empty() ? " .\n" : " " + line + "\n";
    ASSERT_GT(indented.size(), 30000u);
    EXPECT_NE(copyright.find("\nLicense: AGPL-3+\n"), std::string::npos);
    EXPECT_NE(copyright.find(indented), std::string::npos) << "the licence's text is not whole";
    EXPECT_NE(copyright.find("\nFiles: mupdf/*\n"), std::string::npos);

    // Manual page and changelog as Debian keeps them; the changelog names this version.
    for (const char* packed :
         {"share/man/man1/corvane-exporter.1.gz", "share/doc/corvane-exporter/changelog.gz"}) {
        EXPECT_EQ(gzip_header_fault(usr / packed), "") << packed;
    }
    const Result changelog =
        run_in(doc, "gzip -dc " + shell_quoted((doc / "changelog.gz").string()));
    EXPECT_EQ(changelog.out.rfind("corvane-exporter (2024.0.5) ", 0), 0u) << changelog.out;

    // The icon at every size of the theme, each as large as its folder says.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = usr / "share/icons/hicolor" / name / "apps/corvane-exporter.png";
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
    EXPECT_TRUE(
        fs::is_regular_file(usr / "share/icons/hicolor/scalable/apps/corvane-exporter.svg"));

    // --help sends the reader to the installed documentation, which is there.
    const std::string program = shell_quoted((usr / "bin/corvane-exporter").string());
    const Result help = run_in(doc, program + " --help");
    std::smatch pointer;
    ASSERT_TRUE(std::regex_search(help.out, pointer, std::regex(R"((/usr/share/doc/\S+/)\n)")))
        << help.out;
    EXPECT_TRUE(fs::is_regular_file(usr.parent_path() / pointer[1].str().substr(1) / "README.md"))
        << pointer[1];

    // --version: the version, then the licence.
    const Result version = run_in(doc, program + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("corvane-exporter 2024.0.5\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("License AGPL-3.0-or-later"), std::string::npos) << version.out;
}

TEST_F(InstalledTree, DesktopEntryValidates) {
    if (!on_path("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
    const fs::path entry = usr / "share/applications/corvane-exporter.desktop";
    const Result r = run_in(usr, "desktop-file-validate " + shell_quoted(entry.string()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

// The package's control fields: a maintainer with a name, an extended description, the
// program's own version, and what the window needs to start when recommendations are not
// installed (Qt only recommends its platform plugins). Then lintian, which must find nothing.
TEST(DebianPackage, DescribesItselfAndLintianFindsNothing) {
    const Staged& s = staged(Staging::debian_package);
    ASSERT_EQ(s.failure, "");
    const Result fields = run_in(s.packages.path(), "dpkg-deb -f " + shell_quoted(s.deb.string()));
    ASSERT_EQ(fields.status, 0) << fields.err;
    const std::string f = "\n" + fields.out;
    EXPECT_NE(f.find("\nPackage: corvane-exporter\n"), std::string::npos) << f;
    EXPECT_NE(f.find("\nVersion: 2024.0.5\n"), std::string::npos) << f;
    EXPECT_TRUE(
        std::regex_search(f, std::regex(R"(\nMaintainer: [^<\n]*\w[^<\n]* <[^>\n]+@[^>\n]+>\n)")))
        << f;
    EXPECT_TRUE(std::regex_search(f, std::regex(R"(\nDescription: [^\n]+\n( \S[^\n]*\n){3})")))
        << f;
    for (const char* needed : {"qt6-qpa-plugins", "libqt6widgets6"}) {
        EXPECT_TRUE(std::regex_search(
            f, std::regex(std::string(R"(\nDepends: ([^\n]*[ ,])?)") + needed + R"([ ,(\n])")))
            << needed << "\n"
            << f;
    }

    if (!on_path("lintian"))
        GTEST_SKIP() << "lintian is not installed: the package is not checked";
    // Tags go to standard output; standard error may only hold lintian's note on running as
    // root.
    const Result lintian = run_in(s.packages.path(), "lintian " + shell_quoted(s.deb.string()));
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
}

}  // namespace
