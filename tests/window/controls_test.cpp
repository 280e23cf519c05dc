// The window as it opens: its controls in order, their texts, defaults and margins, the debug
// label, and the light/dark colours of the status line.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWheelEvent>

#include "base/logging.h"
#include "main/window/app.h"
#include "main/window/app_organizers.h"
#include "reading/program_paths.h"
#include "window_support.h"

namespace {

using corvane::App;
using corvane::app_organizers;

// The controls of the scrolling column, top to bottom, by objectName.
QStringList column_controls(const app_organizers& frame) {
    QStringList names;
    // Each entry of the column is a cell widget with its own layout, and the control is the first
    // item in that layout. The result therefore follows the layout order, not the order in which
    // the widgets were created.
    QLayout* column = frame.scroll_area->widget()->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget* cell = column->itemAt(i)->widget();
        if (!cell)
            continue;  // the closing stretch
        QLayout* inner = cell->layout();
        names << inner->itemAt(0)->widget()->objectName();
    }
    return names;
}

// A missing control or one without text gives a marker in angle brackets instead of a failure
// here, so the caller's comparison fails and prints what was found.
QString text_of(const app_organizers& frame, const char* name) {
    QWidget* w = frame.findChild<QWidget*>(QString::fromLatin1(name));
    if (!w)
        return QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    // Push buttons and check boxes both derive from QAbstractButton. The ampersand that marks a
    // keyboard shortcut is removed, so the expected texts don't depend on which letter is the
    // shortcut.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return QString(button->text()).remove(QLatin1Char('&'));  // as shown
    return QStringLiteral("<no text>");
}

QStringList items_of(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

TEST(WindowControls, TopLevelWindowHasTitleIconAndSize) {
    App app;
    EXPECT_EQ(app.windowTitle(), "Corvane - Organizer Excel Exporter v.2024.0.5");
    EXPECT_FALSE(app.windowIcon().isNull());
    // value(0) gives an invalid size when the icon has no sizes, so an empty icon fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(app.windowIcon().availableSizes().value(0), QSize(16, 16));
    // 800 by 800 where the screen's free area holds it (SmallScreen: where it does not).
    EXPECT_EQ(app.size(), App::initial_size(app.screen()->availableGeometry().size()));
    EXPECT_EQ(App::initial_size(QSize(1920, 1080)), QSize(800, 800));
    ASSERT_NE(app.app_frame(), nullptr);
    EXPECT_EQ(app.centralWidget(), app.app_frame());
    EXPECT_EQ(app.app_frame()->year_version(), "2024");
}

TEST(WindowControls, ColumnHoldsTheControlsInOrder) {
    App app;
    // The whole list is compared, so a control added to the column has to be entered here at its
    // place. There is no debug_label in it: the test needs a log level other than debug, which is
    // why the DebugLabel fixture sets the level back after each case.
    const QStringList expected = {
        "logo",
        "instructions_label",
        "combo_tax_software",
        "button_path_to_organizers",
        "label_organizer_location",
        "output_options_label",
        "combo_output_format",
        "select_items_label",
        "button_generate_checkbox_list",
        "filtered_list_frame",
        "file_type_label",
        "combo_output_file_type",
        "extra_sheets_label",
        "button_attached_extra_sheets",
        "label_extra_sheets_location",
        "button_clear_extra_sheets",
        "document_file_name_override_label",
        "document_file_name_override",
        "include_timestamp_label",
        "checkbox_timestamp",
        "suppress_doc_label_instructions",
        "checkbox_suppress_doc_label",
        "checkbox_bold_doc_label",
        "checkbox_debug",
        "button_process_organizers",
        "current_organizer",
        "run_progress",
        "button_cancel",
        "closing_message",
    };
    EXPECT_EQ(column_controls(*app.app_frame()), expected);
}

TEST(WindowControls, TextsAreExact) {
    App app;
    const app_organizers& f = *app.app_frame();
    const QString eight(8, ' ');
    // The texts are compared character by character, with line breaks and trailing spaces, so a
    // change of wording in the window has to be repeated here exactly.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"instructions_label",
         "\nWelcome to the Corvane Organizer Excel Exporter.\n"
         "This program will harvest data from PDF organizers in a specified folder.\n"
         "It will save an Excel file with the data in the same folder call Document_List.xlsx.\n"
         "If you have any issues, please submit a ticket by going to our website.\n\n"},
        {"button_path_to_organizers", "Set path to organizers"},
        {"label_organizer_location", "No folder selected"},
        {"output_options_label",
         "Output Options:\n\n" + eight +
             "One line per document will create a single row. Useful for databases style "
             "view.\n\n" +
             eight + "One line per organizer will create a single row for each organizer. \n" +
             eight +
             "All documents will be in one cell with new lines separating each. Useful for mail "
             "merge.\n" +
             eight +
             "Note: If client's documents exceeds 255 characters in a cell, Word mail merge has "
             "problems with this.\n" +
             eight +
             "The row with 255+ characters needs to be the first row to make Word mail merge "
             "recognize the the high character count."},
        {"select_items_label", "Select which request items to include"},
        {"button_generate_checkbox_list", "Refresh Items Checklist"},
        {"file_type_label", "\nOutput File Type:\n\nSelect the file type for the output."},
        {"extra_sheets_label",
         "Extra Sheets:\n" + eight +
             "Select an Excel file and add its sheets to the output. Primarily used with the "
             "Separate Excel Files By Each Client option.\n"},
        {"button_attached_extra_sheets", "Set path to extra sheets"},
        {"label_extra_sheets_location", "No file selected"},
        {"button_clear_extra_sheets", "No extra sheets"},
        {"document_file_name_override_label",
         "Document File Name Override:\n" + eight +
             "All generated files default start with \"Document Request List\".\n" + eight +
             "Override \"Document Request List\" here.\n" + eight +
             "Illegal characters will be replaces with an underscore: <>:\"/\\|?*.\n"},
        {"include_timestamp_label",
         "Include Timestamp:\n" + eight +
             "To include the timestamp in the output file name, check this box.\n"},
        {"checkbox_timestamp", "Timestamp in File Name"},
        {"suppress_doc_label_instructions",
         "Suppress Document Label:\n" + eight +
             "To suppress the document label in the output cell, check this box.\n" + eight +
             "For example, \"W-2: ABC Corp\" will become \"ABC Corp\"." + eight + "\n"},
        {"checkbox_suppress_doc_label", "Suppress Document Label"},
        {"checkbox_bold_doc_label", "Bold Document Label"},
        {"checkbox_debug", "Create Logs for Support"},
        {"button_process_organizers", "Process Organizers"},
        {"current_organizer", ""},
        {"button_cancel", "Cancel/Close App"},
        {"closing_message", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(f, c.name), c.text) << c.name;
        // For buttons and check boxes this search gives null, which limits the format check to
        // labels.
        if (auto* label = f.findChild<QLabel*>(QString::fromLatin1(c.name))) {
            // Plain text: the prefix text's <> and quotes are shown as written.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.name;
        }
    }
}

