#pragma once

#include <memory>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>

namespace fixture {

// Gives a test's log sink `pattern`, each record ending in LF on every system (spdlog's own
// line end is CR LF on Windows).
inline void set_lf_pattern(spdlog::sinks::sink& sink, const std::string& pattern) {
    sink.set_formatter(std::make_unique<spdlog::pattern_formatter>(
        pattern, spdlog::pattern_time_type::local, "\n"));
}

}  // namespace fixture
