/*
 * Gives the program one set of system calls for files, paths, processes, terminals and stop
 * requests, written once on the Win32 API and once on POSIX and Linux; the preprocessor picks one.
 * Functions that give a descriptor or a byte count return -1 and leave the reason in errno, while
 * the sync, rename, link, mode, close and write_all calls return 0 or the errno value itself.
 * Windows errors are turned into errno values, so that callers can test the same codes on both
 * systems. A stop request is recorded in process-wide variables by a handler and read back through
 * StopRequests::received. write_all, at the end, is shared and loops over the write_some of the
 * chosen half.
 */
#include "base/platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#include <windows.h>
#else
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace corvane::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::wstring wide_from_utf8(std::string_view text) {
    // The conversion call reports an error for a length of zero, so empty text is answered here.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The first call, without a buffer, returns the number of wide characters needed; the second
    // fills a string of that size. The length is passed explicitly, so no terminating zero is
    // counted or written.
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), count);
    return wide;
}

// The reverse of wide_from_utf8, with the same two calls: measure, then fill.
std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int count =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
    return text;
}

// Turns a Windows error into the nearest errno value. Several errors share one code: a file locked
// or held open by another program reads as EACCES, like a refused permission. "Already exists" is
// not in the table and would come out as EIO, which is why rename_without_replacing and link_file
// test for it before calling this.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EIO;
    }
}

// Replaces the six X at the end of `pattern` with letters and digits.
bool fill_pattern(std::string& pattern) {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The size is tested first because size() - 6 would wrap around for a shorter pattern.
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0)
        return false;
    // One generator per thread, seeded at the thread's first use, so no lock is needed. Mixing in
    // the process id helps two processes draw different names.
    static thread_local std::mt19937_64 random(std::random_device{}() ^
                                               static_cast<unsigned>(::_getpid()));
    // For "a-XXXXXX", of size 8, this replaces the characters at 2 to 7 and leaves "a-" alone.
    for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
        pattern[i] = letters[random() % letters.size()];
    return true;
}

// Stands in for mkostemp: creates a new file under a random name and leaves that name in
// `pattern`. On failure `pattern` gets its X back and errno holds the reason.
int create_file_from(std::string& pattern, int extra_flags) {
    const std::string original = pattern;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt starts from the untouched pattern, since fill_pattern refuses one whose X
        // are already replaced.
        pattern = original;
        if (!fill_pattern(pattern)) {
            errno = EINVAL;
            return -1;
        }
        int fd = -1;
        // _O_EXCL makes creation fail when the name is taken, so a file of someone else is never
        // opened. _O_NOINHERIT keeps the descriptor out of child processes.
        const errno_t error =
            ::_wsopen_s(&fd, wide_from_utf8(pattern).c_str(),
                        _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT | extra_flags,
                        _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (error == 0)
            return fd;
        // Just a taken name is worth another draw; a missing folder or a refused permission would
        // fail the same way 100 times.
        if (error != EEXIST) {
            pattern = original;
            errno = error;
            return -1;
        }
    }
    pattern = original;
    errno = EEXIST;
    return -1;
}

}  // namespace

// Goes through wide text because a path built from narrow text on Windows would be read in the
// system's code page, not as UTF-8.
fs::path path_from_utf8(std::string_view text) {
    return fs::path(wide_from_utf8(text));
}

std::string utf8_path(const fs::path& path) {
    return utf8_from_wide(path.native());
}

// As utf8_path, but with forward slashes: a\b comes out as a/b.
std::string generic_utf8_path(const fs::path& path) {
    return utf8_from_wide(path.generic_wstring());
}

std::FILE* open_file(const fs::path& path, const char* mode) {
    return ::_wfopen(path.c_str(), wide_from_utf8(mode).c_str());
}

