// The handlers of the window's controls: folder choice, checklist, workbook choice, support log,
// a failing mapping file, and "Cancel/Close App".

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "base/logging.h"
#include "main/window/app.h"
#include "main/window/app_organizers.h"
#include "reading/mapping_file.h"
#include "window_support.h"

namespace {

using corvane::App;
using corvane::app_organizers;
using window_test::TempFolder;

// Small mapping files, one checklist per product, so that every product's list is told apart.
// Optional forms are listed by "order", so each file lists them out of order on purpose.
void write_mappings(const TempFolder& folder) {
    // The "required" entry stays out of the checklist, and the others are sorted by "order".
    // Interest (1), Wages (2) and Schedule C (3) are therefore expected, although the file starts
    // with Client Information and Wages.
    folder.write("drake.json", R"({
        "Client Information": {"form_label": "S_TPINFO.LD", "required": true},
        "Wages": {"form_label": "S_INC.LD", "required": false, "order": 2},
        "Interest": {"form_label": "S_INC2.LD", "required": false, "order": 1},
        "Schedule C": {"form_label": "S_C.LD", "required": false, "order": 3}})");
    // Both CCH products read this file. Dependents is required and has no "order", so the list
    // built from it holds the single item "K-1 Partnership | K1-1".
    folder.write("cch.json", R"({
        "K-1 Partnership": {"form_label": "K1-1", "required": false, "order": 1},
        "Dependents": {"form_label": "2", "required": true}})");
    // These entries carry "form_id" where the other files have "form_label". Either value ends up
    // after the bar in the item text, as in "Farm | 60".
    folder.write("lacerte.json", R"({
        "Rental": {"form_id": "50", "required": false, "order": 2},
        "Farm": {"form_id": "60", "required": false, "order": 1}})");
    folder.write("ultratax.json", R"({
        "Brokerage": {"form_label": "B-1", "required": false, "order": 1}})");
}

// Reduces the frame's stored entries to their display texts, so that they can be compared with the
// same expected lists as the texts of the check boxes.
std::vector<std::string> texts_of(const std::vector<corvane::ChecklistEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& e : entries)
        texts.push_back(e.list_value);
    return texts;
}

// The check boxes that the checklist frame shows, in order.
std::vector<QCheckBox*> shown_boxes(const app_organizers& f) {
    // Walks the layout by index, which gives the boxes from top to bottom. A layout item without a
    // widget yields null and the cast passes null on, so spacers and other widgets are skipped.
    // The pointers are good until the next rebuild, which replaces the boxes, so fetch them again
    // after it.
    std::vector<QCheckBox*> boxes;
    QLayout* column = f.filtered_list_frame->widget()->layout();
    for (int i = 0; i < column->count(); ++i) {
        if (auto* box = qobject_cast<QCheckBox*>(column->itemAt(i)->widget()))
            boxes.push_back(box);
    }
    return boxes;
}

std::vector<std::string> shown_texts(const app_organizers& f) {
    std::vector<std::string> texts;
    for (auto* box : shown_boxes(f))
        texts.push_back(box->text().toStdString());
    return texts;
}

// An empty checklist counts as all ticked. A test that must also know that a list was built has to
// compare the texts as well.
bool all_ticked(const app_organizers& f) {
    for (auto* box : shown_boxes(f)) {
        if (!box->isChecked())
            return false;
    }
    return true;
}

// Expected items in the sequence given by "order", with the required entry left out. A change to
// the mapping text in write_mappings has to be repeated here.
const std::vector<std::string> drake_items = {"Interest | S_INC2.LD", "Wages | S_INC.LD",
                                              "Schedule C | S_C.LD"};
const std::vector<std::string> lacerte_items = {"Farm | 60", "Rental | 50"};

