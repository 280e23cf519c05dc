// Organizers and file names that hold more than plain ASCII, end to end through the batch
// mode: every file written reads back with a strict XML parser and openpyxl (or as strict
// UTF-8 CSV), and holds each character as the organizer gave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "main/batch.h"
#include "printer/print_cch.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "read_back.h"
#include "robustness_support.h"

namespace {

using robustness::print_lacerte;
using robustness::TempFolder;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Every file the run wrote, read back: by file name, its sheets.
using WrittenFiles = std::map<std::string, std::vector<fixture::ReadBackSheet>>;

// The cells of one column of the first sheet, below the header.
std::vector<std::string> column_of(const std::vector<fixture::ReadBackSheet>& sheets,
                                   const std::string& header) {
    std::vector<std::string> cells;
    const auto& sheet = sheets.at(0);
    const int c = sheet.column(header);
    // A missing header gives no cells, so any_of is false and at(0) throws: the check fails
    // instead of passing unnoticed.
    if (c < 0)
        return cells;
    for (std::size_t r = 1; r < sheet.rows.size(); ++r)
        cells.push_back(sheet.rows[r].at(static_cast<std::size_t>(c)));
    return cells;
}

bool any_of(const std::vector<std::string>& cells,
            const std::function<bool(const std::string&)>& f) {
    return std::any_of(cells.begin(), cells.end(), f);
}

// One batch run: print fills an empty folder, options changes the defaults set by the test body,
// and check gets the captured run and the files read back. The lambdas capture nothing, so a case
// depends on no other.
struct BatchCase {
    std::string name;
    std::function<void(const TempFolder&)> print;
    std::function<void(corvane::BatchOptions&)> options;
    int status;
    std::function<void(const main_test::BatchRun&, const WrittenFiles&)> check;
};

// Lacerte file names: "{anything}-{client number}-{name}.pdf"; 38 bytes of a per-client target
// name are the prefix, the blank, the time stamp and ".xlsx".
const std::string name_of_250_bytes = "Org-7-" + repeated("é", 103);  // target: 250 bytes
// 6 + 107 * 2 = 220 bytes, and 220 + 38 = 258, past the 255 bytes a name may have on common Linux
// file systems. With ".pdf" the organizer itself has 224 bytes, so it can still be created.
const std::string name_past_255 = "Org-8-" + repeated("é", 107);      // target: 258 bytes

const std::vector<BatchCase>& batch_cases() {
    static const std::vector<BatchCase> cases = {
        {"CchAccentedFileNameAndAccounts",
         [](const TempFolder& folder) {
             printer::CchClient client;
             // No client number is set on the client; the 1001 expected below stands in the file
             // name, right after an accented letter.
             client.file_name = "Ñúñez Á1001 Élodie.pdf";
             client.year = "2024";
             client.items = {printer::cch_info("TP First name and initial", "ÉLODIE"),
                             printer::cch_info("TP Last name", "ÑÚÑEZ"),
                             printer::cch_brokerage("BANCO ÑANDÚ", "4417-22ÑÉÁ"),
                             printer::cch_brokerage("CAJA ÚNICA", "Ñé")};
             printer::print_cch_organizer(client, (folder / client.file_name).string());
         },
         [](corvane::BatchOptions& o) { o.product = "axcess"; }, corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             ASSERT_EQ(files.size(), 1u);
             const auto& sheets = files.begin()->second;
             EXPECT_EQ(column_of(sheets, "Client Number").at(0), "1001");
             EXPECT_EQ(column_of(sheets, "File Name").at(0), "Ñúñez Á1001 Élodie");
             EXPECT_EQ(column_of(sheets, "Taxpayer Last Name").at(0), "ÑÚÑEZ");
             const auto documents = column_of(sheets, "Documents");
             // The account is cut to its last four characters, not bytes: "4417-22ÑÉÁ" gives
             // "2ÑÉÁ", which is 7 bytes, where the last four bytes would be "ÉÁ" alone.
             EXPECT_TRUE(any_of(documents, [](const std::string& d) {
                 return contains(d, "BANCO ÑANDÚ - 2ÑÉÁ");
             })) << testing::PrintToString(documents);
             EXPECT_TRUE(any_of(documents, [](const std::string& d) {
                 return contains(d, "CAJA ÚNICA - Ñé");
             })) << testing::PrintToString(documents);
         }},
        {"UltraTaxBrokerageWithEnDashesAndEnye",
         [](const TempFolder& folder) {
             printer::UltraTaxClient client;
             client.file_name = "Peña.pdf";
             client.client_number = "7003";
             client.taxpayer_first_name = "José";
             client.taxpayer_last_name = "Peña";
             // En dashes are three bytes each. The last four bytes of "12–34–5Ñ" would begin
             // inside the second dash and give invalid UTF-8; the last four characters are "4–5Ñ".
             // The second account has only two characters and stays whole.
             client.brokers = {{"Banco Ñandú – Valores", "12–34–5Ñ"}, {"Caja – Única", "Ñ–"}};
             printer::print_ultratax_organizer(client, (folder / client.file_name).string());
         },
         [](corvane::BatchOptions& o) { o.product = "ultratax"; }, corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             ASSERT_EQ(files.size(), 1u);
             const auto documents = column_of(files.begin()->second, "Documents");
             EXPECT_TRUE(any_of(documents, [](const std::string& d) {
                 return contains(d, "Banco Ñandú – Valores - 4–5Ñ");
             })) << testing::PrintToString(documents);
             EXPECT_TRUE(any_of(documents, [](const std::string& d) {
                 return contains(d, "Caja – Única - Ñ–");
             })) << testing::PrintToString(documents);
         }},
        {"Latin1FileNameInOneWorkbook",
         [](const TempFolder& folder) {
             // The name is in single bytes that are not valid UTF-8: FC is "ü", 96 the en dash of
             // Windows-1252, F1 "ñ". The literal is split after F1 because the "a" that follows is
             // a hex digit and would join the escape.
             print_lacerte(folder /
                               "Org-7-M\xFCller \x96 Pe\xF1"
                               "a.pdf",
                           "M\xFCller", {"Acme"});
             print_lacerte(folder / "Org-8-Lee.pdf", "Lee", {"Mill"});
         },
         [](corvane::BatchOptions&) {}, corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             ASSERT_EQ(files.size(), 1u);
             const auto& sheets = files.begin()->second;
             auto names = column_of(sheets, "File Name");
             std::sort(names.begin(), names.end());
             EXPECT_EQ(names, (std::vector<std::string>{"Org-7-Müller – Peña", "Org-8-Lee"}));
         }},
        {"Latin1FileNamePerClient",
         [](const TempFolder& folder) {
             print_lacerte(folder / "Org-7-M\xFCller.pdf", "Lee", {"Acme"});
             print_lacerte(folder / "Org-8-Lee.pdf", "Lee", {"Mill"});
         },
         [](corvane::BatchOptions& o) { o.layout = "client"; }, corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             // The file keeps the organizer's own name; what it holds is valid.
             ASSERT_EQ(files.size(), 2u);
             // Keyed by the raw bytes of the name as the folder lists them, so the byte FC must
             // survive here, while in the one-workbook case the cell holds "ü" in UTF-8.
             ASSERT_EQ(files.count("Document Request List Org-7-M\xFCller.xlsx"), 1u);
             EXPECT_EQ(
                 column_of(files.at("Document Request List Org-7-M\xFCller.xlsx"), "Documents"),
                 std::vector<std::string>{"W-2: Acme"});
         }},
        {"LongValueInOneOrganizerAmongOthers",
         [](const TempFolder& folder) {
             for (const std::string name : {"Ann", "Lee"}) {
                 printer::UltraTaxClient client;
                 client.file_name = name + ".pdf";
                 client.client_number = name == "Ann" ? "1" : "2";
                 client.taxpayer_first_name = name;
                 client.taxpayer_last_name = "Client";
                 client.employers = {name + " Mill"};
                 // 33,000 characters, 66,000 bytes: over the 32,767 characters an Excel cell may
                 // hold. Only Lee has such a value, so the warning has to name that organizer.
                 if (name == "Lee")
                     client.employers.push_back(repeated("Ñ", 33000));
                 printer::print_ultratax_organizer(client, (folder / client.file_name).string());
             }
         },
         [](corvane::BatchOptions& o) { o.product = "ultratax"; }, corvane::exit_strong,
         [](const main_test::BatchRun& run, const WrittenFiles& files) {
             EXPECT_TRUE(contains(
                 run.out, "\nWarning: a cell of Lee was cut to 32,767 characters (Documents)\n"))
                 << run.out;
             EXPECT_EQ(run.out.rfind("Data exported to ", 0), 0u) << run.out;
             ASSERT_EQ(files.size(), 1u);
             const auto documents = column_of(files.begin()->second, "Documents");
             EXPECT_TRUE(
                 any_of(documents, [](const std::string& d) { return contains(d, "Ann Mill"); }));
             EXPECT_TRUE(
                 any_of(documents, [](const std::string& d) { return contains(d, "Lee Mill"); }));
             // The label, then as many "Ñ" as the cell still holds.
             EXPECT_TRUE(any_of(documents, [](const std::string& d) {
                 // The label is whatever stands before the first two "Ñ" in a row. With a label of
                 // 5 characters, such as "W-2: ", 32,762 of the 33,000 would remain. Comparing the
                 // whole rest shows that the cut fell between characters.
                 const std::size_t label = d.find("ÑÑ");
                 return label != std::string::npos && corvane::character_count(d) == 32767 &&
                        d.substr(label) ==
                            repeated("Ñ", 32767 - corvane::character_count(d.substr(0, label)));
             }));
         }},
        {"PerClientNamesUpToTheFileSystemsLimit",
         [](const TempFolder& folder) {
             print_lacerte(folder / (name_of_250_bytes + ".pdf"), "Long", {"Acme"});
             print_lacerte(folder / (name_past_255 + ".pdf"), "Longer", {"Mill"});
             print_lacerte(folder / "Org-9-Lee.pdf", "Lee", {"Shop"});
         },
         [](corvane::BatchOptions& o) {
             // Both options are needed for the lengths: the stamp and its blank take 11 bytes, and
             // without them the longer target would be 247 bytes and fit.
             o.layout = "client";
             o.timestamp = true;
         },
         corvane::exit_failed,
         [](const main_test::BatchRun& run, const WrittenFiles& files) {
             EXPECT_EQ(run.out.rfind("Data exported to ", 0), 0u) << run.out;
             // The error text is checked in two parts because the time stamp between them changes
             // from run to run. The blank at the end shows that the name was not shortened.
             const std::string error = "\nError: Document Request List " + name_past_255 + " ";
             EXPECT_TRUE(contains(run.out, error)) << run.out;
             EXPECT_TRUE(contains(run.out, ".xlsx could not be saved: File name too long.\n"))
                 << run.out;
             ASSERT_EQ(files.size(), 2u);
             std::vector<std::string> documents;
             for (const auto& [name, sheets] : files) {
                 const auto d = column_of(sheets, "Documents");
                 documents.insert(documents.end(), d.begin(), d.end());
                 if (contains(name, name_of_250_bytes)) {
                     // 22 bytes of prefix, 212 of the organizer's name, 11 of blank and stamp and
                     // 5 of ".xlsx" make 250.
                     EXPECT_EQ(name.size(), 250u) << name;
                 }
             }
             std::sort(documents.begin(), documents.end());
             EXPECT_EQ(documents, (std::vector<std::string>{"W-2: Acme", "W-2: Shop"}));
         }},
        {"TwoOrganizersOfOneNamePerClient",
         [](const TempFolder& folder) {
             // Both are listed as PDF files and both give the "File Name" Org-7-Lee: one
             // client's file holds the rows of both, as the list does.
             print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
             print_lacerte(folder / "Org-8-Kim.pdf", "Kim", {"Shop"});
             // Needs a file system that tells upper from lower case; otherwise this would write
             // over Org-7-Lee.pdf and the Acme row would be gone.
             print_lacerte(folder / "Org-7-Lee.PDF", "Lee", {"Mill"});
         },
         [](corvane::BatchOptions& o) { o.layout = "client"; }, corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             ASSERT_EQ(files.size(), 2u);
             ASSERT_EQ(files.count("Document Request List Org-7-Lee.xlsx"), 1u);
             auto documents =
                 column_of(files.at("Document Request List Org-7-Lee.xlsx"), "Documents");
             std::sort(documents.begin(), documents.end());
             EXPECT_EQ(documents, (std::vector<std::string>{"W-2: Acme", "W-2: Mill"}));
             EXPECT_EQ(column_of(files.at("Document Request List Org-8-Kim.xlsx"), "Documents"),
                       std::vector<std::string>{"W-2: Shop"});
         }},
        {"FormulaNamesInCsvWithLabelsSuppressed",
         [](const TempFolder& folder) {
             // Values that a spreadsheet would take for formulas, since they begin with "=", "-"
             // or "@", and one that it would not.
             print_lacerte(folder / "Org-7-Eve.pdf", "=HYPERLINK(\"http://x\")",
                           {"=1+2", "-5 Corp", "@SUM(A1)", "Mill"});
         },
         [](corvane::BatchOptions& o) {
             o.file_type = "csv";
             // Without labels a cell begins with the employer itself; with "W-2: " in front, none
             // would start with a formula sign.
             o.suppress_labels = true;
         },
         corvane::exit_strong,
         [](const main_test::BatchRun&, const WrittenFiles& files) {
             ASSERT_EQ(files.size(), 1u);
             const auto& sheets = files.begin()->second;
             EXPECT_EQ(column_of(sheets, "Taxpayer Last Name").at(0), "'=HYPERLINK(\"http://x\")");
             auto documents = column_of(sheets, "Documents");
             std::sort(documents.begin(), documents.end());
             EXPECT_EQ(documents,
                       (std::vector<std::string>{"'-5 Corp", "'=1+2", "'@SUM(A1)", "Mill"}));
         }},
    };
    return cases;
}

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenList : public testing::TestWithParam<BatchCase> {};

