#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/run_view.h"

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
    read,     // its rows went to the list
    skipped,  // the year test left it out
    failed,   // its reader could not be constructed, or failed while the file was read
};

// "read", "skipped" or "failed".
const char* status_name(OrganizerStatus status);

// One organizer of a run, as plain data: what the batch mode's report and summary show.
struct OrganizerRecord {
    std::string file;  // the PDF's name as listed in the folder
    OrganizerStatus status = OrganizerStatus::failed;
    std::optional<std::string> reason;  // why it was skipped, or the failure text
    std::optional<std::string> client_number;
    std::optional<std::string> year;
    std::optional<int> pages;  // the page count; nothing when the PDF was never opened
    std::size_t entries = 0;   // document entries that went to the list
    std::vector<PageRecord> pages_detail;
};

// The result of one run: every organizer met, in listing order, and the files written.
struct RunResult {
    std::vector<OrganizerRecord> organizers;
    std::vector<std::string> files_written;
    // The last status message shown in the "strong" or "error" style, and that style; both
    // empty when the run showed no outcome (a product without a reader, a stopped run).
    std::string message;
    std::string toggle;
};

// The processing run. Disables the two buttons, lists the folder, reads every PDF with the
// product's reader, exports the rows and shows the outcome; the buttons are enabled again
// however the run ends. A file whose reader cannot be constructed, or fails later while the
// file is read, becomes an "Error: {failure text}" line under the export message, in the
// "error" style. view.stop_requested() is asked between files: a stopped run writes nothing
// and shows nothing more. Runs on the caller's thread (the window calls it on its worker).
// Returns what became of each organizer and which files were written.
RunResult handler_preparing_data(RunView& view);

}  // namespace corvane
