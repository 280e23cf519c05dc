// Mapping files that break the rules the bundled ones keep, put in a copy of the mappings
// folder: each gives a clear message naming the file, or the entries the readers define, and
// never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_ultratax.h"
#include "reading/mapping_file.h"
#include "robustness_support.h"

namespace {

using robustness::print_lacerte;
using robustness::read_file;
using robustness::RunOutcome;
using robustness::TempFolder;

constexpr const char* interest_form = "Interest and Dividend Income";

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

// What a run over two organizers gives: Lee's has a W-2 page, Fox's an interest page, and
// the mapping of the interest page is the one changed.
struct MappingCase {
    std::string name;
    std::function<void(MappingCopy&)> change;
    int status;
    bool list_written;    // Lee's row with "Acme" is in the list
    bool fox_read;        // Fox's row with "First Bank" is in the list
    std::string message;  // a text of standard output or standard error ("": none)
};

std::string with_member_added(std::string json, const std::string& member) {
    const auto end = json.rfind('}');
    json.insert(end, ", " + member + "\n");
    return json;
}

std::vector<MappingCase> mapping_cases() {
    using corvane::exit_failed;
    // The line names the organizer whose reading failed.
    const std::string reading_error = "Error: Org-9-Fox.pdf: Mapping file 'lacerte.json': form '" +
                                      std::string(interest_form) + "'";
    return {
        {"FormWithoutFields",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) { j[interest_form].erase("fields"); });
         },
         exit_failed, true, false, reading_error + " has no 'fields' list."},
        {"FieldWithoutLabel",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) {
                 for (auto& f : j[interest_form]["fields"])
                     f.erase("Label");
             });
         },
         exit_failed, true, false,
         "Error: Org-9-Fox.pdf: Mapping file 'lacerte.json': every field of form '" +
             std::string(interest_form) + "' needs a 'field_name' and a 'Label' point."},
        {"RequiredGivenAsString",
         [](MappingCopy& m) {
             m.edit("lacerte.json", [](auto& j) { j[interest_form]["required"] = "false"; });
         },
         exit_failed, false, false,
         "Mapping file 'lacerte.json': form '" + std::string(interest_form) +
             "' has a 'required' that is not true or false."},
        {"NotJson", [](MappingCopy& m) { m.write("lacerte.json", "{\"Client Information\": {"); },
         exit_failed, false, false, "lacerte.json' is not valid JSON"},
        // The later of two members of the same name is the one that counts: here one without
        // fields, so Fox's page gives nothing.
        {"DuplicateMemberNames",
         [](MappingCopy& m) {
             m.write("lacerte.json",
                     with_member_added(m.text("lacerte.json"),
                                       "\"" + std::string(interest_form) +
                                           "\": {\"form_id\": \"11, 12\", \"required\": false, "
                                           "\"order\": 5, \"fields\": []}"));
         },
         corvane::exit_strong, true, false, ""},
        // ... and the earlier one is dropped whole, not merged.
        {"DuplicateMemberNamesLaterWins",
         [](MappingCopy& m) {
             auto j = nlohmann::ordered_json::parse(m.text("lacerte.json"));
             const std::string original = j[interest_form].dump();
             j[interest_form]["fields"] = nlohmann::json::array();
             auto text = j.dump(2);
             m.write("lacerte.json", with_member_added(text, "\"" + std::string(interest_form) +
                                                                 "\": " + original));
         },
         corvane::exit_strong, true, true, ""},
    };
}

class BadMappingFile : public testing::TestWithParam<MappingCase> {};

