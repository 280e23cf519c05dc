#include "reading/organizer_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace {

using corvane::OrganizerReader;
using corvane::ReaderParent;

// A content frame that keeps every progress text it is shown.
struct RecordingParent : ReaderParent {
    std::vector<std::string> texts;
    void set_page_progress(const std::string& text) override { texts.push_back(text); }
};

// A reader over `pages` pages that notes each page it is asked to process, and what the parent
// showed at that moment.
struct CountingReader : OrganizerReader {
    CountingReader(ReaderParent* parent, std::string file, int pages)
        : OrganizerReader(parent, std::move(file)), pages(pages) {}
    int pages;
    std::vector<int> processed;
    std::vector<std::size_t> texts_seen;
    int page_count() override { return pages; }
    void process_page_from_organizer(int page_num) override {
        processed.push_back(page_num);
        auto* recording = dynamic_cast<RecordingParent*>(parent);
        texts_seen.push_back(recording ? recording->texts.size() : 0);
    }
    void print_all_data_in_self() override {}
    corvane::OrganizerDocument& document() override {
        throw std::logic_error("no document behind this reader");
    }
    using OrganizerReader::note_client;
};

TEST(OrganizerReaderTest, FileNameWithoutExtension) {
    const std::pair<const char*, const char*> cases[] = {{"a.b.pdf", "a.b"},
                                                         {"Doe, Jane.pdf", "Doe, Jane"},
                                                         {"noext", "noext"},
                                                         {".pdf", ""},
                                                         {"x.PDF", "x"}};
    for (const auto& [file, name] : cases)
        EXPECT_EQ(corvane::file_name_without_extension(file), name);
}

TEST(OrganizerReaderTest, ShowsProgressBeforeEachPage) {
    RecordingParent parent;
    CountingReader reader(&parent, "Smith 2024.v2.pdf", 12);
    EXPECT_EQ(reader.file_name_without_extension, "Smith 2024.v2");
    EXPECT_EQ(reader.pdf_file, "Smith 2024.v2.pdf");
    reader.process_document_from_organizer();

    ASSERT_EQ(parent.texts.size(), 12u);
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(parent.texts[n],
                  "Org: Smith 2024.v2 | Processing page " + std::to_string(n + 1) + " of 12");
        EXPECT_EQ(reader.processed[n], n);
        EXPECT_EQ(reader.texts_seen[n], static_cast<std::size_t>(n + 1))
            << "text shown before the page";
    }
}

// Identity pages as (page, client number, first name, last name), and the pages on which a
// client begins.
TEST(OrganizerReaderTest, ClientStartPages) {
    using Pages = std::vector<std::tuple<int, std::string, std::string, std::string>>;
    const std::pair<Pages, std::vector<int>> cases[] = {
        {{{0, "17", "Ann", "Lee"}}, {1}},
        // The same identity page twice (a copy of the same client's organizer).
        {{{0, "17", "Ann", "Lee"}, {5, "17", "Ann", "Lee"}}, {1}},
        // Another number, or other names.
        {{{0, "17", "Ann", "Lee"}, {5, "18", "Ann", "Lee"}}, {1, 6}},
        {{{1, "", "Ann", "Lee"}, {7, "", "Bob", "Ray"}, {9, "", "Ann", "Lee"}}, {2, 8}},
        // A page that does not show a part does not differ in it; one showing nothing counts
        // for nothing; white space does not count.
        {{{0, "17", "Ann", "Lee"}, {3, "17", "", ""}, {4, "", "", ""}, {6, "", " Ann", "Lee "}},
         {1}},
        {{{2, "", "", ""}, {4, "17", "Ann", "Lee"}}, {5}},
    };
    for (const auto& [pages, starts] : cases) {
        CountingReader reader(nullptr, "a.pdf", 10);
        for (const auto& [page, number, first, last] : pages)
            reader.note_client(page, {number, first, last});
        EXPECT_EQ(reader.client_start_pages(), starts);
    }
}

TEST(OrganizerReaderTest, WorksWithoutParent) {
    CountingReader reader(nullptr, "a.pdf", 2);
    reader.process_document_from_organizer();
    EXPECT_EQ(reader.processed, (std::vector<int>{0, 1}));
}

}  // namespace
