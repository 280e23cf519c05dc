// Feeds arbitrary bytes to the extra-sheets workbook: the reader must read sheets or fail with
// WorkbookReadError, never crash or hang; and copied into a written list, whatever the bytes,
// the list is written (a warning or a note at most, never an error) and the result reads back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "resources/zov_document_list.h"
#include "workbook/workbook_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = fuzz::write_input("input.xlsx", data, size);
    try {
        auto sheets = corvane::read_workbook(path.string());
        for (const auto& sheet : sheets) {
            if (sheet.rows)
                (void)sheet.rows->to_string();
        }
    } catch (const corvane::WorkbookReadError&) {
    }

    // Small limits keep each input quick; the logic is the same at any size.
    corvane::document_list list;
    list.extra_workbook_limits.max_cells = 100'000;
    list.extra_workbook_limits.max_inflated_bytes = 16ull << 20;
    list.add_row(corvane::Table::from_rows({{corvane::Cell("W-2: Acme")}}, {"Documents"}));
    const auto output = fuzz::scratch_folder() / "output";
    auto result =
        list.organizer_data_to_excel(output.string(), corvane::Table(), false, "xlsx", path);
    if (result && result->rfind(std::string(corvane::export_warning_prefix), 0) != 0 &&
        result->rfind(std::string(corvane::export_note_prefix), 0) != 0)
        std::abort();  // an error: the list was not written
    auto written = corvane::read_workbook(output.string() + ".xlsx");
    if (written.empty() || written[0].name != "Document List" || !written[0].rows ||
        written[0].rows->row_count() != 1)
        std::abort();
    return 0;
}
