#pragma once

#include <QMainWindow>

namespace corvane {

class app_organizers;

// The top-level window: title with the version, the program's icon (found beside the program,
// not in the working folder), 800 by 800, holding the content frame with every control.
// Closing it while a run is under way ("Cancel/Close App" or the window's close button) asks
// first; when the user agrees, the run stops after its current file and the window waits for
// the worker before it goes.
class App : public QMainWindow {
    Q_OBJECT

  public:
    explicit App(QWidget* parent = nullptr);
    ~App() override;

    app_organizers* app_frame() const { return app_frame_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    app_organizers* app_frame_ = nullptr;
};

}  // namespace corvane
