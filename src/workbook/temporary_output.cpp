/*
 * Writes an output file under a temporary name and moves it to its final name at the end. `create`
 * first clears the folder of files left by ended processes, then opens the temporary file; the
 * bytes come through `write_all`, or from another writer after `release_handle`; `commit` syncs,
 * closes and moves the file. The temporary name carries a machine tag and a process id, which the
 * clean-up reads back to decide what it may delete. Without a successful `commit`, the destructor
 * deletes the file.
 */
#include "workbook/temporary_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "base/logging.h"
#include "base/platform.h"
#include "base/utf8.h"

namespace corvane {

namespace fs = std::filesystem;

std::string write_error(std::string text) {
    return std::string(write_error_prefix) + text;
}

std::string save_failure(const fs::path& target, std::string reason) {
    // One full stop is dropped because the sentence adds its own: "disk full." and "disk full"
    // both end in "disk full.".
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return write_error(one_line(platform::utf8_path(target.filename())) +
                       " could not be saved: " + reason + ".");
}

// Only the last extension stays behind the number: "a.tar.gz" with 2 gives "a.tar (2).gz".
fs::path numbered_name(const fs::path& target, int n) {
    return target.parent_path() /
           (target.stem().string() + " (" + std::to_string(n) + ")" + target.extension().string());
}

// Making a hard link fails with EEXIST when `to` exists, so the link itself is the test for a free
// name.
bool link_without_replacing(const fs::path& from, const fs::path& to) {
    if (const int error = platform::link_file(from, to)) {
        errno = error;
        return false;
    }
    // The new name holds the file now; a failure to remove the old one leaves a second name of
    // the same file, which the next run removes once this process has ended.
    std::error_code ec;
    fs::remove(from, ec);
    return true;
}

bool move_without_replacing(const fs::path& from, const fs::path& to) {
    const int error = platform::rename_without_replacing(from, to);
    if (error == 0)
        return true;
    // `commit` reads errno to tell a taken name from a real failure, so the returned code is
    // stored there.
    errno = error;
    // Some file systems (NFS among them) refuse the flag rather than the rename.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return false;
    return link_without_replacing(from, to);
}

namespace {

constexpr std::string_view temporary_name_base = ".~corvane-";
// The random part that mkstemp puts at the end of a temporary name.
constexpr std::size_t random_part = 6;
// A name taken by every file up to "(9999)" is a folder being flooded, not a busy second.
constexpr int last_numbered_name = 9999;

// Eight hexadecimal digits for this machine and its process namespace (containers on one
// machine number their processes each from 1): the FNV-1a hash of the host name and the
// namespace's identity.
const std::string& machine_tag() {
    // Computed on the first call and kept, so names built and names parsed in one run carry the
    // same tag.
    static const std::string tag = [] {
        const std::string identity = platform::machine_identity();
        std::uint32_t hash = 2166136261u;
        for (const unsigned char c : identity) {
            hash ^= c;
            hash *= 16777619u;
        }
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
        return std::string(text);
    }();
    return tag;
}

// The process id in a temporary name of this machine, or nothing for any other name.
std::optional<pid_t> temporary_file_process(const std::string& name) {
    const std::string start = std::string(temporary_name_base) + machine_tag() + "-";
    if (name.rfind(start, 0) != 0)
        return std::nullopt;
    const std::size_t dash = name.find('-', start.size());
    // At most nine digits are accepted, so the largest id, 999999999, still fits a 32-bit `pid_t`
    // and the sum below cannot overflow. After the start, "1234-a1B2c3" passes and yields 1234; an
    // empty id or a tail that is not six characters long is refused.
    if (dash == std::string::npos || dash == start.size() || dash - start.size() > 9 ||
        name.size() != dash + 1 + random_part) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (std::size_t i = start.size(); i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// remove_temporary_files_of_ended_runs, once per folder for the life of the process.
void clean_up_once(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    std::error_code ec;
    // Made absolute and normalized so that "out" and "./out" count as one folder.
    const std::string key = fs::absolute(folder, ec).lexically_normal().string();
    {
        // The lock covers only the set, not the slower folder scan. The folder is marked before it
        // is scanned, so a second thread returns at once and may go on while the first is still
        // removing files.
        std::lock_guard lock(mutex);
        if (!done.insert(key).second)
            return;
    }
    remove_temporary_files_of_ended_runs(folder);
}

}  // namespace

std::string temporary_name_start(pid_t pid) {
    return std::string(temporary_name_base) + machine_tag() + "-" + std::to_string(pid) + "-";
}

std::vector<std::string> remove_temporary_files_of_ended_runs(const fs::path& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    // The error_code overloads keep an unreadable folder from throwing: the scan just ends, and
    // the names removed so far are returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::utf8_path(it->path().filename());
        const auto pid = temporary_file_process(name);
        // Files with this process's own id are skipped because another TemporaryOutput may be
        // writing them now.
        if (!pid || *pid == platform::process_id() || !platform::process_has_ended(*pid))
            continue;
        std::error_code type_ec;
        // is_regular_file follows links, so a link to a regular file needs the separate is_symlink
        // test to be left alone.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec))
            continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec)) {
            logging::root()->info(
                "Removed {}: a temporary file that an ended run (process {}) left in {}",
                one_line(name), *pid, one_line(platform::utf8_path(folder)));
            removed.push_back(name);
        }
    }
    return removed;
}

