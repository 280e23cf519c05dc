/*
 * Keeps the window's controls in step with the chosen folder, product and extra workbook, and
 * hands those choices out. Choosing a folder stores it, counts its PDFs, resets the last outcome
 * and rebuilds the checklist. The boxes in checkboxes_ and the items in checkbox_list_ belong
 * together by index, which is how a ticked box becomes a selected item. The methods that choose a
 * path, drop the extra workbook or rebuild the checklist return at once while a run is in
 * progress. An event filter decides whether the mouse wheel turns a drop-down or scrolls the
 * column.
 */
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
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "base/logging.h"
#include "base/platform.h"
#include "main/products.h"

namespace corvane {

namespace {

bool ends_with_pdf(const std::string& name) {
    // Needed before the subtraction below, which would wrap round for a shorter name. "Scan.PDF"
    // gives the tail ".PDF", which becomes ".pdf" and matches.
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes of
    // UTF-8 names can be.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".pdf";
}

// Entries of `folder` whose names end in ".pdf" in lower case; 0 when it cannot be listed.
int count_pdf_entries(const std::string& folder) {
    std::error_code ec;
    int count = 0;
    std::filesystem::directory_iterator it(platform::path_from_utf8(folder), ec);
    // The error code forms do not throw: a folder that cannot be opened skips the loop, and an
    // error on the way ends it with the count so far. Only names are tested, so a subfolder named
    // "x.pdf" counts too.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ends_with_pdf(platform::utf8_path(it->path().filename())))
            ++count;
    }
    return count;
}

}  // namespace

bool app_organizers::eventFilter(QObject* watched, QEvent* event) {
    auto* combo = qobject_cast<QComboBox*>(watched);
    if (!combo)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::FocusIn: {
            // Focus that came by keyboard lets this drop-down use the wheel, and focus from
            // elsewhere takes that away. Focus returning with the window or from a closed popup
            // changes nothing, so a drop-down reached with Tab keeps the wheel after its list was
            // open.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason) {
                keyboard_combo_ = combo;
            } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                keyboard_combo_ = nullptr;
            }
            // The style draws a focus frame only after focus moved by the keyboard; a drop-down
            // clicked with the mouse shows its focus too.
            window()->setAttribute(Qt::WA_KeyboardFocusChange);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A choice made with the mouse gives the wheel back to the column.
            if (keyboard_combo_ == combo)
                keyboard_combo_ = nullptr;
            break;
        case QEvent::Wheel:
            // Focus is asked for as well, because keyboard_combo_ is not cleared when the focus
            // moves on to another kind of control.
            if (keyboard_combo_ != combo || !combo->hasFocus()) {
                // As over any other part of the column.
                QCoreApplication::sendEvent(scroll_area->viewport(), event);
                // Ends the event here; passed on, it would also change the drop-down's choice
                // while the column scrolls.
                return true;
            }
            break;
        default:
            break;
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
    // Takes off the slash that set_path_to_organizers adds: "/data/in/" gives "/data/in". The size
    // test keeps a lone "/" from becoming empty.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void app_organizers::set_path_to_organizers() {
    if (run_in_progress())
        return;
    // Without a chooser set, the folder is empty and is handled like a cancelled choice.
    const QString folder = choose_folder ? choose_folder(chooser_start_folder()) : QString();
    logging::root()->info("Folder selected: {}", folder.toStdString());
    if (folder.isEmpty())
        return;  // everything stays as it was
    organizer_location_ = folder.toStdString() + "/";
    QDir::setCurrent(QString::fromStdString(*organizer_location_));
    pdf_count_ = count_pdf_entries(*organizer_location_);
    // The last run's outcome belongs to the folder it read.
    clear_status();
    closing_message->clear();
    // The label and the button follow the folder that the next run reads, also when the
    // checklist cannot be built (that failure is shown in the status line).
    QString found = QStringLiteral("Found %1 PDFs at %2")
                        .arg(pdf_count_)
                        .arg(QString::fromStdString(*organizer_location_));
    if (pdf_count_ == 0)
        found += QStringLiteral("\nNo PDF files in this folder.");
    label_organizer_location->setText(found);
    button_process_organizers->setEnabled(pdf_count_ > 0);
    // Comes last, since a failed checklist writes to the status line that was cleared above; in
    // the other order its message would be lost.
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
    if (run_in_progress())
        return false;
    clear_checklist();
    // A rebuilt list starts at its first item.
    filtered_list_frame->verticalScrollBar()->setValue(0);
    const std::string product = combo_tax_software->currentText().toStdString();
    const ProductEntry* entry = product_for_window_text(product);
    if (entry && entry->checklist) {
        try {
            checkbox_list_ = entry->checklist();
        } catch (const std::exception& e) {
            // The boxes are gone already, so the items go too and the two lists stay matched.
            checkbox_list_.clear();
            logging::root()->error("Items checklist for {} failed: {}", product, e.what());
            show_status(checklist_failure_message(QString::fromStdString(e.what())), "error");
            checklist_failure_shown_ = true;
            return false;
        }
    }
    // Empties the status line only when a checklist failure was shown there; otherwise a rebuild
    // leaves other messages standing.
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
        // The stretch is the last item, so count() - 1 is the place just before it. With the
        // stretch alone, the first box goes in at 0 and the second at 1.
        checklist_column_->insertWidget(checklist_column_->count() - 1, box);
        checkboxes_.push_back(box);
    }
    update_tab_order();
    return true;
}

