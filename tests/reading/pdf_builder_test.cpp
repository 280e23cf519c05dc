/*
 * Checks the PDF builder by a round trip: a page is described to it, saved to a temporary folder,
 * reopened through the document reader, and the extracted blocks, lines, spans and boxes are
 * compared with what was asked for. Other tests place text at exact points and rely on those
 * points, so positions are held to a thousandth of a point. Saving has to come before opening,
 * because the builder and the reader share nothing but the file.
 */
#include "pdf_builder.h"

#include <gtest/gtest.h>

#include "reading/organizer_document.h"
#include "support/temp_folder.h"

namespace {

using corvane::OrganizerDocument;
using fixture::Corner;
using fixture::PdfBuilder;

struct Placement {
    const char* font;
    double size;
    Corner corner;
};

// Parameterised so that a failure names the font, size and corner; both corners run for each font
// because a bottom-right placement also depends on the text's measured width.
class PlacementTest : public ::testing::TestWithParam<Placement> {};

// The builder's promise: the chosen corner of the line's extracted box lands on the point.
TEST_P(PlacementTest, ChosenCornerLandsOnThePoint) {
    const auto& p = GetParam();
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Taxpayer (W-2) 2024", 36, 61, p.corner, p.size, p.font);
    // Descenders and a tall bar beside plain letters: the box must stand on the point whichever
    // glyphs the line holds.
    builder.add_text(0, "gjpq Ag|", 560, 400, p.corner, p.size, p.font);
    fixture::TempFolder folder;
    const auto path = folder.file("placed.pdf");
    builder.save(path);

    OrganizerDocument doc(path);
    const auto& blocks = doc.page_text(0).blocks;
    // Fatal on purpose: the loop below indexes two blocks and would read past the end if the texts
    // had merged.
    ASSERT_EQ(blocks.size(), 2u);
    const double expected[2][2] = {{36, 61}, {560, 400}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(blocks[i].lines.size(), 1u);
        const auto& box = blocks[i].lines[0].bbox;
        const double cx = p.corner == Corner::top_left ? box.x0 : box.x1;
        const double cy = p.corner == Corner::top_left ? box.y0 : box.y1;
        EXPECT_NEAR(cx, expected[i][0], 1e-3) << p.font << " " << p.size;
        EXPECT_NEAR(cy, expected[i][1], 1e-3) << p.font << " " << p.size;
        // Guards against a collapsed box, whose corner could land on the point while holding no
        // text.
        EXPECT_GT(box.x1 - box.x0, p.size) << "the box spans the text";
        EXPECT_GT(box.y1 - box.y0, p.size * 0.8);
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, PlacementTest,
                         ::testing::Values(Placement{"Helvetica", 10, Corner::top_left},
                                           Placement{"Helvetica", 10, Corner::bottom_right},
                                           Placement{"Helvetica-Bold", 7, Corner::top_left},
                                           Placement{"Helvetica-Bold", 7, Corner::bottom_right},
                                           Placement{"Times-Roman", 14, Corner::top_left},
                                           Placement{"Times-Roman", 14, Corner::bottom_right},
                                           Placement{"Courier", 8.5, Corner::top_left},
                                           Placement{"Courier", 8.5, Corner::bottom_right}),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. Size times ten drops the decimal
                             // point, so Courier at 8.5 gives "Courier_85_top_left".
                             std::string name =
                                 std::string(info.param.font) + "_" +
                                 std::to_string(static_cast<int>(info.param.size * 10)) + "_" +
                                 (info.param.corner == Corner::top_left ? "top_left"
                                                                        : "bottom_right");
                             for (auto& c : name) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return name;
                         });

TEST(PdfBuilderTest, LineOfSeveralSpansKeepsItsCornerAndSpans) {
    PdfBuilder builder;
    builder.add_page();
    // Three fonts and two sizes on one line: its right edge reaches 300 only if the widths of all
    // three spans are added up before drawing starts.
    builder.add_line(
        0, {{"Name:", "Helvetica", 10}, {" ", "Helvetica-Bold", 10}, {"ACME", "Times-Roman", 12}},
        300, 200, Corner::bottom_right);
    fixture::TempFolder folder;
    builder.save(folder.file("spans.pdf"));
    OrganizerDocument doc(folder.file("spans.pdf"));
    const auto& blocks = doc.page_text(0).blocks;
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 1u);
    const auto& line = blocks[0].lines[0];
    ASSERT_EQ(line.spans.size(), 3u);
    EXPECT_EQ(line.spans[0].text, "Name:");
    EXPECT_EQ(line.spans[1].text, " ");
    EXPECT_EQ(line.spans[2].text, "ACME");
    EXPECT_NEAR(line.bbox.x1, 300, 1e-3);
    EXPECT_NEAR(line.bbox.y1, 200, 1e-3);
}

// Lines drawn at one point, or close together, still come out as blocks of their own.
TEST(PdfBuilderTest, EveryTextCallStartsABlock) {
    PdfBuilder builder;
    builder.add_page();
    // The hard cases for grouping: two texts on one point, a third 12 points lower, and a fourth
    // on the third's height but far to the right. Blocks must also keep the order of the calls.
    builder.add_text(0, "First", 36, 61);
    builder.add_text(0, "Second", 36, 61);
    builder.add_text(0, "Third", 36, 73);
    builder.add_text(0, "Fourth", 300, 73);
    fixture::TempFolder folder;
    builder.save(folder.file("blocks.pdf"));
    OrganizerDocument doc(folder.file("blocks.pdf"));
    const auto& blocks = doc.page_text(0).blocks;
    ASSERT_EQ(blocks.size(), 4u);
    const char* texts[] = {"First", "Second", "Third", "Fourth"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(blocks[i].lines.size(), 1u);
        EXPECT_EQ(blocks[i].lines[0].spans.at(0).text, texts[i]);
        EXPECT_EQ(blocks[i].type, 0);
    }
}

TEST(PdfBuilderTest, ImageExtractsAsImageBlockWithoutLines) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_image(0, {50, 50, 150, 120});
    builder.add_text(0, "After", 36, 200);
    fixture::TempFolder folder;
    builder.save(folder.file("image.pdf"));
    OrganizerDocument doc(folder.file("image.pdf"));
    const auto& blocks = doc.page_text(0).blocks;
    ASSERT_EQ(blocks.size(), 2u);
    // Type 1 marks a picture block and type 0 a text block.
    EXPECT_EQ(blocks[0].type, 1);
    EXPECT_TRUE(blocks[0].lines.empty());
    EXPECT_NEAR(blocks[0].bbox.x0, 50, 1e-3);
    EXPECT_NEAR(blocks[0].bbox.y0, 50, 1e-3);
    EXPECT_NEAR(blocks[0].bbox.x1, 150, 1e-3);
    EXPECT_NEAR(blocks[0].bbox.y1, 120, 1e-3);
    EXPECT_EQ(blocks[1].type, 0);
}

// A field's widget adds nothing to the page text, however its value reads.
TEST(PdfBuilderTest, FieldWidgetsShowNoText) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Label", 36, 61);
    // The value differs from the label, so a widget that leaked into the page text would show up
    // as a second block or a wrong first span.
    builder.add_text_field("form.name", "Visible value?", "Default", 0, {100, 100, 300, 120});
    fixture::TempFolder folder;
    builder.save(folder.file("field.pdf"));
    OrganizerDocument doc(folder.file("field.pdf"));
    const auto& blocks = doc.page_text(0).blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines.at(0).spans.at(0).text, "Label");
}

}  // namespace
