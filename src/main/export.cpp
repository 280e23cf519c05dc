#include "main/export.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/platform.h"
#include "main/test_hold.h"

namespace corvane {

namespace {

const char* const layout_per_client = "Separate Excel Files By Each Client";
const char* const layout_per_organizer = "One line per organizer";

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void add_once(std::vector<std::string>& lines, const std::string& line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.push_back(line);
}

// Collects the writer's results of one export.
struct Outcome {
    std::optional<std::string> open_file;  // a file was open: the export stops there
    bool stopped = false;                  // the view stopped the run before a file was written
    std::vector<std::string> errors;       // files that could not be saved
    std::vector<std::string> warnings;     // written, but the extra workbook was left out
    std::vector<std::string> cuts;         // written with a cell cut: the style stays
    std::vector<std::string> notes;        // written; what was left out held nothing
    std::size_t written = 0;
    std::vector<std::string>* written_paths = nullptr;  // the paths of the files written

    // Records one writer result, one line per failure or warning. Returns false when the
    // export must stop: at an open file, and at a file not saved unless `go_on` is set.
    bool take(const std::optional<std::string>& result, const std::string& path, bool go_on) {
        if (!result) {
            add_written(path);
            return true;
        }
        if (*result == file_is_open_message) {
            open_file = *result;
            return false;
        }
        if (*result == write_stopped_message) {
            stopped = true;
            return false;
        }
        bool saved = true;
        std::istringstream lines(*result);
        for (std::string line; std::getline(lines, line);) {
            if (starts_with(line, export_error_prefix)) {
                add_once(errors, line);
                saved = false;
            } else if (starts_with(line, cell_cut_warning_start)) {
                add_once(cuts, line);
            } else if (starts_with(line, export_note_prefix)) {
                add_once(notes, line);
            } else {
                add_once(warnings, line);
            }
        }
        if (saved)
            add_written(path);
        return saved || go_on;
    }

    void add_written(const std::string& path) {
        ++written;
        if (written_paths != nullptr)
            written_paths->push_back(path);
    }

