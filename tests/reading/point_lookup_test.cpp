/*
 * Pins down how a mapped point is turned into text: a line is taken when one corner of its box
 * lies within a tolerance of the point, and its spans are trimmed and joined. Most tests build a
 * one-page PDF, reopen it through BuiltPage and ask through the lookup helper; a few feed
 * hand-made text or items straight to the functions. The four variants differ in which corner they
 * compare, whether they stop at the first matching block, and what they log. The last tests cover
 * the picked boxes, the observer and the separate search over placed items.
 */
#include "reading/point_lookup.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <optional>
#include <sstream>
#include <vector>

#include "pdf_builder.h"
#include "reading/organizer_document.h"
#include "support/lf_pattern.h"
#include "support/temp_folder.h"

namespace {

using corvane::LookupVariant;
using corvane::OrganizerDocument;
using corvane::PageText;
using corvane::PointRecord;
using fixture::Corner;
using fixture::PdfBuilder;

// A logger that keeps its records, to see the variant's log lines.
struct RecordingLogger {
    // The sink keeps a reference to this stream, so the stream is declared first and destroyed
    // last. Moving the struct would leave the sink writing to the old stream.
    std::ostringstream records;
    std::shared_ptr<spdlog::logger> logger;
    RecordingLogger() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(records);
        // Level name, a bar, then the message, as in "info|Getting data"; the fixed line ending
        // lets whole records be compared as strings.
        fixture::set_lf_pattern(*sink, "%l|%v");
        logger = std::make_shared<spdlog::logger>("lookup-test", sink);
        // The default level would drop debug records; letting them in makes an unexpected one fail
        // the exact comparison.
        logger->set_level(spdlog::level::debug);
    }
};

// Builds the PDF, saves it, and keeps the opened document for the test.
class BuiltPage {
  public:
    // The builder must be complete by now: text added to it later does not reach the saved file or
    // the opened document.
    explicit BuiltPage(PdfBuilder& builder) {
        builder.save(folder_.file("page.pdf"));
        doc_ = std::make_unique<OrganizerDocument>(folder_.file("page.pdf"));
    }
    // The reference points into the document held here, so it must not be used after this object
    // is gone.
    const PageText& text() { return doc_->page_text(0); }

  private:
    fixture::TempFolder folder_;
    // A pointer, since the document can be opened only after the constructor has saved the file.
    // Declared after the folder, it is destroyed before it.
    std::unique_ptr<OrganizerDocument> doc_;
};

// Runs one lookup with a throwaway logger and returns the text, empty when nothing matched. Both
// tolerances default to 3 points here, so tests of other values pass their own.
std::string lookup(const PageText& page, const std::string& origin, double x, double y,
                   LookupVariant variant, double x_wiggle = 3, double y_wiggle = 3) {
    RecordingLogger log;
    return corvane::get_data_at_bbox_coordinates(page, PointRecord{origin, x, y}, variant,
                                                 *log.logger, x_wiggle, y_wiggle);
}

constexpr LookupVariant all_variants[] = {LookupVariant::cch, LookupVariant::drake,
                                          LookupVariant::lacerte, LookupVariant::ultratax};

struct CornerCase {
    double x, y;
    bool found;
};

// The line's top-left corner stands at (36, 61); tolerance 3 with both bounds included.
TEST(PointLookupTest, TopLeftCornerWithinThreePoints) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Jane Doe", 36, 61, Corner::top_left);
    BuiltPage page(builder);
    const auto& box = page.text().blocks.at(0).lines.at(0).bbox;
    ASSERT_EQ(box.x0, 36);  // exact, so the bounds below are tested exactly
    ASSERT_EQ(box.y0, 61);

    // 33 and 39 are exactly 3 from 36, and 58 and 64 exactly 3 from 61, so they hit; 32.9 is 3.1
    // away and misses. The misses move one axis at a time, which shows that both must be within
    // range.
    const CornerCase cases[] = {{33, 58, true},    {39, 64, true},    {36, 61, true},
                                {32.9, 61, false}, {39.1, 61, false}, {36, 57.9, false},
                                {36, 64.1, false}};
    for (auto variant : {LookupVariant::cch, LookupVariant::drake, LookupVariant::lacerte}) {
        for (const auto& c : cases) {
            EXPECT_EQ(lookup(page.text(), "top_left", c.x, c.y, variant), c.found ? "Jane Doe" : "")
                << "point (" << c.x << ", " << c.y << ") variant " << static_cast<int>(variant);
        }
    }
    // UltraTax compares the bottom-right corner whatever the record says.
    EXPECT_EQ(lookup(page.text(), "top_left", 36, 61, LookupVariant::ultratax), "");
    // The same record origin now hits, because the point is the box's other corner.
    EXPECT_EQ(lookup(page.text(), "top_left", box.x1, box.y1, LookupVariant::ultratax), "Jane Doe");
}

