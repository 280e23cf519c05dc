// Processing runs started from the window: the bridge that carries the worker's calls onto the
// window thread, full runs over printed organizers, the outcome styles, and closing the window
// while a run is under way.

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include "base/logging.h"
#include "main/run.h"
#include "main/window/app.h"
#include "main/window/app_organizers.h"
#include "main/window/run_bridge.h"
#include "pdf_builder.h"
#include "printer/print_drake.h"
#include "window_support.h"
#include "workbook/workbook_reader.h"

namespace {

using corvane::App;
using corvane::app_organizers;
using corvane::RunBridge;
using window_test::TempFolder;

// Runs `work` on a thread of its own while the window thread handles events, as a run's worker.
void on_worker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(window_test::wait_for([&] { return done.load(); }));
    worker.join();
    QCoreApplication::processEvents();  // page progress still queued
}

class Bridge : public testing::Test {
  protected:
    void SetUp() override {
        app.show();
        QObject::connect(&frame(), &app_organizers::status_shown,
                         [this](const QString& message, const QString& toggle) {
                             shown.push_back((message + " [" + toggle + "]").toStdString());
                         });
    }
    app_organizers& frame() { return *app.app_frame(); }

    App app;
    std::vector<std::string> shown;
};

TEST_F(Bridge, ChangesArriveOnTheWindowThreadInCallOrder) {
    RunBridge bridge(&frame());
    std::vector<bool> on_window_thread;
    // How many messages the worker had got past when each was shown: a message is shown before
    // the worker goes on.
    std::atomic<int> returned{0};
    std::vector<int> returned_when_shown;
    QObject::connect(&frame(), &app_organizers::status_shown, [&] {
        on_window_thread.push_back(QThread::currentThread() == frame().thread());
        returned_when_shown.push_back(returned.load());
    });
    on_worker([&] {
        bridge.set_run_buttons_enabled(false);
        bridge.set_page_progress("Org: a | Processing page 1 of 2");
        bridge.update_current_message("Processing 1 of 2: a.pdf", "");
        ++returned;
        bridge.set_page_progress("Org: a | Processing page 2 of 2");
        bridge.update_current_message("No data", "error");
        ++returned;
        bridge.set_closing_message("closing");
        bridge.set_page_progress("Org: b | Processing page 1 of 1");
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"Processing 1 of 2: a.pdf []", "No data [error]"}));
    EXPECT_EQ(on_window_thread, (std::vector<bool>{true, true}));
    EXPECT_EQ(returned_when_shown, (std::vector<int>{0, 1}));
    // The last change wins, page progress included; the style stays that of the last message.
    EXPECT_EQ(frame().current_organizer->text(), "Org: b | Processing page 1 of 1");
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("#FF4436", Qt::CaseInsensitive));
    EXPECT_EQ(frame().closing_message->text(), "closing");
    EXPECT_FALSE(frame().button_path_to_organizers->isEnabled());
    EXPECT_FALSE(frame().combo_tax_software->isEnabled());

    // With no run of the window under way, the bridge's enabling acts at once ("Process
    // Organizers" waits for a folder).
    on_worker([&] { bridge.set_run_buttons_enabled(true); });
    EXPECT_TRUE(frame().button_path_to_organizers->isEnabled());
    EXPECT_TRUE(frame().combo_tax_software->isEnabled());
    EXPECT_FALSE(frame().button_process_organizers->isEnabled());
}

