#pragma once

// Helpers of the document list tests: a scratch folder, reading written workbooks back
// independently of our own reader (support/read_back for sheets, cells and widths, on Linux
// checked against openpyxl, also with number formats; the raw XML parts for rich-text runs),
// and building source workbooks.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/read_back.h"

namespace corvane::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries of the folder, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// One cell as openpyxl reads it (and support/read_back): kind 's' text, 'n' number, 'b' boolean,
// 'd' date
// ("YYYY-MM-DD HH:MM:SS"); the value as Python prints it.
struct ReadCell {
    char kind = 0;
    std::string value;
    bool operator==(const ReadCell&) const = default;
};

struct ReadSheet {
    std::string name;
    std::map<std::string, ReadCell> cells;  // by reference, "A1"
    std::map<std::string, double> widths;   // by column letter, as stored
};

// Reads a workbook back with fixture::read_back; throws fixture::ReadBackError when a reader
// refuses it.
std::vector<ReadSheet> read_sheets(const std::string& path);

// The runs of the string in `cell` of the first sheet, inline or shared: (text, bold). A plain
// string is one run that is not bold. Empty when the cell holds no string.
std::vector<std::pair<std::string, bool>> rich_runs(const std::string& xlsx_path,
                                                    const std::string& cell);

// Every sheet's stored cells: fixture::read_stored_back.
using StoredReadCell = fixture::StoredCell;
using StoredReadSheet = fixture::StoredSheet;
std::vector<StoredReadSheet> read_stored(const std::string& path);

// Runs a Python script with /usr/bin/python3 (where Debian's openpyxl lives) and the given
// arguments and returns what it printed; throws when it fails.
std::string run_python(const std::string& script, const std::vector<std::string>& arguments);

// Writes a zip archive with the given (name, content) entries.
void write_zip(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace corvane::testing
