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

void document_list::change_column_name(const std::string& old_column_name,
                                       const std::string& new_column_name) {
    documents.rename_column(old_column_name, new_column_name);
}

void document_list::sort_by_documents_character_length() {
    std::vector<Cell> lengths;
    lengths.reserve(documents.row_count());
    for (std::size_t r = 0; r < documents.row_count(); ++r) {
        lengths.emplace_back(
            static_cast<std::int64_t>(character_count(documents.cell(r, "Documents").text_form())));
    }
    const std::string length_name(length_column_name);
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

std::optional<std::string> document_list::organizer_data_to_excel(
    const std::string& file_path, const Table& override_dataframe, bool index,
    const std::string& file_type, const std::optional<std::string>& extra_sheets, bool bold_labels,
    const std::string& organizer_name, fs::path* written) const {
    const bool csv = file_type == "csv";
    const fs::path target = platform::path_from_utf8(file_path + (csv ? ".csv" : ".xlsx"));

    fs::path destination = target;
    std::error_code ec;
    if (existing_target == ExistingTarget::replace) {
        // A file held open by a spreadsheet program (or otherwise not writable) is left alone.
        if (fs::exists(target, ec)) {
            std::FILE* probe = platform::open_file(target, "ab");
            if (probe == nullptr)
                return std::string(file_is_open_message);
            std::fclose(probe);
        }
        // A link is followed: the file it points to is replaced, the link stays.
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
            fs::path resolved = fs::weakly_canonical(target, ec);
            if (!ec)
                destination = resolved;
        }
    }

    const bool use_override = override_dataframe.row_count() > 0;

    ExtraCopy extra;
    std::vector<std::string> warnings;
    std::shared_ptr<const SourceWorkbook> book;
    if (!csv && extra_sheets.has_value() && !extra_sheets->empty()) {
        auto loaded = load_extra_workbook(*extra_sheets);
        book = loaded.book;
        if (loaded.failure)
            warnings.push_back(not_copied_warning(*extra_sheets, *loaded.failure));
    }
    extra.book = book.get();

    // Cut cells are named by the organizer; a table without "File Name" holds one client's rows.
    const std::string organizer =
        one_line(organizer_name.empty() ? platform::utf8_path(target.stem()) : organizer_name);
    std::vector<std::string> cut_warnings;

    TemporaryOutput output;
    if (auto failure = output.create(destination))
        return failure;
    if (csv) {
        auto failure = use_override ? write_csv(output, override_dataframe, index)
                                    : write_csv(output, documents, index);
        if (failure)
            return failure;
    } else {
        if (auto failure = output.release_handle())
            return failure;
        auto write = [&](ExtraCopy* copy) {
            return use_override
                       ? write_workbook(output.path(), target, document_list_sheet_name,
                                        override_dataframe, index, bold_labels, copy, organizer,
                                        cut_warnings)
                       : write_workbook(output.path(), target, document_list_sheet_name, documents,
                                        index, bold_labels, copy, organizer, cut_warnings);
        };
        WorkbookAttempt attempt;
        try {
            attempt = write(&extra);
        } catch (const std::bad_alloc&) {
            if (book == nullptr)
                throw;
            attempt.extra_failed = true;
            extra.failure = "there was not enough memory to copy them";
            extra.out_of_memory = true;
        }
        if (attempt.extra_failed) {
            // The list is written again on its own. When memory ran out, the extra workbook's
            // memory is given back first, and later files of the run do without it.
            if (extra.out_of_memory && extra_cache_) {
                extra_cache_ = std::make_shared<ExtraWorkbookCache>(
                    ExtraWorkbookCache{extra_cache_->key, {nullptr, extra.failure}});
            }
            extra.book = nullptr;
            book.reset();
            attempt = write(nullptr);
            if (attempt.failure)
                return attempt.failure;
            warnings = {not_copied_warning(*extra_sheets, *extra.failure)};
        } else if (attempt.failure) {
            return attempt.failure;
        } else if (extra.book != nullptr && !extra.notes.empty()) {
            warnings = copy_notes_lines(*extra_sheets, extra.notes);
        }
    }
    if (may_write && !may_write())
        return std::string(write_stopped_message);
    if (auto failure = output.commit(existing_target))
        return failure;
    if (written != nullptr)
        *written = output.committed_path();
    std::string lines;
    for (const auto* group : {&warnings, &cut_warnings}) {
        for (const auto& line : *group)
            lines += (lines.empty() ? "" : "\n") + line;
    }
    if (lines.empty())
        return std::nullopt;
    return lines;
}

document_list::LoadedExtraWorkbook document_list::load_extra_workbook(
    const std::string& path) const {
    std::error_code ec;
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
        loaded.failure = e.what();
    } catch (const std::bad_alloc&) {
        loaded.failure = "there was not enough memory to read it";
    } catch (const std::exception& e) {
        loaded.failure = std::string("reading it failed (") + e.what() + ")";
    }
    if (loaded.failure)
        logging::root()->info("The extra workbook {} is not copied: {}", path, *loaded.failure);
    extra_cache_ = std::make_shared<ExtraWorkbookCache>(ExtraWorkbookCache{key, loaded});
    return loaded;
}

}  // namespace corvane