// Fixture with a shown window, its own mapping files and a scripted folder chooser. The tests call
// the frame's handlers or click its buttons, then compare labels, buttons and checklist. The
// window is constructed before SetUp writes the mappings, which works because a mapping file is
// read when a checklist is built; some tests rewrite or remove one later for the same reason.
class WindowHandlers : public testing::Test {
  protected:
    void SetUp() override {
        write_mappings(mappings);
        corvane::set_mappings_folder_override(mappings.path());
        app.show();
        // Replaces the folder chooser, so that no dialog waits for a user. It notes where the
        // chooser would open and hands out the queued answers from the front. With nothing queued
        // it returns a null string, which the handler takes as a cancelled choice.
        frame().choose_folder = [this](const QString& start) {
            folder_starts.push_back(start);
            QString answer = folder_answers.empty() ? QString() : folder_answers.front();
            if (!folder_answers.empty())
                folder_answers.erase(folder_answers.begin());
            return answer;
        };
    }
    // The override is set through a free function and would outlast the fixture. It is cleared
    // here, while the mappings folder object still exists, because members are destroyed after
    // TearDown.
    void TearDown() override { corvane::set_mappings_folder_override({}); }

    app_organizers& frame() { return *app.app_frame(); }
    // Runs the folder handler directly with exactly one answer, dropping whatever was still
    // queued. A null string stands for a cancelled chooser.
    void choose(const QString& folder) {
        folder_answers = {folder};
        frame().set_path_to_organizers();
    }

    // Members are destroyed in reverse order: the window goes first, then the answers and folders
    // that its chooser callback and handlers use, and this one last. Choosing a folder changes the
    // working folder of the whole process, so keep this member ahead of the temporary folders and
    // the window.
    window_test::KeepWorkingFolder keep_cwd;
    TempFolder mappings;
    TempFolder organizers;
    std::vector<QString> folder_answers;
    std::vector<QString> folder_starts;  // where each folder chooser opened
    App app;
};

// Two of the five files count: a.pdf, and B.PDF once its name is in lower case. The name "pdf" has
// no dot before it, and report.pdf.bak ends in another extension although it contains ".pdf".
TEST_F(WindowHandlers, FolderChoiceCountsPdfsByLowerCaseName) {
    organizers.write("a.pdf", "x");
    organizers.write("B.PDF", "x");
    organizers.write("notes.txt", "x");
    organizers.write("pdf", "x");
    organizers.write("report.pdf.bak", "x");
    frame().combo_tax_software->setCurrentText("Drake");

    choose(organizers.qstr());

    // The handler appends a slash to the chosen folder. Both the stored location and the label
    // carry it.
    const std::string location = organizers.str() + "/";
    EXPECT_EQ(frame().organizer_location(), location);
    EXPECT_EQ(frame().label_organizer_location->text().toStdString(),
              "Found 2 PDFs at " + location);
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    // The folder becomes the working folder.
    EXPECT_EQ(std::filesystem::current_path(), organizers.path());
    // The checklist is built for the chosen product, every box ticked.
    EXPECT_EQ(shown_texts(frame()), drake_items);
    EXPECT_TRUE(all_ticked(frame()));
}

// What a cancelled folder choice must leave alone.
struct FolderState {
    // Empty until a first folder is chosen, which is the state in the first case of the cancel
    // test.
    std::optional<std::string> location;
    QString label;
    bool process_enabled;
    bool path_enabled;
    std::vector<std::string> items;
    std::vector<bool> ticks;
    QString working_folder;

    // The defaulted comparison covers the fields as declared, so a field added here is compared
    // without further work. It still has to be filled in folder_state and, if wanted in messages,
    // printed in PrintTo.
    bool operator==(const FolderState&) const = default;
};
// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as FolderState. It prints the number of items but neither their texts nor the ticks;
// two states that differ just there look alike in a failure message.
void PrintTo(const FolderState& s, std::ostream* os) {
    *os << s.location.value_or("<none>") << " | " << s.label.toStdString() << " | process "
        << s.process_enabled << " | path " << s.path_enabled << " | " << s.items.size()
        << " items | " << s.working_folder.toStdString();
}

// The values are matched to the fields of FolderState by position, so both must keep the same
// order.
FolderState folder_state(const app_organizers& f) {
    return {f.organizer_location(),
            f.label_organizer_location->text(),
            f.button_process_organizers->isEnabled(),
            f.button_path_to_organizers->isEnabled(),
            shown_texts(f),
            f.filtered_checkbox_list(),
            QDir::currentPath()};
}

