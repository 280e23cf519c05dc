#include "main/window/app.h"

#include <algorithm>

#include <QCloseEvent>
#include <QIcon>
#include <QScreen>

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
    resize(initial_size(screen()->availableGeometry().size()));

    app_frame_ = new app_organizers(logging::year, this);
    setCentralWidget(app_frame_);
    connect(app_frame_, &app_organizers::close_requested, this, &QWidget::close);
}

// A run still under way when the window goes (the program ends without a close) is stopped while
// the window is whole.
App::~App() {
    app_frame_->stop_run_and_wait();
}

QSize App::initial_size(const QSize& available) {
    return QSize(std::min(800, available.width()), std::min(800, available.height()));
}

void App::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    // The title bar and borders come on top of the size: the whole window fits the free area.
    const QRect available = screen()->availableGeometry();
    const QSize frame_extra = frameGeometry().size() - size();
    const QSize fitting = size().boundedTo(available.size() - frame_extra);
    if (fitting != size())
        resize(fitting);
    QRect frame = frameGeometry();
    if (!available.contains(frame)) {
        frame.moveLeft(std::max(available.left(),
                                std::min(frame.left(), available.right() - frame.width() + 1)));
        frame.moveTop(std::max(available.top(),
                               std::min(frame.top(), available.bottom() - frame.height() + 1)));
        move(frame.topLeft());
    }
}

void App::closeEvent(QCloseEvent* event) {
    if (!app_frame_->may_close()) {
        event->ignore();  // the run goes on
        return;
    }
    if (app_frame_->run_in_progress()) {
        // The window goes at once; the run stops and writes nothing more.
        hide();
        app_frame_->stop_run_and_wait();
    }
    event->accept();
}

}  // namespace corvane
