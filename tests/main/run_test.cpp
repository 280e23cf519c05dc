/*
 * Drives a whole run, corvane::handler_preparing_data, over Lacerte or Drake organizers printed as
 * PDFs into a temporary folder, with a recording view in place of the window. The fixture points
 * the view at that folder and selects the full Lacerte checklist; a test then prints its files,
 * adjusts the view, starts the run and checks what the view recorded and which files the folder
 * holds. Layout, selection and hooks must be set before the run starts, because the hooks fire
 * from inside it. The PDF filter and the year rule are also tested by direct calls.
 */
#include <gtest/gtest.h>

#include "support/test_names.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/run.h"
#include "main_test_support.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "reading/mapping_file.h"
#include "resources/zov_lacerte_organizer.h"

namespace {

using main_test::parse_csv;
using main_test::read_file;
using main_test::RecordingView;
using main_test::TempFolder;

// Must equal the key of this form in lacerte.json: the pages are printed under this title, and the
// test with the damaged mapping looks the form up by it.
const char* const wages_form = "Wages, Pensions and Gambling Winnings";

// A Lacerte organizer with the identity page (unless `identity` is false, which leaves the year
// missing) and one W-2 line per employer.
printer::LacerteClient lacerte(const std::string& file_name, std::optional<std::string> year,
                               const std::vector<std::string>& employers, bool identity = true) {
    printer::LacerteClient client{file_name, std::move(year), "Client " + file_name, {}};
    if (identity) {
        client.pages.push_back({"Client Information",
                                {{"TP First name and initial", "Ann"}, {"TP Last name", "Lee"}}});
    }
    // No employers means no wages page at all, so such an organizer has the identity page alone.
    // With both pages the reader reports "page 2 of 2", which the first test relies on.
    if (!employers.empty()) {
        printer::LacertePage wages{wages_form, {}};
        for (const auto& e : employers)
            wages.values.push_back({"W-2", e});
        client.pages.push_back(wages);
    }
    return client;
}

// The file keeps the name given in the client, with the case of its suffix, so a test can print
// "B.PDF" as well as "a.pdf".
void print(const TempFolder& folder, const printer::LacerteClient& client) {
    printer::print_lacerte_organizer(client, (folder / client.file_name).string());
}

// Gives every optional form of the Lacerte mapping as a checklist text, the same text the view
// hands over as its selection. The fixture calls it before a test can redirect the mappings
// folder, so it reads the default mapping.
std::vector<std::string> all_lacerte_items() {
    std::vector<std::string> items;
    for (const auto& e : corvane::lacerte_organizer::extract_keys_mappings_list()) {
        items.push_back(e.list_value);
    }
    return items;
}

// The rows of the one CSV file that the run wrote, header first.
std::vector<std::vector<std::string>> written_list(const TempFolder& folder) {
    return parse_csv(read_file(folder / "Document Request List.csv"));
}

// The values of one column of a written list.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows,
                                const std::string& name) {
    // An unknown name gives an index one past the header, and at() then throws on the first row
    // that is no longer than the header. A misspelt column therefore fails the test instead of
    // comparing the wrong cells.
    std::vector<std::string> values;
    if (rows.empty())
        return values;
    const auto at = std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin();
    for (std::size_t i = 1; i < rows.size(); ++i)
        values.push_back(rows[i].at(at));
    return values;
}

// Each test gets a fresh folder and view. Values that SetUp leaves alone, such as the product and
// the layout, are the defaults of RecordingView.
class Run : public testing::Test {
  protected:
    void SetUp() override {
        view.folder = folder.location();
        // Everything is selected because a page of an optional form is read only when its form is
        // selected.
        view.selection = all_lacerte_items();
    }
    TempFolder folder;
    RecordingView view;
};

