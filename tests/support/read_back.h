#pragma once

// Reads a written list back the way other programs would, independently of our own reader: a
// workbook with a strict XML parser over every XML part of the archive and then with openpyxl;
// a CSV file as strict UTF-8 with Python's csv module. Runs Debian's /usr/bin/python3.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

// One sheet (the only one of a CSV file, named ""): its rows from the first, each cell as its
// text ("" when empty), and the kind openpyxl gives each cell ('s' text, 'n' number, 'f'
// formula, 'b' boolean, 'd' date, '-' empty; always 's' in a CSV file).
struct ReadBackSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<char>> kinds;

    // The column of the first row named `header`, or -1.
    int column(const std::string& header) const;
};

// A file that a strict parser or openpyxl refuses; what() holds Python's message.
class ReadBackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::vector<ReadBackSheet> read_back(const std::filesystem::path& file);

}  // namespace fixture
