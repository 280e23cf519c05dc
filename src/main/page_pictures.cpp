/*
 * Draws the pages of one organizer as PNG files, marked with what the reader looks for and what it
 * takes. render_page_pictures checks its arguments, reads the pages in order through
 * OrganizerFindings and keeps the requested ones; if the reader fails, it falls back to the
 * document's bare text lines. Threads then share out the kept pages: page_drawing turns findings
 * into captions, point marks and form-field boxes, and PagePainter puts them on the page. Paths
 * written go to out, problems to err, and the exit code covers both reading and painting.
 */
#include "main/page_pictures.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "base/platform.h"
#include "main/batch.h"
#include "main/mapping_check.h"
#include "main/products.h"

namespace corvane {

namespace {

// Cuts a list into caption lines of about `width` characters.
std::vector<std::string> wrapped(const std::string& head, const std::vector<std::string>& items,
                                 std::size_t width) {
    std::vector<std::string> lines;
    // The head stays on the first line; continuation lines start with spaces instead.
    std::string line = head;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        // The comma and the joining space count towards the width: at width 110, a line of 100
        // characters and a piece of 12 make 113, so a new line starts. A line no longer than the
        // head is not broken, so the head keeps its first item and a very long item may run past
        // the width.
        if (line.size() + 1 + piece.size() > width && line.size() > head.size()) {
            lines.push_back(line);
            line = "    ";
        }
        line += " " + piece;
    }
    lines.push_back(line);
    return lines;
}

}  // namespace

PageDrawing page_drawing(const PageFindings& findings, int page_count, const std::string& title,
                         const std::vector<WidgetBox>& widgets, const std::string& failure) {
    PageDrawing d;
    d.caption.push_back(title + "  |  page " + std::to_string(findings.page + 1) + " of " +
                        std::to_string(page_count));
    // A failure comes first because such a page carries no form id and would otherwise be
    // captioned as not recognised.
    if (!failure.empty()) {
        d.caption.push_back("not read: " + failure);
    } else if (findings.form_name) {
        std::string line = "form id \"" + findings.form_id + "\"";
        // Shown only when the two ids differ, since the required-or-ticked answer then belongs to
        // another id than the one on the page.
        if (findings.read_as != findings.form_id)
            line += " (read as \"" + findings.read_as + "\")";
        line += ": " + *findings.form_name + ", ";
        line += findings.required ? "required" : "optional, ticked by default";
        d.caption.push_back(line);
    } else if (findings.form_id.empty()) {
        d.caption.push_back("not recognised");
    } else {
        d.caption.push_back("not recognised: the reader reads \"" + findings.form_id +
                            "\", which no mapped form carries");
    }
    d.line_boxes = findings.line_boxes;

    std::size_t found = 0;
    std::vector<std::string> lacking;
    for (const auto& field : findings.fields) {
        if (field.found())
            ++found;
        // A field may be read both from a point and from a form field; it then gets a point mark
        // here and goes on to the widget search below.
        if (field.has_point) {
            PageDrawing::PointMark mark;
            mark.x = field.point.bbox_x;
            mark.y = field.point.bbox_y;
            mark.bottom_right = field.point.origin_coordinate == "bottom_right";
            mark.label = field.label;
            mark.picked = field.pick.lines;
            mark.text = field.pick.text;
            mark.x_tolerance = field.x_tolerance;
            mark.y_tolerance = field.y_tolerance;
            d.points.push_back(std::move(mark));
        }
        if (!field.reads_form_field)
            continue;
        bool on_page = false;
        // Several widgets can share one field name, and each of them on this page gets its own
        // box, so the search does not stop at the first.
        for (const auto& widget : widgets) {
            if (field.form_field.empty() || widget.name != field.form_field)
                continue;
            d.widgets.push_back({widget.rect, field.label, field.value});
            on_page = true;
        }
        // Two cases end here: the reader found no form field at all, or it found one whose widget
        // is not on this page; the text in brackets tells them apart.
        if (!on_page) {
            lacking.push_back(
                field.label + " (" +
                (field.form_field.empty() ? std::string("no such form field") : field.form_field) +
                ")");
        }
    }
    if (!findings.fields.empty()) {
        d.caption.push_back(std::to_string(found) + " of " +
                            std::to_string(findings.fields.size()) +
                            " mapped fields found; green: the line the lookup takes, red: "
                            "nothing within the tolerance");
    }
    if (!lacking.empty()) {
        // With 30 lacking fields the caption names 24 and closes with "and 6 more"; std::min keeps
        // the copy within a shorter list.
        constexpr std::size_t most = 24;
        std::vector<std::string> shown(lacking.begin(),
                                       lacking.begin() + std::min(lacking.size(), most));
        if (lacking.size() > most)
            shown.push_back("and " + std::to_string(lacking.size() - most) + " more");
        for (auto& line : wrapped("mapped but not on this page:", shown, 110))
            d.caption.push_back(std::move(line));
    }
    // A reader may look at several points for one thing ("form id", "form id (second point)"):
    // those that found nothing while another of their kind found it do not apply to the page.
    const auto kind = [](const std::string& purpose) {
        // Without " (" find returns npos, and substr then keeps the whole purpose.
        return purpose.substr(0, purpose.find(" ("));
    };
    for (const auto& fixed : findings.fixed) {
        PageDrawing::PointMark mark;
        // A lookup cannot match itself here, as it would have to be both empty and not empty. When
        // no lookup of a kind found anything, none is set aside and all stay ordinary misses.
        mark.not_applying =
            fixed.pick.lines.empty() &&
            std::any_of(findings.fixed.begin(), findings.fixed.end(),
                        [&](const FixedFinding& other) {
                            return !other.pick.lines.empty() &&
                                   kind(other.point.purpose) == kind(fixed.point.purpose);
                        });
        mark.x = fixed.point.bbox_x;
        mark.y = fixed.point.bbox_y;
        mark.bottom_right = fixed.point.origin_coordinate == "bottom_right";
        mark.label = fixed.point.purpose;
        mark.picked = fixed.pick.lines;
        mark.text = fixed.pick.text;
        mark.x_tolerance = fixed.x_tolerance;
        mark.y_tolerance = fixed.y_tolerance;
        d.points.push_back(std::move(mark));
    }
    return d;
}

