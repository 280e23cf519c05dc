#include "main/window/app_organizers.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "base/logging.h"
#include "main/products.h"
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

void app_organizers::clear_status() {
    status_toggle_.clear();
    current_organizer->clear();
    apply_colours();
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

void app_organizers::set_run_controls_enabled(bool enabled) {
    if (enabled && run_in_progress())
        return;
    for (QWidget* control : std::initializer_list<QWidget*>{
             combo_tax_software, button_path_to_organizers, combo_output_format,
             button_generate_checkbox_list, combo_output_file_type, button_attached_extra_sheets,
             document_file_name_override, checkbox_timestamp, checkbox_suppress_doc_label,
             checkbox_bold_doc_label, checkbox_debug}) {
        control->setEnabled(enabled);
    }
    for (QCheckBox* box : checkboxes_)
        box->setEnabled(enabled);
    button_clear_extra_sheets->setEnabled(enabled && extra_sheets_.has_value());
    button_process_organizers->setEnabled(enabled && organizer_location_ && pdf_count_ > 0);
}

void app_organizers::start_handler_preparing_data() {
    if (worker_.joinable())
        return;
    const std::string product = combo_tax_software->currentText().toStdString();
    const ProductEntry* entry = product_for_window_text(product);
    if (entry == nullptr || !entry->construct) {
        logging::root()->info("Processing Organizers for {}: no reader", product);
        closing_message->clear();
        show_status(QString::fromStdString(product) +
                        QStringLiteral(" organizers cannot be read yet; nothing was processed."),
                    "error");
        return;
    }
    // The focus waits on the status line: "Process Organizers" goes, and the focus must not
    // move on to "Cancel/Close App", where the next Space would close the window.
    current_organizer->setFocus(Qt::OtherFocusReason);
    // Everything goes before the worker starts, so that a second press cannot start a second
    // run and no option can change under the run.
    set_run_controls_enabled(false);
    closing_message->clear();
    set_progress_shown(true);
    bridge_ = std::make_shared<RunBridge>(this);
    bridge_->at_write_point = at_run_write_point;
    worker_ = std::thread([this, bridge = bridge_] {
        RunResult result;
        try {
            result = handler_preparing_data(*bridge);
        } catch (const std::exception& e) {
            logging::root()->error("The processing run failed: {}", e.what());
            bridge->run_failed(e.what());
        } catch (...) {
            logging::root()->error("The processing run failed");
            bridge->run_failed("unknown failure");
        }
        bridge->worker_finished(std::move(result));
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
    set_run_controls_enabled(true);
    // Back where the run was started; never "Cancel/Close App".
    if (button_process_organizers->isEnabled())
        button_process_organizers->setFocus(Qt::OtherFocusReason);
}

bool app_organizers::run_output_held() const {
    return bridge_ && bridge_->output_held();
}

QString app_organizers::stop_question(std::size_t written) const {
    if (written == 0) {
        return QStringLiteral("A run is in progress. Stop it and close? Nothing will be written.");
    }
    const QString files =
        written == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(written);
    return QStringLiteral(
               "A run is in progress and has already written %1 into %2. Stop it and close? "
               "Nothing more will be written.")
        .arg(files, QString::fromStdString(organizer_location_.value_or(std::string())));
}

bool app_organizers::may_close() {
    if (!run_in_progress())
        return true;
    if (asking_)
        return false;  // the question is open already
    const std::shared_ptr<RunBridge> bridge = bridge_;
    if (bridge->wait_finished(std::chrono::milliseconds(0)))
        return true;  // the run has ended and shown its outcome
    // The run writes nothing while the user decides; a "yes" stops it before it writes more.
    const std::size_t written = bridge->hold_output();
    asking_ = true;
    const bool stop = !confirm_stop_run || confirm_stop_run(stop_question(written));
    asking_ = false;
    bridge->release_output(stop);
    return stop;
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
    const auto& written = bridge_->result().files_written;
    if (!written.empty()) {
        std::string paths;
        for (const auto& path : written)
            paths += (paths.empty() ? "" : ", ") + path;
        logging::root()->info("Run stopped; written before the stop: {}", paths);
    }
    bridge_.reset();
    set_progress_shown(false);
}

}  // namespace corvane
