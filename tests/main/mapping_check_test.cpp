/*
 * Runs the mapping check command in this process and compares its exit status and printed text
 * with what each prepared mapping should give. The tests take a bundled JSON mapping, damage it in
 * memory, write it as a copy into a temporary folder and pass the copy's path to the check. Two
 * tests also print organizers first, so that the check can count on how many pages a field finds
 * its value. Reading through a copy of the mapping is a setting of the whole process, so it must
 * be withdrawn before a later check can read the bundled files.
 */
#include "main/mapping_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/products.h"
#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"
#include "reading/mapping_file.h"

namespace {

using json = nlohmann::ordered_json;
using main_test::lines_of;
using main_test::TempFolder;

// The two streams are kept apart because the tests look for mapping problems and hit rates in
// `out`, but for the reason of a usage error in `err`.
struct CheckRun {
    int status = 0;
    std::string out, err;
};

// Without `file` the product's bundled mapping is checked; `against` names a folder of printed
// organizers and adds the hit rates to the output. The command writes to string streams, so no
// child process is needed and the text can be searched afterwards.
CheckRun check(const std::string& product, const std::optional<std::string>& file,
               const std::optional<std::string>& against = std::nullopt) {
    std::ostringstream out, err;
    CheckRun run;
    run.status = corvane::check_mapping_command(product, file, against, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Reads the file anew at each call, so a caller may damage the result freely. The ordered JSON
// type keeps the forms in file order and puts an added form last. A file that cannot be opened
// leaves nothing to parse, and the parse error then fails the test.
json bundled(const std::string& file) {
    std::ifstream in(corvane::mappings_folder() / file);
    return json::parse(in);
}

// Every bundled mapping matches its reader.
TEST(MappingCheck, BundledMappingsHaveNoProblems) {
    for (const char* product : {"axcess", "prosystem", "drake", "lacerte", "ultratax"}) {
        SCOPED_TRACE(product);
        // No path is given here, so the files under test are the bundled ones and not a copy.
        const auto run = check(product, std::nullopt);
        EXPECT_EQ(run.status, corvane::exit_strong) << run.out << run.err;
        EXPECT_NE(run.out.find("No problems found."), std::string::npos) << run.out;
    }
}

// Broken copies of the bundled mappings: each problem is found and named.
TEST(MappingCheck, BrokenCopiesAreFound) {
    // One row per kind of damage. `damage` changes the parsed mapping in place through its
    // reference, and the field numbers it uses count from 0 in the bundled file, so reordering
    // fields there can make a row damage a different field.
    struct Case {
        const char* name;
        const char* product;
        const char* file;
        std::function<void(json&)> damage;
        const char* expected;  // a piece of the problem's line
    } cases[] = {
        {"a dispatched form id missing", "axcess", "cch.json",
         [](json& m) { m.erase("Wages, Salaries and Tips (W-2)"); },
         "the reader reads form id \"3A\", which no form carries"},
        {"a form the reader never reads", "axcess", "cch.json",
         [](json& m) {
             // The added form has a label, a `required` value, an `order` and a list of fields,
             // which leaves its label, one that the reader does not ask for, as the problem to
             // find.
             m["Foreign Accounts"] = {{"form_label", "22"},
                                      {"required", false},
                                      {"order", 20},
                                      {"fields", json::array()}};
         },
         "form id \"22\" is never read"},
        {"a field without a point", "axcess", "cch.json",
         [](json& m) { m["Taxpayer and Spouse Information"]["fields"][1].erase("Label"); },
         "no point"},
        {"a point beside the page", "axcess", "cch.json",
         [](json& m) { m["Wages, Salaries and Tips (W-2)"]["fields"][3]["Label"]["bbox_x"] = 700; },
         "point (700, 148) lies outside the page (612 x 792)"},
        {"a label carried twice", "prosystem", "cch.json",
         [](json& m) {
             // The copy is a new key and so comes after the original in the ordered mapping. That
             // is why the problem is expected to name the original as the form "before it".
             m["W-2 copy"] = m["Wages, Salaries and Tips (W-2)"];
             m["W-2 copy"]["order"] = 30;
         },
         "form id \"3A\" is carried by 'Wages, Salaries and Tips (W-2)' before it"},
        {"an identity field renamed", "axcess", "cch.json",
         [](json& m) {
             m["Taxpayer and Spouse Information"]["fields"][1]["field_name"] = "TP Surname";
         },
         "no field named \"TP Last name\", which the writer reads"},
        {"required as text", "axcess", "cch.json",
         [](json& m) { m["Taxpayer and Spouse Information"]["required"] = "yes"; },
         "'required' is \"yes\", not true or false"},
        {"a presence field without its type", "axcess", "cch.json",
         [](json& m) { m["Miscellaneous Income"]["fields"][0].erase("field_type"); },
         "no text 'field_type'"},
        {"a Drake field without its id", "drake", "drake.json",
         [](json& m) { m["Wages, Pensions and Gambling"]["fields"][2].erase("field_id"); },
         "no text 'field_id'"},
        {"a Drake schedule without its entity field", "drake", "drake.json",
         [](json& m) {
             // The check looks for a name that contains "Business Name", so the loop renames all
             // the fields of the form; one matching name left over would satisfy it.
             for (auto& f : m["Business Income (Schedule C)"]["fields"])
                 f["field_name"] = "Gross receipts";
         },
         "no field named with \"Business Name\""},
        {"required missing", "lacerte", "lacerte.json",
         [](json& m) { m["Farm Income (Schedule F)"].erase("required"); }, "no 'required'"},
        {"an optional form without order", "lacerte", "lacerte.json",
         [](json& m) { m["Farm Income (Schedule F)"].erase("order"); },
         "optional form without a numeric 'order'"},
        {"a Lacerte identity name only on no page", "lacerte", "lacerte.json",
         [](json& m) { m["Client Information"]["fields"][5]["field_name"] = "TP Email"; },
         "no field named \"TP E-mail address\""},
        {"an UltraTax amount below a portrait page", "ultratax", "ultratax.json",
         [](json& m) { m["Business Income (Schedule C)"]["fields"][0]["bbox_y"] = 800; },
         "lies outside the page (612 x 792)"},
        {"an UltraTax broker field renamed", "ultratax", "ultratax.json",
         [](json& m) {
             // Here just the fields with "Broker" in their name are renamed. The others keep their
             // names, so the form stays filled and lacks nothing but its entity field.
             for (auto& f : m["Consolidated Brokerage Statement (1099-B)"]["fields"]) {
                 if (f["field_name"].get<std::string>().find("Broker") != std::string::npos)
                     f["field_name"] = "Firm";
             }
         },
         "no field named with \"Broker Name\""},
        {"an UltraTax form field without its section", "ultratax", "ultratax.json",
         [](json& m) { m["Wages, Salaries and Tips (W-2)"]["fields"][0].erase("section_id"); },
         "no 'section_id' for its form field"},
    };
    // The folder and the mapping are made afresh in each round, so damage from one row cannot add
    // to that of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        json mapping = bundled(c.file);
        c.damage(mapping);
        const auto path = folder.write("copy.json", mapping.dump(2));
        const auto run = check(c.product, path);
        // A mapping that can be read but has problems gives `exit_failed`; `exit_usage` is kept
        // for input that is no mapping, as the next test shows.
        EXPECT_EQ(run.status, corvane::exit_failed) << run.out << run.err;
        // Looks for a piece of the text and not for the whole output, because one damage may bring
        // further problem lines with it.
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("No problems found."), std::string::npos);
    }
    // The readers of the process read the bundled files again afterwards.
    EXPECT_EQ(check("axcess", std::nullopt).status, corvane::exit_strong);
}

// A file that is no mapping at all, or none at all, is a usage error.
TEST(MappingCheck, NotAMappingIsAUsageError) {
    // The rows go from the outside in: text that does not parse, then valid JSON of the wrong
    // outer type, then an object whose form is not an object itself.
    struct Case {
        const char* name;
        const char* content;
        const char* expected;
    } cases[] = {
        {"not JSON", "{\"Forms\": ", "is not valid JSON"},
        {"a list", "[1, 2]", "must hold one JSON object"},
        {"a form that is a number", "{\"W-2\": 5}", "form 'W-2' must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto run = check("lacerte", folder.write("lacerte-copy.json", c.content));
        EXPECT_EQ(run.status, corvane::exit_usage);
        // The reason is expected on the error stream, unlike the problems of a readable mapping,
        // which go to standard output.
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    }
    // Nothing is written into this folder, so both paths taken from it lead nowhere: one as the
    // mapping file, one as the folder of organizers. Between them stands a product name that the
    // command does not accept.
    TempFolder folder;
    EXPECT_EQ(check("lacerte", folder.file("absent.json")).status, corvane::exit_usage);
    EXPECT_EQ(check("gosystem", std::nullopt).status, corvane::exit_usage);
    EXPECT_EQ(check("lacerte", std::nullopt, folder.file("no-folder")).status, corvane::exit_usage);
}

// A small Lacerte folder: the rates follow from what was printed on each page.
std::vector<printer::LacerteClient> hit_clients() {
    using printer::LacertePage;
    const char* info = "Client Information";
    const char* business = "Business Income (Schedule C)";
    // The values are chosen for their rates. There are three information pages: "TP E-mail
    // address" is on two of them, which is not mostly missing, and "SP First name and initial" on
    // one, which is. Schedule C also has three pages, one from Able and two from Cole, while Dunn
    // has none, so pages per form and organizers are counted apart.
    return {
        {"Org-1001-Able.pdf",
         "2024",
         "",
         {LacertePage{info,
                      {{"TP First name and initial", "Ann"},
                       {"TP Last name", "Able"},
                       {"TP E-mail address", "ann@example.com"},
                       {"SP First name and initial", "Bob"}}},
          LacertePage{business, {{"No.", "1"}, {"Business Name", "Able Bakery"}}}}},
        {"Org-1002-Cole.pdf",
         "2024",
         "",
         {LacertePage{info, {{"TP First name and initial", "Cat"}, {"TP Last name", "Cole"}}},
          LacertePage{business, {{"No.", "1"}, {"Business Name", "Cole Cafe"}}},
          LacertePage{
              business,
              {{"No.", "2"}, {"Business Name", "Cole Catering"}, {"Business code", "722320"}}}}},
        {"Org-1003-Dunn.pdf",
         "2024",
         "",
         {LacertePage{info,
                      {{"TP First name and initial", "Dan"},
                       {"TP Last name", "Dunn"},
                       {"TP E-mail address", "dan@example.com"}}}}},
    };
}

// The pages of each form and, per field, the pages that print a value on it: the k-th value
// of a name lands on the k-th field of that name.
std::map<std::string, std::pair<int, std::vector<int>>> printed_rates(
    const std::vector<printer::LacerteClient>& clients, const json& mapping) {
    // Maps a form name to its page count and to one counter per field, in the order of the
    // mapping's field list. A form that no client prints gets no entry, which the caller takes as
    // zero pages.
    std::map<std::string, std::pair<int, std::vector<int>>> rates;
    for (const auto& client : clients) {
        for (const auto& page : client.pages) {
            // `at` throws when a client uses a form name that the mapping lacks, so a misspelt
            // form in the test data fails the test instead of being counted as a new form.
            const auto& fields = mapping.at(page.form_name).at("fields");
            auto& [pages, found] = rates[page.form_name];
            // Fills in zeros at the first page of a form. On later pages the size is already right
            // and the counts so far stay as they are.
            found.resize(fields.size(), 0);
            ++pages;
            // Starts again for each page, since a name's values are dealt out to its fields page
            // by page.
            std::map<std::string, int> seen;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::string name = fields[i].at("field_name");
                const int rank = seen[name]++;
                int values = 0;
                for (const auto& [value_name, value] : page.values)
                    values += value_name == name && !value.empty();
                // `rank` counts from 0 among the fields of the same name. With two fields "W-2"
                // and one value on the page, the first has rank 0 and is counted (1 > 0), the
                // second has rank 1 and is not (1 > 1 is false).
                found[i] += values > rank ? 1 : 0;
            }
        }
    }
    return rates;
}

// Reads the given mapping copy for the duration of a test.
struct MappingCopy {
    // The override belongs to the process and not to this object, so it stays in force until the
    // destructor withdraws it.
    explicit MappingCopy(const std::string& path) {
        corvane::set_mapping_file_override("lacerte.json", path);
    }
    // Runs on leaving the scope, also when a failed ASSERT returns early from the test, so that
    // later tests read the bundled mapping again.
    ~MappingCopy() { corvane::set_mapping_file_override("lacerte.json", {}); }
};

// Works out the expected counts from the printed values with `printed_rates`, compares them with
// `hits_over_folder` for the bundled and the moved mapping, then checks the marks in the command's
// own output.
TEST(MappingCheck, HitRatesOverAPrintedFolder) {
    TempFolder folder;
    const auto clients = hit_clients();
    for (const auto& client : clients)
        printer::print_lacerte_organizer(client, folder.file(client.file_name));
    const json mapping = bundled("lacerte.json");
    const auto expected = printed_rates(clients, mapping);
    const auto* product = corvane::product_for_batch_name("lacerte");
    ASSERT_NE(product, nullptr);

    // One point moved 20 points right of its line finds nothing on any page.
    json moved = mapping;
    moved["Client Information"]["fields"][5]["Label"]["bbox_x"] =
        moved["Client Information"]["fields"][5]["Label"]["bbox_x"].get<double>() + 20;
    // Confirms that number 5 is the e-mail field, because the expected counts below set `found[5]`
    // to zero by that number.
    ASSERT_EQ(moved["Client Information"]["fields"][5]["field_name"], "TP E-mail address");
    // A folder of its own keeps the mapping copy out of the folder of organizers that is read.
    TempFolder copies;
    const auto moved_path = copies.write("lacerte-moved.json", moved.dump());

    struct Case {
        const char* name;
        json mapping;
        std::optional<std::string> file;
    } cases[] = {{"bundled", mapping, std::nullopt}, {"moved", moved, moved_path}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<MappingCopy> copy;
        // Built in place on purpose: assigning a temporary would run the temporary's destructor,
        // which would withdraw the override before the folder is read.
        if (c.file)
            copy.emplace(*c.file);
        // The mapping is passed in for the list of forms and fields, while the reader takes its
        // points from the overridden file. The two must agree, hence the pair `mapping` and `file`
        // in each row.
        const auto hits = corvane::hits_over_folder(*product, c.mapping, folder.location());
        EXPECT_EQ(hits.organizers, 3);
        EXPECT_TRUE(hits.not_read.empty());
        // Forms without a page are reported too, so the sizes match although just two forms were
        // printed.
        ASSERT_EQ(hits.forms.size(), mapping.size());
        for (const auto& form : hits.forms) {
            auto want = expected.find(form.form);
            if (want == expected.end()) {
                EXPECT_EQ(form.pages, 0) << form.form;
                continue;
            }
            EXPECT_EQ(form.pages, want->second.first) << form.form;
            std::vector<int> found = want->second.second;
            // Moving one field's point changes that field's count alone; the page counts and the
            // other fields must stay as printed.
            if (c.file && form.form == "Client Information")
                found[5] = 0;
            EXPECT_EQ(form.found, found) << form.form;
        }
        // The first page of each form, to render.
        for (const auto& form : hits.forms) {
            // Able's organizer comes first and prints the information page before the Schedule C
            // page, so it gives the example for both forms, as pages 1 and 2.
            if (form.form == "Client Information") {
                EXPECT_EQ(form.example_file, "Org-1001-Able.pdf");
                EXPECT_EQ(form.example_page, 1);
            } else if (form.form == "Business Income (Schedule C)") {
                EXPECT_EQ(form.example_file, "Org-1001-Able.pdf");
                EXPECT_EQ(form.example_page, 2);
            } else {
                EXPECT_EQ(form.example_file, "") << form.form;
            }
        }
    }
    // In the moved copy the field is marked broken; on the bundled mapping it is not, and the
    // rates never change the exit status.
    const auto bundled_run = check("lacerte", std::nullopt, folder.str());
    const auto moved_run = check("lacerte", moved_path, folder.str());
    EXPECT_EQ(bundled_run.status, corvane::exit_strong);
    EXPECT_EQ(moved_run.status, corvane::exit_strong);
    // Finds a row of the rates that has the field's name between spaces and ends with the mark.
    // Lines that put the name in quotes, as the list of broken fields does, do not match.
    auto marked = [](const std::string& out, const std::string& field, const std::string& mark) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" " + field + " ") != std::string::npos && line.ends_with("  " + mark))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(marked(moved_run.out, "TP E-mail address", "<-- broken")) << moved_run.out;
    EXPECT_FALSE(marked(bundled_run.out, "TP E-mail address", "<-- broken")) << bundled_run.out;
    EXPECT_FALSE(marked(bundled_run.out, "TP E-mail address", "empty on most pages"))
        << bundled_run.out;
    // SP fields are printed on one page of three in both: empty, not broken.
    EXPECT_TRUE(marked(bundled_run.out, "SP First name and initial", "empty on most pages"))
        << bundled_run.out;
}

