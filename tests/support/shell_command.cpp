#include "shell_command.h"

#ifdef _WIN32
// std::system gives the command's own exit status on Windows, where there is no /bin/sh nor
// Debian's Python: the commands fail there, and so do the tests that need them.
#define WIFEXITED(status) true
#define WEXITSTATUS(status) (status)
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_folder.h"

namespace fixture {

namespace {

std::string contents(const std::filesystem::path& path) {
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
    TempFolder outputs;
    const std::string line = command + " >" + shell_quoted((outputs / "out").string()) + " 2>" +
                             shell_quoted((outputs / "err").string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    CommandResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = contents(outputs / "out");
    r.err = contents(outputs / "err");
    return r;
}

}  // namespace fixture
