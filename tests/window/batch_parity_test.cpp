// The batch mode and the window run the same run and export code: for the same folder and the
// same options they write the same list, sheet for sheet and cell for cell.

#include <sstream>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "main/batch.h"
#include "main/window/app.h"
#include "main/window/app_organizers.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "window_support.h"
#include "workbook/workbook_reader.h"

namespace {

using window_test::TempFolder;

// One case pairs the same settings in two vocabularies: the window_ fields hold the exact texts of
// drop-down items, the batch_ fields the short names put into BatchOptions. A drop-down that is
// not editable ignores a text it does not list, so a misspelt window text leaves its previous
// choice in force.
struct ParityCase {
    const char* name;
    const char* window_product;
    const char* batch_product;
    void (*print_samples)(const std::filesystem::path&);
    const char* window_layout;
    const char* batch_layout;
    bool suppress_labels;
    bool bold_labels;
    // A checklist item left out in both runs ("" for none): its text in the window's checklist
    // begins with this form name.
    const char* unchecked_form;
};

// GoogleTest accepts only unique names of letters, digits and underscores here, so the names of
// the cases have no spaces.
std::string print_name(const testing::TestParamInfo<ParityCase>& info) {
    return info.param.name;
}

// Each case gets a new fixture and so a folder of its own. Members are destroyed in reverse order,
// organizers before keep_cwd.
class WindowAndBatch : public testing::TestWithParam<ParityCase> {
  protected:
    window_test::KeepWorkingFolder keep_cwd;
    TempFolder organizers;
};

// Every sheet of a written workbook as (name, header texts, rows).
std::vector<std::string> dump_workbook(const std::filesystem::path& path) {
    // One string per sheet, in workbook order, so a missing, additional or moved sheet also makes
    // two dumps differ.
    std::vector<std::string> dump;
    for (const auto& sheet : corvane::read_workbook(path.string())) {
        std::ostringstream out;
        out << "sheet " << sheet.name << '\n';
        for (const auto& cell : sheet.header)
            out << cell.text_form() << " | ";
        out << '\n';
        if (sheet.rows) {
            // Cell kinds count too: a number must not become text in one of the two.
            for (const auto& row : sheet.rows->rows()) {
                for (const auto& cell : row) {
                    // The index of the held kind comes first: two cells that both read 5 but hold
                    // different kinds dump as, say, 0:5 and 1:5.
                    out << cell.value().index() << ':' << cell.text_form() << " | ";
                }
                out << '\n';
            }
        }
        dump.push_back(out.str());
    }
    return dump;
}

// Both runs read the samples from one folder and write their lists back into it; only the prefixes
// Window and Batch keep the results apart.
TEST_P(WindowAndBatch, WriteTheSameList) {
    const ParityCase& c = GetParam();
    c.print_samples(organizers.path());

    {
        // The inner scope destroys the window before the batch run starts.
        corvane::App app;
        app.show();
        auto& frame = *app.app_frame();
        // The hook answers with the test's folder instead of asking a user, so it has to be in
        // place before set_path_to_organizers runs.
        frame.choose_folder = [this](const QString&) { return organizers.qstr(); };
        frame.combo_tax_software->setCurrentText(c.window_product);
        frame.set_path_to_organizers();
        frame.combo_output_format->setCurrentText(c.window_layout);
        frame.combo_output_file_type->setCurrentText("xlsx");
        frame.document_file_name_override->setText("Window");
        // The box is ticked by default; without this the file would not have the fixed name
        // Window.xlsx that is looked up below.
        frame.checkbox_timestamp->setChecked(false);
        frame.checkbox_suppress_doc_label->setChecked(c.suppress_labels);
        frame.checkbox_bold_doc_label->setChecked(c.bold_labels);
        if (*c.unchecked_form) {
            int unticked = 0;
            for (auto* box : frame.filtered_list_frame->findChildren<QCheckBox*>()) {
                // The separator makes the whole form name match: "W-2" would not also untick an
                // item that begins with "W-2G | ".
                if (box->text().startsWith(QString(c.unchecked_form) + " | ")) {
                    box->setChecked(false);
                    ++unticked;
                }
            }
            ASSERT_EQ(unticked, 1) << "the checklist has no item " << c.unchecked_form;
        }
        ASSERT_TRUE(frame.button_process_organizers->isEnabled());
        frame.button_process_organizers->click();
        // The run goes on after click() returns, so the files are complete and the window may go
        // only once it has ended.
        ASSERT_TRUE(window_test::wait_for([&] { return !frame.run_in_progress(); }));
    }

    corvane::BatchOptions options;
    options.folder = organizers.str();
    options.product = c.batch_product;
    options.layout = c.batch_layout;
    options.file_type = "xlsx";
    options.prefix = "Batch";
    options.timestamp = false;
    options.suppress_labels = c.suppress_labels;
    options.bold_labels = c.bold_labels;
    if (*c.unchecked_form)
        options.uncheck.push_back(c.unchecked_form);
    std::ostringstream out, err;
    corvane::run_batch(options, out, err);

    if (std::string(c.batch_layout) == "client") {
        // One file per client: "{prefix} {file name}.xlsx" from both, with the same contents.
        std::vector<std::string> window_files, batch_files;
        for (const auto& name : window_test::entries_of(organizers.path())) {
            // rfind with position 0 tests for a prefix. "Window " has 7 characters and "Batch " 6,
            // so "Window Smith.xlsx" and "Batch Smith.xlsx" both leave "Smith.xlsx".
            if (name.rfind("Window ", 0) == 0)
                window_files.push_back(name.substr(7));
            if (name.rfind("Batch ", 0) == 0)
                batch_files.push_back(name.substr(6));
        }
        // Two empty lists would compare equal, so at least one file is required first.
        ASSERT_FALSE(window_files.empty()) << err.str();
        // The comparison includes order, so it relies on entries_of giving both groups in the same
        // relative order.
        ASSERT_EQ(window_files, batch_files);
        for (const auto& name : window_files) {
            EXPECT_EQ(dump_workbook(organizers.path() / ("Window " + name)),
                      dump_workbook(organizers.path() / ("Batch " + name)))
                << name;
        }
        return;
    }
    const auto window_list = organizers.path() / "Window.xlsx";
    const auto batch_list = organizers.path() / "Batch.xlsx";
    ASSERT_TRUE(std::filesystem::exists(window_list));
    ASSERT_TRUE(std::filesystem::exists(batch_list)) << err.str();
    const auto window_dump = dump_workbook(window_list);
    ASSERT_FALSE(window_dump.empty());
    EXPECT_GT(window_dump.front().size(), 200u) << "the list holds the samples' rows";
    EXPECT_EQ(window_dump, dump_workbook(batch_list));
}

// The last three values of each case are suppress_labels, bold_labels and unchecked_form, in that
// order.
INSTANTIATE_TEST_SUITE_P(
    Products, WindowAndBatch,
    testing::Values(
        ParityCase{"DrakeEntriesOneItemUnticked", "Drake", "drake", printer::print_drake_samples,
                   "One line per entry", "entry", false, false, "Interest and Dividends"},
        ParityCase{"DrakeOrganizerBold", "Drake", "drake", printer::print_drake_samples,
                   "One line per organizer", "organizer", false, true, ""},
        ParityCase{"AxcessEntriesSuppressed", "CCH Axcess Tax", "axcess",
                   printer::print_cch_samples, "One line per entry", "entry", true, false, ""},
        ParityCase{"ProSystemPerClient", "CCH ProSystem fx Tax", "prosystem",
                   printer::print_cch_samples, "Separate Excel Files By Each Client", "client",
                   false, false, ""},
        ParityCase{"LacerteOrganizer", "Lacerte", "lacerte", printer::print_lacerte_samples,
                   "One line per organizer", "organizer", false, false, ""},
        ParityCase{"UltraTaxEntries", "Ultratax", "ultratax", printer::print_ultratax_samples,
                   "One line per entry", "entry", false, true, ""}),
    print_name);

}  // namespace
