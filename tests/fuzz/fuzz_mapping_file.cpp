// Feeds arbitrary bytes to the mapping-file loader and the checklist builder: they must either
// give a result or fail with MappingError, never crash.
#include <cstdint>

#include "fuzz_support.h"
#include "reading/mapping_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto folder = fuzz::scratch_folder() / "mappings";
    std::filesystem::create_directories(folder);
    fuzz::write_input("mappings/fuzz.json", data, size);
    corvane::set_mappings_folder_override(folder);
    try {
        auto mapping = corvane::load_mapping_file("fuzz.json");
        for (const char* key : {"form_label", "form_id"}) {
            auto list = corvane::extract_keys_mappings_list("fuzz.json", key);
            std::vector<std::string> values;
            for (const auto& entry : list)
                values.push_back(entry.list_value);
            auto labels = corvane::selected_labels(values);
            for (const auto& label : labels) {
                corvane::page_is_required_or_selected(mapping, label, labels, key);
            }
        }
    } catch (const corvane::MappingError&) {
    }
    return 0;
}
