#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/platform.h"

namespace fixture {

// A new folder "<stem>-<random>" under the system's temporary folder.
inline std::filesystem::path unique_temp_folder(const std::string& stem) {
#ifdef _WIN32
    // Windows has no mkdtemp: a random name, taken when the folder did not exist yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path =
            std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec))
            return path;
    }
    throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder() : path_(unique_temp_folder("corvane-test")) {}
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return corvane::platform::utf8_path(path_); }
    // The folder as the window hands it to the run and the run to a reader: ending in "/".
    std::string location() const { return str() + "/"; }
    std::string file(const std::string& name) const {
        return corvane::platform::utf8_path(*this / name);
    }
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / corvane::platform::path_from_utf8(name);
    }

    // Writes `content` to the file `name` of the folder; returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
        out << content;
        return file(name);
    }

    // The names of the folder's entries, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            out.push_back(corvane::platform::utf8_path(e.path().filename()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace fixture
