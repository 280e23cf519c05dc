#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "lacerte_test_support.h"
#include "main/batch.h"
#include "main/main_test_support.h"
#include "printer/print_lacerte.h"
#include "reading/mapping_file.h"
#include "resources/zov_document_list.h"
#include "resources/zov_lacerte_organizer.h"
#include "support/printed_samples.h"

namespace {

using lacerte_test::TempFolder;
using printer::LacerteClient;

// The sort key of each form number that leads to entries.
const std::map<std::string, double> form_key = {
    {"3, 6", 3},    {"10, 13.1, 13.2", 10}, {"11, 12", 11},      {"16", 16}, {"18", 18},
    {"19", 19},     {"20.1,20.2", 20.1},    {"20.3,20.4", 20.3}, {"25", 25}, {"25 p2", 25.2},
    {"25 p3", 25.3}};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// The document texts that a practice expects from a printed organizer: one per printed item,
// repeated schedule pages and repeated payers once, deductions and deposits as printed, in
// form-number order and then by text.
std::vector<std::string> expected_documents(const LacerteClient& client, bool suppress) {
    const auto mapping = corvane::load_mapping_file("lacerte.json");
    struct Entry {
        double key;
        std::string sorted;  // label, bar, blank, name: the text that is ordered
        std::string shown;
    };
    std::vector<Entry> entries;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& page : client.pages) {
        const std::string id = mapping.at(page.form_name).at("form_id").get<std::string>();
        if (id == "1" || id == "1 p2")
            continue;
        std::string number;
        for (const auto& [name, value] : page.values) {
            if (name == "No.") {
                number = value;
                continue;
            }
            if (value.empty())
                continue;
            std::string label = name, kept_label;
            bool repeatable = false;
            if (id == "3, 6") {
                entries.push_back({3, replace_all(name, "[[YEAR]]", "2023"),
                                   replace_all(name, "[[YEAR]]", "2023")});
                continue;
            }
            if (id == "16" || id == "18" || id == "19") {
                const std::map<std::string, std::pair<std::string, std::string>> schedules = {
                    {"16", {"Business Name", "Business: "}},
                    {"18", {"Description of Property", ""}},
                    {"19", {"Principal Product", "Farm: "}}};
                const auto& [keyword, kept] = schedules.at(id);
                if (name != keyword)
                    continue;
                if (!seen.insert({id, number, value}).second)
                    continue;
                if (!kept.empty()) {
                    entries.push_back({form_key.at(id), kept + value, kept + value});
                    continue;
                }
                label = "Rent & Royalties";
            } else if (id.rfind("25", 0) == 0) {
                repeatable = true;
            }
            if (!repeatable && !seen.insert({id, name, value}).second)
                continue;
            entries.push_back(
                {form_key.at(id), label + "| " + value, suppress ? value : label + ": " + value});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.sorted) < std::tie(b.key, b.sorted);
    });
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.shown);
    return out;
}

struct Identity {
    std::string file, number, tp_first, tp_last, tp_email, sp_first, sp_last, sp_email;
};

// The organizers the run reads: the one without a form "1" page is skipped.
const std::vector<Identity> read_organizers = {
    {"Organizer-1001-Smith", "1001", "John A.", "Smith", "john.smith@example.com", "Mary B.",
     "Smith", "mary.smith@example.com"},
    {"2023 Organizer-1002-Garcia-Lopez", "1002", "Carlos", "Garcia", "cgarcia@example.net", "Ana",
     "Lopez", "ana.lopez@example.net"},
    {"Organizer-1003-Nguyen", "1003", "Linh T.", "Nguyen", "linh.nguyen@example.org", "", "", ""},
    {"Organizer-1005-Patel", "1005", "Priya", "Patel", "priya.patel@example.com", "Arjun", "Patel",
     ""},
};

const LacerteClient& sample(const std::string& file) {
    static const auto clients = printer::lacerte_sample_clients();
    for (const auto& c : clients) {
        if (c.file_name == file + ".pdf")
            return c;
    }
    throw std::runtime_error("no sample " + file);
}

// A parsed CSV with its header, its cells found by column name.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    explicit Csv(const std::filesystem::path& path) {
        auto all = main_test::parse_csv(main_test::read_file(path));
        if (all.empty())
            throw std::runtime_error("empty CSV " + path.string());
        header = all.front();
        rows.assign(all.begin() + 1, all.end());
    }
    std::string at(std::size_t row, const std::string& column) const {
        auto it = std::find(header.begin(), header.end(), column);
        if (it == header.end())
            throw std::runtime_error("no column " + column);
        return rows.at(row).at(static_cast<std::size_t>(it - header.begin()));
    }
};

// Every test runs on the samples of each PDF producer.
class LacerteBatch : public ::testing::TestWithParam<printer::Producer> {
  protected:
    TempFolder folder;
    std::string out_text, err_text;

    void SetUp() override {
        fixture::copy_printed_samples("lacerte", GetParam(), folder.path());
        std::ofstream(folder.path() / "Broken-9999-Scan.pdf") << "%PDF-1.4\ntruncated";
    }

    int run(const std::string& layout, bool suppress = false) {
        corvane::BatchOptions options;
        options.folder = folder.path().string();
        options.product = "lacerte";
        options.layout = layout;
        options.file_type = "csv";
        options.timestamp = false;
        options.suppress_labels = suppress;
        const auto run = main_test::run_batch_captured(options);
        out_text = run.out;
        err_text = run.err;
        return run.status;
    }

    void expect_broken_file_recorded(int status) {
        EXPECT_EQ(status, corvane::exit_failed) << out_text << err_text;
        EXPECT_NE(out_text.find("Error: "), std::string::npos) << out_text;
        EXPECT_NE(out_text.find("Broken-9999-Scan.pdf"), std::string::npos) << out_text;
    }
};

