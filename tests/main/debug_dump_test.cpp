// Every reader's debug dump (print_all_data_in_self): nothing below the debug level; at it, the
// identity and every category table between two rules, in the reader's own words and order.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.h"
#include "main/products.h"
#include "main_test_support.h"
#include "printed_organizers.h"

namespace {

using main_test::TempFolder;
using namespace main_test::printed;

// Captures a reader's log records as "{level} - {message}" for the life of the object.
class CapturedLog {
  public:
    // The logger comes from the registry by name, so the sink is attached to the same object the
    // reader logs to. The level is read before anything changes it, which lets the destructor put
    // it back.
    explicit CapturedLog(const std::string& logger)
        : log_(corvane::logging::get(logger)),
          level_(log_->level()),
          sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
        // The pattern is set on this sink alone, so the logger's other sinks keep their own
        // format. The test splits the text on exactly this shape.
        sink_->set_pattern("%l - %v");
        log_->sinks().push_back(sink_);
    }
    // The logger outlives this object and the sink writes into text_, so the sink has to leave the
    // logger before text_ is destroyed. The erase compares pointers and so removes just this one.
    ~CapturedLog() {
        std::erase(log_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
        log_->set_level(level_);
    }
    void set_level(spdlog::level::level_enum level) { log_->set_level(level); }
    // Returns what was logged since the last call and empties the buffer, so the info and debug
    // dumps are checked apart.
    std::string take() {
        std::string text = text_.str();
        text_.str("");
        return text;
    }

  private:
    // Declared ahead of sink_, which keeps a reference to it, and log_ ahead of level_, which is
    // read from it. Members are built in this order and destroyed in reverse.
    std::ostringstream text_;
    std::shared_ptr<spdlog::logger> log_;
    spdlog::level::level_enum level_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

struct DumpCase {
    const Product* product;
    const char* logger;
    // An empty string stands for a line that holds the level and no text after it.
    std::vector<std::string> records;  // the dump's records, less the tables under them
    std::string item_row;              // the W-2's row in its table
};

// GoogleTest finds this by argument lookup and shows the product's name in place of the raw bytes
// of the case.
void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.product->name;
}

class DebugDump : public testing::TestWithParam<DumpCase> {};

TEST_P(DebugDump, OnlyAtTheDebugLevelFramesTheIdentityAndEveryTable) {
    const DumpCase& c = GetParam();
    TempFolder folder;
    c.product->print(folder, c.product->good_file, Shape::one_item);
    const corvane::ProductEntry* entry = corvane::product_for_batch_name(c.product->name);
    ASSERT_NE(entry, nullptr);
    // Every checklist value is selected, so the choice of forms cannot keep the W-2 out of the
    // tables.
    std::vector<std::string> selection;
    for (const auto& item : entry->checklist())
        selection.push_back(item.list_value);
    auto reader = entry->construct(nullptr, c.product->good_file, folder.location(), selection);
    reader->process_document_from_organizer();
    entry->clean_up(*reader);

    // The capture starts after reading and clean-up, so records logged by those steps cannot mix
    // with the dump's.
    CapturedLog log(c.logger);
    log.set_level(spdlog::level::info);
    reader->print_all_data_in_self();
    EXPECT_EQ(log.take(), "");
    log.set_level(spdlog::level::debug);
    reader->print_all_data_in_self();
    const std::string text = log.take();

    // A record starts a line with its level; the lines of a table follow the record it ends.
    std::vector<std::string> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The prefix is eight characters long, so "debug - year: 2024" gives the record "year:
        // 2024". Lines without it belong to a table and are not collected.
        if (line.rfind("debug - ", 0) == 0)
            records.push_back(line.substr(8));
        // Without this check a record logged at one of these levels would pass for a table line
        // and go unnoticed.
        for (const char* other : {"trace - ", "info - ", "warning - ", "error - "})
            EXPECT_NE(line.rfind(other, 0), 0u) << line;
    }
    EXPECT_EQ(records, c.records) << text;
    // The newlines on both sides make the row match whole lines, not a part of a longer one.
    EXPECT_NE(text.find("\n" + c.item_row + "\n"), std::string::npos) << text;
}

// The frame line. The axcess and ultratax dumps log a title record before the first one.
const std::string rule(45, '+');

// Records are compared exactly, so a changed label, order or table in a reader's dump needs the
// same change here. The product's name becomes the test's suffix and has to be unique. The
// ultratax item row spans two lines, the header and the value below it.
INSTANTIATE_TEST_SUITE_P(
    EveryReader, DebugDump,
    testing::Values(
        DumpCase{
            &lacerte,
            corvane::logging::lacerte_logger,
            {rule, "file_name_without_extension: Org-1-Good", "client_number: 1",
             "client_name: None", "year: 2024", "dataframe_form_info:",
             "dataframe_wages_pension_gambling:", "dataframe_interest_dividends:", "dataframe_k1:",
             "dataframe_schedule_c:", "dataframe_schedule_e:", "dataframe_schedule_f:",
             "dataframe_itemized_deductions:", "dataframe_direct_deposits:", rule},
            "10, 13.1, 13.2 | W-2 | Acme"},
        DumpCase{&drake,
                 corvane::logging::drake_logger,
                 {rule, "good", "", "2024", "dataframe_form_info", "", "dataframe_schedule_e", "",
                  "dataframe_k1", "", "dataframe_schedule_c", "", "dataframe_schedule_f", "",
                  "dataframe_w2", "", "dataframe_interest_dividends", "", rule},
                 "W-2 | Acme"},
        DumpCase{
            &axcess,
            corvane::logging::cch_logger,
            {"Outputing data in self", rule, "file_name_without_extension = 2024 X1 Good",
             "client_number = 17", "client_name = ANN LEE", "year = 2024", "dataframe_form_info",
             "dataframe_schedule_e", "dataframe_k1", "dataframe_schedule_c", "dataframe_schedule_f",
             "dataframe_wages_pension_gambling", "dataframe_interest_dividends",
             "dataframe_brokerage_statement", "dataframe_deductions", "dataframe_tax_payments",
             "dataframe_misc_income", rule},
            "3A | W2 | T | Acme"},
        DumpCase{&ultratax,
                 corvane::logging::ultratax_logger,
                 {"Printing all data in self",
                  rule,
                  "File Name: good",
                  "Client Name: Lee , Ann",
                  "Year: 2024",
                  "Form Info Data:",
                  "",
                  "Rent Data:",
                  "",
                  "K-1 Data:",
                  "",
                  "Schedule C Data:",
                  "",
                  "Schedule F Data:",
                  "",
                  "W-2 Data:",
                  "",
                  "1099 and Broker Data:",
                  "",
                  "Schedule A Data:",
                  "",
                  "Income Summary Data:",
                  "",
                  "Interest and Dividends Summary Data:",
                  "",
                  rule},
                 "Employer Name\nAcme"}),
    [](const auto& info) { return info.param.product->name; });

}  // namespace
