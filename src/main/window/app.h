#pragma once

#include <QMainWindow>

namespace corvane {

class app_organizers;

// The top-level window: title with the version, the program's icon, 800 by 800, holding the
// content frame that carries every control.
class App : public QMainWindow {
    Q_OBJECT

public:
    explicit App(QWidget* parent = nullptr);
    ~App() override;

    app_organizers* app_frame() const { return app_frame_; }

private:
    app_organizers* app_frame_ = nullptr;
};

}  // namespace corvane