// The limit is more than half of the pages. One found of two leaves exactly half empty and is not
// marked, one of three leaves two empty and is. A form without pages, 0 of 0, is not marked
// either.
TEST(MappingCheck, MostlyMissing) {
    struct Case {
        int found, pages;
        bool marked;
    } cases[] = {{0, 0, false}, {0, 1, true}, {1, 2, false}, {1, 3, true}, {2, 3, false}};
    for (const auto& c : cases)
        EXPECT_EQ(corvane::mostly_missing(c.found, c.pages), c.marked) << c.found << "/" << c.pages;
}

}  // namespace

namespace {

// Over each product's printed samples: a point moved off its value or a form field id renamed
// is listed as broken, first, named exactly and with the text nearest its point; the fields
// that are only empty are not; a folder with no page of the product is said to be so.
TEST(MappingCheck, BrokenFieldsOverTheSamples) {
    struct Case {
        const char* name;
        const char* product;
        const char* file;
        std::function<void(const std::filesystem::path&)> print;
        std::function<void(json&)> damage;
        std::vector<std::string> broken;  // the start of each broken field's line, in order
        const char* nearest;              // a piece of the first broken line ("" for none)
        // Broken fields leave the status at `exit_strong`; it becomes `exit_failed` when the
        // folder holds no page of the product.
        int status;
    } cases[] = {
        {"bundled CCH",
         "axcess",
         "cch.json",
         printer::print_cch_samples,
         [](json&) {},
         {},
         "",
         corvane::exit_strong},
        {"two UltraTax points moved 30 points",
         "ultratax",
         "ultratax.json",
         printer::print_ultratax_samples,
         [](json& m) {
             // The expected line follows from the move: the text has its corner at y 134, the
             // point goes to 164, and so the nearest text is reported 30 points away. The line
             // counts fields from 1, hence "#4".
             for (auto& f : m["Business Income (Schedule C)"]["fields"]) {
                 if (f["field_name"] == "Gross Receipts or Sales")
                     f["bbox_y"] = f["bbox_y"].get<double>() + 30;
             }
             auto& k1 = m["Partnership, S Corporation, Estate and Trust Information (K-1)"];
             // Moved sideways this time, from x 130 to 160, so that a shift along either axis is
             // covered.
             k1["fields"][0]["bbox_x"] = k1["fields"][0]["bbox_x"].get<double>() + 30;
         },
         {"  Business Income (Schedule C) (\"28\"), field #4 \"Gross Receipts or Sales\", point "
          "bottom_right (560, 164): finds nothing on ",
          "  Partnership, S Corporation, Estate and Trust Information (K-1) (\"38\"), field #1 "
          "\"Entity Number\" (group 1), point bottom_right (160, 110): finds nothing on "},
         "has its corner at (560, 134), 30 points away",
         corvane::exit_strong},
        {"a Drake field id renamed",
         "drake",
         "drake.json",
         printer::print_drake_samples,
         [](json& m) {
             // This field is found by its id and not by a point, so its line has other words and
             // no nearest text to name.
             m["Wages, Pensions and Gambling"]["fields"][0]["field_id"] = "W2_01.EMPLOYEE";
         },
         {"  Wages, Pensions and Gambling (\"S_INC.LD\"), field #1 \"W-2\" (field id "
          "W2_01.EMPLOYEE): "
          "no form field of the organizers matches it"},
         "",
         corvane::exit_strong},
        {"a Lacerte point 6 points below its line",
         "lacerte",
         "lacerte.json",
         printer::print_lacerte_samples,
         [](json& m) {
             // A reference, so that the change reaches the mapping. The small step from y 120 to
             // 126 shows that 6 points are already enough to miss the line.
             auto& label = m["Wages, Pensions and Gambling Winnings"]["fields"][1]["Label"];
             label["bbox_y"] = label["bbox_y"].get<double>() + 6;
         },
         {"  Wages, Pensions and Gambling Winnings (\"10, 13.1, 13.2\"), field #2 \"W-2\", point "
          "top_left (70, 126): finds nothing on "},
         "has its corner at (70, 120), 6 points away",
         corvane::exit_strong},
        {"an empty folder",
         "lacerte",
         "lacerte.json",
         [](const std::filesystem::path&) {},
         [](json&) {},
         {},
         "",
         corvane::exit_failed},
        {"another product's organizers",
         "lacerte",
         "lacerte.json",
         printer::print_drake_samples,
         [](json&) {},
         {},
         "",
         corvane::exit_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder organizers, copies;
        c.print(organizers.path());
        json mapping = bundled(c.file);
        c.damage(mapping);
        const auto run = check(c.product, copies.write(c.file, mapping.dump(2)), organizers.str());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const auto lines = lines_of(run.out);
        // The summary is read from `lines.back()` further down, which needs at least one line.
        ASSERT_FALSE(lines.empty());

        std::vector<std::string> broken;
        // Both start one past the last line, meaning "not found", and `std::min` then keeps the
        // first match.
        std::size_t first_broken = lines.size(), first_rate = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The two wordings belong to the two ways of finding a field: by a point on the page,
            // or by the id of a form field.
            if (lines[i].find(": finds nothing on ") != std::string::npos ||
                lines[i].find(": no form field of ") != std::string::npos) {
                broken.push_back(lines[i]);
                first_broken = std::min(first_broken, i);
            }
            // A row of the rates ends with its percentage or has two spaces and a mark after it.
            if (lines[i].ends_with("%") || lines[i].find("%  ") != std::string::npos)
                first_rate = std::min(first_rate, i);
        }
        // Must stop the test when the counts differ, because the next loop uses the same number
        // for both lists.
        ASSERT_EQ(broken.size(), c.broken.size()) << run.out;
        for (std::size_t i = 0; i < broken.size(); ++i)
            EXPECT_EQ(broken[i].rfind(c.broken[i], 0), 0u) << broken[i];
        if (*c.nearest) {
            EXPECT_NE(broken.front().find(c.nearest), std::string::npos) << broken.front();
        }
        if (!broken.empty()) {
            EXPECT_LT(first_broken, first_rate);  // the broken fields come first
        }

        const std::string& last = lines.back();
        if (c.status == corvane::exit_failed) {
            EXPECT_EQ(last.rfind("No page of " + organizers.str(), 0), 0u) << last;
        } else {
            // The wording follows the count: "1 broken field over", but "0 broken fields over" and
            // "2 broken fields over".
            EXPECT_EQ(last.rfind(std::to_string(c.broken.size()) + (c.broken.size() == 1
                                                                        ? " broken field over "
                                                                        : " broken fields over "),
                                 0),
                      0u)
                << last;
            EXPECT_NE(last.find(" recognised pages"), std::string::npos) << last;
        }
        // Each broken field's row of the rates is marked; no other row is.
        const auto marked = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.ends_with("<-- broken");
        });
        // `count_if` gives a signed number; the cast avoids comparing it with an unsigned size.
        EXPECT_EQ(static_cast<std::size_t>(marked), c.broken.size());
    }
}

}  // namespace
