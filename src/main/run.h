#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/run_view.h"
#include "reading/mapping_file.h"

namespace corvane {

// The status texts of a run.
inline constexpr const char* error_message_no_data_found =
    "No data found in the organizers. Did you select the correct Tax Software";

// The maker's contact address shown in the closing text.
inline constexpr const char* support_contact_address = "support@corvane.example";

// The closing text: a line break, the thanks, a line break, the contact line, a line break.
std::string closing_message();

// The names of the folder's entries that end in ".pdf" compared in lower case, in the order
// in which the system lists them (not sorted). Throws std::filesystem::filesystem_error when
// the folder cannot be listed.
std::vector<std::string> list_pdf_files(const std::string& folder);

// The year test: a missing year, or one greater than `year_version` compared as text (byte by
// byte, which is code point order for UTF-8), skips the organizer.
bool year_is_accepted(const std::optional<std::string>& year, const std::string& year_version);

// What became of one organizer of a run.
enum class OrganizerStatus {
    read,     // its reader ran to the end; its rows went to the list (maybe without any entry)
    skipped,  // the year test left it out
    failed,   // its reader could not be constructed, or failed while the file was read
};

// "read", "skipped" or "failed".
const char* status_name(OrganizerStatus status);

// What is wrong with an organizer that was read or skipped, though its rows (if any) stay.
enum class ReadProblem {
    none,
    damaged,         // MuPDF could not read some of it: its list may be incomplete
    no_client_name,  // read, but no taxpayer name found
};

// One organizer of a run, as plain data, in listing order: what the outcome lines, the batch
// mode's summary and its report show.
struct OrganizerRecord {
    std::string file;  // the PDF's name as listed in the folder
    OrganizerStatus status = OrganizerStatus::failed;
    // skipped: why, as the outcome line says it ("no tax year found", ...); failed: the failure
    // text; read: nothing. With a problem: what it is ("pages 2, 3 could not be read; its list
    // may be incomplete", "no client name found").
    std::optional<std::string> reason;
    ReadProblem problem = ReadProblem::none;
    std::optional<std::string> client_number;
    std::optional<std::string> year;
    std::optional<int> pages;  // the page count; nothing when the PDF was never opened
    std::size_t entries = 0;   // document entries that went to the list
    // The details below are kept only when the view asks for them (RunView::keeps_details).
    std::vector<PageRecord> pages_detail;
    // The entries that went to the list, each with the page and field it was read from.
    std::vector<EntryRecord> entries_detail;
};

// The line of the outcome for an organizer that gave no entry or has a problem: "Damaged:
// {file} ({reason})", "No client name found: {file}", "Skipped: {file} ({reason})", "No
// request items found: {file}" or "Error: {failure text}"; nothing for one read with entries
// and without a problem. The name and the texts are shown on one line (one_line).
std::optional<std::string> outcome_line(const OrganizerRecord& record);

// Whether the organizer's outcome makes the run's outcome an error: it failed, or it has a
// problem.
bool is_error(const OrganizerRecord& record);

// Lines of skipped and empty organizers shown in the outcome; the rest are counted in one
// closing line (RunView::more_outcome_lines).
inline constexpr std::size_t outcome_lines_shown = 20;

// The result of one run: every organizer met, in listing order, and the files written.
struct RunResult {
    std::vector<OrganizerRecord> organizers;
    std::vector<std::string> files_written;
    // The mapping file the readers read; nothing when the product has no reader.
    std::optional<MappingFileUse> mapping;
    // The outcome shown last in the "strong" or "error" style, and that style; both empty when
    // the run showed no outcome (a product without a reader, a stopped run).
    std::string message;
    std::string toggle;
};

// The processing run. Disables the two buttons, lists the folder, reads every PDF with the
// product's reader, exports the rows and shows the outcome; the buttons are enabled again
// however the run ends. A file whose reader cannot be constructed, or fails later while the
// file is read, becomes an "Error: {failure text}" line under the export message, in the
// "error" style; so does an organizer that holds several clients' organizers (no rows are
// taken from it), or from which nothing could be read for a reason that is not "No request
// items found" (nothing_read_reason). Below those, every organizer skipped by the year test,
// read without any entry, damaged or without a client name gets its line (outcome_line); the
// last two, whose rows stay, make the style "error". Each such line is also a warning in the
// log. When no row was read at all, the outcome is the no-data message with all of these
// lines, in the "error" style. view.stop_requested() is asked between files and
// view.may_write_output() before the export and before each file is moved into place: a stopped
// run writes nothing more and shows nothing more. Runs on the caller's thread (the window calls
// it on its worker). Returns what became of each organizer and which files were written.
RunResult handler_preparing_data(RunView& view);

}  // namespace corvane
