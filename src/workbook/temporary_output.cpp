#include "workbook/temporary_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/utf8.h"

namespace corvane {

namespace fs = std::filesystem;

std::string write_error(std::string text) {
    return std::string(write_error_prefix) + text;
}

std::string save_failure(const fs::path& target, std::string reason) {
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return write_error(valid_utf8(target.filename().string()) + " could not be saved: " + reason +
                       ".");
}

namespace {

mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

}  // namespace

std::optional<std::string> TemporaryOutput::create(const fs::path& target) {
    target_ = target;
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ".~corvane-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        return save_failure(target, "cannot write to the folder '" + valid_utf8(folder.string()) +
                                        "': " + std::strerror(errno));
    }
    path_ = buffer.data();
    fd_ = fd;
    struct stat st;
    mode_t mode =
        ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(fd_, mode) != 0)
        return save_error(errno);
    return std::nullopt;
}

TemporaryOutput::~TemporaryOutput() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty() && !committed_)
        ::unlink(path_.c_str());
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
        fd_ = ::open(path_.c_str(), O_RDONLY);
        if (fd_ < 0)
            return save_error(errno);
    }
    if (::fsync(fd_) != 0)
        return save_error(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return save_error(errno);
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
        return save_error(errno);
    committed_ = true;
    return std::nullopt;
}

std::optional<std::string> TemporaryOutput::save_error(int error) const {
    return save_failure(target_, std::strerror(error));
}

}  // namespace corvane
