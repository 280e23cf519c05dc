/*
 * Prints the contents of one PDF as plain text. inspect_pdf checks the file, has the product
 * readers' mappings looked up, opens the document, checks the page number and lets print_page
 * write the page asked for, or the whole document page by page. The form fields of the document
 * follow, even when a single page was asked for. Results go to `out` and problems to `err`, and
 * the returned status tells a usage error from a failure while reading.
 */
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "main/batch.h"
#include "main/mapping_check.h"
#include "main/products.h"
#include "reading/organizer_document.h"

namespace corvane {

namespace {

// A coordinate rounded to 0.1, without a negative zero.
std::string coordinate(double value) {
    // For example 12.34 becomes 123.4, then 123, then 12.3.
    double rounded = std::round(value * 10.0) / 10.0;
    // -0.04 rounds to -0.0, which compares equal to 0.0; assigning the positive zero keeps "-0.0"
    // out of the output.
    if (rounded == 0.0)
        rounded = 0.0;
    return fmt::format("{:.1f}", rounded);
}

// A text in double quotes, with quotes, backslashes and line breaks escaped so that every
// record stays on one line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// The unquoted (none) keeps a missing value apart from an empty one, which prints as "".
std::string optional_text(const std::optional<std::string>& text) {
    return text ? quoted(*text) : "(none)";
}

// `page` counts from 0, while the heading shows it from 1.
void print_page(OrganizerDocument& doc, int page, std::ostream& out) {
    out << "Page " << page + 1 << " of " << doc.page_count() << "\n";
    for (const auto& block : doc.page_text(page).blocks) {
        for (const auto& line : block.lines) {
            std::string text;
            // The spans are joined without a separator, so the line's text shows just the blanks
            // that the spans hold themselves.
            for (const auto& span : line.spans)
                text += span.text;
            out << "  line top_left (" << coordinate(line.bbox.x0) << ", "
                << coordinate(line.bbox.y0) << ") bottom_right (" << coordinate(line.bbox.x1)
                << ", " << coordinate(line.bbox.y1) << "): " << quoted(text) << "\n";
            for (const auto& span : line.spans)
                out << "    span " << quoted(span.text) << "\n";
        }
    }
    out << "  form id:";
    for (const ReaderDescription* reader : product_readers()) {
        std::string id;
        // Caught for each reader separately: one that fails shows its message in parentheses, and
        // the others still print their id.
        try {
            id = quoted(reader->form_id_on_page(doc, page));
        } catch (const std::exception& e) {
            id = "(" + std::string(e.what()) + ")";
        }
        out << " " << reader->name << "=" << id;
    }
    out << "\n";
}

}  // namespace

int inspect_pdf(const std::string& pdf_path, std::optional<int> page, std::ostream& out,
                std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pdf_path, ec)) {
        err << "corvane-exporter: the file " << pdf_path << " does not exist\n";
        return exit_usage;
    }
    // The form ids below are recognised with every product's mapping.
    for (const ReaderDescription* reader : product_readers())
        logged_mapping_file(reader->mapping_file);
    try {
        OrganizerDocument doc(pdf_path);
        // The page counts from 1 here: with 3 pages, 0 and 4 are refused and 3 is printed as index
        // 2. The check precedes the first output, so a wrong number leaves `out` empty.
        if (page && (*page < 1 || *page > doc.page_count())) {
            err << "corvane-exporter: --page " << *page << " is not a page of " << pdf_path
                << " (1 to " << doc.page_count() << ")\n";
            return exit_usage;
        }
        out << "File: " << pdf_path << "\n";
        if (page) {
            print_page(doc, *page - 1, out);
        } else {
            for (int n = 0; n < doc.page_count(); ++n)
                print_page(doc, n, out);
        }
        const auto& fields = doc.form_fields();
        out << "Form fields: " << fields.size() << "\n";
        for (const auto& [name, field] : fields) {
            out << "  " << name << " /V " << optional_text(field.value) << " /DV "
                << optional_text(field.default_value) << "\n";
        }
    } catch (const std::exception& e) {
        err << "corvane-exporter: " << e.what() << "\n";
        return exit_failed;
    }
    return exit_strong;
}

}  // namespace corvane
