#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "reading/organizer_document.h"

namespace corvane {

// The number of reading threads a run uses: the number of cores unless set otherwise.
int reading_threads();
// Sets the process-wide number of reading threads; a value below 1 restores the default.
void set_reading_threads(int threads);

// Reads ahead of a run. While the run handles the file at position k of its listing, worker
// threads open the files after it, up to `threads` of them, and extract every page's text and
// the form fields into memory, each document with its own MuPDF context. The run still opens
// its files in listing order through open_organizer_document(), which hands over the prepared
// document (waiting for it while a worker is still on it) or, when there is none, lets the
// reader open the file itself. A file that a worker could not read is opened again by the
// reader, so that the failure is the reader's own. At most `threads` documents are held ahead
// of the run, whatever the size of the folder.
//
// Documents that a worker prepared are freed by that worker when the run closes them: the
// memory goes back to the thread that took it (freeing another thread's memory contends for
// its allocator), and the run goes on at once.
//
// With one thread nothing is read ahead. One prefetcher is in force at a time, from its
// construction to its destruction; the run that made it uses it from one thread.
class DocumentPrefetcher {
  public:
    // `folder` is the text the readers put before a file name (ending in "/").
    DocumentPrefetcher(std::string folder, std::vector<std::string> files,
                       int threads = reading_threads());
    ~DocumentPrefetcher();
    DocumentPrefetcher(const DocumentPrefetcher&) = delete;
    DocumentPrefetcher& operator=(const DocumentPrefetcher&) = delete;

    // The prepared document for `path`, or nullptr when the caller should open the file itself
    // (not in the listing, already handed over, not started, or its reading failed). Files of
    // the listing before `path` that were never asked for are dropped.
    std::unique_ptr<OrganizerDocument> take(const std::string& path);

    // Blocks until the workers are done with `path`, or returns at once when they will not get
    // to it before the run moves on (for tests and tools that need a settled state).
    void wait_until_read(const std::string& path);

    // The prefetcher in force hands over `path`, or nullptr when there is none or it has no
    // document for the path.
    static std::unique_ptr<OrganizerDocument> take_prepared(const std::string& path);

  private:
    // Takes a closed document's data for the worker that built it (`origin`) to free; false
    // when none will.
    static bool dispose(std::shared_ptr<void> data, int origin);

    enum class State { waiting, reading, ready, failed, gone };
    struct Slot {
        std::string path;
        State state = State::waiting;
        std::unique_ptr<OrganizerDocument> document;
    };

    void work(std::size_t worker);

    std::vector<Slot> slots_;
    std::unordered_map<std::string, std::size_t> positions_;
    std::size_t window_ = 0;    // files held ahead of the run's position
    std::size_t position_ = 0;  // the run's current file
    std::size_t next_ = 0;      // the next file a worker looks at
    bool stopping_ = false;
    bool registered_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
    // By worker: the data of closed documents it prepared, to be freed.
    std::vector<std::vector<std::shared_ptr<void>>> disposals_;
};

}  // namespace corvane
