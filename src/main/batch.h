#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

// Exit statuses of the modes without a window.
inline constexpr int exit_strong = 0;  // the outcome was shown in the "strong" style
inline constexpr int exit_failed = 1;  // "error" style, or nothing was read
inline constexpr int exit_usage = 2;   // bad command line or bad input

// One processing run without a window:
//   corvane-exporter --folder DIR --product P [--layout entry|organizer|client] [--type xlsx|csv]
//                    [--prefix TEXT] [--no-timestamp] [--suppress-labels] [--bold-labels]
//                    [--extra-sheets FILE] [--uncheck ITEM]... [--support-log]
//                    [--reading-threads N] [--report FILE.json] [--quiet | -log LEVEL]
struct BatchOptions {
    std::string folder;   // the organizer folder; a trailing "/" is optional
    std::string product;  // a product text of the window, or axcess, prosystem, drake, lacerte,
                          // ultratax (any case)
    std::string layout = "entry";  // entry, organizer, client, or a layout text of the window
    std::string file_type = "xlsx";
    std::string prefix;  // empty: "Document Request List"
    bool timestamp = true;
    bool suppress_labels = false;
    bool bold_labels = false;
    std::optional<std::string> extra_sheets;
    // Checklist items left out: a checklist text, a form name or a form label.
    std::vector<std::string> uncheck;
    bool support_log = false;  // organizer.log in the organizer folder
    // Threads that read files ahead of the run (1: none); unset: the process-wide default.
    // Lowered to reading_threads_for's limits.
    std::optional<int> reading_threads;
    // The JSON report's path, or "-" for standard output (see write_report): written when the
    // run ends, also when it ends in an error, is interrupted, or cannot start.
    std::optional<std::string> report;
    // Standard error shows warnings and errors only, no progress.
    bool quiet = false;
    // The level given with -log/--loglevel, as given. Set, the log is shown as the window shows
    // it (the caller attached its console outputs) and no progress is shown.
    std::optional<std::string> log_level;
};

// The most threads a batch run reads ahead with, however many are asked for: each holds a
// whole document in memory.
inline constexpr int max_reading_threads = 64;

// The reading threads of a batch run over a folder of `files` organizers: `asked`, or the
// process-wide default, lowered to max_reading_threads and to one a file (at least one). When
// an asked number is lowered, `note` receives a line that says so.
int reading_threads_for(std::optional<int> asked, std::size_t files, std::string* note);

// Runs the same run and export code as the window. Unless `log_level` is set, `err` shows the
// progress (a line redrawn in place when `err` is standard error on a terminal, ending full when
// every file was read; one line per file otherwise; nothing with `quiet`) and every warning and
// error record in the short form, which the caller's console outputs should not show too. `out`
// receives the final status message, then the summary line (summary_line); both go to `err`
// when the report goes to standard output ("-"), which then holds the report alone. A support
// log that cannot be opened adds a warning line below the outcome and the run goes on.
//
// SIGINT, SIGTERM and SIGHUP stop the run as the window's stop does (after the current file;
// a file about to be moved into place is removed, nothing more is written); the report says
// "interrupted" and what was written before the stop, and the exit status is 128 plus the
// signal's number (130, 143, 129).
//
// Returns exit_strong, exit_failed (also when the report cannot be written, or when the
// product's mapping file cannot be read: the report says "failed" then), 128 plus a signal's
// number, or exit_usage after a clear message on `err` for a missing or unreadable folder, an
// unknown product, layout or file type, an unknown --uncheck item (the valid ones are listed),
// an extra workbook that does not exist or a report whose folder does not exist; nothing is
// written for a usage error.
int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err);

// --list-items P: the checklist texts of the product, one per line.
int list_items(const std::string& product, std::ostream& out, std::ostream& err);

// --inspect FILE.pdf [--page N]: for the page N (1-based; every page when absent), every text
// line with both corners rounded to 0.1 and its spans, the form id each reader recognises on
// the page; then the form fields with /V and /DV.
int inspect_pdf(const std::string& pdf_path, std::optional<int> page, std::ostream& out,
                std::ostream& err);

}  // namespace corvane
