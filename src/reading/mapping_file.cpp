/*
 * Locates, reads and checks the JSON mapping files of organizer forms, and answers from them which
 * forms are optional and whether a page's form is wanted. A file name is first resolved to a path
 * through the overrides and folders; its bytes are then read and parsed, or an earlier parse is
 * copied when the bytes are the same. The overrides and the parse cache are process-wide, each
 * behind its own mutex, and no function here holds both at once.
 */
#include "reading/mapping_file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern "C" {
#include <mupdf/fitz.h>
}

#include "base/platform.h"
#include "reading/program_paths.h"

namespace corvane {

namespace {

// Guards the two folders and the file map below. It is not recursive, so a function has to release
// it before calling another that locks it.
std::mutex override_mutex;
std::filesystem::path override_folder;
std::filesystem::path option_folder;
std::map<std::string, std::filesystem::path> override_files;

// Written between a form's name and label in a list value and searched for again by
// selected_labels(), so both sides depend on the same text.
const std::string separator = " | ";

// The last mapping parsed from each file, with the bytes it was parsed from. The readers load
// their mapping once per organizer; a file whose bytes are unchanged is not parsed again, and
// any change to it is read as before.
struct ParsedMapping {
    // Compared in full, so an edit that leaves the file's size and time stamp unchanged is still
    // noticed.
    std::string bytes;
    FormMapping mapping;
};
std::mutex parsed_mutex;
std::map<std::filesystem::path, ParsedMapping> parsed_mappings;

// Guarantees that the top level and each member are JSON objects, so callers can use find() on a
// form at once. Malformed JSON and a wrong shape both surface as MappingError with the path; an
// empty object passes.
FormMapping parse_mapping(const std::filesystem::path& path, const std::string& bytes) {
    FormMapping mapping;
    try {
        mapping = FormMapping::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw MappingError("Mapping file '" + platform::utf8_path(path) +
                           "' is not valid JSON: " + e.what());
    }
    if (!mapping.is_object()) {
        throw MappingError("Mapping file '" + platform::utf8_path(path) +
                           "' must hold one JSON object with a member per organizer form.");
    }
    for (const auto& [name, form] : mapping.items()) {
        if (!form.is_object()) {
            throw MappingError("Mapping file '" + platform::utf8_path(path) + "': form '" + name +
                               "' must be a JSON object.");
        }
    }
    return mapping;
}

}  // namespace

std::filesystem::path mappings_folder() {
    {
        std::lock_guard lock(override_mutex);
        if (!override_folder.empty())
            return override_folder;
    }
    return program_data_folder("mappings");
}

// An empty folder removes the override, and mappings_folder() falls back to the program's data
// folder.
void set_mappings_folder_override(const std::filesystem::path& folder) {
    std::lock_guard lock(override_mutex);
    override_folder = folder;
}

void set_mappings_option_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(override_mutex);
    option_folder = folder;
}

std::filesystem::path user_mappings_folder() {
    const std::filesystem::path config = platform::user_config_folder();
    if (config.empty())
        return {};
    return config / "corvane-exporter" / "mappings";
}

// The path is not checked here: an override naming a missing file makes loading fail instead of
// falling back to the folders.
void set_mapping_file_override(const std::string& file_name, const std::filesystem::path& path) {
    std::lock_guard lock(override_mutex);
    if (path.empty())
        override_files.erase(file_name);
    else
        override_files[file_name] = path;
}

// The first match wins: the file's own override, the option folder, the user's folder, then
// mappings_folder(). The last is returned without a check for existence, so the caller that opens
// it finds out.
std::filesystem::path mapping_file_path(const std::string& file_name) {
    std::filesystem::path option;
    {
        std::lock_guard lock(override_mutex);
        auto found = override_files.find(file_name);
        if (found != override_files.end())
            return found->second;
        // Copied under the lock, so that the file system is queried without holding it.
        option = option_folder;
    }
    for (const auto& folder : {option, user_mappings_folder()}) {
        if (folder.empty())
            continue;
        // With an error code, a folder that cannot be queried counts as not holding the file
        // instead of throwing.
        std::error_code ec;
        const auto path = folder / file_name;
        if (std::filesystem::exists(path, ec))
            return path;
    }
    return mappings_folder() / file_name;
}

