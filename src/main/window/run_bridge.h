#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/run.h"
#include "main/run_view.h"

namespace corvane {

class app_organizers;

// The window as the run's worker thread sees it.
//
// Options: every option is taken from the window when the bridge is made, on the window thread,
// at the start of the run; the run reads these and nothing else, so nothing done in the window
// during a run changes what it reads or writes.
//
// Changes: carried out on the window thread in call order; status messages and button states
// wait until the window thread has done them (a status message is drawn before the call
// returns); page progress is queued. Called on the window thread itself, each call acts directly.
// Once the window is closing (begin_closing), stop_requested() is true and every change is
// dropped, so the worker never waits on a window thread that is waiting for it.
//
// Output: while the window asks whether to stop the run (hold_output), the run waits at its next
// write point, before the export and before each file is moved into place, until the answer
// (release_output): on a stop it writes nothing more.
class RunBridge : public RunView {
  public:
    explicit RunBridge(app_organizers* frame);

    void update_current_message(const std::string& message, const std::string& toggle) override;
    // The status message and the progress bar change in one step on the window thread.
    void file_started(std::size_t number, std::size_t total, const std::string& file) override;
    void set_page_progress(const std::string& text) override;
    void set_closing_message(const std::string& text) override;
    // Disabling acts at once; enabling is left to the window, which enables the controls once
    // the worker has ended (app_organizers::set_run_controls_enabled).
    void set_run_buttons_enabled(bool enabled) override;
    // Points to the support log when it was on as the run started; otherwise says how to get
    // the full list.
    std::string more_outcome_lines(std::size_t more) override;

    std::string product() override { return options_.product; }
    std::string organizer_location() override { return options_.organizer_location; }
    // The selection as the run started; writes "Selected Pages: ..." at each read.
    std::vector<std::string> get_checkbox_filter_pages() override;
    std::string output_format() override { return options_.output_format; }
    bool supress_doc_label_checkbox() override { return options_.supress_doc_label_checkbox; }
    std::string year_version() override { return options_.year_version; }
    std::string document_file_name_override() override {
        return options_.document_file_name_override;
    }
    bool timestamp_checkbox() override { return options_.timestamp_checkbox; }
    std::string output_file_type() override { return options_.output_file_type; }
    std::optional<std::string> extra_sheets() override { return options_.extra_sheets; }
    bool bold_doc_label_checkbox() override { return options_.bold_doc_label_checkbox; }

    bool stop_requested() override { return closing_.load(std::memory_order_acquire); }
    // Waits while the output is held; false once the run is to stop.
    bool may_write_output() override;

    // Window thread: the window is closing; the run stops and writes nothing more.
    void begin_closing();

    // Window thread: the run waits at its next write point until release_output. Returns how
    // many files the run had been let write before (each is written, or being moved into place).
    std::size_t hold_output();
    // Window thread: ends the hold; with `stop` the run writes nothing more (as begin_closing).
    void release_output(bool stop);
    // True while the run waits at a write point for the end of a hold.
    bool output_held();

    // Called on the run's thread at every write point, before the hold applies (tests hold the
    // run there).
    std::function<void()> at_write_point;

    // Worker thread: the run ended by an exception; shows it.
    void run_failed(const std::string& reason);
    // Worker thread: the worker has left the run (its last call on the bridge), with its result.
    void worker_finished(RunResult result);
    // True once worker_finished was called, waiting up to `timeout` for it.
    bool wait_finished(std::chrono::milliseconds timeout);
    // The run's result; valid once wait_finished returned true.
    const RunResult& result() const { return result_; }

  private:
    struct Options {
        std::string product;
        std::string organizer_location;
        std::vector<std::string> selection;
        std::string output_format;
        bool supress_doc_label_checkbox = false;
        std::string year_version;
        std::string document_file_name_override;
        bool timestamp_checkbox = true;
        std::string output_file_type;
        std::optional<std::string> extra_sheets;
        bool bold_doc_label_checkbox = false;
        std::optional<std::string> support_log;  // its path, when it is on
    };

    // The frame's options as they stand (window thread).
    static Options read_options(const app_organizers& frame);
    template <typename Change>
    void change_window(Change change);

    app_organizers* frame_;
    const Options options_;
    std::atomic<bool> closing_{false};

    std::mutex output_mutex_;
    std::condition_variable output_cv_;
    bool holding_ = false;  // the window is asking
    bool waiting_ = false;  // the run waits at a write point
    std::size_t write_points_passed_ = 0;

    std::mutex finished_mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    RunResult result_;
};

}  // namespace corvane
