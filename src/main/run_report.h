#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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

// Everything a batch run's report holds beside the run's own result.
struct RunReportFrame {
    std::string product;  // the product's window text
    std::string folder;   // the organizer folder, absolute, ending in "/"
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    std::chrono::system_clock::time_point started, ended;
    double seconds = 0;
    int exit_status = 0;
};

// The report as one JSON document: program, version, product, folder, options, start and end,
// outcome, exit status, summary, the files written, and one object per organizer in listing
// order with its pages. Member order is fixed; README.md documents every member.
nlohmann::ordered_json run_report(const RunReportFrame& frame, const RunResult& result);

// Writes `text` to a new file beside `path` and renames it over `path` once complete, so that a
// failed write never leaves a partial report nor destroys the previous one. Returns a message
// when the report could not be written.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& text);

}  // namespace corvane