TEST(WindowControls, DefaultsAndStates) {
    App app;
    const app_organizers& f = *app.app_frame();

    // The order counts as well as the texts, because the item at index 0 is the default checked
    // below.
    EXPECT_EQ(items_of(f.combo_tax_software),
              QStringList({"CCH Axcess Tax", "CCH ProSystem fx Tax", "Drake", "Lacerte", "Ultratax",
                           "GoSystem Tax RS (In Development)"}));
    EXPECT_EQ(items_of(f.combo_output_format),
              QStringList({"One line per entry", "One line per organizer",
                           "Separate Excel Files By Each Client"}));
    EXPECT_EQ(items_of(f.combo_output_file_type), QStringList({"xlsx", "csv"}));
    for (const QComboBox* combo :
         {f.combo_tax_software, f.combo_output_format, f.combo_output_file_type}) {
        EXPECT_EQ(combo->currentIndex(), 0) << combo->objectName().toStdString();
        EXPECT_FALSE(combo->isEditable()) << combo->objectName().toStdString();
    }

    EXPECT_EQ(f.document_file_name_override->text(), "");
    EXPECT_EQ(f.document_file_name_override->placeholderText(), "Document Request List");

    EXPECT_TRUE(f.timestamp_checkbox());
    EXPECT_FALSE(f.supress_doc_label_checkbox());
    EXPECT_FALSE(f.bold_doc_label_checkbox());
    EXPECT_FALSE(f.debug_checkbox());

    // No folder is chosen yet, so there is nothing to process and the button stays disabled.
    EXPECT_FALSE(f.button_process_organizers->isEnabled());
    EXPECT_TRUE(f.button_path_to_organizers->isEnabled());
    EXPECT_FALSE(f.organizer_location().has_value());
    EXPECT_FALSE(f.extra_sheets().has_value());
    EXPECT_EQ(f.output_format(), "One line per entry");
    EXPECT_TRUE(f.checkbox_list().empty());
    EXPECT_TRUE(f.filtered_checkbox_list().empty());

    // The checklist scrolls on its own, inside the scrolling column.
    EXPECT_TRUE(f.filtered_list_frame->widgetResizable());
    EXPECT_TRUE(f.scroll_area->isAncestorOf(f.filtered_list_frame));

    // The logo is shown at 600 by 214 (LogoIsDrawnForTheScreensPixelRatio).
    ASSERT_FALSE(f.logo->pixmap().isNull());
    // The device-independent size is the pixel size divided by the pixel ratio: a pixmap of 1200
    // by 428 pixels at ratio 2 also counts as 600 by 214.
    EXPECT_EQ(f.logo->pixmap().deviceIndependentSize(), QSizeF(600, 214));
    EXPECT_TRUE(f.logo->text().isEmpty());

    // Folder and workbook labels wrap at 700 pixels.
    for (const QLabel* label : {f.label_organizer_location, f.label_extra_sheets_location}) {
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->maximumWidth(), 700);
        // Testing the single flag leaves the vertical alignment free.
        EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
    }
}

