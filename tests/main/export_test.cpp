/*
 * Runs the list export against real temporary folders and checks the returned message, its style
 * and the files left on disk. An export test builds a small list in memory, sets the folder,
 * layout, file type and prefix on a recording view, and hands both to the export. The results are
 * then read back from the folder, with CSV files parsed into rows. The cases cover name cleaning,
 * time stamps and taken names, one file per client, extra workbooks and saves that fail. Each
 * export gets a folder of its own, so no test depends on the files of another.
 */
#include <gtest/gtest.h>

#include "support/test_names.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "main/export.h"
#include "main_test_support.h"
#include "resources/zov_document_list.h"

namespace {

using main_test::parse_csv;
using main_test::read_file;
using main_test::RecordingView;
using main_test::TempFolder;

// Whole seconds since the epoch, the unit of the stamp in a file name, so a stamp can be compared
// with readings taken before and after the export.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A list with one row per (file name, document) pair, identity cells filled from the name.
corvane::document_list list_of(
    const std::vector<std::pair<std::string, std::string>>& file_and_document) {
    corvane::document_list list;
    for (const auto& [file, document] : file_and_document) {
        corvane::Table rows(corvane::document_list_column_names());
        // The nine cells go by position in the column order. The tests rely on two of them: index
        // 1 holds the file name and index 8 the document. The pair {"b", "W-2: Acme"} gives "C-b",
        // "b", "Ann", "b", four empty cells and "W-2: Acme".
        rows.append_row({corvane::Cell("C-" + file), corvane::Cell(file), corvane::Cell("Ann"),
                         corvane::Cell(file), corvane::Cell(), corvane::Cell(), corvane::Cell(),
                         corvane::Cell(), corvane::Cell(document)});
        // Each pair is added as a table of its own, so a file name given twice stays two rows and
        // it is left to the export to bring them together.
        list.add_row(rows);
    }
    return list;
}

struct PrefixCase {
    std::string entry, prefix;
};

// The quotes make an empty entry, or spaces at its ends, visible in a failure report.
void PrintTo(const PrefixCase& c, std::ostream* os) {
    *os << '"' << c.entry << '"';
}

class PrefixCleaning : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixCleaning, ReplacesEachForbiddenCharacterByOneUnderscore) {
    EXPECT_EQ(corvane::clean_file_name_prefix(GetParam().entry), GetParam().prefix);
}

// Replacement is one for one, so the nine forbidden characters give nine underscores, and "../up"
// becomes "___up": two for the leading dots and one for the slash. Dots after the first other
// character stay, as in "a..", and so do spaces and parentheses. An empty entry is the exception
// in length, as it falls back to the default prefix.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, PrefixCleaning,
    testing::Values(PrefixCase{"Smith/Jones: 2024?", "Smith_Jones_ 2024_"},
                    PrefixCase{"", "Document Request List"}, PrefixCase{"<>:\"/\\|?*", "_________"},
                    PrefixCase{"  Lists. (final) ", "  Lists. (final) "},
                    // Leading dots would hide the file.
                    PrefixCase{"..", "__"}, PrefixCase{".", "_"}, PrefixCase{".list.", "_list."},
                    PrefixCase{"../up", "___up"}, PrefixCase{"a..", "a.."}),
    corvane::test::numbered_names([](const PrefixCase& c) { return c.prefix; }));

