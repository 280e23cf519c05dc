#include "main/window/app_organizers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "base/logging.h"
#include "main/run.h"
#include "main/window/run_bridge.h"

namespace corvane {

void app_organizers::show_status(const QString& message, const std::string& toggle) {
    status_toggle_ = toggle;
    current_organizer->setText(message);
    apply_colours();
    current_organizer->repaint();
    emit status_shown(message, QString::fromStdString(toggle));
}

void app_organizers::show_files_done(std::size_t done, std::size_t total) {
    run_progress->setRange(0, static_cast<int>(total));
    run_progress->setValue(static_cast<int>(done));
}

void app_organizers::set_progress_shown(bool shown) {
    if (shown) {
        // Busy until the run has counted its files.
        run_progress->setRange(0, 0);
        run_progress->reset();
    }
    progress_cell_->setVisible(shown);
}

void app_organizers::set_run_buttons_enabled(bool enabled) {
    button_process_organizers->setEnabled(enabled);
    button_path_to_organizers->setEnabled(enabled);
}

void app_organizers::start_handler_preparing_data() {
    if (worker_.joinable())
        return;
    // Both buttons go first, so that a second press cannot start a second run.
    set_run_buttons_enabled(false);
    closing_message->clear();
    set_progress_shown(true);
    bridge_ = std::make_unique<RunBridge>(this);
    RunBridge* bridge = bridge_.get();
    worker_ = std::thread([this, bridge] {
        try {
            handler_preparing_data(*bridge);
        } catch (const std::exception& e) {
            logging::root()->error("The processing run failed: {}", e.what());
            bridge->run_failed(e.what());
        } catch (...) {
            logging::root()->error("The processing run failed");
            bridge->run_failed("unknown failure");
        }
        bridge->worker_finished();
        QMetaObject::invokeMethod(
            this, [this] { run_finished(); }, Qt::QueuedConnection);
    });
}

void app_organizers::run_finished() {
    if (!worker_.joinable())
        return;
    worker_.join();
    bridge_.reset();
    set_progress_shown(false);
}

bool app_organizers::may_close() {
    if (!run_in_progress())
        return true;
    return !confirm_stop_run || confirm_stop_run();
}

void app_organizers::stop_run_and_wait() {
    if (!worker_.joinable())
        return;
    bridge_->begin_closing();
    // The worker may be waiting for the window thread to carry out a call made before closing
    // began. Only those calls are handled here (nothing else of the window's events), so that
    // this is safe while the window is being taken down too.
    while (!bridge_->wait_finished(std::chrono::milliseconds(10))) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    worker_.join();
    bridge_.reset();
    set_progress_shown(false);
}

}  // namespace corvane