TEST(WindowControls, MarginsAroundEachControl) {
    App app;
    const app_organizers& f = *app.app_frame();
    // A heading and the control it belongs to have 0 between them, the heading's bottom and the
    // control's top, while controls that stand alone keep 10 on each side. Changing one half of
    // such a pair opens a gap between them.
    const struct {
        const char* name;
        QMargins margins;  // left, top, right, bottom
    } cases[] = {
        {"logo", {20, 10, 20, 10}},
        {"combo_tax_software", {20, 10, 20, 10}},
        {"filtered_list_frame", {20, 10, 20, 10}},
        {"document_file_name_override_label", {20, 10, 20, 0}},
        {"document_file_name_override", {20, 0, 20, 10}},
        {"include_timestamp_label", {20, 10, 20, 0}},
        {"checkbox_timestamp", {20, 0, 20, 10}},
        {"suppress_doc_label_instructions", {20, 10, 20, 0}},
        {"checkbox_suppress_doc_label", {20, 0, 20, 10}},
        {"checkbox_bold_doc_label", {20, 0, 20, 10}},
        {"checkbox_debug", {20, 10, 20, 10}},
        {"run_progress", {20, 0, 20, 10}},
        {"closing_message", {20, 10, 20, 10}},
    };
    for (const auto& c : cases) {
        QWidget* control = f.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        // The margins belong to the layout of the cell around the control, so the test goes up to
        // the parent rather than asking the control itself.
        QWidget* cell = control->parentWidget();
        ASSERT_NE(cell->layout(), nullptr) << c.name;
        EXPECT_EQ(cell->layout()->contentsMargins(), c.margins) << c.name;
    }
}

// The progress bar sits right under the status line and shows only during a run.
TEST(WindowControls, ProgressBarIsHiddenWhileIdle) {
    App app;
    // A child of a window that is not shown is never visible, so without show() the last check
    // would pass whatever the progress bar does.
    app.show();
    const app_organizers& f = *app.app_frame();
    const QStringList names = column_controls(f);
    // Comparing positions relative to each other keeps this valid when controls are added further
    // up.
    EXPECT_EQ(names.indexOf("run_progress"), names.indexOf("current_organizer") + 1);
    EXPECT_FALSE(f.run_progress->isVisible());
}

// Opens the drop-down's list with the mouse and clicks its item `index`.
void choose_with_mouse(QComboBox* combo, int index) {
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView* list = combo->view();
    // The list opens in a window of its own, and the item's position is read only after that
    // window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // visualRect is in coordinates of the list's viewport, which is why the click below goes to
    // the viewport and not to the list.
    const QPoint item = list->visualRect(combo->model()->index(index, 0)).center();
    // The list takes no click in the first moments after it opened (a press that opened it may
    // be released over it); click until it has taken one.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (list->isVisible())
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
        return !list->isVisible();
    }));
    ASSERT_EQ(combo->currentIndex(), index);
}

// How a drop-down got the focus before one notch of the wheel over it.
enum class FocusBy { nothing, tab, mouse_choice, tab_then_mouse_choice };