void log_selected_pages(const std::vector<std::string>& selection) {
    // Leaves before the text is built, which only the debug log needs.
    if (!logging::debug_enabled())
        return;
    std::string text = "[";
    for (std::size_t i = 0; i < selection.size(); ++i) {
        if (i)
            text += ", ";
        text += "'" + selection[i] + "'";
    }
    text += "]";
    logging::root()->debug("Selected Pages: {}", text);
}

std::vector<std::string> app_organizers::checklist_selection() const {
    std::vector<std::string> selection;
    // Bounded by both sizes, so an item is never looked up for a box that has none.
    for (std::size_t i = 0; i < checkboxes_.size() && i < checkbox_list_.size(); ++i) {
        if (checkboxes_[i]->isChecked())
            selection.push_back(checkbox_list_[i].list_value);
    }
    return selection;
}

std::vector<std::string> app_organizers::get_checkbox_filter_pages() {
    auto selection = checklist_selection();
    log_selected_pages(selection);
    return selection;
}

void app_organizers::set_path_to_extra_sheets() {
    if (run_in_progress())
        return;
    const QString path = choose_file ? choose_file(chooser_start_folder(),
                                                   QStringLiteral("Excel files (*.xlsx *.xls)"))
                                     : QString();
    logging::root()->info("File selected: {}", path.toStdString());
    if (path.isEmpty())
        return;  // the workbook chosen before stays, as the label says
    extra_sheets_ = path.toStdString();
    show_extra_sheets_choice();
}

void app_organizers::clear_extra_sheets() {
    if (run_in_progress())
        return;
    extra_sheets_.reset();
    logging::root()->info("No extra sheets");
    show_extra_sheets_choice();
}

void app_organizers::show_extra_sheets_choice() {
    label_extra_sheets_location->setText(extra_sheets_ ? QStringLiteral("Selected ") +
                                                             QString::fromStdString(*extra_sheets_)
                                                       : QStringLiteral("No file selected"));
    // Read before the button's state changes, because Qt takes the focus away from a widget that
    // is disabled.
    const bool had_focus = button_clear_extra_sheets->hasFocus();
    button_clear_extra_sheets->setEnabled(extra_sheets_.has_value());
    // Its own press disables it: the focus stays on the chooser's button next to it.
    if (had_focus && !button_clear_extra_sheets->isEnabled())
        button_attached_extra_sheets->setFocus(Qt::OtherFocusReason);
}

}  // namespace corvane
