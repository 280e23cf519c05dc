/*
 * Copies the stored cells of a SourceWorkbook into a workbook being written with libxlsxwriter.
 * copy_sheets walks the sheets in order, skips or leaves out some, takes a free name from
 * output_sheet_name, then sends each cell through CopyFormats for its format and write_stored_cell
 * for its value. The lower-case names in used_names carry over from sheet to sheet. What is
 * altered or dropped is counted in one CopyNotes, which text() words for the user.
 * sheet_file_budget works out a sheet limit from the files that can still be opened.
 */
#include "workbook/workbook_copy.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <string_view>

namespace corvane {

namespace {

// Files that closing a workbook, and the rest of the program, may still need.
constexpr std::size_t reserved_files = 32;
// Distinct number formats given to copied cells; beyond it cells are written as General.
constexpr std::size_t max_copied_formats = 10000;

// Works from the right, so an inserted comma does not shift a position still to be used: 1234567
// becomes 1234,567 and then 1,234,567.
std::string with_separators(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'"; past five names the rest are counted.
std::string quoted_list(const std::vector<std::string>& names) {
    constexpr std::size_t shown = 5;
    std::string out;
    const std::size_t listed = names.size() > shown ? shown : names.size();
    for (std::size_t i = 0; i < listed; ++i) {
        // With six names the loop ends at i = 4, where i + 1 is 5 and not 6, so " and " is left
        // for the tail that counts the rest.
        if (i > 0)
            out += i + 1 == names.size() ? " and " : ", ";
        out += "'" + names[i] + "'";
    }
    if (names.size() > shown)
        out += " and " + with_separators(names.size() - shown) + " more";
    return out;
}

bool is_escape_at(std::string_view text, std::size_t i) {
    // The length test comes first, as it keeps the reads up to text[i + 6] within the view.
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
        return false;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!std::isxdigit(static_cast<unsigned char>(text[k])))
            return false;
    }
    return true;
}

// The stored form of a text: a "_xHHHH_" that is part of the text itself gets its underscore
// escaped ("_x005F_"), or a spreadsheet program would read it as the escaped character.
std::string stored_form(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each position is tested, because the closing underscore of one escape can open the next.
    // "_x0041_" becomes "_x005F_x0041_", six characters longer.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_escape_at(text, i))
            out += "_x005F";
        out.push_back(text[i]);
    }
    return out;
}

// The text to write for a cell and whether it had to be cut: at most 32,767 characters as the
// writer counts them, which is after escaping.
std::pair<std::string, bool> cell_text(std::string_view source) {
    std::string text = xml_text(source);
    bool cut = false;
    std::string stored = stored_form(text);
    std::size_t length = character_count(stored);
    while (length > max_cell_characters) {
        cut = true;
        std::size_t keep = character_count(text) - (length - max_cell_characters);
        // The unescaped text is cut and then escaped again, because cutting the stored form could
        // split an escape. A plain text of 32,770 characters is 3 over, so its first 32,767 are
        // kept.
        text = first_characters(text, keep);
        stored = stored_form(text);
        length = character_count(stored);
    }
    return {std::move(stored), cut};
}

// The error values a workbook cell can hold; each is written as a formula giving that error.
bool is_error_value(std::string_view text) {
    static constexpr std::string_view errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                  "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};
    for (auto e : errors) {
        if (text == e)
            return true;
    }
    return false;
}

// A name the workbook format accepts: no []:*?/\, no apostrophe at either end, 1 to 31
// characters. Names that Excel itself wrote pass unchanged.
std::string valid_sheet_name(std::string name) {
    name = xml_text(name);
    for (auto& c : name) {
        // The bytes of a multi-byte UTF-8 character are all 0x80 or above and match neither test;
        // without the cast, a signed char would make them negative and so below 0x20.
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20)
            c = '_';
    }
    while (!name.empty() && name.front() == '\'')
        name.erase(name.begin());
    while (!name.empty() && name.back() == '\'')
        name.pop_back();
    name = first_characters(name, 31);
    // A name made of apostrophes alone is empty by now, and a sheet needs a name.
    return name.empty() ? std::string("Sheet") : name;
}