// The wheel changes a drop-down only while it has focus from the keyboard; otherwise the column
// scrolls.
TEST(WindowControls, WheelChangesADropDownOnlyWithFocusFromTheKeyboard) {
    App app;
    app.show();
    app.activateWindow();
    // Widgets receive keyboard focus only in an active window; without this wait the focus checks
    // below could fail for reasons outside the drop-downs.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    app_organizers& f = *app.app_frame();
    QCoreApplication::processEvents();
    QScrollBar* column_bar = f.scroll_area->verticalScrollBar();
    // With nothing to scroll, the column could not show that it took the wheel.
    ASSERT_GT(column_bar->maximum(), 0);

    const struct {
        const char* name;
        FocusBy by;
        bool changes;
    } cases[] = {
        {"no focus", FocusBy::nothing, false},
        {"tab", FocusBy::tab, true},
        {"mouse choice", FocusBy::mouse_choice, false},
        {"tab, then a mouse choice", FocusBy::tab_then_mouse_choice, false},
    };
    for (QComboBox* combo :
         {f.combo_tax_software, f.combo_output_format, f.combo_output_file_type}) {
        for (const auto& c : cases) {
            const std::string name = combo->objectName().toStdString() + ", " + c.name;
            // Every case starts from the first item, the focus on another control and the column
            // at the top. The scroll position is set last because moving the focus may scroll the
            // column.
            combo->setCurrentIndex(0);
            f.button_cancel->setFocus();
            column_bar->setValue(0);
            if (c.by == FocusBy::tab || c.by == FocusBy::tab_then_mouse_choice) {
                // The focus is put on the control before this one and then moved by a real Tab key
                // press, so that it arrives as keyboard focus. A plain setFocus() on the drop-down
                // would not carry that reason.
                combo->previousInFocusChain()->setFocus();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ASSERT_TRUE(combo->hasFocus()) << name;
            }
            if (c.by == FocusBy::mouse_choice || c.by == FocusBy::tab_then_mouse_choice) {
                // Item 0 is already current, so choosing it leaves the index at 0 and any later
                // change comes from the wheel alone.
                choose_with_mouse(combo, 0);
                ASSERT_TRUE(combo->hasFocus()) << name;
            }
            ASSERT_EQ(combo->hasFocus(), c.by != FocusBy::nothing) << name;

            // Read only now, because Tab or opening the list may already have scrolled the column.
            const int column_before = column_bar->value();
            const QPointF inside(5, 5);
            // An angle of -120 is one notch towards the user: it moves a drop-down from item 0 to
            // item 1, or scrolls the column down.
            QWheelEvent wheel(inside, combo->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &wheel);

            // Exactly one of the two may react: either the index becomes 1 and the column stays,
            // or the index stays 0 and the column moves.
            EXPECT_EQ(combo->currentIndex(), c.changes ? 1 : 0) << name;
            EXPECT_EQ(column_bar->value() != column_before, !c.changes) << name;
        }
    }
}

// A drop-down chosen with the mouse, in a window where Tab was never pressed, shows its focus.
TEST(WindowControls, DropDownChosenWithTheMouseShowsItsFocus) {
    App app;
    app.show();
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    QComboBox* combo = app.app_frame()->combo_tax_software;
    // The focus first goes to another control with a mouse reason, so the reference picture shows
    // the drop-down unfocused and nothing so far counts as keyboard use.
    app.app_frame()->button_cancel->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    const QImage unfocused = combo->grab().toImage();

    choose_with_mouse(combo, 2);
    combo->setCurrentIndex(0);  // the same text as before, so only the focus differs
    ASSERT_TRUE(combo->hasFocus());
    EXPECT_NE(combo->grab().toImage(), unfocused);
}

// The largest difference in lightness between a pixel of `area` and `background`.
int largest_contrast(const QImage& image, const QRect& area, int background) {
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            largest =
                std::max(largest, std::abs(QColor(image.pixel(x, y)).lightness() - background));
    }
    return largest;
}

