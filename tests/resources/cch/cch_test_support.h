#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_builder.h"
#include "reading/mapping_file.h"
#include "resources/zov_cch_organizer.h"

namespace cch_test {

namespace fs = std::filesystem;

// One line of text placed with its top-left (or bottom-right) corner on a point.
struct Text {
    std::string text;
    double x = 0;
    double y = 0;
    fixture::Corner corner = fixture::Corner::top_left;
};

// One page: the form id printed so that its line ends at (576, id_y), or no form id at all.
struct TestPage {
    std::optional<std::string> form_id;
    std::vector<Text> texts;
    double id_x = 576;
    double id_y = 63;
};

inline TestPage form_page(const std::string& id, std::vector<Text> texts = {}) {
    return TestPage{id, std::move(texts)};
}

// A temporary folder of organizers, optionally with a mapping folder of its own.
class CchFolder {
  public:
    CchFolder() {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("cch_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::create_directories(dir_);
    }
    ~CchFolder() {
        if (own_mapping_)
            corvane::set_mappings_folder_override({});
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    CchFolder(const CchFolder&) = delete;
    CchFolder& operator=(const CchFolder&) = delete;

    // The folder text as the run passes it: ending in "/".
    std::string path() const { return dir_.string() + "/"; }
    const fs::path& dir() const { return dir_; }

    // Readers read `mapping` as cch.json for the life of this folder.
    void use_mapping(const std::string& mapping) {
        fs::create_directories(dir_ / "mappings");
        std::ofstream(dir_ / "mappings" / "cch.json") << mapping;
        corvane::set_mappings_folder_override(dir_ / "mappings");
        own_mapping_ = true;
    }

    void write_pdf(const std::string& file_name, const std::vector<TestPage>& pages) const {
        fixture::PdfBuilder pdf;
        for (const auto& page : pages) {
            int p = pdf.add_page();
            if (page.form_id) {
                pdf.add_text(p, *page.form_id, page.id_x, page.id_y, fixture::Corner::bottom_right);
            }
            for (const auto& t : page.texts)
                pdf.add_text(p, t.text, t.x, t.y, t.corner);
        }
        pdf.save((dir_ / file_name).string());
    }

    std::unique_ptr<corvane::cch_organizer> read(const std::string& file_name,
                                                 const std::string& product = "Axcess",
                                                 const std::vector<std::string>& selection = {}) {
        return std::make_unique<corvane::cch_organizer>(nullptr, file_name, path(), product,
                                                        selection);
    }

  private:
    fs::path dir_;
    bool own_mapping_ = false;
};

// Runs the clean-up in the run's order and returns the Documents of one row per entry.
inline std::vector<std::string> documents(corvane::cch_organizer& reader,
                                          bool suppress_doc_label = false,
                                          const std::string& year = "2023") {
    reader.process_document_from_organizer();
    reader.remove_rows_with_empty_values();
    reader.remove_schedule_columns();
    reader.remove_duplicates();
    corvane::Table rows = reader.create_export_dataframe(false, year, suppress_doc_label);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.row_count(); ++i)
        out.push_back(rows.cell(i, "Documents").text());
    return out;
}

}  // namespace cch_test
