// Processing runs started from the window: the bridge that carries the worker's calls onto the
// window thread, full runs over printed organizers, the outcome styles, and closing the window
// while a run is under way.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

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
    EXPECT_FALSE(frame().button_process_organizers->isEnabled());
    EXPECT_FALSE(frame().button_path_to_organizers->isEnabled());

    on_worker([&] { bridge.set_run_buttons_enabled(true); });
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    EXPECT_TRUE(frame().button_path_to_organizers->isEnabled());
}

TEST_F(Bridge, ReadsTheOptionsAsTheyStandAtEachRead) {
    RunBridge bridge(&frame());
    frame().combo_tax_software->setCurrentText("Lacerte");
    frame().combo_output_format->setCurrentText("One line per organizer");
    frame().combo_output_file_type->setCurrentText("csv");
    frame().document_file_name_override->setText("Smith/Jones: 2024?");
    frame().checkbox_timestamp->setChecked(false);
    frame().checkbox_suppress_doc_label->setChecked(true);
    frame().checkbox_bold_doc_label->setChecked(true);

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

    // A change between two reads shows in the second.
    frame().combo_output_format->setCurrentText("One line per entry");
    on_worker([&] { format = bridge.output_format(); });
    EXPECT_EQ(format, "One line per entry");
}

TEST_F(Bridge, OnceClosingChangesAreDroppedAndReadsAnswerFromTheSnapshot) {
    RunBridge bridge(&frame());
    frame().combo_output_format->setCurrentText("One line per organizer");
    frame().current_organizer->setText("before");
    bridge.begin_closing();
    EXPECT_TRUE(bridge.stop_requested());
    frame().combo_output_format->setCurrentText("One line per entry");

    std::string format;
    on_worker([&] {
        bridge.update_current_message("after", "strong");
        bridge.set_page_progress("after");
        bridge.set_closing_message("after");
        bridge.set_run_buttons_enabled(true);
        format = bridge.output_format();
    });
    EXPECT_EQ(format, "One line per organizer");
    EXPECT_EQ(frame().current_organizer->text(), "before");
    EXPECT_EQ(frame().closing_message->text(), "");
    EXPECT_FALSE(frame().button_process_organizers->isEnabled());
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
        frame().confirm_stop_run = [this] {
            ++asked;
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
    int asked = 0;            // questions before closing during a run
    bool stop_answer = true;  // their answer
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
    testing::Values(NoDataCase{"empty_folder_drake", "Drake", false, ""},
                    NoDataCase{"blank_pdf_drake", "Drake", true,
                               "\n\nError: blank.pdf: no page is a Drake organizer form (0 of 1 "
                               "pages recognised)"},
                    NoDataCase{"blank_pdf_ultratax", "Ultratax", true,
                               "\n\nError: blank.pdf: no page is a Ultratax organizer form (0 of "
                               "1 pages recognised)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRun, GoSystemChangesNothingButTheButtons) {
    print_drake(organizers, {"a.pdf"});
    run("GoSystem Tax RS (In Development)");
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(frame().current_organizer->text(), "");
    EXPECT_EQ(frame().closing_message->text(), "");
    EXPECT_EQ(window_test::entries_of(organizers.path()), std::vector<std::string>{"a.pdf"});
}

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
        [this] { return asked > 0 && (!app.isVisible() || !frame().run_in_progress()); }));
    EXPECT_EQ(asked, 1);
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
