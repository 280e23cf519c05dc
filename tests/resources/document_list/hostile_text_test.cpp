// Texts that no organizer should hold, and that file names and badly decoded PDF strings still
// bring: every written file is well-formed, and every valid character comes back unchanged.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "read_back.h"
#include "resources/zov_document_list.h"
#include "source_workbooks.h"
#include "xlsx_inspect.h"

namespace corvane {
namespace {

using testing::ScratchFolder;

// The two expectations differ only where XML cannot hold a character: control characters, U+FFFE
// and U+FFFF are dropped from a workbook but kept in a CSV file. Tab and line break stay in both.
struct HostileText {
    std::string input;
    std::string in_workbook;  // as a workbook cell reads back
    std::string in_csv;       // as a CSV field reads back
};

// Each text is one entry of the list; the first organizer's identity is hostile too.
const std::vector<HostileText>& hostile_texts() {
    // Bytes that are not valid UTF-8 are expected back as Windows-1252: \xE9 is é, \x96 is an en
    // dash, and the encoded surrogate \xED\xA0\x80 becomes three characters. Valid four-byte
    // sequences stay whole. The literals are split after \xF1 because the next letter, a, would
    // count as another hex digit. The text with a zero byte gives its length, 13, since it would
    // otherwise end after "Bank".
    static const std::vector<HostileText> texts = {
        {"W-2: Jos\xE9 Pe\xF1"
         "a \x96 M\xFCller",
         "W-2: José Peña – Müller", "W-2: José Peña – Müller"},
        {"W-2: ABC\x01\x08\x0B\x1F Corp", "W-2: ABC Corp", "W-2: ABC\x01\x08\x0B\x1F Corp"},
        {std::string("Bank\0 of Ohio", 13), "Bank of Ohio", std::string("Bank\0 of Ohio", 13)},
        {"1099-INT: Bank \xED\xA0\x80 \xED\xBF\xBF", "1099-INT: Bank í\u00A0€ í¿¿",
         "1099-INT: Bank í\u00A0€ í¿¿"},
        {"1099-DIV: Fund \xF0\x9F\x98\x80 \xF0\x9D\x94\xB8 日本", "1099-DIV: Fund 😀 𝔸 日本",
         "1099-DIV: Fund 😀 𝔸 日本"},
        {"K-1: \xEF\xBF\xBEPartners\xEF\xBF\xBF LP", "K-1: Partners LP",
         "K-1: \xEF\xBF\xBEPartners\xEF\xBF\xBF LP"},
        {"Cut off \xE6\x97", "Cut off æ—", "Cut off æ—"},
        {"Tab\tand\nline", "Tab\tand\nline", "Tab\tand\nline"},
        {"Ñoño – Brokerage: 4–5Ñ", "Ñoño – Brokerage: 4–5Ñ", "Ñoño – Brokerage: 4–5Ñ"},
        {"a & <b> \"c\" 'd'", "a & <b> \"c\" 'd'", "a & <b> \"c\" 'd'"},
    };
    return texts;
}

// Two organizers; the first one's file name and first name carry Latin-1 bytes.
document_list hostile_list() {
    document_list list;
    const auto& texts = hostile_texts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The ten texts are split in half: the first five go to client 1001 and the rest to 1002.
        // The test computes the same half for the names it expects.
        const bool first = i < texts.size() / 2;
        list.add_row(
            Table::from_rows({{Cell(first ? "1001" : "1002"),
                               Cell(first ? "Pe\xF1"
                                            "a 2024"
                                          : "Lee 2024"),
                               Cell(first ? "Jos\xE9\x01" : "Ann"), Cell(texts[i].input)}},
                             {"Client Number", "File Name", "Taxpayer First Name", "Documents"}));
    }
    return list;
}

// entry writes the list as it was built, organizer sorts it by document length first, and client
// writes one file per file name.
enum class Layout { entry, organizer, client };

struct WriteCase {
    std::string name;
    Layout layout;
    std::string type;
    bool bold_labels;
    bool extra_sheets;
};

class HostileTextWritten : public ::testing::TestWithParam<WriteCase> {};

// Takes a copy, so the caller's vector keeps its order. The layouts put the rows in different
// orders, so the test compares sorted values, which still shows a lost or doubled entry.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_P(HostileTextWritten, ReadsBackWithEveryValidCharacter) {
    const WriteCase& c = GetParam();
    const bool csv = c.type == "csv";
    ScratchFolder folder;
    std::optional<std::string> extra;
    if (c.extra_sheets) {
        extra = folder.file("extra.xlsx");
        // The bad bytes are in the sheet names, and the helper also puts each name into the
        // sheet's first cell, so both places are checked below.
        testing::write_minimal_workbook(*extra, {"Not\xE9s",
                                                 "Line\x01"
                                                 "s"});
    }
    document_list list = hostile_list();
    if (c.layout == Layout::organizer)
        list.sort_by_documents_character_length();

