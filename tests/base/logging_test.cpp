#include "base/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
#ifdef _WIN32
        // Standard error is written in text mode there: each line ends in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
#endif
        lines.push_back(line);
    }
    return lines;
}

// A scratch folder that is the current folder for the test's life.
class ScratchCurrentFolder {
  public:
    ScratchCurrentFolder() : path_(fixture::unique_temp_folder("logging-test")) {
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
    ~ScratchCurrentFolder() {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_, previous_;
};

// Sends file descriptor 2 to a file until `text` is called.
class StderrCapture {
  public:
    explicit StderrCapture(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return slurp(file_);
    }
    // What reached standard error so far, without writing out what the log still holds.
    std::string written_so_far() const { return slurp(file_); }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        logging::flush();  // as at the program's end
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

const std::regex long_form(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - ([a-z_.]+) - ([A-Z]+) - (.*)$)");
const std::regex short_form(R"(^([a-z_.]+) - ([A-Z]+) - (.*)$)");

// The (logger, level, message) of a long-form line; empty when the line is not one.
std::vector<std::string> long_parts(const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, long_form))
        return {};
    return {m[1], m[2], m[3]};
}

std::vector<std::string> short_parts(const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, short_form))
        return {};
    return {m[1], m[2], m[3]};
}

TEST(LoggingTest, ParsesLevelNames) {
    struct Case {
        const char* text;
        std::optional<spdlog::level::level_enum> level;
    };
    const Case cases[] = {
        {"debug", spdlog::level::debug},
        {"DEBUG", spdlog::level::debug},
        {"Info", spdlog::level::info},
        {"warning", spdlog::level::warn},
        {"WARN", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"critical", spdlog::level::critical},
        {"fatal", spdlog::level::critical},
        {"NOTSET", spdlog::level::trace},
        {"verbose", std::nullopt},
        {"", std::nullopt},
        {"info ", std::nullopt},
        {"trace", std::nullopt},
        {"warnings", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logging::parse_level(c.text), c.level) << c.text;
}

TEST(LoggingTest, EveryRecordTwiceShortThenLong) {
    ScratchCurrentFolder folder;
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);
    logging::root()->info("Processing Organizers for Drake");
    logging::root()->debug("not at info");
    logging::get(logging::drake_logger)->warn("odd page");
    logging::get(logging::cch_logger)->error("bad form");
    logging::get(logging::ultratax_logger)->critical("stop");
    auto lines = lines_of(capture.text());

    struct Expected {
        std::string logger, level, message;
    };
    const Expected expected[] = {
        {"root", "INFO", "Processing Organizers for Drake"},
        {"resources.zov_drake_organizer", "WARNING", "odd page"},
        {"resources.zov_cch_organizer", "ERROR", "bad form"},
        {"resources.zov_ultratax_organizer", "CRITICAL", "stop"},
    };
    ASSERT_EQ(lines.size(), 2 * std::size(expected)) << capture.text();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(lines[2 * i], e.logger + " - " + e.level + " - " + e.message);
        EXPECT_EQ(long_parts(lines[2 * i + 1]),
                  (std::vector<std::string>{e.logger, e.level, e.message}))
            << lines[2 * i + 1];
    }
    EXPECT_FALSE(logging::debug_enabled());
}

// A file name from a Latin-1 folder is written as the list shows it, in both forms.
TEST(LoggingTest, BytesThatAreNotUtf8AreWrittenAsWindows1252) {
    ScratchCurrentFolder folder;
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);
    logging::root()->warn("No request items found: Jos\xE9 \x96 M\xFCller.pdf");
    const auto lines = lines_of(capture.text());

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "root - WARNING - No request items found: José – Müller.pdf");
    EXPECT_EQ(long_parts(lines[1]).at(2), "No request items found: José – Müller.pdf");
}

// The readers' records reach standard error, in order, by the time the run logs its next
// message (the next file, the export) or something goes wrong, without a flush of their own.
TEST(LoggingTest, ReaderRecordsAreOutByTheNextRootRecordOrWarning) {
    ScratchCurrentFolder folder;
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);
    auto reader = logging::get(logging::cch_logger);
    reader->info("Processing page 0");
    reader->info("Processing page 1");
    logging::root()->info("Current Organizer Message: Processing 2 of 2: b.pdf");
    auto lines = lines_of(capture.written_so_far());
    ASSERT_EQ(lines.size(), 6u) << capture.written_so_far();
    EXPECT_EQ(lines[0], "resources.zov_cch_organizer - INFO - Processing page 0");
    EXPECT_EQ(lines[2], "resources.zov_cch_organizer - INFO - Processing page 1");
    EXPECT_EQ(lines[4], "root - INFO - Current Organizer Message: Processing 2 of 2: b.pdf");

    reader->info("Processing page 0");
    reader->warn("odd page");
    lines = lines_of(capture.written_so_far());
    ASSERT_EQ(lines.size(), 10u) << capture.written_so_far();
    EXPECT_EQ(lines[8], "resources.zov_cch_organizer - WARNING - odd page");
}

TEST(LoggingTest, DebugLevelWritesDebugRecords) {
    ScratchCurrentFolder folder;
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(*logging::parse_level("debug"));
    logging::get(logging::lacerte_logger)->debug("table dump");
    auto lines = lines_of(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "resources.zov_lacerte_organizer - DEBUG - table dump");
    EXPECT_EQ(long_parts(lines[1])[1], "DEBUG");
    EXPECT_TRUE(logging::debug_enabled());
}

