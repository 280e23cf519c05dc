#include "main/page_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/mapping_findings.h"
#include "main/products.h"
#include "main/run.h"
#include "main_test_support.h"
#include "png_reader.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"

namespace {

using main_test::TempFolder;

struct SampleCase {
    std::string product;
    std::function<void(const std::filesystem::path&)> print;
    bool form_fields;                // values come from widgets
    std::set<std::string> purposes;  // the reader's own lookups drawn on the first page
};

// A rendered page of each product's samples: twice the page's size, its caption names the form
// that the reader recognises, and the mapped fields show what the run reads there: text at the
// points (green) or form-field values in their widgets.
TEST(PagePictures, OnePageOfEachProductsSamples) {
    const SampleCase cases[] = {
        {"drake", printer::print_drake_samples, true, {"year", "form label"}},
        {"axcess", printer::print_cch_samples, false, {"form id"}},
        {"lacerte", printer::print_lacerte_samples, false, {"form number"}},
        {"ultratax", printer::print_ultratax_samples, true, {"form number"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        TempFolder folder;
        c.print(folder.path());
        const auto files = corvane::list_pdf_files(folder.location());
        ASSERT_FALSE(files.empty());
        const auto* product = corvane::product_for_batch_name(c.product);
        ASSERT_NE(product, nullptr);

        // The first page that the reader recognises as a mapped form with something found.
        corvane::OrganizerFindings findings(*product, folder.location(), files.front());
        std::optional<corvane::PageFindings> chosen;
        std::set<std::string> first_page_purposes;
        for (int n = 0; n < findings.page_count(); ++n) {
            auto page = findings.next_page();
            if (n == 0) {
                for (const auto& fixed : page.fixed)
                    first_page_purposes.insert(fixed.point.purpose);
            }
            const bool any = std::any_of(page.fields.begin(), page.fields.end(),
                                         [](const auto& f) { return f.found(); });
            if (!chosen && page.form_name && any)
                chosen = std::move(page);
        }
        ASSERT_TRUE(chosen.has_value());
        for (const auto& purpose : c.purposes)
            EXPECT_TRUE(first_page_purposes.count(purpose)) << purpose;

        TempFolder pictures;
        std::ostringstream out, err;
        const int page_number = chosen->page + 1;
        const int status = corvane::render_page_pictures(folder.file(files.front()), c.product,
                                                         page_number, pictures.str(), out, err);
        ASSERT_EQ(status, corvane::exit_strong) << err.str();
        const auto png = pictures / ("page-" + std::to_string(page_number) + ".png");
        EXPECT_EQ(out.str(), png.string() + "\n");
        EXPECT_EQ(pictures.names(), std::vector<std::string>{png.filename().string()});

        corvane::PagePainter painter(folder.file(files.front()));
        const auto picture = fixture::read_png(png.string());
        // Twice the page, with the caption's band above it.
        const bool portrait =
            picture.width == 1224 && picture.height > 1584 + 20 && picture.height < 1584 + 200;
        const bool landscape =
            picture.width == 1584 && picture.height > 1224 + 20 && picture.height < 1224 + 200;
        EXPECT_TRUE(portrait || landscape) << picture.width << " x " << picture.height;

        const auto widgets = painter.widgets(chosen->page);
        const auto drawing = corvane::page_drawing(*chosen, findings.page_count(), "t", widgets);
        ASSERT_GE(drawing.caption.size(), 2u);
        EXPECT_EQ(drawing.caption[1].rfind("form id \"" + chosen->form_id + "\"", 0), 0u)
            << drawing.caption[1];
        EXPECT_NE(drawing.caption[1].find(*chosen->form_name), std::string::npos);
        EXPECT_FALSE(drawing.line_boxes.empty());
        if (c.form_fields) {
            const bool valued = std::any_of(drawing.widgets.begin(), drawing.widgets.end(),
                                            [](const auto& w) { return !w.value.empty(); });
            EXPECT_TRUE(valued);
        } else {
            const bool green = std::any_of(drawing.points.begin(), drawing.points.end(),
                                           [](const auto& p) { return !p.picked.empty(); });
            EXPECT_TRUE(green);
        }
    }
}

// Every page of one organizer, rendered on several threads, one picture per page.
TEST(PagePictures, EveryPageAndUsageErrors) {
    TempFolder folder;
    printer::print_lacerte_samples(folder.path());
    const auto files = corvane::list_pdf_files(folder.location());
    ASSERT_FALSE(files.empty());
    const std::string pdf = folder.file(files.front());
    corvane::PagePainter painter(pdf);

    TempFolder pictures;
    std::ostringstream out, err;
    ASSERT_EQ(corvane::render_page_pictures(pdf, "Lacerte", std::nullopt, pictures.str(), out, err),
              corvane::exit_strong)
        << err.str();
    std::vector<std::string> expected;
    std::string listed;
    for (int n = 1; n <= painter.page_count(); ++n) {
        expected.push_back("page-" + std::to_string(n) + ".png");
        listed += (pictures / expected.back()).string() + "\n";
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pictures.names(), expected);
    EXPECT_EQ(out.str(), listed);

    struct Case {
        const char* name;
        std::string file, product;
        std::optional<int> page;
        int status;
    } cases[] = {
        {"unknown product", pdf, "gosystem", std::nullopt, corvane::exit_usage},
        {"missing file", folder.file("absent.pdf"), "lacerte", std::nullopt, corvane::exit_usage},
        {"page beyond the last", pdf, "lacerte", painter.page_count() + 1, corvane::exit_usage},
        {"page zero", pdf, "lacerte", 0, corvane::exit_usage},
        {"not a PDF", folder.write("broken.pdf", "no PDF"), "lacerte", std::nullopt,
         corvane::exit_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder none;
        std::ostringstream o, e;
        EXPECT_EQ(corvane::render_page_pictures(c.file, c.product, c.page, none.str(), o, e),
                  c.status);
        EXPECT_FALSE(e.str().empty());
        EXPECT_TRUE(none.names().empty());
    }
}

// The organizers a practice most needs to see are drawn too: one the reader cannot read, and
// one of which it recognises no page. Every page gets its picture; the reason is the line the
// batch mode's outcome shows, and the status is the batch mode's.
TEST(PagePictures, UnreadAndUnrecognisedOrganizersAreDrawn) {
    TempFolder ultratax, lacerte;
    printer::print_ultratax_samples(ultratax.path());
    printer::print_lacerte_samples(lacerte.path());
    const std::string scanned = ultratax.file("Scanned Organizer Without Client Fields.pdf");
    const std::string other = lacerte.file(corvane::list_pdf_files(lacerte.location()).front());
    struct Case {
        const char* name;
        std::string pdf, product;
        std::optional<int> page;
        std::string reason;  // the line on standard error
    } cases[] = {
        {"not read", scanned, "ultratax", std::nullopt,
         "Error: Scanned Organizer Without Client Fields.pdf: Client number and year not found in "
         "form fields data\n"},
        {"not read, one page", scanned, "ultratax", 1,
         "Error: Scanned Organizer Without Client Fields.pdf: Client number and year not found in "
         "form fields data\n"},
        {"no page recognised", other, "drake", std::nullopt,
         "No page of " + std::filesystem::path(other).filename().string() +
             " was recognised as a form of Drake\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder pictures;
        std::ostringstream out, err;
        EXPECT_EQ(corvane::render_page_pictures(c.pdf, c.product, c.page, pictures.str(), out, err),
                  corvane::exit_failed);
        EXPECT_EQ(err.str(), c.reason);
        corvane::PagePainter painter(c.pdf);
        std::string listed;
        std::vector<std::string> names;
        for (int n = 1; n <= painter.page_count(); ++n) {
            if (c.page && *c.page != n)
                continue;
            names.push_back("page-" + std::to_string(n) + ".png");
            listed += (pictures / names.back()).string() + "\n";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(pictures.names(), names);
        EXPECT_EQ(out.str(), listed);
    }

    // The caption of an unread page names the failure; its lines are still drawn.
    corvane::PageFindings page;
    page.line_boxes.push_back({10, 10, 50, 20});
    const auto drawing = corvane::page_drawing(page, 3, "t", {}, "no form fields");
    ASSERT_EQ(drawing.caption.size(), 2u);
    EXPECT_EQ(drawing.caption[1], "not read: no form fields");
    EXPECT_EQ(drawing.line_boxes.size(), 1u);
}

// A reader's alternative points that found nothing while another of their kind found the text
// do not apply to the page: the UltraTax portrait probe on a landscape page is not drawn red.
TEST(PagePictures, AProbeOfTheOtherOrientationDoesNotApply) {
    corvane::PageFindings page;
    page.form_name = "K-1";
    page.form_id = "38";
    corvane::FixedFinding portrait{{"bottom_right", 580, 25, "form number"}, 3, 3, {}};
    corvane::FixedFinding landscape{
        {"bottom_right", 760, 25, "form number (landscape)"}, 3, 3, {"38", {{750, 13, 760, 25}}}};
    corvane::FixedFinding year{{"top_left", 36, 61, "year"}, 3, 3, {}};
    page.fixed = {portrait, landscape, year};
    const auto drawing = corvane::page_drawing(page, 1, "t", {});
    ASSERT_EQ(drawing.points.size(), 3u);
    EXPECT_TRUE(drawing.points[0].not_applying);
    EXPECT_FALSE(drawing.points[1].not_applying);
    EXPECT_FALSE(drawing.points[2].not_applying);  // found nothing, and nothing else of its kind
}

// A CCH pension payer printed over two lines: the second line stands 12 points right of its
// point, where the reader looks a second time; the findings show both lookups.
TEST(PagePictures, SecondLookOfTheCchPensionWriter) {
    TempFolder folder;
    printer::CchClient client;
    client.file_name = "2024 X1010 Evans.pdf";
    client.year = "2024";
    client.client_number = "1010";
    client.items = {printer::cch_info("TP First name and initial", "Grace"),
                    printer::cch_pension("S", {"STATE TEACHERS RETIREMENT", "SYSTEM OF OHIO"})};
    printer::print_cch_organizer(client, folder.file(client.file_name));

    corvane::OrganizerFindings findings(*corvane::product_for_batch_name("axcess"),
                                        folder.location(), client.file_name);
    std::optional<corvane::PageFindings> pensions;
    for (int n = 0; n < findings.page_count(); ++n) {
        auto page = findings.next_page();
        if (page.form_id == "9A")
            pensions = std::move(page);
    }
    ASSERT_TRUE(pensions.has_value());
    ASSERT_GE(pensions->fields.size(), 2u);
    EXPECT_EQ(pensions->fields[0].pick.text, "S STATE TEACHERS RETIREMENT");
    EXPECT_FALSE(pensions->fields[1].found());
    std::vector<std::string> second_looks;
    for (const auto& fixed : pensions->fixed) {
        if (fixed.point.purpose == "payer 12 points right")
            second_looks.push_back(fixed.pick.text);
    }
    // Every payer point that finds nothing is looked at again; only the continuation line is
    // there.
    ASSERT_FALSE(second_looks.empty());
    EXPECT_EQ(second_looks.front(), "SYSTEM OF OHIO");
    for (std::size_t i = 1; i < second_looks.size(); ++i)
        EXPECT_EQ(second_looks[i], "");
}

}  // namespace
