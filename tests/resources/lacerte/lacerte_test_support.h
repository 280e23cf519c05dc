#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_builder.h"
#include "reading/mapping_file.h"
#include "support/temp_folder.h"

namespace lacerte_test {

using TempFolder = fixture::TempFolder;

// Points the readers at a lacerte.json written from `mapping` for the life of the object.
class MappingOverride {
  public:
    explicit MappingOverride(const nlohmann::ordered_json& mapping) {
        std::ofstream(folder_.path() / "lacerte.json") << mapping.dump(2);
        corvane::set_mappings_folder_override(folder_.path());
    }
    ~MappingOverride() { corvane::set_mappings_folder_override({}); }

  private:
    TempFolder folder_;
};

// A text placed with its top-left corner on a point.
struct TextAt {
    std::string text;
    double x;
    double y;
};

// One page: its form number (bottom-right corner at (576.5, 57) moved by dx, dy) and texts.
struct TestPage {
    std::string form_number;
    std::vector<TextAt> texts;
    double dx = 0;
    double dy = 0;
};

inline void save_pdf(const std::filesystem::path& path, const std::vector<TestPage>& pages) {
    fixture::PdfBuilder pdf;
    for (const auto& page : pages) {
        const int p = pdf.add_page();
        if (!page.form_number.empty()) {
            pdf.add_text(p, page.form_number, 576.5 + page.dx, 57 + page.dy,
                         fixture::Corner::bottom_right, 9);
        }
        for (const auto& t : page.texts)
            pdf.add_text(p, t.text, t.x, t.y);
    }
    pdf.save(path.string());
}

}  // namespace lacerte_test
