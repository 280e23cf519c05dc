#include "main/export.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "base/platform.h"

namespace corvane {

namespace {

const char* const layout_per_client = "Separate Excel Files By Each Client";
const char* const layout_per_organizer = "One line per organizer";

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void add_once(std::vector<std::string>& lines, const std::string& line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.push_back(line);
}

// Collects the writer's results of one export.
struct Outcome {
    std::optional<std::string> open_file;  // a file was open: the export stops there
    bool stopped = false;                  // the view stopped the run before a file was written
    std::vector<std::string> errors;       // files that could not be saved
    std::vector<std::string> warnings;     // written, but the extra workbook was left out
    std::vector<std::string> cuts;         // written with a cell cut: the style stays
    std::vector<std::string> notes;        // written; what was left out held nothing
    std::size_t written = 0;
    std::vector<std::string>* written_paths = nullptr;  // the paths of the files written

    // Records one writer result, one line per failure or warning. Returns false when the
    // export must stop: at an open file, and at a file not saved unless `go_on` is set.
    bool take(const std::optional<std::string>& result, const std::string& path, bool go_on) {
        if (!result) {
            add_written(path);
            return true;
        }
        if (*result == file_is_open_message) {
            open_file = *result;
            return false;
        }
        if (*result == write_stopped_message) {
            stopped = true;
            return false;
        }
        bool saved = true;
        std::istringstream lines(*result);
        for (std::string line; std::getline(lines, line);) {
            if (starts_with(line, export_error_prefix)) {
                add_once(errors, line);
                saved = false;
            } else if (starts_with(line, cell_cut_warning_start)) {
                add_once(cuts, line);
            } else if (starts_with(line, export_note_prefix)) {
                add_once(notes, line);
            } else {
                add_once(warnings, line);
            }
        }
        if (saved)
            add_written(path);
        return saved || go_on;
    }

    void add_written(const std::string& path) {
        ++written;
        if (written_paths != nullptr)
            written_paths->push_back(path);
    }

    // The first line is the open-file message, or the success message when a file was
    // written; then the files not saved, the warnings, the cut cells and the notes, one a line.
    std::pair<std::string, std::string> result(const std::string& success_message) const {
        if (stopped)
            return {};
        std::vector<std::string> lines;
        if (open_file) {
            lines.push_back(*open_file);
        } else if (written > 0 || errors.empty()) {
            lines.push_back(one_line(success_message));
        }
        for (const auto* group : {&errors, &warnings, &cuts, &notes})
            lines.insert(lines.end(), group->begin(), group->end());
        std::string message;
        for (const auto& line : lines)
            message += (message.empty() ? "" : "\n") + line;
        const bool failed = open_file || !errors.empty() || !warnings.empty();
        return {message, failed ? "error" : "strong"};
    }
};

// Whole seconds since 1970 for the file names. Builds with test hooks take a fixed time from
// CORVANE_TEST_CLOCK, so that two runs can end "in the same second" on purpose.
long long export_seconds() {
#ifdef CORVANE_TEST_HOOKS
    if (const char* fixed = std::getenv("CORVANE_TEST_CLOCK"))
        return std::atoll(fixed);
#endif
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string clean_file_name_prefix(const std::string& entry_text) {
    if (entry_text.empty())
        return document_file_name_override_placeholder;
    std::string prefix = entry_text;
    for (auto& c : prefix) {
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    // A leading dot would hide the file (".csv", "..xlsx").
    for (auto& c : prefix) {
        if (c != '.')
            break;
        c = '_';
    }
    return prefix;
}

std::pair<std::string, std::string> export_data(document_list& documents_dataframe, RunView& view,
                                                std::vector<std::string>* written) {
    auto log = logging::root();
    const std::string prefix = clean_file_name_prefix(view.document_file_name_override());
    std::string time_stamp;
    const bool timestamp = view.timestamp_checkbox();
    if (timestamp)
        time_stamp = " " + std::to_string(export_seconds());
    const std::string layout = view.output_format();
    const std::string file_type = view.output_file_type();
    const std::optional<std::string> extra_sheets = view.extra_sheets();
    const bool bold_labels = view.bold_doc_label_checkbox();
    const std::string folder = view.organizer_location();

    Outcome outcome;
    outcome.written_paths = written;
    // The view may stop the run up to the moment each file is moved into place.
    documents_dataframe.may_write = [&view] { return view.may_write_output(); };
    // A time-stamped name is the run's own: a file that has it already (a run that ended in the
    // same second, whether before this one or at the same moment) is never replaced, and this
    // run's file takes the next free name "{name} (2)". Without the time stamp the user asked
    // for that very name, and the earlier list is replaced.
    documents_dataframe.existing_target =
        timestamp ? ExistingTarget::keep : ExistingTarget::replace;
    std::filesystem::path written_name;
    // The path of the file written, and the same as handed to the writer, without the suffix,
    // for the message: the folder ends in "/", so the path holds "//" before the name.
    const auto written_path = [&] { return platform::utf8_path(written_name.lexically_normal()); };
    const auto shown_path = [&] { return folder + "/" + platform::utf8_path(written_name.stem()); };
    if (layout == layout_per_client) {
        // One client's rows at a time: the list itself may be far larger than memory allows.
        const std::string key_column = "File Name";
        for (const auto& [file_name, positions] :
             documents_dataframe.group_row_positions(key_column)) {
            const std::string path =
                folder + "/" + prefix + " " + file_name.text_form() + time_stamp;
            log->info("Exporting {}", one_line(path));
            const Table client_rows = documents_dataframe.group_rows(positions, key_column);
            // A client whose file cannot be saved is named in the outcome; the others are
            // still written. Only an open file stops the export.
            written_name.clear();
            const auto result = documents_dataframe.organizer_data_to_excel(
                path, client_rows, false, file_type, extra_sheets, bold_labels,
                file_name.text_form(), &written_name);
            if (!outcome.take(result, written_path(), true))
                break;
        }
        return outcome.result("Data exported to " + folder);
    }

    if (layout == layout_per_organizer)
        documents_dataframe.sort_by_documents_character_length();
    const std::string path = folder + "/" + prefix + time_stamp;
    log->info("Exporting {}", one_line(path));
    const auto result = documents_dataframe.organizer_data_to_excel(
        path, Table(), false, file_type, extra_sheets, bold_labels, "", &written_name);
    outcome.take(result, written_path(), false);
    return outcome.result("Data exported to " + (written_name.empty() ? path : shown_path()));
}

}  // namespace corvane
