// Organizers changed the way printer drivers, PDF tools and copies change them, end to end
// through the batch mode: read exactly as the organizer they came from, or named with the
// true reason and exit status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "main/main_test_support.h"
#include "shapes_support.h"
#include "support/pdf_shapes.h"
#include "support/shell_command.h"

namespace {

using shapes::Client;
using shapes::Path;
using shapes::Product;
using shapes::TempFolder;

// A client with items on the landscape forms of UltraTax (income and interest summaries,
// brokerage, K-1) as well as the portrait ones.
Client busy_client() {
    Client c;
    c.employers = {"Acme Tools", "Cedar Mill"};
    return c;
}

void print_busy(const Product& p, const Path& path) {
    if (p.name != "UltraTax") {
        p.print(path, busy_client());
        return;
    }
    printer::UltraTaxClient client;
    client.file_name = path.filename().string();
    client.client_number = "17";
    client.taxpayer_first_name = "Ann";
    client.taxpayer_last_name = "Lee";
    client.employers = {"Acme Tools"};
    client.income_summary = {{"W2", "Summary Wages"}};
    client.interest_summary = {{"1099INT", "Summary Bank"}};
    client.brokers = {{"Broker House", "99887766"}};
    client.k1_pages = {{{"1", "12-3456789", "Partner Fund"}}};
    printer::print_ultratax_organizer(client, path.string());
}

// What reading an organizer in a changed shape must give: the rows of the organizer as printed.
struct SameRowsCase {
    std::string name;
    std::string product;
    std::function<void(const Path&, const Path&)> shape;
};

class SameRows : public testing::TestWithParam<SameRowsCase> {};

TEST_P(SameRows, AsTheOrganizerAsPrinted) {
    const Product& p = shapes::product(GetParam().product);
    TempFolder printed, changed;
    const std::string name = "2024-17-Lee.pdf";
    print_busy(p, printed / name);
    GetParam().shape(printed / name, changed / name);

    const shapes::Run before = shapes::run(printed, p);
    const shapes::Run after = shapes::run(changed, p);

    ASSERT_EQ(before.status, corvane::exit_strong) << before.out;
    ASSERT_EQ(before.rows.size(), 2u) << before.out;
    EXPECT_NE(before.rows[1][8], "");
    EXPECT_EQ(after.status, corvane::exit_strong) << after.out << after.err;
    EXPECT_EQ(after.rows, before.rows) << after.out;
}

std::vector<SameRowsCase> same_rows_cases() {
    std::vector<SameRowsCase> cases;
    for (const auto& p : shapes::products()) {
        // Pages stored turned and shown upright by /Rotate (landscape pages as portrait
        // content turned by 90, portrait pages likewise).
        for (const int rotate : {90, 180, 270}) {
            cases.push_back({p.name + "Turned" + std::to_string(rotate), p.name,
                             [rotate](const Path& in, const Path& out) {
                                 fixture::turn_pages(in, out, rotate);
                             }});
        }
        // Bold simulated by drawing everything again 0.3 and 0.5 points away.
        cases.push_back({p.name + "DrawnTwice03", p.name, [](const Path& in, const Path& out) {
                             fixture::draw_twice(in, out, 0.3, 0);
                         }});
        cases.push_back({p.name + "DrawnTwice05", p.name, [](const Path& in, const Path& out) {
                             fixture::draw_twice(in, out, 0.5, -0.5);
                         }});
        // Only the cross-reference table and trailer lost: repaired, every page read.
        cases.push_back(
            {p.name + "CrossReferenceTableLost", p.name, [](const Path& in, const Path& out) {
                 std::ifstream input(in, std::ios::binary);
                 const std::string bytes((std::istreambuf_iterator<char>(input)),
                                         std::istreambuf_iterator<char>());
                 const auto end = bytes.rfind("endobj");
                 ASSERT_NE(end, std::string::npos);
                 fixture::cut_short(in, out, end + 7);
             }});
    }
    for (const std::string field_reader : {"Drake", "UltraTax"}) {
        // Widgets left without /AcroForm, which viewers still show.
        cases.push_back(
            {field_reader + "WidgetsWithoutAcroForm", field_reader, fixture::drop_acroform});
        // Field values stored as streams, as the PDF reference allows.
        cases.push_back(
            {field_reader + "ValuesAsStreams", field_reader, fixture::values_as_streams});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SameRows, testing::ValuesIn(same_rows_cases()),
                         [](const auto& info) { return info.param.name; });

// A file cut short at several lengths: never read as whole. It is named as damaged (its rows
// stay) or, when MuPDF cannot open it at all, as an error; either way the exit status is 1.
struct CutCase {
    std::string product;
    double share;  // of the bytes up to the last object's end kept
};

class CutShort : public testing::TestWithParam<CutCase> {};

TEST_P(CutShort, IsNamedAndFailsTheRun) {
    const Product& p = shapes::product(GetParam().product);
    TempFolder scratch, folder;
    print_busy(p, scratch / "2024-17-Lee.pdf");
    // Cut inside the objects: a cut that only loses the cross-reference table and trailer is
    // repaired whole (SameRows).
    const std::string bytes = main_test::read_file(scratch / "2024-17-Lee.pdf");
    const auto objects_end = bytes.rfind("endobj");
    ASSERT_NE(objects_end, std::string::npos);
    fixture::cut_short(
        scratch / "2024-17-Lee.pdf", folder / "2024-17-Lee.pdf",
        static_cast<std::size_t>(static_cast<double>(objects_end) * GetParam().share));

    const shapes::Run r = shapes::run(folder, p);

    EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
    const bool damaged =
        r.out.find("Damaged: 2024-17-Lee.pdf (pages ") != std::string::npos &&
        r.out.find("could not be read; its list may be incomplete)") != std::string::npos;
    const bool failed = r.out.find("Error: ") != std::string::npos &&
                        r.out.find("2024-17-Lee.pdf") != std::string::npos;
    EXPECT_TRUE(damaged || failed) << r.out;
    if (damaged) {
        // The pages that were read still give their rows.
        EXPECT_TRUE(r.row_of("2024-17-Lee").has_value() || r.rows.empty()) << r.out;
    }
    // MuPDF's warnings never reach standard error unnamed.
    EXPECT_EQ(r.err.find("MuPDF: "), std::string::npos) << r.err;
}

std::vector<CutCase> cut_cases() {
    std::vector<CutCase> cases;
    for (const auto& p : shapes::products()) {
        for (const double share : {0.3, 0.55, 0.8, 0.95})
            cases.push_back({p.name, share});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutShort, testing::ValuesIn(cut_cases()), [](const auto& info) {
    return info.param.product + "Kept" + std::to_string(static_cast<int>(info.param.share * 100));
});

// Files from which nothing can be read: each says why, in the order of precedence, and makes
// the run fail; no row is taken from them.
struct ReasonCase {
    std::string name;
    std::string product;
    std::function<void(const Path& printed, const Path& out)> shape;
    std::string reason;  // after the file name; {product} stands for the window's product text
};

class NothingRead : public testing::TestWithParam<ReasonCase> {};

TEST_P(NothingRead, NamesTheTrueReason) {
    const Product& p = shapes::product(GetParam().product);
    TempFolder scratch, folder;
    p.print(scratch / "printed.pdf", Client{});
    GetParam().shape(scratch / "printed.pdf", folder / "2024-17-Lee.pdf");

    const shapes::Run r = shapes::run(folder, p);

    std::string reason = GetParam().reason;
    if (const auto at = reason.find("{product}"); at != std::string::npos)
        reason.replace(at, 9, p.window_text);
    EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
    const auto line = r.out.find("\nError: 2024-17-Lee.pdf" + reason);
    ASSERT_NE(line, std::string::npos) << r.out;
    // A reason about recognition goes on with the page count.
    const std::string rest = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
    if (reason.ends_with("(0 of "))
        EXPECT_TRUE(rest.ends_with(" pages recognised)")) << rest;
    else
        EXPECT_TRUE(rest.ends_with(reason)) << rest;
    EXPECT_EQ(r.out.find("No request items found"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no tax year found"), std::string::npos) << r.out;
    EXPECT_TRUE(r.rows.empty());
}

void scanned(const Path& in, const Path& out) {
    fixture::scan(in, out);
}
void in_portfolio(const Path& in, const Path& out) {
    fixture::portfolio({in}, out);
}
void type3(const Path&, const Path& out) {
    fixture::type3_page(out);
}
// Printed through a printer driver onto A4 at 97 %: the fields are printed flat.
void a4_reprint(const Path& in, const Path& out) {
    const Path flat = out.string() + ".flat";
    fixture::flatten(in, flat);
    fixture::reprint(flat, out, 0.97, 595, 842);
    std::filesystem::remove(flat);
}
void fit_to_page(const Path& in, const Path& out) {
    fixture::reprint(in, out, 0.97, 612, 792);
}
void cropped(const Path& in, const Path& out) {
    fixture::crop(in, out, 18);
}

std::vector<ReasonCase> reason_cases() {
    const std::string none_recognised = ": no page is a {product} organizer form (0 of ";
    std::vector<ReasonCase> cases;
    for (const auto& p : shapes::products()) {
        cases.push_back({p.name + "Scan", p.name, scanned, " has no text (a scan?)"});
        cases.push_back({p.name + "Portfolio", p.name, in_portfolio,
                         " is a PDF portfolio; save the attached organizers as files"});
        cases.push_back({p.name + "Type3WithoutToUnicode", p.name, type3,
                         none_recognised + "1 pages recognised)"});
    }
    // Page text readers, and UltraTax's form numbers: points moved by the re-print.
    for (const std::string text_reader : {"Cch", "Lacerte", "UltraTax"}) {
        cases.push_back({text_reader + "Cropped", text_reader, cropped, none_recognised});
        cases.push_back({text_reader + "A4Reprint", text_reader, a4_reprint, none_recognised});
    }
    for (const std::string text_reader : {"Cch", "Lacerte"})
        cases.push_back({text_reader + "FitToPage", text_reader, fit_to_page, none_recognised});
    // Drake recognises its pages wherever the label stands: printed flat, its fields are gone.
    cases.push_back({"DrakeA4Reprint", "Drake", a4_reprint,
                     " has no form fields (printed flat or re-printed?)"});
    for (const std::string field_reader : {"Drake", "UltraTax"}) {
        cases.push_back({field_reader + "Flattened", field_reader, fixture::flatten,
                         " has no form fields (printed flat or re-printed?)"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, NothingRead, testing::ValuesIn(reason_cases()),
                         [](const auto& info) { return info.param.name; });

// Entries of the folder that are no files to open: the run never opens them (a FIFO would
// hang it for ever), names each, and still reads the organizer beside them.
TEST(NeverOpened, FifoFolderEmptyAndTextFilesAreNamed) {
    const Product& p = shapes::product("Lacerte");
    TempFolder folder;
    p.print(folder / "2024-17-Lee.pdf", Client{});
    ASSERT_EQ(mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.pdf");
    folder.write("empty.pdf", "");
    folder.write("notes.pdf", "Dear client, the organizer is attached.\n");

    const auto r = fixture::run_shell_command(
        "timeout 120 " + fixture::shell_quoted(main_test::built_program().string()) + " --folder " +
        fixture::shell_quoted(folder.str()) +
        " --product lacerte --type csv --no-timestamp --layout organizer");

    EXPECT_EQ(r.status, corvane::exit_failed) << r.out << r.err;
    for (const std::string line :
         {"Error: pipe.pdf is not a regular file", "Error: folder.pdf is not a regular file",
          "Error: empty.pdf is empty", "Error: notes.pdf is not a PDF file"}) {
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    const auto rows =
        main_test::parse_csv(main_test::read_file(folder / "Document Request List.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1], "2024-17-Lee");
}

}  // namespace