// libxlsxwriter formats made for the copied cells, by number format and boldness.
class CopyFormats {
  public:
    CopyFormats(lxw_workbook* workbook, const SourceWorkbook& book, CopyNotes& notes)
        : workbook_(workbook), book_(book), notes_(notes) {}

    // Makes a format at first use and hands the same one to later cells with that index and
    // boldness. Null means the default format. The index must lie within book_.formats, or at()
    // throws std::out_of_range.
    lxw_format* get(std::uint32_t index, bool bold) {
        auto key = std::make_pair(index, bold);
        auto it = made_.find(key);
        // The iterator is tested, not the pointer, because null is a valid stored result.
        if (it != made_.end())
            return it->second;
        const NumberFormat& format = book_.formats.at(index);
        if (made_.size() >= max_copied_formats) {
            if (format.id != 0 || !format.code.empty())
                ++notes_.general_format_cells;
            return get(0, bold);
        }
        lxw_format* made = nullptr;
        if (bold || format.id != 0 || !format.code.empty()) {
            made = workbook_add_format(workbook_);
            if (made == nullptr)
                throw std::bad_alloc();
            if (bold)
                format_set_bold(made);
            // A format code wins over the id. An id alone must fit the 8-bit parameter, hence the
            // bound of 256.
            if (!format.code.empty())
                format_set_num_format(made, xml_text(format.code).c_str());
            else if (format.id > 0 && format.id < 256)
                format_set_num_format_index(made, static_cast<std::uint8_t>(format.id));
        }
        made_.emplace(key, made);
        return made;
    }

  private:
    lxw_workbook* workbook_;
    const SourceWorkbook& book_;
    CopyNotes& notes_;
    // The workbook owns these formats and frees them when it is closed, so nothing is released
    // here.
    std::map<std::pair<std::uint32_t, bool>, lxw_format*> made_;
};

// Writes one cell by its kind and returns libxlsxwriter's result. The cell must come from `book`,
// since its format and text refer to that workbook's tables; `format` may be null.
lxw_error write_stored_cell(lxw_worksheet* sheet, const SourceWorkbook& book,
                            const StoredCell& cell, lxw_format* format, CopyNotes& notes) {
    const lxw_row_t row = cell.row;
    const lxw_col_t column = cell.column;
    switch (cell.kind) {
        case StoredKind::number: {
            double value = cell.number;
            // The output counts days from 1899-12-30; a date of the 1904 system moves with it.
            if (book.date1904 && book.formats.at(cell.format).shows_date)
                value += days_1900_to_1904;
            return worksheet_write_number(sheet, row, column, value, format);
        }
        case StoredKind::boolean:
            return worksheet_write_boolean(sheet, row, column, cell.number != 0, format);
        case StoredKind::error: {
            std::string_view error = book.texts.get(cell.text);
            if (is_error_value(error)) {
                // The error is also passed as the formula's result, so a program that does not
                // recalculate still shows it: "#N/A" is stored with the formula "=#N/A".
                std::string formula = "=" + std::string(error);
                return worksheet_write_formula_str(sheet, row, column, formula.c_str(), format,
                                                   std::string(error).c_str());
            }
            // An error text outside the list may not be a valid formula, so it is written as plain
            // text.
            [[fallthrough]];
        }
        case StoredKind::text: {
            auto [text, cut] = cell_text(book.texts.get(cell.text));
            if (cut)
                ++notes.cut_texts;
            // An empty text leaves a cell only when there is a format to show; otherwise nothing
            // is written and that counts as success.
            if (text.empty())
                return format != nullptr ? worksheet_write_blank(sheet, row, column, format)
                                         : LXW_NO_ERROR;
            return worksheet_write_string(sheet, row, column, text.c_str(), format);
        }
    }
    return LXW_NO_ERROR;
}

}  // namespace