    // The first line is the open-file message, or the success message when a file was
    // written; then the files not saved, the warnings, the cut cells and the notes, one a line.
    std::pair<std::string, std::string> result(const std::string& success_message) const {
        if (stopped)
            return {};
        std::vector<std::string> lines;
        if (open_file) {
            lines.push_back(*open_file);
        } else if (written > 0 || errors.empty()) {
            lines.push_back(one_line(success_message));
        }
        for (const auto* group : {&errors, &warnings, &cuts, &notes})
            lines.insert(lines.end(), group->begin(), group->end());
        std::string message;
        for (const auto& line : lines)
            message += (message.empty() ? "" : "\n") + line;
        const bool failed = open_file || !errors.empty() || !warnings.empty();
        return {message, failed ? "error" : "strong"};
    }
};

// Whole seconds since 1970 for the file names. Builds with test hooks take a fixed time from
// CORVANE_TEST_CLOCK, so that two runs can end "in the same second" on purpose.
long long export_seconds() {
#ifdef CORVANE_TEST_HOOKS
    if (const char* fixed = std::getenv("CORVANE_TEST_CLOCK"))
        return std::atoll(fixed);
#endif
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string clean_file_name_prefix(const std::string& entry_text) {
    if (entry_text.empty())
        return document_file_name_override_placeholder;
    std::string prefix = entry_text;
    for (auto& c : prefix) {
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    // A leading dot would hide the file (".csv", "..xlsx").
    for (auto& c : prefix) {
        if (c != '.')
            break;
        c = '_';
    }
    return prefix;
}

ExportPlan ExportPlan::from(RunView& view) {
    ExportPlan plan;
    plan.prefix = clean_file_name_prefix(view.document_file_name_override());
    if (view.timestamp_checkbox())
        plan.time_stamp = " " + std::to_string(export_seconds());
    plan.layout = view.output_format();
    plan.file_type = view.output_file_type();
    plan.extra_sheets = view.extra_sheets();
    plan.bold_labels = view.bold_doc_label_checkbox();
    plan.folder = view.organizer_location();
    return plan;
}

bool ExportPlan::same_files_as(const ExportPlan& other) const {
    return prefix == other.prefix && time_stamp.empty() == other.time_stamp.empty() &&
           layout == other.layout && file_type == other.file_type &&
           extra_sheets == other.extra_sheets && bold_labels == other.bold_labels &&
           folder == other.folder;
}

bool ExportPlan::per_client() const {
    return layout == layout_per_client;
}

bool ExportPlan::sorted() const {
    return layout == layout_per_organizer;
}

std::string ExportPlan::list_path() const {
    return folder + "/" + prefix + time_stamp;
}

std::string ExportPlan::client_path(const std::string& file_name) const {
    return folder + "/" + prefix + " " + file_name + time_stamp;
}

namespace {

const char* const key_column = "File Name";

// How the list's files are written: a time-stamped name is the run's own, so a file that has it
// already (a run that ended in the same second, whether before this one or at the same moment)
// is never replaced, and this run's file takes the next free name "{name} (2)". Without the time
// stamp the user asked for that very name, and the earlier list is replaced. The view may stop
// the run up to the moment each file is moved into place.
void prepare_writing(document_list& documents, RunView& view, const ExportPlan& plan) {
    documents.may_write = [&view] { return view.may_write_output(); };
    documents.existing_target =
        plan.time_stamp.empty() ? ExistingTarget::replace : ExistingTarget::keep;
}

}  // namespace

struct ListWriter::State {
    State(document_list& d, ExportPlan p) : documents(d), plan(std::move(p)) {}

    document_list& documents;
    ExportPlan plan;
    std::vector<std::string> list_columns;
    std::vector<std::string> client_columns;  // the list's columns but "File Name"

    // One organizer's rows; for the per-client layout without "File Name", with that name.
    struct Job {
        Table rows;
        std::optional<std::string> client;       // nothing: not one client's rows alone
        std::vector<std::string> other_clients;  // then the names of its rows
        std::size_t number = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    bool closing = false;    // no more rows come: write what is queued, then end
    bool abandoned = false;  // the run ended without the export: write nothing more
    std::size_t handed = 0;
    std::thread thread;

    // Touched by the thread only until it has ended.
    std::unique_ptr<ListFile> list;  // the single list
    std::size_t rows_written = 0;
    bool broken = false;  // an exception while writing: export_data writes from the list
    struct ClientFile {
        std::unique_ptr<ListFile> file;
        std::size_t rows = 0;
    };
    std::map<std::string, ClientFile> clients;  // by "File Name"; no file: met more than once

    static constexpr std::size_t queue_limit = 32;  // organizers waiting: memory stays flat

    void write(Job& job) {
        if (!plan.per_client()) {
            if (!list) {
                list = std::make_unique<ListFile>(documents, plan.list_path(), plan.file_type,
                                                  plan.extra_sheets, plan.bold_labels, "", false,
                                                  list_columns);
            }
            const bool failed_before = list->failed();
            if (const auto failure = list->add_rows(job.rows); failure && !failed_before)
                logging::root()->info("Writing the list failed: {}", one_line(*failure));
            rows_written += job.rows.row_count();
            return;
        }
        for (const auto& name : job.other_clients)
            clients[name].file.reset();
        if (!job.client)
            return;
        const auto [at, added] = clients.try_emplace(*job.client);
        if (!added) {
            at->second.file.reset();  // two organizers of one name: written from the list
            return;
        }
        auto file = std::make_unique<ListFile>(documents, plan.client_path(*job.client),
                                               plan.file_type, plan.extra_sheets, plan.bold_labels,
                                               *job.client, false, client_columns);
        if (!file->add_rows(job.rows))
            file->finish(job.rows);
        at->second.file = std::move(file);
        at->second.rows = job.rows.row_count();
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || closing || abandoned; });
                if (abandoned || queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            changed.notify_all();
            if (!broken) {
                try {
                    write(job);
                } catch (const std::exception& e) {
                    // export_data writes the files from the list instead.
                    logging::root()->info("Writing the list while reading failed: {}", e.what());
                    broken = true;
                    list.reset();
                    clients.clear();
                }
            }
            hold_for_test("written " + std::to_string(job.number));
        }
    }

    void end(bool abandon) {
        {
            std::lock_guard lock(mutex);
            closing = true;
            abandoned = abandoned || abandon;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // The file written for the client of `key` with `rows` rows, when it holds them all and
    // nothing failed.
    ListFile* client_file(const Cell& key, std::size_t rows) {
        if (broken || !key.is_text())
            return nullptr;
        const auto at = clients.find(key.text());
        if (at == clients.end() || !at->second.file || at->second.rows != rows ||
            at->second.file->failed())
            return nullptr;
        return at->second.file.get();
    }

    // The single list, complete, when it holds every row of `documents` and nothing failed.
    ListFile* list_file(const SpooledTable& documents) {
        if (broken || !list || rows_written != documents.row_count() || list->failed())
            return nullptr;
        if (list->finish(documents))
            return nullptr;
        return list.get();
    }
};

std::unique_ptr<ListWriter> ListWriter::start(document_list& documents, RunView& view) {
    ExportPlan plan = ExportPlan::from(view);
    if (plan.sorted())
        return nullptr;
    auto state = std::make_unique<State>(documents, std::move(plan));
    state->list_columns = documents.documents.columns();
    for (const auto& column : state->list_columns) {
        if (column != key_column)
            state->client_columns.push_back(column);
    }
    prepare_writing(documents, view, state->plan);
    State* s = state.get();
    s->thread = std::thread([s] { s->run(); });
    return std::unique_ptr<ListWriter>(new ListWriter(std::move(state)));
}

ListWriter::ListWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

ListWriter::~ListWriter() {
    state_->end(true);
}

const ExportPlan& ListWriter::plan() const {
    return state_->plan;
}

void ListWriter::add(std::size_t first) {
    State& s = *state_;
    const SpooledTable& rows = s.documents.documents;
    if (first >= rows.row_count())
        return;
    std::vector<std::size_t> positions(rows.row_count() - first);
    std::iota(positions.begin(), positions.end(), first);
    State::Job job;
    job.number = ++s.handed;
    if (s.plan.per_client()) {
        // One organizer's rows all carry its name. Rows of several names are left to export_data,
        // and no file written for one of those names may be used.
        const Cell key = rows.cell(first, key_column);
        bool one_client = key.is_text();
        for (std::size_t r = first + 1; r < rows.row_count() && one_client; ++r)
            one_client = rows.cell(r, key_column) == key;
        if (one_client) {
            job.client = key.text();
            job.rows = rows.rows_at(positions, key_column);
        } else {
            for (std::size_t r = first; r < rows.row_count(); ++r) {
                const Cell name = rows.cell(r, key_column);
                if (name.is_text())
                    job.other_clients.push_back(name.text());
            }
        }
    } else {
        job.rows = rows.rows_at(positions);
    }
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queue.size() < State::queue_limit || s.abandoned; });
    s.queue.push_back(std::move(job));
    lock.unlock();
    s.changed.notify_all();
}

void ListWriter::drain() {
    state_->end(false);
}

std::pair<std::string, std::string> export_data(document_list& documents_dataframe, RunView& view,
                                                std::vector<std::string>* written,
                                                ListWriter* writer) {
    auto log = logging::root();
    const ExportPlan plan = ExportPlan::from(view);
    ListWriter::State* stream = writer != nullptr ? writer->state_.get() : nullptr;
    if (stream != nullptr) {
        writer->drain();
        if (!stream->plan.same_files_as(plan)) {
            log->info("The options changed during the run; the files are written now");
            stream = nullptr;
        }
    }
    prepare_writing(documents_dataframe, view, plan);
    const std::string& folder = plan.folder;

    Outcome outcome;
    outcome.written_paths = written;
    std::filesystem::path written_name;
    // The path of the file written, and the same as handed to the writer, without the suffix,
    // for the message: the folder ends in "/", so the path holds "//" before the name.
    const auto written_path = [&] { return platform::utf8_path(written_name.lexically_normal()); };
    const auto shown_path = [&] { return folder + "/" + platform::utf8_path(written_name.stem()); };
    if (plan.per_client()) {
        // One client's rows at a time: the list itself may be far larger than memory allows.
        for (const auto& [file_name, positions] :
             documents_dataframe.group_row_positions(key_column)) {
            const std::string path = plan.client_path(file_name.text_form());
            log->info("Exporting {}", one_line(path));
            // A client whose file cannot be saved is named in the outcome; the others are
            // still written. Only an open file stops the export.
            written_name.clear();
            ListFile* ready =
                stream != nullptr ? stream->client_file(file_name, positions.size()) : nullptr;
            const auto result =
                ready != nullptr ? ready->place(&written_name, path)
                                 : documents_dataframe.organizer_data_to_excel(
                                       path, documents_dataframe.group_rows(positions, key_column),
                                       false, plan.file_type, plan.extra_sheets, plan.bold_labels,
                                       file_name.text_form(), &written_name);
            if (!outcome.take(result, written_path(), true))
                break;
        }
        return outcome.result("Data exported to " + folder);
    }

    if (plan.sorted())
        documents_dataframe.sort_by_documents_character_length();
    const std::string path = plan.list_path();
    log->info("Exporting {}", one_line(path));
    std::optional<std::string> result;
    // A file that failed is written again: its failure is then named as this export names it.
    ListFile* ready =
        stream != nullptr ? stream->list_file(documents_dataframe.documents) : nullptr;
    if (ready != nullptr) {
        result = ready->place(&written_name, path);
    } else {
        result = documents_dataframe.organizer_data_to_excel(path, Table(), false, plan.file_type,
                                                             plan.extra_sheets, plan.bold_labels,
                                                             "", &written_name);
    }
    outcome.take(result, written_path(), false);
    return outcome.result("Data exported to " + (written_name.empty() ? path : shown_path()));
}

}  // namespace corvane
