#pragma once

#include <filesystem>

namespace corvane {

// The folder that holds the running program (resolved from /proc/self/exe).
std::filesystem::path program_folder();

// A data folder shipped with the program: `<program folder>/<name>` in the build tree, or
// `<program folder>/../share/corvane-exporter/<name>` when installed.
std::filesystem::path program_data_folder(const std::string& name);

}  // namespace corvane
