#include "reading/page_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pdf_builder.h"
#include "png_reader.h"
#include "reading/organizer_document.h"
#include "reading/point_lookup.h"
#include "support/temp_folder.h"

namespace {

using corvane::LookupVariant;
using corvane::PageDrawing;
using corvane::PagePainter;
using corvane::PointRecord;
using fixture::Corner;
using fixture::PdfBuilder;
using fixture::Picture;

bool is_green(const Picture::Pixel& p) {
    return p.g > 120 && p.r < 90 && p.b < 90;
}
bool is_red(const Picture::Pixel& p) {
    return p.r > 170 && p.g < 70 && p.b < 70;
}
bool is_teal(const Picture::Pixel& p) {
    return p.r < 90 && p.g > 90 && p.b > 90 && std::abs(p.g - p.b) < 40;
}
bool is_dark(const Picture::Pixel& p) {
    return p.r < 100 && p.g < 100 && p.b < 100;
}

// Whether some pixel within `radius` of (x, y) passes `test`.
template <typename Test>
bool near(const Picture& picture, double x, double y, int radius, Test test) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = static_cast<int>(x) + dx;
            const int py = static_cast<int>(y) + dy;
            if (px >= 0 && py >= 0 && px < picture.width && py < picture.height &&
                test(picture.at(px, py)))
                return true;
        }
    }
    return false;
}

PageDrawing::PointMark mark_for(const corvane::PageText& text, const PointRecord& point,
                                const std::string& label) {
    const auto pick = corvane::pick_at_point(text, point, LookupVariant::cch);
    PageDrawing::PointMark mark;
    mark.x = point.bbox_x;
    mark.y = point.bbox_y;
    mark.bottom_right = point.origin_coordinate == "bottom_right";
    mark.label = label;
    mark.picked = pick.lines;
    mark.text = pick.text;
    return mark;
}

