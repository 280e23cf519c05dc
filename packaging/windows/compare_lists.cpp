// Compares the lists that two batch runs wrote into two folders (the Linux build's and the
// Windows build's over copies of the same organizers), read back with the project's own
// read-back (tests/support/read_back):
//
//     compare-lists LINUX_FOLDER WINDOWS_FOLDER xlsx|csv
//
// Every file of the folders other than the organizers and the log must be in both. Workbooks:
// the same sheets in the same states, each cell with the same text and kind. CSV files: every
// record of the Windows file ends with CR LF (a line break inside a quoted field stays LF, as on
// Linux), the Linux file has no CR LF, and both hold the same fields.
//
// The "Client Counter" is the organizer's place in its folder's listing, which differs between
// the systems: Linux lists a folder in the file system's own order, NTFS (and wine) by name. So
// each side's counter is checked against that side's listing and left out of the comparison,
// and the rows of a list of several organizers are compared organizer by organizer.
// Prints the number of lists compared on its first line; exits 1 at the first difference.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "read_back.h"

namespace fs = std::filesystem;

namespace {

const std::string prefix = "Document Request List";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_organizer(const std::string& name) {
    return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".pdf";
}

// The lists and other files a run wrote, by name.
std::vector<std::string> outputs(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !is_organizer(name) && name != "organizer.log")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The organizers' stems in the order in which the program met them: the directory's own
// order on Linux, by name (without regard to case) on Windows.
std::vector<std::string> listing(const fs::path& folder, bool windows) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_organizer(name))
            names.push_back(name);
    }
    if (windows) {
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return lower(a) < lower(b); });
    }
    for (auto& name : names)
        name.resize(name.size() - 4);
    return names;
}

std::string quoted(const std::vector<std::string>& row) {
    std::string text = "[";
    for (const auto& cell : row)
        text += (text.size() > 1 ? ", '" : "'") + cell + "'";
    return text + "]";
}

// Checks one side's "Client Counter" cells against its listing and blanks them; the rows of
// a list of several organizers then follow each other by name, each keeping its own order.
std::optional<std::string> strip_counters(fixture::ReadBackSheet& sheet,
                                          const std::vector<std::string>& order,
                                          const std::string& list_name) {
    if (sheet.rows.empty())
        return std::nullopt;
    const std::string stem = fs::path(list_name).stem().string();
    // A list of one client is named after its organizer.
    const std::optional<std::string> client = stem.rfind(prefix + " ", 0) == 0
                                                  ? std::optional(stem.substr(prefix.size() + 1))
                                                  : std::nullopt;
    const int counter = sheet.column("Client Counter");
    const int file = sheet.column("File Name");
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        auto& row = sheet.rows[r];
        if (counter < 0)
            continue;
        const auto c = static_cast<std::size_t>(counter);
        const std::string organizer =
            file >= 0 ? row.at(static_cast<std::size_t>(file)) : client.value_or("");
        const auto at = std::find(order.begin(), order.end(), organizer);
        if (at != order.end()) {
            const std::string expected = std::to_string(at - order.begin() + 1);
            if (row.at(c) != expected)
                return "row " + std::to_string(r + 1) + ": Client Counter " + row.at(c) +
                       ", the listing has " + organizer + " at " + expected;
        }
        row.at(c).clear();
    }
    if (file >= 0) {
        std::vector<std::size_t> positions(sheet.rows.size() - 1);
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = i + 1;
        const auto f = static_cast<std::size_t>(file);
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return sheet.rows[a].at(f) < sheet.rows[b].at(f);
        });
        auto rows = sheet.rows;
        auto kinds = sheet.kinds;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            rows[i + 1] = sheet.rows[positions[i]];
            kinds[i + 1] = sheet.kinds[positions[i]];
        }
        sheet.rows = std::move(rows);
        sheet.kinds = std::move(kinds);
    }
    return std::nullopt;
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::optional<std::string> compare(const fs::path& linux, const fs::path& windows,
                                   const std::string& type,
                                   const std::vector<std::string>& order_linux,
                                   const std::vector<std::string>& order_windows) {
    const std::string name = linux.filename().string();
    if (type == "csv") {
        const std::string b = bytes_of(windows);
        const auto records = fixture::read_back(windows).at(0).rows.size();
        if (count(b, "\r\n") != records || count(b, "\r") != count(b, "\r\n"))
            return "the Windows file has " + std::to_string(count(b, "\r\n")) + " CR LF for " +
                   std::to_string(records) + " records";
        if (count(bytes_of(linux), "\r\n") != 0)
            return std::string("the Linux file has CR LF");
    }
    auto a = fixture::read_back(linux);
    auto b = fixture::read_back(windows);
    if (type == "xlsx") {
        std::vector<std::string> states_a, states_b;
        for (const auto& s : fixture::read_stored_back(linux))
            states_a.push_back(s.name + " " + s.state);
        for (const auto& s : fixture::read_stored_back(windows))
            states_b.push_back(s.name + " " + s.state);
        if (states_a != states_b)
            return "sheets differ: " + quoted(states_a) + " / " + quoted(states_b);
    }
    for (auto& sheet : a) {
        if (auto problem = strip_counters(sheet, order_linux, name))
            return "Linux sheet " + sheet.name + ", " + *problem;
    }
    for (auto& sheet : b) {
        if (auto problem = strip_counters(sheet, order_windows, name))
            return "Windows sheet " + sheet.name + ", " + *problem;
    }
    for (std::size_t s = 0; s < a.size(); ++s) {
        const auto& sa = a[s];
        const auto& sb = b.at(s);
        if (sa.rows.size() != sb.rows.size())
            return "sheet " + sa.name + ": " + std::to_string(sa.rows.size()) + " rows / " +
                   std::to_string(sb.rows.size()) + " rows";
        for (std::size_t r = 0; r < sa.rows.size(); ++r) {
            if (sa.rows[r] != sb.rows[r] || sa.kinds[r] != sb.kinds[r])
                return "sheet " + sa.name + ", row " + std::to_string(r + 1) + ": " +
                       quoted(sa.rows[r]) + " / " + quoted(sb.rows[r]);
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[3]) != "xlsx" && std::string(argv[3]) != "csv")) {
        std::cerr << "usage: compare-lists LINUX_FOLDER WINDOWS_FOLDER xlsx|csv\n";
        return 2;
    }
    const fs::path linux = argv[1], windows = argv[2];
    const std::string type = argv[3];
    const auto names = outputs(linux);
    if (names != outputs(windows)) {
        std::cout << "0\nfiles differ: " << quoted(names) << " / " << quoted(outputs(windows))
                  << "\n";
        return 1;
    }
    if (names.empty()) {
        std::cout << "0\nno list written\n";
        return 1;
    }
    const auto order_linux = listing(linux, false);
    const auto order_windows = listing(windows, true);
    for (const auto& name : names) {
        if (fs::path(name).extension() != "." + type) {
            std::cout << "0\nunexpected file " << name << "\n";
            return 1;
        }
        try {
            if (auto problem =
                    compare(linux / name, windows / name, type, order_linux, order_windows)) {
                std::cout << "0\n" << name << ": " << *problem << "\n";
                return 1;
            }
        } catch (const std::exception& e) {
            std::cout << "0\n" << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cout << names.size() << "\n";
    return 0;
}
