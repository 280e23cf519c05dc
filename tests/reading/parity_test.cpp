// The comparison runs MuPDF's Python binding through /bin/sh: Linux only.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "pdf_builder.h"
#include "reading/organizer_document.h"
#include "support/temp_folder.h"

// Our line boxes, spans, words, blocks, search hits and form values must equal what MuPDF's
// Python binding (Debian's python3-fitz, the same MuPDF) reports, within 0.01 point: the
// mapping files' points were measured with it.

namespace {

using corvane::OrganizerDocument;
using fixture::Corner;
using fixture::PdfBuilder;
using nlohmann::json;

const char* const python = "/usr/bin/python3";

std::filesystem::path script() {
    return std::filesystem::path(__FILE__).parent_path() / "parity_check.py";
}

json rect(const corvane::Rect& r) {
    return json::array({r.x0, r.y0, r.x1, r.y1});
}

const std::vector<std::string> needles = {"acme", "Name:  ACME", "  ", "line",
                                          "text", "2024",        "ö",  "zz-none"};

json dump(OrganizerDocument& doc) {
    json pages = json::array();
    for (int n = 0; n < doc.page_count(); ++n) {
        json page;
        page["blocks"] = json::array();
        for (const auto& block : doc.page_text(n).blocks) {
            json lines = json::array();
            for (const auto& line : block.lines) {
                json spans = json::array();
                for (const auto& span : line.spans)
                    spans.push_back(span.text);
                lines.push_back({{"bbox", rect(line.bbox)}, {"spans", spans}});
            }
            page["blocks"].push_back(
                {{"type", block.type}, {"bbox", rect(block.bbox)}, {"lines", lines}});
        }
        page["words"] = json::array();
        for (const auto& w : doc.words(n)) {
            page["words"].push_back({w.rect.x0, w.rect.y0, w.rect.x1, w.rect.y1, w.text,
                                     w.block_number, w.line_number, w.word_number});
        }
        page["block_list"] = json::array();
        for (const auto& b : doc.blocks(n)) {
            page["block_list"].push_back(
                {b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1, b.text, b.block_number, b.type});
        }
        page["searches"] = json::array();
        for (const auto& needle : needles) {
            json rects = json::array();
            for (const auto& r : doc.search(n, needle))
                rects.push_back(rect(r));
            page["searches"].push_back({{"needle", needle}, {"rects", rects}});
        }
        pages.push_back(page);
    }
    json fields = json::array();
    for (const auto& [name, field] : doc.form_fields()) {
        json record = json::object();
        if (field.value)
            record["value"] = *field.value;
        if (field.default_value)
            record["default_value"] = *field.default_value;
        record["pages"] = field.pages;
        fields.push_back({name, record});
    }
    return {{"pages", pages}, {"form_fields", fields}};
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

class ParityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(python))
            GTEST_SKIP() << python << " is not installed";
        if (run(std::string(python) + " -c 'import fitz' 2>/dev/null") != 0) {
            GTEST_SKIP() << "python3-fitz is not installed";
        }
    }

    // Extracts `pdf` with our code and has the script compare it with fitz's view: page by
    // page as the dump asks, with every page searched before anything else is asked (both
    // text pages then come from one interpretation of the page), and with every page's
    // results prepared ahead.
    void expect_parity(const std::string& pdf) {
        for (const std::string order : {"as asked", "search first", "prepared"}) {
            OrganizerDocument doc(pdf);
            if (order == "prepared") {
                doc.prepare(corvane::page_kind::search | corvane::page_kind::words |
                            corvane::page_kind::text | corvane::page_kind::blocks);
            } else if (order == "search first") {
                for (int n = 0; n < doc.page_count(); ++n)
                    doc.search(n, "acme");
            }
            const auto dump_path = folder.file("dump.json");
            std::ofstream(dump_path) << dump(doc).dump(1);
            EXPECT_EQ(run(std::string(python) + " " + quoted(script().string()) + " compare " +
                          quoted(pdf) + " " + quoted(dump_path)),
                      0)
                << "differences are listed above (" << order << ")";
        }
    }

    fixture::TempFolder folder;
};

