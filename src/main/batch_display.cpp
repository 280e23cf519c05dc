/*
 * Turns the run's status and page texts into progress on a stream, and lets log records share that
 * stream without breaking the line being redrawn. Status and page texts are parsed into counters;
 * figures() derives rate, share done and time left from them, progress_line() lays these out as
 * text, and draw() puts it on the terminal. The public methods of ProgressDisplay take its mutex,
 * while draw() and figures() rely on the caller holding it. DisplayOutput is the log sink that
 * feeds record().
 */
#include "main/batch_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "base/utf8.h"

namespace corvane {

namespace {

// Redraws of the line for page progress at most this often; a new file always redraws.
constexpr auto redraw_interval = std::chrono::milliseconds(100);

std::size_t terminal_columns() {
    return static_cast<std::size_t>(platform::terminal_columns(STDERR_FILENO).value_or(80));
}

}  // namespace

std::string clock_text(double seconds) {
    // Rounded before it is split, so 59.6 becomes 60 and shows as "1:00", not "0:60".
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return fmt::format("{}:{:02}:{:02}", h, m, s);
    return fmt::format("{}:{:02}", m, s);
}

std::string progress_line(const ProgressFigures& f, std::size_t columns) {
    constexpr int width = 20;
    double done = f.all_done ? 1.0 : 0.0;
    if (!f.all_done && f.total > 0 && f.file > 0) {
        // The current page counts as not yet done: file 3 of 10 at page 5 of 8 gives (2 + 4/8) /
        // 10 = 0.25, which fills 5 of the 20 marks.
        const double in_file = f.pages > 0 ? static_cast<double>(f.page - 1) / f.pages : 0.0;
        done = std::clamp((f.file - 1 + in_file) / f.total, 0.0, 1.0);
    }
    const int filled = static_cast<int>(done * width);
    std::string line = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " +
                       fmt::format("{}/{}  {:.0f} pages/s  {} elapsed", f.file, f.total,
                                   f.pages_per_second, clock_text(f.elapsed_seconds));
    if (f.seconds_left)
        line += ", " + clock_text(*f.seconds_left) + " left";
    if (!f.name.empty()) {
        line += "  " + f.name;
        if (f.pages > 0)
            line += fmt::format(" (page {} of {})", f.page, f.pages);
    }
    // One column short of the width, so the cursor never wraps.
    const std::size_t shown = columns > 0 ? columns - 1 : 0;
    if (character_count(line) > shown)
        line = first_characters(line, shown);
    return line;
}

ProgressDisplay::ProgressDisplay(std::ostream& err, ProgressStyle style)
    : err_(err), style_(style) {}

void ProgressDisplay::status(const std::string& message) {
    std::lock_guard lock(mutex_);
    int count = 0, total = 0;
    // Status texts of another form leave the counters and the line as they are.
    if (std::sscanf(message.c_str(), "Processing %d of %d:", &count, &total) != 2)
        return;
    file_ = count;
    total_ = total;
    page_ = pages_ = 0;
    // The first ": " ends the count, so a file name that holds ": " itself stays whole.
    const auto colon = message.find(": ");
    name_ = colon == std::string::npos ? message : message.substr(colon + 2);
    if (style_ == ProgressStyle::lines)
        err_ << message << "\n" << std::flush;
    else if (style_ == ProgressStyle::redrawn)
        draw(true);
}

void ProgressDisplay::page(const std::string& text) {
    std::lock_guard lock(mutex_);
    int page = 0, pages = 0;
    // Searched from the end, because the name before it could hold the same words.
    const auto at = text.rfind("| Processing page ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "| Processing page %d of %d", &page, &pages) != 2) {
        return;
    }
    page_ = page;
    pages_ = pages;
    // Runs on across files, unlike page_, since the rate is taken over the whole run.
    ++pages_done_;
    if (style_ == ProgressStyle::redrawn)
        draw(false);
}

void ProgressDisplay::record(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The line is erased first, then drawn again below the record.
    if (style_ == ProgressStyle::redrawn && drawn_)
        err_ << "\r\x1b[K";
    err_ << text;
    if (text.empty() || text.back() != '\n')
        err_ << "\n";
    err_ << std::flush;
    if (style_ == ProgressStyle::redrawn && drawn_)
        draw(true);
}

void ProgressDisplay::finish(bool all_done) {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::redrawn && drawn_) {
        if (all_done) {
            all_done_ = true;
            draw(true);
        }
        err_ << "\n" << std::flush;
    }
    // Records that come later are then written plainly, with no line erased or redrawn.
    drawn_ = false;
}

ProgressFigures ProgressDisplay::figures() {
    ProgressFigures f;
    f.file = file_;
    f.total = total_;
    f.name = name_;
    f.page = page_;
    f.pages = pages_;
    f.all_done = all_done_;
    if (all_done_) {
        // Nothing is under way any more: every file counts as done.
        f.file = f.total;
        f.name.clear();
        f.page = f.pages = 0;
    }
    const auto now = std::chrono::steady_clock::now();
    f.elapsed_seconds = std::chrono::duration<double>(now - started_).count();
    if (f.elapsed_seconds > 0)
        f.pages_per_second = static_cast<double>(pages_done_) / f.elapsed_seconds;
    if (!all_done_ && total_ > 0 && file_ > 0) {
        const double in_file = pages_ > 0 ? static_cast<double>(page_ - 1) / pages_ : 0.0;
        const double done = (file_ - 1 + in_file) / total_;
        // Nothing is done on the first page of the first file, and dividing by zero is avoided.
        // With 30 s elapsed at 0.25 done, 30 / 0.25 * 0.75 gives 90 s left.
        if (done > 0)
            f.seconds_left = f.elapsed_seconds / done * (1 - done);
    }
    return f;
}

// Must be called with mutex_ held; locking it again here would deadlock.
void ProgressDisplay::draw(bool forced) {
    const auto now = std::chrono::steady_clock::now();
    if (!forced && drawn_ && now - drawn_at_ < redraw_interval)
        return;
    drawn_at_ = now;
    // The erase after the text removes what a longer earlier line left behind.
    err_ << "\r" << progress_line(figures(), terminal_columns()) << "\x1b[K" << std::flush;
    drawn_ = true;
}

DisplayOutput::DisplayOutput(ProgressDisplay& display)
    : display_(display), formatter_(logging::record_formatter(false)) {
    // The logger checks a sink's level before calling log(), so lower records never reach the
    // display.
    set_level(spdlog::level::warn);
}

void DisplayOutput::log(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t record;
    formatter_->format(msg, record);
    display_.record(std::string(record.data(), record.size()));
}

}  // namespace corvane
