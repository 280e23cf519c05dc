#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "main/run.h"

namespace corvane {

// The counts of one run's summary line.
struct RunCounts {
    std::size_t read = 0, skipped = 0, failed = 0;
    std::size_t entries = 0;  // entries of the organizers read
    std::size_t pages = 0;    // pages of the organizers read
};

RunCounts count_run(const RunResult& result);

// "{read} read, {skipped} skipped, {failed} failed; {entries} entries from {pages} pages in
// {seconds} s", the seconds with one decimal.
std::string summary_line(const RunCounts& counts, double seconds);

// A time as ISO 8601 in UTC with whole seconds: "2024-03-05T14:07:09Z".
std::string iso8601_utc(std::chrono::system_clock::time_point time);

// How a batch run ended, as its report's "status" says.
enum class RunEnd {
    finished,     // it went through its files and showed its outcome, or found nothing to read
    interrupted,  // a signal stopped it
    failed,       // it could not start: the product's mapping file or checklist cannot be read
};

// "finished", "interrupted" or "failed".
const char* run_end_name(RunEnd end);

// Everything a batch run's report holds beside the run's own result.
struct RunReportFrame {
    std::string product;  // the product's window text
    std::string folder;   // the organizer folder, absolute, ending in "/"
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    std::chrono::system_clock::time_point started, ended;
    RunEnd end = RunEnd::finished;
    std::optional<std::string> reason;  // why the run was interrupted or failed
    double seconds = 0;
    int exit_status = 0;
};

// The report as one JSON document: program, version, product, folder, options, start and end,
// status and reason, outcome, exit status, summary, the files written, and one object per
// organizer in listing order with its pages. Member order is fixed; README.md documents every
// member.
nlohmann::ordered_json run_report(const RunReportFrame& frame, const RunResult& result);

// The report as text, whatever its texts hold: every text is valid UTF-8 (bytes that are not,
// such as a file name from a Latin-1 folder, read as Windows-1252, as the list shows them), so
// the text always parses. Ends with a line break.
std::string run_report_text(const RunReportFrame& frame, const RunResult& result);

// Writes a report to where `destination` points:
//   "-"                       to `out`, standard output;
//   a symbolic link           to the file it points to (created when missing); the link stays;
//   a character device or a FIFO (a terminal, a pipe), or a link to one of the process's own
//   open files (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
//                             written directly, added at the end of what is there;
//   any other path            to a new file beside it, renamed over it once complete, so that a
//                             failed write never leaves a partial report nor destroys the
//                             previous one.
// Anything else that exists there (a folder, a block device, a socket) is left alone. Returns a
// message when the report could not be written.
std::optional<std::string> write_report(const std::string& destination, const std::string& text,
                                        std::ostream& out);

}  // namespace corvane
