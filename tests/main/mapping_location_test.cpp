// Where the mapping files are read from: the folder of --mappings, the user's configuration
// folder, the program's own, in that order, file by file; the run names the file it read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/batch.h"
#include "main_test_support.h"
#include "printer/print_drake.h"
#include "reading/mapping_file.h"
#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using main_test::read_file;
using main_test::TempFolder;

json bundled_drake() {
    return json::parse(read_file(corvane::mappings_folder() / "drake.json"));
}

// The bundled Drake mapping with its W-2 entries labelled `label`, written to `folder`.
fs::path relabelled_copy(const fs::path& folder, const std::string& label) {
    json mapping = bundled_drake();
    for (auto& [name, form] : mapping.items()) {
        for (auto& field : form["fields"]) {
            if (field["field_name"] == "W-2")
                field["field_name"] = label;
        }
    }
    fs::create_directories(folder);
    std::ofstream(folder / "drake.json") << mapping.dump(2);
    return folder / "drake.json";
}

struct Location {
    const char* name;
    // Lays out the folders under `root`; returns the environment and options of the run and
    // the file that it must read.
    std::function<void(const fs::path& root, std::string& env, std::vector<std::string>& args,
                       fs::path& expected)>
        lay_out;
    std::string w2_label;  // the label of the W-2 entries; "" when the organizers fail
    std::string outcome;   // a piece of the outcome
};

TEST(MappingLocation, EachModeReadsTheFirstFileFoundAndNamesIt) {
    const auto user = [](const fs::path& root) {
        return root / "config" / "corvane-exporter" / "mappings";
    };
    const auto xdg = [](const fs::path& root) {
        return "XDG_CONFIG_HOME=" + fixture::shell_quoted((root / "config").string()) + " ";
    };
    const Location cases[] = {
        {"the program's own",
         [&](const fs::path& root, std::string& env, std::vector<std::string>&, fs::path& file) {
             env = xdg(root);
             file = corvane::mappings_folder() / "drake.json";
         },
         "W-2", "Data exported to"},
        {"the user's folder",
         [&](const fs::path& root, std::string& env, std::vector<std::string>&, fs::path& file) {
             env = xdg(root);
             file = relabelled_copy(user(root), "W-2 (user)");
         },
         "W-2 (user)", "Data exported to"},
        {"the user's folder under HOME",
         [&](const fs::path& root, std::string& env, std::vector<std::string>&, fs::path& file) {
             env = "env -u XDG_CONFIG_HOME HOME=" + fixture::shell_quoted(root.string()) + " ";
             file =
                 relabelled_copy(root / ".config" / "corvane-exporter" / "mappings", "W-2 (home)");
         },
         "W-2 (home)", "Data exported to"},
        {"--mappings before the user's folder",
         [&](const fs::path& root, std::string& env, std::vector<std::string>& args,
             fs::path& file) {
             env = xdg(root);
             relabelled_copy(user(root), "W-2 (user)");
             file = relabelled_copy(root / "option", "W-2 (option)");
             args = {"--mappings", (root / "option").string()};
         },
         "W-2 (option)", "Data exported to"},
        {"--mappings without the product's file",
         [&](const fs::path& root, std::string& env, std::vector<std::string>& args,
             fs::path& file) {
             env = xdg(root);
             file = relabelled_copy(user(root), "W-2 (user)");
             fs::create_directories(root / "option");
             std::ofstream(root / "option" / "lacerte.json") << "{}";
             args = {"--mappings", (root / "option").string()};
         },
         "W-2 (user)", "Data exported to"},
        {"a broken user copy is not passed over",
         [&](const fs::path& root, std::string& env, std::vector<std::string>&, fs::path& file) {
             env = xdg(root);
             fs::create_directories(user(root));
             file = user(root) / "drake.json";
             std::ofstream(file) << "{ \"Taxpayer and Spouse Information\": ";
         },
         "", "config/corvane-exporter/mappings/drake.json' is not valid JSON"},
        {"a copy that lacks a form the reader reads",
         [&](const fs::path& root, std::string& env, std::vector<std::string>&, fs::path& file) {
             env = xdg(root);
             json mapping = bundled_drake();
             mapping.erase("Wages, Pensions and Gambling");
             fs::create_directories(user(root));
             file = user(root) / "drake.json";
             std::ofstream(file) << mapping.dump(2);
         },
         "", "has no form \"S_INC.LD\", which the Drake reader reads"},
    };
    TempFolder organizers;
    printer::print_drake_samples(organizers.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        std::string env;
        std::vector<std::string> args;
        fs::path expected;
        c.lay_out(root.path(), env, args, expected);
        std::string command = env + fixture::shell_quoted(main_test::built_program().string()) +
                              " --folder " + fixture::shell_quoted(organizers.str()) +
                              " --product drake --type csv --no-timestamp --report " +
                              fixture::shell_quoted((root / "run.json").string());
        for (const auto& a : args)
            command += " " + fixture::shell_quoted(a);
        const auto r = fixture::run_shell_command(command);
        EXPECT_NE((r.out + r.err).find(c.outcome), std::string::npos) << r.out << r.err;
        // A broken copy fails every organizer; a lacking form turns the outcome red.
        EXPECT_EQ(r.status, c.w2_label.empty() ? corvane::exit_failed : corvane::exit_strong)
            << r.out << r.err;

        const json report = json::parse(read_file(root / "run.json"));
        EXPECT_EQ(report["mapping"]["path"], expected.string());
        EXPECT_EQ(report["mapping"]["sha256"], corvane::sha256_hex(read_file(expected)));
        // The checklist is read from the same file before the run: a broken copy stops it there,
        // and the report says so.
        if (report["status"] == "failed") {
            EXPECT_NE(c.outcome.find("is not valid JSON"), std::string::npos);
            EXPECT_NE(report["reason"].get<std::string>().find(c.outcome), std::string::npos)
                << report["reason"];
            EXPECT_EQ(report["organizers"], json::array());
            continue;
        }
        std::size_t w2 = 0, others = 0;
        for (const auto& organizer : report["organizers"]) {
            for (const auto& entry : organizer["entries_detail"]) {
                const std::string text = entry["entry"];
                if (text.starts_with("W-2: ") || text.starts_with("W-2 ("))
                    w2 += text.starts_with(c.w2_label + ": ") ? 1 : 1000;
                else
                    ++others;
            }
        }
        if (c.w2_label.empty()) {
            EXPECT_EQ(w2, 0u);  // no W-2 page was read
        } else {
            EXPECT_GT(w2, 0u);
            EXPECT_LT(w2, 1000u) << "a W-2 entry with another label";
        }
        EXPECT_GT(others, 0u);
    }
}

}  // namespace
