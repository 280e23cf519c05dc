// Feeds arbitrary bytes as an organizer PDF to each of the four readers with the bundled
// mapping files: construct, walk every page, clean up and build rows in both shapes. Each step
// may fail with an exception (the run records it for that file), never crash or hang.
#include <cstdint>
#include <exception>
#include <vector>

#include "fuzz_support.h"
#include "resources/zov_cch_organizer.h"
#include "resources/zov_drake_organizer.h"
#include "resources/zov_lacerte_organizer.h"
#include "resources/zov_ultratax_organizer.h"

namespace {

// Collects the list_value of each entry in the reader's own mapping list; the result becomes the
// last argument of that reader's constructor.
template <typename Reader>
std::vector<std::string> every_item() {
    std::vector<std::string> items;
    for (const auto& entry : Reader::extract_keys_mappings_list())
        items.push_back(entry.list_value);
    return items;
}

// An exception ends only this body, so the readers after it still get the same input. Anything not
// derived from std::exception passes through and ends the fuzzer.
template <typename Body>
void attempt(Body body) {
    try {
        body();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    spdlog::set_level(spdlog::level::off);
    auto path = fuzz::write_input("organizer.pdf", data, size);
    // parent_path() gives no trailing separator, so one is added:
    // "/tmp/corvane-fuzz-42/organizer.pdf" splits into "/tmp/corvane-fuzz-42/" and
    // "organizer.pdf".
    const std::string folder = path.parent_path().string() + "/";
    const std::string file = path.filename().string();

    // Built on the first input and kept for later ones. These calls stand outside attempt(), so a
    // mapping list that cannot be loaded stops the run instead of being swallowed for each input.
    static const auto drake_items = every_item<corvane::DrakeOrganizer>();
    static const auto cch_items = every_item<corvane::cch_organizer>();
    static const auto lacerte_items = every_item<corvane::lacerte_organizer>();
    static const auto ultratax_items = every_item<corvane::ultratax_organizer>();

    attempt([&] {
        // Constructed inside the body so that a throwing constructor is caught too, and no reader
        // state carries over to the next input.
        corvane::DrakeOrganizer r(nullptr, file, folder, drake_items);
        r.process_document_from_organizer();
        r.remove_rows_with_empty_values();
        r.remove_duplicates();
        r.create_export_dataframe(true, true, false);
        r.create_export_dataframe(false, true, true);
    });
    // Each product has its own attempt, so a failure under "Axcess" does not skip "Pro System".
    for (const char* product : {"Axcess", "Pro System"}) {
        attempt([&] {
            corvane::cch_organizer r(nullptr, file, folder, product, cch_items);
            r.process_document_from_organizer();
            r.remove_rows_with_empty_values();
            r.remove_schedule_columns();
            r.remove_duplicates();
            r.create_export_dataframe(true, "2023", false);
            // Runs on the same reader as the call before it, so it also exercises building rows a
            // second time.
            r.create_export_dataframe(false, "2023", true);
        });
    }
    attempt([&] {
        corvane::lacerte_organizer r(nullptr, file, folder, lacerte_items);
        r.process_document_from_organizer();
        r.remove_duplicates();
        r.remove_rows_with_empty_values({"Prior Year"});
        r.remove_schedule_columns();
        r.create_export_dataframe(true, "2023", false);
        r.create_export_dataframe(false, "2023", true);
    });
    attempt([&] {
        corvane::ultratax_organizer r(nullptr, file, folder, ultratax_items);
        r.process_document_from_organizer();
        r.removed_sch_columns();
        r.remove_duplicates();
        r.create_export_dataframe(true, false);
        r.create_export_dataframe(false, true);
    });
    // Zero even after a caught exception, so libFuzzer may still keep the input in its corpus.
    return 0;
}