// Four files are written but two count: "notes.txt" has another suffix and "pdf" has no dot before
// it. The total in the progress messages must therefore be 2.
TEST_F(Run, ListsOnlyNamesEndingInPdfInAnyCaseAndShowsEachFilesProgress) {
    print(folder, lacerte("a.pdf", "2023", {"Acme"}));
    print(folder, lacerte("B.PDF", "2023", {"Mill"}));
    folder.write("notes.txt", "not an organizer");
    folder.write("pdf", "no suffix");

    corvane::handler_preparing_data(view);

    ASSERT_EQ(view.messages.size(), 3u);
    const std::set<std::string> progress = {view.messages[0].text, view.messages[1].text};
    // The order in which the folder is listed is not fixed, so the first message decides which
    // pair is expected. If a.pdf is number 1, B.PDF must be number 2, and the other way round; a
    // run that showed one file twice would match neither pair.
    const bool a_first = view.messages[0].text == "Processing 1 of 2: a.pdf";
    EXPECT_EQ(
        progress,
        (a_first ? std::set<std::string>{"Processing 1 of 2: a.pdf", "Processing 2 of 2: B.PDF"}
                 : std::set<std::string>{"Processing 1 of 2: B.PDF", "Processing 2 of 2: a.pdf"}));
    EXPECT_EQ(view.messages[0].toggle, "");
    // The message names the list without its suffix, while the file in the folder is "Document
    // Request List.csv".
    EXPECT_EQ(view.messages[2].text,
              "Data exported to " + folder.location() + "/Document Request List");
    EXPECT_EQ(view.messages[2].toggle, "strong");
    EXPECT_EQ(view.closing, corvane::closing_message());
    const auto names = column(written_list(folder), "File Name");
    // The column holds the file name without its suffix, whatever the case of that suffix: "B.PDF"
    // gives "B". Sets are compared because the order of the rows is not the point here.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a", "B"}));
    // Page progress of the reader reaches the view.
    EXPECT_NE(std::find(view.page_progress.begin(), view.page_progress.end(),
                        "Org: a | Processing page 2 of 2"),
              view.page_progress.end());
    // The buttons are disabled first and enabled last.
    EXPECT_EQ(view.calls.front(), "buttons: off");
    EXPECT_EQ(view.calls.back(), "buttons: on");
    // The closing message comes directly before the buttons are enabled, so nothing else reaches
    // the view between the two.
    EXPECT_EQ(view.calls[view.calls.size() - 2], "closing");
}

TEST(RunListing, PdfFilterIgnoresCaseOfTheSuffixOnly) {
    TempFolder folder;
    for (const auto* name : {"a.pdf", "B.PDF", "c.Pdf", "notes.txt", "x.pdf.txt", ".pdfx"}) {
        // The files are empty and still expected in the list, so the filter must go by the name
        // alone. "x.pdf.txt" and ".pdfx" contain ".pdf" but do not end in it.
        folder.write(name, "");
    }
    auto names = corvane::list_pdf_files(folder.location());
    // Sorting removes the dependence on the listing order. Strings compare by byte, so the capital
    // B comes before the small letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.PDF", "a.pdf", "c.Pdf"}));
}

