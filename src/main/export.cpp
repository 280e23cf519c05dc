#include "main/export.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace corvane {

namespace {

const char* const layout_per_client = "Separate Excel Files By Each Client";
const char* const layout_per_organizer = "One line per organizer";

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Collects the writer's results of one export.
struct Outcome {
    std::optional<std::string> failure;  // the first error: the export stops there
    std::vector<std::string> warnings;   // written, but the extra workbook was left out

    std::vector<std::string>* written = nullptr;

    // Records one writer result for the file at `path`; false when the export must stop.
    bool take(const std::optional<std::string>& result, const std::string& path) {
        if (!result || starts_with(*result, export_warning_prefix)) {
            if (written != nullptr)
                written->push_back(path);
        }
        if (!result)
            return true;
        if (starts_with(*result, export_warning_prefix)) {
            for (const auto& w : warnings) {
                if (w == *result)
                    return true;
            }
            warnings.push_back(*result);
            return true;
        }
        failure = *result;
        return false;
    }

    std::pair<std::string, std::string> result(const std::string& success_message) const {
        if (failure)
            return {*failure, "error"};
        if (warnings.empty())
            return {success_message, "strong"};
        std::string message = success_message;
        for (const auto& w : warnings)
            message += "\n" + w;
        return {message, "error"};
    }
};

}  // namespace

std::string clean_file_name_prefix(const std::string& entry_text) {
    if (entry_text.empty())
        return document_file_name_override_placeholder;
    std::string prefix = entry_text;
    for (auto& c : prefix) {
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    return prefix;
}

std::pair<std::string, std::string> export_data(document_list& documents_dataframe, RunView& view,
                                                std::vector<std::string>* written) {
    auto log = logging::root();
    const std::string prefix = clean_file_name_prefix(view.document_file_name_override());
    std::string time_stamp;
    if (view.timestamp_checkbox()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        time_stamp = " " + std::to_string(seconds);
    }
    const std::string layout = view.output_format();
    const std::string file_type = view.output_file_type();
    const std::optional<std::string> extra_sheets = view.extra_sheets();
    const bool bold_labels = view.bold_doc_label_checkbox();
    const std::string folder = view.organizer_location();

    Outcome outcome;
    outcome.written = written;
    // The writer adds the suffix; the folder ends in "/", so the path holds "//" before the name.
    const auto written_path = [&](const std::string& path) {
        return std::filesystem::path(path + "." + file_type).lexically_normal().string();
    };
    if (layout == layout_per_client) {
        // One client's rows at a time: the list itself may be far larger than memory allows.
        const std::string key_column = "File Name";
        for (const auto& [file_name, positions] :
             documents_dataframe.group_row_positions(key_column)) {
            const std::string path =
                folder + "/" + prefix + " " + file_name.text_form() + time_stamp;
            log->info("Exporting {}", path);
            const Table client_rows = documents_dataframe.group_rows(positions, key_column);
            if (!outcome.take(documents_dataframe.organizer_data_to_excel(
                                  path, client_rows, false, file_type, extra_sheets, bold_labels),
                              written_path(path))) {
                break;
            }
        }
        return outcome.result("Data exported to " + folder);
    }

    if (layout == layout_per_organizer)
        documents_dataframe.sort_by_documents_character_length();
    const std::string path = folder + "/" + prefix + time_stamp;
    log->info("Exporting {}", path);
    outcome.take(documents_dataframe.organizer_data_to_excel(path, Table(), false, file_type,
                                                             extra_sheets, bold_labels),
                 written_path(path));
    return outcome.result("Data exported to " + path);
}

}  // namespace corvane
