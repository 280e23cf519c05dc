#include "main/window/run_bridge.h"

#include <type_traits>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>

#include "base/logging.h"
#include "main/window/app_organizers.h"

namespace corvane {

RunBridge::RunBridge(app_organizers* frame) : frame_(frame) {}

template <typename Read, typename FromSnapshot>
auto RunBridge::read_option(Read read, FromSnapshot from_snapshot) -> decltype(read()) {
    using Result = decltype(read());
    if (QThread::currentThread() == frame_->thread())
        return read();
    if (stop_requested())
        return from_snapshot(snapshot_);
    Result result{};
    QMetaObject::invokeMethod(
        frame_, [&read, &result] { result = read(); }, Qt::BlockingQueuedConnection);
    return result;
}

template <typename Change>
void RunBridge::change_window(Change change) {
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
    QMetaObject::invokeMethod(frame_, change, Qt::QueuedConnection);
}

void RunBridge::set_closing_message(const std::string& text) {
    change_window(
        [frame = frame_, text] { frame->closing_message->setText(QString::fromStdString(text)); });
}

void RunBridge::set_run_buttons_enabled(bool enabled) {
    change_window([frame = frame_, enabled] {
        frame->set_run_buttons_enabled(enabled);
        frame->repaint();
    });
}

std::string RunBridge::product() {
    return read_option([this] { return frame_->combo_tax_software->currentText().toStdString(); },
                       [](const Options& o) { return o.product; });
}

std::string RunBridge::organizer_location() {
    return read_option([this] { return frame_->organizer_location().value_or(std::string()); },
                       [](const Options& o) { return o.organizer_location; });
}

std::vector<std::string> RunBridge::get_checkbox_filter_pages() {
    return read_option([this] { return frame_->get_checkbox_filter_pages(); },
                       [](const Options& o) { return o.selection; });
}

std::string RunBridge::output_format() {
    return read_option([this] { return frame_->output_format(); },
                       [](const Options& o) { return o.output_format; });
}

bool RunBridge::supress_doc_label_checkbox() {
    return read_option([this] { return frame_->supress_doc_label_checkbox(); },
                       [](const Options& o) { return o.supress_doc_label_checkbox; });
}

std::string RunBridge::year_version() {
    return read_option([this] { return frame_->year_version(); },
                       [](const Options& o) { return o.year_version; });
}

std::string RunBridge::document_file_name_override() {
    return read_option([this] { return frame_->document_file_name_override->text().toStdString(); },
                       [](const Options& o) { return o.document_file_name_override; });
}

bool RunBridge::timestamp_checkbox() {
    return read_option([this] { return frame_->timestamp_checkbox(); },
                       [](const Options& o) { return o.timestamp_checkbox; });
}

std::string RunBridge::output_file_type() {
    return read_option(
        [this] { return frame_->combo_output_file_type->currentText().toStdString(); },
        [](const Options& o) { return o.output_file_type; });
}

std::optional<std::string> RunBridge::extra_sheets() {
    return read_option([this] { return frame_->extra_sheets(); },
                       [](const Options& o) { return o.extra_sheets; });
}

bool RunBridge::bold_doc_label_checkbox() {
    return read_option([this] { return frame_->bold_doc_label_checkbox(); },
                       [](const Options& o) { return o.bold_doc_label_checkbox; });
}

RunBridge::Options RunBridge::read_all_options() {
    Options o;
    o.product = frame_->combo_tax_software->currentText().toStdString();
    o.organizer_location = frame_->organizer_location().value_or(std::string());
    const auto states = frame_->filtered_checkbox_list();
    const auto& items = frame_->checkbox_list();
    for (std::size_t i = 0; i < states.size() && i < items.size(); ++i) {
        if (states[i])
            o.selection.push_back(items[i].list_value);
    }
    o.output_format = frame_->output_format();
    o.supress_doc_label_checkbox = frame_->supress_doc_label_checkbox();
    o.year_version = frame_->year_version();
    o.document_file_name_override = frame_->document_file_name_override->text().toStdString();
    o.timestamp_checkbox = frame_->timestamp_checkbox();
    o.output_file_type = frame_->combo_output_file_type->currentText().toStdString();
    o.extra_sheets = frame_->extra_sheets();
    o.bold_doc_label_checkbox = frame_->bold_doc_label_checkbox();
    return o;
}

void RunBridge::begin_closing() {
    if (stop_requested())
        return;
    snapshot_ = read_all_options();
    closing_.store(true, std::memory_order_release);
}

void RunBridge::run_failed(const std::string& reason) {
    update_current_message("Error: " + reason, "error");
    set_run_buttons_enabled(true);
}

void RunBridge::worker_finished() {
    {
        std::lock_guard lock(finished_mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

bool RunBridge::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(finished_mutex_);
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}

}  // namespace corvane
