#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include "reading/mapping_file.h"

class QCheckBox;
class QPixmap;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class RunBridge;

// Writes the debug record "Selected Pages: ['...', ...]" for a checklist selection.
void log_selected_pages(const std::vector<std::string>& selection);

// The content frame of the main window: one vertically scrolling column with every option of
// the tool, the button that starts a processing run, the status line with the run's progress bar
// and the closing text.
// Every control carries its member name as objectName. All handlers run on the window thread;
// a run's worker thread reaches the frame only through RunBridge.
class app_organizers : public QWidget {
    Q_OBJECT

  public:
    explicit app_organizers(std::string year_version, QWidget* parent = nullptr);
    ~app_organizers() override;

    // Status texts of a failing checklist build.
    static QString checklist_failure_message(const QString& reason);

    // Folder and file choosers, opened in `start_folder`. They default to the system dialogs;
    // tests answer them. An empty result means the user cancelled.
    std::function<QString(const QString& start_folder)> choose_folder;
    std::function<QString(const QString& start_folder, const QString& filter)> choose_file;
    // Asks `question`, whether the run under way may be stopped so that the window can close;
    // true for yes. Defaults to a question box; tests answer it. While it is open the run does
    // not write.
    std::function<bool(const QString& question)> confirm_stop_run;
    // Called on the run's thread at each of its write points (before the export and before each
    // output file is moved into place), before the window's hold applies. Tests hold runs there.
    std::function<void()> at_run_write_point;

    // Where both choosers open: the organizer folder once one is chosen, the home folder before.
    QString chooser_start_folder() const;
    // True when the window may close now: no run is under way, the run has ended, or the user
    // agreed to stop it. The question says what the run has written already; the run writes
    // nothing while it is open, and nothing more once the user agreed.
    bool may_close();
    // The question asked before a run is stopped, when the run has written `written` files.
    QString stop_question(std::size_t written) const;

    // Handlers. None of them changes anything while a run is under way.
    // A chosen folder clears the last run's status and closing text; "Process Organizers" is
    // enabled only for a folder that holds PDF files. A cancelled choice changes nothing.
    void set_path_to_organizers();
    // Rebuilds the checklist for the chosen product; false when the product's mapping file
    // failed (the checklist is then empty and the failure is shown in the status line).
    bool build_checkbox_filters_pages();
    // The list_value of every ticked item, in checklist order; writes "Selected Pages: ...".
    std::vector<std::string> get_checkbox_filter_pages();
    // The same without the log record.
    std::vector<std::string> checklist_selection() const;
    // A cancelled choice keeps the workbook chosen before.
    void set_path_to_extra_sheets();
    // "No extra sheets": the next run copies no workbook.
    void clear_extra_sheets();
    // Starts one worker running the processing run with the options as they stand now; every
    // control that would change them is disabled until the run ends, and the focus waits on the
    // status line. A product without a reader is named in the status line and starts no run.
    // Does nothing while a run is under way.
    void start_handler_preparing_data();

    // Asks a run under way to stop after its current file and waits for its worker, handling
    // the window's events meanwhile so that a worker waiting on the window thread can finish.
    void stop_run_and_wait();
    bool run_in_progress() const { return worker_.joinable(); }
    // True while the run under way waits at a write point for the close question's answer.
    bool run_output_held() const;

    // Status line: text and style ("strong" green, "error" red, anything else transparent),
    // redrawn at once.
    void show_status(const QString& message, const std::string& toggle);
    // "Process Organizers" and every control that changes what a run reads or writes.
    // "Process Organizers" is enabled only for a chosen folder that holds PDF files, "No extra
    // sheets" only while a workbook is chosen. Enabling waits for the end of a run under way:
    // the window enables them once the worker has ended.
    void set_run_controls_enabled(bool enabled);
    // Progress bar of a run: `done` files of `total`.
    void show_files_done(std::size_t done, std::size_t total);

