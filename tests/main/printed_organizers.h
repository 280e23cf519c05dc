#pragma once

// Small organizers printed for each product, in the shapes the run treats differently.

#include <functional>
#include <string>
#include <vector>

#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"

namespace main_test::printed {

// What an organizer printed for a case holds.
enum class Shape {
    one_item,   // the identity and one W-2, year 2024
    late_year,  // the same with the year 2025
    no_year,    // the same without a year where the reader looks for it
    no_item,    // the identity alone, year 2024
};

inline void print_lacerte(const TempFolder& folder, const std::string& file, Shape shape) {
    printer::LacerteClient client{file, "2024", "Client " + file, {}};
    if (shape == Shape::late_year)
        client.year = "2025";
    if (shape != Shape::no_year) {
        // Without form "1" Lacerte finds no year.
        client.pages.push_back({"Client Information",
                                {{"TP First name and initial", "Ann"}, {"TP Last name", "Lee"}}});
    }
    if (shape != Shape::no_item)
        client.pages.push_back({"Wages, Pensions and Gambling Winnings", {{"W-2", "Acme"}}});
    printer::print_lacerte_organizer(client, (folder / file).string());
}

// A Lacerte organizer of `year` with its identity and one W-2 for each of `employers`.
inline void print_lacerte_wages(const TempFolder& folder, const std::string& file,
                                const std::vector<std::string>& employers,
                                const std::string& year = "2023") {
    printer::LacerteClient client{file, year, "Client", {}};
    client.pages.push_back(
        {"Client Information", {{"TP First name and initial", "Ann"}, {"TP Last name", "Lee"}}});
    printer::LacertePage wages{"Wages, Pensions and Gambling Winnings", {}};
    for (const auto& e : employers)
        wages.values.push_back({"W-2", e});
    client.pages.push_back(wages);
    printer::print_lacerte_organizer(client, (folder / file).string());
}

inline void print_drake(const TempFolder& folder, const std::string& file, Shape shape) {
    printer::DrakeClient client;
    client.file_name = file;
    client.year = shape == Shape::late_year ? "2025" : shape == Shape::no_year ? "" : "2024";
    client.values["Taxpayer and Spouse Information"] = {{"Taxpayer Name", {"Ann Lee"}}};
    if (shape != Shape::no_item)
        client.values["Wages, Pensions and Gambling"] = {{"W-2", {"Acme"}}};
    printer::print_drake_organizer(client, (folder / file).string());
}

inline void print_cch(const TempFolder& folder, const std::string& file, Shape shape) {
    printer::CchClient client;
    client.file_name = file;
    client.year = shape == Shape::late_year ? "2025" : "2024";
    client.client_number = "17";
    client.items = {printer::cch_info("TP First name and initial", "ANN"),
                    printer::cch_info("TP Last name", "LEE")};
    if (shape != Shape::no_item)
        client.items.push_back(printer::cch_tsj_item("3A", "W2", "T", {"Acme"}));
    printer::print_cch_organizer(client, (folder / file).string());
}

inline void print_ultratax(const TempFolder& folder, const std::string& file, Shape shape) {
    printer::UltraTaxClient client;
    client.file_name = file;
    client.year = shape == Shape::late_year ? "2025" : "2024";
    client.client_number = "17";
    client.taxpayer_first_name = "Ann";
    client.taxpayer_last_name = "Lee";
    if (shape != Shape::no_item)
        client.employers = {"Acme"};
    printer::print_ultratax_organizer(client, (folder / file).string());
}

struct Product {
    std::string name;  // the batch mode's product
    std::function<void(const TempFolder&, const std::string&, Shape)> print;
    std::string good_file;  // a file name the product reads its client number from
    std::string case_file;
};

inline const Product lacerte{"lacerte", print_lacerte, "Org-1-Good.pdf", "Org-2-Case.pdf"};
inline const Product drake{"drake", print_drake, "good.pdf", "case.pdf"};
inline const Product axcess{"axcess", print_cch, "2024 X1 Good.pdf", "2024 X2 Case.pdf"};
inline const Product prosystem{"prosystem", print_cch, "2024 X1 Good.pdf", "2024 X2 Case.pdf"};
inline const Product ultratax{"ultratax", print_ultratax, "good.pdf", "case.pdf"};

}  // namespace main_test::printed
