#include "workbook/temporary_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/platform.h"
#include "base/utf8.h"

namespace corvane {

namespace fs = std::filesystem;

std::string write_error(std::string text) {
    return std::string(write_error_prefix) + text;
}

std::string save_failure(const fs::path& target, std::string reason) {
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return write_error(valid_utf8(platform::utf8_path(target.filename())) +
                       " could not be saved: " + reason + ".");
}

std::optional<std::string> TemporaryOutput::create(const fs::path& target) {
    target_ = target;
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = platform::utf8_path(folder / ".~corvane-XXXXXX");
    int fd = platform::create_unique_file(pattern);
    if (fd < 0) {
        return save_failure(target, "cannot write to the folder '" +
                                        valid_utf8(platform::utf8_path(folder)) +
                                        "': " + std::strerror(errno));
    }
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
    fd_ = -1;
    if (::close(fd) != 0)
        return save_error(errno);
    return std::nullopt;
}

std::optional<std::string> TemporaryOutput::commit() {
    if (fd_ < 0) {
        fd_ = platform::open_to_sync(platform::path_from_utf8(path_));
        if (fd_ < 0)
            return save_error(errno);
    }
    if (int error = platform::sync_file(fd_))
        return save_error(error);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return save_error(errno);
    if (int error = platform::replace_file(platform::path_from_utf8(path_), target_))
        return save_error(error);
    committed_ = true;
    return std::nullopt;
}

std::optional<std::string> TemporaryOutput::save_error(int error) const {
    return save_failure(target_, std::strerror(error));
}

}  // namespace corvane
