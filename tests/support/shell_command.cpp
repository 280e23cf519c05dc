#include "shell_command.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_folder.h"

namespace fixture {

namespace {

[[maybe_unused]] std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CommandResult run_shell_command(const std::string& command) {
#ifdef _WIN32
    // There is no /bin/sh on Windows: the tests that run commands run on Linux only.
    return CommandResult{-1, "", "no /bin/sh to run " + command};
#else
    TempFolder outputs;
    const std::string line = command + " >" + shell_quoted((outputs / "out").string()) + " 2>" +
                             shell_quoted((outputs / "err").string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    CommandResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = contents(outputs / "out");
    r.err = contents(outputs / "err");
    return r;
#endif
}

}  // namespace fixture
