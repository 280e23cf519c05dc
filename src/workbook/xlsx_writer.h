#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook_cells.h"
#include "workbook/workbook_copy.h"

// The XLSX side of the writers: one sheet of rows, then the sheets of another workbook copied
// after it, written with libxlsxwriter.

namespace corvane {

// The sheets of an extra workbook to copy, and what became of them.
struct ExtraCopy {
    const SourceWorkbook* book = nullptr;
    CopyNotes notes;
    // Why the sheets could not be copied; the caller then writes the workbook without them.
    std::optional<std::string> failure;
    bool out_of_memory = false;
};

// One attempt at the workbook: its failure, if any, or that copying the extra sheets failed
// (the list itself was fine so far; `failure` stays empty then).
struct WorkbookAttempt {
    std::optional<std::string> failure;
    bool extra_failed = false;
};

// The line of a writer's result for a cell of the list cut to max_cell_characters (Excel's
// limit, in workbook_copy.h); the "{}" are the organizer and the column. Such a line does not make
// the outcome an error.
inline constexpr std::string_view cell_cut_warning_format =
    "Warning: a cell of {} was cut to 32,767 characters ({})";
inline constexpr std::string_view cell_cut_warning_start = "Warning: a cell of ";

// A workbook written to `path` (the temporary file; `target` is the name that messages give)
// while its rows come: the sheet `list_sheet_name` with `columns` as a bold header row, then the
// rows in the order given (`index`: a first column with the row numbers; `bold_labels`: the text
// before a ":" in bold); at `finish` each column as wide as its longest text plus 2, at most 255,
// then, when `extra` names a workbook, its sheets as copy_sheets copies them. Whatever goes wrong
// with those (a refusal by the writer, an exception, memory running out, a failed save with them)
// gives `extra_failed` with the reason in `extra->failure`; the file is then unfit to keep. Every
// sheet is written row by row in order, so libxlsxwriter's constant-memory mode keeps only the
// current row in memory (strings are then stored inline instead of in a shared-string table). The
// first failure is kept and given by `finish` as a message starting with write_error_prefix;
// rows added after it are dropped.
//
// Every text of the list is written as xml_text (valid UTF-8 without the characters XML 1.0
// does not allow). A text longer than max_cell_characters is cut to it and named in
// `cut_warnings` (cell_cut_warning_format, once per organizer and column) by the row's
// "File Name", or by `organizer` when there is no such column.
class WorkbookStream {
  public:
    WorkbookStream(const std::string& path, const std::filesystem::path& target,
                   std::string_view list_sheet_name, const std::vector<std::string>& columns,
                   bool index, bool bold_labels, std::string organizer);
    ~WorkbookStream();
    WorkbookStream(const WorkbookStream&) = delete;
    WorkbookStream& operator=(const WorkbookStream&) = delete;

    // Appends `table`'s rows (its columns are the stream's, in the same order). `Rows` is Table
    // or SpooledTable. False once something failed.
    template <typename Rows>
    bool add_rows(const Rows& table);

    // Sets the widths, copies the extra sheets and closes the workbook (also after a failure).
    WorkbookAttempt finish(ExtraCopy* extra);

    const std::vector<std::string>& cut_warnings() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
