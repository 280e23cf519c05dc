#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "reading/document_entries.h"
#include "table/spooled_table.h"
#include "table/table.h"
#include "workbook/temporary_output.h"
#include "workbook/workbook_cells.h"
#include "workbook/xlsx_writer.h"

namespace corvane {

// The nine columns of the document request list, in order (the rows the readers build use
// the same names).
inline const std::vector<std::string>& document_list_column_names() {
    return document_list_columns();
}

// Results of organizer_data_to_excel other than success. The export compares against these.
// A result starting with `export_error_prefix` means nothing was written (the previous file, if
// any, is untouched); one starting with `export_warning_prefix` means the file was written.
inline constexpr std::string_view file_is_open_message =
    "Error: File is open. Please close the file and try again.";
inline constexpr std::string_view export_error_prefix = write_error_prefix;
inline constexpr std::string_view export_warning_prefix = "Warning: ";
// A line starting with `export_note_prefix` tells of something left out that held nothing (an
// empty sheet of the extra workbook): the file was written and nothing was lost.
inline constexpr std::string_view export_note_prefix = "Note: ";
// The result when `may_write` said no: the temporary file was removed, nothing was written.
inline constexpr std::string_view write_stopped_message = "Stopped: nothing was written.";

// The name of the sheet that holds the list, and of the column added by
// sort_by_documents_character_length.
inline constexpr std::string_view document_list_sheet_name = "Document List";
inline constexpr std::string_view length_column_name = "length";

// add_row with a column that is not among the list's columns.
class DocumentListError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class document_list;

// One file of the list on its way: written under a temporary name beside the target while its
// rows come (`open`, `add_rows`, `finish`), then moved into place (`place`). Failures, warnings
// and the rest are those organizer_data_to_excel describes; the first failure is kept and given
// by every later step, and the temporary file is removed when the file is not placed.
class ListFile {
  public:
    // `file_path` is the target without its suffix; `columns` are those of every row added.
    ListFile(const document_list& list, const std::string& file_path, const std::string& file_type,
             const std::optional<std::string>& extra_sheets, bool bold_labels,
             const std::string& organizer_name, bool index, std::vector<std::string> columns);
    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    // Creates the temporary file and writes the header.
    std::optional<std::string> open();
    // Appends rows; `Rows` is Table or SpooledTable with the file's columns.
    template <typename Rows>
    std::optional<std::string> add_rows(const Rows& rows);
    // Completes the file. `all_rows` are all the rows added, in the same order: when the extra
    // workbook's sheets cannot be copied, the list is written again without them.
    template <typename Rows>
    std::optional<std::string> finish(const Rows& all_rows);
    // Asks `may_write`, moves the complete file into place and gives the lines of the result;
    // `written` receives the path it was moved to. `file_path`, when given, is the target without
    // its suffix, in the same folder, when its name was decided after the file was written.
    std::optional<std::string> place(std::filesystem::path* written = nullptr,
                                     const std::optional<std::string>& file_path = std::nullopt);

    // Whether a step failed (the file cannot be placed).
    bool failed() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The document request list of one run and its writer.
class document_list {
  public:
    document_list();

    // Kept in an anonymous temporary file, so that a folder of any size costs little memory.
    SpooledTable documents;

    // Appends a reader's rows. Every column of `new_rows_as_dataframe` must be one of the list's
    // columns, otherwise DocumentListError is thrown and nothing is appended. Columns the
    // argument lacks are missing in its rows; a table without rows changes nothing.
    void add_row(const Table& new_rows_as_dataframe);

    // Renames a column of `documents`; nothing happens when `old_column_name` is not a column.
    void change_column_name(const std::string& old_column_name, const std::string& new_column_name);

    // Sets the column "length" (added last when absent) to the number of characters of each
    // row's "Documents" text form, line breaks included, and sorts the rows by it, longest
    // first. The column stays.
    void sort_by_documents_character_length();

    // One (key, rows) pair per distinct value of `column`, keys ascending (texts by code point),
    // rows in list order, the grouping column removed; rows whose key is missing are in none.
    std::vector<std::pair<Cell, Table>> create_dictionary_of_dataframes(
        const std::string& column) const;

    // The same grouping one group at a time: the keys in the same order with the positions of
    // their rows, and then the rows of one group (grouping column removed) by `group_rows`.
    std::vector<std::pair<Cell, std::vector<std::size_t>>> group_row_positions(
        const std::string& column) const;
    Table group_rows(const std::vector<std::size_t>& positions, const std::string& column) const;

    // Writes `override_dataframe` when it has rows, else `documents`, to `file_path` plus
    // ".csv" (file_type "csv") or ".xlsx" (anything else). An existing target that cannot be
    // opened for appending gives file_is_open_message and nothing is written. The file is
    // written beside the target under a short temporary name and renamed over it when
    // complete, so a failure never leaves a partial file nor destroys the previous one;
    // failures give "Error: {file name} could not be saved: {reason}.".
    //
    // Every text is written as valid UTF-8 (bytes that are not are read as Windows-1252); a
    // workbook leaves out the characters XML 1.0 does not allow and cuts a cell of the list
    // longer than max_cell_characters, naming it by cell_cut_warning_format with the cell's
    // "File Name", or `organizer_name` for a table without that column. In a CSV file a field
    // that a spreadsheet program would read as a formula starts with an apostrophe.
    //
    // `extra_sheets` (XLSX only) names a workbook whose sheets are copied after "Document
    // List"; when it cannot be read, or something of it was lost on the way, the list is still
    // written and a result line starts with export_warning_prefix and says why; its empty
    // sheets are skipped and named on a line starting with export_note_prefix. Returns nothing
    // on full success, else one line per failure, warning or note. Names and reasons in these
    // lines are shown on one line each (see one_line).
    //
    // With `existing_target` keep, a target whose name is taken is neither tested nor replaced:
    // the file takes the first free numbered name beside it ("{name} (2).xlsx"), taken in one
    // step. `written`, when given, receives the path of the file written.
    std::optional<std::string> organizer_data_to_excel(
        const std::string& file_path, const Table& override_dataframe = Table(), bool index = false,
        const std::string& file_type = "xlsx",
        const std::optional<std::string>& extra_sheets = std::nullopt, bool bold_labels = false,
        const std::string& organizer_name = "", std::filesystem::path* written = nullptr) const;

    // What organizer_data_to_excel does with a file that has the target's name: replaces it
    // (after the open-file test), or keeps it and writes under a free numbered name.
    ExistingTarget existing_target = ExistingTarget::replace;

    // What an extra workbook may cost before it is refused (its sheets are then not copied).
    WorkbookLimits extra_workbook_limits;

    // Asked right before a complete file is moved into place; when it says no, the temporary
    // file is removed and organizer_data_to_excel returns write_stopped_message. Unset: always
    // written.
    std::function<bool()> may_write;

  private:
    friend class ListFile;

    struct ExtraWorkbookKey {
        std::string path;
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const ExtraWorkbookKey&) const = default;
    };
    struct LoadedExtraWorkbook {
        std::shared_ptr<const SourceWorkbook> book;
        std::optional<std::string> failure;  // why it cannot be copied
    };
    struct ExtraWorkbookCache {
        ExtraWorkbookKey key;
        LoadedExtraWorkbook loaded;
    };

    // The extra workbook read once for the list's life and reused while its file is unchanged:
    // the per-client layout writes every client's file with the same sheets.
    LoadedExtraWorkbook load_extra_workbook(const std::string& path) const;
    mutable std::shared_ptr<const ExtraWorkbookCache> extra_cache_;
};

}  // namespace corvane
