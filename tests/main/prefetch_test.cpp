// Reading ahead changes nothing a run does: the lists written, the status texts and the option
// reads are the same with the reading threads as without, also when options change mid-run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "main/batch.h"
#include "main/products.h"
#include "main/run.h"
#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "reading/document_prefetch.h"
#include "workbook/workbook_reader.h"

namespace {

namespace fs = std::filesystem;
using main_test::read_file;
using main_test::RecordingView;
using main_test::TempFolder;

struct Product {
    const char* batch_name;
    const char* window_text;
    void (*print_samples)(const fs::path&);
};

const Product products[] = {
    {"drake", "Drake", printer::print_drake_samples},
    {"axcess", "CCH Axcess Tax", printer::print_cch_samples},
    {"lacerte", "Lacerte", printer::print_lacerte_samples},
    {"ultratax", "Ultratax", printer::print_ultratax_samples},
};

// The product's samples, and a file that is no PDF (its reader fails while it is read ahead).
void print_organizers(const Product& product, const TempFolder& folder) {
    product.print_samples(folder.path());
    folder.write("damaged.pdf", "%PDF-1.7 cut short");
}

// Moves what a run wrote into the organizer folder to `name`, a subfolder the run does not list.
fs::path move_outputs(const TempFolder& folder, const std::string& name) {
    const fs::path target = folder / name;
    fs::create_directory(target);
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.is_regular_file() && entry.path().extension() != ".pdf")
            fs::rename(entry.path(), target / entry.path().filename());
    }
    return target;
}

// Every output file of two runs: the same names; CSV byte for byte, XLSX sheet for sheet and
// cell for cell (kind and value).
void expect_same_outputs(const fs::path& without, const fs::path& with) {
    std::vector<std::string> names, other_names;
    for (const auto& e : fs::directory_iterator(without))
        names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(with))
        other_names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(other_names.begin(), other_names.end());
    ASSERT_EQ(names, other_names);
    ASSERT_FALSE(names.empty()) << "the run wrote nothing";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        if (fs::path(name).extension() == ".csv") {
            EXPECT_EQ(read_file(without / name), read_file(with / name));
            continue;
        }
        const auto sheets = corvane::read_workbook((without / name).string());
        const auto other = corvane::read_workbook((with / name).string());
        ASSERT_EQ(sheets.size(), other.size());
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            SCOPED_TRACE(sheets[i].name);
            EXPECT_EQ(sheets[i].name, other[i].name);
            EXPECT_EQ(sheets[i].header, other[i].header);
            EXPECT_EQ(sheets[i].rows, other[i].rows);
            EXPECT_FALSE(sheets[i].is_empty());
        }
    }
}

using BatchCase = std::tuple<int, const char*, const char*>;  // product, layout, file type

class PrefetchBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(PrefetchBatchTest, WritesTheSameListWithReadingThreadsAsWithout) {
    const auto& [product_index, layout, file_type] = GetParam();
    const Product& product = products[product_index];
    TempFolder folder;
    print_organizers(product, folder);

    auto run = [&](int threads, std::string& out, std::string& err) {
        corvane::BatchOptions options;
        options.folder = folder.path().string();
        options.product = product.batch_name;
        options.layout = layout;
        options.file_type = file_type;
        options.timestamp = false;
        options.reading_threads = threads;
        const auto run = main_test::run_batch_captured(options);
        out = run.out;
        err = run.err;
        return run.status;
    };
    std::string out_without, err_without, out_with, err_with;
    const int status_without = run(1, out_without, err_without);
    const fs::path without = move_outputs(folder, "without");
    const int status_with = run(3, out_with, err_with);
    const fs::path with = move_outputs(folder, "with");

