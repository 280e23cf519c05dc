#include "main/window/app_organizers.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

namespace corvane {

namespace {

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

// Relative luminance of a colour as the contrast ratio of the web's accessibility guidelines
// defines it.
double relative_luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// From 1 (the same colour) to 21 (black and white).
double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Black or white, whichever reads better on `background`: the dark green, for one, gives white
// text only 3.8 : 1.
QString text_colour_on(const QString& background) {
    const QColor colour(background);
    return contrast_ratio(colour, Qt::black) >= contrast_ratio(colour, Qt::white)
               ? QStringLiteral("#000000")
               : QStringLiteral("#FFFFFF");
}

}  // namespace

bool app_organizers::dark_appearance() const {
    return palette().color(QPalette::Window).lightness() < 128;
}

void app_organizers::apply_colours() {
    const bool dark = dark_appearance();
    auto background = [dark](const ColourPair& pair) {
        const QString colour = QString::fromLatin1(dark ? pair.dark : pair.light);
        return QStringLiteral("background-color: %1; color: %2;")
            .arg(colour, text_colour_on(colour));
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
            "QScrollBar:horizontal { background: %1; height: 14px; margin: 0px; }"
            "QScrollBar::handle { background: %2; margin: 2px; border-radius: 5px; }"
            "QScrollBar::handle:vertical { min-height: 32px; }"
            "QScrollBar::handle:horizontal { min-width: 32px; }"
            "QScrollBar::handle:hover { background: %3; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(colour(scroll_groove), colour(scroll_handle), colour(scroll_handle_hover));
    for (QScrollArea* area : {scroll_area, filtered_list_frame}) {
        area->verticalScrollBar()->setStyleSheet(scroll_bar);
        area->horizontalScrollBar()->setStyleSheet(scroll_bar);
    }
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

}  // namespace corvane
