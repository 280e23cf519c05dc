// Broken and hostile organizer files in a folder with a good one: each bad file ends as the
// readers define (read as usual, named as damaged, or one "Error: ..." line naming the file), the
// good organizer is still read and the list is written.
#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "read_back.h"
#include "robustness_support.h"
#include "support/pdf_builder.h"

namespace {

using robustness::print_lacerte;
using robustness::read_file;
using robustness::RunOutcome;
using robustness::TempFolder;

enum class Expect {
    error_line,     // an "Error: ..." line naming the file, with `detail` in it
    read_as_usual,  // its row holds `detail`
    damaged,        // a "Damaged: {file} (...)" line with `detail` in it
};

struct BadFile {
    std::string name;
    std::string file_name;
    std::function<void(const std::filesystem::path&)> make;
    Expect expect;
    std::string detail;
    std::string listed_as = "";  // the "File Name" of its rows, when not the name itself
};

std::string printed_lacerte(const std::string& employer) {
    TempFolder scratch;
    print_lacerte(scratch / "x-3-Kent.pdf", "Kent", {employer});
    return read_file(scratch / "x-3-Kent.pdf");
}

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A printed organizer whose cross-reference offsets and start offset all point to wrong
// places; MuPDF rebuilds the table by scanning the file.
std::string with_broken_xref(std::string pdf) {
    const auto table = pdf.rfind("\nxref");
    if (table == std::string::npos)
        throw std::runtime_error("the printed PDF has no cross-reference table");
    std::string tail = pdf.substr(table);
    tail = std::regex_replace(tail, std::regex("\\d{10} (\\d{5}) n"), "0000000007 $1 n");
    tail = std::regex_replace(tail, std::regex("startxref\\s+\\d+"), "startxref\n12");
    return pdf.substr(0, table) + tail;
}

// One page with a line of text, saved with AES-256 and a user password.
void write_encrypted(const std::filesystem::path& path) {
    fixture::PdfBuilder pdf;
    pdf.add_page();
    pdf.add_text(0, "Wages, Pensions and Gambling Winnings", 50, 50);
    auto* ctx = static_cast<fz_context*>(pdf.raw_context());
    auto* doc = static_cast<pdf_document*>(pdf.raw_document());
    volatile bool saved = false;  // set inside fz_try
    fz_try(ctx) {
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_AES_256;
        std::strcpy(options.upwd_utf8, "user secret");
        std::strcpy(options.opwd_utf8, "owner secret");
        options.permissions = -1;
        pdf_save_document(ctx, doc, path.c_str(), &options);
        saved = true;
    }
    fz_catch(ctx) {
        saved = false;
    }
    if (!saved)
        throw std::runtime_error("could not save the encrypted PDF");
}

void write_many_lines(const std::filesystem::path& path) {
    fixture::PdfBuilder pdf;
    pdf.add_page(612, 10000 * 8 + 100);
    for (int i = 0; i < 10000; ++i)
        pdf.add_text(0, "Line " + std::to_string(i), 40, 20 + 8.0 * i, fixture::Corner::top_left,
                     6);
    pdf.save(path.string());
}

std::vector<BadFile> bad_files() {
    return {
        {"ZeroBytes", "empty.pdf", [](const auto& p) { write(p, ""); }, Expect::error_line,
         "empty.pdf is empty"},
        {"TextNamedPdf", "notes.pdf",
         [](const auto& p) { write(p, "Dear client,\nplease find the organizer attached.\n"); },
         Expect::error_line, "notes.pdf is not a PDF file"},
        {"NoPages", "blank.pdf", [](const auto& p) { fixture::PdfBuilder().save(p.string()); },
         Expect::error_line, "the PDF has no pages"},
        {"Encrypted", "locked.pdf", write_encrypted, Expect::error_line,
         "the PDF is encrypted and needs a password"},
        // The catalog and page tree survive, the pages do not.
        {"TruncatedAfterThePageTree", "cut.pdf",
         [](const auto& p) { write(p, printed_lacerte("Cutter Co").substr(0, 200)); },
         Expect::damaged, "(pages 1, 2 could not be read; its list may be incomplete)"},
        {"TruncatedHalfway", "half-5-Kent.pdf",
         [](const auto& p) {
             const auto pdf = printed_lacerte("Cutter Co");
             write(p, pdf.substr(0, pdf.size() / 2));
         },
         Expect::error_line, "Cannot open"},
        {"BrokenCrossReferenceTable", "xref-4-Moss.pdf",
         [](const auto& p) { write(p, with_broken_xref(printed_lacerte("Repaired Inc"))); },
         Expect::read_as_usual, "Repaired Inc"},
        {"TenThousandLines", "long.pdf", write_many_lines, Expect::error_line,
         "long.pdf: no page is a Lacerte organizer form (0 of 1 pages recognised)"},
        {"NonAsciiNameWithBlanks", "Org 8 Müller Åström.pdf",
         [](const auto& p) { print_lacerte(p, "Müller", {"Über Bäckerei"}); },
         Expect::read_as_usual, "Über Bäckerei"},
        // Saved from a Windows folder: the name is in Windows-1252, not UTF-8.
        {"Windows1252Name",
         "Org-9-M\xFCller \x96 Pe\xF1"
         "a.pdf",
         [](const auto& p) { print_lacerte(p, "Müller", {"Café Bar"}); }, Expect::read_as_usual,
         "Café Bar", "Org-9-Müller – Peña"},
    };
}

class BadOrganizerFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadOrganizerFile, EndsAsDefinedAndTheOtherOrganizerIsStillRead) {
    const BadFile& c = GetParam();
    TempFolder folder;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
    c.make(folder / c.file_name);

