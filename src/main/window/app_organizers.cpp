#include "main/window/app_organizers.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <system_error>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/logging.h"
#include "base/platform.h"
#include "main/products.h"
#include "main/run.h"
#include "main/window/run_bridge.h"
#include "reading/program_paths.h"

namespace corvane {

namespace {

const QString eight = QStringLiteral("        ");

QString welcome_text() {
    return QStringLiteral(
        "\n"
        "Welcome to the Corvane Organizer Excel Exporter.\n"
        "This program will harvest data from PDF organizers in a specified folder.\n"
        "It will save an Excel file with the data in the same folder call Document_List.xlsx.\n"
        "If you have any issues, please submit a ticket by going to our website.\n"
        "\n");
}

QString output_options_text() {
    return QStringLiteral("Output Options:\n\n") + eight +
           QStringLiteral(
               "One line per document will create a single row. Useful for databases style "
               "view.\n\n") +
           eight +
           QStringLiteral(
               "One line per organizer will create a single row for each organizer. \n") +
           eight +
           QStringLiteral(
               "All documents will be in one cell with new lines separating each. Useful for mail "
               "merge.\n") +
           eight +
           QStringLiteral(
               "Note: If client's documents exceeds 255 characters in a cell, Word mail merge has "
               "problems with this.\n") +
           eight +
           QStringLiteral(
               "The row with 255+ characters needs to be the first row to make Word mail merge "
               "recognize the the high character count.");
}

QString file_type_text() {
    return QStringLiteral("\nOutput File Type:\n\nSelect the file type for the output.");
}

QString extra_sheets_text() {
    return QStringLiteral("Extra Sheets:\n") + eight +
           QStringLiteral(
               "Select an Excel file and add its sheets to the output. Primarily used with the "
               "Separate Excel Files By Each Client option.\n");
}

QString prefix_text() {
    return QStringLiteral("Document File Name Override:\n") + eight +
           QStringLiteral("All generated files default start with \"Document Request List\".\n") +
           eight + QStringLiteral("Override \"Document Request List\" here.\n") + eight +
           QStringLiteral("Illegal characters will be replaces with an underscore: <>:\"/\\|?*.\n");
}

QString timestamp_text() {
    return QStringLiteral("Include Timestamp:\n") + eight +
           QStringLiteral("To include the timestamp in the output file name, check this box.\n");
}

QString suppress_text() {
    return QStringLiteral("Suppress Document Label:\n") + eight +
           QStringLiteral("To suppress the document label in the output cell, check this box.\n") +
           eight + QStringLiteral("For example, \"W-2: ABC Corp\" will become \"ABC Corp\".") +
           eight + QStringLiteral("\n");
}

// Light and dark colour of a background.
struct ColourPair {
    const char* light;
    const char* dark;
};
constexpr ColourPair red_pair{"#FF4436", "#9E2B22"};
constexpr ColourPair green_pair{"#A8D5A3", "#6D8A6A"};
// Scroll bars: the style's own handle hardly stands out from its groove, in the dark palette
// least of all.
constexpr ColourPair scroll_groove{"#E2E2E2", "#262626"};
constexpr ColourPair scroll_handle{"#9A9A9A", "#8C8C8C"};
constexpr ColourPair scroll_handle_hover{"#7C7C7C", "#ABABAB"};
// The inside of a check box: on a dark window the style fills it with a colour close to the
// window's own, so an unticked box is hardly seen.
constexpr const char* dark_check_box_fill = "#505050";

QLabel* make_label(const QString& text, const char* name, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

QComboBox* make_combo(const QStringList& items, const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(false);
    combo->addItems(items);
    combo->setCurrentIndex(0);
    return combo;
}

QPushButton* make_button(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QCheckBox* make_checkbox(const QString& text, const char* name, bool ticked) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(ticked);
    return box;
}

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
    std::filesystem::directory_iterator it(platform::path_from_utf8(folder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ends_with_pdf(platform::utf8_path(it->path().filename())))
            ++count;
    }
    return count;
}

}  // namespace

app_organizers::app_organizers(std::string year_version, QWidget* parent)
    : QWidget(parent), year_version_(std::move(year_version)) {
    setObjectName(QStringLiteral("app_frame"));
    choose_folder = [this](const QString& start_folder) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder"),
                                                 start_folder);
    };
    choose_file = [this](const QString& start_folder, const QString& filter) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Select File"), start_folder,
                                            filter);
    };
    confirm_stop_run = [this] {
        const auto answer = QMessageBox::question(
            this, window()->windowTitle(),
            QStringLiteral("A run is in progress. Stop it and close? Nothing will be written."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        return answer == QMessageBox::Yes;
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_area = new QScrollArea;
    scroll_area->setObjectName(QStringLiteral("scroll_area"));
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll_area);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("column"));
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scroll_area->setWidget(content);

    // 1. Logo, shown at 600 by 214 whatever the file's own size.
    logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setAlignment(Qt::AlignCenter);
    const auto logo_path = resource_path("assets/ZOV-Logo-V2-transparency.png");
    QPixmap logo_image(QString::fromStdString(platform::utf8_path(logo_path)));
    if (logo_image.isNull()) {
        logging::root()->warn("Logo not found at {}", platform::utf8_path(logo_path));
        logo->setFixedHeight(214);
    } else {
        logo->setPixmap(
            logo_image.scaled(600, 214, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    add_control(logo);

    // 2-3. Welcome text, and the debug warning at the debug level only.
    instructions_label =
        make_label(welcome_text(), "instructions_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(instructions_label);
    if (logging::level() == spdlog::level::debug) {
        debug_label =
            make_label(QStringLiteral("This is a debug version. Set level and re-compile"),
                       "debug_label", Qt::AlignCenter);
        add_control(debug_label);
    }

    // 4-6. Product and organizer folder.
    combo_tax_software =
        make_combo({QStringLiteral("CCH Axcess Tax"), QStringLiteral("CCH ProSystem fx Tax"),
                    QStringLiteral("Drake"), QStringLiteral("Lacerte"), QStringLiteral("Ultratax"),
                    QStringLiteral("GoSystem Tax RS (In Development)")},
                   "combo_tax_software");
    add_control(combo_tax_software);
    button_path_to_organizers =
        make_button(QStringLiteral("Set path to organizers"), "button_path_to_organizers");
    add_control(button_path_to_organizers);
    label_organizer_location =
        make_label(QStringLiteral("No folder selected"), "label_organizer_location",
                   Qt::AlignLeft | Qt::AlignVCenter);
    label_organizer_location->setWordWrap(true);
    label_organizer_location->setMaximumWidth(700);
    add_control(label_organizer_location);

    // 7-8. Layout.
    output_options_label =
        make_label(output_options_text(), "output_options_label", Qt::AlignLeft | Qt::AlignVCenter);
    output_options_label->setWordWrap(true);
    add_control(output_options_label);
    combo_output_format =
        make_combo({QStringLiteral("One line per entry"), QStringLiteral("One line per organizer"),
                    QStringLiteral("Separate Excel Files By Each Client")},
                   "combo_output_format");
    add_control(combo_output_format);

    // 9-11. Checklist of optional request items, scrolling on its own.
    select_items_label = make_label(QStringLiteral("Select which request items to include"),
                                    "select_items_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(select_items_label);
    button_generate_checkbox_list =
        make_button(QStringLiteral("Refresh Items Checklist"), "button_generate_checkbox_list");
    add_control(button_generate_checkbox_list);
    filtered_list_frame = new QScrollArea;
    filtered_list_frame->setObjectName(QStringLiteral("filtered_list_frame"));
    filtered_list_frame->setWidgetResizable(true);
    filtered_list_frame->setFixedHeight(200);
    auto* checklist_content = new QWidget;
    checklist_content->setObjectName(QStringLiteral("checklist_content"));
    checklist_column_ = new QVBoxLayout(checklist_content);
    // 5 pixels above and below every box.
    checklist_column_->setContentsMargins(8, 5, 8, 5);
    checklist_column_->setSpacing(10);
    checklist_column_->addStretch(1);
    filtered_list_frame->setWidget(checklist_content);
    add_control(filtered_list_frame);

    // 12-13. File type.
    file_type_label =
        make_label(file_type_text(), "file_type_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(file_type_label);
    combo_output_file_type =
        make_combo({QStringLiteral("xlsx"), QStringLiteral("csv")}, "combo_output_file_type");
    add_control(combo_output_file_type);

    // 14-16. Extra sheets.
    extra_sheets_label =
        make_label(extra_sheets_text(), "extra_sheets_label", Qt::AlignLeft | Qt::AlignVCenter);
    extra_sheets_label->setWordWrap(true);
    add_control(extra_sheets_label);
    button_attached_extra_sheets =
        make_button(QStringLiteral("Set path to extra sheets"), "button_attached_extra_sheets");
    add_control(button_attached_extra_sheets);
    label_extra_sheets_location =
        make_label(QStringLiteral("No file selected"), "label_extra_sheets_location",
                   Qt::AlignLeft | Qt::AlignVCenter);
    label_extra_sheets_location->setWordWrap(true);
    label_extra_sheets_location->setMaximumWidth(700);
    add_control(label_extra_sheets_location);

    // 17-18. File name prefix.
    document_file_name_override_label = make_label(
        prefix_text(), "document_file_name_override_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(document_file_name_override_label, 10, 0);
    document_file_name_override = new QLineEdit;
    document_file_name_override->setObjectName(QStringLiteral("document_file_name_override"));
    document_file_name_override->setPlaceholderText(QStringLiteral("Document Request List"));
    add_control(document_file_name_override, 0, 10);

    // 19-24. Boxes.
    include_timestamp_label =
        make_label(timestamp_text(), "include_timestamp_label", Qt::AlignCenter);
    add_control(include_timestamp_label, 10, 0);
    checkbox_timestamp =
        make_checkbox(QStringLiteral("Timestamp in File Name"), "checkbox_timestamp", true);
    add_control(checkbox_timestamp, 0, 10);
    suppress_doc_label_instructions =
        make_label(suppress_text(), "suppress_doc_label_instructions", Qt::AlignCenter);
    add_control(suppress_doc_label_instructions, 10, 0);
    checkbox_suppress_doc_label = make_checkbox(QStringLiteral("Suppress Document Label"),
                                                "checkbox_suppress_doc_label", false);
    add_control(checkbox_suppress_doc_label, 0, 10);
    checkbox_bold_doc_label =
        make_checkbox(QStringLiteral("Bold Document Label"), "checkbox_bold_doc_label", false);
    add_control(checkbox_bold_doc_label, 0, 10);
    checkbox_debug =
        make_checkbox(QStringLiteral("Create Logs for Support"), "checkbox_debug", false);
    add_control(checkbox_debug);

    // 25-28. Run, status, close, closing text.
    button_process_organizers =
        make_button(QStringLiteral("Process Organizers"), "button_process_organizers");
    button_process_organizers->setEnabled(false);
    add_control(button_process_organizers);
    current_organizer = make_label(QString(), "current_organizer", Qt::AlignCenter);
    current_organizer->setWordWrap(true);
    current_organizer->setMargin(4);
    add_control(current_organizer);
    run_progress = new QProgressBar;
    run_progress->setObjectName(QStringLiteral("run_progress"));
    run_progress->setFormat(QStringLiteral("%v of %m files"));
    run_progress->setAlignment(Qt::AlignCenter);
    progress_cell_ = add_control(run_progress, 0, 10);
    progress_cell_->hide();
    button_cancel = make_button(QStringLiteral("Cancel/Close App"), "button_cancel");
    add_control(button_cancel);
    closing_message = make_label(QString(), "closing_message", Qt::AlignLeft | Qt::AlignVCenter);
    closing_message->setWordWrap(true);
    add_control(closing_message);
    column_->addStretch(1);

    // The wheel over a drop-down that the user has not clicked scrolls the column instead of
    // changing the choice; a click or the tab key gives it focus, the wheel does not.
    for (QComboBox* combo : {combo_tax_software, combo_output_format, combo_output_file_type}) {
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
    }

    connect(button_path_to_organizers, &QPushButton::clicked, this,
            [this] { set_path_to_organizers(); });
    connect(button_generate_checkbox_list, &QPushButton::clicked, this,
            [this] { build_checkbox_filters_pages(); });
    connect(button_attached_extra_sheets, &QPushButton::clicked, this,
            [this] { set_path_to_extra_sheets(); });
    connect(checkbox_debug, &QCheckBox::toggled, this, [this](bool ticked) {
        const auto problem = logging::handler_configure_logger(ticked);
        if (!problem)
            return;
        // The box does not claim a log that is not written; unticking it here must not also
        // take away the console outputs, so its handler is not called again.
        logging::root()->warn("{}", *problem);
        {
            const QSignalBlocker quiet(checkbox_debug);
            checkbox_debug->setChecked(false);
        }
        show_status(QString::fromStdString(*problem), "error");
    });
    connect(button_process_organizers, &QPushButton::clicked, this,
            [this] { start_handler_preparing_data(); });
    connect(button_cancel, &QPushButton::clicked, this, [this] { emit close_requested(); });

    apply_colours();
    apply_control_colours();
}

app_organizers::~app_organizers() {
    stop_run_and_wait();
}

QWidget* app_organizers::add_control(QWidget* control, int top, int bottom) {
    auto* holder = new QWidget;
    holder->setObjectName(control->objectName() + QStringLiteral("_cell"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(20, top, 20, bottom);
    layout->addWidget(control);
    column_->addWidget(holder);
    return holder;
}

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

bool app_organizers::dark_appearance() const {
    return palette().color(QPalette::Window).lightness() < 128;
}

void app_organizers::apply_colours() {
    const bool dark = dark_appearance();
    auto background = [dark](const ColourPair& pair) {
        return QStringLiteral("background-color: %1;")
            .arg(QString::fromLatin1(dark ? pair.dark : pair.light));
    };
    if (debug_label)
        debug_label->setStyleSheet(background(red_pair));
    if (status_toggle_ == "strong") {
        current_organizer->setStyleSheet(background(green_pair));
    } else if (status_toggle_ == "error") {
        current_organizer->setStyleSheet(background(red_pair));
    } else {
        current_organizer->setStyleSheet(QStringLiteral("background-color: transparent;"));
    }
    // The style's own placeholder grey is hardly legible on a dark entry.
    if (document_file_name_override) {
        QPalette palette = document_file_name_override->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(dark ? "#A0A0A0" : "#767676"));
        document_file_name_override->setPalette(palette);
    }
}

void app_organizers::apply_control_colours() {
    const bool dark = dark_appearance();
    const auto colour = [dark](const ColourPair& pair) {
        return QString::fromLatin1(dark ? pair.dark : pair.light);
    };
    const QString scroll_bar =
        QStringLiteral(
            "QScrollBar:vertical { background: %1; width: 14px; margin: 0px; }"
            "QScrollBar::handle:vertical { background: %2; min-height: 32px; margin: 2px;"
            " border-radius: 5px; }"
            "QScrollBar::handle:vertical:hover { background: %3; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(colour(scroll_groove), colour(scroll_handle), colour(scroll_handle_hover));
    for (QScrollArea* area : {scroll_area, filtered_list_frame})
        area->verticalScrollBar()->setStyleSheet(scroll_bar);
    for (QCheckBox* box : findChildren<QCheckBox*>())
        apply_check_box_colours(box);
}

void app_organizers::apply_check_box_colours(QCheckBox* box) const {
    QPalette colours = palette();
    if (dark_appearance())
        colours.setColor(QPalette::Base, QColor(dark_check_box_fill));
    box->setPalette(colours);
}

void app_organizers::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && current_organizer) {
        apply_colours();
        apply_control_colours();
    }
}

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