TEST(PointLookupTest, BottomRightCornerByOrigin) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "12-3456789", 300, 120, Corner::bottom_right);
    BuiltPage page(builder);
    for (auto variant : all_variants) {
        // 2.5 points off on both axes is a hit; the next point is 3.5 off in x alone and misses.
        EXPECT_EQ(lookup(page.text(), "bottom_right", 297.5, 122.5, variant), "12-3456789");
        EXPECT_EQ(lookup(page.text(), "bottom_right", 296.5, 120, variant), "");
    }
    // With "top_left" the same point misses for every variant but UltraTax.
    EXPECT_EQ(lookup(page.text(), "top_left", 300, 120, LookupVariant::cch), "");
    EXPECT_EQ(lookup(page.text(), "top_left", 300, 120, LookupVariant::ultratax), "12-3456789");
    // UltraTax reads no origin at all.
    EXPECT_EQ(lookup(page.text(), "", 300, 120, LookupVariant::ultratax), "12-3456789");
}

// Spans are trimmed and joined by single blanks; a blank span is an empty piece.
TEST(PointLookupTest, SpansTrimmedAndJoinedWithBlankPieces) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_line(
        0, {{"Name:", "Helvetica", 10}, {" ", "Helvetica-Bold", 10}, {"ACME", "Helvetica", 10}}, 36,
        61, Corner::top_left);
    builder.add_line(0, {{" ", "Helvetica-Bold", 10}, {"  Smith  ", "Times-Roman", 10}}, 36, 300,
                     Corner::top_left);
    builder.add_line(
        0, {{"Total  ", "Times-Roman", 10}, {"", "Helvetica", 10}, {" 5 ", "Courier", 10}}, 36, 500,
        Corner::top_left);
    BuiltPage page(builder);
    // Makes sure the blank survives extraction as a span of its own; otherwise the double blank
    // expected below would not be tested.
    ASSERT_EQ(page.text().blocks.at(0).lines.at(0).spans.size(), 3u);
    for (auto variant : {LookupVariant::cch, LookupVariant::drake, LookupVariant::lacerte}) {
        // The pieces are "Name:", an empty one and "ACME"; joining them by single blanks puts two
        // blanks in a row. Collapsing or skipping the empty piece would change the result.
        EXPECT_EQ(lookup(page.text(), "top_left", 36, 61, variant), "Name:  ACME");
        // The blank first span becomes an empty piece, so the joining blank leads the text.
        // Trimming the joined result would lose it.
        EXPECT_EQ(lookup(page.text(), "top_left", 36, 300, variant), " Smith");
        // The zero-length span leaves no piece behind, so just one blank stands between the two
        // words.
        EXPECT_EQ(lookup(page.text(), "top_left", 36, 500, variant), "Total 5");
    }
}

// Two blocks with a line at the point: the first block only, or both for Lacerte.
TEST(PointLookupTest, TwoBlocksAtOnePoint) {
    PdfBuilder builder;
    builder.add_page();
    // First in page order but far from the point, so "first block" has to mean the first one that
    // matches.
    builder.add_text(0, "Other", 200, 300, Corner::bottom_right);
    builder.add_text(0, "First Co", 400, 100, Corner::bottom_right);
    // One point lower than the line before, hence also within 3 of y = 100: both lines match the
    // same point.
    builder.add_text(0, "Second Co", 400, 101, Corner::bottom_right);
    BuiltPage page(builder);
    ASSERT_EQ(page.text().blocks.size(), 3u);
    EXPECT_EQ(lookup(page.text(), "bottom_right", 400, 100, LookupVariant::cch), "First Co");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 400, 100, LookupVariant::drake), "First Co");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 400, 100, LookupVariant::ultratax), "First Co");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 400, 100, LookupVariant::lacerte),
              "First Co Second Co");
}

