#include "resources/zov_document_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <xlsxwriter.h>

#include "resources/workbook_reader.h"

namespace corvane {

namespace fs = std::filesystem;

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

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

constexpr double max_column_width = 255;  // Excel's limit; libxlsxwriter wraps larger widths

#ifdef _WIN32
constexpr std::string_view line_end = "\r\n";
#else
constexpr std::string_view line_end = "\n";
#endif

std::string error_message(std::string text) {
    return std::string(export_error_prefix) + text;
}

// ---- CSV ------------------------------------------------------------------------------------

void append_csv_field(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// ---- the temporary file beside the target ---------------------------------------------------

mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// A file created under a temporary name in the target's folder, renamed over the target by
// `commit`; removed when not committed.
class TemporaryOutput {
  public:
    // Returns an error message when the folder cannot take the file.
    std::optional<std::string> create(const fs::path& target) {
        target_ = target;
        fs::path folder = target.parent_path();
        if (folder.empty())
            folder = ".";
        std::string pattern = (folder / (".~" + target.filename().string() + ".XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        int fd = mkstemp(buffer.data());
        if (fd < 0) {
            return error_message("Cannot write to the folder '" + folder.string() +
                                 "': " + std::strerror(errno) + ".");
        }
        path_ = buffer.data();
        fd_ = fd;
        struct stat st;
        mode_t mode =
            ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
        if (::fchmod(fd_, mode) != 0)
            return save_error(errno);
        return std::nullopt;
    }

    ~TemporaryOutput() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty() && !committed_)
            ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }

    std::optional<std::string> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return save_error(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // Lets another writer (libxlsxwriter) write the file by name.
    std::optional<std::string> release_handle() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return save_error(errno);
        return std::nullopt;
    }

    // Flushes the file to disk and renames it over the target.
    std::optional<std::string> commit() {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDONLY);
            if (fd_ < 0)
                return save_error(errno);
        }
        if (::fsync(fd_) != 0)
            return save_error(errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return save_error(errno);
        if (std::rename(path_.c_str(), target_.c_str()) != 0)
            return save_error(errno);
        committed_ = true;
        return std::nullopt;
    }

    std::optional<std::string> save_error(int error) const {
        return error_message("The file '" + target_.string() +
                             "' could not be saved: " + std::strerror(error) + ".");
    }

  private:
    fs::path target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes the CSV text to `output` row by row through a buffer.
template <typename Rows>
std::optional<std::string> write_csv(TemporaryOutput& output, const Rows& table, bool index) {
    constexpr std::size_t buffer_size = 1 << 16;
    std::string out;
    out.reserve(buffer_size + 1024);
    bool first = !index;  // the index column has an empty header
    for (const auto& name : table.columns()) {
        if (!first)
            out.push_back(',');
        first = false;
        append_csv_field(out, name);
    }
    out += line_end;
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        first = true;
        if (index) {
            out += std::to_string(r);
            first = false;
        }
        for (const auto& cell : table.row(r)) {
            if (!first)
                out.push_back(',');
            first = false;
            append_csv_field(out, cell.text_form());
        }
        out += line_end;
        if (out.size() >= buffer_size) {
            if (auto failure = output.write_all(out))
                return failure;
            out.clear();
        }
    }
    return output.write_all(out);
}

// ---- XLSX -----------------------------------------------------------------------------------

struct Formats {
    lxw_format* header = nullptr;
    lxw_format* bold = nullptr;
    lxw_format* date = nullptr;
    lxw_format* date_time = nullptr;
    lxw_format* time = nullptr;
};

lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Cell& cell,
                     const Formats& formats, lxw_format* text_format = nullptr) {
    if (cell.is_missing())
        return LXW_NO_ERROR;
    if (cell.is_text()) {
        if (cell.text().empty())
            return LXW_NO_ERROR;
        return worksheet_write_string(sheet, row, column, cell.text().c_str(), text_format);
    }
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

// A data cell of "Document List" with bold labels: the text before the first ":" in bold,
// then ":" and the rest regular. Without a ":" the text form is written as plain text (a
// number becomes text); with a ":" at either end the cell keeps its plain form.
lxw_error write_labelled_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
                              const Cell& cell, const Formats& formats) {
    std::string text = cell.text_form();
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        if (text.empty())
            return LXW_NO_ERROR;
        return worksheet_write_string(sheet, row, column, text.c_str(), nullptr);
    }
    if (colon == 0 || colon + 1 == text.size())
        return write_cell(sheet, row, column, cell, formats);
    std::string label = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    lxw_rich_string_tuple bold_run{formats.bold, label.data()};
    lxw_rich_string_tuple colon_run{nullptr, const_cast<char*>(":")};
    lxw_rich_string_tuple rest_run{nullptr, rest.data()};
    lxw_rich_string_tuple* runs[] = {&bold_run, &colon_run, &rest_run, nullptr};
    return worksheet_write_rich_string(sheet, row, column, runs, nullptr);
}

