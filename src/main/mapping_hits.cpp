/*
 * Measures how well a product's mapping fits a folder of organizers and prints the result.
 * hits_over_folder sets up one entry per mapped form, then lets the reading threads take files
 * from a shared counter; each thread tallies one organizer by itself with add_page and folds the
 * tally into the shared totals under a mutex. print_hits turns the totals into text and uses
 * FieldEvidence::broken to tell misplaced fields from empty ones. Names, found counts and evidence
 * are parallel lists in the mapping's field order, so print_hits needs the same mapping that
 * produced the hits.
 */
#include "main/mapping_hits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/fmt/fmt.h>

#include "main/batch.h"
#include "main/run.h"
#include "reading/document_prefetch.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

std::string number(double value) {
    return fmt::format("{:g}", value);
}

}  // namespace

void on_reading_threads(std::size_t tasks, const std::function<void()>& work) {
    // With 3 tasks and 8 reading threads, 3 threads run; with no task at all, work still runs
    // once. The upper bound is raised to 1 because std::clamp needs it not to lie below the lower
    // one.
    const std::size_t threads = std::clamp<std::size_t>(static_cast<std::size_t>(reading_threads()),
                                                        1, std::max<std::size_t>(tasks, 1));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread runs the remaining copy itself. The copies must
    // divide the tasks among themselves, and work must not throw: an exception that leaves a
    // std::thread ends the program.
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (auto& w : workers)
        w.join();
}

// Strictly less than half, in whole numbers: 2 of 5 gives 4 < 5, true, while 2 of 4 gives 4 < 4,
// false.
bool mostly_missing(int found, int pages) {
    return pages > 0 && found * 2 < pages;
}

bool FieldEvidence::broken() const {
    // Misses count only on pages where another field found something, so a blank page proves
    // nothing. With 8 such pages, no hit and untaken text 20 points away, the point is broken;
    // with that text 50 points away, the field passes as empty. A single hit on such a page clears
    // the point.
    const bool point_broken = has_point && pages_with_others > 0 && point_found_with_others == 0 &&
                              nearest && nearest->distance <= near_text_distance;
    // Judged apart from the point, so a field read both ways is broken as soon as one of them
    // fails.
    const bool form_field_broken =
        reads_form_field && pages_with_form_fields > 0 && form_field_found == 0;
    return point_broken || form_field_broken;
}

namespace {

// What one organizer adds to the hit rates of one form.
struct OrganizerHits {
    int pages = 0;
    int first_page = 0;  // from 1
    // Indexed by the field's place in its form and grown together with evidence; it reaches only
    // as far as the highest index seen in the organizer.
    std::vector<int> found;
    std::vector<FieldEvidence> evidence;
};

void add_page(OrganizerHits& hits, const PageFindings& page, bool form_fields,
              const std::string& file) {
    // Pages arrive in ascending order, so the first one added is the organizer's lowest page of
    // this form.
    if (hits.pages++ == 0)
        hits.first_page = page.page + 1;
    for (const auto& field : page.fields) {
        // An index beyond the end grows both lists at once; the entries in between start with zero
        // counts and empty evidence.
        if (hits.found.size() <= field.index) {
            hits.found.resize(field.index + 1, 0);
            hits.evidence.resize(field.index + 1);
        }
        hits.found[field.index] += field.found() ? 1 : 0;
        // Taken after the resize, which may move the entries.
        FieldEvidence& e = hits.evidence[field.index];
        e.has_point = e.has_point || field.has_point;
        e.reads_form_field = e.reads_form_field || field.reads_form_field;
        // The field itself is left out, or its own hit would count as proof that the page holds
        // something else.
        const bool others = std::any_of(page.fields.begin(), page.fields.end(), [&](const auto& f) {
            return f.index != field.index && f.found();
        });
        if (others && field.has_point) {
            ++e.pages_with_others;
            e.point_found_with_others += field.point_found() ? 1 : 0;
            // Strictly nearer, so on a tie the earlier page stays.
            if (field.nearest && (!e.nearest || field.nearest->distance < e.nearest->distance)) {
                e.nearest = field.nearest;
                e.nearest_file = file;
                e.nearest_page = page.page + 1;
            }
        }
        // Organizers without interactive fields are not counted, since a missing form field there
        // says nothing about the mapping.
        if (form_fields && field.reads_form_field) {
            ++e.pages_with_form_fields;
            e.form_field_found += field.form_field.empty() ? 0 : 1;
        }
    }
}

// Adds one organizer's evidence of a field to the folder's.
void merge(FieldEvidence& into, const FieldEvidence& from) {
    into.has_point = into.has_point || from.has_point;
    into.reads_form_field = into.reads_form_field || from.reads_form_field;
    into.pages_with_others += from.pages_with_others;
    into.point_found_with_others += from.point_found_with_others;
    into.pages_with_form_fields += from.pages_with_form_fields;
    into.form_field_found += from.form_field_found;
    // Threads finish in no fixed order, so equal distances are settled by the smaller file name;
    // otherwise the text reported could change from run to run.
    if (from.nearest && (!into.nearest || from.nearest->distance < into.nearest->distance ||
                         (from.nearest->distance == into.nearest->distance &&
                          from.nearest_file < into.nearest_file))) {
        into.nearest = from.nearest;
        into.nearest_file = from.nearest_file;
        into.nearest_page = from.nearest_page;
    }
}

}  // namespace

