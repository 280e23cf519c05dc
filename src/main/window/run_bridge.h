#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/run_view.h"

namespace corvane {

class app_organizers;

// The window as the run's worker thread sees it. Every change and option read is carried out
// on the window thread in call order: status messages, button states and option reads wait
// until the window thread has done them (a status message is drawn before the call returns);
// page progress is queued. Called on the window thread itself, each call acts directly.
//
// Once the window is closing (begin_closing), stop_requested() is true and every call leaves
// the window alone: changes are dropped and reads answer from the options as they stood when
// closing began, so the worker never waits on a window thread that is waiting for it.
class RunBridge : public RunView {
  public:
    explicit RunBridge(app_organizers* frame);

    void update_current_message(const std::string& message, const std::string& toggle) override;
    // The status message and the progress bar change in one step on the window thread.
    void file_started(std::size_t number, std::size_t total, const std::string& file) override;
    void set_page_progress(const std::string& text) override;
    void set_closing_message(const std::string& text) override;
    void set_run_buttons_enabled(bool enabled) override;

    std::string product() override;
    std::string organizer_location() override;
    std::vector<std::string> get_checkbox_filter_pages() override;
    std::string output_format() override;
    bool supress_doc_label_checkbox() override;
    std::string year_version() override;
    std::string document_file_name_override() override;
    bool timestamp_checkbox() override;
    std::string output_file_type() override;
    std::optional<std::string> extra_sheets() override;
    bool bold_doc_label_checkbox() override;

    bool stop_requested() override { return closing_.load(std::memory_order_acquire); }

    // Window thread: the window is closing; takes the option snapshot first.
    void begin_closing();

    // Worker thread: the run ended by an exception; shows it and enables the buttons again.
    void run_failed(const std::string& reason);
    // Worker thread: the worker has left the run (its last call on the bridge).
    void worker_finished();
    // True once worker_finished was called, waiting up to `timeout` for it.
    bool wait_finished(std::chrono::milliseconds timeout);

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
    };

    // Runs `read` on the window thread and returns its result, or answers from the snapshot
    // once closing.
    template <typename Read, typename FromSnapshot>
    auto read_option(Read read, FromSnapshot from_snapshot) -> decltype(read());
    template <typename Change>
    void change_window(Change change);

    Options read_all_options();

    app_organizers* frame_;
    std::atomic<bool> closing_{false};
    Options snapshot_;  // written on the window thread before closing_ becomes true

    std::mutex finished_mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
};

}  // namespace corvane
