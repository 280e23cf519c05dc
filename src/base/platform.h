#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What differs between Linux and Windows, in one place: paths from and to UTF-8 text, the
// program's own file, the process id, scratch and temporary files, flushing, the atomic
// replace of a file, the terminal, terminals and pipes written where they stand, requests to
// stop from outside and the number of files a process may still open. Every other file uses
// these instead of an operating system's own calls.

namespace corvane::platform {

// A path from UTF-8 text. On Linux the bytes as they are (a name that is not valid UTF-8
// stays what it is); on Windows the UTF-8 text as the wide-character name it spells.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (on Linux its bytes as they are).
std::string utf8_path(const std::filesystem::path& path);

// The path as UTF-8 text with "/" between its parts (Windows writes "\\").
std::string generic_utf8_path(const std::filesystem::path& path);

// std::fopen for a path (wide-character on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute (a relative one is
// ignored, as the base directory rules say), otherwise ~/.config on Linux and %APPDATA% on
// Windows; empty when none is known.
std::filesystem::path user_config_folder();

// The running program's own file; empty when it cannot be found.
std::filesystem::path program_file();

// A time as UTC calendar fields (gmtime_r, which Windows calls gmtime_s).
std::tm utc_time(std::time_t time);

// The id of this process.
long process_id();

// Creates a new file from `pattern`, whose last six characters are "XXXXXX" and are replaced
// by the name chosen, and opens it for reading and writing, never inherited by a child
// process. Returns the descriptor, or -1 with errno set.
int create_unique_file(std::string& pattern);

// An unnamed file in `folder` for scratch data, gone when closed (also when the process
// dies, where the system allows). -1 when none can be made.
int open_scratch_file(const std::filesystem::path& folder);

// Reads or writes at an offset without moving a shared position; the count done, or -1
// with errno set.
std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
std::int64_t write_at(int fd, const void* buffer, std::size_t size, std::uint64_t offset);

// Writes the file's data to the disk; 0, or errno.
int sync_file(int fd);

// Opens a file that another writer wrote by name, so that sync_file can flush it; the
// descriptor, or -1 with errno set.
int open_to_sync(const std::filesystem::path& path);

// Renames `from` over `to` in one step, replacing `to` when it exists; 0, or errno. On
// Windows a target held open by another program (a sharing violation) gives EACCES.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` unless `to` exists; 0, or errno (EEXIST when it exists; EINVAL,
// ENOSYS or ENOTSUP where the file system cannot refuse to replace in the rename itself).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `from` the second name `to` (a hard link), which must not exist; 0, or errno.
int link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True when no process with this id runs any more (false when it runs or cannot be told).
bool process_has_ended(long pid);

// What tells this machine and its process numbering apart from others that share a folder:
// the host name, and on Linux the process namespace (containers number their processes each
// from 1).
std::string machine_identity();

// Gives a file made by create_unique_file (readable by its owner only) the permissions of
// `like` when that exists, otherwise those of a new file of this process (0666 less the
// umask). Nothing to do on Windows, where the folder's access rules apply. 0, or errno.
int set_new_file_mode(int fd, const std::filesystem::path& like = {});

// True when the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// The terminal's width in columns; nullopt when unknown.
std::optional<int> terminal_columns(int fd);

// What a name to write to stands for.
enum class OutputKind {
    absent,  // nothing, or nothing that can be looked at
    file,    // a regular file
    stream,  // a terminal (a console on Windows), a pipe or another character device
    other,   // a folder, a socket, a block device
};

// What `path` names, without opening it for writing (a Windows pipe's name is taken for a
// stream unopened: opening it would take one of its instances).
OutputKind output_kind(const std::filesystem::path& path);

// Opens an existing `path` for writing at its end, never as the controlling terminal nor
// inherited by a child process; the descriptor, or -1 with errno set.
int open_to_append(const std::filesystem::path& path);

// Writes all of `text` to the descriptor (again where a write was interrupted or partial);
// 0, or errno (EIO when nothing more could be written).
int write_all(int fd, std::string_view text);

// Closes the descriptor; 0, or errno.
int close_file(int fd);

// Requests from outside to stop the program, caught for the life of this object (one run):
// SIGINT, SIGTERM and SIGHUP on Linux; Ctrl-C, Ctrl-Break and closing the console on Windows.
// The first of a kind is only recorded, for the run to stop after its current file; a second
// of the same kind ends the program at once, as it would have done without this. A request
// that the program was started to ignore stays ignored. One object at a time.
class StopRequests {
  public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // The request received, 0 when none.
    static int received();
};

// A request's name for messages: "SIGINT", "SIGTERM", "SIGHUP"; on Windows "Ctrl-C",
// "Ctrl-Break", "closing the console".
const char* stop_request_name(int request);

// The exit status of a run that a request stopped: 128 and the signal's number (on Windows
// that of the C library's SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break, and as SIGHUP for
// closing the console).
int stop_exit_status(int request);

// How many more files this process may open at once; nullopt when there is no limit.
std::optional<std::size_t> files_left_to_open();

}  // namespace corvane::platform