TEST_P(BadMappingFile, GivesAClearMessageOrTheDefinedEntries) {
    const MappingCase& c = GetParam();
    TempFolder folder;
    print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
    printer::LacerteClient fox{"Org-9-Fox.pdf", "2023", "Client", {}};
    fox.pages.push_back(
        {"Client Information", {{"TP First name and initial", "Al"}, {"TP Last name", "Fox"}}});
    fox.pages.push_back({interest_form, {{"1099-INT", "First Bank"}}});
    printer::print_lacerte_organizer(fox, (folder / "Org-9-Fox.pdf").string());

    MappingCopy mappings;  // changed after printing: the printer reads the mapping too
    c.change(mappings);

    const RunOutcome r = robustness::run_in_process(folder, "lacerte");

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto lee = r.documents_of("Org-7-Lee");
    EXPECT_EQ(lee.has_value() && lee->find("Acme") != std::string::npos, c.list_written)
        << r.out << r.err;
    const auto fox_row = r.documents_of("Org-9-Fox");
    EXPECT_EQ(fox_row.has_value() && fox_row->find("First Bank") != std::string::npos, c.fox_read)
        << r.out << r.err;
    if (c.message.empty()) {
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    } else {
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    }
    if (!c.list_written) {
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"Org-7-Lee.pdf", "Org-9-Fox.pdf"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadMappingFile, testing::ValuesIn(mapping_cases()),
                         [](const auto& info) { return info.param.name; });

// One organizer of `product` with the identity and one W-2, read with the bundled mapping.
void print_one(const TempFolder& folder, const std::string& product) {
    if (product == "lacerte") {
        print_lacerte(folder / "Org-7-Lee.pdf", "Lee", {"Acme"});
    } else if (product == "drake") {
        printer::DrakeClient client;
        client.file_name = "2024_Drake_Client_Organizer_0007_LEE_ANN.pdf";
        client.values["Taxpayer and Spouse Information"] = {{"Taxpayer Name", {"Ann Lee"}}};
        client.values["Wages, Pensions and Gambling"] = {{"W-2", {"Acme"}}};
        printer::print_drake_organizer(client, (folder / client.file_name).string());
    } else if (product == "axcess") {
        printer::CchClient client;
        client.file_name = "2024 X7 Lee.pdf";
        client.year = "2024";
        client.client_number = "7";
        client.items = {printer::cch_info("TP First name and initial", "ANN"),
                        printer::cch_info("TP Last name", "LEE"),
                        printer::cch_tsj_item("3A", "W2", "T", {"Acme"})};
        printer::print_cch_organizer(client, (folder / client.file_name).string());
    } else {
        printer::UltraTaxClient client;
        client.file_name = "lee.pdf";
        client.client_number = "7";
        client.taxpayer_first_name = "Ann";
        client.taxpayer_last_name = "Lee";
        client.employers = {"Acme"};
        printer::print_ultratax_organizer(client, (folder / client.file_name).string());
    }
}

// A mapping file that breaks a rule of the reader that loads it: the run names the file, the
// form and the rule, and writes nothing.
struct ReaderMappingCase {
    std::string name;
    std::string product;  // the batch mode's product
    std::string file;     // the mapping file changed
    std::function<void(nlohmann::ordered_json&)> edit;
    std::string message;  // "{mappings}" stands for the mappings folder
};

void PrintTo(const ReaderMappingCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ReaderMappingCase> reader_mapping_cases() {
    const std::string drake_info = "Taxpayer and Spouse Information";
    const std::string drake_wages = "Wages, Pensions and Gambling";
    const std::string cch_wages = "Wages, Salaries and Tips (W-2)";
    const std::string lacerte_wages = "Wages, Pensions and Gambling Winnings";
    return {
        // Checked by every reader when it loads its mapping file.
        {"UltraTaxNotAnObject", "ultratax", "ultratax.json",
         [](auto& j) {
             j = nlohmann::ordered_json::array({1, 2});
         },
         "Mapping file '{mappings}/ultratax.json' must hold one JSON object with a member per "
         "organizer form."},
        {"CchFormNotAnObject", "axcess", "cch.json", [=](auto& j) { j[cch_wages] = "3A"; },
         "Mapping file '{mappings}/cch.json': form '" + cch_wages + "' must be a JSON object."},
        {"DrakeRequiredMissing", "drake", "drake.json",
         [=](auto& j) { j.at(drake_wages).erase("required"); },
         "Required value for key '" + drake_wages +
             "' does not exist in the mapping. Please make sure it is added correctly to the "
             "json mappings files."},
        {"UltraTaxOptionalFormWithoutOrder", "ultratax", "ultratax.json",
         [](auto& j) { j.at("Income Summary").erase("order"); },
         "Mapping file 'ultratax.json': optional form 'Income Summary' has no numeric 'order'."},
        // Drake checks its whole mapping when it is constructed.
        {"DrakeFormWithoutLabel", "drake", "drake.json",
         [=](auto& j) { j.at(drake_info).erase("form_label"); },
         "Mapping file 'drake.json': form '" + drake_info + "' has no text 'form_label'."},
        {"DrakeWrittenFormWithoutFields", "drake", "drake.json",
         [=](auto& j) { j.at(drake_wages).erase("fields"); },
         "Mapping file 'drake.json': form '" + drake_wages + "' has no 'fields' for its writer."},
        {"DrakeFieldsNotAList", "drake", "drake.json",
         [=](auto& j) { j.at(drake_wages)["fields"] = "W-2"; },
         "Mapping file 'drake.json': form '" + drake_wages + "' has 'fields' that is not a list."},
        {"DrakeFieldWithoutId", "drake", "drake.json",
         [=](auto& j) { j.at(drake_wages)["fields"][0].erase("field_id"); },
         "Mapping file 'drake.json': a field of form '" + drake_wages +
             "' has no text 'field_id'."},
        // Lacerte and CCH check a form's fields when a page of it is read.
        {"LacerteFieldsNotAList", "lacerte", "lacerte.json",
         [=](auto& j) { j.at(lacerte_wages)["fields"] = nlohmann::ordered_json::object(); },
         "Mapping file 'lacerte.json': form '" + lacerte_wages + "' has no 'fields' list."},
        {"LacerteFieldPointNotANumber", "lacerte", "lacerte.json",
         [=](auto& j) { j.at(lacerte_wages)["fields"][1]["Label"]["bbox_y"] = "120"; },
         "Mapping file 'lacerte.json': every field of form '" + lacerte_wages +
             "' needs a 'field_name' and a 'Label' point."},
        {"CchFormWithoutFields", "axcess", "cch.json",
         [=](auto& j) { j.at(cch_wages).erase("fields"); },
         "Mapping file 'cch.json': form '" + cch_wages + "' has no 'fields' list."},
        {"CchFieldWithoutLabel", "axcess", "cch.json",
         [=](auto& j) { j.at(cch_wages)["fields"][2].erase("Label"); },
         "Mapping file 'cch.json': every field of form '" + cch_wages +
             "' needs a 'field_name' and a 'Label' point."},
        {"CchFieldNameNotText", "axcess", "cch.json",
         [=](auto& j) { j.at(cch_wages)["fields"][0]["field_name"] = 7; },
         "Mapping file 'cch.json': a field of form '" + cch_wages + "' has no text 'field_name'."},
    };
}

class ReaderMappingMessage : public testing::TestWithParam<ReaderMappingCase> {};

TEST_P(ReaderMappingMessage, NamesTheFileTheFormAndTheRule) {
    const ReaderMappingCase& c = GetParam();
    TempFolder folder;
    print_one(folder, c.product);
    const auto printed = folder.names();
    MappingCopy mappings;  // changed after printing: the printer reads the mapping too
    mappings.edit(c.file, c.edit);

    const RunOutcome r = robustness::run_in_process(folder, c.product);

    std::string message = c.message;
    if (const auto at = message.find("{mappings}"); at != std::string::npos)
        message.replace(at, 10, mappings.path("").parent_path().string());
    EXPECT_EQ(r.status, corvane::exit_failed) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(folder.names(), printed);
}

INSTANTIATE_TEST_SUITE_P(EveryReader, ReaderMappingMessage,
                         testing::ValuesIn(reader_mapping_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