// The bridge takes every option when it is made, at the start of a run: changes afterwards
// reach no read.
TEST_F(Bridge, ReadsTheOptionsAsTheyStoodWhenTheRunStarted) {
    frame().combo_tax_software->setCurrentText("Lacerte");
    frame().combo_output_format->setCurrentText("One line per organizer");
    frame().combo_output_file_type->setCurrentText("csv");
    frame().document_file_name_override->setText("Smith/Jones: 2024?");
    frame().checkbox_timestamp->setChecked(false);
    frame().checkbox_suppress_doc_label->setChecked(true);
    frame().checkbox_bold_doc_label->setChecked(true);
    RunBridge bridge(&frame());

    frame().combo_tax_software->setCurrentText("Drake");
    frame().combo_output_format->setCurrentText("One line per entry");
    frame().combo_output_file_type->setCurrentText("xlsx");
    frame().document_file_name_override->setText("Other");
    frame().checkbox_timestamp->setChecked(true);
    frame().checkbox_suppress_doc_label->setChecked(false);
    frame().checkbox_bold_doc_label->setChecked(false);

    std::string product, format, type, prefix, year, location;
    bool timestamp = true, suppress = false, bold = false;
    std::optional<std::string> extra = "unset";
    on_worker([&] {
        product = bridge.product();
        format = bridge.output_format();
        type = bridge.output_file_type();
        prefix = bridge.document_file_name_override();
        year = bridge.year_version();
        location = bridge.organizer_location();
        timestamp = bridge.timestamp_checkbox();
        suppress = bridge.supress_doc_label_checkbox();
        bold = bridge.bold_doc_label_checkbox();
        extra = bridge.extra_sheets();
    });
    EXPECT_EQ(product, "Lacerte");
    EXPECT_EQ(format, "One line per organizer");
    EXPECT_EQ(type, "csv");
    EXPECT_EQ(prefix, "Smith/Jones: 2024?");
    EXPECT_EQ(year, "2024");
    EXPECT_EQ(location, "");
    EXPECT_FALSE(timestamp);
    EXPECT_TRUE(suppress);
    EXPECT_TRUE(bold);
    EXPECT_EQ(extra, std::nullopt);
    EXPECT_FALSE(bridge.stop_requested());
}

TEST_F(Bridge, OnceClosingChangesAreDropped) {
    RunBridge bridge(&frame());
    frame().current_organizer->setText("before");
    frame().set_run_controls_enabled(false);
    bridge.begin_closing();
    EXPECT_TRUE(bridge.stop_requested());
    EXPECT_FALSE(bridge.may_write_output());

    on_worker([&] {
        bridge.update_current_message("after", "strong");
        bridge.set_page_progress("after");
        bridge.set_closing_message("after");
        bridge.set_run_buttons_enabled(true);
    });
    EXPECT_EQ(frame().current_organizer->text(), "before");
    EXPECT_EQ(frame().closing_message->text(), "");
    EXPECT_FALSE(frame().button_path_to_organizers->isEnabled());
    EXPECT_TRUE(shown.empty());
}

// Printed Drake organizers of the bundled sample clients under the names the test chooses.
void print_drake(const TempFolder& folder, const std::vector<std::string>& names) {
    auto clients = printer::drake_sample_clients();
    for (std::size_t i = 0; i < names.size(); ++i) {
        printer::DrakeClient client = clients[i % 4];  // the fifth sample is a 2025 organizer
        printer::print_drake_organizer(client, (folder.path() / names[i]).string());
    }
}

class WindowRun : public testing::Test {
  protected:
    void SetUp() override {
        app.show();
        frame().choose_folder = [this](const QString&) { return organizers.qstr(); };
        frame().confirm_stop_run = [this](const QString& question) {
            questions.push_back(question.toStdString());
            if (while_asked)
                while_asked();
            return stop_answer;
        };
        QObject::connect(&frame(), &app_organizers::status_shown,
                         [this](const QString& message, const QString& toggle) {
                             shown.push_back((message + " [" + toggle + "]").toStdString());
                         });
    }

    app_organizers& frame() { return *app.app_frame(); }
    std::string folder() const { return organizers.str() + "/"; }

    // Presses "Process Organizers": the run starts clean, with its progress bar.
    void press_process() {
        ASSERT_TRUE(frame().button_process_organizers->isEnabled());
        QTest::mouseClick(frame().button_process_organizers, Qt::LeftButton);
        // Both buttons go before the worker does anything, and the closing text at once.
        EXPECT_FALSE(frame().button_process_organizers->isEnabled());
        EXPECT_FALSE(frame().button_path_to_organizers->isEnabled());
        EXPECT_EQ(frame().closing_message->text(), "");
        EXPECT_TRUE(frame().run_progress->isVisible());
    }