    // State that the run and the export read.
    const std::optional<std::string>& organizer_location() const { return organizer_location_; }
    const std::optional<std::string>& extra_sheets() const { return extra_sheets_; }
    const std::string& year_version() const { return year_version_; }
    std::string output_format() const;
    bool timestamp_checkbox() const;
    bool debug_checkbox() const;
    bool supress_doc_label_checkbox() const;
    bool bold_doc_label_checkbox() const;
    const std::vector<ChecklistEntry>& checkbox_list() const { return checkbox_list_; }
    std::vector<bool> filtered_checkbox_list() const;
    // Where the support log writes, while "Create Logs for Support" is ticked.
    const std::optional<std::string>& support_log_path() const { return support_log_path_; }

    // True when the palette in force is dark (window colour lightness below 128).
    bool dark_appearance() const;

    // The controls, top to bottom.
    QLabel* logo = nullptr;
    QLabel* instructions_label = nullptr;
    QLabel* debug_label = nullptr;  // only at the debug level
    QComboBox* combo_tax_software = nullptr;
    QPushButton* button_path_to_organizers = nullptr;
    QLabel* label_organizer_location = nullptr;
    QLabel* output_options_label = nullptr;
    QComboBox* combo_output_format = nullptr;
    QLabel* select_items_label = nullptr;
    QPushButton* button_generate_checkbox_list = nullptr;
    QScrollArea* filtered_list_frame = nullptr;
    QLabel* file_type_label = nullptr;
    QComboBox* combo_output_file_type = nullptr;
    QLabel* extra_sheets_label = nullptr;
    QPushButton* button_attached_extra_sheets = nullptr;
    QLabel* label_extra_sheets_location = nullptr;
    QPushButton* button_clear_extra_sheets = nullptr;
    QLabel* document_file_name_override_label = nullptr;
    QLineEdit* document_file_name_override = nullptr;
    QLabel* include_timestamp_label = nullptr;
    QCheckBox* checkbox_timestamp = nullptr;
    QLabel* suppress_doc_label_instructions = nullptr;
    QCheckBox* checkbox_suppress_doc_label = nullptr;
    QCheckBox* checkbox_bold_doc_label = nullptr;
    QCheckBox* checkbox_debug = nullptr;
    QPushButton* button_process_organizers = nullptr;
    QLabel* current_organizer = nullptr;
    QProgressBar* run_progress = nullptr;  // shown only while a run is under way
    QPushButton* button_cancel = nullptr;
    QLabel* closing_message = nullptr;

    // The scrolling column that holds the controls.
    QScrollArea* scroll_area = nullptr;

  signals:
    // "Cancel/Close App" was pressed.
    void close_requested();
    // The status line was set by show_status (the run's messages, in the order shown).
    void status_shown(const QString& message, const QString& toggle);

  protected:
    void changeEvent(QEvent* event) override;
    // The wheel over a drop-down scrolls the column unless the drop-down has focus from the
    // keyboard; a drop-down that gains focus shows it.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The logo at the pixel ratio `ratio`: the drawing at twice the size where the screen
    // scales; null when the file is missing.
    static QPixmap logo_pixmap(qreal ratio);
    // Adds `control` in a cell of its own with the column's margins; returns the cell.
    QWidget* add_control(QWidget* control, int top = 10, int bottom = 10);
    void set_progress_shown(bool shown);
    // Empties the status line without a status_shown signal.
    void clear_status();
    void apply_colours();
    // Scroll bars and check boxes, which the style draws too faintly in a dark palette.
    void apply_control_colours();
    void apply_check_box_colours(QCheckBox* box) const;
    void clear_checklist();
    // Tab goes through the controls top to bottom, the checklist's boxes in their place.
    void update_tab_order();
    void show_extra_sheets_choice();
    void run_finished();

    std::string year_version_;
    std::optional<std::string> organizer_location_;
    std::optional<std::string> extra_sheets_;
    std::optional<std::string> support_log_path_;
    int pdf_count_ = 0;  // of the chosen folder
    std::vector<ChecklistEntry> checkbox_list_;
    std::vector<QCheckBox*> checkboxes_;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* checklist_column_ = nullptr;
    QWidget* progress_cell_ = nullptr;
    std::string status_toggle_;
    bool checklist_failure_shown_ = false;
    QComboBox* keyboard_combo_ = nullptr;  // the drop-down that has focus from the keyboard
    bool asking_ = false;                  // the close question is open

    // Shared with may_close, which may outlive the run's end while its question is open.
    std::shared_ptr<RunBridge> bridge_;
    std::thread worker_;
};

}  // namespace corvane
