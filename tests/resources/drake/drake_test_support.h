#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "pdf_builder.h"
#include "reading/mapping_file.h"
#include "resources/zov_drake_organizer.h"
#include "support/lf_pattern.h"
#include "support/temp_folder.h"

namespace drake_test {

using Json = nlohmann::ordered_json;

using TempFolder = fixture::TempFolder;

// Points the readers at a drake.json written from `mapping` for the life of the object.
class MappingOverride {
  public:
    explicit MappingOverride(const Json& mapping) {
        std::ofstream(folder_.path() / "drake.json") << mapping.dump(2);
        corvane::set_mappings_folder_override(folder_.path());
    }
    ~MappingOverride() { corvane::set_mappings_folder_override({}); }

  private:
    TempFolder folder_;
};

inline Json field(const std::string& name, const std::string& id,
                  const std::string& type = "Form") {
    return Json{{"field_name", name}, {"field_id", id}, {"field_type", type}};
}

inline Json form(const std::string& label, bool required, std::vector<Json> fields, int order = 1) {
    Json f{{"form_label", label}, {"required", required}};
    if (!required)
        f["order"] = order;
    f["fields"] = fields;
    return f;
}

// A page as Drake prints it: the year at (32, 24) and the form label alone on its line at the
// foot of the page. An empty label or year leaves it out.
inline int organizer_page(fixture::PdfBuilder& pdf, const std::string& label,
                          const std::string& year = "2024") {
    int page = pdf.add_page();
    if (!year.empty())
        pdf.add_text(page, year, 32, 24);
    pdf.add_text(page, "Client Organizer", 32, 44, fixture::Corner::top_left, 13);
    if (!label.empty())
        pdf.add_text(page, label, 32, 752, fixture::Corner::top_left, 9);
    return page;
}

inline const std::string default_file_name = "2024_Drake_Client_Organizer_0007_DOE_JANE.pdf";

// Saves `pdf` into `folder` and constructs the reader on it with the ticked checklist texts.
inline std::unique_ptr<corvane::DrakeOrganizer> read(
    fixture::PdfBuilder& pdf, const TempFolder& folder, std::vector<std::string> ticked = {},
    const std::string& file_name = default_file_name) {
    pdf.save((folder.path() / file_name).string());
    return std::make_unique<corvane::DrakeOrganizer>(nullptr, file_name, folder.location(), ticked);
}

// Reads every page and runs the run's clean-up.
inline std::unique_ptr<corvane::DrakeOrganizer> read_and_clean(
    fixture::PdfBuilder& pdf, const TempFolder& folder, std::vector<std::string> ticked = {},
    const std::string& file_name = default_file_name) {
    auto reader = read(pdf, folder, std::move(ticked), file_name);
    reader->process_document_from_organizer();
    reader->remove_rows_with_empty_values();
    reader->remove_duplicates();
    return reader;
}

// Reads a PDF already in `folder` with every checklist entry ticked, and cleans up.
inline std::unique_ptr<corvane::DrakeOrganizer> read_and_clean_existing(
    const TempFolder& folder, const std::string& file_name,
    const std::vector<corvane::ChecklistEntry>& ticked) {
    std::vector<std::string> texts;
    for (const auto& entry : ticked)
        texts.push_back(entry.list_value);
    auto reader =
        std::make_unique<corvane::DrakeOrganizer>(nullptr, file_name, folder.location(), texts);
    reader->process_document_from_organizer();
    reader->remove_rows_with_empty_values();
    reader->remove_duplicates();
    return reader;
}

// Collects the Drake logger's records (message only) at `level` while alive.
class LogCapture {
  public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
        : logger_(corvane::logging::get(corvane::logging::drake_logger)),
          saved_level_(logger_->level()),
          sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        fixture::set_lf_pattern(*sink_, "%v");
        logger_->sinks().push_back(sink_);
        logger_->set_level(level);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
        logger_->set_level(saved_level_);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string text = stream_.str();
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum saved_level_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace drake_test
