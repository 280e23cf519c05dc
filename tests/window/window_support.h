#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QString>
#include <QTest>

#include "support/temp_folder.h"

namespace window_test {

// A temporary folder that also hands its path to the window's choosers.
class TempFolder : public fixture::TempFolder {
  public:
    QString qstr() const { return QString::fromStdString(str()); }
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Names of the folder's entries, sorted.
inline std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Handles the window's events until `done` holds (runs under the sanitizers are slow).
inline bool wait_for(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 120000);
}

// Restores the working folder that a test's folder choice changes.
class KeepWorkingFolder {
  public:
    KeepWorkingFolder() : saved_(QDir::currentPath()) {}
    ~KeepWorkingFolder() { QDir::setCurrent(saved_); }

  private:
    QString saved_;
};

}  // namespace window_test
