/*
 * Builds the column of controls, connects them to the frame's handlers and sets the order in which
 * Tab visits them. The small make_ functions return widgets without a parent; add_control puts
 * each one in a cell of its own and appends the cell to column_, which settles both its owner and
 * its place on the screen. The constructor relies on this by creating the controls from top to
 * bottom, and update_tab_order later walks the same column and expects the cell structure that
 * add_control made. The destructor ends a run under way before the controls go.
 */
#include "main/window/app_organizers.h"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/logging.h"
#include "base/platform.h"
#include "main/products.h"
#include "main/window/run_bridge.h"
#include "reading/program_paths.h"

namespace corvane {

namespace {

// Indents the explanatory lines under a heading. The labels show plain text, so the spaces are
// kept as typed.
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

QLabel* make_label(const QString& text, const char* name, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    // Without this QLabel guesses the format from the content, and a folder name or message that
    // looks like markup would be rendered instead of shown. The list of illegal characters in
    // prefix_text, with its angle brackets, also stays literal.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

// A label that names a chosen folder or file: left-justified, wrapping at 700 pixels.
QLabel* make_path_label(const QString& text, const char* name) {
    QLabel* label = make_label(text, name, Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    label->setMaximumWidth(700);
    return label;
}

// The first item is the one selected at the start, so the order of `items` also sets the default:
// "One line per entry" for the layout and "xlsx" for the file type.
QComboBox* make_combo(const QStringList& items, const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(false);
    combo->addItems(items);
    combo->setCurrentIndex(0);
    return combo;
}

// Enter presses a focused button, as Space does.
QPushButton* make_button(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    // Qt turns this on by itself only for buttons inside a QDialog, and this frame is a plain
    // QWidget.
    button->setAutoDefault(true);
    return button;
}

QCheckBox* make_checkbox(const QString& text, const char* name, bool ticked) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(ticked);
    return box;
}

}  // namespace

// The three calls at the end need all controls in place, because they walk the finished column and
// style the scroll areas and check boxes. A new control belongs at its visual position in this
// sequence, as add_control can only append.
app_organizers::app_organizers(std::string year_version, QWidget* parent)
    : QWidget(parent), year_version_(std::move(year_version)) {
    setObjectName(QStringLiteral("app_frame"));
    // The choosers are replaceable function members, so the handlers need not know whether a real
    // dialog answers. Both Qt dialogs return an empty string on cancel, which is the result the
    // handlers take as "cancelled".
    choose_folder = [this](const QString& start_folder) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder"),
                                                 start_folder);
    };
    choose_file = [this](const QString& start_folder, const QString& filter) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Select File"), start_folder,
                                            filter);
    };
    confirm_stop_run = [this](const QString& question) {
        // No is the default button, so pressing Enter without reading keeps the run going; only an
        // explicit Yes gives true.
        const auto answer =
            QMessageBox::question(this, window()->windowTitle(), question,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        return answer == QMessageBox::Yes;
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_area = new QScrollArea;
    scroll_area->setObjectName(QStringLiteral("scroll_area"));
    // The content follows the width of the viewport instead of keeping the size it had when it was
    // still empty. Once the viewport is smaller than the content's minimum size, the scroll bars
    // take over.
    scroll_area->setWidgetResizable(true);
    // Narrower than its controls, the column scrolls sideways rather than cut them.
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_area->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows each control that Tab reaches.
    scroll_area->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_area);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("column"));
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    // All vertical gaps come from the cells' own margins. Two cells with the default margins stand
    // 10 + 10 = 20 pixels apart, while a label added with bottom 0 above a field added with top 0
    // touches it, so the two read as one block.
    column_->setSpacing(0);
    // The layout has to be installed on the content before this call, otherwise Qt does not show
    // the content. The scroll area owns the content from here on.
    scroll_area->setWidget(content);

    // 1. Logo, shown at 600 by 214.
    logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(logo_pixmap(devicePixelRatioF()));
    // With no drawing to give the label its height, the space is reserved by hand so that the
    // controls below stay where they would be with the logo.
    if (logo->pixmap().isNull())
        logo->setFixedHeight(214);
    add_control(logo);

    // 2-3. Welcome text, and the debug warning at the debug level only.
    instructions_label =
        make_label(welcome_text(), "instructions_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(instructions_label);
    // At other levels debug_label stays null, which is why apply_colours tests it before use.
    if (logging::level() == spdlog::level::debug) {
        debug_label =
            make_label(QStringLiteral("This is a debug version. Set level and re-compile"),
                       "debug_label", Qt::AlignCenter);
        add_control(debug_label);
    }

    // 4-6. Product and organizer folder.
    QStringList products;
    // A product's row in the drop-down equals its position in product_entries(), since nothing is
    // skipped or sorted here.
    for (const auto& product : product_entries())
        products << QString::fromStdString(product.window_text);
    combo_tax_software = make_combo(products, "combo_tax_software");
    add_control(combo_tax_software);
    button_path_to_organizers =
        make_button(QStringLiteral("&Set path to organizers"), "button_path_to_organizers");
    add_control(button_path_to_organizers);
    label_organizer_location =
        make_path_label(QStringLiteral("No folder selected"), "label_organizer_location");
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
        make_button(QStringLiteral("&Refresh Items Checklist"), "button_generate_checkbox_list");
    add_control(button_generate_checkbox_list);
    filtered_list_frame = new QScrollArea;
    filtered_list_frame->setObjectName(QStringLiteral("filtered_list_frame"));
    filtered_list_frame->setWidgetResizable(true);
    // The fixed height keeps a long checklist from pushing the remaining controls down; the list
    // scrolls inside these 200 pixels instead.
    filtered_list_frame->setFixedHeight(200);
    filtered_list_frame->setFocusPolicy(Qt::NoFocus);
    auto* checklist_content = new QWidget;
    checklist_content->setObjectName(QStringLiteral("checklist_content"));
    checklist_column_ = new QVBoxLayout(checklist_content);
    // 5 pixels above and below every box.
    checklist_column_->setContentsMargins(8, 5, 8, 5);
    checklist_column_->setSpacing(10);
    // Takes up the spare height, so that a few boxes placed above it stay together at the top
    // instead of spreading over the frame.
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
        make_button(QStringLiteral("Set path to &extra sheets"), "button_attached_extra_sheets");
    add_control(button_attached_extra_sheets);
    label_extra_sheets_location =
        make_path_label(QStringLiteral("No file selected"), "label_extra_sheets_location");
    add_control(label_extra_sheets_location);
    button_clear_extra_sheets =
        make_button(QStringLiteral("No extra sheets"), "button_clear_extra_sheets");
    // Matches the empty extra_sheets_ at the start: there is no workbook to clear yet.
    button_clear_extra_sheets->setEnabled(false);
    add_control(button_clear_extra_sheets);

    // 17-18. File name prefix.
    document_file_name_override_label = make_label(
        prefix_text(), "document_file_name_override_label", Qt::AlignLeft | Qt::AlignVCenter);
    add_control(document_file_name_override_label, 10, 0);
    document_file_name_override = new QLineEdit;
    document_file_name_override->setObjectName(QStringLiteral("document_file_name_override"));
    // The placeholder is only drawn while the field is empty and is not part of its text, so an
    // untouched field reads as an empty string, not as "Document Request List".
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
    // Starts unticked, in step with the empty support_log_path_. The handler connected further
    // down runs only when the state changes.
    checkbox_debug =
        make_checkbox(QStringLiteral("Create Logs for Support"), "checkbox_debug", false);
    add_control(checkbox_debug);

    // 25-28. Run, status, close, closing text.
    button_process_organizers =
        make_button(QStringLiteral("&Process Organizers"), "button_process_organizers");
    // No folder is chosen yet, and a run needs one that holds PDF files.
    button_process_organizers->setEnabled(false);
    add_control(button_process_organizers);
    // changeEvent takes a non-null current_organizer as the sign that the frame can be recoloured.
    // Both scroll areas, which apply_control_colours uses without a null check, must therefore be
    // created before this label.
    current_organizer = make_label(QString(), "current_organizer", Qt::AlignCenter);
    current_organizer->setWordWrap(true);
    current_organizer->setMargin(4);
    // Holds the focus during a run (not a Tab stop).
    current_organizer->setFocusPolicy(Qt::ClickFocus);
    add_control(current_organizer);
    run_progress = new QProgressBar;
    run_progress->setObjectName(QStringLiteral("run_progress"));
    // Qt fills in the bar's value and its number of steps: at value 3 in a range from 0 to 12 the
    // bar reads "3 of 12 files".
    run_progress->setFormat(QStringLiteral("%v of %m files"));
    run_progress->setAlignment(Qt::AlignCenter);
    progress_cell_ = add_control(run_progress, 0, 10);
    // The whole cell is hidden rather than just the bar, because an empty cell would still take up
    // its 10 pixel bottom margin.
    progress_cell_->hide();
    button_cancel = make_button(QStringLiteral("Cancel/Close App"), "button_cancel");
    add_control(button_cancel);
    closing_message = make_label(QString(), "closing_message", Qt::AlignLeft | Qt::AlignVCenter);
    closing_message->setWordWrap(true);
    add_control(closing_message);
    // In a tall window this takes the surplus height, so the cells keep to the top. It is an item
    // without a widget, which update_tab_order has to skip.
    column_->addStretch(1);

    // The wheel over a drop-down scrolls the column unless the drop-down has focus from the
    // keyboard (eventFilter); a click or the tab key gives it focus, the wheel does not.
    for (QComboBox* combo : {combo_tax_software, combo_output_format, combo_output_file_type}) {
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
    }

    connect(button_path_to_organizers, &QPushButton::clicked, this,
            [this] { set_path_to_organizers(); });
    // The result can be dropped here because a failed build reports itself in the status line.
    connect(button_generate_checkbox_list, &QPushButton::clicked, this,
            [this] { build_checkbox_filters_pages(); });
    connect(button_attached_extra_sheets, &QPushButton::clicked, this,
            [this] { set_path_to_extra_sheets(); });
    connect(button_clear_extra_sheets, &QPushButton::clicked, this,
            [this] { clear_extra_sheets(); });
    // toggled also fires when code changes the box, not only on a click, hence the signal blocker
    // in the failure branch.
    connect(checkbox_debug, &QCheckBox::toggled, this, [this](bool ticked) {
        const auto problem = logging::handler_configure_logger(ticked);
        // Cleared before the outcome is examined, so that unticking the box and a failed start
        // both leave no path behind. Only a successful tick sets it again.
        support_log_path_.reset();
        if (!problem) {
            // The log opened in the working folder of this moment.
            if (ticked) {
                support_log_path_ =
                    QDir::current().absoluteFilePath(logging::support_log_name).toStdString();
            }
            return;
        }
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
    // The frame closes nothing itself; the receiver of the signal decides, and can ask may_close
    // first.
    connect(button_cancel, &QPushButton::clicked, this, [this] { emit close_requested(); });

    // checkboxes_ is still empty, so Tab goes from the refresh button straight to the file type
    // drop-down. The order has to be set again whenever the checklist gets new boxes.
    update_tab_order();
    // changeEvent covers only later palette changes, so the first colouring is done here.
    // status_toggle_ is still empty, which gives the status line a transparent background.
    apply_colours();
    apply_control_colours();
}

app_organizers::~app_organizers() {
    // The worker must have ended while the controls and the bridge still exist. Destroying worker_
    // while it is joinable would also terminate the program.
    stop_run_and_wait();
}

// Returns a pixmap that covers 600 by 214 logical pixels at any ratio. At 1.5, for example, the
// double-size drawing is brought to 900 by 321 device pixels and marked with ratio 1.5.
QPixmap app_organizers::logo_pixmap(qreal ratio) {
    // Screens that scale get the drawing at twice the size, so that it stays sharp.
    const bool twice = ratio > 1.0;
    auto path = resource_path(twice ? "assets/ZOV-Logo-V2-transparency@2x.png"
                                    : "assets/ZOV-Logo-V2-transparency.png");
    // The path travels as UTF-8, the encoding fromStdString expects, so folder names outside ASCII
    // survive.
    QPixmap image(QString::fromStdString(platform::utf8_path(path)));
    // A missing double-size drawing falls back to the plain one, which is then enlarged below.
    // `path` is changed as well, so the warning names the file tried last.
    if (image.isNull() && twice) {
        path = resource_path("assets/ZOV-Logo-V2-transparency.png");
        image.load(QString::fromStdString(platform::utf8_path(path)));
    }
    if (image.isNull()) {
        logging::root()->warn("Logo not found at {}", platform::utf8_path(path));
        return image;
    }
    const QSize shown = QSize(600, 214) * ratio;
    if (image.size() != shown)
        image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Has to follow the scaling, which compares and produces sizes in device pixels. Without it
    // the label would show the logo larger than 600 by 214 on a scaled screen.
    image.setDevicePixelRatio(ratio);
    return image;
}

void app_organizers::update_tab_order() {
    // The focusable controls in the order of the column, the checklist's boxes in its place.
    std::vector<QWidget*> order;
    for (int i = 0; i < column_->count(); ++i) {
        QWidget* cell = column_->itemAt(i)->widget();
        if (!cell)
            continue;
        // Depends on add_control: every widget in column_ is a cell whose layout holds the control
        // as its first item. A widget put into the column directly, without a layout, would make
        // this dereference null.
        QWidget* control = cell->layout()->itemAt(0)->widget();
        // The frame takes no focus itself, so its boxes stand in for it; an empty checklist adds
        // nothing.
        if (control == filtered_list_frame) {
            // Disabled controls are included too, since the focus policy does not depend on the
            // enabled state. Tab passes over them until they are enabled, and the order need not
            // be set again. The status line, with click focus only, is left out.
            order.insert(order.end(), checkboxes_.begin(), checkboxes_.end());
        } else if (control->focusPolicy() & Qt::TabFocus) {
            order.push_back(control);
        }
    }
    // Each call links one neighbouring pair, so the calls must run from front to back to form a
    // single chain. With fewer than two controls there is nothing to link.
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

QWidget* app_organizers::add_control(QWidget* control, int top, int bottom) {
    auto* holder = new QWidget;
    // The control must have its object name before it is added: "logo" gives "logo_cell", while an
    // unnamed control would give just "_cell".
    holder->setObjectName(control->objectName() + QStringLiteral("_cell"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(20, top, 20, bottom);
    layout->addWidget(control);
    // Adding to the layouts hands over ownership: the cell becomes the control's parent and the
    // column's content the cell's parent, so Qt deletes them with the frame. The returned cell
    // lets a caller hide a control together with its margins.
    column_->addWidget(holder);
    return holder;
}

}  // namespace corvane
