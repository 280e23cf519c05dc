#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "printer/pages.h"

namespace fixture {

// The producers' names as parts of test names ("reportlab_dejavu").
inline std::string producer_test_name(printer::Producer producer) {
    std::string name = printer::producer_name(producer);
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

// Copies the samples of `product` ("drake", "cch", "lacerte", "ultratax") as `producer` printed
// them into `into`. The build prints every producer's samples once into
// printed-samples/<producer>/<product>/ of the build tree (the reportlab producer takes about
// half a second a file).
inline void copy_printed_samples(const std::string& product, printer::Producer producer,
                                 const std::filesystem::path& into) {
    const std::filesystem::path printed = std::filesystem::path(CORVANE_TEST_BINARY_DIR) /
                                          "printed-samples" / printer::producer_name(producer) /
                                          product;
    if (!std::filesystem::is_directory(printed)) {
        throw std::runtime_error("no samples printed at " + printed.string() +
                                 ": build the printed_samples target");
    }
    std::filesystem::create_directories(into);
    for (const auto& entry : std::filesystem::directory_iterator(printed)) {
        std::filesystem::copy_file(entry.path(), into / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The fonts of a PDF file as its font dictionaries name them (/BaseFont, a subset's prefix
// kept), and how many TrueType font programs it embeds (/FontFile2). Both producers write their
// font dictionaries uncompressed, so the file's bytes are searched.
struct PdfFonts {
    std::set<std::string> names;
    int embedded_truetype = 0;
};

inline PdfFonts pdf_fonts(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PdfFonts fonts;
    static const std::regex base_font(R"(/BaseFont\s*/([^\s/<>\[\]()]+))");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), base_font);
         it != std::sregex_iterator(); ++it) {
        fonts.names.insert((*it)[1]);
    }
    for (auto at = bytes.find("/FontFile2"); at != std::string::npos;
         at = bytes.find("/FontFile2", at + 1)) {
        ++fonts.embedded_truetype;
    }
    return fonts;
}

}  // namespace fixture
