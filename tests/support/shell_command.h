#pragma once

#include <string>

namespace fixture {

// `text` in single quotes for /bin/sh, each quote inside written as '\''.
std::string shell_quoted(const std::string& text);

// What a command left: its exit status (-1 when it did not exit normally) and both streams.
struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs `command` (already quoted) through /bin/sh with no standard input; standard output and
// standard error go to files, so the command never sees a terminal.
CommandResult run_shell_command(const std::string& command);

}  // namespace fixture
