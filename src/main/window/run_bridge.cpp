/*
 * Passes a run's calls from its worker thread to the window thread, and lets the window pause or
 * stop the run's output. A worker call changes the widgets through an event posted to the window,
 * while the window answers through flags that the worker tests. output_mutex_ guards the hold and
 * the write point count; finished_mutex_ guards the result and its flag. A hold must be ended by
 * release_output, or the worker stays blocked at its next write point until closing begins.
 */
#include "main/window/run_bridge.h"

#include <utility>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "main/window/app_organizers.h"

namespace corvane {

// options_ is const and filled before the worker exists, so the worker reads it without a lock.
RunBridge::RunBridge(app_organizers* frame) : frame_(frame), options_(read_options(*frame)) {}

RunBridge::Options RunBridge::read_options(const app_organizers& frame) {
    Options o;
    o.product = frame.combo_tax_software->currentText().toStdString();
    o.organizer_location = frame.organizer_location().value_or(std::string());
    o.selection = frame.checklist_selection();
    o.output_format = frame.output_format();
    o.supress_doc_label_checkbox = frame.supress_doc_label_checkbox();
    o.year_version = frame.year_version();
    o.document_file_name_override = frame.document_file_name_override->text().toStdString();
    o.timestamp_checkbox = frame.timestamp_checkbox();
    o.output_file_type = frame.combo_output_file_type->currentText().toStdString();
    o.extra_sheets = frame.extra_sheets();
    o.bold_doc_label_checkbox = frame.bold_doc_label_checkbox();
    // Left empty when the box is not ticked, which is how more_outcome_lines chooses its wording.
    if (frame.debug_checkbox())
        o.support_log = frame.support_log_path();
    return o;
}

template <typename Change>
void RunBridge::change_window(Change change) {
    // A blocking queued call to the caller's own thread would deadlock.
    if (QThread::currentThread() == frame_->thread()) {
        change();
        return;
    }
    if (stop_requested())
        return;
    QMetaObject::invokeMethod(frame_, change, Qt::BlockingQueuedConnection);
}

void RunBridge::update_current_message(const std::string& message, const std::string& toggle) {
    logging::root()->info("Current Organizer Message: {}", message);
    change_window([frame = frame_, message, toggle] {
        frame->show_status(QString::fromStdString(message), toggle);
    });
}

void RunBridge::file_started(std::size_t number, std::size_t total, const std::string& file) {
    const std::string message = processing_message(number, total, file);
    logging::root()->info("Current Organizer Message: {}", message);
    change_window([frame = frame_, message, number, total] {
        // `number` counts from 1 and names the file being started: file 3 of 10 shows 2 done. The
        // test for 0 keeps the unsigned subtraction from wrapping.
        frame->show_files_done(number > 0 ? number - 1 : 0, total);
        frame->show_status(QString::fromStdString(message), "");
    });
}

void RunBridge::set_page_progress(const std::string& text) {
    auto change = [frame = frame_, text] {
        frame->current_organizer->setText(QString::fromStdString(text));
    };
    if (QThread::currentThread() == frame_->thread()) {
        change();
        return;
    }
    if (stop_requested())
        return;
    // The call returns before the change runs, so the lambda holds its own copy of the text.
    QMetaObject::invokeMethod(frame_, change, Qt::QueuedConnection);
}

void RunBridge::set_closing_message(const std::string& text) {
    change_window(
        [frame = frame_, text] { frame->closing_message->setText(QString::fromStdString(text)); });
}

void RunBridge::set_run_buttons_enabled(bool enabled) {
    change_window([frame = frame_, enabled] {
        frame->set_run_controls_enabled(enabled);
        frame->repaint();
    });
}

std::string RunBridge::more_outcome_lines(std::size_t more) {
    if (options_.support_log)
        return fmt::format("… and {} more (see the support log {})", more, *options_.support_log);
    return fmt::format(
        "… and {} more organizers (for the full list, tick \"Create Logs for Support\" and "
        "process again)",
        more);
}

std::vector<std::string> RunBridge::get_checkbox_filter_pages() {
    log_selected_pages(options_.selection);
    return options_.selection;
}

bool RunBridge::may_write_output() {
    // Called before the lock is taken, so the hook can wait while another thread calls
    // hold_output.
    if (at_write_point)
        at_write_point();
    std::unique_lock lock(output_mutex_);
    if (holding_ && !stop_requested()) {
        waiting_ = true;
        output_cv_.wait(lock, [this] { return !holding_ || stop_requested(); });
        waiting_ = false;
    }
    // Tested again under the lock, since the wait also ends on a stop; a refused write point is
    // not counted.
    if (stop_requested())
        return false;
    ++write_points_passed_;
    return true;
}

void RunBridge::begin_closing() {
    {
        std::lock_guard lock(output_mutex_);
        // Set under the mutex although it is atomic: otherwise it could change between the
        // worker's test and its sleep, and the wake-up would be lost.
        closing_.store(true, std::memory_order_release);
    }
    output_cv_.notify_all();
}

std::size_t RunBridge::hold_output() {
    std::lock_guard lock(output_mutex_);
    // The count cannot grow until the release: 4 points passed give 3 files, 0 or 1 give none.
    holding_ = true;
    // The run's first write point is the start of its export; each later one is a file.
    return write_points_passed_ > 0 ? write_points_passed_ - 1 : 0;
}

void RunBridge::release_output(bool stop) {
    {
        std::lock_guard lock(output_mutex_);
        holding_ = false;
        if (stop)
            closing_.store(true, std::memory_order_release);
    }
    output_cv_.notify_all();
}

bool RunBridge::output_held() {
    std::lock_guard lock(output_mutex_);
    return waiting_;
}

void RunBridge::run_failed(const std::string& reason) {
    update_current_message("Error: " + reason, "error");
}

void RunBridge::worker_finished(RunResult result) {
    {
        std::lock_guard lock(finished_mutex_);
        // Stored before the flag is set, under one lock, so whoever sees finished_ true finds the
        // whole result.
        result_ = std::move(result);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

bool RunBridge::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(finished_mutex_);
    // A timeout of zero just polls the flag.
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}

}  // namespace corvane
