/*
 * Compares a form mapping with the description of the product's reader and gathers each mismatch
 * as a row of a table. The command resolves product, folder and file first, points the reader's
 * mapping name at the given file, loads it, then runs the checks, prints the problems and, with a
 * folder, the hits. The checks walk the mapping once, collecting labels and field names as they
 * go; the tests for lacking forms and for fields read by name come after that walk because they
 * need the whole picture. The mapping file override is process-wide state, so it is set late and
 * undone on each way out.
 */
#include "main/mapping_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "base/platform.h"
#include "main/batch.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

// Sizes are in the same units as the mapped points, since the two are compared directly.
struct PageSize {
    double width, height;
};
constexpr PageSize portrait{612, 792};
constexpr PageSize landscape{792, 612};

// Formats with up to six significant digits and no trailing zeros, so 612.0 prints as "612" and
// 100.25 as "100.25".
std::string number(double value) {
    return fmt::format("{:g}", value);
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// Problems come out in mapping order, form by form, followed by those that concern the mapping as
// a whole. A form that fails a basic test is left early, so its later problems show up once the
// first one is mended.
std::vector<MappingProblem> check_mapping(const ProductEntry& product, const FormMapping& mapping) {
    const ReaderDescription& reader = reader_of(product);
    std::vector<MappingProblem> problems;
    auto add = [&](const std::string& form, const std::string& field, std::string problem) {
        problems.push_back({form, field, std::move(problem)});
    };
    // The form id each form is read as, and the first form carrying each id.
    std::map<std::string, std::string> first_with;
    // Filled from the fields of forms that pass the tests for label, duplicate, dispatch and
    // 'fields'. The name rules at the end see nothing of other forms.
    std::map<std::string, std::vector<std::string>> names_by_id;
    for (const auto& [name, form] : mapping.items()) {
        // Without a label the form cannot be matched to anything the reader dispatches on, so its
        // remaining members are not looked at.
        const std::string label = text_member(form, reader.label_key);
        if (label.empty()) {
            add(name, "", "no text '" + reader.label_key + "'");
            continue;
        }
        const std::string read_as = read_as_form(reader, label);

        auto required = form.find("required");
        // A null counts as missing. The 'order' is asked for when 'required' is a plain false; a
        // form with a missing or malformed 'required' gets that one message alone.
        if (required == form.end() || required->is_null()) {
            add(name, "", "no 'required' (true or false)");
        } else if (!required->is_boolean()) {
            add(name, "", "'required' is " + required->dump() + ", not true or false");
        } else if (!required->get<bool>()) {
            auto order = form.find("order");
            if (order == form.end() || !order->is_number())
                add(name, "", "optional form without a numeric 'order'");
        }

        // Duplicates are found by the label as written, not by the id it is read as, so two
        // different labels that are read as the same form do not collide here.
        auto earlier = first_with.find(label);
        if (earlier != first_with.end()) {
            add(name, "",
                "form id \"" + label + "\" is carried by '" + earlier->second +
                    "' before it; the reader reads that form's fields only");
            continue;
        }
        // Recorded before the dispatch test, so a second form with the same label is reported as a
        // duplicate even when the first is not dispatched on.
        first_with[label] = name;
        if (!contains(reader.dispatched, read_as)) {
            add(name, "",
                "form id \"" + label + "\" is never read: the reader has no writer for it");
            continue;
        }

        auto fields = form.find("fields");
        if (fields == form.end() || !fields->is_array()) {
            add(name, "", "no 'fields' list");
            continue;
        }
        const bool typed = contains(reader.typed_forms, label);
        // The page sizes a point may lie on. When points are of the data kind, the form's
        // orientation picks one size, and an absent or other orientation admits both: (700, 500)
        // then passes because it fits 792 x 612, though it would fail on a form marked portrait.
        std::vector<PageSize> sizes = {portrait};
        if (reader.points == MappedPoints::data) {
            const std::string orientation = text_member(form, "orientation");
            sizes = orientation == "landscape"  ? std::vector<PageSize>{landscape}
                    : orientation == "portrait" ? std::vector<PageSize>{portrait}
                                                : std::vector<PageSize>{portrait, landscape};
        }
        for (std::size_t i = 0; i < fields->size(); ++i) {
            const json& field = (*fields)[i];
            const std::string field_name =
                field.is_object() ? text_member(field, "field_name") : "";
            // Positions count from 1, so the entry at index 2 is shown as "#3" followed by its
            // name. The position still identifies an entry that has no name.
            const std::string where = "#" + std::to_string(i + 1) + " " + field_name;
            if (!field.is_object() || field_name.empty()) {
                add(name, where, "no text 'field_name'");
                continue;
            }
            // Kept before the remaining tests, so a field with a bad point or type still satisfies
            // a rule that asks for its name.
            names_by_id[label].push_back(field_name);
            const std::string type = text_member(field, "field_type");
            if (typed && type.empty())
                add(name, where, "no text 'field_type'");
            // The typed forms have had their message just above; the extra test on them keeps a
            // missing type from being reported twice.
            if (reader.points == MappedPoints::none || reader.points == MappedPoints::data) {
                if (type.empty() && !typed)
                    add(name, where, "no text 'field_type'");
            }
            // With no points in the mapping, the 'field_id' is what gets checked, and the point
            // tests below do not apply.
            if (reader.points == MappedPoints::none) {
                if (text_member(field, "field_id").empty())
                    add(name, where, "no text 'field_id'");
                continue;
            }
            // The type is searched for a substring, so one that holds both "Form" and "Data" has
            // to pass this test and the point test below.
            if (reader.points == MappedPoints::data && type.find("Form") != std::string::npos) {
                for (const char* key : {"section_id", "field_id"}) {
                    auto it = field.find(key);
                    if (it == field.end() || !(it->is_string() || it->is_number()))
                        add(name, where, std::string("no '") + key + "' for its form field");
                }
            }
            // Label points are needed whatever the type; otherwise a type without "Data" ends the
            // field's checks here.
            const bool needs_point =
                reader.points == MappedPoints::label || type.find("Data") != std::string::npos;
            if (!needs_point)
                continue;
            if (reader.points == MappedPoints::label) {
                const auto& label_object = field.find("Label");
                if (label_object != field.end() && label_object->is_object()) {
                    const std::string origin = text_member(*label_object, "origin_coordinate");
                    // An absent key is accepted; a key that is present must hold one of the two
                    // texts.
                    if (label_object->contains("origin_coordinate") && origin != "top_left" &&
                        origin != "bottom_right")
                        add(name, where,
                            "'origin_coordinate' is neither top_left nor bottom_right");
                }
            }
            auto point = mapped_point(field, reader.points);
            if (!point) {
                add(name, where, "no point (numeric bbox_x and bbox_y)");
                continue;
            }
            const auto [x, y] = *point;
            // The edges belong to the page: on portrait, x = 612 is inside and x = 612.5 is
            // outside. One fitting size is enough. The coordinates are captured by initialisers
            // because structured bindings cannot be captured plainly before C++20.
            const bool inside =
                std::any_of(sizes.begin(), sizes.end(), [x = x, y = y](const PageSize& s) {
                    return x >= 0 && x <= s.width && y >= 0 && y <= s.height;
                });
            if (!inside) {
                std::string page_sizes;
                // Joins the admitted sizes for the message, as in "612 x 792 or 792 x 612".
                for (const auto& s : sizes)
                    page_sizes += (page_sizes.empty() ? "" : " or ") + number(s.width) + " x " +
                                  number(s.height);
                add(name, where,
                    "point (" + number(x) + ", " + number(y) + ") lies outside the page (" +
                        page_sizes + ")");
            }
        }
    }
    for (const auto& id : forms_the_reader_lacks(product, mapping))
        add("", "", "the reader reads form id \"" + id + "\", which no form carries");
    // A rule is met when one form among its ids has a matching field; it need not be in each of
    // them. With `part` set the name may occur anywhere in the field's name, otherwise it must be
    // equal.
    for (const auto& rule : reader.names) {
        bool any_form = false;
        bool found = false;
        for (const auto& id : rule.forms) {
            auto names = names_by_id.find(id);
            if (names == names_by_id.end())
                continue;
            any_form = true;
            for (const auto& name : names->second) {
                if (rule.part ? name.find(rule.name) != std::string::npos : name == rule.name)
                    found = true;
            }
        }
        // Skipped when none of the rule's forms gave a named field, since there is nothing to
        // search. This also covers a rule with an empty form list, so front() below has an
        // element.
        if (!any_form || found)
            continue;
        auto form = first_with.find(rule.forms.front());
        // The problem is filed under the form carrying the rule's first id, or under no form when
        // another id of the rule was the one present.
        add(form != first_with.end() ? form->second : "", "",
            std::string("no field named ") + (rule.part ? "with \"" : "\"") + rule.name +
                "\", which the writer reads");
    }
    return problems;
}

// An empty hash is logged as "unreadable" rather than treated as an error, so the caller still
// gets the path.
MappingFileUse logged_mapping_file(const std::string& file_name) {
    MappingFileUse use = mapping_file_use(file_name);
    logging::root()->info("Mapping file: {} (SHA-256 {})", platform::utf8_path(use.path),
                          use.sha256.empty() ? "unreadable" : use.sha256);
    return use;
}

// Compares labels as written, without mapping them through read_as_form.
std::vector<std::string> forms_the_reader_lacks(const ProductEntry& product,
                                                const FormMapping& mapping) {
    const ReaderDescription& reader = reader_of(product);
    // A continuation page ("C_") is read only when the "S_" form it continues is required or
    // ticked, so it does not stand in for that form.
    std::set<std::string> carried;
    for (const auto& [name, form] : mapping.items()) {
        if (form.is_object())
            carried.insert(text_member(form, reader.label_key));
    }
    std::vector<std::string> lacking;
    for (const auto& id : reader.dispatched) {
        if (!carried.count(id))
            lacking.push_back(id);
    }
    return lacking;
}

namespace {

void print_problems(const std::vector<MappingProblem>& problems, std::ostream& out) {
    if (problems.empty()) {
        out << "No problems found.\n";
        return;
    }
    // The widths start at the lengths of the headings "Form" and "Field", grow to the longest
    // entry and are then capped. The width is a minimum for fmt, so a 60-character form name is
    // printed whole and just pushes its own row to the right of the 48-wide column.
    std::size_t form_width = 4, field_width = 5;
    for (const auto& p : problems) {
        form_width = std::max(form_width, p.form.size());
        field_width = std::max(field_width, p.field.size());
    }
    form_width = std::min<std::size_t>(form_width, 48);
    field_width = std::min<std::size_t>(field_width, 40);
    out << fmt::format("{:<{}}  {:<{}}  {}\n", "Form", form_width, "Field", field_width, "Problem");
    for (const auto& p : problems) {
        out << fmt::format("{:<{}}  {:<{}}  {}\n", p.form.empty() ? "-" : p.form, form_width,
                           p.field.empty() ? "-" : p.field, field_width, p.problem);
    }
    out << problems.size() << (problems.size() == 1 ? " problem" : " problems")
        << " found; a run with this mapping would miss what they concern.\n";
}

}  // namespace

int check_mapping_command(const std::string& product_name, const std::optional<std::string>& file,
                          const std::optional<std::string>& against, std::ostream& out,
                          std::ostream& err) {
    const ProductEntry* product = product_for_batch_name(product_name);
    if (!product) {
        err << "corvane-exporter: " << unknown_product_problem(product_name) << "\n";
        return exit_usage;
    }
    namespace fs = std::filesystem;
    std::string folder;
    if (against) {
        std::error_code ec;
        // The error code overload returns false instead of throwing. An empty path is no directory
        // either, so back() below has a character to read.
        if (!fs::is_directory(*against, ec)) {
            err << "corvane-exporter: the folder " << *against << " does not exist\n";
            return exit_usage;
        }
        folder = *against;
        if (folder.back() != '/')
            folder += '/';
    }
    const ReaderDescription& reader = reader_of(*product);
    if (file) {
        std::error_code ec;
        if (!fs::is_regular_file(*file, ec)) {
            err << "corvane-exporter: the mapping file " << *file << " does not exist\n";
            return exit_usage;
        }
        // Set after the other arguments have been accepted, so the early returns above leave no
        // override behind. The path is made absolute so that it does not depend on the working
        // directory later.
        set_mapping_file_override(reader.mapping_file, fs::absolute(*file));
    }
    // The readers of this process read the given file until the check is over.
    struct RestoreMapping {
        std::string file;
        bool active;
        ~RestoreMapping() {
            if (active)
                set_mapping_file_override(file, {});
        }
    } restore{reader.mapping_file, file.has_value()};
    // Logged before loading, so the log names the file even when loading throws.
    logged_mapping_file(reader.mapping_file);
    FormMapping mapping;
    try {
        mapping = load_mapping_file(reader.mapping_file);
    } catch (const std::exception& e) {
        err << "corvane-exporter: " << e.what() << "\n";
        return exit_usage;
    }
    out << "Mapping " << platform::utf8_path(mapping_file_path(reader.mapping_file)) << " for "
        << product->window_text << ": " << mapping.size() << " forms\n";
    const auto problems = check_mapping(*product, mapping);
    print_problems(problems, out);
    // Runs even when problems were found, while the override is still in force. If print_hits
    // returns false, the result is exit_failed however clean the table was.
    if (against &&
        !print_hits(hits_over_folder(*product, mapping, folder), reader, mapping, folder, out))
        return exit_failed;
    return problems.empty() ? exit_strong : exit_failed;
}

}  // namespace corvane
