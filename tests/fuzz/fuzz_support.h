/*
 * Gives a fuzz target's bytes a path on disk, inside a scratch folder that is created on first use
 * and named after the process id, so that fuzzers running in parallel do not overwrite each
 * other's input.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

// A folder of this process's own under the temporary folder, made once.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto f =
            std::filesystem::temp_directory_path() / ("corvane-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// A subfolder in `name` must already exist, since ofstream creates none. The stream closes on
// return, which flushes the bytes before the caller opens the path.
inline std::filesystem::path write_input(const std::string& name, const std::uint8_t* data,
                                         std::size_t size) {
    auto path = scratch_folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace fuzz