// In either palette the handle of the column's scroll bar stands out from its groove, and an
// unticked check box from the window.
TEST(WindowControls, ScrollBarHandleAndCheckBoxesStandOutInBothPalettes) {
    App app;
    app.show();
    QCoreApplication::processEvents();
    app_organizers& f = *app.app_frame();
    QScrollBar* bar = f.scroll_area->verticalScrollBar();
    // The handle and its groove can be told apart only when there is something to scroll.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);  // the handle at the top, the groove free below it

    const struct {
        const char* name;
        const char* window;
        const char* base;
    } cases[] = {{"light", "#EFEFEF", "#FFFFFF"}, {"dark", "#2D2D2D", "#1E1E1E"}};
    for (const auto& c : cases) {
        QPalette palette = f.palette();
        for (auto role : {QPalette::Window, QPalette::Button})
            palette.setColor(role, QColor(c.window));
        palette.setColor(QPalette::Base, QColor(c.base));
        f.setPalette(palette);
        // The palettes must really switch the appearance, otherwise one of them would be tested
        // twice under two names.
        ASSERT_EQ(f.dark_appearance(), std::string(c.name) == "dark");

        const QImage image = bar->grab().toImage();
        // The handle takes the share of the bar that the visible page has of the whole column.
        // With a maximum of 1400, a page step of 600 and a picture 600 high, the range is 2000 and
        // the handle 600 * 600 / 2000 = 180 pixels long.
        const int range = bar->maximum() - bar->minimum() + bar->pageStep();
        const int handle_length = image.height() * bar->pageStep() / range;
        // This keeps the groove sample, 24 pixels above the lower end, more than 16 pixels below
        // the computed end of the handle. In the example above the samples are taken at 90 and
        // 576.
        ASSERT_LT(handle_length + 40, image.height()) << c.name;
        const int x = image.width() / 2;
        const int handle = QColor(image.pixel(x, handle_length / 2)).lightness();
        const int groove = QColor(image.pixel(x, image.height() - 24)).lightness();
        EXPECT_GE(std::abs(handle - groove), 60)
            << c.name << ": handle " << handle << ", groove " << groove;

        QCheckBox* box = f.checkbox_suppress_doc_label;
        // A tick would add contrast of its own and hide a box whose outline is too faint.
        ASSERT_FALSE(box->isChecked());
        QStyleOptionButton option;
        // The option carries the box's own rectangle, state and palette, from which the style
        // works out where it draws the indicator.
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage box_image = box->grab().toImage();
        // The background is sampled near the right edge at half height, which has to be clear of
        // the indicator and the text.
        const int window =
            QColor(box_image.pixel(box_image.width() - 2, box_image.height() / 2)).lightness();
        EXPECT_GE(largest_contrast(box_image, indicator, window), 30) << c.name;
    }
}