TEST(PointLookupTest, PictureBlocksArePassedOver) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_image(0, {20, 40, 120, 90});  // covers the point
    builder.add_text(0, "Under the picture", 36, 61);
    // Stands between the two matching texts, so Lacerte must pass over a picture after its first
    // match as well as before it.
    builder.add_image(0, {20, 200, 120, 260});
    builder.add_text(0, "Later", 36, 61);
    BuiltPage page(builder);
    const auto& blocks = page.text().blocks;
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_EQ(blocks[0].type, 1);
    ASSERT_TRUE(blocks[0].lines.empty());
    EXPECT_EQ(lookup(page.text(), "top_left", 36, 61, LookupVariant::cch), "Under the picture");
    EXPECT_EQ(lookup(page.text(), "top_left", 36, 61, LookupVariant::lacerte),
              "Under the picture Later");
}

TEST(PointLookupTest, LacerteWiggleRoom) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Payer Inc", 560, 57, Corner::bottom_right);
    BuiltPage page(builder);
    // The right edge is at 560: 576.5 is 16.5 away, inside a tolerance of 20 but outside the
    // default 3, while 580.5 is 20.5 away and misses.
    EXPECT_EQ(lookup(page.text(), "bottom_right", 576.5, 57, LookupVariant::lacerte, 20, 3),
              "Payer Inc");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 580.5, 57, LookupVariant::lacerte, 20, 3), "");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 576.5, 57, LookupVariant::lacerte), "");
    EXPECT_EQ(lookup(page.text(), "bottom_right", 576.5, 57, LookupVariant::cch), "");
    // Here y is the widened axis: 65 is 8 below the bottom edge at 57, within 10. The two
    // tolerances work separately.
    EXPECT_EQ(lookup(page.text(), "bottom_right", 560, 65, LookupVariant::lacerte, 3, 10),
              "Payer Inc");
}

TEST(PointLookupTest, NothingAtThePointGivesEmptyText) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Somewhere", 36, 61);
    BuiltPage page(builder);
    for (auto variant : all_variants)
        EXPECT_EQ(lookup(page.text(), "top_left", 400, 400, variant), "");
}

// Within a block only the first matching line counts; a matching line without spans does not
// stop the walk.
TEST(PointLookupTest, FirstMatchingLineOfABlockAndSpanlessLines) {
    // Made by hand, without a PDF, to get a line that has a box but no spans.
    PageText page;
    corvane::Block block;
    block.lines.push_back({{10, 10, 50, 20}, {{"one"}}});
    block.lines.push_back({{10, 11, 50, 21}, {{"two"}}});
    corvane::Block spanless;
    spanless.lines.push_back({{10, 10, 50, 20}, {}});
    // The spanless block comes first, so a lookup that stopped at its matching line would return
    // empty text.
    page.blocks = {spanless, block};
    EXPECT_EQ(lookup(page, "top_left", 10, 10, LookupVariant::cch), "one");
    // Lacerte gathers across blocks but still takes one line from a block: "two" is also in range
    // and stays out. The spanless block adds no leading blank either.
    EXPECT_EQ(lookup(page, "top_left", 10, 10, LookupVariant::lacerte), "one");
}

TEST(PointLookupTest, VariantLogRecords) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Value", 36, 61);
    BuiltPage page(builder);
    // The point is the text's top-left corner, so UltraTax, which compares the bottom-right one,
    // finds nothing here; the other three find the text, and of these Drake alone logs it.
    struct Case {
        LookupVariant variant;
        const char* records;
    } cases[] = {{LookupVariant::cch, "info|Searching for data\n"},
                 {LookupVariant::drake, "info|Searching for data\ninfo|Data found: Value\n"},
                 {LookupVariant::lacerte, "info|Getting data\n"},
                 {LookupVariant::ultratax, "info|Searching for data\n"}};
    for (const auto& c : cases) {
        RecordingLogger log;
        corvane::get_data_at_bbox_coordinates(page.text(), PointRecord{"top_left", 36, 61},
                                              c.variant, *log.logger);
        EXPECT_EQ(log.records.str(), c.records);
    }
}