FolderHits hits_over_folder(const ProductEntry& product, const FormMapping& mapping,
                            const std::string& folder) {
    const ReaderDescription& reader = reader_of(product);
    FolderHits hits;
    // Leads from a form's name to its index in hits.forms, which itself keeps the mapping's order.
    std::map<std::string, std::size_t> position;
    for (const auto& [name, form] : mapping.items()) {
        FormHits f;
        f.form = name;
        f.label = text_member(form, reader.label_key);
        auto fields = form.find("fields");
        if (fields != form.end() && fields->is_array()) {
            // A field that is no object keeps its place under an empty name, so the fields after
            // it are not shifted against the indexes in the findings.
            for (const auto& field : *fields)
                f.fields.push_back(field.is_object() ? text_member(field, "field_name") : "");
        }
        f.found.assign(f.fields.size(), 0);
        f.evidence.assign(f.fields.size(), FieldEvidence{});
        position[name] = hits.forms.size();
        hits.forms.push_back(std::move(f));
    }

    // Sorted, so that the example page of each form does not depend on the listing order.
    std::vector<std::string> files = list_pdf_files(folder);
    std::sort(files.begin(), files.end());
    hits.organizers = static_cast<int>(files.size());
    std::mutex mutex;
    // The file count is above every valid file index and so stands for "no example yet".
    std::vector<std::size_t> example_file_index(hits.forms.size(), files.size());
    std::atomic<std::size_t> next{0};
    // One slot per file, written only by the thread that took the file, so it needs no lock and
    // keeps failures in file order.
    std::vector<std::string> not_read(files.size());
    auto work = [&] {
        // Each increment hands out an index once, so no two threads read the same file and a slow
        // organizer does not hold up the rest.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            // Each organizer's counts are added at once, when it has been read whole.
            std::map<std::string, OrganizerHits> mine;
            // A failure on page 5 also discards the tallies of pages 1 to 4, because they are
            // still in this iteration's own map.
            try {
                OrganizerFindings findings(product, folder, files[i]);
                const bool form_fields = findings.has_form_fields();
                for (int n = 0; n < findings.page_count(); ++n) {
                    PageFindings page = findings.next_page();
                    if (page.form_name)
                        add_page(mine[*page.form_name], page, form_fields, files[i]);
                }
            } catch (const std::exception& e) {
                not_read[i] = files[i] + ": " + e.what();
                continue;
            }
            // Taken only after the slow reading, so threads wait for one another just while totals
            // are added.
            std::lock_guard lock(mutex);
            for (const auto& [form, counts] : mine) {
                // A form name that is not among the mapping's items adds nothing, not even to the
                // recognised pages.
                auto at = position.find(form);
                if (at == position.end())
                    continue;
                FormHits& f = hits.forms[at->second];
                f.pages += counts.pages;
                hits.recognised_pages += counts.pages;
                // The lowest file index wins whichever thread comes first: if file 7 is added
                // before file 2, file 2 replaces it as the example.
                if (i < example_file_index[at->second]) {
                    example_file_index[at->second] = i;
                    f.example_file = files[i];
                    f.example_page = counts.first_page;
                }
                for (std::size_t k = 0; k < counts.found.size() && k < f.found.size(); ++k) {
                    f.found[k] += counts.found[k];
                    merge(f.evidence[k], counts.evidence[k]);
                }
            }
        }
    };
    on_reading_threads(files.size(), work);
    for (auto& failure : not_read) {
        if (!failure.empty())
            hits.not_read.push_back(std::move(failure));
    }
    return hits;
}

