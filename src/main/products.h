#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/mapping_file.h"
#include "reading/organizer_reader.h"
#include "table/table.h"

namespace corvane {

// When a reader's debug dump (print_all_data_in_self) is written at one point of the run.
enum class DumpWhen { never, when_debug, always };

// Everything in which the processing run differs between the products, in one entry each.
struct ProductEntry {
    std::string window_text;   // the item of the product combo box
    std::string batch_name;    // the short name of the batch mode ("" when the batch refuses it)
    std::string mapping_file;  // the reader's mapping file ("drake.json"); "" without a reader
    // What the reader tells of itself (its mapping, forms, lookups); null without a reader.
    const ReaderDescription* reader = nullptr;

    // Constructs the reader for one file; throws what the reader's constructor throws. Empty
    // for a product without a reader (GoSystem): the run reads nothing.
    std::function<std::unique_ptr<OrganizerReader>(
        ReaderParent* parent, const std::string& pdf_file, const std::string& organizer_file_path,
        const std::vector<std::string>& select_pages_from_checkbox_list)>
        construct;
    // The reader class's checklist (empty function for GoSystem).
    std::function<std::vector<ChecklistEntry>()> checklist;

    bool year_test_before_pages = false;  // otherwise after the page walk
    // The product's clean-up calls, in order.
    std::function<void(OrganizerReader&)> clean_up;
    // The reader's rows for the document list; `prior_year` is the version year minus one.
    std::function<Table(OrganizerReader&, bool single_row, bool suppress_doc_label,
                        const std::string& prior_year)>
        rows;

    DumpWhen dump_after_pages = DumpWhen::never;
    DumpWhen dump_after_clean_up = DumpWhen::never;
    DumpWhen dump_after_rows = DumpWhen::never;

    // Drake: the list's first column is "Client Counter" and holds the run's file counter; the
    // construction is announced by two info records naming `reader_log_name`.
    bool client_counter = false;
    std::string reader_log_name;
};

// The six product texts of the window, in the combo box's order.
const std::vector<ProductEntry>& product_entries();

// The readers of the products, each once, in the table's order.
std::vector<const ReaderDescription*> product_readers();

// What the product's reader tells of itself; an empty description for a product without one.
const ReaderDescription& reader_of(const ProductEntry& product);

// The entry whose window text is exactly `text`; nothing for any other text.
const ProductEntry* product_for_window_text(std::string_view text);

// The batch mode's product: a window text or a short name (axcess, prosystem, drake, lacerte,
// ultratax), in any case. Products without a reader are refused.
const ProductEntry* product_for_batch_name(std::string_view text);

// The usage message for a product name that product_for_batch_name refuses: the name, and
// the names the batch mode accepts.
std::string unknown_product_problem(std::string_view text);

}  // namespace corvane
