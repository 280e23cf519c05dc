#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "reading/organizer_reader.h"

namespace corvane {

// What the processing run and the export see of the window. The Qt bridge carries every call
// onto the window thread in call order (update_current_message blocks until drawn; page progress
// is queued); the batch mode implements it on standard output and standard error. The run reads
// each option at the moment it needs it; the window answers every read with the options as they
// stood when the run started.
class RunView : public ReaderParent {
  public:
    // Status line text and style: "strong" (green), "error" (red), anything else transparent.
    // Also logs "Current Organizer Message: {message}". Drawn before the run goes on.
    virtual void update_current_message(const std::string& message, const std::string& toggle) = 0;
    // The run starts on file `number` (from 1) of `total`. By default this is the status message
    // processing_message(number, total, file); the window also moves its progress bar on in the
    // same step.
    virtual void file_started(std::size_t number, std::size_t total, const std::string& file);
    // Page progress (ReaderParent::set_page_progress) is inherited.
    virtual void set_closing_message(const std::string& text) = 0;
    // Enables or disables "Process Organizers" and "Set path to organizers" together.
    virtual void set_run_buttons_enabled(bool enabled) = 0;
    // The outcome's closing line for `more` organizers whose lines are left out; by default
    // "… and {more} more (see the log)", where every such line is a warning.
    virtual std::string more_outcome_lines(std::size_t more);

    // Options, read when the run needs them.
    virtual std::string product() = 0;             // combo_tax_software text
    virtual std::string organizer_location() = 0;  // folder text ending in "/"
    virtual std::vector<std::string> get_checkbox_filter_pages() = 0;
    virtual std::string output_format() = 0;  // layout combo text
    virtual bool supress_doc_label_checkbox() = 0;
    virtual std::string year_version() = 0;                 // "2024"
    virtual std::string document_file_name_override() = 0;  // prefix entry text ("" when empty)
    virtual bool timestamp_checkbox() = 0;
    virtual std::string output_file_type() = 0;             // "xlsx" or "csv"
    virtual std::optional<std::string> extra_sheets() = 0;  // nothing, or the chosen path
    virtual bool bold_doc_label_checkbox() = 0;

    // Whether each organizer's record keeps the page and entry details of its reading (the
    // batch mode's report shows them); without them a run's memory does not grow with the
    // number of organizers.
    virtual bool keeps_details() { return true; }

    // True once the window is closing: the run stops after the current file and writes nothing.
    virtual bool stop_requested() { return false; }
    // Asked on the run's thread right before each output file is moved into place (its
    // temporary file is complete). False stops the run there: the temporary file is removed and
    // nothing more is written. The window holds the run here while it asks whether to stop.
    virtual bool may_write_output() { return !stop_requested(); }
};

// "Processing {number} of {total}: {file}", the name shown on one line (one_line).
std::string processing_message(std::size_t number, std::size_t total, const std::string& file);

}  // namespace corvane