std::string lower_ascii(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Cuts `text` to at most `limit` characters, never inside a character.
std::string truncate_characters(std::string text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// A name the workbook format accepts: no []:*?/\, no apostrophe at either end, 1 to 31
// characters. Names that Excel itself wrote pass unchanged.
std::string valid_sheet_name(std::string name) {
    for (auto& c : name) {
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos)
            c = '_';
    }
    while (!name.empty() && name.front() == '\'')
        name.erase(name.begin());
    while (!name.empty() && name.back() == '\'')
        name.pop_back();
    name = truncate_characters(name, 31);
    return name.empty() ? std::string("Sheet") : name;
}

// The output name of a copied sheet: "Document List" becomes "Document List (1)"; any name
// that would clash (sheet names are compared without regard to case) gets " (n)".
std::string output_sheet_name(const std::string& source_name, std::set<std::string>& used) {
    const std::string name = valid_sheet_name(source_name);
    std::string candidate = name == document_list_sheet_name ? name + " (1)" : name;
    for (int n = 1; used.count(lower_ascii(candidate)) != 0; ++n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        candidate = truncate_characters(name, 31 - suffix.size()) + suffix;
    }
    used.insert(lower_ascii(candidate));
    return candidate;
}

std::string lxw_message(const fs::path& target, lxw_error error) {
    // Some of libxlsxwriter's texts end in a full stop of their own.
    std::string reason = lxw_strerror(error);
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return error_message("The workbook '" + target.string() + "' could not be saved: " + reason +
                         ".");
}

// Writes the whole workbook to `path`; returns the first failure. Every sheet is written row by
// row in order, so libxlsxwriter's constant-memory mode keeps only the current row in memory
// (strings are then stored inline instead of in a shared-string table).
template <typename Rows>
std::optional<std::string> write_workbook(const std::string& path, const fs::path& target,
                                          const Rows& table, bool index, bool bold_labels,
                                          const std::vector<WorkbookSheet>& extra) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (workbook == nullptr)
        return lxw_message(target, LXW_ERROR_MEMORY_MALLOC_FAILED);

    lxw_error error = LXW_NO_ERROR;
    auto check = [&](lxw_error e) {
        if (error == LXW_NO_ERROR && e != LXW_NO_ERROR)
            error = e;
        return error == LXW_NO_ERROR;
    };

    Formats formats;
    formats.header = workbook_add_format(workbook);
    format_set_bold(formats.header);
    formats.bold = workbook_add_format(workbook);
    format_set_bold(formats.bold);
    formats.date = workbook_add_format(workbook);
    format_set_num_format(formats.date, "yyyy-mm-dd");
    formats.date_time = workbook_add_format(workbook);
    format_set_num_format(formats.date_time, "yyyy-mm-dd hh:mm:ss");
    formats.time = workbook_add_format(workbook);
    format_set_num_format(formats.time, "hh:mm:ss");

    std::set<std::string> used{lower_ascii(std::string(document_list_sheet_name))};
    lxw_worksheet* sheet =
        workbook_add_worksheet(workbook, std::string(document_list_sheet_name).c_str());
    // The name is fixed and valid, so the sheet is refused only when its temporary file (in
    // constant-memory mode every sheet has one) cannot be created, or memory runs out.
    if (sheet == nullptr)
        check(LXW_ERROR_CREATING_TMPFILE);

    const lxw_col_t first = index ? 1 : 0;
    const auto& columns = table.columns();
    if (sheet != nullptr) {
        // Widths are measured while the rows go out and set afterwards; the column definitions
        // are written when the workbook is closed.
        std::vector<std::size_t> widest;
        for (std::size_t c = 0; c < columns.size() && error == LXW_NO_ERROR; ++c) {
            widest.push_back(character_count(columns[c]));
            check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(first + c),
                                         columns[c].c_str(), formats.header));
        }
        for (std::size_t r = 0; r < table.row_count() && error == LXW_NO_ERROR; ++r) {
            auto row = static_cast<lxw_row_t>(r + 1);
            if (index)
                check(
                    worksheet_write_number(sheet, row, 0, static_cast<double>(r), formats.header));
            const auto& cells = table.row(r);
            for (std::size_t c = 0; c < cells.size() && error == LXW_NO_ERROR; ++c) {
                auto column = static_cast<lxw_col_t>(first + c);
                widest[c] = std::max(widest[c], character_count(cells[c].text_form()));
                check(bold_labels ? write_labelled_cell(sheet, row, column, cells[c], formats)
                                  : write_cell(sheet, row, column, cells[c], formats));
            }
        }
        for (std::size_t c = 0; c < columns.size() && error == LXW_NO_ERROR; ++c) {
            double width = std::min(static_cast<double>(widest[c] + 2), max_column_width);
            auto column = static_cast<lxw_col_t>(first + c);
            check(worksheet_set_column(sheet, column, column, width, nullptr));
        }
    }

    for (const auto& source : extra) {
        if (error != LXW_NO_ERROR)
            break;
        if (source.is_empty()) {
            std::string warning(empty_sheet_warning_format);
            warning.replace(warning.find("{}"), 2, source.name);
            std::cout << warning << std::endl;
            continue;
        }
        std::string name = output_sheet_name(source.name, used);
        lxw_worksheet* copy = workbook_add_worksheet(workbook, name.c_str());
        if (copy == nullptr) {
            check(LXW_ERROR_SHEETNAME_ALREADY_USED);
            break;
        }
        for (std::size_t c = 0; c < source.header.size() && error == LXW_NO_ERROR; ++c) {
            check(write_cell(copy, 0, static_cast<lxw_col_t>(c), source.header[c], formats,
                             formats.header));
        }
        const Table& rows = *source.rows;
        for (std::size_t r = 0; r < rows.row_count() && error == LXW_NO_ERROR; ++r) {
            const auto& cells = rows.row(r);
            for (std::size_t c = 0; c < cells.size() && error == LXW_NO_ERROR; ++c) {
                check(write_cell(copy, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                 cells[c], formats));
            }
        }
    }

    // Closing writes the file and frees the workbook, also after a failure above.
    lxw_error closed = workbook_close(workbook);
    if (error != LXW_NO_ERROR)
        return lxw_message(target, error);
    if (closed != LXW_NO_ERROR)
        return lxw_message(target, closed);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> document_list::organizer_data_to_excel(
    const std::string& file_path, const Table& override_dataframe, bool index,
    const std::string& file_type, const std::optional<std::string>& extra_sheets,
    bool bold_labels) const {
    const bool csv = file_type == "csv";
    const fs::path target = file_path + (csv ? ".csv" : ".xlsx");

    // A file held open by a spreadsheet program (or otherwise not writable) is left alone.
    std::error_code ec;
    if (fs::exists(target, ec)) {
        std::FILE* probe = std::fopen(target.c_str(), "ab");
        if (probe == nullptr)
            return std::string(file_is_open_message);
        std::fclose(probe);
    }
    // A link is followed: the file it points to is replaced, the link stays.
    fs::path destination = target;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            destination = resolved;
    }

    const bool use_override = override_dataframe.row_count() > 0;

    std::vector<WorkbookSheet> extra;
    std::optional<std::string> warning;
    if (!csv && extra_sheets.has_value() && !extra_sheets->empty()) {
        try {
            extra = read_workbook(*extra_sheets);
        } catch (const WorkbookReadError& e) {
            warning = std::string(export_warning_prefix) + "The sheets of '" +
                      fs::path(*extra_sheets).filename().string() + "' were not copied because " +
                      e.what() + ". The document list was written without them.";
        }
    }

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
        auto failure = use_override ? write_workbook(output.path(), target, override_dataframe,
                                                     index, bold_labels, extra)
                                    : write_workbook(output.path(), target, documents, index,
                                                     bold_labels, extra);
        if (failure)
            return failure;
    }
    if (auto failure = output.commit())
        return failure;
    return warning;
}

}  // namespace corvane
