#include "main/window/app.h"

#include <QCloseEvent>
#include <QIcon>

#include "base/logging.h"
#include "base/platform.h"
#include "main/window/app_organizers.h"
#include "reading/program_paths.h"

namespace corvane {

App::App(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("App"));
    setWindowTitle(QStringLiteral("Corvane - Organizer Excel Exporter v.") +
                   QString::fromLatin1(logging::version));
    const auto icon_path = resource_path("assets/ZOV-windows-icon-16x16.ico");
    QIcon icon(QString::fromStdString(platform::utf8_path(icon_path)));
    if (icon.isNull()) {
        logging::root()->warn("Window icon not found at {}", platform::utf8_path(icon_path));
    } else {
        setWindowIcon(icon);
    }
    resize(800, 800);

    app_frame_ = new app_organizers(logging::year, this);
    setCentralWidget(app_frame_);
    connect(app_frame_, &app_organizers::close_requested, this, &QWidget::close);
}

// A run still under way when the window goes (the program ends without a close) is stopped while
// the window is whole.
App::~App() {
    app_frame_->stop_run_and_wait();
}

void App::closeEvent(QCloseEvent* event) {
    if (!app_frame_->may_close()) {
        event->ignore();  // the run goes on
        return;
    }
    if (app_frame_->run_in_progress()) {
        // The window goes at once; the run ends after its current file and writes nothing.
        hide();
        app_frame_->stop_run_and_wait();
    }
    event->accept();
}

}  // namespace corvane
