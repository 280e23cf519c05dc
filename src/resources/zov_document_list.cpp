/*
 * Keeps the rows of a document request list and writes them to a CSV or XLSX file.
 * organizer_data_to_excel drives one ListFile through add_rows, finish and place, and add_rows or
 * finish opens the file when that has not happened yet. Rows go to a temporary output beside the
 * destination, and only place moves it to its final name. The steps share one State, whose first
 * recorded failure ends every later step. An extra workbook is loaded through a cache on the list,
 * and if its sheets cannot be copied the list is still written without them.
 */
#include "resources/zov_document_list.h"

#include <cstdio>
#include <filesystem>

#include "base/logging.h"
#include "base/platform.h"
#include "base/text.h"
#include "workbook/csv_writer.h"
#include "workbook/temporary_output.h"
#include "workbook/workbook_reader.h"
#include "workbook/xlsx_writer.h"

namespace corvane {

namespace fs = std::filesystem;

document_list::document_list() : documents(document_list_column_names()) {}

// All column names are checked before anything is appended, so a rejected table leaves `documents`
// as it was. The unknown names are gathered first, and two of them read as 'A', 'B' in the
// message.
void document_list::add_row(const Table& new_rows_as_dataframe) {
    std::vector<std::string> unknown;
    for (const auto& name : new_rows_as_dataframe.columns()) {
        if (!documents.has_column(name))
            unknown.push_back("'" + name + "'");
    }
    if (!unknown.empty()) {
        std::string list;
        for (const auto& u : unknown)
            list += (list.empty() ? "" : ", ") + u;
        throw DocumentListError(
            "add_row: the columns of the new rows must match the existing ones; not among them: " +
            list);
    }
    documents.append_rows(new_rows_as_dataframe);
}

// add_row checks against the names as they stand at that moment, so after a rename, rows that
// still use the old name are refused.
void document_list::change_column_name(const std::string& old_column_name,
                                       const std::string& new_column_name) {
    documents.rename_column(old_column_name, new_column_name);
}

void document_list::sort_by_documents_character_length() {
    std::vector<Cell> lengths;
    lengths.reserve(documents.row_count());
    for (std::size_t r = 0; r < documents.row_count(); ++r) {
        // Stored as an integer so that the sort compares numbers: 10 ranks above 9, which text
        // order would reverse.
        lengths.emplace_back(
            static_cast<std::int64_t>(character_count(documents.cell(r, "Documents").text_form())));
    }
    const std::string length_name(length_column_name);
    // A second call finds the column already there and overwrites its cells, so rows added since
    // the first call get a length too.
    if (documents.has_column(length_name)) {
        for (std::size_t r = 0; r < lengths.size(); ++r) {
            documents.set_cell(r, length_name, lengths[r]);
        }
    } else {
        documents.add_column(length_name, lengths);
    }
    documents.sort_rows({{length_name, false, {}}});
}

std::vector<std::pair<Cell, Table>> document_list::create_dictionary_of_dataframes(
    const std::string& column) const {
    std::vector<std::pair<Cell, Table>> groups;
    // The keys can be moved out because the grouped positions are a temporary that belongs to this
    // loop alone.
    for (auto& [key, positions] : group_row_positions(column))
        groups.emplace_back(std::move(key), group_rows(positions, column));
    return groups;
}

std::vector<std::pair<Cell, std::vector<std::size_t>>> document_list::group_row_positions(
    const std::string& column) const {
    return documents.group_positions(column);
}

Table document_list::group_rows(const std::vector<std::size_t>& positions,
                                const std::string& column) const {
    return documents.rows_at(positions, column);
}

namespace {

// The file name and the reason are each forced onto one line because place joins its results with
// line breaks, one result per line.
std::string not_copied_warning(const std::string& workbook_path, const std::string& reason) {
    return std::string(export_warning_prefix) + "The sheets of '" +
           one_line(platform::utf8_path(platform::path_from_utf8(workbook_path).filename())) +
           "' were not copied because " + one_line(reason) +
           ". The document list was written without them.";
}

// What copying the extra workbook left out: a warning for what was lost (sheets, cells, texts
// cut), a note for the empty sheets skipped; either may be absent.
std::vector<std::string> copy_notes_lines(const std::string& workbook_path,
                                          const CopyNotes& notes) {
    const std::string from =
        "From the extra workbook '" +
        one_line(platform::utf8_path(platform::path_from_utf8(workbook_path).filename())) + "': ";
    // The notes are split into two copies, one without the empty sheets and one with nothing else.
    // A workbook with cut texts and an empty sheet therefore gives two lines, a warning and a
    // note.
    CopyNotes losses = notes;
    losses.empty_sheets.clear();
    CopyNotes skipped;
    skipped.empty_sheets = notes.empty_sheets;
    std::vector<std::string> lines;
    if (!losses.empty())
        lines.push_back(std::string(export_warning_prefix) + from + one_line(losses.text()) + ".");
    if (!skipped.empty())
        lines.push_back(std::string(export_note_prefix) + from + one_line(skipped.text()) + ".");
    return lines;
}

}  // namespace

struct ListFile::State {
    // Only a reference is kept, so the list must outlive the ListFile. Its settings, such as
    // `existing_target` and `may_write`, are read when a step needs them, not when the file is
    // constructed.
    explicit State(const document_list& l) : list(l) {}

