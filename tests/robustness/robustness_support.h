#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/main_test_support.h"
#include "printer/print_lacerte.h"

namespace robustness {

using main_test::parse_csv;
using main_test::read_file;
using main_test::TempFolder;

// Prints a small Lacerte organizer with one W-2 page per employer.
inline void print_lacerte(const std::filesystem::path& path, const std::string& last_name,
                          const std::vector<std::string>& employers) {
    printer::LacerteClient client{path.filename().string(), "2023", "Client", {}};
    client.pages.push_back({"Client Information",
                            {{"TP First name and initial", "Ann"}, {"TP Last name", last_name}}});
    printer::LacertePage wages{"Wages, Pensions and Gambling Winnings", {}};
    for (const auto& e : employers)
        wages.values.push_back({"W-2", e});
    client.pages.push_back(wages);
    printer::print_lacerte_organizer(client, path.string());
}

// The outcome of one batch run over a folder: exit status, the two streams, and the rows of
// the written CSV list (one line per organizer; empty when no list was written).
struct RunOutcome : main_test::BatchRun {
    std::vector<std::vector<std::string>> rows;

    // The "Documents" cell of the organizer whose file name (without extension) is `name`.
    std::optional<std::string> documents_of(const std::string& name) const {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() > 8 && rows[i][1] == name)
                return rows[i][8];
        }
        return std::nullopt;
    }
};

inline RunOutcome run_in_process(const TempFolder& folder, const std::string& product) {
    corvane::BatchOptions options;
    options.folder = folder.path().string();
    options.product = product;
    options.file_type = "csv";
    options.layout = "organizer";
    options.timestamp = false;
    RunOutcome r{main_test::run_batch_captured(options), {}};
    const auto list = folder / "Document Request List.csv";
    if (std::filesystem::exists(list))
        r.rows = parse_csv(read_file(list));
    return r;
}

}  // namespace robustness
