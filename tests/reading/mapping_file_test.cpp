/*
 * Checks how mapping files, JSON objects with one member per form, are loaded, how their optional
 * forms become a checklist, and how the user's choice decides which pages are read. Tests that
 * need a file write it through MappingFolder, which redirects the lookup, and then load it by its
 * bare name. The checklist gives texts such as "W-2 | Form 3", the label is cut back out of a
 * selected text, and a page's form id is compared with that label. The redirect holds for the
 * whole process, so two MappingFolder objects must not live at once.
 */
#include "reading/mapping_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "reading/program_paths.h"
#include "support/temp_folder.h"

namespace {

using corvane::ChecklistEntry;
using corvane::MappingError;

// Points the mapping lookup at a temporary folder for the test's life.
class MappingFolder {
  public:
    // folder_ is built before this body runs and destroyed after the destructor's body, so the
    // lookup never points at a folder that is already gone.
    MappingFolder() { corvane::set_mappings_folder_override(folder_.path()); }
    // An empty path brings back the default folder beside the program.
    ~MappingFolder() { corvane::set_mappings_folder_override({}); }
    std::string write(const std::string& name, const std::string& json) {
        return folder_.write(name, json);
    }
    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    fixture::TempFolder folder_;
};

// Gives the text of the MappingError, or "no failure" when the list was made. Any other exception
// type passes through and fails the calling test.
std::string failure_of(const std::string& file, const std::string& key = "form_label") {
    try {
        corvane::extract_keys_mappings_list(file, key);
    } catch (const MappingError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(MappingFileTest, LoadKeepsFormsInFileOrder) {
    MappingFolder folder;
    // The names are in reverse alphabetical order, so a JSON type that sorts its keys would fail
    // here.
    folder.write("drake.json", R"({"Zeta": {"form_label": "Z", "required": true},
                                   "Alpha": {"form_label": "A", "required": false, "order": 1}})");
    const auto mapping = corvane::load_mapping_file("drake.json");
    std::vector<std::string> names;
    for (const auto& [name, form] : mapping.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha"}));
    // The mapping is const, and operator[] on a const JSON object requires the key to exist.
    EXPECT_EQ(mapping["Alpha"]["form_label"], "A");
}

// Each load sees the file as it is now: an edit between two organizers takes effect for the
// next one, also when the size stays the same, and a broken file fails every time it is loaded.
TEST(MappingFileTest, EveryLoadReadsTheFileAsItIsNow) {
    MappingFolder folder;
    const auto label_of_a = [] {
        return corvane::load_mapping_file("lacerte.json")["A"]["form_label"].get<std::string>();
    };
    folder.write("lacerte.json", R"({"A": {"form_label": "11"}})");
    EXPECT_EQ(label_of_a(), "11");
    EXPECT_EQ(label_of_a(), "11");
    folder.write("lacerte.json", R"({"A": {"form_label": "12"}})");
    EXPECT_EQ(label_of_a(), "12");
    // The closing brace of the outer object is left out, which makes the file malformed.
    folder.write("lacerte.json", R"({"A": {"form_label": "12"})");
    EXPECT_THROW(label_of_a(), MappingError);
    EXPECT_THROW(label_of_a(), MappingError);
    // The repaired file loads again, so an earlier failure is not remembered either.
    folder.write("lacerte.json", R"({"A": {"form_label": "11"}})");
    EXPECT_EQ(label_of_a(), "11");
}

// Required forms are skipped; the rest are sorted by order, keeping their file-order id.
TEST(MappingFileTest, ChecklistSortedByOrderWithFileOrderIds) {
    // A is required and gets no id. The ids count the optional forms in file order, so B has 0 and
    // C has 1; sorting by order then puts C (1) before B (2), and each keeps its id.
    MappingFolder folder;
    folder.write("cch.json", R"({"A": {"form_label": "LA", "required": true},
                                 "B": {"form_label": "LB", "required": false, "order": 2},
                                 "C": {"form_label": "LC", "required": false, "order": 1}})");
    const auto list = corvane::extract_keys_mappings_list("cch.json", "form_label");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].list_value, "C | LC");
    EXPECT_FALSE(list[0].required_value);
    EXPECT_EQ(list[1].id, 0);
    EXPECT_EQ(list[1].list_value, "B | LB");
}

TEST(MappingFileTest, EqualOrderKeepsFileOrderAndLacerteUsesFormId) {
    // The three forms with order 5 must stay in file order, so the sort has to be stable. The
    // order may be a fraction: 2.5 brings W-2 to the front, and the ids read 1, 0, 2, 3.
    MappingFolder folder;
    folder.write("lacerte.json",
                 R"({"K-1 1065": {"form_id": "Form 31", "required": false, "order": 5},
                                     "W-2": {"form_id": "Form 3", "required": false, "order": 2.5},
                                     "K-1 1120S": {"form_id": "Form 32", "required": false, "order": 5},
                                     "1099-R": {"form_id": "Form 4", "required": false, "order": 5}})");
    const auto list = corvane::extract_keys_mappings_list("lacerte.json", "form_id");
    std::vector<std::string> values;
    std::vector<int> ids;
    for (const auto& e : list) {
        values.push_back(e.list_value);
        ids.push_back(e.id);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"W-2 | Form 3", "K-1 1065 | Form 31",
                                                "K-1 1120S | Form 32", "1099-R | Form 4"}));
    EXPECT_EQ(ids, (std::vector<int>{1, 0, 2, 3}));
}