// The cast matters: tolower is undefined for the negative values that bytes above 0x7F have as
// signed chars.
std::string lower_ascii(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Tries the cleaned name, then adds " (1)", " (2)" and so on until the lower-case form is new. The
// suffix counts towards the 31 characters: " (1)" takes four and leaves 27. Each try starts from
// `name`, so suffixes do not pile up.
std::string output_sheet_name(const std::string& source_name, std::string_view list_sheet_name,
                              std::set<std::string>& used_names) {
    const std::string name = valid_sheet_name(source_name);
    std::string candidate = name == list_sheet_name ? name + " (1)" : name;
    for (int n = 1; used_names.count(lower_ascii(candidate)) != 0; ++n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        candidate = first_characters(name, 31 - suffix.size()) + suffix;
    }
    used_names.insert(lower_ascii(candidate));
    return candidate;
}

std::string CopyNotes::text() const {
    std::vector<std::string> clauses;
    if (empty_sheets.size() == 1)
        clauses.push_back("the sheet " + quoted_list(empty_sheets) + " is empty and was skipped");
    else if (!empty_sheets.empty())
        clauses.push_back("the sheets " + quoted_list(empty_sheets) +
                          " are empty and were skipped");
    if (!left_out_sheets.empty()) {
        clauses.push_back(with_separators(left_out_sheets.size()) +
                          " sheets were left out, more than the workbook can take at once (from " +
                          quoted_list({left_out_sheets.front()}) + " on)");
    }
    if (cut_texts > 0) {
        // The limit is spelled out in this text and must be changed along with
        // max_cell_characters.
        clauses.push_back(with_separators(cut_texts) +
                          (cut_texts == 1 ? " text was" : " texts were") +
                          " cut to 32,767 characters, the most a cell holds");
    }
    if (out_of_range > 0) {
        clauses.push_back(
            with_separators(out_of_range) + (out_of_range == 1 ? " cell lies" : " cells lie") +
            " outside A1:XFD1048576 and " + (out_of_range == 1 ? "was" : "were") + " left out");
    }
    if (general_format_cells > 0) {
        clauses.push_back(with_separators(general_format_cells) +
                          (general_format_cells == 1 ? " cell was" : " cells were") +
                          " written without its number format");
    }
    std::string out;
    for (const auto& clause : clauses)
        out += (out.empty() ? "" : "; ") + clause;
    return out;
}

// With 100 files left the budget is 68 sheets; with 32 or fewer it is 0. SIZE_MAX stands for no
// known limit.
std::size_t sheet_file_budget() {
    const std::optional<std::size_t> left = platform::files_left_to_open();
    if (!left)
        return SIZE_MAX;
    return *left > reserved_files ? *left - reserved_files : 0;
}

// An error ends the copy at once; the sheets, names and notes added until then stay.
lxw_error copy_sheets(lxw_workbook* workbook, const SourceWorkbook& book,
                      std::string_view list_sheet_name, std::set<std::string>& used_names,
                      std::size_t sheet_budget, CopyNotes& notes) {
    CopyFormats formats(workbook, book, notes);
    std::size_t added = 0;
    for (const auto& source : book.sheets) {
        // Counted before the sheet can be skipped, so cells outside the grid are reported for
        // empty sheets too.
        if (source.cells)
            notes.out_of_range += source.cells->out_of_range;
        if (source.is_empty()) {
            std::string warning(empty_sheet_warning_format);
            // The format must keep its "{}": without it find gives npos and replace throws
            // std::out_of_range.
            warning.replace(warning.find("{}"), 2, source.name);
            std::cout << warning << std::endl;
            notes.empty_sheets.push_back(source.name);
            continue;
        }
        // Empty sheets were dealt with above and use up none of the budget. With a budget of 2,
        // the third sheet that holds cells and those after it are left out.
        if (added == sheet_budget) {
            notes.left_out_sheets.push_back(source.name);
            continue;
        }
        std::string name = output_sheet_name(source.name, list_sheet_name, used_names);
        lxw_worksheet* copy = workbook_add_worksheet(workbook, name.c_str());
        if (copy == nullptr)
            return LXW_ERROR_CREATING_TMPFILE;
        ++added;
        if (source.visibility != SheetVisibility::visible)
            worksheet_hide(copy);
        // In constant-memory mode libxlsxwriter writes a row out once a later one begins, so the
        // cells must be stored in row order.
        for (const auto& cell : source.cells->cells) {
            lxw_format* format = formats.get(cell.format, cell.row == 0);
            if (lxw_error error = write_stored_cell(copy, book, cell, format, notes))
                return error;
        }
    }
    return LXW_NO_ERROR;
}

}  // namespace corvane