    const document_list& list;
    bool csv = false;
    fs::path target;
    fs::path destination;  // the target, or the file a link named target points to
    std::optional<std::string> extra_sheets;
    bool bold_labels = false;
    bool index = false;
    std::vector<std::string> columns;
    std::string organizer;  // names the cut cells of a table without "File Name"

    // Declared before `csv_stream`, which is built on it, so the stream is destroyed first.
    TemporaryOutput output;
    std::optional<CsvStream> csv_stream;
    std::optional<WorkbookStream> workbook;
    std::shared_ptr<const SourceWorkbook> book;
    ExtraCopy extra;
    std::vector<std::string> warnings;
    std::vector<std::string> cut_warnings;
    std::optional<std::string> failure;
    bool opened = false;

    // Keeps the first failure.
    std::optional<std::string> fail(std::optional<std::string> f) {
        if (!failure)
            failure = std::move(f);
        return failure;
    }

    // Starts a fresh workbook at the temporary path, discarding any earlier stream. `copy` only
    // tells whether the extra sheets are wanted; `extra.book` is a plain pointer into `book`,
    // which must stay alive while it is set.
    void start_workbook(ExtraCopy* copy) {
        workbook.emplace(output.path(), target, document_list_sheet_name, columns, index,
                         bold_labels, organizer);
        extra.book = copy != nullptr ? book.get() : nullptr;
    }
};

// Touches no file; that waits for open. The suffix is appended as text, so a name with a dot
// survives: "list 1.2" becomes "list 1.2.xlsx", whose stem is "list 1.2" again when it stands in
// for an empty organizer name.
ListFile::ListFile(const document_list& list, const std::string& file_path,
                   const std::string& file_type, const std::optional<std::string>& extra_sheets,
                   bool bold_labels, const std::string& organizer_name, bool index,
                   std::vector<std::string> columns)
    : state_(std::make_unique<State>(list)) {
    State& s = *state_;
    s.csv = file_type == "csv";
    s.target = platform::path_from_utf8(file_path + (s.csv ? ".csv" : ".xlsx"));
    s.destination = s.target;
    s.extra_sheets = extra_sheets;
    s.bold_labels = bold_labels;
    s.index = index;
    s.columns = std::move(columns);
    s.organizer =
        one_line(organizer_name.empty() ? platform::utf8_path(s.target.stem()) : organizer_name);
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
ListFile::~ListFile() = default;

std::optional<std::string> ListFile::open() {
    State& s = *state_;
    // Opening again does nothing and returns the kept failure, if there is one.
    if (s.opened || s.failure)
        return s.failure;
    s.opened = true;
    std::error_code ec;
    // A link is followed: the file it points to is replaced, the link stays.
    if (s.list.existing_target == ExistingTarget::replace &&
        fs::is_symlink(fs::symlink_status(s.target, ec))) {
        // Resolved before the temporary file is created, since that file is made from the
        // destination. If resolving fails, the destination stays the target itself.
        fs::path resolved = fs::weakly_canonical(s.target, ec);
        if (!ec)
            s.destination = resolved;
    }
    if (!s.csv && s.extra_sheets.has_value() && !s.extra_sheets->empty()) {
        auto loaded = s.list.load_extra_workbook(*s.extra_sheets);
        s.book = loaded.book;
        // A workbook that cannot be loaded is only a warning: `book` stays null and the list is
        // written alone.
        if (loaded.failure)
            s.warnings.push_back(not_copied_warning(*s.extra_sheets, *loaded.failure));
    }
    if (auto failure = s.output.create(s.destination))
        return s.fail(failure);
    if (s.csv) {
        s.csv_stream.emplace(s.output, s.columns, s.index);
        return std::nullopt;
    }
    // The workbook stream is given a path instead of the output object, so the handle is let go
    // before the stream starts.
    if (auto failure = s.output.release_handle())
        return s.fail(failure);
    s.start_workbook(&s.extra);
    return std::nullopt;
}

template <typename Rows>
std::optional<std::string> ListFile::add_rows(const Rows& rows) {
    State& s = *state_;
    // The result of open can be dropped because a failure is kept in the state and tested next.
    if (!s.opened)
        open();
    if (s.failure)
        return s.failure;
    if (s.csv)
        return s.fail(s.csv_stream->add_rows(rows));
    s.workbook->add_rows(rows);
    return std::nullopt;
}

template <typename Rows>
std::optional<std::string> ListFile::finish(const Rows& all_rows) {
    State& s = *state_;
    // Reached without a prior open when no rows were added, so that an empty list still becomes a
    // complete file.
    if (!s.opened)
        open();
    if (s.failure)
        return s.failure;
    if (s.csv) {
        if (auto failure = s.csv_stream->finish())
            return s.fail(failure);
        // A file that waits for its move holds no descriptor: a run may prepare many.
        s.csv_stream.reset();
        return s.fail(s.output.release_handle());
    }
    WorkbookAttempt attempt;
    try {
        attempt = s.workbook->finish(s.extra.book != nullptr ? &s.extra : nullptr);
    } catch (const std::bad_alloc&) {
        // Without an extra workbook there is nothing to give up for memory, so the exception goes
        // on to the caller. With one, the shortage is treated as a failed copy and the list gets a
        // second attempt.
        if (s.book == nullptr)
            throw;
        attempt.extra_failed = true;
        s.extra.failure = "there was not enough memory to copy them";
        s.extra.out_of_memory = true;
    }
    if (attempt.extra_failed) {
        // The list is written again on its own. When memory ran out, the extra workbook's
        // memory is given back first, and later files of the run do without it.
        const auto& cache = s.list.extra_cache_;
        if (s.extra.out_of_memory && cache) {
            s.list.extra_cache_ = std::make_shared<document_list::ExtraWorkbookCache>(
                document_list::ExtraWorkbookCache{cache->key, {nullptr, s.extra.failure}});
        }
        // `extra.book` still points at the released workbook here; start_workbook(nullptr) clears
        // it before the next use.
        s.book.reset();
        s.start_workbook(nullptr);
        // The new stream begins empty, which is why finish needs every row again and not just the
        // last batch.
        s.workbook->add_rows(all_rows);
        attempt = s.workbook->finish(nullptr);
        if (attempt.failure)
            return s.fail(attempt.failure);
        // Replaces the list of warnings, so only the reason for the missing sheets is reported.
        s.warnings = {not_copied_warning(*s.extra_sheets, *s.extra.failure)};
    } else if (attempt.failure) {
        return s.fail(attempt.failure);
    } else if (s.extra.book != nullptr && !s.extra.notes.empty()) {
        s.warnings = copy_notes_lines(*s.extra_sheets, s.extra.notes);
    }
    // Read before the stream is destroyed, and from the stream that completed the file, so a
    // rewritten list reports its cuts once.
    s.cut_warnings = s.workbook->cut_warnings();
    s.workbook.reset();
    return std::nullopt;
}

bool ListFile::failed() const {
    return state_->failure.has_value();
}

// Expects finish to have completed, since only a recorded failure stops the move here. The order
// matters: the name is settled, the existing file is probed, `may_write` is asked, and then the
// output is committed.
std::optional<std::string> ListFile::place(fs::path* written,
                                           const std::optional<std::string>& file_path) {
    State& s = *state_;
    if (s.failure)
        return s.failure;
    if (file_path) {
        // Only a time-stamped name changes, and such a name never follows a link.
        const fs::path target = platform::path_from_utf8(*file_path + (s.csv ? ".csv" : ".xlsx"));
        if (target != s.target) {
            s.target = target;
            s.destination = target;
            s.output.retarget(target);
        }
    }
    if (s.list.existing_target == ExistingTarget::replace) {
        // A file held open by a spreadsheet program (or otherwise not writable) is left alone.
        std::error_code ec;
        // The existence test comes first because append mode would create a missing file. For an
        // existing one, append mode tests write access without truncating it.
        if (fs::exists(s.target, ec)) {
            std::FILE* probe = platform::open_file(s.target, "ab");
            if (probe == nullptr)
                return s.fail(std::string(file_is_open_message));
            std::fclose(probe);
        }
    }
    if (s.list.may_write && !s.list.may_write())
        return s.fail(std::string(write_stopped_message));
    if (auto failure = s.output.commit(s.list.existing_target))
        return s.fail(failure);
    if (written != nullptr)
        *written = s.output.committed_path();
    std::string lines;
    for (const auto* group : {&s.warnings, &s.cut_warnings}) {
        for (const auto& line : *group)
            lines += (lines.empty() ? "" : "\n") + line;
    }
    if (lines.empty())
        return std::nullopt;
    return lines;
}

// The templates are defined in this source file, so other sources can link only against the row
// types instantiated here; a new row type needs its own pair of lines.
template std::optional<std::string> ListFile::add_rows<Table>(const Table&);
template std::optional<std::string> ListFile::add_rows<SpooledTable>(const SpooledTable&);
template std::optional<std::string> ListFile::finish<Table>(const Table&);
template std::optional<std::string> ListFile::finish<SpooledTable>(const SpooledTable&);

std::optional<std::string> document_list::organizer_data_to_excel(
    const std::string& file_path, const Table& override_dataframe, bool index,
    const std::string& file_type, const std::optional<std::string>& extra_sheets, bool bold_labels,
    const std::string& organizer_name, fs::path* written) const {
    // An override table that has columns but no rows counts as absent, and `documents` is written
    // with its own columns.
    const bool use_override = override_dataframe.row_count() > 0;
    ListFile file(*this, file_path, file_type, extra_sheets, bold_labels, organizer_name, index,
                  use_override ? override_dataframe.columns() : documents.columns());
    const auto write = [&](const auto& rows) -> std::optional<std::string> {
        if (auto failure = file.add_rows(rows))
            return failure;
        return file.finish(rows);
    };
    // Returning early destroys `file` without placing it, which leaves the existing target
    // untouched.
    if (auto failure = use_override ? write(override_dataframe) : write(documents))
        return failure;
    return file.place(written);
}

document_list::LoadedExtraWorkbook document_list::load_extra_workbook(
    const std::string& path) const {
    std::error_code ec;
    // Path, modification time and size together identify the workbook, so an edit that changes the
    // time or the size causes a new read. The error code overloads keep a missing file from
    // throwing here; the read below then reports it.
    ExtraWorkbookKey key{path, fs::last_write_time(path, ec), fs::file_size(path, ec)};
    if (extra_cache_ && extra_cache_->key == key)
        return extra_cache_->loaded;
    extra_cache_.reset();  // the previous workbook's memory first
    LoadedExtraWorkbook loaded;
    try {
        loaded.book = read_source_workbook(path, extra_workbook_limits);
        std::uint64_t cells = 0;
        for (const auto& sheet : loaded.book->sheets)
            cells += sheet.cells ? sheet.cells->cells.size() : 0;
        logging::root()->info("Read the extra workbook {}: {} sheets, {} cells, {} KB kept", path,
                              loaded.book->sheets.size(), cells, loaded.book->kept_bytes() >> 10);
    } catch (const WorkbookReadError& e) {
        // The specific handlers must precede std::exception, which would otherwise take their
        // cases too. Each turns the problem into a reason, so a bad extra workbook does not stop
        // the list.
        loaded.failure = e.what();
    } catch (const std::bad_alloc&) {
        loaded.failure = "there was not enough memory to read it";
    } catch (const std::exception& e) {
        loaded.failure = std::string("reading it failed (") + e.what() + ")";
    }
    if (loaded.failure)
        logging::root()->info("The extra workbook {} is not copied: {}", path, *loaded.failure);
    // Failures are cached as well, so an unreadable workbook is tried once and not again for each
    // client's file while it stays unchanged.
    extra_cache_ = std::make_shared<ExtraWorkbookCache>(ExtraWorkbookCache{key, loaded});
    return loaded;
}

}  // namespace corvane
