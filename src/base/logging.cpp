#include "base/logging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "base/utf8.h"

namespace corvane::logging {

namespace {

// Level names as the records show them, in capitals.
class level_name_flag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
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
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<level_name_flag>();
    }
};

// A record whose bytes are not valid UTF-8 (a file name from a Latin-1 or Windows folder)
// written as the list shows such names: the stray bytes read as Windows-1252.
class valid_utf8_formatter : public spdlog::formatter {
  public:
    explicit valid_utf8_formatter(std::unique_ptr<spdlog::formatter> inner)
        : inner_(std::move(inner)) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        spdlog::memory_buf_t record;
        inner_->format(msg, record);
        const std::string_view text(record.data(), record.size());
        if (is_valid_utf8(text)) {
            dest.append(record.data(), record.data() + record.size());
        } else {
            const std::string repaired = valid_utf8(text);
            dest.append(repaired.data(), repaired.data() + repaired.size());
        }
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<valid_utf8_formatter>(inner_->clone());
    }

  private:
    std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace

std::unique_ptr<spdlog::formatter> record_formatter(bool long_form) {
    // Records end in LF on every system (spdlog would end them in CR LF on Windows, where
    // standard error, written in text mode, turns each LF into CR LF once more).
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    f->add_flag<level_name_flag>('*');
    f->set_pattern(long_form ? "%Y-%m-%d %H:%M:%S,%e - %n - %* - %v" : "%n - %* - %v");
    return std::make_unique<valid_utf8_formatter>(std::move(f));
}

namespace {

// Standard error as the two console outputs see it. Records are gathered in a buffer and
// written with one system call when it fills or when `write_out` is called; the shared outputs
// call it after every root-log record and every warning, so the records of a file's pages go
// out together when the run moves on, and nothing waits behind a message for the user.
class console_buffer {
  public:
    void append(const spdlog::memory_buf_t& record) {
        text_.append(record.data(), record.size());
        if (text_.size() >= capacity)
            write_out();
    }
    void write_out() {
        std::string_view rest = text_;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // standard error is gone: the records cannot be shown anywhere
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        text_.clear();
    }

  private:
    static constexpr std::size_t capacity = 32 * 1024;
    std::string text_;
};

// One console output: formats a record in its layout into the shared console buffer. Used
// under the shared outputs' lock only.
class console_output : public spdlog::sinks::sink {
  public:
    console_output(std::shared_ptr<console_buffer> buffer, bool long_form)
        : buffer_(std::move(buffer)), formatter_(record_formatter(long_form)) {}
    void log(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t record;
        formatter_->format(msg, record);
        buffer_->append(record);
    }
    void flush() override { buffer_->write_out(); }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    std::shared_ptr<console_buffer> buffer_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

// The outputs shared by every logger. While none is attached, warnings and above still reach
// standard error as the bare message. Attaching and removing take the same lock as writing, so
// a record goes either to the old set of outputs or to the new one, whole. The support log is
// flushed after every record; the console outputs after every record of the root log and
// every warning (see console_buffer).
class shared_outputs : public spdlog::sinks::sink {
  public:
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (sinks_.empty()) {
            if (msg.level >= spdlog::level::warn) {
                const std::string text =
                    valid_utf8(std::string_view(msg.payload.data(), msg.payload.size()));
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fputc('\n', stderr);
                std::fflush(stderr);
            }
            return;
        }
        for (auto& s : sinks_) {
            if (s.sink->should_log(msg.level))
                s.sink->log(msg);
        }
        const bool console_too = msg.level >= spdlog::level::warn || msg.logger_name == root_name;
        for (auto& s : sinks_) {
            if (console_too || s.type != kind::console)
                s.sink->flush();
        }
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        for (auto& s : sinks_)
            s.sink->flush();
    }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    enum class kind { console, support, other };

    void add(std::shared_ptr<spdlog::sinks::sink> s, kind k) {
        std::lock_guard lock(mutex_);
        sinks_.push_back(attached{std::move(s), k});
    }
    // Takes away the outputs of kind `k`, or the one output `s` when given.
    void remove(kind k, const std::shared_ptr<spdlog::sinks::sink>& s = nullptr) {
        std::lock_guard lock(mutex_);
        for (auto it = sinks_.begin(); it != sinks_.end();) {
            if (s ? it->sink == s : it->type == k) {
                it->sink->flush();
                it = sinks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void clear() {
        std::lock_guard lock(mutex_);
        for (auto& s : sinks_)
            s.sink->flush();
        sinks_.clear();
    }

  private:
    struct attached {
        std::shared_ptr<spdlog::sinks::sink> sink;
        kind type = kind::other;
    };
    std::mutex mutex_;
    std::vector<attached> sinks_;
};

struct state {
    std::shared_ptr<shared_outputs> outputs = std::make_shared<shared_outputs>();
    std::atomic<spdlog::level::level_enum> level{spdlog::level::info};
    std::mutex registry_mutex;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    long long timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
};

state& the_state() {
    static state s;
    return s;
}

}  // namespace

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

void configure(spdlog::level::level_enum level, Console console_outputs) {
    auto& s = the_state();
    s.level = level;
    {
        std::lock_guard lock(s.registry_mutex);
        for (auto& l : s.loggers)
            l->set_level(level);
    }
    auto console = std::make_shared<console_buffer>();
    auto short_form = std::make_shared<console_output>(console, false);
    short_form->set_level(level);
    auto long_form = std::make_shared<console_output>(console, true);
    long_form->set_level(level);
    s.outputs->clear();
    if (console_outputs == Console::both_layouts) {
        s.outputs->add(short_form, shared_outputs::kind::console);
        s.outputs->add(long_form, shared_outputs::kind::console);
    }
    static const bool flushed_at_exit = [] { return std::atexit([] { flush(); }) == 0; }();
    (void)flushed_at_exit;
}

void flush() {
    the_state().outputs->flush();
}

void add_output(std::shared_ptr<spdlog::sinks::sink> output) {
    the_state().outputs->add(std::move(output), shared_outputs::kind::other);
}

void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output) {
    the_state().outputs->remove(shared_outputs::kind::other, output);
}

void close_support_logs() {
    the_state().outputs->remove(shared_outputs::kind::support);
}

spdlog::level::level_enum level() {
    return the_state().level.load();
}

bool debug_enabled() {
    return level() <= spdlog::level::debug;
}

long long startup_timestamp() {
    return the_state().timestamp;
}

std::optional<std::string> handler_configure_logger(bool ticked) {
    auto& s = the_state();
    if (!ticked) {
        s.outputs->clear();
        return std::nullopt;
    }
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
    try {
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(support_log_name, false);
    } catch (const spdlog::spdlog_ex& e) {
        return std::string("Error: The support log ") + support_log_name +
               " could not be opened: " + e.what();
    }
    file->set_formatter(record_formatter(true));
    file->set_level(spdlog::level::trace);
    s.outputs->add(file, shared_outputs::kind::support);
    auto log = root();
    log->info("Logging Started Organizer Excel Exporter v.{}", version);
    log->debug("Year: {}", year);
    log->info("Timestamp: {}", startup_timestamp());
    return std::nullopt;
}

}  // namespace corvane::logging
