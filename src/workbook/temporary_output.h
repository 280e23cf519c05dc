#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The output file of a writer: created under a temporary name in the target's folder and
// renamed over the target only when complete, so that a crash, a full disk or a failed write
// never leaves a half-written file nor destroys the previous one.

namespace corvane {

// Failures of the writers start with this text; nothing was written then.
inline constexpr std::string_view write_error_prefix = "Error: ";

// `text` behind write_error_prefix.
std::string write_error(std::string text);

// "Error: {file name} could not be saved: {reason}." (a full stop that ends `reason` is not
// doubled; the file name is shown on one line, see one_line).
std::string save_failure(const std::filesystem::path& target, std::string reason);

// What TemporaryOutput::commit does when the target's name is taken.
enum class ExistingTarget {
    replace,  // the new file takes the name; the file that had it is gone
    keep,     // the file that has the name stays; the new file takes the first free numbered name
};

// The numbered name beside `target` that ExistingTarget::keep tries when `target` is taken:
// "{stem} ({n}){extension}", as in "Document Request List 1797268547 (2).xlsx".
std::filesystem::path numbered_name(const std::filesystem::path& target, int n);

// Moves `from` to `to` in one step that fails when `to` exists (a file, a link, anything), so
// that no other process can take the name between a check and the move. Uses a rename that
// refuses to replace, or, where the file system knows no such rename, a hard link to `to` and
// the removal of `from`. Returns false with errno set (EEXIST: the name is taken).
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The same through the hard link alone (the fallback of move_without_replacing).
bool link_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The start of the temporary names of the process `pid` on this machine:
// ".~corvane-{machine}-{pid}-", where {machine} is eight hexadecimal digits that tell this
// machine (and its process namespace) from the others that may share a folder.
std::string temporary_name_start(pid_t pid);

// Removes the temporary files in `folder` that a process of this machine left behind and that
// process is gone (killed outright, or the power failed while it wrote). Files of a live
// process, of another machine, and every other file stay. Returns the names removed.
std::vector<std::string> remove_temporary_files_of_ended_runs(const std::filesystem::path& folder);

// A file created under a short temporary name in the target's folder (so that any target name
// the folder takes can be written through it), renamed to the target by `commit`; removed when
// not committed. The name carries this process's id (temporary_name_start), so that a later
// run can remove what this one leaves when it is killed outright: the first file created in a
// folder removes the temporary files of the folder's ended runs. Every failure is a message
// for the user that starts with write_error_prefix and names the target.
class TemporaryOutput {
  public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    // Creates the file with the target's permissions (or the umask's for a new target).
    std::optional<std::string> create(const std::filesystem::path& target);

    const std::string& path() const { return path_; }

    // Gives the file another target in the same folder (its name decided after the file was
    // written): `commit` moves it there, and failures name it.
    void retarget(const std::filesystem::path& target) { target_ = target; }

    std::optional<std::string> write_all(std::string_view bytes);

    // Lets another writer (libxlsxwriter) write the file by name.
    std::optional<std::string> release_handle();

    // Flushes the file to disk and moves it to the target: over it (`replace`), or, when the
    // target's name is taken, to the first free numbered_name (`keep`; "(2)" on, the name
    // taken in one step, so a run that ends at the same moment cannot take it in between).
    std::optional<std::string> commit(ExistingTarget existing = ExistingTarget::replace);

    // The name the file was moved to by `commit`: the target or a numbered name beside it.
    const std::filesystem::path& committed_path() const { return committed_path_; }

    std::optional<std::string> save_error(int error) const;

  private:
    std::filesystem::path target_;
    std::filesystem::path committed_path_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace corvane
