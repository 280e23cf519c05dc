#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/run.h"
#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"

namespace {

using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;

struct SampleSet {
    std::string product;  // the batch mode's product name
    std::function<void(const std::filesystem::path&)> print;
};

const std::vector<SampleSet>& sample_sets() {
    static const std::vector<SampleSet> sets = {
        {"drake", printer::print_drake_samples},
        {"axcess", printer::print_cch_samples},
        {"lacerte", printer::print_lacerte_samples},
        {"ultratax", printer::print_ultratax_samples},
    };
    return sets;
}

// Every product's printed samples, read by every product's reader: the right reader writes a
// list with entries, every other reader recognises nothing and the run ends with the no-data
// message. This shows that no reader takes another product's pages for its own forms.
TEST(CrossProduct, OnlyTheRightReaderFindsEntriesInAProductsOrganizers) {
    for (const auto& samples : sample_sets()) {
        TempFolder folder;
        samples.print(folder.path());
        for (const auto& reader : sample_sets()) {
            SCOPED_TRACE(samples.product + " organizers read as " + reader.product);
            corvane::BatchOptions options;
            options.folder = folder.path().string();
            options.product = reader.product;
            options.file_type = "csv";
            options.timestamp = false;
            const auto run = main_test::run_batch_captured(options);

            const int status = run.status;

            const auto list = folder / "Document Request List.csv";
            if (reader.product == samples.product) {
                // Some sample sets hold an organizer that fails on purpose, which turns the
                // outcome into the "error" style; the list is written all the same.
                EXPECT_EQ(run.out.rfind("Data exported to " + folder.path().string() +
                                            "//Document Request List",
                                        0),
                          0u)
                    << run.out;
                EXPECT_NE(status, corvane::exit_usage);
                const auto rows = parse_csv(read_file(list));
                EXPECT_GT(rows.size(), 5u);
                std::filesystem::remove(list);
            } else {
                // Every organizer the reader could not use is named below the message.
                EXPECT_EQ(status, corvane::exit_failed);
                const std::string outcome = main_test::outcome_of(run.out);
                EXPECT_EQ(outcome.rfind(std::string(corvane::error_message_no_data_found), 0), 0u)
                    << run.out;
                const auto lines = std::count(outcome.begin(), outcome.end(), '\n');
                std::size_t files = 0;
                for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                    files += entry.path().extension() == ".pdf" ? 1 : 0;
                EXPECT_GE(static_cast<std::size_t>(lines), files + 1) << run.out;
                EXPECT_FALSE(std::filesystem::exists(list));
            }
        }
    }
}

}  // namespace
