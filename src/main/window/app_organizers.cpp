#include "main/window/app_organizers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "base/logging.h"
#include "main/products.h"

namespace corvane {

namespace {

bool ends_with_pdf(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".pdf";
}

// Entries of `folder` whose names end in ".pdf" in lower case; 0 when it cannot be listed.
int count_pdf_entries(const std::string& folder) {
    std::error_code ec;
    int count = 0;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ends_with_pdf(it->path().filename().string()))
            ++count;
    }
    return count;
}

}  // namespace

bool app_organizers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo && !combo->hasFocus()) {
            // As over any other part of the column.
            QCoreApplication::sendEvent(scroll_area->viewport(), event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::string app_organizers::output_format() const {
    return combo_output_format->currentText().toStdString();
}
bool app_organizers::timestamp_checkbox() const {
    return checkbox_timestamp->isChecked();
}
bool app_organizers::debug_checkbox() const {
    return checkbox_debug->isChecked();
}
bool app_organizers::supress_doc_label_checkbox() const {
    return checkbox_suppress_doc_label->isChecked();
}
bool app_organizers::bold_doc_label_checkbox() const {
    return checkbox_bold_doc_label->isChecked();
}

std::vector<bool> app_organizers::filtered_checkbox_list() const {
    std::vector<bool> states;
    states.reserve(checkboxes_.size());
    for (const auto* box : checkboxes_)
        states.push_back(box->isChecked());
    return states;
}

QString app_organizers::checklist_failure_message(const QString& reason) {
    return QStringLiteral("The items checklist could not be built: ") + reason;
}

QString app_organizers::chooser_start_folder() const {
    if (!organizer_location_)
        return QDir::homePath();
    QString folder = QString::fromStdString(*organizer_location_);
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void app_organizers::set_path_to_organizers() {
    const QString folder = choose_folder ? choose_folder(chooser_start_folder()) : QString();
    logging::root()->info("Folder selected: {}", folder.toStdString());
    if (folder.isEmpty())
        return;  // everything stays as it was
    organizer_location_ = folder.toStdString() + "/";
    QDir::setCurrent(QString::fromStdString(*organizer_location_));
    const int count = count_pdf_entries(*organizer_location_);
    // The label and the button follow the folder that the next run reads, also when the
    // checklist cannot be built (that failure is shown in the status line).
    label_organizer_location->setText(QStringLiteral("Found %1 PDFs at %2")
                                          .arg(count)
                                          .arg(QString::fromStdString(*organizer_location_)));
    button_process_organizers->setEnabled(!run_in_progress());
    build_checkbox_filters_pages();
}

void app_organizers::clear_checklist() {
    for (auto* box : checkboxes_) {
        checklist_column_->removeWidget(box);
        delete box;
    }
    checkboxes_.clear();
}

bool app_organizers::build_checkbox_filters_pages() {
    clear_checklist();
    // A rebuilt list starts at its first item.
    filtered_list_frame->verticalScrollBar()->setValue(0);
    const std::string product = combo_tax_software->currentText().toStdString();
    const ProductEntry* entry = product_for_window_text(product);
    if (entry && entry->checklist) {
        try {
            checkbox_list_ = entry->checklist();
        } catch (const std::exception& e) {
            checkbox_list_.clear();
            logging::root()->error("Items checklist for {} failed: {}", product, e.what());
            show_status(checklist_failure_message(QString::fromStdString(e.what())), "error");
            checklist_failure_shown_ = true;
            return false;
        }
    }
    if (checklist_failure_shown_) {
        show_status(QString(), "");
        checklist_failure_shown_ = false;
    }
    // Each box sits before the closing stretch, in checklist order.
    for (const auto& item : checkbox_list_) {
        auto* box = new QCheckBox(QString::fromStdString(item.list_value));
        box->setObjectName(QStringLiteral("checklist_item"));
        box->setChecked(true);
        apply_check_box_colours(box);
        checklist_column_->insertWidget(checklist_column_->count() - 1, box);
        checkboxes_.push_back(box);
    }
    return true;
}

std::vector<std::string> app_organizers::get_checkbox_filter_pages() {
    std::vector<std::string> selection;
    for (std::size_t i = 0; i < checkboxes_.size() && i < checkbox_list_.size(); ++i) {
        if (checkboxes_[i]->isChecked())
            selection.push_back(checkbox_list_[i].list_value);
    }
    if (logging::debug_enabled()) {
        std::string text = "[";
        for (std::size_t i = 0; i < selection.size(); ++i) {
            if (i)
                text += ", ";
            text += "'" + selection[i] + "'";
        }
        text += "]";
        logging::root()->debug("Selected Pages: {}", text);
    }
    return selection;
}

void app_organizers::set_path_to_extra_sheets() {
    const QString path = choose_file ? choose_file(chooser_start_folder(),
                                                   QStringLiteral("Excel files (*.xlsx *.xls)"))
                                     : QString();
    logging::root()->info("File selected: {}", path.toStdString());
    if (path.isEmpty()) {
        extra_sheets_.reset();
        return;
    }
    extra_sheets_ = path.toStdString();
    label_extra_sheets_location->setText(QStringLiteral("Selected ") + path);
}

}  // namespace corvane
