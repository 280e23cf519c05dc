#include "workbook/xlsx_writer.h"

#include <algorithm>
#include <iostream>
#include <set>

#include <xlsxwriter.h>

#include "base/text.h"
#include "base/utf8.h"
#include "table/spooled_table.h"
#include "table/table.h"
#include "workbook/temporary_output.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr double max_column_width = 255;  // Excel's limit; libxlsxwriter wraps larger widths

struct Formats {
    lxw_format* header = nullptr;
    lxw_format* bold = nullptr;
    lxw_format* date = nullptr;
    lxw_format* date_time = nullptr;
    lxw_format* time = nullptr;
};

lxw_error write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const std::string& text,
                     lxw_format* format = nullptr) {
    if (text.empty())
        return LXW_NO_ERROR;
    return worksheet_write_string(sheet, row, column, text.c_str(), format);
}

// Writes a cell as it is stored: texts as texts (as xml_text), numbers, booleans and dates as
// themselves; `text` replaces the text of a text cell when given.
lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Cell& cell,
                     const Formats& formats, lxw_format* text_format = nullptr,
                     const std::string* text = nullptr) {
    if (cell.is_missing())
        return LXW_NO_ERROR;
    if (cell.is_text())
        return write_text(sheet, row, column, text ? *text : xml_text(cell.text()), text_format);
    if (cell.is_integer()) {
        return worksheet_write_number(sheet, row, column, static_cast<double>(cell.integer()),
                                      text_format);
    }
    if (cell.is_real())
        return worksheet_write_number(sheet, row, column, cell.real_value(), text_format);
    if (cell.is_bool())
        return worksheet_write_boolean(sheet, row, column, cell.bool_value(), text_format);
    const DateTime& d = cell.date_value();
    lxw_datetime value{d.year, d.month, d.day, d.hour, d.minute, d.second};
    lxw_format* format = d.year == 0 && d.month == 0 && d.day == 0 ? formats.time
                         : d.has_time                              ? formats.date_time
                                                                   : formats.date;
    return worksheet_write_datetime(sheet, row, column, &value, format);
}

// A data cell of "Document List" with bold labels, `text` being its text form as the
// workbook holds it: the text before the first ":" in bold, then ":" and the rest regular.
// Without a ":" the text is written as plain text (a number becomes text); with a ":" at
// either end the cell keeps its plain form.
lxw_error write_labelled_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
                              const Cell& cell, const std::string& text, const Formats& formats) {
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return write_text(sheet, row, column, text);
    if (colon == 0 || colon + 1 == text.size())
        return write_cell(sheet, row, column, cell, formats, nullptr, &text);
    std::string label = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    lxw_rich_string_tuple bold_run{formats.bold, label.data()};
    lxw_rich_string_tuple colon_run{nullptr, const_cast<char*>(":")};
    lxw_rich_string_tuple rest_run{nullptr, rest.data()};
    lxw_rich_string_tuple* runs[] = {&bold_run, &colon_run, &rest_run, nullptr};
    const lxw_error error = worksheet_write_rich_string(sheet, row, column, runs, nullptr);
    // libxlsxwriter measures a rich string with its run markup: a text near the cell limit
    // that fits as plain text is written plain rather than lost.
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
        return write_text(sheet, row, column, text);
    return error;
}

std::string lxw_reason(lxw_error error) {
    // Some of libxlsxwriter's texts end in a full stop of their own.
    std::string reason = lxw_strerror(error);
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

// The text of a cell of the list as the workbook holds it: xml_text, cut to the workbook's
// limit. Each cut is recorded once per organizer and column, in the order met.
std::string fit(const std::string& text_form, const std::string& organizer,
                const std::string& column, std::vector<std::string>& warnings) {
    std::string text = xml_text(text_form);
    if (text.size() <= max_cell_characters || character_count(text) <= max_cell_characters)
        return text;
    std::string warning(cell_cut_warning_format);
    warning.replace(warning.find("{}"), 2, organizer);
    warning.replace(warning.find("{}"), 2, column);
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(warning);
    return first_characters(text, max_cell_characters);
}

std::string lxw_message(const fs::path& target, lxw_error error) {
    return save_failure(target, lxw_strerror(error));
}

// Closes a libxlsxwriter workbook that an exception leaves open, freeing it and its files.
struct OpenWorkbook {
    lxw_workbook* workbook;
    ~OpenWorkbook() {
        if (workbook != nullptr)
            workbook_close(workbook);
    }
    lxw_error close() {
        lxw_workbook* w = workbook;
        workbook = nullptr;
        return workbook_close(w);
    }
};

}  // namespace

struct WorkbookStream::State {
    fs::path target;
    std::string sheet_name;
    std::string organizer;
    bool index = false;
    bool bold_labels = false;
    OpenWorkbook open{nullptr};
    lxw_worksheet* sheet = nullptr;
    Formats formats;
    std::set<std::string> used;  // sheet names in lower case
    std::vector<std::string> names;
    std::vector<std::size_t> widest;
    std::size_t file_name_column = 0;  // == names.size(): none
    lxw_row_t next_row = 1;
    lxw_error error = LXW_NO_ERROR;
    std::vector<std::string> cut_warnings;

    bool check(lxw_error e) {
        if (error == LXW_NO_ERROR && e != LXW_NO_ERROR)
            error = e;
        return error == LXW_NO_ERROR;
    }
};