TEST_F(WindowHandlers, CancelledFolderChoiceChangesNothing) {
    frame().combo_tax_software->setCurrentText("Drake");
    const struct {
        const char* name;
        bool chosen_before;
    } cases[] = {{"before any choice", false}, {"after a choice", true}};
    for (const auto& c : cases) {
        if (c.chosen_before) {
            organizers.write("a.pdf", "x");
            choose(organizers.qstr());
            ASSERT_TRUE(frame().button_process_organizers->isEnabled()) << c.name;
            // Rebuilding ticks the boxes again. With "Wages | S_INC.LD" unticked first, a
            // cancelled choice that rebuilt the checklist would show up as a changed tick.
            shown_boxes(frame())[1]->setChecked(false);
        }
        const FolderState before = folder_state(frame());

        choose(QString());  // cancelled
        EXPECT_EQ(folder_state(frame()), before) << c.name;
    }
    // A later choice works as before.
    choose(organizers.qstr());
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    // The second case left one box unticked, so finding them ticked shows that this choice did
    // rebuild the list.
    EXPECT_TRUE(all_ticked(frame()));
}

// Both choosers open in the organizer folder once one is chosen, in the home folder before.
TEST_F(WindowHandlers, ChoosersStartInTheOrganizerFolder) {
    std::vector<QString> file_starts;
    // Returns a null string, so the workbook choice is cancelled each time and just its starting
    // folder is noted. The callback refers to locals of this test and must not run after the body
    // ends.
    frame().choose_file = [&](const QString& start, const QString&) {
        file_starts.push_back(start);
        return QString();
    };
    TempFolder second;
    // The rows depend on each other: a row's expected start results from the answers before it.
    // The second row still expects the home folder and answers with the first folder, which the
    // third row then expects.
    const struct {
        const char* name;
        QString expected_start;
        QString chosen;  // the answer of the folder chooser; empty: cancelled
    } cases[] = {
        {"no folder yet", QDir::homePath(), QString()},
        {"still none after a cancel", QDir::homePath(), organizers.qstr()},
        {"the first folder", organizers.qstr(), second.qstr()},
        {"the second folder", second.qstr(), QString()},
        {"still the second after a cancel", second.qstr(), QString()},
    };
    for (const auto& c : cases) {
        folder_starts.clear();
        file_starts.clear();
        // The workbook chooser must come before choose(), which may change the folder. In the
        // second row the other order would open it in the organizer folder instead of the home
        // folder.
        frame().set_path_to_extra_sheets();
        choose(c.chosen);
        EXPECT_EQ(file_starts, std::vector<QString>{c.expected_start}) << c.name;
        EXPECT_EQ(folder_starts, std::vector<QString>{c.expected_start}) << c.name;
    }
}

TEST_F(WindowHandlers, ButtonRunsTheFolderChooser) {
    organizers.write("a.pdf", "x");
    // The answer is queued without calling choose(), so the location can be set by nothing but the
    // click reaching the handler.
    folder_answers = {organizers.qstr()};
    QTest::mouseClick(frame().button_path_to_organizers, Qt::LeftButton);
    EXPECT_EQ(frame().organizer_location(), organizers.str() + "/");
}

TEST_F(WindowHandlers, EachProductTakesItsReadersChecklist) {
    // Each list differs from those of the other mapping files, so a product that read the wrong
    // file would fail. The two CCH products expect the same list because they share cch.json.
    const struct {
        const char* product;
        std::vector<std::string> items;
    } cases[] = {
        {"CCH Axcess Tax", {"K-1 Partnership | K1-1"}},
        {"CCH ProSystem fx Tax", {"K-1 Partnership | K1-1"}},
        {"Drake", drake_items},
        {"Lacerte", lacerte_items},
        {"Ultratax", {"Brokerage | B-1"}},
    };
    for (const auto& c : cases) {
        frame().combo_tax_software->setCurrentText(c.product);
        ASSERT_TRUE(frame().build_checkbox_filters_pages()) << c.product;
        EXPECT_EQ(shown_texts(frame()), c.items) << c.product;
        // The stored entries are checked beside the visible boxes, since both must hold the same
        // items in the same order for a tick to be matched to its entry.
        EXPECT_EQ(texts_of(frame().checkbox_list()), c.items) << c.product;
        EXPECT_EQ(frame().filtered_checkbox_list(), std::vector<bool>(c.items.size(), true));
    }
}