    EXPECT_EQ(status_with, status_without);
    // The same outcome and counts; only the seconds of the summary may differ.
    const auto without_seconds = [](const std::string& out) {
        return out.substr(0, out.rfind(" pages in "));
    };
    EXPECT_EQ(without_seconds(out_with), without_seconds(out_without));
    EXPECT_EQ(main_test::outcome_of(out_with), main_test::outcome_of(out_without));
    // The same progress lines in the same order, and the same kinds of warning and error
    // records: a reading thread may meet a damaged file, and warn about it, before the run
    // shows that file, and the run opens it once more itself.
    const auto split = [](const std::string& err) {
        std::pair<std::vector<std::string>, std::vector<std::string>> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            (line.rfind("Processing ", 0) == 0 ? lines.first : lines.second).push_back(line);
        std::sort(lines.second.begin(), lines.second.end());
        lines.second.erase(std::unique(lines.second.begin(), lines.second.end()),
                           lines.second.end());
        return lines;
    };
    EXPECT_EQ(split(err_with), split(err_without)) << err_with << "\n" << err_without;
    EXPECT_NE(out_without.find("damaged.pdf"), std::string::npos)
        << "the damaged file's failure is missing from: " << out_without;
    expect_same_outputs(without, with);
}

std::string case_name(const ::testing::TestParamInfo<BatchCase>& info) {
    return std::string(products[std::get<0>(info.param)].batch_name) + "_" +
           std::get<1>(info.param) + "_" + std::get<2>(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryProductAndLayout, PrefetchBatchTest,
                         ::testing::Combine(::testing::Range(0, 4),
                                            ::testing::Values("entry", "organizer", "client"),
                                            ::testing::Values("xlsx", "csv")),
                         case_name);

// A view that also records every option read, in order, with the value it gave.
class OptionRecordingView : public RecordingView {
  public:
    std::vector<std::string> get_checkbox_filter_pages() override {
        calls.push_back("read: selection");
        return RecordingView::get_checkbox_filter_pages();
    }
    std::string output_format() override {
        calls.push_back("read: layout " + layout);
        return layout;
    }
    bool supress_doc_label_checkbox() override {
        calls.push_back(std::string("read: suppress ") + (suppress ? "on" : "off"));
        return suppress;
    }
    std::string year_version() override {
        calls.push_back("read: year");
        return year;
    }
};

const std::string per_entry = "One line per entry";
const std::string per_organizer = "One line per organizer";

struct SwitchRun {
    std::vector<std::string> calls;
    fs::path outputs;
};

// One run over the folder; the layout goes from `first` to `later` once the second file is
// announced (as a user would switch it while the first file is read), and the suppress-label
// box is ticked for the third file on.
SwitchRun run_with_switch(const Product& product, const TempFolder& folder, int threads,
                          const std::string& first, const std::string& later,
                          const std::string& outputs) {
    corvane::set_reading_threads(threads);
    OptionRecordingView view;
    view.product_text = product.window_text;
    view.folder = folder.location();
    for (const auto& entry : corvane::product_for_window_text(product.window_text)->checklist())
        view.selection.push_back(entry.list_value);
    view.layout = first;
    view.on_message = [&](RecordingView& v, const RecordingView::Message& m) {
        if (m.text.rfind("Processing 2 of ", 0) == 0)
            v.layout = later;
        if (m.text.rfind("Processing 3 of ", 0) == 0)
            v.suppress = true;
    };
    corvane::handler_preparing_data(view);
    corvane::set_reading_threads(0);
    return {view.calls, move_outputs(folder, outputs)};
}

class PrefetchOptionSwitchTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(PrefetchOptionSwitchTest, LaterFilesFollowTheChangedOptionsAsWithoutReadingAhead) {
    const Product& product = products[std::get<0>(GetParam())];
    const bool to_organizer = std::get<1>(GetParam());
    const std::string first = to_organizer ? per_entry : per_organizer;
    const std::string later = to_organizer ? per_organizer : per_entry;
    TempFolder folder;
    print_organizers(product, folder);

    const SwitchRun without = run_with_switch(product, folder, 1, first, later, "without");
    const SwitchRun with = run_with_switch(product, folder, 3, first, later, "with");
    // The same progress texts, page progress, option reads and outcome, in the same order.
    EXPECT_EQ(with.calls, without.calls);
    expect_same_outputs(without.outputs, with.outputs);

    // The switch did change the list: a run that keeps the first options writes another one.
    const SwitchRun unchanged = run_with_switch(product, folder, 3, first, first, "unchanged");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(without.outputs))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(read_file(without.outputs / names[0]), read_file(unchanged.outputs / names[0]));
}

INSTANTIATE_TEST_SUITE_P(EveryProductBothWays, PrefetchOptionSwitchTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(products[std::get<0>(info.param)].batch_name) +
                                    (std::get<1>(info.param) ? "_to_organizer" : "_to_entry");
                         });

}  // namespace
