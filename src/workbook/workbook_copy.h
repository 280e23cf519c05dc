#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

#include "workbook/workbook_cells.h"

namespace corvane {

// Printed on standard output for each empty sheet of the extra workbook; "{}" is the sheet name.
inline constexpr std::string_view empty_sheet_warning_format =
    "Warning: Sheet '{}' is empty and will be skipped.";

// Longest text a workbook cell holds, in characters.
inline constexpr std::size_t max_cell_characters = 32767;

// What copying the sheets of an extra workbook changed or left out.
struct CopyNotes {
    std::vector<std::string> empty_sheets;     // skipped
    std::vector<std::string> left_out_sheets;  // more sheets than the writer can take at once
    std::uint64_t cut_texts = 0;               // cut to max_cell_characters
    std::uint64_t out_of_range = 0;            // positions outside A1:XFD1048576, left out
    std::uint64_t general_format_cells = 0;    // written without their number format

    bool empty() const {
        return empty_sheets.empty() && left_out_sheets.empty() && cut_texts == 0 &&
               out_of_range == 0 && general_format_cells == 0;
    }
    // One sentence of clauses joined by "; " ("the sheet 'Blank' is empty and was skipped; 2
    // texts longer than 32,767 characters were cut to that length"); empty when nothing.
    std::string text() const;
};

// How many more sheets a constant-memory workbook can take: each holds a temporary file open
// until the workbook is closed, and closing needs a few files of its own.
std::size_t sheet_file_budget();

// Copies the sheets of `book`, in order, into `workbook` after the sheets it has (whose lower-
// case names are in `used_names`): the sheet's own name (`list_sheet_name` gets " (1)"), names that
// clash or that the format refuses are adjusted), every cell at its place with its number format
// (the first row bold), texts as stored, hidden sheets hidden. Empty sheets are skipped (and
// printed on standard output); sheets beyond `sheet_budget` are left out; both are recorded in
// `notes`, as are texts cut to 32,767 characters and cells outside the grid. Returns the first
// error libxlsxwriter reported; the workbook is then unfit to keep.
lxw_error copy_sheets(lxw_workbook* workbook, const SourceWorkbook& book,
                      std::string_view list_sheet_name, std::set<std::string>& used_names,
                      std::size_t sheet_budget, CopyNotes& notes);

// The name of a copied sheet (see copy_sheets); records it in `used_names`.
std::string output_sheet_name(const std::string& source_name, std::string_view list_sheet_name,
                              std::set<std::string>& used_names);

// Lower-case ASCII, as the workbook format compares sheet names.
std::string lower_ascii(std::string text);

}  // namespace corvane