TEST_F(WindowHandlers, SwitchingProductDoesNotRebuildUntilRefresh) {
    frame().combo_tax_software->setCurrentText("Drake");
    choose(organizers.qstr());
    ASSERT_EQ(shown_texts(frame()), drake_items);

    frame().combo_tax_software->setCurrentText("Lacerte");
    EXPECT_EQ(shown_texts(frame()), drake_items);
    // The selection follows the list that was built, not the product now named in the combo box.
    EXPECT_EQ(frame().get_checkbox_filter_pages(), drake_items);

    QTest::mouseClick(frame().button_generate_checkbox_list, Qt::LeftButton);
    EXPECT_EQ(shown_texts(frame()), lacerte_items);
}

TEST_F(WindowHandlers, GoSystemRefreshShowsTheLastListTickedAgain) {
    // Before any build the list is empty.
    frame().combo_tax_software->setCurrentText("GoSystem Tax RS (In Development)");
    // This product brings no checklist of its own. Building still succeeds and shows whatever list
    // was stored last, here none.
    ASSERT_TRUE(frame().build_checkbox_filters_pages());
    EXPECT_TRUE(shown_texts(frame()).empty());

    frame().combo_tax_software->setCurrentText("Lacerte");
    frame().build_checkbox_filters_pages();
    // Farm is unticked so that the refresh has something to undo. The same items come back, but in
    // boxes that start ticked.
    shown_boxes(frame())[0]->setChecked(false);

    frame().combo_tax_software->setCurrentText("GoSystem Tax RS (In Development)");
    QTest::mouseClick(frame().button_generate_checkbox_list, Qt::LeftButton);
    EXPECT_EQ(shown_texts(frame()), lacerte_items);
    EXPECT_TRUE(all_ticked(frame()));
}

