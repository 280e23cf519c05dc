#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <spdlog/sinks/sink.h>

namespace corvane {

// What the progress line shows at one moment.
struct ProgressFigures {
    int file = 0;             // 1-based position of the current file
    int total = 0;            // files of the run
    std::string name;         // the current file's name
    int page = 0, pages = 0;  // the current page of the current file, once known
    double pages_per_second = 0;
    double elapsed_seconds = 0;
    std::optional<double> seconds_left;  // once something is done
    bool all_done = false;               // every file was read: the bar is full
};

// The progress line redrawn on a terminal: a bar over the files done (the current one by its
// pages), "{file}/{total}", pages per second, elapsed time and time left, then the file name
// and page; cut to `columns` - 1 characters without splitting a UTF-8 sequence.
std::string progress_line(const ProgressFigures& figures, std::size_t columns);

// "m:ss", or "h:mm:ss" from one hour on.
std::string clock_text(double seconds);

// What the batch mode shows on standard error while it runs.
enum class ProgressStyle {
    redrawn,  // a terminal: one line redrawn in place
    lines,    // a pipe or a file: the status texts, one line per file
    none,     // --quiet, or the log itself is shown (-log)
};

// The batch mode's standard error: progress in its style, and the warning and error records,
// which a redrawn line makes room for. Safe to call from several threads (records may come from
// the reading threads while the run draws its progress).
class ProgressDisplay {
  public:
    ProgressDisplay(std::ostream& err, ProgressStyle style);

    // A status text of the run: "Processing {count} of {total}: {file}" starts a file.
    void status(const std::string& message);
    // A page-progress text "Org: {name} | Processing page {n} of {N}".
    void page(const std::string& text);
    // One whole log record, already formatted.
    void record(const std::string& text);
    // Ends the redrawn line, when one was drawn; when `all_done` (the run read every file), the
    // line is drawn once more with the bar full.
    void finish(bool all_done);

  private:
    void draw(bool forced);
    ProgressFigures figures();

    std::mutex mutex_;
    std::ostream& err_;
    ProgressStyle style_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
    bool drawn_ = false;
    bool all_done_ = false;
    int file_ = 0, total_ = 0, page_ = 0, pages_ = 0;
    std::size_t pages_done_ = 0;
    std::string name_;
};

// A log output that hands warnings and errors, in the short form, to a progress display.
class DisplayOutput : public spdlog::sinks::sink {
  public:
    explicit DisplayOutput(ProgressDisplay& display);
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    ProgressDisplay& display_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

}  // namespace corvane