    // Chooses the folder for `product`, presses "Process Organizers" and waits for the run.
    void run(const QString& product) {
        frame().combo_tax_software->setCurrentText(product);
        frame().set_path_to_organizers();
        press_process();
        ASSERT_TRUE(window_test::wait_for([this] { return !frame().run_in_progress(); }));
        EXPECT_TRUE(frame().button_process_organizers->isEnabled());
        EXPECT_TRUE(frame().button_path_to_organizers->isEnabled());
        EXPECT_FALSE(frame().run_progress->isVisible());
    }

    window_test::KeepWorkingFolder keep_cwd;
    TempFolder organizers;
    App app;
    std::vector<std::string> shown;
    std::vector<std::string> questions;  // asked before closing during a run
    std::function<void()> while_asked;   // runs while a question is open, before the answer
    bool stop_answer = true;             // the answer
};

TEST_F(WindowRun, ReadsEveryPdfAndWritesTheList) {
    print_drake(organizers, {"a.pdf", "B.PDF"});
    organizers.write("notes.txt", "not an organizer");
    frame().combo_output_file_type->setCurrentText("csv");
    frame().checkbox_timestamp->setChecked(false);

    run("Drake");

    // The folder is listed in the system's order; the total counts the two PDFs only.
    const auto listed = corvane::list_pdf_files(folder());
    ASSERT_EQ(listed.size(), 2u);
    const std::string exported = "Data exported to " + folder() + "/Document Request List";
    EXPECT_EQ(shown, (std::vector<std::string>{"Processing 1 of 2: " + listed[0] + " []",
                                               "Processing 2 of 2: " + listed[1] + " []",
                                               exported + " [strong]"}));
    EXPECT_EQ(frame().current_organizer->text().toStdString(), exported);
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("#A8D5A3", Qt::CaseInsensitive));
    EXPECT_EQ(frame().closing_message->text().toStdString(), corvane::closing_message());

    const std::string csv = window_test::read_file(organizers.path() / "Document Request List.csv");
    EXPECT_EQ(csv.rfind("Client Counter,File Name,", 0), 0u) << csv;
    EXPECT_NE(csv.find("Smith"), std::string::npos) << csv;
    EXPECT_NE(csv.find("Garcia"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",a,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",B,"), std::string::npos) << csv;
}

// At each status message of a run: the progress bar's text, and the closing text.
TEST_F(WindowRun, ProgressBarCountsTheFilesDoneAndTheClosingTextWaitsForTheEnd) {
    print_drake(organizers, {"a.pdf", "b.pdf", "c.pdf"});
    frame().combo_output_file_type->setCurrentText("csv");
    frame().checkbox_timestamp->setChecked(false);
    std::vector<std::string> seen;
    QObject::connect(&frame(), &app_organizers::status_shown, &app, [&](const QString& message) {
        seen.push_back(message.left(12).toStdString() + " | " +
                       frame().run_progress->text().toStdString() + " | " +
                       (frame().run_progress->isVisible() ? "shown" : "hidden") + " | " +
                       std::to_string(frame().closing_message->text().size()));
    });

    for (int round = 1; round <= 2; ++round) {
        seen.clear();
        run("Drake");
        // The files done of the total; the outcome is shown before the run ends.
        EXPECT_EQ(seen, (std::vector<std::string>{"Processing 1 | 0 of 3 files | shown | 0",
                                                  "Processing 2 | 1 of 3 files | shown | 0",
                                                  "Processing 3 | 2 of 3 files | shown | 0",
                                                  "Data exporte | 2 of 3 files | shown | 0"}))
            << "run " << round;
        EXPECT_EQ(frame().closing_message->text().toStdString(), corvane::closing_message());
    }
}

// The extra workbook chosen in the window is copied into every client's workbook, after the
// list, each sheet with its cells and visibility.
TEST_F(WindowRun, SeparateFilesForEachClientEachCarryTheExtraSheets) {
    print_drake(organizers, {"b.pdf", "a.pdf"});
    TempFolder practice;
    const std::string extra = (practice.path() / "practice.xlsx").string();
    {
        lxw_workbook* wb = workbook_new(extra.c_str());
        lxw_worksheet* rates = workbook_add_worksheet(wb, "Rates");
        worksheet_write_string(rates, 0, 0, "Hourly", nullptr);
        worksheet_write_number(rates, 1, 0, 185, nullptr);
        lxw_worksheet* internal = workbook_add_worksheet(wb, "Internal");
        worksheet_write_string(internal, 0, 0, "staff only", nullptr);
        worksheet_hide(internal);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    frame().choose_file = [&](const QString&, const QString&) {
        return QString::fromStdString(extra);
    };
    QTest::mouseClick(frame().button_attached_extra_sheets, Qt::LeftButton);
    // Opened again and cancelled, the chooser keeps the workbook.
    frame().choose_file = [](const QString&, const QString&) { return QString(); };
    QTest::mouseClick(frame().button_attached_extra_sheets, Qt::LeftButton);
    frame().combo_output_format->setCurrentText("Separate Excel Files By Each Client");
    frame().checkbox_timestamp->setChecked(false);

    run("Drake");

    EXPECT_EQ(frame().current_organizer->text().toStdString(), "Data exported to " + folder());
    EXPECT_EQ(window_test::entries_of(organizers.path()),
              (std::vector<std::string>{"Document Request List a.xlsx",
                                        "Document Request List b.xlsx", "a.pdf", "b.pdf"}));
    for (const char* client : {"a", "b"}) {
        const auto book = corvane::read_source_workbook(
            (organizers.path() / ("Document Request List " + std::string(client) + ".xlsx"))
                .string());
        ASSERT_EQ(book->sheets.size(), 3u) << client;
        EXPECT_EQ(book->sheets[1].name, "Rates") << client;
        EXPECT_EQ(book->sheets[1].visibility, corvane::SheetVisibility::visible);
        ASSERT_EQ(book->sheets[1].cells->cells.size(), 2u) << client;
        EXPECT_EQ(book->sheets[1].cells->cells.at(1).number, 185) << client;
        EXPECT_EQ(book->sheets[2].name, "Internal") << client;
        EXPECT_EQ(book->sheets[2].visibility, corvane::SheetVisibility::hidden) << client;
    }
}

// Runs that read no row end with the no-data message in red, followed by the reason of each
// file, and the closing text, for every product.
struct NoDataCase {
    const char* name;
    const char* product;
    bool with_blank_pdf;
    const char* reasons;  // what follows the message
};
void PrintTo(const NoDataCase& c, std::ostream* os) {
    *os << c.name;
}

class NoData : public WindowRun, public testing::WithParamInterface<NoDataCase> {};

TEST_P(NoData, ShowsTheMessageAndTheReasonsInRed) {
    if (GetParam().with_blank_pdf) {
        fixture::PdfBuilder pdf;
        int page = pdf.add_page();
        pdf.add_text(page, "Not an organizer", 72, 72);
        pdf.save((organizers.path() / "blank.pdf").string());
    }
    run(GetParam().product);
    EXPECT_EQ(frame().current_organizer->text().toStdString(),
              std::string(corvane::error_message_no_data_found) + GetParam().reasons);
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("#FF4436", Qt::CaseInsensitive));
    EXPECT_EQ(frame().closing_message->text().toStdString(), corvane::closing_message());
    for (const auto& name : window_test::entries_of(organizers.path())) {
        EXPECT_EQ(name.find("Document Request List"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoData,
    testing::Values(NoDataCase{"blank_pdf_drake", "Drake", true,
                               "\n\nError: blank.pdf: no page is a Drake organizer form (0 of 1 "
                               "pages recognised)"},
                    NoDataCase{"blank_pdf_ultratax", "Ultratax", true,
                               "\n\nError: blank.pdf: no page is a Ultratax organizer form (0 of "
                               "1 pages recognised)"}),
    [](const auto& info) { return std::string(info.param.name); });

// "Process Organizers" with a product that has no reader names it in red, in place of the last
// run's outcome, and starts no run.
TEST_F(WindowRun, GoSystemIsNamedInRedAndStartsNoRun) {
    print_drake(organizers, {"a.pdf"});
    frame().checkbox_timestamp->setChecked(false);
    frame().combo_output_file_type->setCurrentText("csv");
    run("Drake");
    ASSERT_TRUE(frame().current_organizer->styleSheet().contains("#A8D5A3", Qt::CaseInsensitive));
    const auto files = window_test::entries_of(organizers.path());

    frame().combo_tax_software->setCurrentText("GoSystem Tax RS (In Development)");
    shown.clear();
    QTest::mouseClick(frame().button_process_organizers, Qt::LeftButton);

    EXPECT_FALSE(frame().run_in_progress());
    EXPECT_EQ(shown, std::vector<std::string>{"GoSystem Tax RS (In Development) organizers cannot "
                                              "be read yet; nothing was processed. [error]"});
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("#FF4436", Qt::CaseInsensitive));
    EXPECT_EQ(frame().closing_message->text(), "");
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    EXPECT_EQ(window_test::entries_of(organizers.path()), files);
}

// A folder chosen after a run that failed shows neither that run's outcome nor its closing text.
TEST_F(WindowRun, FolderChoiceAfterAFailedRunClearsItsOutcome) {
    fixture::PdfBuilder pdf;
    pdf.add_text(pdf.add_page(), "Not an organizer", 72, 72);
    pdf.save((organizers.path() / "blank.pdf").string());
    run("Drake");
    ASSERT_TRUE(frame().current_organizer->styleSheet().contains("#FF4436", Qt::CaseInsensitive));
    ASSERT_NE(frame().closing_message->text(), "");

    frame().set_path_to_organizers();
    EXPECT_EQ(frame().current_organizer->text(), "");
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("transparent"));
    EXPECT_EQ(frame().closing_message->text(), "");
}

// Every control that would change what the run reads or writes, in the order of the column.
std::vector<QWidget*> option_controls(app_organizers& f) {
    std::vector<QWidget*> controls = {f.combo_tax_software, f.button_path_to_organizers,
                                      f.combo_output_format, f.button_generate_checkbox_list};
    for (auto* box : f.filtered_list_frame->findChildren<QCheckBox*>())
        controls.push_back(box);
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.combo_output_file_type, f.button_attached_extra_sheets, f.button_clear_extra_sheets,
             f.document_file_name_override, f.checkbox_timestamp, f.checkbox_suppress_doc_label,
             f.checkbox_bold_doc_label, f.checkbox_debug, f.button_process_organizers}) {
        controls.push_back(w);
    }
    return controls;
}