TEST(MappingFileTest, AllRequiredGivesEmptyChecklist) {
    MappingFolder folder;
    folder.write("ultratax.json", R"({"Info": {"form_label": "1", "required": true}})");
    EXPECT_TRUE(corvane::extract_keys_mappings_list("ultratax.json", "form_label").empty());
}

// A null value and an absent key fail with the same text. One bad form fails the whole list, even
// after a valid one.
TEST(MappingFileTest, MissingOrNullRequiredFailsWithTheExactMessage) {
    MappingFolder folder;
    folder.write("null.json", R"({"Ok": {"form_label": "1", "required": false, "order": 1},
                                  "Schedule C": {"form_label": "C", "required": null, "order": 2}})");
    folder.write("absent.json", R"({"Dependents": {"form_label": "D", "order": 2}})");
    EXPECT_EQ(
        failure_of("null.json"),
        "Required value for key 'Schedule C' does not exist in the mapping. Please make sure it "
        "is added correctly to the json mappings files.");
    EXPECT_EQ(
        failure_of("absent.json"),
        "Required value for key 'Dependents' does not exist in the mapping. Please make sure it "
        "is added correctly to the json mappings files.");
}

// Broken files fail with a message that names the file (and the form where there is one).
TEST(MappingFileTest, BrokenFilesNameTheFileAndForm) {
    MappingFolder folder;
    folder.write("malformed.json", R"({"A": {"form_label": "1", "required": true,})");
    // An order is needed only for an optional form; required forms are left out of the sorted list
    // and do without one.
    folder.write("no_order.json", R"({"Rentals": {"form_label": "R", "required": false}})");
    // Valid JSON, but not an object of forms, so it must be refused all the same.
    folder.write("array.json", R"([1, 2])");
    folder.write("text_required.json", R"({"Rentals": {"form_label": "R", "required": "yes"}})");
    struct Case {
        const char* file;
        std::vector<std::string> named;
    } cases[] = {{"malformed.json", {"malformed.json", "not valid JSON"}},
                 {"missing.json", {"missing.json"}},
                 {"no_order.json", {"no_order.json", "'Rentals'", "order"}},
                 {"array.json", {"array.json"}},
                 {"text_required.json", {"text_required.json", "'Rentals'"}}};
    for (const auto& c : cases) {
        const auto message = failure_of(c.file);
        ASSERT_NE(message, "no failure") << c.file;
        for (const auto& part : c.named)
            EXPECT_NE(message.find(part), std::string::npos) << message;
    }
}

// The text is split at " | " and the second piece is taken: "K-1 | Form | 31" gives "Form",
// without the rest. A text without the separator is its own label.
TEST(MappingFileTest, SelectedLabelsTakeTheSecondPiece) {
    EXPECT_EQ(corvane::selected_labels({"W-2 | S_W2.LD", "K-1 | Form | 31", "Plain"}),
              (std::vector<std::string>{"S_W2.LD", "Form", "Plain"}));
    EXPECT_TRUE(corvane::selected_labels({}).empty());
}

// S_INFO belongs to a required form and to an optional one; the required one is enough to have the
// page read, although S_INFO is not selected. Labels compare with their case, so "s_w2" does not
// match the selected "S_W2", and an empty id matches no form.
TEST(MappingFileTest, RequiredOrSelectedPageRule) {
    const auto mapping = nlohmann::ordered_json::parse(
        R"({"Info": {"form_label": "S_INFO", "required": true},
            "W-2": {"form_label": "S_W2", "required": false, "order": 1},
            "Dup optional": {"form_label": "S_INFO", "required": false, "order": 2},
            "1099": {"form_label": "S_99", "required": false, "order": 3}})");
    const std::vector<std::string> selected = {"S_W2"};
    struct Case {
        const char* id;
        bool read;
    } cases[] = {{"S_INFO", true}, {"S_W2", true}, {"S_99", false}, {"", false}, {"s_w2", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::page_is_required_or_selected(mapping, c.id, selected, "form_label"),
                  c.read)
            << c.id;
    }
    // With nothing selected, an optional form is not read.
    EXPECT_FALSE(corvane::page_is_required_or_selected(mapping, "S_W2", {}, "form_label"));
}

// The mapping files are found beside the program, whatever the working folder is.
TEST(MappingFileTest, DefaultFolderIsBesideTheProgram) {
    corvane::set_mappings_folder_override({});
    const auto before = corvane::mappings_folder();
    fixture::TempFolder elsewhere;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    const auto after = corvane::mappings_folder();
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the temporary folder goes out of scope.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(before, after);
    EXPECT_EQ(before, corvane::program_folder() / "mappings");
}

}  // namespace