int render_page_pictures(const std::string& pdf_path, const std::string& product_name,
                         std::optional<int> page, const std::string& out_dir, std::ostream& out,
                         std::ostream& err) {
    const ProductEntry* product = product_for_batch_name(product_name);
    if (!product) {
        err << "corvane-exporter: " << unknown_product_problem(product_name) << "\n";
        return exit_usage;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, so an
    // unreachable path ends in the same message as a missing file.
    if (!fs::is_regular_file(platform::path_from_utf8(pdf_path), ec)) {
        err << "corvane-exporter: the file " << pdf_path << " does not exist\n";
        return exit_usage;
    }
    const fs::path file = platform::path_from_utf8(pdf_path);
    std::string folder = platform::utf8_path(file.parent_path());
    // The reader is given folder and file separately and the folder must end in a slash:
    // "in/a.pdf" gives "in/" and "a.pdf", and a bare "a.pdf" gives "./".
    folder = folder.empty() ? std::string("./") : folder + "/";
    const std::string name = platform::utf8_path(file.filename());

    std::vector<PageFindings> pages;
    int page_count = 0;
    std::string failure;  // why the reader could not read the organizer
    bool recognised = false;
    // Page numbers from the command line count from 1; without one, any count passes.
    const auto page_in_range = [&](int count) {
        if (page && (*page < 1 || *page > count)) {
            err << "corvane-exporter: --page " << *page << " is not a page of " << pdf_path
                << " (1 to " << count << ")\n";
            return false;
        }
        return true;
    };
    logged_mapping_file(product->mapping_file);
    try {
        OrganizerFindings findings(*product, folder, name);
        page_count = findings.page_count();
        if (!page_in_range(page_count))
            return exit_usage;
        // Every page is read in order (a reader may count the pages of each form), and only
        // the pictures asked for are kept.
        for (int n = 0; n < page_count; ++n) {
            PageFindings f = findings.next_page();
            // Noted before the page is moved away, and for pages that are not drawn too: with
            // --page 3, a recognised page 1 is enough.
            recognised = recognised || f.form_name.has_value();
            if (!page || *page == n + 1)
                pages.push_back(std::move(f));
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        // The organizer most in need of a look: its pages are drawn with their lines.
        pages.clear();
        try {
            OrganizerDocument doc(pdf_path);
            // The count is taken and checked again because the reader may have failed before it
            // gave one.
            page_count = doc.page_count();
            if (!page_in_range(page_count))
                return exit_usage;
            for (int n = 0; n < page_count; ++n) {
                if (page && *page != n + 1)
                    continue;
                // Only the page number and line boxes are filled, so the drawing shows the failure
                // and the text lines but no marks.
                PageFindings f;
                f.page = n;
                for (const auto& block : doc.page_text(n).blocks) {
                    for (const auto& line : block.lines)
                        f.line_boxes.push_back(line.bbox);
                }
                pages.push_back(std::move(f));
            }
        } catch (const std::exception&) {
            // Reports the reader's failure rather than the second one, as it is the reason the
            // organizer could not be read.
            err << "corvane-exporter: " << failure << "\n";
            return exit_failed;
        }
    }
    try {
        // Done only after reading and the page check, so a wrong page number leaves no new
        // directory behind. A directory that already exists is no error.
        fs::create_directories(out_dir);
    } catch (const std::exception& e) {
        err << "corvane-exporter: " << e.what() << "\n";
        return exit_failed;
    }

    const bool form_fields = reader_of(*product).reads_form_fields;
    const std::string title = name + "  |  " + product->window_text;
    // One slot per picture, filled only by the thread that painted it; paths therefore need no
    // lock and print in page order, and an empty slot means no picture.
    std::vector<std::string> written(pages.size());
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each thread opens the PDF with a painter of its own. If that fails, the thread stops
        // before taking a page, so the pages are left to the others, but the recorded problem
        // still makes the run fail.
        std::unique_ptr<PagePainter> painter;
        try {
            painter = std::make_unique<PagePainter>(pdf_path);
        } catch (const std::exception& e) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(e.what());
            return;
        }
        for (std::size_t i = next++; i < pages.size(); i = next++) {
            const PageFindings& f = pages[i];
            // The name uses the page's number in the organizer, not its place in the list: --page
            // 7 writes page-7.png.
            const fs::path target =
                platform::path_from_utf8(out_dir) / ("page-" + std::to_string(f.page + 1) + ".png");
            // Caught per page, so one page that cannot be painted does not stop the rest.
            try {
                std::vector<WidgetBox> widgets;
                if (form_fields)
                    widgets = painter->widgets(f.page);
                painter->paint(f.page, page_drawing(f, page_count, title, widgets, failure),
                               target);
                written[i] = platform::utf8_path(target);
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_mutex);
                failures.push_back(e.what());
            }
        }
    };
    on_reading_threads(pages.size(), work);

    for (const auto& path : written) {
        if (!path.empty())
            out << path << "\n";
    }
    for (const auto& problem : failures)
        err << "corvane-exporter: " << problem << "\n";
    // The line the batch mode's outcome would show for this organizer.
    if (!failure.empty())
        err << "Error: " << failure << "\n";
    else if (!recognised)
        err << "No page of " << name << " was recognised as a form of " << product->window_text
            << "\n";
    // Success needs all three: no painting problem, no reading failure and at least one recognised
    // page. Pictures may therefore have been written although the result is exit_failed.
    return failures.empty() && failure.empty() && recognised ? exit_strong : exit_failed;
}

}  // namespace corvane
