#include "reading/document_prefetch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "base/logging.h"

namespace corvane {

namespace {

std::atomic<int> chosen_threads{0};

std::mutex registry_mutex;
DocumentPrefetcher* in_force = nullptr;

}  // namespace

int reading_threads() {
    const int chosen = chosen_threads.load();
    if (chosen > 0)
        return chosen;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void set_reading_threads(int threads) {
    chosen_threads.store(threads > 0 ? threads : 0);
}

DocumentPrefetcher::DocumentPrefetcher(std::string folder, std::vector<std::string> files,
                                       int threads) {
    if (threads <= 1 || files.size() < 2)
        return;
    slots_.reserve(files.size());
    for (auto& file : files) {
        Slot slot;
        slot.path = folder + file;
        positions_.emplace(slot.path, slots_.size());
        slots_.push_back(std::move(slot));
    }
    window_ = static_cast<std::size_t>(threads);
    {
        std::lock_guard lock(registry_mutex);
        if (in_force == nullptr) {
            in_force = this;
            registered_ = true;
        }
    }
    if (!registered_)
        return;
    OrganizerDocument::set_disposal(&DocumentPrefetcher::dispose);
    const std::size_t workers = std::min(static_cast<std::size_t>(threads), slots_.size());
    disposals_.resize(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            workers_.emplace_back([this, i] { work(i); });
    } catch (const std::exception& e) {
        // Fewer workers only means less reading ahead; the run opens what nobody prepared.
        logging::root()->warn("Reading ahead with {} of {} threads: {}", workers_.size(), workers,
                              e.what());
    }
}

DocumentPrefetcher::~DocumentPrefetcher() {
    if (registered_) {
        OrganizerDocument::set_disposal(nullptr);
        std::lock_guard lock(registry_mutex);
        in_force = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    // What the workers did not get to is freed here.
    disposals_.clear();
}

bool DocumentPrefetcher::dispose(std::shared_ptr<void> data, int origin) {
    std::lock_guard registry(registry_mutex);
    if (in_force == nullptr)
        return false;
    DocumentPrefetcher& self = *in_force;
    {
        std::lock_guard lock(self.mutex_);
        if (self.stopping_ || origin < 0 ||
            static_cast<std::size_t>(origin) >= self.workers_.size()) {
            return false;
        }
        // A worker busy reading does not get to its queue at once: one document waits there at
        // most, so that memory stays flat; the next is freed by the caller.
        auto& queue = self.disposals_[static_cast<std::size_t>(origin)];
        if (!queue.empty())
            return false;
        queue.push_back(std::move(data));
    }
    self.changed_.notify_all();
    return true;
}

void DocumentPrefetcher::work(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this, worker] {
            return stopping_ || !disposals_[worker].empty() ||
                   (next_ < slots_.size() && next_ <= position_ + window_);
        });
        if (stopping_)
            return;
        if (!disposals_[worker].empty()) {
            std::vector<std::shared_ptr<void>> done;
            done.swap(disposals_[worker]);
            lock.unlock();
            done.clear();
            lock.lock();
            continue;
        }
        const std::size_t index = next_++;
        Slot& slot = slots_[index];
        if (slot.state != State::waiting)
            continue;  // the run got there first
        slot.state = State::reading;
        const std::string path = slot.path;
        lock.unlock();

        std::unique_ptr<OrganizerDocument> document;
        try {
            document = std::make_unique<OrganizerDocument>(path);
            document->set_origin(static_cast<int>(worker));
            document->prepare(OrganizerDocument::recently_used_kinds());
            document->form_fields();
        } catch (const std::exception&) {
            // The reader opens the file again and reports the failure in its own words.
            document.reset();
        }

        lock.lock();
        if (slot.state == State::gone) {
            // The run went past this file while it was read; drop it outside the lock.
            lock.unlock();
            document.reset();
            lock.lock();
        } else {
            slot.state = document ? State::ready : State::failed;
            slot.document = std::move(document);
        }
        changed_.notify_all();
    }
}

std::unique_ptr<OrganizerDocument> DocumentPrefetcher::take(const std::string& path) {
    const auto found = positions_.find(path);
    if (found == positions_.end())
        return nullptr;
    const std::size_t index = found->second;
    std::unique_ptr<OrganizerDocument> document;
    {
        std::unique_lock lock(mutex_);
        // Files before this one that no reader asked for are not kept: the workers close them.
        for (std::size_t i = position_; i < index; ++i) {
            Slot& skipped = slots_[i];
            if (skipped.document) {
                const auto origin = static_cast<std::size_t>(skipped.document->origin());
                disposals_.at(origin).push_back(
                    std::shared_ptr<OrganizerDocument>(std::move(skipped.document)));
            }
            skipped.state = State::gone;
        }
        position_ = std::max(position_, index);
        changed_.notify_all();

        Slot& slot = slots_[index];
        if (slot.state == State::waiting) {
            slot.state = State::gone;  // nobody started it: the reader opens it itself
        } else {
            changed_.wait(lock, [&] { return slot.state != State::reading; });
            if (slot.state == State::ready)
                document = std::move(slot.document);
            slot.state = State::gone;
        }
    }
    return document;
}

void DocumentPrefetcher::wait_until_read(const std::string& path) {
    const auto found = positions_.find(path);
    if (found == positions_.end() || workers_.empty())
        return;
    const std::size_t index = found->second;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        const State state = slots_[index].state;
        return stopping_ || state == State::ready || state == State::failed ||
               state == State::gone || (state == State::waiting && index > position_ + window_);
    });
}

std::unique_ptr<OrganizerDocument> DocumentPrefetcher::take_prepared(const std::string& path) {
    // Only the run that made the prefetcher takes from it, on the thread that destroys it: the
    // pointer stays good after the lock, which is not held while take() waits for a worker (a
    // worker closing a document needs it).
    DocumentPrefetcher* prefetcher = nullptr;
    {
        std::lock_guard lock(registry_mutex);
        prefetcher = in_force;
    }
    return prefetcher ? prefetcher->take(path) : nullptr;
}

}  // namespace corvane