// A page with one line whose chosen corner stands on a mapped point, and a second point on
// empty paper: the picture is twice the page below a band that holds the caption, the line the
// lookup takes is outlined in green at the first point, and the empty point in red. A line at
// the page's very top stays in sight below the caption.
TEST(PagePictureTest, GreenWhereTheLookupTakesALineRedWhereItFindsNothing) {
    struct Case {
        const char* name;
        Corner corner;
        const char* origin;
        double width, height;
        double line_y;
    } cases[] = {
        {"top-left corner, letter portrait", Corner::top_left, "top_left", 612, 792, 150},
        {"bottom-right corner, landscape", Corner::bottom_right, "bottom_right", 792, 612, 150},
        {"a line at the top of the page", Corner::top_left, "top_left", 612, 792, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempFolder folder;
        PdfBuilder builder;
        builder.add_page(c.width, c.height);
        builder.add_text(0, "Acme Corporation", 200, c.line_y, c.corner);
        builder.save(folder.file("page.pdf"));

        corvane::OrganizerDocument doc(folder.file("page.pdf"));
        const PointRecord on_line{c.origin, 200, c.line_y};
        const PointRecord on_paper{"top_left", 400, 450};
        PageDrawing drawing;
        drawing.caption = {"page 1 of 1", "a second line of the caption"};
        for (const auto& block : doc.page_text(0).blocks) {
            for (const auto& line : block.lines)
                drawing.line_boxes.push_back(line.bbox);
        }
        drawing.points.push_back(mark_for(doc.page_text(0), on_line, "W2"));
        drawing.points.push_back(mark_for(doc.page_text(0), on_paper, "TSJ"));
        ASSERT_EQ(drawing.points[0].text, "Acme Corporation");
        ASSERT_TRUE(drawing.points[1].picked.empty());

        PagePainter painter(folder.file("page.pdf"));
        const auto png = folder.path() / "page-1.png";
        const auto [width, height] = painter.paint(0, drawing, png);
        const Picture picture = fixture::read_png(png.string());
        EXPECT_EQ(picture.width, 2 * c.width);
        EXPECT_EQ(width, picture.width);
        EXPECT_EQ(height, picture.height);
        // The band above the page: two caption lines, in dark text on white.
        const double band = picture.height / 2.0 - c.height;
        EXPECT_GE(band, 18);
        EXPECT_LT(band, 30);
        EXPECT_TRUE(near(picture, 30, band, int(band) - 2, is_dark));

        const double x = 2 * on_line.bbox_x;
        const double y = 2 * (band + on_line.bbox_y);
        EXPECT_TRUE(near(picture, x, y, 3, is_green));
        EXPECT_FALSE(near(picture, x, y, 8, is_red));
        // The line's own black text stands below the band, not hidden by it.
        const double inward = c.corner == Corner::top_left ? 1 : -1;
        EXPECT_TRUE(near(picture, x + inward * 20, y + inward * 10, 8, is_dark));
        EXPECT_TRUE(near(picture, 2 * on_paper.bbox_x, 2 * (band + on_paper.bbox_y), 8, is_red));
        EXPECT_FALSE(near(picture, 2 * on_paper.bbox_x, 2 * (band + on_paper.bbox_y), 8, is_green));
    }
}

// A widget's value is written inside its box, not on the box above; a point that does not apply
// to the page is drawn without the red square.
TEST(PagePictureTest, WidgetValueInsideItsBoxAndNoRedForAPointThatDoesNotApply) {
    fixture::TempFolder folder;
    PdfBuilder builder;
    builder.add_page();
    builder.save(folder.file("page.pdf"));
    PageDrawing drawing;
    drawing.widgets.push_back({{100, 200, 300, 216}, "W-2", "Acme Corporation"});
    PageDrawing::PointMark elsewhere;
    elsewhere.x = 400;
    elsewhere.y = 500;
    elsewhere.label = "form number";
    elsewhere.not_applying = true;
    drawing.points.push_back(elsewhere);
    PagePainter painter(folder.file("page.pdf"));
    const auto png = folder.path() / "page-1.png";
    painter.paint(0, drawing, png);
    const Picture picture = fixture::read_png(png.string());
    ASSERT_EQ(picture.height, 2 * 792);  // no caption, no band

    // Between the box's edges, and above its top edge.
    const auto teal_pixels = [&](int y0, int y1) {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = 2 * 102; x < 2 * 200; ++x)
                count += is_teal(picture.at(x, y)) ? 1 : 0;
        }
        return count;
    };
    const int inside = teal_pixels(2 * 202, 2 * 214);
    const int above = teal_pixels(2 * 185, 2 * 199);
    EXPECT_GT(inside, 40);
    EXPECT_EQ(above, 0);
    EXPECT_FALSE(near(picture, 800, 1000, 10, is_red));
    EXPECT_TRUE(
        near(picture, 800, 1000, 2, [](const auto& p) { return !is_dark(p) && p.r < 250; }));
}

// The widgets of a page, by fully qualified name, with the boxes they stand in.
TEST(PagePictureTest, WidgetsOfAPage) {
    fixture::TempFolder folder;
    PdfBuilder builder;
    builder.add_page();
    builder.add_page();
    builder.add_text_field("S_INC.W2_01.EMPLOYER", "Acme", std::nullopt, 0, {100, 120, 300, 134});
    builder.add_text_field("S_INC.W2_02.EMPLOYER", "Birch", std::nullopt, 1, {100, 140, 300, 154});
    builder.save(folder.file("form.pdf"));
    PagePainter painter(folder.file("form.pdf"));
    ASSERT_EQ(painter.page_count(), 2);
    const auto first = painter.widgets(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "S_INC.W2_01.EMPLOYER");
    EXPECT_NEAR(first[0].rect.x0, 100, 0.5);
    EXPECT_NEAR(first[0].rect.y0, 120, 0.5);
    EXPECT_NEAR(first[0].rect.x1, 300, 0.5);
    EXPECT_NEAR(first[0].rect.y1, 134, 0.5);
    const auto second = painter.widgets(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].name, "S_INC.W2_02.EMPLOYER");
    EXPECT_THROW(painter.widgets(2), corvane::DocumentError);
}

TEST(PagePictureTest, UnreadableFileOrFolderIsAnError) {
    fixture::TempFolder folder;
    EXPECT_THROW(PagePainter(folder.write("not.pdf", "no PDF here")), corvane::DocumentError);
    PdfBuilder builder;
    builder.add_page();
    builder.save(folder.file("page.pdf"));
    PagePainter painter(folder.file("page.pdf"));
    EXPECT_THROW(painter.paint(0, {}, folder.path() / "missing-folder" / "page-1.png"),
                 corvane::DocumentError);
}

}  // namespace
