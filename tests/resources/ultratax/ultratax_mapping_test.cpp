// The bundled ultratax.json: the forms the reader dispatches on, the checklist, and field lists
// the reader can actually read.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "reading/mapping_file.h"
#include "resources/zov_ultratax_organizer.h"

namespace {

using Json = corvane::FormMapping;

// An id may stand in the JSON as text or as a number. Text is taken as it is and a number is
// dumped, so "7" and 7 both give 7 and can be compared by their leading characters.
std::string id_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST(UltraTaxMapping, EveryFormNumberOnceIdentityRequiredItemsInTheChecklist) {
    const Json mapping = corvane::load_mapping_file("ultratax.json");
    std::vector<std::string> labels;
    for (const auto& [name, form] : mapping.items())
        labels.push_back(form.at("form_label"));
    // The labels are compared as a sequence, so a repeated, dropped or reordered form fails as
    // well as a wrong number.
    EXPECT_EQ(labels, corvane::ultratax_organizer::form_numbers());

    const auto checklist = corvane::ultratax_organizer::extract_keys_mappings_list();
    ASSERT_EQ(checklist.size(), 16u);
    std::vector<std::string> checklist_labels = corvane::selected_labels([&] {
        std::vector<std::string> values;
        for (const auto& e : checklist)
            values.push_back(e.list_value);
        return values;
    }());
    // The checklist holds the form numbers in order without the first two. The range is built from
    // two calls to form_numbers(), so both must refer to the same container or the iterators would
    // not belong together.
    EXPECT_EQ(checklist_labels,
              (std::vector<std::string>(corvane::ultratax_organizer::form_numbers().begin() + 2,
                                        corvane::ultratax_organizer::form_numbers().end())));
}

// A Form field is read from the one name that begins with its built name, so within a section
// no field id may begin another; Data fields need their point, grouped forms every group.
TEST(UltraTaxMapping, FieldsAreReadableAndGroupsComplete) {
    const Json mapping = corvane::load_mapping_file("ultratax.json");
    for (const auto& [name, form] : mapping.items()) {
        SCOPED_TRACE(name);
        const std::string label = form.at("form_label");
        ASSERT_TRUE(form.contains("fields"));
        ASSERT_FALSE(form.at("fields").empty());
        std::map<std::string, std::vector<std::string>> ids_by_section;
        std::map<std::string, std::set<int>> groups_by_name;
        for (const auto& field : form.at("fields")) {
            const std::string type = field.at("field_type");
            const std::string field_name = field.at("field_name");
            EXPECT_TRUE(type.find("Form") != std::string::npos ||
                        type.find("Data") != std::string::npos)
                << field_name;
            // A type can contain both "Form" and "Data", so the two checks are separate and such a
            // field must satisfy each.
            if (type.find("Form") != std::string::npos) {
                ids_by_section[id_text(field.at("section_id"))].push_back(
                    id_text(field.at("field_id")));
            }
            if (type.find("Data") != std::string::npos) {
                EXPECT_TRUE(field.at("bbox_x").is_number()) << field_name;
                EXPECT_TRUE(field.at("bbox_y").is_number()) << field_name;
            }
            if (field.contains("group_id")) {
                ASSERT_TRUE(field.at("group_id").is_number_integer()) << field_name;
                groups_by_name[field_name].insert(field.at("group_id").get<int>());
            }
        }
        for (const auto& [section, ids] : ids_by_section) {
            for (const auto& a : ids) {
                for (const auto& b : ids) {
                    // Comparing addresses skips only the element itself. Two equal ids at
                    // different positions are still compared, and since each begins the other, a
                    // duplicate fails too.
                    if (&a != &b) {
                        // rfind with position 0 looks at the start of b only: "01" begins "010"
                        // and fails, while "10" inside "010" does not count.
                        EXPECT_NE(b.rfind(a, 0), 0u) << section << ": " << a << " begins " << b;
                    }
                }
            }
        }
        const int groups = label == "38" ? 3 : (label == "10" || label == "11") ? 50 : 0;
        if (groups == 0) {
            // A form outside the three grouped ones must carry no group_id at all.
            EXPECT_TRUE(groups_by_name.empty());
            continue;
        }
        const std::vector<std::string> names =
            label == "38" ? std::vector<std::string>{"EIN", "Entity Number", "Name of Entity"}
                          : std::vector<std::string>{"Description", "Form Type"};
        // The same number of names, with each expected one present, rules out any other grouped
        // name.
        ASSERT_EQ(groups_by_name.size(), names.size());
        for (const auto& n : names) {
            ASSERT_TRUE(groups_by_name.count(n)) << n;
            // Group numbers are distinct integers in a set, so a size of 50 with lowest 1 and
            // highest 50 leaves no gap.
            EXPECT_EQ(groups_by_name[n].size(), static_cast<std::size_t>(groups)) << n;
            EXPECT_EQ(*groups_by_name[n].begin(), 1);
            EXPECT_EQ(*groups_by_name[n].rbegin(), groups);
        }
    }
}

}  // namespace
