#pragma once

#include <filesystem>

namespace corvane {

// The folder that holds the running program.
std::filesystem::path program_folder();

// A data folder shipped with the program: `<program folder>/<name>` in the build tree, or
// `<program folder>/../share/corvane-exporter/<name>` when installed.
std::filesystem::path program_data_folder(const std::string& name);

// A file shipped with the program, e.g. resource_path("assets/ZOV-Logo-V2-transparency.png"):
// the relative path joined to the program's data folder. The working folder is never used: it
// becomes the organizer folder once one is chosen.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

}  // namespace corvane