TEST_F(WindowHandlers, UntickedItemsLeaveTheSelectionUntilRefresh) {
    frame().combo_tax_software->setCurrentText("Drake");
    frame().build_checkbox_filters_pages();
    // These pointers serve for unticking the first and third boxes. The rebuild further down
    // removes the boxes, so the variable must not be used after it.
    auto boxes = shown_boxes(frame());
    ASSERT_EQ(boxes.size(), 3u);
    boxes[0]->setChecked(false);
    boxes[2]->setChecked(false);

    // The flags run parallel to the list: index 1 alone is true, and index 1 of Drake's items is
    // Wages, the one item left in the selection.
    EXPECT_EQ(frame().filtered_checkbox_list(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(frame().get_checkbox_filter_pages(), std::vector<std::string>{"Wages | S_INC.LD"});

    frame().build_checkbox_filters_pages();
    EXPECT_TRUE(all_ticked(frame()));
    EXPECT_EQ(frame().get_checkbox_filter_pages(), drake_items);
    // The old boxes are gone, not hidden behind the new ones.
    EXPECT_EQ(shown_boxes(frame()).size(), 3u);
    // findChildren searches the whole object tree, also for boxes that are hidden or no longer in
    // the layout, which shown_boxes would miss. Leftovers from the first build would raise the
    // count above 3.
    EXPECT_EQ(frame().filtered_list_frame->findChildren<QCheckBox*>().size(), 3);
}

// After every rebuild the checklist shows its first item, wherever it was scrolled to.
TEST_F(WindowHandlers, RebuiltChecklistShowsItsFirstItem) {
    // The outer JSON object is left open here; the loop appends entries and the closing brace is
    // added when the file is written. The required entry does not reach the checklist, so exactly
    // the 20 numbered forms are expected.
    std::string drake = R"({"Client Information": {"form_label": "S_TPINFO.LD", "required": true})";
    for (int i = 1; i <= 20; ++i) {
        drake += ", \"Form " + std::to_string(i) + "\": {\"form_label\": \"F" + std::to_string(i) +
                 "\", \"required\": false, \"order\": " + std::to_string(i) + "}";
    }
    mappings.write("drake.json", drake + "}");
    frame().combo_tax_software->setCurrentText("Drake");
    QScrollBar* bar = frame().filtered_list_frame->verticalScrollBar();
    QWidget* viewport = frame().filtered_list_frame->viewport();
    // The new boxes are shown and the list is taller than its frame.
    const auto laid_out = [&] {
        // Qt lays out new widgets later, from the event loop. Until then the scroll bar's maximum
        // may still be 0, and moving to the end would do nothing.
        return window_test::wait_for([&] {
            const auto boxes = shown_boxes(frame());
            return boxes.size() == 20u && boxes.back()->isVisible() && bar->maximum() > 0;
        });
    };

    const struct {
        const char* name;
        std::function<void()> rebuild;
    } cases[] = {
        {"refresh button",
         [&] { QTest::mouseClick(frame().button_generate_checkbox_list, Qt::LeftButton); }},
        {"folder choice", [&] { choose(organizers.qstr()); }},
    };
    for (const auto& c : cases) {
        frame().build_checkbox_filters_pages();
        ASSERT_TRUE(laid_out()) << c.name;
        bar->setValue(bar->maximum());
        // A bar that had not moved would make the later checks for 0 pass without proving
        // anything.
        ASSERT_GT(bar->value(), 0) << c.name;

        c.rebuild();
        // At its top at once, not only once the emptied list has been laid out.
        EXPECT_EQ(bar->value(), 0) << c.name;
        ASSERT_TRUE(laid_out()) << c.name;
        // Checked a second time because the layout sets a new scroll range, and the position must
        // still be at the top after that.
        EXPECT_EQ(bar->value(), 0) << c.name;
        const auto boxes = shown_boxes(frame());
        // The bar's value alone does not tell where the first box is. Its position is converted to
        // viewport coordinates and must lie between 0 and the visible height.
        const int top = boxes.front()->mapTo(viewport, QPoint(0, 0)).y();
        EXPECT_GE(top, 0) << c.name;
        EXPECT_LT(top, viewport->height()) << c.name;
    }
}

TEST_F(WindowHandlers, FailingMappingFileIsShownAndWindowStaysUsable) {
    frame().combo_tax_software->setCurrentText("Drake");
    frame().build_checkbox_filters_pages();
    ASSERT_EQ(shown_texts(frame()), drake_items);

    // "Wages" lacks its "required" key here, which makes the whole file fail. A good Drake list
    // was shown just before, so the empty checklist below also proves that the old items are not
    // kept.
    mappings.write("drake.json", R"({"Wages": {"form_label": "S_INC.LD", "order": 1}})");
    organizers.write("a.pdf", "x");
    choose(organizers.qstr());

    // The checklist is empty; the label and the button follow the folder that the next run
    // reads.
    EXPECT_TRUE(shown_texts(frame()).empty());
    EXPECT_TRUE(frame().get_checkbox_filter_pages().empty());
    const std::string location = organizers.str() + "/";
    EXPECT_EQ(frame().organizer_location(), location);
    EXPECT_EQ(frame().label_organizer_location->text().toStdString(),
              "Found 1 PDFs at " + location);
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    // The reason is shown in the status line in red.
    const QString status = frame().current_organizer->text();
    // The message must say what failed and also name the key at fault, so that a user can find the
    // entry in the mapping file.
    EXPECT_TRUE(status.contains("checklist could not be built")) << status.toStdString();
    EXPECT_TRUE(status.contains("Required value for key 'Wages' does not exist in the mapping"))
        << status.toStdString();
    EXPECT_TRUE(frame().current_organizer->styleSheet().contains("#FF4436", Qt::CaseInsensitive));

    // Another product still works, and the failure leaves the status line.
    frame().combo_tax_software->setCurrentText("Lacerte");
    choose(organizers.qstr());
    EXPECT_EQ(shown_texts(frame()), lacerte_items);
    EXPECT_TRUE(frame().button_process_organizers->isEnabled());
    // A successful build has to clear the earlier error, or the line would go on reporting a
    // failure for a list that is now shown.
    EXPECT_EQ(frame().current_organizer->text(), "");
}

TEST_F(WindowHandlers, MissingMappingFileIsShown) {
    std::filesystem::remove(mappings.path() / "ultratax.json");
    frame().combo_tax_software->setCurrentText("Ultratax");
    // A file that cannot be found is reported through the return value and the status line, which
    // names the file; the handler lets no exception out.
    EXPECT_FALSE(frame().build_checkbox_filters_pages());
    EXPECT_TRUE(frame().current_organizer->text().contains("ultratax.json"));
    EXPECT_TRUE(shown_texts(frame()).empty());
}

// A cancelled chooser keeps the workbook chosen before, as the folder chooser keeps its folder;
// "No extra sheets" clears it. The label always names what the next run copies.
TEST_F(WindowHandlers, ExtraSheetsChoiceCancelAndClear) {
    std::vector<QString> filters;
    QString answer = "/data/clients/extra.xlsx";
    // The answer is captured by reference, so assigning to the variable later changes what the
    // next click receives. The filter is recorded to check the file types offered.
    frame().choose_file = [&](const QString&, const QString& filter) {
        filters.push_back(filter);
        return answer;
    };
    EXPECT_FALSE(frame().button_clear_extra_sheets->isEnabled());
    QTest::mouseClick(frame().button_attached_extra_sheets, Qt::LeftButton);
    EXPECT_EQ(filters, std::vector<QString>{"Excel files (*.xlsx *.xls)"});
    EXPECT_EQ(frame().extra_sheets(), "/data/clients/extra.xlsx");
    EXPECT_EQ(frame().label_extra_sheets_location->text(), "Selected /data/clients/extra.xlsx");
    EXPECT_TRUE(frame().button_clear_extra_sheets->isEnabled());

    answer = QString();  // cancelled
    QTest::mouseClick(frame().button_attached_extra_sheets, Qt::LeftButton);
    EXPECT_EQ(frame().extra_sheets(), "/data/clients/extra.xlsx");
    EXPECT_EQ(frame().label_extra_sheets_location->text(), "Selected /data/clients/extra.xlsx");
    EXPECT_TRUE(frame().button_clear_extra_sheets->isEnabled());

    QTest::mouseClick(frame().button_clear_extra_sheets, Qt::LeftButton);
    // Clearing leaves no value at all rather than an empty path, and the button that clears is
    // disabled again because there is nothing left to clear.
    EXPECT_FALSE(frame().extra_sheets().has_value());
    EXPECT_EQ(frame().label_extra_sheets_location->text(), "No file selected");
    EXPECT_FALSE(frame().button_clear_extra_sheets->isEnabled());
}

// A folder without PDF files cannot be processed, and says so; a folder with some can.
TEST_F(WindowHandlers, FolderWithoutPdfsDisablesProcessing) {
    TempFolder empty;
    empty.write("notes.txt", "x");
    organizers.write("a.pdf", "x");
    frame().combo_tax_software->setCurrentText("Drake");
    // The empty folder comes twice: first with the button not yet enabled, then after a folder
    // that enabled it, so the handler must also switch it off again. The folders are held by
    // reference and must outlive the table.
    const struct {
        const char* name;
        const TempFolder& folder;
        QString label;
        bool process;
    } cases[] = {
        {"no PDF", empty, "Found 0 PDFs at " + empty.qstr() + "/\nNo PDF files in this folder.",
         false},
        {"one PDF", organizers, "Found 1 PDFs at " + organizers.qstr() + "/", true},
        {"no PDF after one", empty,
         "Found 0 PDFs at " + empty.qstr() + "/\nNo PDF files in this folder.", false},
    };
    for (const auto& c : cases) {
        choose(c.folder.qstr());
        EXPECT_EQ(frame().label_organizer_location->text(), c.label) << c.name;
        EXPECT_EQ(frame().button_process_organizers->isEnabled(), c.process) << c.name;
    }
}

// Tab goes through the controls top to bottom, the checklist's boxes in their place, and
// stops only where it shows its focus.
TEST_F(WindowHandlers, TabFollowsTheScreenTopToBottom) {
    app.activateWindow();
    // Keyboard focus needs an active window. Without one QApplication::focusWidget() can be null,
    // and the key clicks below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    frame().combo_tax_software->setCurrentText("Drake");
    // Tab skips disabled controls. One PDF enables "Process Organizers", so that it appears among
    // the stops.
    organizers.write("a.pdf", "x");
    choose(organizers.qstr());  // the checklist is built after the other controls
    frame().choose_file = [](const QString&, const QString&) { return QString("/x/extra.xlsx"); };
    frame().set_path_to_extra_sheets();  // "No extra sheets" is enabled
    ASSERT_TRUE(window_test::wait_for([this] {
        const auto boxes = shown_boxes(frame());
        return !boxes.empty() && boxes.back()->isVisible();
    }));

    frame().combo_tax_software->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops;
    // Collects the focused widget, then presses Tab, until focus is back at the first stop. The
    // limit of 40 ends the loop if focus gets caught in a circle that leaves out the first
    // control; 17 stops are expected.
    do {
        stops.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } while (QApplication::focusWidget() != stops.front() && stops.size() < 40);

    std::vector<std::string> names;
    for (QWidget* w : stops)
        names.push_back(w->objectName().toStdString());
    ASSERT_EQ(names,
              (std::vector<std::string>{
                  "combo_tax_software", "button_path_to_organizers", "combo_output_format",
                  "button_generate_checkbox_list", "checklist_item", "checklist_item",
                  "checklist_item", "combo_output_file_type", "button_attached_extra_sheets",
                  "button_clear_extra_sheets", "document_file_name_override", "checkbox_timestamp",
                  "checkbox_suppress_doc_label", "checkbox_bold_doc_label", "checkbox_debug",
                  "button_process_organizers", "button_cancel"}));
    // Top to bottom on the screen.
    QWidget* column = frame().scroll_area->widget();
    // Positions are taken relative to the scrolled column, not the window, so they stay comparable
    // when the area scrolls to follow the focus.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        EXPECT_GT(stops[i]->mapTo(column, QPoint(0, 0)).y(),
                  stops[i - 1]->mapTo(column, QPoint(0, 0)).y())
            << names[i];
    }
}

