#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The output file of a writer: created under a temporary name in the target's folder and
// renamed over the target only when complete, so that a crash, a full disk or a failed write
// never leaves a half-written file nor destroys the previous one.

namespace corvane {

// Failures of the writers start with this text; nothing was written then.
inline constexpr std::string_view write_error_prefix = "Error: ";

// `text` behind write_error_prefix.
std::string write_error(std::string text);

// "Error: {file name} could not be saved: {reason}." (a full stop that ends `reason` is not
// doubled).
std::string save_failure(const std::filesystem::path& target, std::string reason);

// A file created under a short temporary name of fixed length in the target's folder (so that
// any target name the folder takes can be written through it), renamed over the target by
// `commit`; removed when not committed. Every failure is a message for the user that starts
// with write_error_prefix and names the target.
class TemporaryOutput {
  public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    // Creates the file with the target's permissions (or the umask's for a new target).
    std::optional<std::string> create(const std::filesystem::path& target);

    const std::string& path() const { return path_; }

    std::optional<std::string> write_all(std::string_view bytes);

    // Lets another writer (libxlsxwriter) write the file by name.
    std::optional<std::string> release_handle();

    // Flushes the file to disk and renames it over the target.
    std::optional<std::string> commit();

    std::optional<std::string> save_error(int error) const;

  private:
    std::filesystem::path target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace corvane
