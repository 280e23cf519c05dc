// Mapping files that break the rules the bundled ones keep, put in a copy of the mappings
// folder: each gives a clear message naming the file, or the entries the readers define, and
// never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "reading/mapping_file.h"
#include "robustness_support.h"

namespace {

using robustness::print_lacerte;
using robustness::read_file;
using robustness::RunOutcome;
using robustness::TempFolder;

constexpr const char* wages_form = "Wages, Pensions and Gambling Winnings";

// Points the readers at a copy of the bundled mapping files for the test's life.
class MappingCopy {
  public:
    MappingCopy() {
        for (const auto& e : std::filesystem::directory_iterator(corvane::mappings_folder()))
            std::filesystem::copy(e.path(), folder_ / e.path().filename());
        corvane::set_mappings_folder_override(folder_.path());
    }
    ~MappingCopy() { corvane::set_mappings_folder_override({}); }

    std::filesystem::path path(const std::string& name) const { return folder_ / name; }
    std::string text(const std::string& name) const { return read_file(path(name)); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    }
    void edit(const std::string& name, const std::function<void(nlohmann::ordered_json&)>& f) {
        auto json = nlohmann::ordered_json::parse(text(name));
        f(json);
        write(name, json.dump(2));
    }

  private:
    TempFolder folder_;
};

enum class Expect {
    message,  // no list; the message on standard output holds `detail`
    entries,  // the list is written; the organizer's documents hold `detail`, and not `absent`
};

struct MappingCase {
    std::string name;
    std::function<void(MappingCopy&)> change;
    Expect expect;
    std::string detail;
    std::string absent;
};

std::vector<MappingCase> mapping_cases() {
    return {
        {"FormWithoutFields",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) { j[wages_form].erase("fields"); });
         },
         Expect::entries, "", "Acme"},
        {"FieldWithoutLabel",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) {
                 for (auto& f : j[wages_form]["fields"])
                     f.erase("Label");
             });
         },
         Expect::entries, "", "Acme"},
        {"RequiredGivenAsString",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) { j[wages_form]["required"] = "false"; });
         },
         Expect::message, "'required' that is not true or false", ""},
        {"NotJson", [](MappingCopy& m) { m.write("lacerte.json", "{\"Client Information\": {"); },
         Expect::message, "is not valid JSON", ""},
        // The later of two members of the same name is the one that counts.
        {"DuplicateMemberNames",
         [](MappingCopy& m) {
             auto text = m.text("lacerte.json");
             const auto end = text.rfind('}');
             text.insert(end, ", \"" + std::string(wages_form) +
                                  "\": {\"form_id\": \"10\", \"required\": false, \"order\": 4, "
                                  "\"fields\": []}\n");
             m.write("lacerte.json", text);
         },
         Expect::entries, "", "Acme"},
    };
}

class BadMappingFile : public testing::TestWithParam<MappingCase> {};

TEST_P(BadMappingFile, GivesAClearMessageOrTheDefinedEntries) {
    const MappingCase& c = GetParam();
    MappingCopy mappings;
    c.change(mappings);
    TempFolder folder;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});

    const RunOutcome r = robustness::run_in_process(folder, "lacerte");

    switch (c.expect) {
        case Expect::message:
            EXPECT_NE(r.status, corvane::exit_strong);
            EXPECT_NE((r.out + r.err).find(c.detail), std::string::npos) << r.out << r.err;
            EXPECT_NE((r.out + r.err).find("lacerte.json"), std::string::npos) << r.out << r.err;
            EXPECT_EQ(folder.names(), std::vector<std::string>{"Org-7-Lee.pdf"});
            break;
        case Expect::entries: {
            ASSERT_EQ(r.status, corvane::exit_strong) << r.out << r.err;
            const auto documents = r.documents_of("Org-7-Lee");
            ASSERT_TRUE(documents.has_value()) << r.out;
            EXPECT_NE(documents->find(c.detail), std::string::npos) << *documents;
            EXPECT_EQ(documents->find(c.absent), std::string::npos) << *documents;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadMappingFile, testing::ValuesIn(mapping_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