// Enter and Space press the focused button; the four buttons have mnemonics (Alt and the
// underlined letter).
TEST_F(WindowHandlers, KeysPressButtons) {
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool focus_first;  // on "Set path to organizers"
    } cases[] = {
        {"enter", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"space", Qt::Key_Space, Qt::NoModifier, true},
        {"alt+s", Qt::Key_S, Qt::AltModifier, false},
    };
    for (const auto& c : cases) {
        folder_starts.clear();
        // Focus is parked on another button, so the Alt+S row shows that the mnemonic works
        // without focus. If a key pressed the focused Cancel button instead, the window would
        // close and the visibility check would fail.
        frame().button_cancel->setFocus();
        if (c.focus_first)
            frame().button_path_to_organizers->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(),
                  c.focus_first ? frame().button_path_to_organizers : frame().button_cancel)
            << c.name;
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        // A mnemonic presses its button a moment later, as the button shows the press.
        EXPECT_TRUE(window_test::wait_for([&] { return !folder_starts.empty(); })) << c.name;
        // One press must open the chooser once, so a key handled twice is caught. No answer is
        // queued, so the choice counts as cancelled and changes nothing for the next row.
        EXPECT_EQ(folder_starts.size(), 1u) << c.name;
        EXPECT_TRUE(app.isVisible()) << c.name;
    }
    // The ampersand marks the letter used with Alt. The letters S, R, E and P differ, which
    // matters for the two labels that both begin with "Set path to".
    const struct {
        QPushButton* button;
        QString text;
    } mnemonics[] = {
        {frame().button_path_to_organizers, "&Set path to organizers"},
        {frame().button_generate_checkbox_list, "&Refresh Items Checklist"},
        {frame().button_attached_extra_sheets, "Set path to &extra sheets"},
        {frame().button_process_organizers, "&Process Organizers"},
    };
    for (const auto& m : mnemonics)
        EXPECT_EQ(m.button->text(), m.text);
}

