#pragma once

#include <QMainWindow>
#include <QSize>

namespace corvane {

class app_organizers;

// The top-level window: title with the version, the program's icon (found beside the program,
// not in the working folder), 800 by 800 or as much of that as the screen's free area holds,
// holding the content frame with every control.
// Closing it while a run is under way ("Cancel/Close App" or the window's close button) asks
// first; when the user agrees, the run stops and writes nothing more, and the window waits for
// the worker before it goes.
class App : public QMainWindow {
    Q_OBJECT

  public:
    explicit App(QWidget* parent = nullptr);
    ~App() override;

    app_organizers* app_frame() const { return app_frame_; }

    // The first size on a screen whose free area is `available`: 800 by 800, smaller where the
    // area is.
    static QSize initial_size(const QSize& available);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // On the first show, once the frame of the window is known, the whole window is brought
    // within the screen's free area.
    void showEvent(QShowEvent* event) override;

  private:
    app_organizers* app_frame_ = nullptr;
    bool placed_ = false;
};

}  // namespace corvane
