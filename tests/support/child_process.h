#pragma once

#include <functional>
#include <string>

namespace fixture {

#ifndef _WIN32  // fork: Linux only

// Runs `body` in a forked child process and returns the text it returned, or "exception: ..."
// when it threw. A child that does not end normally gives "the child failed: " and what it
// wrote. Limits set inside `body` (setrlimit, signals) stay in the child.
std::string text_from_child(const std::function<std::string()>& body);

#endif

}  // namespace fixture