namespace {

// A coordinate or distance with at most one decimal.
std::string rounded(double value) {
    // Works in tenths: 12.34 becomes 123.4, then 123, then 12.3; 12.04 ends as plain 12.
    return number(std::round(value * 10) / 10);
}

// Names one field of a form exactly: its place in the list, its name, what identifies it in
// the organizer (field id, section, group) and its point.
std::string field_identity(const ReaderDescription& reader, const json& field, std::size_t index) {
    // The finished text looks like: field #3 "Wages" (section A, field id 12), point top_left (72,
    // 100.5). The number counts from 1, as in the hit table.
    std::string text =
        "field #" + std::to_string(index + 1) + " \"" + text_member(field, "field_name") + "\"";
    // Ids may be strings or numbers: a string is taken without quotes, anything else as its JSON
    // text, and null counts as absent.
    auto member = [&](const char* key) -> std::string {
        auto it = field.find(key);
        if (it == field.end() || it->is_null())
            return "";
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    std::vector<std::string> ids;
    if (!member("section_id").empty())
        ids.push_back("section " + member("section_id"));
    if (!member("field_id").empty())
        ids.push_back("field id " + member("field_id"));
    if (!member("group_id").empty())
        ids.push_back("group " + member("group_id"));
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i == 0 ? " (" : ", ") + ids[i] + (i + 1 == ids.size() ? ")" : "");
    const bool data = text_member(field, "field_type").find("Data") != std::string::npos;
    // With label points the point is named for any field that has one, with data points only where
    // the field type contains "Data".
    if (reader.points == MappedPoints::label || (reader.points == MappedPoints::data && data)) {
        if (auto point = mapped_point(field, reader.points)) {
            const std::string corner =
                reader.points == MappedPoints::data
                    ? "bottom_right"
                    : text_member(field.value("Label", json::object()), "origin_coordinate");
            text += ", point " + (corner.empty() ? std::string("top_left") : corner) + " (" +
                    number(point->first) + ", " + number(point->second) + ")";
        }
    }
    return text;
}

// Why a broken field is broken, with where its value most likely stands.
std::string broken_reason(const FieldEvidence& e) {
    // Tests the same condition as broken(), and first, so a field that fails both ways is reported
    // by its form field. What remains is taken to be a broken point, so call this only for
    // evidence that is broken.
    if (e.reads_form_field && e.pages_with_form_fields > 0 && e.form_field_found == 0) {
        return "no form field of the organizers matches it (" +
               std::to_string(e.pages_with_form_fields) +
               (e.pages_with_form_fields == 1 ? " page" : " pages") + " of the form)";
    }
    std::string text = "finds nothing on " + std::to_string(e.pages_with_others) +
                       (e.pages_with_others == 1 ? " page" : " pages") +
                       " on which other fields of the form find text";
    if (e.nearest) {
        text += "; nearest text \"" + e.nearest->text + "\" has its corner at (" +
                rounded(e.nearest->x) + ", " + rounded(e.nearest->y) + "), " +
                rounded(e.nearest->distance) + " points away, in " + e.nearest_file + " page " +
                std::to_string(e.nearest_page);
    }
    return text;
}

}  // namespace