// XDG_CONFIG_HOME goes first, but counts only as an absolute path; a relative or empty value is
// passed over. APPDATA is next, and an empty path tells the caller that neither gave a folder.
fs::path user_config_folder() {
    const wchar_t* config = ::_wgetenv(L"XDG_CONFIG_HOME");
    if (config && fs::path(config).is_absolute())
        return fs::path(config);
    const wchar_t* appdata = ::_wgetenv(L"APPDATA");
    if (appdata && *appdata)
        return fs::path(appdata);
    return {};
}

fs::path program_file() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the name was cut off, so the buffer doubles,
        // from 260 to 520 and so on, until the length is strictly smaller. The resize then drops
        // the unused zeros.
        if (n < name.size()) {
            name.resize(n);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
}

// The fields start at zero, so they hold defined values even when the time cannot be converted.
std::tm utc_time(std::time_t time) {
    std::tm fields{};
    ::gmtime_s(&fields, &time);
    return fields;
}

long process_id() {
    return static_cast<long>(::_getpid());
}

int create_unique_file(std::string& pattern) {
    return create_file_from(pattern, 0);
}

int open_scratch_file(const fs::path& folder) {
    // Removed by the system when the last handle closes (also when the process dies); where
    // the file system allows it (Windows 10 and later, NTFS) its name goes at once, as with
    // POSIX unlink: FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE |
    // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS, spelled out for older SDK headers.
    std::string pattern = utf8_path(folder / "corvane-rows-XXXXXX");
    // _O_TEMPORARY deletes the file with its last handle, so the result of the call below can be
    // ignored: where the system refuses it, the name merely stays visible until then.
    const int fd = create_file_from(pattern, _O_TEMPORARY | _O_SHORT_LIVED);
    if (fd >= 0) {
        struct {
            DWORD flags;
        } disposition{0x1 | 0x2};
        ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)),
                                     static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &disposition,
                                     sizeof disposition);
    }
    return fd;
}

// Reads at `offset` whatever the current file position is. It may return fewer bytes than asked, 0
// meaning the end of the file, so a caller that needs the full size has to go on from where it
// stopped.
std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    // The 64-bit offset travels as two halves: 0x123456789 becomes Offset 0x23456789 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // ReadFile takes a 32-bit count, so one call is capped at 1 GiB; a plain cast of 4 GiB would
    // have asked for 0 bytes.
    const DWORD count = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::ReadFile(handle, buffer, count, &done, &at)) {
        const DWORD error = ::GetLastError();
        // Reading past the end is an error to ReadFile here, but a count of 0 to pread; callers
        // get the latter on both systems.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = errno_of(error);
        return -1;
    }
    return static_cast<std::int64_t>(done);
}

// The counterpart of read_at, with the same split offset and the same 1 GiB cap, so a larger
// buffer comes back partly written.
std::int64_t write_at(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const DWORD count = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::WriteFile(handle, buffer, count, &done, &at)) {
        errno = errno_of(::GetLastError());
        return -1;
    }
    return static_cast<std::int64_t>(done);
}

int sync_file(int fd) {
    return ::_commit(fd) == 0 ? 0 : errno;
}