TEST(Export, CleanedPrefixNamesTheFileInsideTheFolder) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    view.prefix = "Smith/Jones: 2024?";
    // The colon in the document text is no part of the file name, so only the prefix needs
    // cleaning here.
    auto list = list_of({{"a", "W-2: Acme"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    EXPECT_EQ(toggle, "strong");
    // The message gives the cleaned name without its extension, while the file on disk carries
    // ".csv".
    EXPECT_EQ(message, "Data exported to " + folder.location() + "/Smith_Jones_ 2024_");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Smith_Jones_ 2024_.csv"});
}

TEST(Export, WithoutTimeStampOneCsvFileNamedByTheDefaultPrefix) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    // The rows are given as b before a on purpose: a sorted export would swap them and fail the
    // row checks below.
    auto list = list_of({{"b", "W-2: Acme"}, {"a", "1099-INT: Bank"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    EXPECT_EQ(toggle, "strong");
    // The folder ends in "/" and the path adds another: the message shows both.
    EXPECT_EQ(message, "Data exported to " + folder.location() + "/Document Request List");
    ASSERT_EQ(folder.names(), std::vector<std::string>{"Document Request List.csv"});
    const auto rows = parse_csv(read_file(folder / "Document Request List.csv"));
    // Two documents and the header row make three.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], corvane::document_list_column_names());
    EXPECT_EQ(rows[1][8], "W-2: Acme");  // list order kept
    EXPECT_EQ(rows[2][8], "1099-INT: Bank");
}

TEST(Export, TimeStampIsTakenOnceForEveryClientFile) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    view.timestamp = true;
    view.layout = "Separate Excel Files By Each Client";
    // Three clients give three files, enough to show whether the clock is read again between them.
    auto list = list_of({{"b", "W-2: Acme"}, {"a", "K-1: Fund"}, {"c", "W-2: Mill"}});

    // The clock is read on both sides of the call, so the stamp has to lie between the two values,
    // ends included.
    const long long before = now_seconds();
    const auto [message, toggle] = corvane::export_data(list, view);
    const long long after = now_seconds();

    EXPECT_EQ(toggle, "strong");
    const auto names = folder.names();
    ASSERT_EQ(names.size(), 3u);
    // The first group is the client's letter and the second the seconds. Matching the whole name
    // also rules out a numbered name such as "... (2).csv".
    const std::regex pattern(R"(Document Request List ([abc]) (\d+)\.csv)");
    std::set<std::string> stamps;
    for (const auto& name : names) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
        const long long stamp = std::stoll(m[2]);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        stamps.insert(m[2]);
    }
    // The set drops duplicates, so one element left from three files means they share one stamp,
    // even when the second changes during the export.
    EXPECT_EQ(stamps.size(), 1u);
}

// A time-stamped name that another file has already (a run that ended in the same second) is
// never replaced: the list takes the first free numbered name, and the message and the written
// paths name that file. The names of every second the export may take are made to exist first.
TEST(Export, TakenTimeStampedNameIsKeptAndTheListTakesTheNextFreeOne) {
    struct Case {
        const char* name;
        const char* layout;
        std::vector<std::string> taken;    // "{t}" stands for the seconds; "link " makes a link
        std::vector<std::string> written;  // the files the export adds
        std::string message;               // "{folder}" stands for the folder
    };
    // One taken name leads to "(2)" and two to "(3)". A link whose target is missing still counts
    // as a taken name. With one file per client the number is chosen for each file: b's taken name
    // becomes "(2)" while a keeps the plain one.
    const Case cases[] = {
        {"NameTaken",
         "One line per entry",
         {"Document Request List {t}.csv"},
         {"Document Request List {t} (2).csv"},
         "Data exported to {folder}/Document Request List {t} (2)"},
        {"NameAndSecondNameTaken",
         "One line per organizer",
         {"Document Request List {t}.csv", "Document Request List {t} (2).csv"},
         {"Document Request List {t} (3).csv"},
         "Data exported to {folder}/Document Request List {t} (3)"},
        {"NameHeldByALinkToNothing",
         "One line per entry",
         {"link Document Request List {t}.csv"},
         {"Document Request List {t} (2).csv"},
         "Data exported to {folder}/Document Request List {t} (2)"},
        {"OneClientsNameTaken",
         "Separate Excel Files By Each Client",
         {"Document Request List b {t}.csv"},
         {"Document Request List a {t}.csv", "Document Request List b {t} (2).csv"},
         "Data exported to {folder}"},
    };
    // Replaces every occurrence of the field. The search starts again from the beginning each
    // time, so the value must not contain the field or the loop would not end.
    const auto with = [](std::string text, const std::string& field, const std::string& value) {
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field))
            text.replace(at, field.size(), value);
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const long long now = now_seconds();
        // The export's stamp cannot be known in advance, so names are made for 122 seconds, from
        // one before now to 120 after. An export that began later than that would find its plain
        // name free and the test would fail.
        for (long long t = now - 1; t <= now + 120; ++t) {
            for (const auto& form : c.taken) {
                const std::string name = with(form, "{t}", std::to_string(t));
                // The marker is five characters long and is cut off to get the link's name. The
                // target "nowhere" is never created, so a check that follows links would take the
                // name for free.
                if (name.rfind("link ", 0) == 0)
                    std::filesystem::create_symlink(folder / "nowhere", folder / name.substr(5));
                else
                    folder.write(name, "earlier list " + name);
            }
        }
        // Taken after the names are made and before the export, so whatever is not in it was added
        // by the export. The binary search below needs these names in sorted order.
        const auto before = folder.names();
        RecordingView view;
        view.folder = folder.location();
        view.timestamp = true;
        view.layout = c.layout;
        auto list = list_of({{"b", "W-2: Acme"}, {"a", "K-1: Fund"}});
        std::vector<std::string> written;

        const auto [message, toggle] = corvane::export_data(list, view, &written);

        EXPECT_EQ(toggle, "strong");
        std::vector<std::string> added;
        for (const auto& name : folder.names()) {
            if (!std::binary_search(before.begin(), before.end(), name))
                added.push_back(name);
        }
        // An assertion that ends the test, because the next step reads the first added name and
        // there has to be one.
        ASSERT_EQ(added.size(), c.written.size()) << testing::PrintToString(added);
        std::smatch m;
        // Finds the second the export really used: digits after a space, followed by a dot or by "
        // (". In "Document Request List 1700000000 (2).csv" this gives 1700000000, and the 2
        // cannot match because a parenthesis stands before it.
        ASSERT_TRUE(std::regex_search(added[0], m, std::regex(R"( (\d+)(\.| \())"))) << added[0];
        const std::string t = m[1];
        std::vector<std::string> expected, expected_paths;
        for (const auto& form : c.written) {
            expected.push_back(with(form, "{t}", t));
            // The reported paths are expected in normal form, without the doubled slash that the
            // message shows.
            expected_paths.push_back((folder.path() / expected.back()).lexically_normal().string());
        }
        EXPECT_EQ(added, expected);
        EXPECT_EQ(written, expected_paths);
        EXPECT_EQ(message, with(with(c.message, "{t}", t), "{folder}", folder.location()));
        // The earlier files must keep their content. Links are left out because there is nothing
        // behind them to read.
        for (const auto& name : before) {
            if (!std::filesystem::is_symlink(folder / name)) {
                EXPECT_EQ(read_file(folder / name), "earlier list " + name);
            }
        }
        // Writing through the link would have created its target, so the target's absence shows
        // that the link was not followed.
        EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    }
}