// Prints the organizers, runs the batch mode once and reads back whatever else is in the folder
// afterwards; the case's own check judges the result.
TEST_P(WrittenList, EveryFileReadsBackWithItsCharacters) {
    const BatchCase& c = GetParam();
    TempFolder folder;
    c.print(folder);
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "lacerte";
    options.timestamp = false;
    // Called last so that a case can override the values above and sets only what differs. What is
    // set in neither place keeps its BatchOptions default.
    c.options(options);
    const auto run = main_test::run_batch_captured(options);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;

    WrittenFiles files;
    // Everything that is not a PDF counts as written by the run, so a stray file shows up as a
    // read error or in files.size().
    for (const auto& name : folder.names()) {
        // The guard keeps size() - 4 from wrapping around for shorter names, which get an empty
        // suffix.
        std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : "";
        // Lower case, so that Org-7-Lee.PDF is skipped as input too. The cast is needed since
        // tolower is undefined for negative char values, which bytes of accented letters can be.
        for (auto& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".pdf")
            continue;
        try {
            // The right side is evaluated first, so a file that cannot be read leaves no empty
            // entry in the map.
            files[name] = fixture::read_back(folder / name);
        } catch (const fixture::ReadBackError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // An ASSERT inside check only leaves that lambda; it is the last step, so nothing runs on
    // after it.
    c.check(run, files);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Batch, WrittenList, testing::ValuesIn(batch_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
