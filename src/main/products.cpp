/*
 * Builds one table with an entry for each tax product and answers lookups on it, so that the
 * processing run can treat every product alike. An entry holds plain settings plus callbacks that
 * construct the product's reader, clean up what it found and make its rows. The run calls them in
 * that order on a single reader object, passed as the base type and cast back inside each
 * callback. The table is built on first use and then stays unchanged, and the lookups hand out
 * pointers into it.
 */
#include "main/products.h"

#include <algorithm>
#include <cctype>

#include "resources/zov_cch_organizer.h"
#include "resources/zov_drake_organizer.h"
#include "resources/zov_lacerte_organizer.h"
#include "resources/zov_ultratax_organizer.h"

namespace corvane {

namespace {

// The cast is unchecked, so a callback may only be given a reader that the same entry's construct
// made; another product's reader would be undefined behaviour.
template <typename Reader>
Reader& as(OrganizerReader& reader) {
    return static_cast<Reader&>(reader);
}

// Both CCH products share one reader class and differ only in their texts. `product` is captured
// by value because the callback outlives this call.
ProductEntry cch_entry(std::string window_text, std::string batch_name, std::string product) {
    ProductEntry e;
    e.window_text = std::move(window_text);
    e.batch_name = std::move(batch_name);
    e.reader = &cch_organizer::reader_description();
    // Copied from the description, so `reader` has to be set first.
    e.mapping_file = e.reader->mapping_file;
    e.construct =
        [product](ReaderParent* parent, const std::string& pdf_file, const std::string& folder,
                  const std::vector<std::string>& selection) -> std::unique_ptr<OrganizerReader> {
        return std::make_unique<cch_organizer>(parent, pdf_file, folder, product, selection);
    };
    e.checklist = [] { return cch_organizer::extract_keys_mappings_list(); };
    e.year_test_before_pages = false;
    e.clean_up = [](OrganizerReader& r) {
        auto& reader = as<cch_organizer>(r);
        reader.remove_rows_with_empty_values();
        reader.remove_schedule_columns();
        reader.remove_duplicates();
    };
    // CCH is handed the prior year, the version year minus one.
    e.rows = [](OrganizerReader& r, bool single_row, bool suppress, const std::string& prior_year) {
        // Argument order differs between the readers: the year stands between the two flags here,
        // while Ultratax takes the flags alone.
        return as<cch_organizer>(r).create_export_dataframe(single_row, prior_year, suppress);
    };
    e.dump_after_rows = DumpWhen::when_debug;
    return e;
}

std::vector<ProductEntry> make_entries() {
    std::vector<ProductEntry> entries;
    entries.push_back(cch_entry("CCH Axcess Tax", "axcess", "Axcess"));
    entries.push_back(cch_entry("CCH ProSystem fx Tax", "prosystem", "Pro System"));

    ProductEntry drake;
    drake.window_text = "Drake";
    drake.batch_name = "drake";
    drake.reader = &DrakeOrganizer::reader_description();
    drake.mapping_file = drake.reader->mapping_file;
    drake.construct =
        [](ReaderParent* parent, const std::string& pdf_file, const std::string& folder,
           const std::vector<std::string>& selection) -> std::unique_ptr<OrganizerReader> {
        return std::make_unique<DrakeOrganizer>(parent, pdf_file, folder, selection);
    };
    drake.checklist = [] { return DrakeOrganizer::extract_keys_mappings_list(); };
    drake.year_test_before_pages = false;
    drake.clean_up = [](OrganizerReader& r) {
        auto& reader = as<DrakeOrganizer>(r);
        reader.remove_rows_with_empty_values();
        reader.remove_duplicates();
    };
    drake.rows = [](OrganizerReader& r, bool single_row, bool suppress, const std::string&) {
        // The year is ignored and the second argument is a fixed true. Swapping it with a
        // neighbouring flag would still compile.
        return as<DrakeOrganizer>(r).create_export_dataframe(single_row, true, suppress);
    };
    drake.dump_after_pages = DumpWhen::when_debug;
    drake.client_counter = true;
    drake.reader_log_name = "Drake";
    entries.push_back(std::move(drake));

    ProductEntry lacerte;
    lacerte.window_text = "Lacerte";
    lacerte.batch_name = "lacerte";
    lacerte.reader = &lacerte_organizer::reader_description();
    lacerte.mapping_file = lacerte.reader->mapping_file;
    lacerte.construct =
        [](ReaderParent* parent, const std::string& pdf_file, const std::string& folder,
           const std::vector<std::string>& selection) -> std::unique_ptr<OrganizerReader> {
        return std::make_unique<lacerte_organizer>(parent, pdf_file, folder, selection);
    };
    lacerte.checklist = [] { return lacerte_organizer::extract_keys_mappings_list(); };
    // The run then tests the year right after construction, so the constructor must already have
    // set it: a reader without a year by then is walked only to find the reason, and its file is
    // skipped or failed.
    lacerte.year_test_before_pages = true;
    lacerte.clean_up = [](OrganizerReader& r) {
        auto& reader = as<lacerte_organizer>(r);
        // Duplicates go first here, whereas the CCH and Drake entries drop the empty rows before
        // them.
        reader.remove_duplicates();
        reader.remove_rows_with_empty_values({"Prior Year"});
        reader.remove_schedule_columns();
    };
    // Lacerte keeps its own default year ("2023"); the run does not hand it one.
    lacerte.rows = [](OrganizerReader& r, bool single_row, bool suppress, const std::string&) {
        return as<lacerte_organizer>(r).create_export_dataframe(single_row, "2023", suppress);
    };
    // Written even without debug logging, but only for files whose rows reached the list.
    lacerte.dump_after_rows = DumpWhen::always;
    entries.push_back(std::move(lacerte));

    ProductEntry ultratax;
    ultratax.window_text = "Ultratax";
    ultratax.batch_name = "ultratax";
    ultratax.reader = &ultratax_organizer::reader_description();
    ultratax.mapping_file = ultratax.reader->mapping_file;
    ultratax.construct =
        [](ReaderParent* parent, const std::string& pdf_file, const std::string& folder,
           const std::vector<std::string>& selection) -> std::unique_ptr<OrganizerReader> {
        return std::make_unique<ultratax_organizer>(parent, pdf_file, folder, selection);
    };
    ultratax.checklist = [] { return ultratax_organizer::extract_keys_mappings_list(); };
    ultratax.year_test_before_pages = true;
    ultratax.clean_up = [](OrganizerReader& r) {
        auto& reader = as<ultratax_organizer>(r);
        reader.removed_sch_columns();
        reader.remove_duplicates();
    };
    ultratax.rows = [](OrganizerReader& r, bool single_row, bool suppress, const std::string&) {
        return as<ultratax_organizer>(r).create_export_dataframe(single_row, suppress);
    };
    ultratax.dump_after_pages = DumpWhen::when_debug;
    ultratax.dump_after_clean_up = DumpWhen::always;
    entries.push_back(std::move(ultratax));

    // No callbacks, reader or batch name: the window can offer it, but the run returns before
    // reading anything. Calling one of its empty functions would throw.
    ProductEntry gosystem;
    gosystem.window_text = "GoSystem Tax RS (In Development)";
    entries.push_back(std::move(gosystem));
    return entries;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// The vector never changes after it is built, so pointers to its entries stay valid until the
// program ends.
const std::vector<ProductEntry>& product_entries() {
    static const std::vector<ProductEntry> entries = make_entries();
    return entries;
}

// Compares descriptions by address; the two CCH entries share one, so six entries give four
// readers.
std::vector<const ReaderDescription*> product_readers() {
    std::vector<const ReaderDescription*> readers;
    for (const auto& e : product_entries()) {
        if (e.reader && std::find(readers.begin(), readers.end(), e.reader) == readers.end())
            readers.push_back(e.reader);
    }
    return readers;
}

// The empty description is static so that the returned reference outlives the call.
const ReaderDescription& reader_of(const ProductEntry& product) {
    static const ReaderDescription none;
    return product.reader ? *product.reader : none;
}

// Case counts: "Drake" is found, "drake" is not. GoSystem is found too, so callers must check
// `construct` before using it.
const ProductEntry* product_for_window_text(std::string_view text) {
    for (const auto& e : product_entries()) {
        if (e.window_text == text)
            return &e;
    }
    return nullptr;
}

const ProductEntry* product_for_batch_name(std::string_view text) {
    const std::string wanted = lower(text);
    for (const auto& e : product_entries()) {
        // Without this skip, an empty name would match GoSystem's empty batch name, and its window
        // text would be accepted as well.
        if (e.batch_name.empty())
            continue;
        if (lower(e.batch_name) == wanted || lower(e.window_text) == wanted)
            return &e;
    }
    return nullptr;
}

// Skips the same entries as product_for_batch_name, so the list names just what that accepts,
// starting with: axcess ("CCH Axcess Tax"), prosystem ("CCH ProSystem fx Tax").
std::string unknown_product_problem(std::string_view text) {
    std::string names;
    for (const auto& e : product_entries()) {
        if (e.batch_name.empty())
            continue;
        if (!names.empty())
            names += ", ";
        names += e.batch_name + " (\"" + e.window_text + "\")";
    }
    return "unknown product \"" + std::string(text) + "\"; accepted: " + names;
}

}  // namespace corvane
