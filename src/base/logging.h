#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace corvane::logging {

// The program's constants.
inline constexpr const char* version = "2024.0.5";
inline constexpr const char* year = "2024";

// Logger names of the four readers; the window, the run and the export log as "root".
inline constexpr const char* root_name = "root";
inline constexpr const char* drake_logger = "resources.zov_drake_organizer";
inline constexpr const char* cch_logger = "resources.zov_cch_organizer";
inline constexpr const char* lacerte_logger = "resources.zov_lacerte_organizer";
inline constexpr const char* ultratax_logger = "resources.zov_ultratax_organizer";

// The support log's file name, opened in the current folder.
inline constexpr const char* support_log_name = "organizer.log";

// Upper-cases `text` and maps DEBUG, INFO, WARNING/WARN, ERROR, CRITICAL/FATAL and NOTSET to a
// level; anything else gives nothing.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

// The named logger (the root log for "root"). Every logger shares one set of outputs and the
// root level; a logger used before `configure` writes nowhere but the warning fallback.
std::shared_ptr<spdlog::logger> get(const std::string& name);
inline std::shared_ptr<spdlog::logger> root() {
    return get(root_name);
}

// Which outputs `configure` attaches to standard error.
enum class Console {
    both_layouts,  // the short form, then the long form, of every record at or above the level
    none,          // none: the caller attaches its own output (the batch mode's progress display)
};

// Sets the root level and attaches the console outputs on standard error: the short form
// "{logger} - {LEVEL} - {message}", then the long form with a "2024-03-05 14:07:09,123" time.
// Every output attached before is taken away.
void configure(spdlog::level::level_enum level, Console console = Console::both_layouts);

// A formatter of the short form (false) or the long form (true), level names in capitals.
std::unique_ptr<spdlog::formatter> record_formatter(bool long_form);

// Attaches `output` beside the outputs already there, or takes it away again. It receives every
// record that passes the root level and its own level, one whole record at a time, and is
// flushed after each. Safe while another thread logs.
void add_output(std::shared_ptr<spdlog::sinks::sink> output);
void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output);

// Takes away the support-log outputs only; the console outputs and others stay.
void close_support_logs();

// Writes out the records the console outputs still hold. They hold them only until the next
// record of the root log or the next warning, and at the latest until the program ends.
void flush();

// The level set by `configure` (info before it).
spdlog::level::level_enum level();
bool debug_enabled();

// Start-up time stamp, whole seconds since 1970 UTC, taken once.
long long startup_timestamp();

// The support log: ticking attaches an output appending to organizer.log in the current folder
// (it keeps writing to that file when the folder changes) and writes the three start records;
// unticking removes every output, the console outputs included, after which warnings and above
// reach standard error as the bare message. Safe while another thread logs. Returns a message
// for the user when the file cannot be opened; nothing is attached then.
std::optional<std::string> handler_configure_logger(bool ticked);

}  // namespace corvane::logging