TEST(LoggingTest, SupportLogTickUntickTick) {
    ScratchCurrentFolder folder;
    const fs::path log_file = folder.path() / "organizer.log";
    const std::string timestamp = "Timestamp: " + std::to_string(logging::startup_timestamp());
    const std::string started = "Logging Started Organizer Excel Exporter v.2024.0.5";
    ::testing::internal::CaptureStdout();
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);

    // Tick: the file appears in the current folder with the start records (Year is debug).
    EXPECT_EQ(logging::handler_configure_logger(true), std::nullopt);
    ASSERT_TRUE(fs::exists(log_file));
    logging::root()->info("first run");
    auto file_lines = lines_of(slurp(log_file));
    ASSERT_EQ(file_lines.size(), 3u) << slurp(log_file);
    EXPECT_EQ(long_parts(file_lines[0]), (std::vector<std::string>{"root", "INFO", started}));
    EXPECT_EQ(long_parts(file_lines[1]), (std::vector<std::string>{"root", "INFO", timestamp}));
    EXPECT_EQ(long_parts(file_lines[2])[2], "first run");

    // Untick: nothing for info anywhere; a warning as the bare message on standard error.
    EXPECT_EQ(logging::handler_configure_logger(false), std::nullopt);
    logging::root()->info("lost info");
    logging::get(logging::drake_logger)->warn("bare warning");

    // Tick again: start records go to the file only; no console output is back.
    EXPECT_EQ(logging::handler_configure_logger(true), std::nullopt);
    logging::root()->info("second run");
    std::string err = capture.text();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    auto err_lines = lines_of(err);
    ASSERT_EQ(err_lines.size(), 7u) << err;
    EXPECT_EQ(err_lines[0], "root - INFO - " + started);
    EXPECT_EQ(long_parts(err_lines[1])[2], started);
    EXPECT_EQ(err_lines[2], "root - INFO - " + timestamp);
    EXPECT_EQ(err_lines[4], "root - INFO - first run");
    EXPECT_EQ(err_lines[6], "bare warning");

    file_lines = lines_of(slurp(log_file));
    ASSERT_EQ(file_lines.size(), 6u) << slurp(log_file);
    EXPECT_EQ(long_parts(file_lines[3])[2], started);
    EXPECT_EQ(long_parts(file_lines[4])[2], timestamp);
    EXPECT_EQ(long_parts(file_lines[5])[2], "second run");
    EXPECT_EQ(slurp(log_file).find("lost info"), std::string::npos);
    EXPECT_EQ(slurp(log_file).find("bare warning"), std::string::npos);
    logging::handler_configure_logger(false);
}

TEST(LoggingTest, SupportLogAtDebugHasTheYearAndStaysWithItsFile) {
    ScratchCurrentFolder start;
    fs::path organizers = start.path() / "organizers";
    fs::create_directory(organizers);
    // An existing file is appended to.
    { std::ofstream(start.path() / "organizer.log") << "earlier session\n"; }
    StderrCapture capture(start.path() / "stderr.txt");
    logging::configure(spdlog::level::debug);
    ASSERT_EQ(logging::handler_configure_logger(true), std::nullopt);
    fs::current_path(organizers);  // choosing a folder later does not move the open log
    logging::root()->debug("after the folder change");
    logging::handler_configure_logger(false);
    capture.text();

    auto lines = lines_of(slurp(start.path() / "organizer.log"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "earlier session");
    EXPECT_EQ(long_parts(lines[2]), (std::vector<std::string>{"root", "DEBUG", "Year: 2024"}));
    EXPECT_EQ(long_parts(lines[4])[2], "after the folder change");
    EXPECT_FALSE(fs::exists(organizers / "organizer.log"));
}

TEST(LoggingTest, SupportLogThatCannotBeOpenedIsReported) {
    ScratchCurrentFolder folder;
    fs::create_directory(folder.path() / "organizer.log");  // not a file that can be opened
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);
    auto result = logging::handler_configure_logger(true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->rfind("Error: ", 0), 0u) << *result;
    EXPECT_NE(result->find("organizer.log"), std::string::npos) << *result;
    // The console outputs are still attached and nothing else is.
    logging::root()->info("still here");
    EXPECT_EQ(lines_of(capture.text()).size(), 2u);
}

// Outputs are attached and removed while another thread writes records: every line of standard
// error and of the support log is one whole record in one of the three layouts.
TEST(LoggingTest, AttachAndDetachWhileAnotherThreadLogs) {
    ScratchCurrentFolder folder;
    StderrCapture capture(folder.path() / "stderr.txt");
    logging::configure(spdlog::level::info);
    const std::string body(300, 'x');
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto log = logging::get(logging::ultratax_logger);
        for (int i = 0; i < 3000; ++i)
            log->warn("record {} {}", i, body);
        done = true;
    });
    int toggles = 0;
    while (!done || toggles < 20) {
        logging::handler_configure_logger(toggles % 2 == 0);
        ++toggles;
    }
    worker.join();
    logging::handler_configure_logger(false);

    // Every record is whole, and each reached some output (warnings always have the fallback).
    const std::regex message("^record (\\d+) " + body + "$");
    std::vector<bool> seen(3000, false);
    auto check = [&](const std::string& text, bool bare_allowed) {
        for (const auto& line : lines_of(text)) {
            auto parts = long_parts(line);
            if (parts.empty())
                parts = short_parts(line);
            std::string msg = !parts.empty() ? parts[2] : bare_allowed ? line : "";
            if (msg.rfind("Logging Started", 0) == 0 || msg.rfind("Timestamp: ", 0) == 0)
                continue;
            std::smatch m;
            if (std::regex_match(msg, m, message)) {
                seen.at(std::stoul(m[1])) = true;
            } else {
                ADD_FAILURE() << "torn or foreign line: " << line.substr(0, 80);
            }
        }
    };
    std::string err = capture.text();
    check(err, true);
    check(slurp(folder.path() / "organizer.log"), false);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

}  // namespace
}  // namespace corvane
