// Takes pictures of the main window at its initial size, in a light and a dark palette: idle,
// during a run over printed Drake organizers and after it. Run it under an X server (xvfb-run)
// to see the window as the desktop draws it:
//
//   xvfb-run -a build/release/bin/window-screenshots OUT_FOLDER
//
// It writes window-{light,dark}-{idle,running,done}.png into OUT_FOLDER; the running and done
// pictures show the column scrolled to its end, where the status line is.

#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPalette>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "main/window/app.h"
#include "main/window/app_organizers.h"
#include "printer/print_drake.h"
#include "temp_folder.h"

namespace {

// A dark palette of the kind a desktop in dark mode hands to its programs.
QPalette dark_palette() {
    QPalette p;
    const QColor window("#2D2D2D");
    const QColor base("#1E1E1E");
    const QColor text("#E6E6E6");
    const QColor disabled_text("#808080");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor("#353535"));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled_text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor("#3A3A3A"));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor("#505050"));
    p.setColor(QPalette::Midlight, QColor("#444444"));
    p.setColor(QPalette::Mid, QColor("#2A2A2A"));
    p.setColor(QPalette::Dark, QColor("#1A1A1A"));
    p.setColor(QPalette::Shadow, QColor("#000000"));
    p.setColor(QPalette::Highlight, QColor("#2F65CA"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor("#6CA6FF"));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled_text);
    }
    return p;
}

bool save(QWidget& window, const std::filesystem::path& path) {
    const bool ok = window.grab().save(QString::fromStdString(path.string()));
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write",
                 path.string().c_str());
    return ok;
}

void scroll_to_end(corvane::app_organizers& frame) {
    QScrollBar* bar = frame.scroll_area->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
}

// Shows the window in `palette`, pictures it idle, then runs it over `organizers`.
bool pictures(const QPalette& palette, const std::string& name,
              const fixture::TempFolder& organizers, const std::filesystem::path& out) {
    QApplication::setPalette(palette);
    corvane::App app;
    corvane::app_organizers& frame = *app.app_frame();
    frame.choose_folder = [&](const QString&) { return QString::fromStdString(organizers.str()); };
    frame.confirm_stop_run = [](const QString&) { return true; };
    app.show();
    QCoreApplication::processEvents();
    bool ok = save(app, out / ("window-" + name + "-idle.png"));

    frame.combo_tax_software->setCurrentText(QStringLiteral("Drake"));
    frame.set_path_to_organizers();
    // The second file's message is drawn while the worker waits for it.
    QObject::connect(&frame, &corvane::app_organizers::status_shown, &app,
                     [&](const QString& message) {
                         if (message.startsWith(QStringLiteral("Processing 2 of"))) {
                             scroll_to_end(frame);
                             ok = save(app, out / ("window-" + name + "-running.png")) && ok;
                         }
                     });
    frame.start_handler_preparing_data();
    while (frame.run_in_progress())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    scroll_to_end(frame);
    ok = save(app, out / ("window-" + name + "-done.png")) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    const QString start_folder = QDir::currentPath();

    fixture::TempFolder organizers;
    const auto clients = printer::drake_sample_clients();
    for (int i = 0; i < 3; ++i) {
        printer::print_drake_organizer(clients.at(i), organizers.file(clients.at(i).file_name));
    }
    const QPalette light = QApplication::style()->standardPalette();
    bool ok = pictures(light, "light", organizers, out);
    ok = pictures(dark_palette(), "dark", organizers, out) && ok;
    QDir::setCurrent(start_folder);
    return ok ? 0 : 1;
}