std::optional<std::string> TemporaryOutput::create(const fs::path& target) {
    target_ = target;
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty())
        folder = ".";
    clean_up_once(folder);
    std::string pattern =
        platform::utf8_path(folder / (temporary_name_start(platform::process_id()) + "XXXXXX"));
    int fd = platform::create_unique_file(pattern);
    if (fd < 0) {
        return save_failure(target, "cannot write to the folder '" +
                                        valid_utf8(platform::utf8_path(folder)) +
                                        "': " + std::strerror(errno));
    }
    // Stored before the mode is set, so that if that step fails the destructor still closes and
    // deletes the new file.
    path_ = pattern;
    fd_ = fd;
    if (int error = platform::set_new_file_mode(fd_, target))
        return save_error(error);
    return std::nullopt;
}

TemporaryOutput::~TemporaryOutput() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty() && !committed_) {
        std::error_code ec;
        std::filesystem::remove(platform::path_from_utf8(path_), ec);
    }
}

std::optional<std::string> TemporaryOutput::write_all(std::string_view bytes) {
    // A write may take only part of the bytes: if 4096 of 10000 are accepted, the loop continues
    // with the remaining 5904. An interrupted call is repeated and loses nothing.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return save_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<std::string> TemporaryOutput::release_handle() {
    int fd = fd_;
    // Cleared before closing, even if the close fails, so the destructor cannot close a descriptor
    // number that may since belong to another file.
    fd_ = -1;
    if (::close(fd) != 0)
        return save_error(errno);
    return std::nullopt;
}

std::optional<std::string> TemporaryOutput::commit(ExistingTarget existing) {
    // After `release_handle` there is no descriptor left, so the file is reopened by name to be
    // synced.
    if (fd_ < 0) {
        fd_ = platform::open_to_sync(platform::path_from_utf8(path_));
        if (fd_ < 0)
            return save_error(errno);
    }
    // Syncing comes before the move; otherwise a power failure could leave the final name on a
    // file whose data never reached the disk.
    if (int error = platform::sync_file(fd_))
        return save_error(error);
    int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only on close, so an error here stops the move and
    // the old target stays.
    if (::close(fd) != 0)
        return save_error(errno);
    if (existing == ExistingTarget::replace) {
        if (const int error = platform::replace_file(platform::path_from_utf8(path_), target_))
            return save_error(error);
        committed_path_ = target_;
        committed_ = true;
        return std::nullopt;
    }
    for (int n = 1; n <= last_numbered_name; ++n) {
        // The first try is the plain target; the second is numbered "(2)", so "(1)" is never used.
        const fs::path name = n == 1 ? target_ : numbered_name(target_, n);
        if (move_without_replacing(path_, name)) {
            committed_path_ = name;
            committed_ = true;
            return std::nullopt;
        }
        // Only a taken name leads to the next number; any other error would likely repeat for each
        // one.
        if (errno != EEXIST)
            return save_failure(name, std::strerror(errno));
    }
    return save_failure(
        target_, "every name up to \"" +
                     one_line(numbered_name(target_, last_numbered_name).filename().string()) +
                     "\" is taken");
}

std::optional<std::string> TemporaryOutput::save_error(int error) const {
    return save_failure(target_, std::strerror(error));
}

}  // namespace corvane
