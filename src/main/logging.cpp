/*
 * Hands out named loggers that share one set of outputs, so that attaching or removing an output
 * changes where all of them write, those handed out earlier included. The shared state is made at
 * first use and holds the outputs, the current level and the list of loggers. configure sets the
 * level and replaces the outputs by two on standard error; handler_configure_logger adds the
 * support log file or removes the outputs. A record passes its logger's level first and then the
 * level of each output.
 */
#include "main/logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace corvane::logging {

namespace {

// Level names as the records show them, in capitals.
class level_name_flag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        // spdlog's trace has no name of its own here and shows as DEBUG.
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = "INFO";
                break;
            case spdlog::level::warn:
                name = "WARNING";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            default:
                name = "CRITICAL";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones a formatter together with its custom flags; this one has no state, so a new
    // object is a full copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<level_name_flag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool long_form) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be known before set_pattern, which compiles the pattern and looks up "*" then.
    // In the short form an info record "Done" of the logger "reader" reads "reader - INFO - Done".
    f->add_flag<level_name_flag>('*');
    f->set_pattern(long_form ? "%Y-%m-%d %H:%M:%S,%e - %n - %* - %v" : "%n - %* - %v");
    return f;
}

// The outputs shared by every logger. While none is attached, warnings and above still reach
// standard error as the bare message. Attaching and removing take the same lock as writing, so
// a record goes either to the old set of outputs or to the new one, whole.
class shared_outputs : public spdlog::sinks::sink {
  public:
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (sinks_.empty()) {
            if (msg.level >= spdlog::level::warn) {
                // Written by size, since the payload is a view that need not end in a null
                // character.
                std::fwrite(msg.payload.data(), 1, msg.payload.size(), stderr);
                std::fputc('\n', stderr);
                std::fflush(stderr);
            }
            return;
        }
        for (auto& s : sinks_) {
            if (s->should_log(msg.level))
                s->log(msg);
        }
        // Flushed after each record, so that the lines written so far are not left in a buffer if
        // the program ends abruptly.
        for (auto& s : sinks_)
            s->flush();
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        for (auto& s : sinks_)
            s->flush();
    }
    // Both setters do nothing on purpose: the outputs keep the layouts they were attached with,
    // even when a logger passes on a new pattern.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void add(std::shared_ptr<spdlog::sinks::sink> s) {
        std::lock_guard lock(mutex_);
        sinks_.push_back(std::move(s));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sinks_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
};

// The level is atomic because it is read without registry_mutex; the list of loggers is touched
// under that mutex only.
struct state {
    std::shared_ptr<shared_outputs> outputs = std::make_shared<shared_outputs>();
    std::atomic<spdlog::level::level_enum> level{spdlog::level::info};
    std::mutex registry_mutex;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    long long timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
};

// Built on the first call, which C++ makes thread-safe for a local static; the time stamp is taken
// at that moment and stays the same afterwards.
state& the_state() {
    static state s;
    return s;
}

}  // namespace

// Case does not matter but the whole word must match: "Warn" gives warn, while "warnings" and an
// empty text give no value. NOTSET maps to trace, the lowest level, so nothing is filtered out.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "DEBUG")
        return spdlog::level::debug;
    if (upper == "INFO")
        return spdlog::level::info;
    if (upper == "WARNING" || upper == "WARN")
        return spdlog::level::warn;
    if (upper == "ERROR")
        return spdlog::level::err;
    if (upper == "CRITICAL" || upper == "FATAL")
        return spdlog::level::critical;
    if (upper == "NOTSET")
        return spdlog::level::trace;
    return std::nullopt;
}

// Search and insertion happen under one lock, so two threads asking for a new name get the same
// logger.
std::shared_ptr<spdlog::logger> get(const std::string& name) {
    auto& s = the_state();
    std::lock_guard lock(s.registry_mutex);
    for (auto& l : s.loggers) {
        if (l->name() == name)
            return l;
    }
    auto l = std::make_shared<spdlog::logger>(name, s.outputs);
    l->set_level(s.level.load());
    s.loggers.push_back(l);
    return l;
}

void configure(spdlog::level::level_enum level) {
    auto& s = the_state();
    // Stored before the loop: a logger made by get meanwhile is either in the list already and
    // updated below, or made later and reads the new level.
    s.level = level;
    {
        std::lock_guard lock(s.registry_mutex);
        for (auto& l : s.loggers)
            l->set_level(level);
    }
    auto short_form = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    short_form->set_formatter(make_formatter(false));
    short_form->set_level(level);
    auto long_form = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    long_form->set_formatter(make_formatter(true));
    long_form->set_level(level);
    // This drops a support log attached before, so it has to be attached after configure. From
    // here on a record that passes the level appears twice on standard error, once in each layout.
    s.outputs->clear();
    s.outputs->add(short_form);
    s.outputs->add(long_form);
}

spdlog::level::level_enum level() {
    return the_state().level.load();
}

// Levels rise with severity, so this also holds for trace, which NOTSET selects.
bool debug_enabled() {
    return level() <= spdlog::level::debug;
}

long long startup_timestamp() {
    return the_state().timestamp;
}

std::optional<std::string> handler_configure_logger(bool ticked) {
    auto& s = the_state();
    if (!ticked) {
        // Removes the outputs on standard error too; warnings and above then appear there as bare
        // messages.
        s.outputs->clear();
        return std::nullopt;
    }
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
    try {
        // The false means no truncation: records are appended to an existing log.
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(support_log_name, false);
    } catch (const spdlog::spdlog_ex& e) {
        return std::string("Error: The support log ") + support_log_name +
               " could not be opened: " + e.what();
    }
    file->set_formatter(make_formatter(true));
    // The file itself filters nothing, but the loggers' level still applies, so the "Year" line
    // below is written only when debug is enabled.
    file->set_level(spdlog::level::trace);
    s.outputs->add(file);
    auto log = root();
    log->info("Logging Started Organizer Excel Exporter v.{}", version);
    log->debug("Year: {}", year);
    log->info("Timestamp: {}", startup_timestamp());
    return std::nullopt;
}

}  // namespace corvane::logging