TEST_F(ParityTest, PagesPrintedByTheBuilder) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Client Organizer 2024", 36, 40, Corner::top_left, 16, "Helvetica-Bold");
    builder.add_text(0, "Name  with   inner blanks ", 36, 80, Corner::top_left, 10, "Helvetica");
    builder.add_line(
        0, {{"Name:", "Helvetica", 10}, {" ", "Helvetica-Bold", 10}, {"ACME", "Helvetica", 10}}, 36,
        100);
    builder.add_line(
        0, {{"Mixed ", "Times-Roman", 9}, {"sizes ", "Times-Roman", 13}, {"line", "Courier", 7}},
        36, 130);
    builder.add_text(0, "Right aligned 1,234.00", 576, 160, Corner::bottom_right, 8, "Courier");
    builder.add_text(0, "Same point one", 300, 200, Corner::bottom_right);
    builder.add_text(0, "Same point two", 300, 200, Corner::bottom_right);
    // Text drawn before and after a picture on one baseline: without pictures it is one line,
    // with them two, so the word list must not be cut from the text page with pictures here.
    builder.add_text(0, "Beside", 150, 240, Corner::top_left, 10, "Helvetica");
    builder.add_image(0, {36, 220, 136, 280});
    builder.add_text(0, "the picture", 186, 240, Corner::top_left, 10, "Helvetica");
    builder.add_text(0, "After the picture: Müller, Jörg", 36, 300, Corner::top_left, 11,
                     "Times-Roman");
    builder.add_text(0, "Past the right edge of the page", 560, 400);
    builder.add_page(612, 1008);
    builder.add_text(1, "Second page, legal size", 72, 72, Corner::top_left, 12, "Times-Roman");
    builder.add_text(1, "acme ACME Acme", 72, 900, Corner::top_left, 10, "Helvetica");
    builder.add_page();
    builder.add_text(2, "Third page line", 100, 700, Corner::bottom_right, 10, "Helvetica");
    builder.add_text_field("client.name", "Jane Doe", "Default", 0, {400, 600, 550, 620});
    builder.add_text_field("client.year", std::nullopt, "2024", 1, {400, 600, 550, 620});
    builder.add_text_field("note", "Ωmega", std::nullopt, 2, {400, 600, 550, 620});
    builder.save(folder.file("built.pdf"));
    expect_parity(folder.file("built.pdf"));
}

// Field trees that real organizers hold and our builder's plain nesting never makes: a kid that
// /Fields lists before its parent, a kid listed without its parent, one field with widgets on
// two pages, and two field objects of one name on two pages. Each name must come out once, as
// the binding names it, with its value.
TEST_F(ParityTest, FieldTreesInAnyOrder) {
    PdfBuilder builder;
    for (int page = 0; page < 3; ++page) {
        builder.add_page();
        builder.add_text(page, "Form page " + std::to_string(page + 1), 36, 40);
    }
    builder.add_text_field("first.kid", "Kid listed first", std::nullopt, 0, {36, 100, 200, 120});
    builder.add_text_field("first.other", "Listed with its parent", "dv", 0, {36, 130, 200, 150});
    builder.add_text_field("orphan.kid", "Parent not listed", "Default", 1, {36, 100, 200, 120});
    builder.add_text_field_with_widgets("Shared.NAME", "ACME Farms", std::nullopt,
                                        {{0, {300, 100, 500, 120}}, {2, {300, 100, 500, 120}}});
    builder.add_text_field("twice", "First copy", std::nullopt, 1, {300, 300, 500, 320});
    builder.add_text_field("twice", "Second copy", "Second default", 2, {300, 300, 500, 320});
    builder.add_text_field("twice_blank_first", std::nullopt, std::nullopt, 0,
                           {300, 400, 500, 420});
    builder.add_text_field("twice_blank_first", "Later value", std::nullopt, 2,
                           {300, 400, 500, 420});
    builder.list_fields({"first.kid", "first", "orphan.kid", "Shared", "twice", "twice",
                         "twice_blank_first", "twice_blank_first"});
    builder.save(folder.file("trees.pdf"));
    expect_parity(folder.file("trees.pdf"));

    // The table itself: one record per name, where the name first occurs, the first /V and
    // /DV of the objects that carry the name, and the pages of its widgets.
    OrganizerDocument doc(folder.file("trees.pdf"));
    struct Expected {
        std::string name;
        std::optional<std::string> value, default_value;
        std::vector<int> pages;
    };
    const std::vector<Expected> expected = {
        {"first.kid", "Kid listed first", std::nullopt, {0}},
        {"first", std::nullopt, std::nullopt, {}},
        {"first.other", "Listed with its parent", "dv", {0}},
        {"orphan.kid", "Parent not listed", "Default", {1}},
        {"Shared", std::nullopt, std::nullopt, {}},
        {"Shared.NAME", "ACME Farms", std::nullopt, {0, 2}},
        {"twice", "First copy", "Second default", {1, 2}},
        {"twice_blank_first", "Later value", std::nullopt, {0, 2}},
    };
    const auto& fields = doc.form_fields();
    ASSERT_EQ(fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fields[i].first, expected[i].name) << i;
        EXPECT_EQ(fields[i].second.value, expected[i].value) << expected[i].name;
        EXPECT_EQ(fields[i].second.default_value, expected[i].default_value) << expected[i].name;
        EXPECT_EQ(fields[i].second.pages, expected[i].pages) << expected[i].name;
    }
}

TEST_F(ParityTest, PagesDrawnByFitz) {
    const auto pdf = folder.file("fitz.pdf");
    ASSERT_EQ(run(std::string(python) + " " + quoted(script().string()) + " make " + quoted(pdf)),
              0);
    expect_parity(pdf);
}

// Embedded subset TrueType fonts whose ascender minus descender is below 1: one with a short
// ascender and descender, one with almost no ascender. Their character boxes are rebuilt from
// the font's metrics, as the binding does; the script refuses to write the file (status 3) when
// the fonts as embedded do not have such metrics.
TEST_F(ParityTest, EmbeddedFontsWithShortMetrics) {
    const auto pdf = folder.file("short.pdf");
    ASSERT_EQ(
        run(std::string(python) + " " + quoted(script().string()) + " make-short " + quoted(pdf)),
        0)
        << "python3-fonttools and fonts-dejavu-core are needed";
    expect_parity(pdf);
}

}  // namespace

#endif