// During a run every option control is disabled, and nothing done to the options (here even
// through the handlers and the widgets themselves) changes what the run writes: its list equals
// that of a run without the attempt. The controls come back when the run ends.
TEST_F(WindowRun, ARunWritesWhatItStartedWithWhateverIsDoneDuringIt) {
    print_drake(organizers, {"a.pdf", "b.pdf", "c.pdf"});
    TempFolder elsewhere;
    frame().combo_output_file_type->setCurrentText("csv");
    frame().checkbox_timestamp->setChecked(false);
    // A CSV list copies no extra sheets; the workbook only enables "No extra sheets".
    frame().choose_file = [](const QString&, const QString&) { return QString("/x/extra.xlsx"); };
    frame().set_path_to_extra_sheets();
    run("Drake");
    const auto list = organizers.path() / "Document Request List.csv";
    const std::string expected = window_test::read_file(list);
    ASSERT_NE(expected.find("Smith"), std::string::npos) << expected;
    std::filesystem::remove(list);

    std::vector<std::string> enabled_during;
    QObject::connect(&frame(), &app_organizers::status_shown, &app, [&](const QString& message) {
        if (!message.startsWith("Processing 2 of 3"))
            return;
        for (QWidget* control : option_controls(frame())) {
            if (control->isEnabled())
                enabled_during.push_back(control->objectName().toStdString());
        }
        // The clicks reach nothing; the handlers refuse; the widgets change, the run does not.
        QTest::mouseClick(frame().button_generate_checkbox_list, Qt::LeftButton);
        frame().combo_tax_software->setCurrentText("Lacerte");
        EXPECT_FALSE(frame().build_checkbox_filters_pages());
        frame().choose_folder = [&](const QString&) { return elsewhere.qstr(); };
        frame().set_path_to_organizers();
        frame().clear_extra_sheets();
        for (auto* box : frame().filtered_list_frame->findChildren<QCheckBox*>())
            box->setChecked(false);
        frame().combo_output_format->setCurrentText("One line per organizer");
        frame().combo_output_file_type->setCurrentText("xlsx");
        frame().document_file_name_override->setText("Other");
        frame().checkbox_timestamp->setChecked(true);
        frame().checkbox_suppress_doc_label->setChecked(true);
    });
    frame().set_path_to_organizers();
    press_process();
    ASSERT_TRUE(window_test::wait_for([this] { return !frame().run_in_progress(); }));

    EXPECT_EQ(enabled_during, std::vector<std::string>{});
    EXPECT_EQ(window_test::read_file(list), expected);
    EXPECT_EQ(window_test::entries_of(organizers.path()),
              (std::vector<std::string>{"Document Request List.csv", "a.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(frame().organizer_location(), folder());
    EXPECT_EQ(frame().extra_sheets(), "/x/extra.xlsx");
    for (QWidget* control : option_controls(frame()))
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

// The focus waits on the status line during a run and comes back to "Process Organizers";
// the next Space starts another run and never closes the window.
TEST_F(WindowRun, FocusStaysOnProcessOrganizers) {
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    print_drake(organizers, {"a.pdf", "b.pdf"});
    frame().checkbox_timestamp->setChecked(false);
    frame().combo_tax_software->setCurrentText("Drake");
    frame().set_path_to_organizers();
    std::vector<std::string> focus_during;
    QObject::connect(&frame(), &app_organizers::status_shown, &app, [&] {
        QWidget* focus = QApplication::focusWidget();
        focus_during.push_back(focus ? focus->objectName().toStdString() : "<none>");
    });

    frame().button_process_organizers->setFocus(Qt::TabFocusReason);
    for (int round = 1; round <= 2; ++round) {
        focus_during.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(frame().run_in_progress()) << round;
        ASSERT_TRUE(window_test::wait_for([this] { return !frame().run_in_progress(); }));
        EXPECT_EQ(focus_during, std::vector<std::string>(3, "current_organizer")) << round;
        EXPECT_EQ(QApplication::focusWidget(), frame().button_process_organizers) << round;
        EXPECT_TRUE(app.isVisible()) << round;
    }
    EXPECT_TRUE(questions.empty());
}

// Past its first lines the outcome counts the other organizers; it points to the support log
// only when that log was on for the run, and otherwise says how to get the full list.
class MoreOutcomeLines : public WindowRun, public testing::WithParamInterface<bool> {
  protected:
    void TearDown() override {
        if (frame().checkbox_debug->isChecked())
            frame().checkbox_debug->setChecked(false);
        corvane::logging::configure(spdlog::level::info);
    }
};

TEST_P(MoreOutcomeLines, PointToTheSupportLogOnlyWhenItIsOn) {
    const bool support_log = GetParam();
    const std::size_t later = corvane::outcome_lines_shown + 2;
    // Organizers of a later year: each is skipped, a warning of its own.
    const printer::DrakeClient next_year = printer::drake_sample_clients().at(4);
    for (std::size_t i = 0; i < later; ++i) {
        printer::print_drake_organizer(
            next_year, (organizers.path() / ("later" + std::to_string(i) + ".pdf")).string());
    }
    frame().combo_tax_software->setCurrentText("Drake");
    frame().set_path_to_organizers();
    frame().checkbox_debug->setChecked(support_log);
    ASSERT_EQ(frame().debug_checkbox(), support_log);
    press_process();
    ASSERT_TRUE(window_test::wait_for([this] { return !frame().run_in_progress(); }));

    const QStringList lines = frame().current_organizer->text().split('\n');
    ASSERT_GT(lines.size(), 1);
    const std::string log_path = folder() + "organizer.log";
    EXPECT_EQ(lines.back().toStdString(),
              support_log ? "… and 2 more (see the support log " + log_path + ")"
                          : "… and 2 more organizers (for the full list, tick \"Create Logs for "
                            "Support\" and process again)");
    EXPECT_EQ(lines.filter(QRegularExpression("^Skipped: later")).size(),
              static_cast<qsizetype>(corvane::outcome_lines_shown));
    if (support_log) {
        EXPECT_EQ(
            window_test::count_of(window_test::read_file(log_path), "WARNING - Skipped: later"),
            static_cast<int>(later));
    }
}

INSTANTIATE_TEST_SUITE_P(SupportLog, MoreOutcomeLines, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "log_on" : "log_off");
});

TEST_F(WindowRun, SecondPressDuringARunStartsNothing) {
    print_drake(organizers, {"a.pdf", "b.pdf"});
    frame().combo_tax_software->setCurrentText("Drake");
    frame().checkbox_timestamp->setChecked(false);
    frame().set_path_to_organizers();
    frame().start_handler_preparing_data();
    ASSERT_TRUE(frame().run_in_progress());
    frame().start_handler_preparing_data();  // as a press that got past the disabled button
    ASSERT_TRUE(window_test::wait_for([this] { return !frame().run_in_progress(); }));
    int processing_first = 0;
    for (const auto& s : shown)
        processing_first += s.rfind("Processing 1 of 2", 0) == 0;
    EXPECT_EQ(processing_first, 1);
}

// Closing during a run, by "Cancel/Close App" or by the window's close button, asks first.
struct CloseCase {
    const char* name;
    bool by_button;
    bool stop;  // the answer
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseDuringARun : public WindowRun, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringARun, AsksAndStopsOnlyOnYes) {
    print_drake(organizers, {"a.pdf", "b.pdf", "c.pdf"});
    frame().combo_output_file_type->setCurrentText("csv");
    frame().checkbox_timestamp->setChecked(false);
    stop_answer = GetParam().stop;
    // The close comes while the second file is being read: it is queued while the worker waits
    // for its "Processing 2 of 3" message, so it is handled before the worker's next message,
    // and the run cannot reach its end before the close.
    const bool by_button = GetParam().by_button;
    QObject::connect(&frame(), &app_organizers::status_shown, &app,
                     [this, by_button](const QString& message) {
                         if (!message.startsWith("Processing 2 of 3"))
                             return;
                         QMetaObject::invokeMethod(
                             &app,
                             [this, by_button] {
                                 if (by_button)
                                     frame().button_cancel->click();
                                 else
                                     app.close();
                             },
                             Qt::QueuedConnection);
                     });
    frame().combo_tax_software->setCurrentText("Drake");
    frame().set_path_to_organizers();
    press_process();

    ASSERT_TRUE(window_test::wait_for(
        [this] { return !questions.empty() && (!app.isVisible() || !frame().run_in_progress()); }));
    EXPECT_EQ(questions.size(), 1u);
    if (GetParam().stop) {
        // The close returned only after the worker was joined; nothing was written.
        EXPECT_FALSE(app.isVisible());
        EXPECT_FALSE(frame().run_in_progress());
        EXPECT_EQ(window_test::entries_of(organizers.path()),
                  (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
        for (const auto& s : shown) {
            EXPECT_EQ(s.find("Data exported"), std::string::npos) << s;
            EXPECT_EQ(s.find(corvane::error_message_no_data_found), std::string::npos) << s;
        }
        EXPECT_EQ(frame().closing_message->text(), "");
    } else {
        // The run went on to its end and wrote the list; the window stays.
        EXPECT_TRUE(app.isVisible());
        EXPECT_EQ(
            window_test::entries_of(organizers.path()),
            (std::vector<std::string>{"Document Request List.csv", "a.pdf", "b.pdf", "c.pdf"}));
        ASSERT_FALSE(shown.empty());
        // The printed c.pdf holds no request item, which the outcome names.
        EXPECT_EQ(shown.back(),
                  "Data exported to " + folder() +
                      "/Document Request List\n\nNo request items found: c.pdf [strong]");
        EXPECT_EQ(frame().closing_message->text().toStdString(), corvane::closing_message());
        EXPECT_FALSE(frame().run_progress->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseDuringARun,
                         testing::Values(CloseCase{"button_yes", true, true},
                                         CloseCase{"button_no", true, false},
                                         CloseCase{"window_yes", false, true},
                                         CloseCase{"window_no", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flag that one thread sets and another waits for (two minutes at most).
class Flag {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(2), [this] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// "Yes" to the close question at each stage of a run: once it is given nothing is written, and
// a list that a member of staff edited stays as it is; the question says what the run had
// written before it was asked.
struct StopCase {
    const char* name;
    const char* layout;
    const char* close_at_status;  // the close comes while this status is shown, or
    int close_at_write_point;     // when the run reaches its n-th write point
    const char* edited;           // a list of that name, edited by hand before the run
    bool edited_stays;
    std::vector<std::string> written;  // the lists that the run wrote before the question
    int files_in_question;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopAnsweredYes : public WindowRun, public testing::WithParamInterface<StopCase> {};

TEST_P(StopAnsweredYes, WritesNothingOnceGiven) {
    const StopCase& c = GetParam();
    print_drake(organizers, {"a.pdf", "b.pdf", "c.pdf"});
    organizers.write(c.edited, "edited by hand\n");
    frame().combo_output_file_type->setCurrentText("csv");
    frame().checkbox_timestamp->setChecked(false);
    frame().combo_output_format->setCurrentText(c.layout);

    const auto close_later = [this] {
        QMetaObject::invokeMethod(
            &app, [this] { app.close(); }, Qt::QueuedConnection);
    };
    Flag question_open;
    if (c.close_at_status) {
        QObject::connect(&frame(), &app_organizers::status_shown, &app,
                         [&](const QString& message) {
                             if (message.startsWith(c.close_at_status))
                                 close_later();
                         });
    }
    std::atomic<int> write_points{0};
    frame().at_run_write_point = [&] {
        if (++write_points != c.close_at_write_point)
            return;
        close_later();
        // Held here until the question is open.
        EXPECT_TRUE(question_open.wait());
    };
    // The answer waits until the run stands at its next write point, or has ended.
    while_asked = [&] {
        question_open.set();
        EXPECT_TRUE(window_test::wait_for(
            [this] { return frame().run_output_held() || !frame().run_in_progress(); }));
    };
    frame().combo_tax_software->setCurrentText("Drake");
    frame().set_path_to_organizers();
    press_process();
    ASSERT_TRUE(window_test::wait_for([this] { return !app.isVisible(); }));

    EXPECT_FALSE(frame().run_in_progress());
    std::vector<std::string> expected = {"a.pdf", "b.pdf", "c.pdf", c.edited};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(window_test::entries_of(organizers.path()), expected);
    EXPECT_EQ(window_test::read_file(organizers.path() / c.edited) == "edited by hand\n",
              c.edited_stays);
    const std::string question =
        c.files_in_question == 0
            ? "A run is in progress. Stop it and close? Nothing will be written."
            : "A run is in progress and has already written " +
                  std::to_string(c.files_in_question) + " file into " + folder() +
                  ". Stop it and close? Nothing more will be written.";
    EXPECT_EQ(questions, std::vector<std::string>{question});
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StopAnsweredYes,
    testing::Values(
        // Asked while the second file is read; the run reaches its export behind the question.
        StopCase{"while_reading",
                 "One line per entry",
                 "Processing 2 of 3",
                 0,
                 "Document Request List.csv",
                 true,
                 {},
                 0},
        // Asked while the files of the clients are written, the first one written already: its
        // second write point is the first client's file, its third the second client's.
        StopCase{"while_writing",
                 "Separate Excel Files By Each Client",
                 nullptr,
                 3,
                 "Document Request List b.csv",
                 true,
                 {"Document Request List a.csv"},
                 1},
        // Asked once the list is written and its outcome shown: the run replaced the edited list
        // before, as the question says.
        StopCase{"after_the_list",
                 "One line per entry",
                 "Data exported",
                 0,
                 "Document Request List.csv",
                 false,
                 {},
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRun, DestroyingTheWindowDuringARunJoinsTheWorker) {
    print_drake(organizers, {"a.pdf", "b.pdf"});
    frame().checkbox_timestamp->setChecked(false);
    {
        App second;
        second.app_frame()->choose_folder = [this](const QString&) { return organizers.qstr(); };
        second.app_frame()->combo_tax_software->setCurrentText("Drake");
        second.app_frame()->set_path_to_organizers();
        second.app_frame()->start_handler_preparing_data();
        ASSERT_TRUE(second.app_frame()->run_in_progress());
    }  // destroyed at once, with the worker running or waiting on the window thread
    QCoreApplication::processEvents();
    EXPECT_EQ(window_test::entries_of(organizers.path()),
              (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

}  // namespace
