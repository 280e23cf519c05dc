#pragma once

// Small organizers of each product printed for one client, and batch runs over folders that
// hold them in the shapes of tests/support/pdf_shapes.h.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "reading/organizer_document.h"
#include "resources/zov_cch_organizer.h"
#include "resources/zov_drake_organizer.h"
#include "resources/zov_lacerte_organizer.h"
#include "resources/zov_ultratax_organizer.h"
#include "robustness_support.h"

namespace shapes {

using robustness::TempFolder;
using Path = std::filesystem::path;

// One client of an organizer: names, number, e-mail and the items (W-2 employers).
struct Client {
    std::string first = "Ann";
    std::string last = "Lee";
    std::string number = "17";
    std::vector<std::string> employers = {"Acme Tools"};
    std::string email = "ann@example.net";
};

inline Client other_client() {
    return Client{"Bob", "Ray", "18", {"Bolt Works"}, "bob@example.net"};
}

struct Product {
    std::string name;         // for test names
    std::string batch_name;   // the batch mode's product
    std::string window_text;  // as reasons name it
    std::string identity_form;
    std::function<void(const Path&, const Client&)> print;
    std::function<std::string(corvane::OrganizerDocument&, int)> form_id;
};

inline void print_lacerte(const Path& path, const Client& c) {
    printer::LacerteClient client{path.filename().string(), "2024", "Client " + c.number, {}};
    client.pages.push_back({"Client Information",
                            {{"TP First name and initial", c.first},
                             {"TP Last name", c.last},
                             {"TP E-mail address", c.email}}});
    printer::LacertePage wages{"Wages, Pensions and Gambling Winnings", {}};
    for (const auto& e : c.employers)
        wages.values.push_back({"W-2", e});
    client.pages.push_back(wages);
    printer::print_lacerte_organizer(client, path.string());
}

inline void print_drake(const Path& path, const Client& c) {
    printer::DrakeClient client;
    client.file_name = path.filename().string();
    client.values["Taxpayer and Spouse Information"] = {{"Taxpayer Name", {c.first + " " + c.last}},
                                                        {"Taxpayer Email", {c.email}}};
    client.values["Wages, Pensions and Gambling"] = {{"W-2", c.employers}};
    printer::print_drake_organizer(client, path.string());
}

inline void print_cch(const Path& path, const Client& c) {
    printer::CchClient client;
    client.file_name = path.filename().string();
    client.year = "2024";
    client.client_number = c.number;
    client.items = {printer::cch_info("TP First name and initial", c.first),
                    printer::cch_info("TP Last name", c.last)};
    for (const auto& e : c.employers)
        client.items.push_back(printer::cch_tsj_item("3A", "W2", "T", {e}));
    printer::print_cch_organizer(client, path.string());
}

inline void print_ultratax(const Path& path, const Client& c) {
    printer::UltraTaxClient client;
    client.file_name = path.filename().string();
    client.client_number = c.number;
    client.taxpayer_first_name = c.first;
    client.taxpayer_last_name = c.last;
    client.taxpayer_email = c.email;
    client.employers = c.employers;
    printer::print_ultratax_organizer(client, path.string());
}

inline const std::vector<Product>& products() {
    static const std::vector<Product> all = {
        {"Drake", "drake", "Drake", "S_TPINFO.LD", print_drake, corvane::inspect_drake_form_id},
        {"Cch", "axcess", "CCH Axcess Tax", "3", print_cch, corvane::inspect_cch_form_id},
        {"Lacerte", "lacerte", "Lacerte", "1", print_lacerte, corvane::inspect_lacerte_form_id},
        {"UltraTax", "ultratax", "Ultratax", "1", print_ultratax,
         corvane::inspect_ultratax_form_id},
    };
    return all;
}

inline const Product& product(const std::string& name) {
    for (const auto& p : products()) {
        if (p.name == name)
            return p;
    }
    throw std::invalid_argument("no product " + name);
}

// A file name every product reads the year (CCH) and the client number (Lacerte) from:
// "2024-{number}-{last}.pdf".
inline std::string file_name(const Client& c) {
    return "2024-" + c.number + "-" + c.last + ".pdf";
}

// The 0-based pages of `path` recognised as `form`.
inline std::vector<int> pages_of_form(const Product& p, const Path& path, const std::string& form) {
    corvane::OrganizerDocument doc(path.string());
    std::vector<int> pages;
    for (int n = 0; n < doc.page_count(); ++n) {
        if (p.form_id(doc, n) == form)
            pages.push_back(n);
    }
    return pages;
}

inline int page_count(const Path& path) {
    return corvane::OrganizerDocument(path.string()).page_count();
}

// One batch run (CSV, one line per organizer) with the row of each organizer.
struct Run : robustness::RunOutcome {
    // The whole row of the organizer whose "File Name" is `stem`.
    std::optional<std::vector<std::string>> row_of(const std::string& stem) const {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() > 8 && rows[i][1] == stem)
                return rows[i];
        }
        return std::nullopt;
    }
    // The rows without the "File Name" column, for comparing two runs of one organizer.
    std::vector<std::vector<std::string>> rows_without_file_name() const {
        std::vector<std::vector<std::string>> out;
        for (auto row : rows) {
            if (row.size() > 1)
                row.erase(row.begin() + 1);
            out.push_back(row);
        }
        return out;
    }
};

inline Run run(const TempFolder& folder, const Product& p) {
    return Run{robustness::run_in_process(folder, p.batch_name)};
}

// Prints `client` as `name` in a scratch folder, lets `shape` turn it into `name` in a folder
// of its own, and runs the batch mode over that folder.
inline Run run_shape(const Product& p, const Client& client, const std::string& name,
                     const std::function<void(const Path& in, const Path& out)>& shape,
                     TempFolder& folder) {
    TempFolder scratch;
    p.print(scratch / name, client);
    shape(scratch / name, folder / name);
    return run(folder, p);
}

}  // namespace shapes