    // The files written, each with the organizer it holds ("" for the whole list).
    std::vector<std::pair<std::string, std::string>> written;
    const std::string suffix = csv ? ".csv" : ".xlsx";
    if (c.layout == Layout::client) {
        // The group key becomes part of the file name, so the hostile organizer name is tried
        // there as well as in the cells.
        for (const auto& [key, positions] : list.group_row_positions("File Name")) {
            const std::string path = folder.file("list " + key.text_form());
            auto result =
                list.organizer_data_to_excel(path, list.group_rows(positions, "File Name"), false,
                                             c.type, extra, c.bold_labels, key.text_form());
            // No message is expected: replacing bytes or dropping control characters is not
            // reported as a loss.
            EXPECT_EQ(result, std::nullopt) << result.value_or("");
            written.emplace_back(path + suffix, key.text_form());
        }
    } else {
        auto result = list.organizer_data_to_excel(folder.file("list"), Table(), false, c.type,
                                                   extra, c.bold_labels);
        EXPECT_EQ(result, std::nullopt) << result.value_or("");
        written.emplace_back(folder.file("list") + suffix, "");
    }

    // Gathered over the files written, so that the client layout, with its two files, is compared
    // against the same full list as the others.
    std::vector<std::string> documents, first_names, file_names;
    for (const auto& [path, organizer] : written) {
        SCOPED_TRACE(path);
        std::vector<fixture::ReadBackSheet> sheets;
        try {
            // The name as the writer took it (on Windows a byte that is not UTF-8 stands for
            // U+FFFD there).
            sheets = fixture::read_back(platform::path_from_utf8(path));
        } catch (const fixture::ReadBackError& e) {
            // A file that cannot be read back fails the test, but the loop goes on, so the
            // remaining files are still checked.
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_FALSE(sheets.empty());
        const auto& sheet = sheets[0];
        EXPECT_EQ(sheet.name, csv ? "" : "Document List");
        const int docs = sheet.column("Documents");
        const int first = sheet.column("Taxpayer First Name");
        const int file = sheet.column("File Name");
        ASSERT_GE(docs, 0);
        ASSERT_GE(first, 0);
        // The client layout has no File Name column. A negative index means that the column is
        // absent, so file_names stays empty there and is not compared at the end.
        EXPECT_EQ(file >= 0, c.layout != Layout::client);
        // Row 0 is the header.
        for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
            documents.push_back(sheet.rows[r].at(static_cast<std::size_t>(docs)));
            first_names.push_back(sheet.rows[r].at(static_cast<std::size_t>(first)));
            if (file >= 0)
                file_names.push_back(sheet.rows[r].at(static_cast<std::size_t>(file)));
            // Texts stay texts: nothing is read as a formula or a number.
            EXPECT_EQ(sheet.kinds[r].at(static_cast<std::size_t>(docs)), 's');
        }
        // A CSV file holds one table, so even when an extra workbook is passed with it, as in
        // OrganizerCsvBold, exactly one sheet must read back.
        if (c.extra_sheets && !csv) {
            std::vector<std::string> names;
            for (const auto& s : sheets)
                names.push_back(s.name);
            EXPECT_EQ(names, (std::vector<std::string>{"Document List", "Notés", "Lines"}));
            ASSERT_EQ(sheets.size(), 3u);
            EXPECT_EQ(sheets[1].rows.at(0).at(0), "Notés");
            EXPECT_EQ(sheets[2].rows.at(0).at(0), "Lines");
        } else {
            EXPECT_EQ(sheets.size(), 1u);
        }
    }

    std::vector<std::string> expected;
    for (const auto& t : hostile_texts())
        expected.push_back(csv ? t.in_csv : t.in_workbook);
    EXPECT_EQ(sorted(documents), sorted(expected));
    const std::size_t half = hostile_texts().size() / 2;
    // The control character after José is kept in a CSV file and dropped from a workbook. The
    // resize below then fills the second half with "Ann".
    std::vector<std::string> expected_first(half, csv ? "José\x01" : "José");
    expected_first.resize(hostile_texts().size(), "Ann");
    EXPECT_EQ(sorted(first_names), sorted(expected_first));
    if (c.layout != Layout::client) {
        std::vector<std::string> expected_files(half, "Peña 2024");
        expected_files.resize(hostile_texts().size(), "Lee 2024");
        EXPECT_EQ(sorted(file_names), sorted(expected_files));
    }
}

// The xlsx cases cover the three layouts, with bold labels and extra sheets in several
// combinations; CSV runs once per layout, once with both options set.
INSTANTIATE_TEST_SUITE_P(
    Writer, HostileTextWritten,
    ::testing::Values(WriteCase{"EntryXlsx", Layout::entry, "xlsx", false, false},
                      WriteCase{"EntryXlsxBold", Layout::entry, "xlsx", true, false},
                      WriteCase{"EntryXlsxExtraSheets", Layout::entry, "xlsx", false, true},
                      WriteCase{"OrganizerXlsxBoldExtraSheets", Layout::organizer, "xlsx", true,
                                true},
                      WriteCase{"OrganizerXlsx", Layout::organizer, "xlsx", false, false},
                      WriteCase{"ClientXlsx", Layout::client, "xlsx", false, false},
                      WriteCase{"ClientXlsxBoldExtraSheets", Layout::client, "xlsx", true, true},
                      WriteCase{"EntryCsv", Layout::entry, "csv", false, false},
                      WriteCase{"OrganizerCsvBold", Layout::organizer, "csv", true, true},
                      WriteCase{"ClientCsv", Layout::client, "csv", false, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