// An empty sheet of the extra workbook is named on a note below the message; nothing was lost,
// so the style stays "strong".
TEST(Export, EmptyExtraSheetIsANoteAndKeepsTheStyle) {
    TempFolder folder;
    const std::string extra = (folder / "extra.xlsx").string();
    // The library writes the file when the workbook is closed, so the close has to succeed before
    // the export can read it. "Rates" gets one cell, A1, and "Notes" is left without any.
    lxw_workbook* book = workbook_new(extra.c_str());
    worksheet_write_string(workbook_add_worksheet(book, "Rates"), 0, 0, "Zip", nullptr);
    workbook_add_worksheet(book, "Notes");
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    RecordingView view;
    view.folder = folder.location();
    view.file_type = "xlsx";
    view.extra = extra;
    auto list = list_of({{"a", "W-2: Acme"}});

    // Keeps anything the export prints out of the test's own output. The captured text is dropped,
    // as only the returned message matters here.
    testing::internal::CaptureStdout();
    const auto [message, toggle] = corvane::export_data(list, view);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(toggle, "strong");
    // The note gives the workbook's file name without its folder, and starts on a new line after
    // the success message.
    EXPECT_EQ(message, "Data exported to " + folder.location() +
                           "/Document Request List\nNote: From the extra workbook 'extra.xlsx': "
                           "the sheet 'Notes' is empty and was skipped.");
}

