#pragma once

// Reads a written list back the way other programs would, independently of our own reader: a
// workbook with libzip and pugixml (every XML part of the archive held to XML's rules on the
// way), its cells as openpyxl gives them; a CSV file as strict UTF-8 with the quoting rules of
// Python's csv module. On Linux the same file is read once more with Debian's /usr/bin/python3
// (a strict XML parser, openpyxl, the csv module), and both readings must agree: a program
// other than ours opens the file and sees the same.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

// One sheet (the only one of a CSV file, named ""): its rows from its first used row and
// column to its last, each cell as its text ("" when empty; a number, date or boolean as
// Python writes it), and the kind openpyxl gives each cell ('s' text, 'n' number, 'f' formula,
// 'b' boolean, 'd' date, 'e' error, '-' empty; always 's' in a CSV file).
struct ReadBackSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<char>> kinds;
    int first_row = 1, first_column = 1;   // of rows[0][0]
    std::map<std::string, double> widths;  // the columns given a width, by letter, as stored

    // The column of the first row named `header`, or -1.
    int column(const std::string& header) const;
};

bool operator==(const ReadBackSheet& a, const ReadBackSheet& b);

// A file that the reading refuses (not well-formed XML, a character XML does not allow, a CSV
// quote out of place, text that is not UTF-8); what() says where.
class ReadBackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::vector<ReadBackSheet> read_back(const std::filesystem::path& file);

// A workbook's cells as stored: each cell that holds a value, by reference ("B2"), with the
// data type openpyxl gives it, the value as Python's repr() writes it, and its number format.
struct StoredCell {
    std::string type;
    std::string value;
    std::string format;
    bool operator==(const StoredCell&) const = default;
};

struct StoredSheet {
    std::string name;
    std::string state;  // "visible", "hidden", "veryHidden"
    std::map<std::string, StoredCell> cells;
    bool operator==(const StoredSheet&) const = default;
};

// Reads a workbook as read_back does (on Linux also with openpyxl, which must agree).
std::vector<StoredSheet> read_stored_back(const std::filesystem::path& file);

// The bytes of one part of a zip archive; throws ReadBackError when either cannot be read.
std::string archive_part(const std::filesystem::path& file, const std::string& part);

// The column letters of a 1-based column number ("A", "Z", "AA").
std::string column_letters(int column);

}  // namespace fixture