WorkbookStream::WorkbookStream(const std::string& path, const fs::path& target,
                               std::string_view list_sheet_name,
                               const std::vector<std::string>& columns, bool index,
                               bool bold_labels, std::string organizer)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.target = target;
    s.sheet_name = list_sheet_name;
    s.organizer = std::move(organizer);
    s.index = index;
    s.bold_labels = bold_labels;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    s.open.workbook = workbook_new_opt(path.c_str(), &options);
    lxw_workbook* workbook = s.open.workbook;
    if (workbook == nullptr) {
        s.check(LXW_ERROR_MEMORY_MALLOC_FAILED);
        return;
    }

    s.formats.header = workbook_add_format(workbook);
    format_set_bold(s.formats.header);
    s.formats.bold = workbook_add_format(workbook);
    format_set_bold(s.formats.bold);
    s.formats.date = workbook_add_format(workbook);
    format_set_num_format(s.formats.date, "yyyy-mm-dd");
    s.formats.date_time = workbook_add_format(workbook);
    format_set_num_format(s.formats.date_time, "yyyy-mm-dd hh:mm:ss");
    s.formats.time = workbook_add_format(workbook);
    format_set_num_format(s.formats.time, "hh:mm:ss");

    s.used.insert(lower_ascii(s.sheet_name));
    s.sheet = workbook_add_worksheet(workbook, s.sheet_name.c_str());
    // The name is fixed and valid, so the sheet is refused only when its temporary file (in
    // constant-memory mode every sheet has one) cannot be created, or memory runs out.
    if (s.sheet == nullptr) {
        s.check(LXW_ERROR_CREATING_TMPFILE);
        return;
    }
    // Widths are measured while the rows go out and set at the end; the column definitions
    // are written when the workbook is closed.
    const lxw_col_t first = index ? 1 : 0;
    for (std::size_t c = 0; c < columns.size() && s.error == LXW_NO_ERROR; ++c) {
        s.names.push_back(xml_text(columns[c]));
        s.widest.push_back(character_count(s.names.back()));
        s.check(write_text(s.sheet, 0, static_cast<lxw_col_t>(first + c), s.names.back(),
                           s.formats.header));
    }
    s.file_name_column = static_cast<std::size_t>(
        std::find(columns.begin(), columns.end(), "File Name") - columns.begin());
}

WorkbookStream::~WorkbookStream() = default;

const std::vector<std::string>& WorkbookStream::cut_warnings() const {
    return state_->cut_warnings;
}

template <typename Rows>
bool WorkbookStream::add_rows(const Rows& table) {
    State& s = *state_;
    const lxw_col_t first = s.index ? 1 : 0;
    for (std::size_t r = 0; r < table.row_count() && s.error == LXW_NO_ERROR; ++r) {
        const lxw_row_t row = s.next_row++;
        if (s.index) {
            s.check(worksheet_write_number(s.sheet, row, 0, static_cast<double>(row - 1),
                                           s.formats.header));
        }
        const auto& cells = table.row(r);
        const std::string row_organizer = s.file_name_column < cells.size()
                                              ? one_line(cells[s.file_name_column].text_form())
                                              : s.organizer;
        for (std::size_t c = 0; c < cells.size() && s.error == LXW_NO_ERROR; ++c) {
            auto column = static_cast<lxw_col_t>(first + c);
            const Cell& cell = cells[c];
            if (s.bold_labels || cell.is_text()) {
                const std::string text =
                    fit(cell.text_form(), row_organizer, s.names[c], s.cut_warnings);
                s.widest[c] = std::max(s.widest[c], character_count(text));
                s.check(s.bold_labels
                            ? write_labelled_cell(s.sheet, row, column, cell, text, s.formats)
                            : write_cell(s.sheet, row, column, cell, s.formats, nullptr, &text));
            } else {
                s.widest[c] = std::max(s.widest[c], character_count(cell.text_form()));
                s.check(write_cell(s.sheet, row, column, cell, s.formats));
            }
        }
    }
    return s.error == LXW_NO_ERROR;
}

WorkbookAttempt WorkbookStream::finish(ExtraCopy* extra) {
    State& s = *state_;
    const lxw_col_t first = s.index ? 1 : 0;
    for (std::size_t c = 0; c < s.names.size() && s.error == LXW_NO_ERROR; ++c) {
        double width = std::min(static_cast<double>(s.widest[c] + 2), max_column_width);
        auto column = static_cast<lxw_col_t>(first + c);
        s.check(worksheet_set_column(s.sheet, column, column, width, nullptr));
    }

    if (s.error == LXW_NO_ERROR && extra != nullptr && extra->book != nullptr) {
        // Whatever goes wrong with the extra sheets is theirs: the caller writes the list again
        // without them.
        try {
            lxw_error copy_error = copy_sheets(s.open.workbook, *extra->book, s.sheet_name, s.used,
                                               sheet_file_budget(), extra->notes);
            if (copy_error != LXW_NO_ERROR)
                extra->failure =
                    "the workbook writer refused them (" + lxw_reason(copy_error) + ")";
        } catch (const std::bad_alloc&) {
            extra->failure = "there was not enough memory to copy them";
            extra->out_of_memory = true;
        } catch (const std::exception& e) {
            extra->failure = std::string("copying them failed (") + e.what() + ")";
        }
        if (extra->failure) {
            s.open.close();
            return {std::nullopt, true};
        }
    }

    // Closing writes the file and frees the workbook, also after a failure above.
    lxw_error closed = s.open.workbook != nullptr ? s.open.close() : LXW_NO_ERROR;
    if (s.error != LXW_NO_ERROR)
        return {lxw_message(s.target, s.error)};
    if (closed != LXW_NO_ERROR) {
        if (extra != nullptr && extra->book != nullptr) {
            extra->failure =
                "the workbook could not be saved with them (" + lxw_reason(closed) + ")";
            return {std::nullopt, true};
        }
        return {lxw_message(s.target, closed)};
    }
    return {};
}

template bool WorkbookStream::add_rows<Table>(const Table&);
template bool WorkbookStream::add_rows<SpooledTable>(const SpooledTable&);

}  // namespace corvane