// Whether the debug label is shown for a root level.
struct LevelCase {
    const char* name;
    spdlog::level::level_enum level;
    bool debug_label;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugLabel : public testing::TestWithParam<LevelCase> {
  protected:
    // The log level is shared by the whole program, so it is set back after each case, failed ones
    // included. Otherwise a later test that builds a window could find an additional label in its
    // column.
    void TearDown() override { corvane::logging::configure(spdlog::level::info); }
};

TEST_P(DebugLabel, ShownOnlyAtTheDebugLevel) {
    // The level has to be set before the window is built, as nothing here changes it or refreshes
    // the window afterwards.
    corvane::logging::configure(GetParam().level);
    App app;
    const app_organizers& f = *app.app_frame();
    auto* label = f.findChild<QLabel*>("debug_label");
    if (!GetParam().debug_label) {
        // At other levels the label must not exist at all; one that is merely hidden would still
        // be found here.
        EXPECT_EQ(label, nullptr);
        EXPECT_FALSE(column_controls(f).contains("debug_label"));
        return;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "This is a debug version. Set level and re-compile");
    // Right below the welcome text.
    EXPECT_EQ(column_controls(f).indexOf("debug_label"), 2);
    EXPECT_TRUE(label->styleSheet().contains("#FF4436", Qt::CaseInsensitive));
}

// The trace case shows that the label is tied to debug itself and not to every level at least that
// detailed.
INSTANTIATE_TEST_SUITE_P(Levels, DebugLabel,
                         testing::Values(LevelCase{"debug", spdlog::level::debug, true},
                                         LevelCase{"notset", spdlog::level::trace, false},
                                         LevelCase{"info", spdlog::level::info, false},
                                         LevelCase{"warning", spdlog::level::warn, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The status line's background for each style, in the light and in the dark appearance.
TEST(WindowControls, StatusColoursFollowStyleAndAppearance) {
    // The last two rows show that an empty style and an unknown one are treated alike: both give a
    // transparent background.
    const struct {
        const char* toggle;
        const char* light;
        const char* dark;
    } cases[] = {
        {"strong", "#A8D5A3", "#6D8A6A"},
        {"error", "#FF4436", "#9E2B22"},
        {"", "transparent", "transparent"},
        {"anything", "transparent", "transparent"},
    };
    App app;
    app_organizers& f = *app.app_frame();
    QPalette light = f.palette();
    light.setColor(QPalette::Window, QColor("#F0F0F0"));
    QPalette dark = f.palette();
    dark.setColor(QPalette::Window, QColor("#2B2B2B"));
    for (const auto& c : cases) {
        // The previous round ended with the dark palette, so each one has to set the light palette
        // again before it shows its message.
        f.setPalette(light);
        ASSERT_FALSE(f.dark_appearance());
        f.show_status("message", c.toggle);
        EXPECT_EQ(f.current_organizer->text(), "message");
        EXPECT_TRUE(f.current_organizer->styleSheet().contains(c.light, Qt::CaseInsensitive))
            << c.toggle << ": " << f.current_organizer->styleSheet().toStdString();
        // Switching the appearance recolours the line that is shown.
        f.setPalette(dark);
        ASSERT_TRUE(f.dark_appearance());
        EXPECT_TRUE(f.current_organizer->styleSheet().contains(c.dark, Qt::CaseInsensitive))
            << c.toggle << ": " << f.current_organizer->styleSheet().toStdString();
    }
}

}  // namespace

namespace {

// The contrast ratio of the web's accessibility guidelines, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Channel values from 0 to 1 are turned from their stored sRGB form into linear light
        // before they are weighted; the weights add up to 1, so white has luminance 1.
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that a style sheet gives `property`; invalid when it gives none or transparent.
QColor sheet_colour(const QString& sheet, const QString& property) {
    // The lookbehind keeps "color" from matching inside "background-color". The value has to end
    // with a semicolon; a last property written without one is not found.
    const QRegularExpression pattern(QStringLiteral("(?<![-\\w])%1:\\s*([^;]+);").arg(property));
    const auto match = pattern.match(sheet);
    const QColor colour = match.hasMatch() ? QColor(match.captured(1).trimmed()) : QColor();
    // "transparent" parses as a valid colour with alpha 0, so it is turned into an invalid one.
    // Callers then need a single check for both cases in which the palette decides.
    return colour.alpha() == 0 ? QColor() : colour;
}

}  // namespace

// Text and background of the status line, as the window draws them, for every style in a
// light and in a dark palette.
TEST(WindowControls, EveryStatusStyleHasContrastOfAtLeast4_5To1InBothPalettes) {
    App app;
    app_organizers& f = *app.app_frame();
    QPalette light = QApplication::style()->standardPalette();
    QPalette dark = light;
    // Only the two roles that the test falls back on are replaced. These two greys give a ratio of
    // about 11 to 1, so the unstyled line passes in the dark palette.
    dark.setColor(QPalette::Window, QColor("#2D2D2D"));
    dark.setColor(QPalette::WindowText, QColor("#E6E6E6"));
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        f.setPalette(palette);
        ASSERT_EQ(f.dark_appearance(), std::string(name) == "dark");
        for (const char* toggle : {"strong", "error", ""}) {
            f.show_status("Data exported to /x/", toggle);
            const QString sheet = f.current_organizer->styleSheet();
            QColor background = sheet_colour(sheet, "background-color");
            // Behind a transparent line the window itself shows, so its colour is the real
            // background of the text.
            if (!background.isValid())
                background = f.current_organizer->palette().color(QPalette::Window);
            QColor text = sheet_colour(sheet, "color");
            if (!text.isValid())
                text = f.current_organizer->palette().color(QPalette::WindowText);
            EXPECT_GE(contrast(text, background), 4.5)
                << name << " '" << toggle << "': " << sheet.toStdString();
        }
    }
}

// Narrower than its widest control, the column scrolls sideways: nothing is cut off.
TEST(WindowControls, NarrowWindowScrollsSidewaysInsteadOfCuttingControls) {
    App app;
    app.show();
    // The logo needs 600 pixels plus a margin of 20 on either side, so the column cannot fit into
    // a window 500 wide.
    app.resize(500, 600);
    app_organizers& f = *app.app_frame();
    QWidget* column = f.scroll_area->widget();
    QScrollBar* bar = f.scroll_area->horizontalScrollBar();
    // Layouts and scroll bars follow a resize only as events are processed, so the test waits
    // rather than checks at once.
    ASSERT_TRUE(window_test::wait_for([&] { return bar->isVisible(); }));
    // The range ends exactly where the right edge of the column comes into view: a column of 640
    // in a viewport of 480 would give 160.
    EXPECT_EQ(bar->maximum(), column->width() - f.scroll_area->viewport()->width());
    EXPECT_GE(f.logo->width(), 600);
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.combo_tax_software, f.button_path_to_organizers, f.combo_output_format,
             f.filtered_list_frame, f.button_process_organizers, f.button_cancel}) {
        // Below this width a control would have to cut its own content.
        EXPECT_GE(control->width(), control->minimumSizeHint().width())
            << control->objectName().toStdString();
    }
    // Wide enough, the sideways bar goes.
    app.resize(800, 600);
    EXPECT_TRUE(window_test::wait_for([&] { return !bar->isVisible(); }));
}

