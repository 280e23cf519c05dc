// Names of request items as organizers that our printer does not make hold them: blank item
// pages, white space of every kind inside names, a form printed twice with copy prefixes, and
// UltraTax fields nested under a parent field. Run end to end through the batch mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main_test_support.h"
#include "pdf_builder.h"
#include "printer/print_cch.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"

namespace {

using fixture::Corner;
using fixture::PdfBuilder;
using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;

// The written list's rows (header left off), read in one-line-per-entry layout.
struct Written {
    int status = 0;
    std::string out;
    std::vector<std::vector<std::string>> rows;
};

Written run_entries(const TempFolder& folder, const std::string& product) {
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = product;
    options.layout = "entry";
    options.file_type = "csv";
    options.timestamp = false;
    options.support_log = true;
    const auto run = main_test::run_batch_captured(options);
    Written written{run.status, run.out, {}};
    const auto list = folder / "Document Request List.csv";
    if (std::filesystem::exists(list)) {
        written.rows = parse_csv(read_file(list));
        if (!written.rows.empty())
            written.rows.erase(written.rows.begin());
    }
    return written;
}

std::vector<std::string> documents(const Written& written) {
    std::vector<std::string> out;
    for (const auto& row : written.rows)
        out.push_back(row.at(8));
    return out;
}

const corvane::Rect field_box{300, 100, 500, 120};

// A Drake page: the year at (32, 24) and the form label alone on its line at the foot.
int drake_page(PdfBuilder& pdf, const std::string& label) {
    const int page = pdf.add_page();
    pdf.add_text(page, "2024", 32, 24);
    pdf.add_text(page, label, 32, 752, Corner::top_left, 9);
    return page;
}

// Each printed organizer holds one real item (named "Acme ..." with white space of several
// kinds inside) beside item pages or lines without a name; only the real item gives an entry.
struct BlankCase {
    std::string product;
    std::function<void(const TempFolder&)> print;
    std::vector<std::string> expected;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
    *os << c.product;
}

void print_drake(const TempFolder& folder) {
    PdfBuilder pdf;
    const int info = drake_page(pdf, "S_TPINFO.LD");
    pdf.add_text_field("S_TPINFO.TP.NAME", "Ann\u00a0 Lee ", std::nullopt, info, field_box);
    const int wages = drake_page(pdf, "S_INC.LD");
    pdf.add_text_field("S_INC.W2_01.EMPLOYER", "Acme\r\nWidgets\u2003 Inc", std::nullopt, wages,
                       field_box);
    pdf.add_text_field("S_INC.W2_02.EMPLOYER", "\u00a0\n", std::nullopt, wages,
                       {300, 130, 500, 150});
    // Schedule pages whose entity field is blank, or absent altogether.
    const int business = drake_page(pdf, "S_C.LD");
    pdf.add_text_field("S_C.BUS_NAME", " \t", std::nullopt, business, field_box);
    drake_page(pdf, "S_E.LD");
    drake_page(pdf, "S_F.LD");
    drake_page(pdf, "S_E2.LD");
    pdf.save((folder / "drake.pdf").string());
}

void print_cch(const TempFolder& folder) {
    printer::CchClient client;
    client.file_name = "2024 X17 Lee.pdf";
    client.year = "2024";
    client.client_number = "17";
    client.items = {
        printer::cch_info("TP First name and initial", "ANN"),
        printer::cch_tsj_item("3A", "W2", "T", {"ACME  WIDGETS"}),
        // A business, property and farm page that name no entity.
        printer::cch_schedule("6", {{"Principal business or profession", "CONSULTING"}}),
        printer::cch_schedule("10", {{"Kind of property", "Single family"}}),
        printer::cch_schedule("12", {{"Agricultural activity code", "111100"}}),
    };
    printer::print_cch_organizer(client, (folder / client.file_name).string());
}

void print_lacerte(const TempFolder& folder) {
    printer::LacerteClient client{"Org-17-Lee.pdf", "2024", "Client 17", {}};
    client.pages.push_back({"Client Information", {{"TP First name and initial", "Ann"}}});
    client.pages.push_back({"Wages, Pensions and Gambling Winnings", {{"W-2", "Acme  Widgets"}}});
    client.pages.push_back({"Business Income (Schedule C)", {}});
    client.pages.push_back({"Farm Income (Schedule F)", {}});
    printer::print_lacerte_organizer(client, (folder / client.file_name).string());
}

void print_ultratax(const TempFolder& folder) {
    printer::UltraTaxClient client;
    client.file_name = "lee.pdf";
    client.client_number = "17";
    client.taxpayer_first_name = "Ann";
    client.taxpayer_last_name = "Lee";
    client.employers = {"Acme\u00a0\u00a0Widgets", " \u00a0"};
    client.brokers = {{"", ""}, {" ", "\u00a0"}};
    client.businesses = {{"B1", "  ", "Consulting"}};
    client.k1_pages = {{{"K1", "12-3456789", "\u3000"}}};
    printer::print_ultratax_organizer(client, (folder / client.file_name).string());
}

class BlankItems : public testing::TestWithParam<BlankCase> {};

TEST_P(BlankItems, GiveNoEntryAndNamesAreCleaned) {
    TempFolder folder;
    GetParam().print(folder);

    const Written written = run_entries(folder, GetParam().product);

    EXPECT_EQ(written.status, corvane::exit_strong) << written.out;
    EXPECT_EQ(documents(written), GetParam().expected) << written.out;
}

INSTANTIATE_TEST_SUITE_P(EveryReader, BlankItems,
                         testing::Values(BlankCase{"drake", print_drake, {"W-2: Acme Widgets Inc"}},
                                         BlankCase{"axcess", print_cch, {"W2: ACME WIDGETS"}},
                                         BlankCase{"lacerte", print_lacerte, {"W-2: Acme Widgets"}},
                                         BlankCase{
                                             "ultratax", print_ultratax, {"W-2: Acme Widgets"}}));

// Drake's name split works on the cleaned name.
TEST(CleanedNames, DrakeSplitsTheCleanedName) {
    TempFolder folder;
    print_drake(folder);

    const Written written = run_entries(folder, "drake");

    ASSERT_EQ(written.rows.size(), 1u) << written.out;
    EXPECT_EQ(written.rows[0][2], "Ann");
    EXPECT_EQ(written.rows[0][3], "Lee");
}

// A Schedule C form printed twice: its fields differ only by a copy prefix. Each page reads
// the copy whose widget stands on it, so each business gives its entry; a field id that still
// matches two fields of one page is a warning naming file, page and fields.
TEST(RepeatedDrakeForm, EachCopyIsReadOnItsOwnPage) {
    TempFolder folder;
    PdfBuilder pdf;
    const int info = drake_page(pdf, "S_TPINFO.LD");
    pdf.add_text_field("S_TPINFO.TP.NAME", "Ann Lee", std::nullopt, info, field_box);
    const int first = drake_page(pdf, "S_C.LD");
    pdf.add_text_field("C1.S_C.BUS_NAME", "Lee Consulting", std::nullopt, first, field_box);
    const int second = drake_page(pdf, "S_C.LD");
    pdf.add_text_field("C2.S_C.BUS_NAME", "Lee\u00a0Bakery\n", std::nullopt, second, field_box);
    pdf.add_text_field("C2.S_C.PRIN_BUS", "Baking", std::nullopt, second, {300, 130, 500, 150});
    pdf.add_text_field("C2x.S_C.PRIN_BUS", "Bread", std::nullopt, second, {300, 160, 500, 180});
    pdf.save((folder / "copies.pdf").string());

    const Written written = run_entries(folder, "drake");

    EXPECT_EQ(documents(written),
              (std::vector<std::string>{"Business: Lee Consulting", "Business: Lee Bakery"}))
        << written.out;
    const std::string log = read_file(folder / "organizer.log");
    EXPECT_NE(log.find("WARNING - copies.pdf, page 3: the field id PRIN_BUS matches several form "
                       "fields, none is read: C2.S_C.PRIN_BUS, C2x.S_C.PRIN_BUS\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("field id BUS_NAME matches several"), std::string::npos) << log;
}

// UltraTax fields nested under a parent field read as the unnested ones do, beside an organizer
// without a parent.
TEST(UltraTaxParentPrefix, NestedFieldsReadAsUnnestedOnes) {
    TempFolder folder;
    printer::UltraTaxClient plain;
    plain.file_name = "plain.pdf";
    plain.client_number = "7002";
    plain.taxpayer_first_name = "Ann";
    plain.taxpayer_last_name = "Lee";
    plain.employers = {"Plain Employer"};
    printer::print_ultratax_organizer(plain, (folder / plain.file_name).string());

    PdfBuilder pdf;
    const int identity = pdf.add_page();
    pdf.add_text(identity, "1", printer::ultratax_portrait_label_x,
                 printer::ultratax_portrait_label_y, Corner::bottom_right);
    const int wages = pdf.add_page();
    pdf.add_text(wages, "12", printer::ultratax_portrait_label_x,
                 printer::ultratax_portrait_label_y, Corner::bottom_right);
    pdf.add_text_field("Org.CSIEORG2023_7003_101_1_001", std::nullopt, "Bo", identity, field_box);
    pdf.add_text_field("Org.CSIEORG2023_7003_101_1_002", std::nullopt, "Chen", identity,
                       {300, 130, 500, 150});
    pdf.add_text_field("Org.CSIEORG2023_7003_112_1_001", std::nullopt, "Nested Employer", wages,
                       field_box);
    pdf.save((folder / "nested.pdf").string());

    const Written written = run_entries(folder, "ultratax");

    ASSERT_EQ(written.status, corvane::exit_strong) << written.out;
    std::vector<std::string> rows;
    for (const auto& row : written.rows)
        rows.push_back(row[0] + " | " + row[2] + " " + row[3] + " | " + row[8]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"7002 | Ann Lee | W-2: Plain Employer",
                                              "7003 | Bo Chen | W-2: Nested Employer"}));
}

}  // namespace