TEST(Export, PerClientFilesLackTheFileNameColumnAndTheMessageNamesTheFolder) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    view.layout = "Separate Excel Files By Each Client";
    view.prefix = "Req";
    // Client b appears twice with another client between, so its rows have to be gathered into one
    // file and keep their order there.
    auto list = list_of({{"b", "W-2: Acme"}, {"a", "K-1: Fund"}, {"b", "1099-INT: Bank"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    EXPECT_EQ(toggle, "strong");
    // Several files are written, so the message ends at the folder and names none of them.
    EXPECT_EQ(message, "Data exported to " + folder.location());
    ASSERT_EQ(folder.names(), (std::vector<std::string>{"Req a.csv", "Req b.csv"}));
    const auto b = parse_csv(read_file(folder / "Req b.csv"));
    ASSERT_EQ(b.size(), 3u);
    std::vector<std::string> expected_columns = corvane::document_list_column_names();
    // Index 1 is the file name column. With it gone the document moves from index 8 to index 7,
    // which the checks below use.
    expected_columns.erase(expected_columns.begin() + 1);
    EXPECT_EQ(b[0], expected_columns);
    EXPECT_EQ(b[1][7], "W-2: Acme");
    EXPECT_EQ(b[2][7], "1099-INT: Bank");
    const auto a = parse_csv(read_file(folder / "Req a.csv"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1][7], "K-1: Fund");
}

TEST(Export, PerClientExportStopsAtTheFirstOpenFile) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    view.layout = "Separate Excel Files By Each Client";
    // A directory in place of the second client's file cannot be opened for appending, even
    // by root: it stands for a file that a spreadsheet program holds locked.
    std::filesystem::create_directory(folder / "Document Request List b.csv");
    // The list runs c, b, a, but the files are written in name order: a is saved, b stops the
    // export and c is not reached. In list order c would have been saved instead.
    auto list = list_of({{"c", "W-2: Mill"}, {"b", "W-2: Acme"}, {"a", "K-1: Fund"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    // The message is the open-file text alone and does not mention that a was already saved.
    EXPECT_EQ(message, corvane::file_is_open_message);
    EXPECT_EQ(toggle, "error");
    // The client before the locked one is written, the one after it is not.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"Document Request List a.csv",
                                                        "Document Request List b.csv"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Document Request List b.csv"));
}

TEST(Export, OneLinePerOrganizerWritesTheListSortedWithItsLengthColumn) {
    TempFolder folder;
    RecordingView view;
    view.folder = folder.location();
    view.layout = "One line per organizer";
    // The second document is 30 characters long: 9 for "W-2: Acme", 1 for the line break and 20
    // for "1099-INT: First Bank". The first has 9. So b, the longer one, comes out ahead of a
    // although it was added later.
    auto list = list_of({{"a", "W-2: Acme"}, {"b", "W-2: Acme\n1099-INT: First Bank"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    EXPECT_EQ(toggle, "strong");
    EXPECT_EQ(message, "Data exported to " + folder.location() + "/Document Request List");
    const auto rows = parse_csv(read_file(folder / "Document Request List.csv"));
    ASSERT_EQ(rows.size(), 3u);
    // The nine usual columns and the added length. This assertion guards the reads at index 9
    // below.
    ASSERT_EQ(rows[0].size(), 10u);
    EXPECT_EQ(rows[0][9], "length");
    EXPECT_EQ(rows[1][1], "b");
    EXPECT_EQ(rows[1][9], "30");
    EXPECT_EQ(rows[2][1], "a");
}

TEST(Export, UnreadableExtraWorkbookKeepsTheListAndShowsTheWarningInErrorStyle) {
    TempFolder folder;
    // Plain text under a workbook's name: the file exists and can be read, but it is not a
    // workbook.
    folder.write("extra.xlsx", "this is no workbook");
    RecordingView view;
    view.folder = folder.location();
    view.file_type = "xlsx";
    view.extra = (folder / "extra.xlsx").string();
    auto list = list_of({{"a", "W-2: Acme"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    // Unlike an empty sheet, a workbook that cannot be read changes the style, although the list
    // itself was saved.
    EXPECT_EQ(toggle, "error");
    const std::string success = "Data exported to " + folder.location() + "/Document Request List";
    // Only the start is compared, so the reason given after "Warning: " may be worded freely.
    ASSERT_EQ(message.rfind(success + "\nWarning: ", 0), 0u) << message;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Document Request List.xlsx"));
}

TEST(Export, FailedSaveIsReportedAsAnError) {
    TempFolder folder;
    RecordingView view;
    // The closing slash gives the path the same form as a folder's location. Nothing creates the
    // folder before the export, so the save has no place to write to.
    view.folder = (folder / "missing").string() + "/";  // the folder vanished since it was chosen
    auto list = list_of({{"a", "W-2: Acme"}});

    const auto [message, toggle] = corvane::export_data(list, view);

    EXPECT_EQ(toggle, "error");
    EXPECT_EQ(message.rfind("Error: ", 0), 0u) << message;
}

}  // namespace

namespace {

// Per client: a file that cannot be saved is named on a line of its own and the other clients
// are written; an open file stops the export; a cut cell adds its warning and keeps the style.
TEST(Export, PerClientOutcomeNamesEachFileNotSaved) {
    // With the 22 characters of "Document Request List " in front and ".csv" behind, the name
    // comes to 266 bytes, past the limit for one file name on common Linux file systems.
    const std::string too_long(240, 'x');  // the target name passes 255 bytes
    // The cell has 33,005 characters, 238 more than the 32,767 an Excel cell can hold.
    const std::string long_cell = "W-2: " + std::string(33000, 'y');
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> rows;  // file name, document
        // Empty when no client's file is open.
        std::string locked;                                     // a client whose file is open
        std::string type;
        std::vector<std::string> lines;  // "{folder}" stands for the folder
        std::string toggle;
        std::vector<std::string> written;
    };
    const std::string not_saved =
        "Error: Document Request List " + too_long + ".csv could not be saved: File name too long.";
    // The success line appears only if at least one file was saved, so the second case reports its
    // error alone. In the third, the name starting with "a" fails first and b's open file then
    // ends the export, yet the open-file message comes first and the failure below it. A cut cell
    // still counts as saved, hence "strong".
    const Case cases[] = {
        {"one name too long",
         {{"a", "W-2: Acme"}, {too_long, "W-2: Mill"}, {"c", "W-2: Shop"}},
         "",
         "csv",
         {"Data exported to {folder}", not_saved},
         "error",
         {"Document Request List a.csv", "Document Request List c.csv"}},
        {"every name too long", {{too_long, "W-2: Mill"}}, "", "csv", {not_saved}, "error", {}},
        {"open file after a name too long",
         {{"a" + too_long, "W-2: Mill"}, {"b", "W-2: Acme"}, {"c", "W-2: Shop"}},
         "b",
         "csv",
         {std::string(corvane::file_is_open_message),
          "Error: Document Request List a" + too_long +
              ".csv could not be saved: File name too long."},
         "error",
         {}},  // b's file is the open one; c comes after it
        {"cut cell",
         {{"a", long_cell}, {"b", "W-2: Acme"}},
         "",
         "xlsx",
         {"Data exported to {folder}",
          "Warning: a cell of a was cut to 32,767 characters (Documents)"},
         "strong",
         {"Document Request List a.xlsx", "Document Request List b.xlsx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        RecordingView view;
        view.folder = folder.location();
        view.layout = "Separate Excel Files By Each Client";
        view.file_type = c.type;
        // The directory's name always ends in ".csv", so a case with a locked client has to use
        // that file type to be blocked by it.
        if (!c.locked.empty())
            std::filesystem::create_directory(folder /
                                              ("Document Request List " + c.locked + ".csv"));
        auto list = list_of(c.rows);

        const auto [message, toggle] = corvane::export_data(list, view);

        std::string expected;
        for (const auto& line : c.lines) {
            // Lines are joined by a line break with none at the end, as in the message. The braces
            // are escaped because a regular expression would read them as a repeat count.
            expected += (expected.empty() ? "" : "\n") +
                        std::regex_replace(line, std::regex("\\{folder\\}"), folder.location());
        }
        EXPECT_EQ(message, expected);
        EXPECT_EQ(toggle, c.toggle);
        std::vector<std::string> files;
        for (const auto& name : folder.names()) {
            // Skips the directory that stands for the open file, since it was put there by the
            // test and not written by the export.
            if (std::filesystem::is_regular_file(folder / name))
                files.push_back(name);
        }
        EXPECT_EQ(files, c.written);
    }
}

}  // namespace