// These also run on a 1024 by 600 screen at a scale factor of 2 (small_screen.json).
TEST(SmallScreen, WindowFirstFitsTheScreensFreeArea) {
    const struct {
        QSize available;
        QSize first;
    } cases[] = {
        {{1920, 1080}, {800, 800}},
        {{1024, 600}, {800, 600}},
        {{1366, 768}, {800, 768}},
        {{640, 480}, {640, 480}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(App::initial_size(c.available), c.first) << c.available.width();

    App app;
    app.show();
    // The size of the frame is known only once the window is on screen, so the geometry is read
    // after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const QRect available = app.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(app.frameGeometry()))
        << app.frameGeometry().height() << " in " << available.height();
    // As large as it can be within the free area, up to 800 by 800.
    const QSize frame_extra = app.frameGeometry().size() - app.size();
    EXPECT_EQ(app.size(),
              App::initial_size(available.size()).boundedTo(available.size() - frame_extra));
}

TEST(SmallScreen, LogoIsDrawnForTheScreensPixelRatio) {
    App app;
    app.show();
    const qreal ratio = app.devicePixelRatioF();
    const QPixmap shown = app.app_frame()->logo->pixmap();
    EXPECT_EQ(shown.devicePixelRatio(), ratio);
    EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(600, 214));
    // Where the screen scales by 2, the drawing made at twice the size, not the small one
    // stretched.
    const char* file = ratio == 2.0 ? "assets/ZOV-Logo-V2-transparency@2x.png"
                                    : "assets/ZOV-Logo-V2-transparency.png";
    // Drawings exist for ratios 1 and 2 only, so the pixels are compared just there; for other
    // ratios the checks of ratio and size above have to do.
    if (ratio == 1.0 || ratio == 2.0) {
        const QPixmap drawing(QString::fromStdString(corvane::resource_path(file).string()));
        ASSERT_FALSE(drawing.isNull()) << file;
        EXPECT_EQ(shown.toImage(), drawing.toImage()) << file;
    }
}

// The logo at twice the size is the same drawing as the logo itself.
TEST(WindowControls, LogoAtTwiceTheSizeIsTheSameDrawing) {
    const QImage once(QString::fromStdString(
        corvane::resource_path("assets/ZOV-Logo-V2-transparency.png").string()));
    const QImage twice(QString::fromStdString(
        corvane::resource_path("assets/ZOV-Logo-V2-transparency@2x.png").string()));
    // The loop below reads both pictures at the same coordinates, so their sizes are settled
    // first.
    ASSERT_EQ(once.size(), QSize(600, 214));
    ASSERT_EQ(twice.size(), QSize(1200, 428));
    // Smooth scaling blends neighbouring pixels when it halves the drawing, so small differences
    // from the logo are expected and an exact comparison would fail.
    const QImage halved = twice.scaled(once.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    const QImage reference = once.convertToFormat(QImage::Format_ARGB32);
    double difference = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QColor a = QColor::fromRgba(reference.pixel(x, y));
            const QColor b = QColor::fromRgba(halved.pixel(x, y));
            // The colour of a fully transparent pixel is never seen, so colours count only where
            // both pictures show something; elsewhere the difference in alpha alone is added.
            difference += std::abs(a.alpha() - b.alpha()) +
                          (a.alpha() > 0 && b.alpha() > 0
                               ? std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                     std::abs(a.blue() - b.blue())
                               : 0);
        }
    }
    // Edges differ by rounding only.
    EXPECT_LT(difference / (reference.width() * reference.height()), 3.0);
}