TEST_F(WindowHandlers, CancelButtonClosesTheWindowWithoutAskingWhenIdle) {
    int asked = 0;
    // Counts the questions and answers false. With no run going the window must close without
    // consulting it, so the count stays 0.
    frame().confirm_stop_run = [&](const QString&) {
        ++asked;
        return false;
    };
    app.show();
    ASSERT_TRUE(app.isVisible());
    QTest::mouseClick(frame().button_cancel, Qt::LeftButton);
    EXPECT_FALSE(app.isVisible());
    EXPECT_EQ(asked, 0);
}

// The support log follows the working folder at the moment it is ticked.
class SupportLog : public WindowHandlers {
  protected:
    // Logging is reached through free functions and outlives the window. The box is unticked while
    // the frame still exists, so that a support log does not stay open into the next test; the
    // base class then clears the mappings override.
    void TearDown() override {
        if (frame().checkbox_debug->isChecked())
            frame().checkbox_debug->setChecked(false);
        corvane::logging::configure(spdlog::level::info);
        WindowHandlers::TearDown();
    }
};

TEST_F(SupportLog, TickUntickTickAppendsInTheChosenFolder) {
    TempFolder start;
    // The working folder is first set to another place, then moved by the folder choice. The log
    // must appear in the second one and not in the first.
    QDir::setCurrent(start.qstr());
    choose(organizers.qstr());

    frame().checkbox_debug->setChecked(true);
    EXPECT_TRUE(frame().debug_checkbox());
    const auto log_path = organizers.path() / "organizer.log";
    ASSERT_TRUE(std::filesystem::exists(log_path));
    EXPECT_FALSE(std::filesystem::exists(start.path() / "organizer.log"));
    std::string log = window_test::read_file(log_path);
    // The expected lines start at the logger's name, leaving out whatever precedes it in the
    // record.
    const std::string started =
        " - root - INFO - Logging Started Organizer Excel Exporter v.2024.0.5\n";
    const std::string stamp =
        " - root - INFO - Timestamp: " + std::to_string(corvane::logging::startup_timestamp()) +
        "\n";
    EXPECT_EQ(window_test::count_of(log, started), 1) << log;
    EXPECT_EQ(window_test::count_of(log, stamp), 1) << log;
    EXPECT_EQ(window_test::count_of(log, "Year: 2024"), 0) << log;  // a debug record at info

    frame().checkbox_debug->setChecked(false);
    corvane::logging::root()->info("written nowhere");
    // The second tick must append. The startup timestamp is the same both times, so each of the
    // two lines goes from one occurrence to two, while a file opened afresh would hold one.
    frame().checkbox_debug->setChecked(true);
    log = window_test::read_file(log_path);
    EXPECT_EQ(window_test::count_of(log, started), 2) << log;
    EXPECT_EQ(window_test::count_of(log, stamp), 2) << log;
    EXPECT_EQ(window_test::count_of(log, "written nowhere"), 0) << log;
}