bool print_hits(const FolderHits& hits, const ReaderDescription& reader, const FormMapping& mapping,
                const std::string& folder, std::ostream& out) {
    out << "\nOver " << folder << ": " << hits.organizers << " organizers read";
    if (!hits.not_read.empty())
        out << ", " << hits.not_read.size() << " not read";
    out << ", " << hits.recognised_pages << " pages recognised\n";
    for (const auto& failure : hits.not_read)
        out << "  not read: " << failure << "\n";

    int broken = 0;
    for (const auto& form : hits.forms) {
        const json& fields = mapping.at(form.form).value("fields", json::array());
        for (std::size_t i = 0; i < form.evidence.size() && i < fields.size(); ++i) {
            if (!form.evidence[i].broken())
                continue;
            // The heading is printed with the first broken field only, and the counter then serves
            // the closing line.
            if (broken++ == 0)
                out << "\nBroken fields (they read nothing where their form has text):\n";
            out << "  " << form.form << " (\"" << form.label << "\"), "
                << field_identity(reader, fields[i], i) << ": " << broken_reason(form.evidence[i])
                << "\n";
        }
    }
    if (broken == 0 && hits.recognised_pages > 0)
        out << "\nNo broken field.\n";

    std::size_t field_width = 5;
    for (const auto& form : hits.forms) {
        for (const auto& field : form.fields)
            field_width = std::max(field_width, field.size());
    }
    // Keeps one long name from widening the whole table: a name of 60 bytes is cut to 45 plus
    // three dots, while shorter names are padded to the common width.
    field_width = std::min<std::size_t>(field_width, 48);
    for (const auto& form : hits.forms) {
        out << "\n"
            << form.form << " (\"" << form.label << "\"): " << form.pages
            << (form.pages == 1 ? " page" : " pages");
        if (!form.example_file.empty())
            out << ", first in " << form.example_file << " page " << form.example_page;
        out << "\n";
        // Besides skipping an empty table, this keeps the percentage below from dividing by zero.
        if (form.pages == 0)
            continue;
        for (std::size_t i = 0; i < form.fields.size(); ++i) {
            const int found = form.found[i];
            std::string name = form.fields[i];
            if (name.size() > field_width)
                name = name.substr(0, field_width - 3) + "...";
            // The first match wins, so a broken field is marked as broken and not as empty, and a
            // field found on at least half of the pages gets no note.
            const char* note = form.evidence[i].broken()            ? "  <-- broken"
                               : !mostly_missing(found, form.pages) ? ""
                               : found == 0                         ? "  empty on every page"
                                                                    : "  empty on most pages";
            // The percentage is whole-number division and rounds down: 2 of 3 prints 66%.
            out << fmt::format("  {:>3}  {:<{}}  {:>4} of {:<4} {:>3}%{}\n", i + 1, name,
                               field_width, found, form.pages, found * 100 / form.pages, note);
        }
    }
    out << "\n";
    // Without a recognised page a count of zero broken fields would read as success, so this case
    // gets its own message and result.
    if (hits.recognised_pages == 0) {
        out << "No page of " << folder
            << " was recognised as a form of this mapping: nothing was checked (organizers of "
               "another product, or no organizers at all).\n";
        return false;
    }
    out << broken << (broken == 1 ? " broken field" : " broken fields") << " over "
        << hits.recognised_pages << " recognised pages"
        << (broken == 0 ? "."
                        : "; render a page named above with --inspect FILE.pdf --product P "
                          "--render DIR --page N to see its point.")
        << "\n";
    return true;
}

}  // namespace corvane
