// The program's start as a user meets it: without a display the window is not opened and the
// program says how to run without one; every option that --help lists is in the manual page,
// and the manual page documents no option that --help does not know.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;
using fixture::shell_quoted;
using Result = fixture::CommandResult;

const std::string program =
    shell_quoted(std::string(CORVANE_TEST_BINARY_DIR) + "/bin/corvane-exporter");
const fs::path source_dir = CORVANE_TEST_SOURCE_DIR;

// An X display number that no server on this machine listens on.
std::string display_without_server() {
    for (int n = 4711;; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return ":" + std::to_string(n);
    }
}

struct NoDisplayCase {
    std::string name;
    std::string environment;  // what the start's environment names, after the three are unset
    std::string arguments;
    int status;
    std::string why;  // the reason the message gives; empty when the start needs no display
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class StartWithoutDisplay : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(StartWithoutDisplay, SaysHowToRunWithoutAWindowInsteadOfAborting) {
    const NoDisplayCase& c = GetParam();
    const Result r =
        fixture::run_shell_command("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                   c.environment + " " + program + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.why.empty()) {
        EXPECT_EQ(r.err.find("needs a display"), std::string::npos) << r.err;
        return;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("The window needs a display, and " + c.why + ".\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  corvane-exporter --folder DIR --product PRODUCT [options]\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartWithoutDisplay,
    testing::Values(
        NoDisplayCase{"NoneNamed", "", "", 1,
                      "none is named (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set)"},
        NoDisplayCase{"LogLevelOnly", "", "-log debug", 1,
                      "none is named (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set)"},
        NoDisplayCase{"ServerNotThere", "DISPLAY=" + display_without_server(), "", 1,
                      "Qt could not open one (see above)"},
        NoDisplayCase{"ModeWithoutWindow", "", "--list-items drake", 0, ""}),
    [](const auto& info) { return info.param.name; });

// The option names (without dashes) of --help's option list.
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> names;
    std::istringstream in(help.substr(help.find("\nOptions:\n")));
    std::string line;
    std::getline(in, line);  // the empty rest of the line before "Options:"
    std::getline(in, line);  // "Options:"
    const std::regex option(R"((?:^|, )-{1,2}([a-z][a-z-]*))");
    while (std::getline(in, line) && !line.empty()) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] != '-')
            continue;  // a continued description
        const std::string names_part = line.substr(first, line.find("  ", first) - first);
        for (std::sregex_iterator it(names_part.begin(), names_part.end(), option), end; it != end;
             ++it)
            names.insert((*it)[1]);
    }
    return names;
}

// The option names (without dashes) that head the manual page's tagged paragraphs.
std::set<std::string> manual_options(const std::string& page) {
    std::set<std::string> names;
    std::istringstream in(page);
    const std::regex option(R"((?:^|[\s"])-{1,2}([a-z][a-z-]*))");
    for (std::string line; std::getline(in, line);) {
        if (line != ".TP" || !std::getline(in, line))
            continue;
        const std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        for (std::sregex_iterator it(plain.begin(), plain.end(), option), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

TEST(ManualPage, DocumentsEveryOptionOfHelpAndNoOther) {
    const Result help = fixture::run_shell_command(program + " --help");
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> listed = help_options(help.out);
    // A few the list must hold, so that a parser that finds nothing fails here.
    for (const char* name : {"help", "version", "log", "loglevel", "folder", "check-mapping"})
        EXPECT_TRUE(listed.count(name)) << name << " is not read from --help:\n" << help.out;

    std::ifstream in(source_dir / "packaging/corvane-exporter.1");
    std::ostringstream page;
    page << in.rdbuf();
    EXPECT_EQ(manual_options(page.str()), listed);
}

}  // namespace
