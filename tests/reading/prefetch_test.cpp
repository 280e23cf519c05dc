/*
 * Checks that organizers read ahead on other threads equal the ones opened on the spot, and that
 * the read-ahead keeps in step with the run. The fixture writes five good PDFs and one broken file
 * into a temporary folder. Its tests build a DocumentPrefetcher over that listing and ask for
 * documents by full path, either on the object or through calls that are not given it. A test that
 * needs a certain outcome calls wait_until_read first, because the reading threads run at their
 * own pace. Two documents count as equal when their text dumps match.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reading/document_prefetch.h"
#include "reading/organizer_reader.h"
#include "support/pdf_builder.h"
#include "support/temp_folder.h"

namespace {

using corvane::DocumentPrefetcher;
using corvane::OrganizerDocument;

// Everything a reader can ask of a document, as text with full precision.
std::string contents(OrganizerDocument& doc) {
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart, so even a last-bit
    // difference in a coordinate changes the text.
    out.precision(17);
    auto rect = [&](const corvane::Rect& r) {
        out << r.x0 << ' ' << r.y0 << ' ' << r.x1 << ' ' << r.y1;
    };
    for (int page = 0; page < doc.page_count(); ++page) {
        out << "page " << page << "\n";
        for (const auto& block : doc.page_text(page).blocks) {
            out << "block " << block.type << ' ';
            rect(block.bbox);
            out << "\n";
            for (const auto& line : block.lines) {
                out << " line ";
                rect(line.bbox);
                for (const auto& span : line.spans)
                    out << " [" << span.text << "]";
                out << "\n";
            }
        }
        for (const auto& word : doc.words(page)) {
            out << "word " << word.text << ' ' << word.block_number << ' ' << word.line_number
                << ' ' << word.word_number << ' ';
            rect(word.rect);
            out << "\n";
        }
        for (const auto& block : doc.blocks(page)) {
            out << "entry " << block.text << ' ' << block.block_number << ' ';
            rect(block.rect);
            out << "\n";
        }
        for (const auto& hit : doc.search(page, "client")) {
            out << "hit ";
            rect(hit);
            out << "\n";
        }
    }
    for (const auto& [name, field] : doc.form_fields())
        out << "field " << name << '=' << field.value.value_or("-") << "\n";
    return out.str();
}

class PrefetchTest : public ::testing::Test {
  protected:
    // Organizers a.pdf ... with two pages each, text, a picture and a form field, plus
    // "broken.pdf" which is no PDF; the listing puts the broken one third.
    void SetUp() override {
        for (const std::string name : {"a", "b", "d", "e", "f"}) {
            fixture::PdfBuilder pdf;
            const int first = pdf.add_page();
            pdf.add_text(first, "Client " + name, 72, 72);
            pdf.add_image(first, {300, 300, 350, 340});
            const int second = pdf.add_page();
            pdf.add_text(second, "Wages of client " + name, 100, 200);
            pdf.add_text_field("Client.Name", name, std::nullopt);
            pdf.save(folder.file(name + ".pdf"));
            listing.push_back(name + ".pdf");
        }
        folder.write("broken.pdf", "not a PDF at all");
        // The listing becomes a, b, broken, d, e, f at indices 0 to 5. The tests that take files
        // by index depend on this order.
        listing.insert(listing.begin() + 2, "broken.pdf");
    }

    // The closing slash matters: the tests form a path as location() + name, and the prefetcher is
    // asked for exactly that string.
    std::string location() const { return folder.path().string() + "/"; }

    fixture::TempFolder folder;
    std::vector<std::string> listing;
};

TEST_F(PrefetchTest, HandsOverDocumentsEqualToOnesOpenedDirectly) {
    // Eight threads are more than the six files, so the case of idle workers is covered too.
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        DocumentPrefetcher prefetch(location(), listing, threads);
        for (const auto& name : listing) {
            const std::string path = location() + name;
            // Without this wait the request could come before a worker has finished the file, and
            // the result would depend on timing.
            prefetch.wait_until_read(path);
            if (name == "broken.pdf") {
                // Never handed over: the reader opens it and meets MuPDF's own failure.
                EXPECT_EQ(DocumentPrefetcher::take_prepared(path), nullptr);
                continue;
            }
            auto prepared = DocumentPrefetcher::take_prepared(path);
            ASSERT_NE(prepared, nullptr) << name;
            OrganizerDocument direct(path);
            EXPECT_EQ(contents(*prepared), contents(direct)) << name;
        }
    }
}

TEST_F(PrefetchTest, ReadAheadFailureLeavesTheReaderItsOwnError) {
    const std::string broken = location() + "broken.pdf";
    std::string direct_error;
    try {
        OrganizerDocument doc(broken);
    } catch (const corvane::DocumentError& e) {
        direct_error = e.what();
    }
    // If the direct open had not failed, both strings could be empty and the comparison at the end
    // would pass without proving anything.
    ASSERT_FALSE(direct_error.empty());

    DocumentPrefetcher prefetch(location(), listing, 3);
    prefetch.wait_until_read(broken);
    std::string error;
    try {
        corvane::open_organizer_document(broken);
    } catch (const corvane::DocumentError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, direct_error);
}

TEST_F(PrefetchTest, HoldsOnlyFilesAheadOfTheRun) {
    DocumentPrefetcher prefetch(location(), listing, 2);
    // Waits for the file and then takes it, so false means that the prefetcher does not hold the
    // document, not that it is still being read.
    auto take = [&](std::size_t index) {
        const std::string path = location() + listing[index];
        prefetch.wait_until_read(path);
        return prefetch.take(path) != nullptr;
    };
    // Not in the listing, or a bare name: nothing to hand over.
    EXPECT_EQ(prefetch.take(folder.file("zzz.pdf")), nullptr);
    EXPECT_EQ(prefetch.take(listing[0]), nullptr);

    // Taking index 1 moves the run there, so index 0 is given up. With two threads the files up to
    // index 3 are then in reach, and after 3 those up to 5; taking 5 gives up 4.
    EXPECT_TRUE(take(1));
    EXPECT_FALSE(take(1)) << "handed over twice";
    EXPECT_FALSE(take(0)) << "the run had passed it";
    // Two threads read at most two files beyond the run's file.
    EXPECT_TRUE(take(3));
    EXPECT_TRUE(take(5));
    EXPECT_FALSE(take(4)) << "the run had passed it";
}

TEST_F(PrefetchTest, OneThreadReadsNothingAhead) {
    DocumentPrefetcher prefetch(location(), listing, 1);
    for (const auto& name : listing) {
        // Waits for a reading thread that is at the file; with none it returns at once.
        prefetch.wait_until_read(location() + name);
        EXPECT_EQ(DocumentPrefetcher::take_prepared(location() + name), nullptr) << name;
    }
}

TEST_F(PrefetchTest, EndsCleanlyWhileWorkersAreBusy) {
    // The run may stop after any file: the prefetcher is dropped with documents half read.
    const std::string first = location() + listing[0];
    OrganizerDocument direct(first);
    for (int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        DocumentPrefetcher prefetch(location(), listing, threads);
        // There is no wait here on purpose: the document may come from a worker or be opened
        // directly, and must read the same either way. The prefetcher is destroyed at the end of
        // each pass, while later files may still be in work.
        const auto document = corvane::open_organizer_document(first);
        EXPECT_EQ(contents(*document), contents(direct));
    }
    EXPECT_EQ(DocumentPrefetcher::take_prepared(location() + listing[1]), nullptr);
}

// The setting outlives the test, so the last call puts the default back: 0 means the value found
// at the start.
TEST(ReadingThreads, DefaultIsTheCoresAndCanBeSet) {
    const int cores = corvane::reading_threads();
    EXPECT_GE(cores, 1);
    corvane::set_reading_threads(3);
    EXPECT_EQ(corvane::reading_threads(), 3);
    corvane::set_reading_threads(0);
    EXPECT_EQ(corvane::reading_threads(), cores);
}

}  // namespace
