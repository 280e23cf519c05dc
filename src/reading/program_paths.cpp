/*
 * Resolves shipped files from the executable's folder: resource_path splits off the first path
 * component, program_data_folder picks the folder for it, and the remaining components are
 * appended.
 */
#include "reading/program_paths.h"

#include <iterator>
#include <system_error>

#include "base/platform.h"

namespace corvane {

std::filesystem::path program_folder() {
    auto exe = platform::program_file();
    if (exe.empty())
        return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path program_data_folder(const std::string& name) {
    auto folder = program_folder();
    auto beside = folder / name;
    std::error_code ec;
    // With the error_code overload a failed check counts as no folder instead of throwing.
    if (std::filesystem::is_directory(beside, ec))
        return beside;
    auto installed = folder.parent_path() / "share" / "corvane-exporter" / name;
    if (std::filesystem::is_directory(installed, ec))
        return installed;
    // Neither check succeeded, so the returned path may not exist.
    return beside;
}

std::filesystem::path resource_path(const std::filesystem::path& relative_path) {
    auto it = relative_path.begin();
    if (it == relative_path.end())
        return program_folder();
    std::filesystem::path rest;
    for (auto part = std::next(it); part != relative_path.end(); ++part)
        rest /= *part;
    return program_data_folder(it->string()) / rest;
}

}  // namespace corvane