int open_to_sync(const fs::path& path) {
    // Flushing needs write access on Windows.
    return ::_wopen(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

// Moves `from` over an existing `to`. Copying is not allowed in the flags, so a target on another
// volume fails with EXDEV instead of turning into a slow copy that could stop halfway.
// Write-through makes the call wait until the move has reached the disk.
int replace_file(const fs::path& from, const fs::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return errno_of(::GetLastError());
}

int rename_without_replacing(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : errno_of(error);
}

// Gives the same file a second name: `from` stays, and an existing `to` is left alone and reported
// as EEXIST.
int link_file(const fs::path& from, const fs::path& to) {
    if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : errno_of(error);
}

bool process_has_ended(long pid) {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Other failures, such as a refused access, mean that a process is there, so it counts as
    // still running.
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no process has this id
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    ::CloseHandle(process);
    return ended;
}

std::string machine_identity() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // The call replaces `size` with the length without the terminating zero, which is what the
    // view needs. A failure gives empty text.
    return ::GetComputerNameW(name, &size) ? utf8_from_wide(std::wstring_view(name, size)) : "";
}

int set_new_file_mode(int, const fs::path&) {
    return 0;
}

bool is_terminal(int fd) {
    return ::_isatty(fd) != 0;
}

std::optional<int> terminal_columns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // Right is the last visible column, not one past it: 0 to 79 makes 80 columns. The window is
    // measured, not the screen buffer, which may be wider. A descriptor that is no console gives
    // nothing.
    if (::GetConsoleScreenBufferInfo(handle, &info) && info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return std::nullopt;
}

OutputKind output_kind(const fs::path& path) {
    // A pipe's name (\\.\pipe\..., either separator): opening it would connect to one of
    // the pipe's instances.
    const std::wstring& name = path.native();
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // The shortest match has ten characters: nine for the prefix, with separators at 0, 1, 3 and
    // 8, and at least one for the pipe's own name.
    if (name.size() > 9 && separator(name[0]) && separator(name[1]) && name[2] == L'.' &&
        separator(name[3]) && ::_wcsnicmp(name.c_str() + 4, L"pipe", 4) == 0 && separator(name[8]))
        return OutputKind::stream;
    // A console ("CON", "CONOUT$") opens only with an access named; a file that another
    // program holds open or that is read-only, only without one.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // OPEN_EXISTING keeps the probe from creating the file it asks about, and the backup flag lets
    // a folder be opened, which then ends as `other` and not as `absent`.
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = ::CreateFileW(name.c_str(), 0, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return OutputKind::absent;
    OutputKind kind = OutputKind::other;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
        case FILE_TYPE_PIPE:
            kind = OutputKind::stream;
            break;
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info{};
            if (::GetFileInformationByHandle(handle, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                kind = OutputKind::file;
            break;
        }
        default:
            break;
    }
    ::CloseHandle(handle);
    return kind;
}

// There is no creation flag, so the target must already exist. Every write goes to the end of the
// file.
int open_to_append(const fs::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
}

namespace {

std::int64_t write_some(int fd, std::string_view text) {
    // _write takes a 32-bit count, so a longer text is cut to 1 GiB here and write_all sends the
    // rest.
    const std::size_t count = text.size() > 0x40000000u ? 0x40000000u : text.size();
    return ::_write(fd, text.data(), static_cast<unsigned>(count));
}

}  // namespace

int close_file(int fd) {
    return ::_close(fd) == 0 ? 0 : errno;
}

namespace {

// The request received (1 + the console's CTRL_*_EVENT), 0 when none; and which kinds came.
std::atomic<int> stop_request{0};
// Indexed by the event number: 0 for Ctrl-C, 1 for Ctrl-Break, 2 for closing the console. Another
// accepted event would need a larger array.
std::atomic<bool> stop_request_seen[3];

// The system runs this on a thread of its own while the program works on, hence the atomics, and
// hence the endless sleep below does not hold up the run.
BOOL WINAPI take_stop_request(DWORD event) {
    // Ctrl-C, Ctrl-Break, the console closing. Logging off and shutting down reach a program
    // with windows (that loads user32) through its windows, not here.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The exchange marks the kind as seen and tells whether it was seen before, in one step. A
    // first Ctrl-C is recorded; a second is passed on.
    if (stop_request_seen[event].exchange(true))
        return FALSE;  // the next handler, the system's, ends the program
    // Ctrl-C is event 0, which would look like "no request", so the stored value is one higher.
    stop_request = static_cast<int>(event) + 1;
    // The system ends the program as soon as this returns after the console closed (or some
    // seconds later in any case): waiting here lets the run stop after its current file,
    // remove what it has not moved into place, and end with its own status.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

// Clears the record before the handler is registered; the other way round, a request arriving in
// between would be lost. The record belongs to the whole process, so creating a second object also
// wipes what the first one had received.
StopRequests::StopRequests() {
    stop_request = 0;
    for (auto& seen : stop_request_seen)
        seen = false;
    ::SetConsoleCtrlHandler(take_stop_request, TRUE);
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(take_stop_request, FALSE);
}

int StopRequests::received() {
    return stop_request;
}

const char* stop_request_name(int request) {
    switch (request) {
        case CTRL_C_EVENT + 1:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT + 1:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT + 1:
            return "closing the console";
    }
    return "a request to stop";
}

// Follows the shell's custom of 128 plus the signal number: Ctrl-C gives 128 + 2 = 130, and
// closing the console gives 129.
int stop_exit_status(int request) {
    switch (request) {
        case CTRL_C_EVENT + 1:
            return 128 + SIGINT;
        case CTRL_BREAK_EVENT + 1:
            return 128 + SIGBREAK;
    }
    return 128 + 1;  // as SIGHUP: the terminal went away
}

std::optional<std::size_t> files_left_to_open() {
    // The C library's limit of open FILE streams (what libxlsxwriter uses); the files this
    // process already holds are not counted by the system, so the caller's reserve covers
    // them.
    const int limit = ::_getmaxstdio();
    return limit > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(limit)) : std::nullopt;
}

#else

namespace {

// Reads the mask from /proc because umask() can tell it only by changing it, which would affect
// files that other threads create at that moment. "Umask: 0022" is parsed as octal after the six
// characters of the label. Without such a line the usual 022 is assumed.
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

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::string(text));
}

std::string utf8_path(const fs::path& path) {
    return path.string();
}

std::string generic_utf8_path(const fs::path& path) {
    return path.generic_string();
}

std::FILE* open_file(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

fs::path user_config_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && fs::path(config).is_absolute())
        return fs::path(config);
    const char* home = std::getenv("HOME");
    if (home && *home)
        return fs::path(home) / ".config";
    return {};
}

// The link names the running program itself, independent of the current folder and of how it was
// started. An unreadable link gives an empty path.
fs::path program_file() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::tm utc_time(std::time_t time) {
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    return fields;
}

long process_id() {
    return static_cast<long>(::getpid());
}

int create_unique_file(std::string& pattern) {
    // mkostemp writes the chosen letters into its argument and needs a terminating zero, hence the
    // writable copy. `pattern` changes only on success.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        pattern = name.data();
    return fd;
}

int open_scratch_file(const fs::path& folder) {
    // O_TMPFILE where the file system supports it, otherwise a named file removed at once.
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Any failure, not just a missing feature, falls through to the named file, whose own error is
    // the one the caller sees.
    if (fd >= 0)
        return fd;
#endif
    std::string name = (folder / "corvane-rows-XXXXXX").string();
    const int named = create_unique_file(name);
    if (named < 0)
        return -1;
    ::unlink(name.c_str());
    // The name is gone, but the file lives on until this descriptor is closed, also when the
    // process dies.
    return named;
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

std::int64_t write_at(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
}

int sync_file(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A read-only descriptor is enough for fsync and also works for a folder, which cannot be opened
// for writing.
int open_to_sync(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY);
}

// rename puts the new file in place in one step: another process sees the old `to` or the new one.
// Across file systems it fails with EXDEV.
int replace_file(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_without_replacing(const fs::path& from, const fs::path& to) {
    // The kernel checks and moves in one step, so no other process can create `to` in between, as
    // it could after a separate test. An existing target gives EEXIST.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                            : errno;
}

int link_file(const fs::path& from, const fs::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool process_has_ended(long pid) {
    // Signal 0 delivers nothing and merely checks the process id. A process of another user fails
    // with EPERM, so it exists and counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string machine_identity() {
    std::string identity;
    // The array starts zeroed and its last byte is kept from gethostname, so the name is
    // terminated even when it is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        identity = host;
    std::error_code ec;
    // Adds the process-id namespace, as in "box|pid:[4026531836]". Two containers may share a host
    // name, yet the same process id means different processes in them. If the link cannot be read,
    // the text ends at the bar.
    identity += "|" + fs::read_symlink("/proc/self/ns/pid", ec).string();
    return identity;
}

int set_new_file_mode(int fd, const fs::path& like) {
    struct stat st;
    // Files from mkostemp start as 0600, readable by the owner alone. This gives them the mode of
    // `like` when it exists, or else what an ordinary new file would get: 0666 with a mask of 022
    // becomes 0644.
    const mode_t mode = !like.empty() && ::stat(like.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                                        : (0666 & ~current_umask());
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<int> terminal_columns(int fd) {
    winsize size{};
    // Some terminals answer with 0 columns when they do not know their size; that counts as no
    // answer.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return std::nullopt;
}

OutputKind output_kind(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so the kind is that of the target. Any failure counts as
    // absent, including a link that leads nowhere.
    if (::stat(path.c_str(), &st) != 0)
        return OutputKind::absent;
    if (S_ISREG(st.st_mode))
        return OutputKind::file;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return OutputKind::stream;
    return OutputKind::other;
}

int open_to_append(const fs::path& path) {
    // O_NOCTTY keeps a terminal opened as output from becoming the process's controlling terminal.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
}

namespace {

std::int64_t write_some(int fd, std::string_view text) {
    return ::write(fd, text.data(), text.size());
}

}  // namespace

int close_file(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

namespace {

// The signal that asked to stop, or 0; and the handlers it replaced.
volatile std::sig_atomic_t stop_signal = 0;
// The three arrays share their index: entry i of the two below belongs to signal i here.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction handlers_before[std::size(stop_signals)]{};
bool signals_taken[std::size(stop_signals)] = {};

extern "C" void take_stop_signal(int signal) {
    // Storing one sig_atomic_t is among the few things a signal handler may do; logging or
    // allocating here could deadlock the code it interrupted.
    stop_signal = signal;
}

}  // namespace

StopRequests::StopRequests() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = take_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal of the kind meets the handler the program started with.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
        ::sigaction(stop_signals[i], nullptr, &handlers_before[i]);
        // A signal that was ignored at the start, as SIGHUP is under nohup, stays ignored.
        // signals_taken remembers which handlers were really replaced, so that the destructor puts
        // back just those. SA_RESTART above lets interrupted system calls such as reads go on
        // instead of failing with EINTR.
        signals_taken[i] = handlers_before[i].sa_handler != SIG_IGN &&
                           ::sigaction(stop_signals[i], &action, nullptr) == 0;
    }
}

StopRequests::~StopRequests() {
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
        if (signals_taken[i])
            ::sigaction(stop_signals[i], &handlers_before[i], nullptr);
    }
}

int StopRequests::received() {
    // Reading does not clear the request, so later calls keep giving it; a signal of another kind
    // overwrites it.
    return stop_signal;
}

const char* stop_request_name(int request) {
    switch (request) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

int stop_exit_status(int request) {
    // SIGINT gives 130, SIGTERM 143 and SIGHUP 129. `request` should be a signal that was
    // received; 0 would give 128.
    return 128 + request;
}

std::optional<std::size_t> files_left_to_open() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    std::size_t open = 0;
    std::error_code ec;
    // Counts the descriptors in use, including the one this listing itself holds, so the result
    // errs low by one.
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++open;
    // With a limit of 1024 and 10 entries counted, 1014 remain. The limit can be lowered beneath
    // what is already open; the test then gives 0, where the unsigned subtraction would wrap to a
    // huge number.
    return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur) - open : 0;
}

#endif

// Writes the whole text, however many calls that takes. On an error the part already written stays
// written, and the count of it is not reported.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const std::int64_t n = write_some(fd, text);
        // A signal arrived before anything was written, so the same text is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat for ever, so it is reported as EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        // After 4 of 10 bytes are accepted, the next round starts at the fifth.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace corvane::platform