std::string sha256_hex(const std::string& bytes) {
    fz_sha256 state;
    unsigned char digest[32];
    fz_sha256_init(&state);
    fz_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    fz_sha256_final(&state, digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // High four bits first: the byte 0x3c gives "3", then "c".
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// When the file cannot be opened, the result still carries the path, and no digest is set.
MappingFileUse mapping_file_use(const std::string& file_name) {
    MappingFileUse use;
    use.path = mapping_file_path(file_name);
    std::ifstream in(use.path, std::ios::binary);
    if (!in)
        return use;
    std::stringstream buffer;
    buffer << in.rdbuf();
    use.sha256 = sha256_hex(buffer.str());
    return use;
}

FormMapping load_mapping_file(const std::string& file_name) {
    auto path = mapping_file_path(file_name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MappingError("Mapping file '" + platform::utf8_path(path) + "' could not be opened.");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = std::move(buffer).str();
    {
        // Held for the lookup and copy only. Parsing runs unlocked, so two threads may parse the
        // same file at once; each returns what it read, and the later store stays.
        std::lock_guard lock(parsed_mutex);
        auto found = parsed_mappings.find(path);
        if (found != parsed_mappings.end() && found->second.bytes == bytes)
            return found->second.mapping;
    }
    // A throw here leaves the path's earlier cache entry in place.
    FormMapping mapping = parse_mapping(path, bytes);
    std::lock_guard lock(parsed_mutex);
    parsed_mappings[path] = ParsedMapping{std::move(bytes), mapping};
    return mapping;
}

// Each form needs a boolean "required", but only optional ones need a numeric "order", since
// required forms are skipped before that check.
std::vector<ChecklistEntry> extract_keys_mappings_list(const std::string& file_name,
                                                       const std::string& label_key) {
    FormMapping mapping = load_mapping_file(file_name);
    struct Pending {
        ChecklistEntry entry;
        double order;
    };
    std::vector<Pending> entries;
    for (const auto& [name, form] : mapping.items()) {
        std::string label;
        auto label_it = form.find(label_key);
        if (label_it != form.end() && label_it->is_string())
            label = label_it->get<std::string>();
        auto required = form.find("required");
        if (required == form.end() || required->is_null()) {
            throw MappingError("Required value for key '" + name +
                               "' does not exist in the mapping. Please make sure it is added "
                               "correctly to the json mappings files.");
        }
        if (!required->is_boolean()) {
            throw MappingError("Mapping file '" + file_name + "': form '" + name +
                               "' has a 'required' that is not true or false.");
        }
        if (required->get<bool>())
            continue;
        auto order = form.find("order");
        if (order == form.end() || !order->is_number()) {
            throw MappingError("Mapping file '" + file_name + "': optional form '" + name +
                               "' has no numeric 'order'.");
        }
        ChecklistEntry entry;
        // Numbered before sorting: optional forms with orders 2 and 1 get ids 0 and 1 but are
        // returned as 1, 0.
        entry.id = static_cast<int>(entries.size());
        entry.list_value = name + separator + label;
        entry.required_value = false;
        entries.push_back({entry, order->get<double>()});
    }
    // Stable, so forms of equal order keep their sequence in the mapping.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });
    std::vector<ChecklistEntry> result;
    result.reserve(entries.size());
    for (auto& p : entries)
        result.push_back(std::move(p.entry));
    return result;
}

std::vector<std::string> selected_labels(const std::vector<std::string>& selected_list_values) {
    std::vector<std::string> labels;
    for (const auto& text : selected_list_values) {
        auto first = text.find(separator);
        if (first == std::string::npos) {
            // Cutting a text without the separator leaves one piece, and there is no second.
            labels.push_back(text);
            continue;
        }
        // Takes the second piece only: "A | B | C" gives "B".
        auto start = first + separator.size();
        auto next = text.find(separator, start);
        labels.push_back(
            text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    }
    return labels;
}

// Forms may share a label, so a match that is not required does not end the search. Members of the
// wrong type are passed over here, not reported.
bool form_is_required(const FormMapping& mapping, const std::string& form_id,
                      const std::string& label_key) {
    for (const auto& [name, form] : mapping.items()) {
        if (!form.is_object())
            continue;
        auto label = form.find(label_key);
        if (label == form.end() || !label->is_string() || label->get<std::string>() != form_id)
            continue;
        auto required = form.find("required");
        if (required != form.end() && required->is_boolean() && required->get<bool>())
            return true;
    }
    return false;
}

bool page_is_required_or_selected(const FormMapping& mapping, const std::string& form_id,
                                  const std::vector<std::string>& selected,
                                  const std::string& label_key) {
    if (form_is_required(mapping, form_id, label_key))
        return true;
    // Exact text comparison, so the selection must hold bare labels, as selected_labels() returns
    // them, not whole list values.
    return std::find(selected.begin(), selected.end(), form_id) != selected.end();
}

}  // namespace corvane