TEST_P(LacerteBatch, SamplesGiveTheExpectedItemsOfASingleFiler) {
    EXPECT_EQ(expected_documents(sample("Organizer-1003-Nguyen"), false),
              (std::vector<std::string>{
                  "W-2: Samsung Austin Semiconductor", "1099-INT: Amplify Credit Union",
                  "Charitable contributions (cash): KLRU Public Television"}));
}

TEST_P(LacerteBatch, OneLinePerEntryListsEveryPrintedItem) {
    expect_broken_file_recorded(run("entry"));
    const Csv csv(folder.path() / "Document Request List.csv");
    EXPECT_EQ(csv.header, corvane::document_list_column_names());
    for (const auto& who : read_organizers) {
        std::vector<std::string> docs;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            if (csv.at(r, "File Name") != who.file)
                continue;
            docs.push_back(csv.at(r, "Documents"));
            const std::vector<std::string> identity = {
                csv.at(r, "Client Number"),      csv.at(r, "Taxpayer First Name"),
                csv.at(r, "Taxpayer Last Name"), csv.at(r, "Taxpayer Email"),
                csv.at(r, "Spouse First Name"),  csv.at(r, "Spouse Last Name"),
                csv.at(r, "Spouse Email")};
            EXPECT_EQ(identity,
                      (std::vector<std::string>{who.number, who.tp_first, who.tp_last, who.tp_email,
                                                who.sp_first, who.sp_last, who.sp_email}));
        }
        EXPECT_EQ(docs, expected_documents(sample(who.file), false)) << who.file;
    }
    std::size_t expected_rows = 0;
    for (const auto& who : read_organizers)
        expected_rows += expected_documents(sample(who.file), false).size();
    EXPECT_EQ(csv.rows.size(), expected_rows);
}

TEST_P(LacerteBatch, SuppressedLabelsKeepBusinessAndFarm) {
    expect_broken_file_recorded(run("entry", true));
    const Csv csv(folder.path() / "Document Request List.csv");
    std::vector<std::string> docs;
    for (std::size_t r = 0; r < csv.rows.size(); ++r) {
        if (csv.at(r, "File Name") == "Organizer-1001-Smith")
            docs.push_back(csv.at(r, "Documents"));
    }
    EXPECT_EQ(docs, expected_documents(sample("Organizer-1001-Smith"), true));
    EXPECT_NE(std::find(docs.begin(), docs.end(), "Business: Mary's Bakery"), docs.end());
    EXPECT_NE(std::find(docs.begin(), docs.end(), "Lake cabin"), docs.end());
}

TEST_P(LacerteBatch, OneLinePerOrganizerJoinsTheItems) {
    expect_broken_file_recorded(run("organizer"));
    const Csv csv(folder.path() / "Document Request List.csv");
    ASSERT_EQ(csv.rows.size(), read_organizers.size());
    for (const auto& who : read_organizers) {
        std::string expected;
        for (const auto& d : expected_documents(sample(who.file), false))
            expected += (expected.empty() ? "" : "\n") + d;
        bool found = false;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            if (csv.at(r, "File Name") != who.file)
                continue;
            found = true;
            EXPECT_EQ(csv.at(r, "Client Number"), who.number);
            EXPECT_EQ(csv.at(r, "Documents"), expected) << who.file;
        }
        EXPECT_TRUE(found) << who.file;
    }
}

TEST_P(LacerteBatch, OneFilePerClient) {
    expect_broken_file_recorded(run("client"));
    for (const auto& who : read_organizers) {
        const Csv csv(folder.path() / ("Document Request List " + who.file + ".csv"));
        std::vector<std::string> docs;
        for (std::size_t r = 0; r < csv.rows.size(); ++r) {
            EXPECT_EQ(csv.at(r, "Taxpayer Last Name"), who.tp_last);
            docs.push_back(csv.at(r, "Documents"));
        }
        EXPECT_EQ(docs, expected_documents(sample(who.file), false)) << who.file;
    }
    EXPECT_FALSE(
        std::filesystem::exists(folder.path() / "Document Request List Organizer-1004-Brown.csv"));
}

INSTANTIATE_TEST_SUITE_P(Producers, LacerteBatch, ::testing::ValuesIn(printer::all_producers()),
                         [](const auto& info) { return fixture::producer_test_name(info.param); });

// A bulk organizer (about 40 pages, every form) read directly: every printed item, once.
TEST(LacerteBulk, ReaderFindsEveryItemOfALargeOrganizer) {
    TempFolder folder;
    printer::print_lacerte_bulk(folder.path(), 1);
    const LacerteClient client = printer::lacerte_bulk_client(1);
    corvane::lacerte_organizer reader(nullptr, client.file_name, folder.location(), {});
    std::vector<std::string> all;
    for (const auto& e : corvane::lacerte_organizer::extract_keys_mappings_list())
        all.push_back(e.list_value);
    reader.select_pages_from_checkbox_list_forms_ids = corvane::selected_labels(all);
    EXPECT_GE(reader.page_count(), 35);
    EXPECT_EQ(reader.year, std::optional<std::string>("2023"));
    reader.process_document_from_organizer();
    reader.remove_duplicates();
    reader.remove_rows_with_empty_values({"Prior Year"});
    reader.remove_schedule_columns();
    const corvane::Table rows = reader.create_export_dataframe(false, "2023", false);
    std::vector<std::string> docs;
    for (const auto& cell : rows.column_values("Documents"))
        docs.push_back(cell.text());
    EXPECT_EQ(docs, expected_documents(client, false));
    EXPECT_EQ(rows.cell(0, "Client Number"), corvane::Cell("5001"));
}

}  // namespace