TEST(PointLookupTest, PointRecordFromMappingField) {
    const auto field = nlohmann::ordered_json::parse(
        R"({"field_name": "Name", "origin_coordinate": "bottom_right", "bbox_x": 120.5, "bbox_y": 61})");
    const auto point = PointRecord::from_json(field);
    EXPECT_EQ(point.origin_coordinate, "bottom_right");
    EXPECT_EQ(point.bbox_x, 120.5);
    EXPECT_EQ(point.bbox_y, 61);
    // A mapping field without an origin falls back to the top-left corner.
    EXPECT_EQ(PointRecord::from_json(nlohmann::ordered_json::parse(R"({"bbox_x": 1, "bbox_y": 2})"))
                  .origin_coordinate,
              "top_left");
}

// What the lookup picked: the boxes of the lines that gave the text, one per block for Lacerte;
// an observer on the thread sees every call with the reader's point and its purpose.
TEST(PointLookupTest, PickedLinesAndObserver) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "First Co", 400, 100, Corner::bottom_right);
    builder.add_text(0, "Second Co", 400, 101, Corner::bottom_right);
    BuiltPage page(builder);
    const auto& blocks = page.text().blocks;
    ASSERT_EQ(blocks.size(), 2u);

    // Writes each call as purpose, tolerances, text and number of picked lines. The tolerances
    // lose their fractions, so 20 and 3 read "20x3".
    struct Seen : corvane::LookupObserver {
        std::vector<std::string> calls;
        void looked_up(const PageText&, const PointRecord& point, LookupVariant, double xt,
                       double yt, const corvane::LookupPick& pick) override {
            calls.push_back(point.purpose + "|" + std::to_string(int(xt)) + "x" +
                            std::to_string(int(yt)) + "|" + pick.text + "|" +
                            std::to_string(pick.lines.size()));
        }
    };
    struct Case {
        LookupVariant variant;
        double x, y, x_wiggle;
        // Expected boxes are taken from the extracted page itself, which is why they can be
        // compared exactly.
        std::vector<corvane::Rect> lines;
        const char* seen;
    } cases[] = {
        {LookupVariant::cch, 400, 100, 3, {blocks[0].lines[0].bbox}, "year|3x3|First Co|1"},
        {LookupVariant::lacerte,
         400,
         100,
         20,
         {blocks[0].lines[0].bbox, blocks[1].lines[0].bbox},
         "year|20x3|First Co Second Co|2"},
        {LookupVariant::drake, 300, 300, 3, {}, "year|3x3||0"},
    };
    for (const auto& c : cases) {
        const PointRecord point{"bottom_right", c.x, c.y, "year"};
        // The pick is made without an observer and then serves as the reference for the text the
        // logged lookup returns.
        const auto pick = corvane::pick_at_point(page.text(), point, c.variant, c.x_wiggle);
        EXPECT_EQ(pick.lines, c.lines);
        Seen seen;
        RecordingLogger log;
        {
            // The inner block ends the observer's registration before the next lookup, while the
            // recorder outlives it to be read afterwards. Without the block, that lookup would add
            // a second entry and the comparison would fail.
            corvane::ScopedLookupObserver observe(seen);
            EXPECT_EQ(corvane::get_data_at_bbox_coordinates(page.text(), point, c.variant,
                                                            *log.logger, c.x_wiggle),
                      pick.text);
        }
        // Outside the scope the observer hears nothing.
        corvane::get_data_at_bbox_coordinates(page.text(), point, c.variant, *log.logger);
        EXPECT_EQ(seen.calls, std::vector<std::string>{c.seen});
    }
}

// The UltraTax Data lookup: the last item whose right and bottom edges, fractions dropped,
// lie within 3 points.
TEST(PointLookupTest, LastItemEndingAtAPoint) {
    // With fractions dropped, the right and bottom edges are (560, 80), (563, 100) and (563, 83).
    const std::vector<corvane::PlacedText> items = {
        {{500, 70, 560.9, 80.9}, "first"},
        {{500, 90, 563, 100}, "second"},
        {{500, 90, 563.9, 83}, "third"},
    };
    struct Case {
        double x, y;
        // An index, so 0 is a real find and must be told apart from no value.
        std::optional<std::size_t> found;
    } cases[] = {{560, 80, 2},
                 {560, 97, 1},
                 {557, 77, 0},
                 {556.9, 80, std::nullopt},
                 {560, 104, std::nullopt},
                 {560, 103, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(corvane::last_item_ending_at(items, c.x, c.y), c.found) << c.x << ", " << c.y;
}

}  // namespace
