#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/run_view.h"
#include "support/temp_folder.h"

namespace main_test {

using TempFolder = fixture::TempFolder;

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

}  // namespace main_test