// A support log that cannot be opened (here a folder stands where the file would go) is shown
// in red and the box does not stay ticked; the console outputs stay as they were.
TEST_F(SupportLog, ALogThatCannotBeOpenedIsShownInRedAndUnticksTheBox) {
    TempFolder start;
    // A folder with the log's name makes opening the file fail without relying on access rights.
    std::filesystem::create_directory(start.path() / "organizer.log");
    QDir::setCurrent(start.qstr());
    // The spy must exist before the box is ticked, because it records signals from its creation
    // on.
    QSignalSpy shown(&frame(), &app_organizers::status_shown);

    frame().checkbox_debug->setChecked(true);

    EXPECT_FALSE(frame().checkbox_debug->isChecked());
    EXPECT_FALSE(frame().debug_checkbox());
    // The handler unticks the box itself after the failure. That second change of state must not
    // send another status message.
    ASSERT_EQ(shown.count(), 1);
    const std::string message = shown[0][0].toString().toStdString();
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // checks the beginning of the message and leaves the rest open.
    EXPECT_EQ(message.rfind("Error: The support log organizer.log could not be opened", 0), 0u)
        << message;
    EXPECT_EQ(shown[0][1].toString(), QStringLiteral("error"));
    EXPECT_EQ(frame().current_organizer->text().toStdString(), message);
    EXPECT_TRUE(std::filesystem::is_directory(start.path() / "organizer.log"));

    // Ticking again once the place is free opens the log as usual.
    std::filesystem::remove(start.path() / "organizer.log");
    frame().checkbox_debug->setChecked(true);
    EXPECT_TRUE(frame().checkbox_debug->isChecked());
    EXPECT_TRUE(std::filesystem::is_regular_file(start.path() / "organizer.log"));
    // The count is still 1 from the failure: opening the log successfully sends no status message.
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SupportLog, TickedBeforeAnyFolderWritesInTheStartFolder) {
    TempFolder start;
    QDir::setCurrent(start.qstr());
    frame().checkbox_debug->setChecked(true);
    EXPECT_TRUE(std::filesystem::exists(start.path() / "organizer.log"));

    // Choosing a folder later does not move an open support log.
    choose(organizers.qstr());
    // This record is written after the working folder has changed. It must land in the log already
    // open in the start folder, where it is counted once, and no second file may appear in the
    // chosen folder.
    corvane::logging::root()->info("after the folder choice");
    EXPECT_FALSE(std::filesystem::exists(organizers.path() / "organizer.log"));
    EXPECT_EQ(window_test::count_of(window_test::read_file(start.path() / "organizer.log"),
                                    "after the folder choice"),
              1);
}

}  // namespace
