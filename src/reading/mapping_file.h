#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

// A mapping file that is missing, malformed or breaks the checklist rules; the message names
// the file (and the form).
class MappingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A loaded mapping file: form name -> form object, in file order.
using FormMapping = nlohmann::ordered_json;

// The folder that holds the program's own mapping files: `mappings` beside the program, or
// `../share/corvane-exporter/mappings` when installed. Never the working folder.
std::filesystem::path mappings_folder();
// Tests point the readers at another folder; an empty path restores the default.
void set_mappings_folder_override(const std::filesystem::path& folder);

// The folder of `--mappings DIR`, looked at before every other; an empty path: none.
void set_mappings_option_folder(const std::filesystem::path& folder);
// The user's own mappings, which a reinstall of the program leaves alone:
// `$XDG_CONFIG_HOME/corvane-exporter/mappings` when that variable holds an absolute path, else
// `$HOME/.config/corvane-exporter/mappings`; empty when neither variable is usable.
std::filesystem::path user_mappings_folder();

// Reads the mapping `file_name` (e.g. "drake.json") from `path` instead of looking it up, for
// every reader of the process; an empty path restores the lookup.
void set_mapping_file_override(const std::string& file_name, const std::filesystem::path& path);
// Where `file_name` is read from: the file given by set_mapping_file_override, else the first
// folder that holds the file of the `--mappings` folder, the user's folder and the program's
// folder. A file that is there but broken is still the one read (it fails, naming its path):
// a practice's own copy never gives way to the program's in silence.
std::filesystem::path mapping_file_path(const std::string& file_name);

// The file a run reads, named so that a report can tell it from any other copy.
struct MappingFileUse {
    std::filesystem::path path;
    std::string sha256;  // of the file's bytes, 64 lower-case hex digits; "" when unreadable
};
MappingFileUse mapping_file_use(const std::string& file_name);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);

// Loads `file_name` (e.g. "drake.json") from the mappings folder. The top level must be an
// object; throws MappingError otherwise.
FormMapping load_mapping_file(const std::string& file_name);

// One optional form offered in the checklist.
struct ChecklistEntry {
    int id = 0;              // optional forms before this one, in file order
    std::string list_value;  // form name, " | ", form label
    bool required_value = false;
};

// The checklist of a mapping file: optional forms sorted by `order` (stable). `label_key` is
// "form_label" ("form_id" for Lacerte). Throws MappingError with the exact message for a form
// without a non-null `required`, and for an optional form without a numeric `order`.
std::vector<ChecklistEntry> extract_keys_mappings_list(const std::string& file_name,
                                                       const std::string& label_key);

// The selected labels: of each checklist text, the second piece when cut at every " | ".
std::vector<std::string> selected_labels(const std::vector<std::string>& selected_list_values);

// True when some form whose label equals `form_id` has a true `required`.
bool form_is_required(const FormMapping& mapping, const std::string& form_id,
                      const std::string& label_key);

// The required-or-selected page rule.
bool page_is_required_or_selected(const FormMapping& mapping, const std::string& form_id,
                                  const std::vector<std::string>& selected,
                                  const std::string& label_key);

}  // namespace corvane
