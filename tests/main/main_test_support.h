#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/batch.h"
#include "main/run_view.h"
#include "reading/program_paths.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace main_test {

using TempFolder = fixture::TempFolder;
using Result = fixture::CommandResult;

// The program as built beside the test programs (build/<name>/bin).
inline std::filesystem::path built_program() {
    const char* binary_dir = std::getenv("CORVANE_BINARY_DIR");
    return binary_dir != nullptr ? std::filesystem::path(binary_dir) / "bin" / "corvane-exporter"
                                 : corvane::program_folder() / "corvane-exporter";
}

// Runs the built program with `args`; standard output and standard error go to files (not a
// terminal) and are collected.
inline Result run_program(const std::vector<std::string>& args) {
    std::string command = fixture::shell_quoted(built_program().string());
    for (const auto& a : args)
        command += " " + fixture::shell_quoted(a);
    return fixture::run_shell_command(command);
}

// A batch run in this process, with what it wrote to standard output and standard error.
struct BatchRun {
    int status = 0;
    std::string out, err;
};

inline BatchRun run_batch_captured(const corvane::BatchOptions& options) {
    std::ostringstream out, err;
    BatchRun run;
    run.status = corvane::run_batch(options, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The lines of `text`, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The standard output of a batch run without its last line, the summary; the text as it is
// when there is no summary line.
inline std::string outcome_of(const std::string& out) {
    if (out.empty() || out.back() != '\n')
        return out;
    const auto last = out.rfind('\n', out.size() - 2);
    const std::string line = out.substr(last == std::string::npos ? 0 : last + 1);
    if (line.find(" read, ") == std::string::npos || line.find(" pages in ") == std::string::npos)
        return out;
    return out.substr(0, last == std::string::npos ? 0 : last + 1);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses the CSV that the document list writes: quoted fields may hold commas, doubled quotes
// and line breaks; lines end in "\n" or "\r\n".
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r') {
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// A RunView that records every call in order and answers the option reads from its members.
// `on_message` runs after each status message is recorded (a test changes options there, as a
// user would during a run).
class RecordingView : public corvane::RunView {
  public:
    struct Message {
        std::string text, toggle;
    };

    std::vector<std::string> calls;  // "message: ...", "progress: ...", "closing", "buttons: on"
    std::vector<Message> messages;
    std::optional<std::string> closing;
    std::vector<std::string> page_progress;

    std::string product_text = "Lacerte";
    std::string folder;
    std::vector<std::string> selection;
    std::string layout = "One line per entry";
    bool suppress = false;
    std::string year = "2024";
    std::string prefix;
    bool timestamp = false;
    std::string file_type = "csv";
    std::optional<std::string> extra;
    bool bold = false;
    bool stop = false;
    std::function<void(RecordingView&, const Message&)> on_message;
    // Answers may_write_output when set; counts its calls either way.
    std::function<bool(RecordingView&)> on_may_write;
    int may_write_calls = 0;

    void update_current_message(const std::string& message, const std::string& toggle) override {
        calls.push_back("message: " + message);
        messages.push_back({message, toggle});
        if (on_message)
            on_message(*this, messages.back());
    }
    void set_page_progress(const std::string& text) override {
        calls.push_back("progress: " + text);
        page_progress.push_back(text);
    }
    void set_closing_message(const std::string& text) override {
        calls.push_back("closing");
        closing = text;
    }
    void set_run_buttons_enabled(bool enabled) override {
        calls.push_back(enabled ? "buttons: on" : "buttons: off");
    }
    std::string product() override { return product_text; }
    std::string organizer_location() override { return folder; }
    std::vector<std::string> get_checkbox_filter_pages() override { return selection; }
    std::string output_format() override { return layout; }
    bool supress_doc_label_checkbox() override { return suppress; }
    std::string year_version() override { return year; }
    std::string document_file_name_override() override { return prefix; }
    bool timestamp_checkbox() override { return timestamp; }
    std::string output_file_type() override { return file_type; }
    std::optional<std::string> extra_sheets() override { return extra; }
    bool bold_doc_label_checkbox() override { return bold; }
    bool stop_requested() override { return stop; }
    bool may_write_output() override {
        ++may_write_calls;
        return on_may_write ? on_may_write(*this) : !stop;
    }

    // The status messages that are not file progress.
    std::vector<Message> outcomes() const {
        std::vector<Message> out;
        for (const auto& m : messages) {
            if (m.text.rfind("Processing ", 0) != 0)
                out.push_back(m);
        }
        return out;
    }
};

inline const std::vector<std::string> identity_columns = {
    "Client Number",     "Taxpayer First Name", "Taxpayer Last Name", "Taxpayer Email",
    "Spouse First Name", "Spouse Last Name",    "Spouse Email"};

// What a written list holds for one organizer.
struct Written {
    std::vector<std::string> identity;
    std::vector<std::string> documents;
};

// Reads the rows of a written list by "File Name" (given as `file_name` for a workbook per
// client, which leaves that column out).
inline void collect(const std::vector<std::vector<std::string>>& csv, bool one_line_per_organizer,
                    std::map<std::string, Written>& out, const std::string& file_name = "") {
    ASSERT_FALSE(csv.empty());
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < csv[0].size(); ++i)
        at[csv[0][i]] = i;
    for (const auto& column : identity_columns)
        ASSERT_TRUE(at.count(column)) << column;
    ASSERT_TRUE(at.count("Documents"));
    if (file_name.empty()) {
        ASSERT_TRUE(at.count("File Name"));
    }
    for (std::size_t r = 1; r < csv.size(); ++r) {
        const auto& row = csv[r];
        ASSERT_EQ(row.size(), csv[0].size());
        const std::string name = file_name.empty() ? row[at["File Name"]] : file_name;
        Written& w = out[name];
        std::vector<std::string> identity;
        for (const auto& column : identity_columns)
            identity.push_back(row[at[column]]);
        if (w.identity.empty()) {
            w.identity = identity;
        } else {
            EXPECT_EQ(w.identity, identity) << "identity differs between rows of " << name;
        }
        const std::string& documents = row[at["Documents"]];
        if (one_line_per_organizer) {
            EXPECT_TRUE(w.documents.empty()) << "two rows for " << name;
            std::istringstream lines(documents);
            for (std::string line; std::getline(lines, line);)
                w.documents.push_back(line);
        } else {
            w.documents.push_back(documents);
        }
    }
}

}  // namespace main_test
