// Feeds arbitrary bytes to the extra-sheets workbook reader: it must read sheets or fail with
// WorkbookReadError, never crash or hang.
#include <cstdint>

#include "fuzz_support.h"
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
    return 0;
}