// A null year stands for an organizer in which no year was found, which differs from an empty
// year: null is refused and "" is accepted.
struct YearCase {
    std::optional<std::string> year;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// YearCase. The quotes make "2024 " with its trailing blank, and the empty year, visible in a
// failure.
void PrintTo(const YearCase& c, std::ostream* os) {
    *os << (c.year ? '"' + *c.year + '"' : std::string("missing"));
}

class YearTest : public testing::TestWithParam<YearCase> {};

// A year is accepted when its text does not sort after "2024". "12/31/2023" passes because '1'
// sorts before '2', and "" sorts before everything. "2024 " fails because it is longer with the
// same start, and "Tax Year 2024" fails because 'T' sorts after the digits.
TEST_P(YearTest, ComparesYearsAsText) {
    EXPECT_EQ(corvane::year_is_accepted(GetParam().year, "2024"), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Years, YearTest,
    testing::Values(YearCase{"2025", false}, YearCase{"Tax Year 2024", false},
                    YearCase{"2024 ", false}, YearCase{std::nullopt, false}, YearCase{"2024", true},
                    YearCase{"2023", true}, YearCase{"12/31/2023", true}, YearCase{"", true},
                    YearCase{"1999", true}),
    corvane::test::numbered_names([](const YearCase& c) { return c.year.value_or("none"); }));

TEST_F(Run, SkipsOrganizersWhoseYearIsMissingOrLaterThanTheVersionYear) {
    // The null year of "empty" leaves an identity page without a year, and that organizer is still
    // read. Only the file printed below without its identity page counts as having no year.
    const std::vector<std::pair<std::string, std::optional<std::string>>> organizers = {
        {"y2025", "2025"}, {"tax-year", "Tax Year 2024"}, {"y2024", "2024"},
        {"y2023", "2023"}, {"date", "12/31/2023"},        {"empty", std::nullopt},
    };
    for (const auto& [name, year] : organizers)
        print(folder, lacerte(name + ".pdf", year, {}));
    print(folder, lacerte("no-identity.pdf", "2023", {"Acme"}, false));
    // These organizers have no employers, and one line per entry gives no row for an organizer
    // without entries. An accepted organizer would then look just like a skipped one.
    view.layout = "One line per organizer";  // every organizer read gives one row

    corvane::handler_preparing_data(view);

    auto names = column(written_list(folder), "File Name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"date", "empty", "y2023", "y2024"}));
    // Skipped organizers leave the style green, but one without its identity page (which
    // holds the year) names no client: its line is an error.
    EXPECT_EQ(view.outcomes().front().toggle, "error");
    EXPECT_NE(view.outcomes().front().text.find("\nNo client name found: no-identity.pdf"),
              std::string::npos)
        << view.outcomes().front().text;
    EXPECT_NE(view.outcomes().front().text.find("\nSkipped: y2025.pdf (tax year \"2025\""),
              std::string::npos);
}

TEST_F(Run, ConstructionFailureIsListedUnderTheExportMessageInErrorStyle) {
    print(folder, lacerte("good.pdf", "2023", {"Acme"}));
    // The name passes the PDF filter, so the file is counted and tried; its content then makes
    // constructing the reader fail.
    folder.write("broken.pdf", "%PDF-1.4 this is not a PDF");

    corvane::handler_preparing_data(view);

    ASSERT_EQ(view.outcomes().size(), 1u);
    const auto outcome = view.outcomes()[0];
    EXPECT_EQ(outcome.toggle, "error");
    const std::string head =
        "Data exported to " + folder.location() + "/Document Request List\n\nError: ";
    // rfind with position 0 can match only at the start, so this is a "starts with" check. It is
    // an ASSERT because the search below begins at head.size(): in a shorter text that search
    // would find nothing and pass for the wrong reason.
    ASSERT_EQ(outcome.text.rfind(head, 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find("broken.pdf"), std::string::npos);
    EXPECT_EQ(outcome.text.find('\n', head.size()), std::string::npos);  // one error line
    EXPECT_EQ(column(written_list(folder), "File Name"), std::vector<std::string>{"good"});
    EXPECT_EQ(view.closing, corvane::closing_message());
    EXPECT_EQ(view.calls.back(), "buttons: on");
}

// A reader that fails while it walks the pages (here: a mapping file whose W-2 form has lost its
// fields) costs only its own file; the run goes on and shows the failure like a construction
// failure.
TEST_F(Run, ReaderFailureAfterConstructionCostsOnlyThatFile) {
    // Has no wages page, so its reader never needs the damaged form and its row must survive.
    print(folder, lacerte("plain.pdf", "2023", {}));
    print(folder, lacerte("wages.pdf", "2023", {"Acme"}));
    TempFolder mappings;
    // Read before the override is set, since afterwards the lookup goes to the temporary folder.
    // ordered_json keeps the forms in file order, which the checklist ids and ties depend on.
    auto mapping =
        nlohmann::ordered_json::parse(read_file(corvane::mappings_folder() / "lacerte.json"));
    ASSERT_TRUE(mapping.contains(wages_form));
    mapping[wages_form].erase("fields");
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the run loads it.
    std::ofstream(mappings / "lacerte.json") << mapping.dump(2);
    corvane::set_mappings_folder_override(mappings.path());
    view.layout = "One line per organizer";

    corvane::handler_preparing_data(view);
    // Cleared before the next ASSERT, which would return early and leave the override in force for
    // later tests in the same process.
    corvane::set_mappings_folder_override({});

    ASSERT_EQ(view.outcomes().size(), 1u);
    EXPECT_EQ(view.outcomes()[0].toggle, "error");
    EXPECT_NE(view.outcomes()[0].text.find("\n\nError: "), std::string::npos);
    EXPECT_EQ(column(written_list(folder), "File Name"), std::vector<std::string>{"plain"});
    EXPECT_EQ(view.calls.back(), "buttons: on");
}

// The chosen product has no reader, so the run ends before it looks at the folder: no progress, no
// outcome and no closing message, although a readable PDF is there. The exact list of calls proves
// this, and the folder's names prove that no list was written.
TEST_F(Run, ProductWithoutReaderChangesNothingButTheButtons) {
    print(folder, lacerte("a.pdf", "2023", {"Acme"}));
    view.product_text = "GoSystem Tax RS (In Development)";

    corvane::handler_preparing_data(view);

    EXPECT_EQ(view.calls, (std::vector<std::string>{"buttons: off", "buttons: on"}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"a.pdf"});
}

// Nothing to read still ends as a finished run: one message without any progress before it, then
// the closing message. After a stop, by contrast, the closing message is not shown.
TEST_F(Run, EmptyFolderEndsWithTheNoDataMessage) {
    corvane::handler_preparing_data(view);

    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, corvane::error_message_no_data_found);
    EXPECT_EQ(view.closing, corvane::closing_message());
}

TEST_F(Run, LayoutChangedDuringTheRunShapesTheLaterFilesAndTheExport) {
    print(folder, lacerte("first.pdf", "2023", {"Acme", "Mill"}));
    print(folder, lacerte("second.pdf", "2023", {"Bolt", "Cask"}));
    // The hook runs when the second file is announced, after the first has been read. The first
    // file thus gives two rows, one per employer, and the second gives a single row.
    view.on_message = [](RecordingView& v, const RecordingView::Message& m) {
        if (m.text.rfind("Processing 2 of 2", 0) == 0)
            v.layout = "One line per organizer";
    };

    corvane::handler_preparing_data(view);

    const bool first_read_first = view.messages[0].text == "Processing 1 of 2: first.pdf";
    const std::string early = first_read_first ? "first" : "second";
    const std::string late = first_read_first ? "second" : "first";
    const auto rows = written_list(folder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].back(), "length");  // the export used the layout in force at its time
    const auto names = column(rows, "File Name");
    const auto documents = column(rows, "Documents");
    // Two rows from the early file and one from the late file.
    ASSERT_EQ(names.size(), 3u);
    // The one-row organizer has the longer cell and comes first.
    EXPECT_EQ(names, (std::vector<std::string>{late, early, early}));
    // The late file's cell holds both its W-2 entries joined by a line feed, which makes it longer
    // than a cell with one entry and puts it first.
    EXPECT_NE(documents[0].find('\n'), std::string::npos);
    EXPECT_EQ(documents[1].find('\n'), std::string::npos);
    EXPECT_EQ(documents[2].find('\n'), std::string::npos);
}

// A stop requested while a file is read (the window is closing) ends the run after that file
// and writes nothing, also when that file is the last one.
class StopRequested : public Run, public testing::WithParamInterface<int> {};

// The stop is set from inside the progress message, while that file is still to be read. With 1
// the second file is never announced; with 2 both are, but no outcome follows, so the number of
// messages equals the parameter.
TEST_P(StopRequested, EndsTheRunAfterTheCurrentFileAndWritesNothing) {
    print(folder, lacerte("a.pdf", "2023", {"Acme"}));
    print(folder, lacerte("b.pdf", "2023", {"Mill"}));
    const std::string during = "Processing " + std::to_string(GetParam()) + " of 2";
    view.on_message = [&](RecordingView& v, const RecordingView::Message& m) {
        if (m.text.rfind(during, 0) == 0)
            v.stop = true;
    };

    corvane::handler_preparing_data(view);

    ASSERT_EQ(view.messages.size(), static_cast<std::size_t>(GetParam()));
    EXPECT_EQ(view.messages.back().text.rfind(during, 0), 0u);
    EXPECT_FALSE(view.closing.has_value());
    // The folder holds the two inputs and nothing else, so neither a list nor a temporary file was
    // left behind.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_EQ(view.calls.back(), "buttons: on");
}

INSTANTIATE_TEST_SUITE_P(Run, StopRequested, testing::Values(1, 2), [](const auto& info) {
    return info.param == 1 ? std::string("DuringTheFirstFile") : std::string("DuringTheLastFile");
});

// A stop answered while the list is being written (the view says no when a file is about to be
// moved into place) writes nothing more: an earlier list of the same name stays as it was, no
// temporary file is left, and the run shows no outcome. Files moved into place before the stop
// are reported as written.
struct StopWhileWriting {
    const char* name;
    const char* layout;
    int allowed;  // may_write_output calls answered yes before the stop
    std::vector<std::string> written;
};

class StopDuringTheExport : public Run, public testing::WithParamInterface<StopWhileWriting> {};

TEST_P(StopDuringTheExport, WritesNothingMoreAndLeavesTheEarlierListAlone) {
    const auto& param = GetParam();
    print(folder, lacerte("a.pdf", "2023", {"Acme"}));
    print(folder, lacerte("b.pdf", "2023", {"Mill"}));
    folder.write("Document Request List.csv", "edited by hand\n");
    view.layout = param.layout;
    // The counter already includes the call being answered. The run asks once before the export
    // and once for each file to be moved into place: with 2 allowed, the question before the
    // export and the first client's file get a yes, and the third call, for the second client's
    // file, gets a no.
    view.on_may_write = [&](RecordingView& v) { return v.may_write_calls <= param.allowed; };

    const auto result = corvane::handler_preparing_data(view);

    std::vector<std::string> written;
    for (const auto& path : result.files_written)
        written.push_back(std::filesystem::path(path).filename().string());
    EXPECT_EQ(written, param.written);
    std::vector<std::string> expected_names = {"Document Request List.csv", "a.pdf", "b.pdf"};
    // The folder must hold the inputs, the earlier list and exactly the files reported as written;
    // a leftover temporary file would show as an extra name.
    for (const auto& name : param.written)
        expected_names.push_back(name);
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(folder.names(), expected_names);
    EXPECT_EQ(read_file(folder / "Document Request List.csv"), "edited by hand\n");
    EXPECT_TRUE(result.message.empty());
    EXPECT_TRUE(view.outcomes().empty());
    EXPECT_FALSE(view.closing.has_value());
    EXPECT_EQ(view.calls.back(), "buttons: on");
}

INSTANTIATE_TEST_SUITE_P(
    Run, StopDuringTheExport,
    testing::Values(StopWhileWriting{"BeforeTheExport", "One line per entry", 0, {}},
                    StopWhileWriting{"AtTheList", "One line per entry", 1, {}},
                    StopWhileWriting{"AtTheSecondClientsFile",
                                     "Separate Excel Files By Each Client",
                                     2,
                                     {"Document Request List a.csv"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Run, DrakeRowsCarryThePositionOfTheirFileAsClientCounter) {
    // "two.pdf" has a year after the version year and is skipped, yet it keeps its place in the
    // count. If the files come in the order one, two, three, the rows carry 1 and 3, not 1 and 2.
    for (const auto& [name, year] : std::vector<std::pair<std::string, std::string>>{
             {"one.pdf", "2024"}, {"two.pdf", "2025"}, {"three.pdf", "2023"}}) {
        printer::DrakeClient client;
        client.file_name = name;
        client.year = year;
        printer::print_drake_organizer(client, (folder / name).string());
    }
    view.product_text = "Drake";
    // No optional form is selected. The layout still gives each organizer that was read its one
    // row, which is enough to compare the counters.
    view.selection = {};
    view.layout = "One line per organizer";

    corvane::handler_preparing_data(view);

    std::map<std::string, std::string> position;  // file name less ".pdf" -> its count
    for (const auto& m : view.messages) {
        unsigned count = 0, total = 0;
        char file[64] = {};
        // "Processing 1 of 3: one.pdf" gives count 1, total 3 and the name "one", which stops at
        // the first dot. The limit of 63 leaves room for the terminating zero in the 64 bytes.
        // Other messages do not yield three values and are passed over.
        if (std::sscanf(m.text.c_str(), "Processing %u of %u: %63[^.]", &count, &total, file) ==
            3) {
            position[file] = std::to_string(count);
        }
    }
    ASSERT_EQ(position.size(), 3u);
    const auto rows = written_list(folder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "Client Counter");
    const auto names = column(rows, "File Name");
    const auto counters = column(rows, "Client Counter");
    ASSERT_EQ(names.size(), 2u);
    std::set<std::string> read;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name that was never announced makes the map give an empty string, which does not match
        // its counter, so the check fails with that name.
        EXPECT_EQ(counters[i], position[names[i]]) << names[i];
        read.insert(names[i]);
    }
    EXPECT_EQ(read, (std::set<std::string>{"one", "three"}));
}

}  // namespace