    const RunOutcome r = robustness::run_in_process(folder, "lacerte");

    const auto good = r.documents_of("Org-7-Lee");
    ASSERT_TRUE(good.has_value()) << r.out << r.err;
    EXPECT_NE(good->find("Acme"), std::string::npos) << *good;
    const std::string stem =
        c.listed_as.empty() ? c.file_name.substr(0, c.file_name.size() - 4) : c.listed_as;
    const std::string exported = "Data exported to " + folder.location();
    EXPECT_EQ(r.out.rfind(exported, 0), 0u) << r.out;
    switch (c.expect) {
        case Expect::error_line: {
            EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
            EXPECT_FALSE(r.documents_of(stem).has_value());
            // The line under the export message names the file and says what is wrong with it.
            const auto at = r.out.find("\n\nError: ");
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::string errors = r.out.substr(at + 2);
            EXPECT_NE(errors.find(c.file_name), std::string::npos) << errors;
            EXPECT_NE(errors.find(c.detail), std::string::npos) << errors;
            EXPECT_EQ(errors.find("Org-7-Lee"), std::string::npos) << errors;
            break;
        }
        case Expect::read_as_usual: {
            EXPECT_EQ(r.status, corvane::exit_strong) << r.out;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
            const auto own = r.documents_of(stem);
            ASSERT_TRUE(own.has_value()) << r.out;
            EXPECT_NE(own->find(c.detail), std::string::npos) << *own;
            break;
        }
        case Expect::damaged: {
            EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nDamaged: " + c.file_name + " " + c.detail + "\n"),
                      std::string::npos)
                << r.out;
            // Nothing is made up for the pages lost (here the year's page too: no row).
            const auto documents = r.documents_of(stem);
            EXPECT_TRUE(!documents || documents->empty()) << *documents;
            break;
        }
    }
}

// Whatever the files held, the list reads back as strict UTF-8 CSV, and the same folder's list
// as a workbook reads back with a strict XML parser and openpyxl.
TEST_P(BadOrganizerFile, EveryWrittenListReadsBack) {
    const BadFile& c = GetParam();
    TempFolder folder;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
    c.make(folder / c.file_name);

    robustness::run_in_process(folder, "lacerte");
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = "lacerte";
    options.layout = "organizer";
    options.timestamp = false;
    options.bold_labels = true;
    const auto run = main_test::run_batch_captured(options);
    EXPECT_EQ(run.out.rfind("Data exported to ", 0), 0u) << run.out;

    for (const std::string list : {"Document Request List.csv", "Document Request List.xlsx"}) {
        try {
            const auto sheets = fixture::read_back(folder / list);
            EXPECT_GE(sheets.at(0).rows.size(), 2u) << list;
        } catch (const fixture::ReadBackError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadOrganizerFile, testing::ValuesIn(bad_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
