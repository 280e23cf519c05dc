#include "main/mapping_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <spdlog/fmt/fmt.h>

#include "base/logging.h"
#include "main/batch.h"
#include "main/mapping_findings.h"
#include "main/run.h"
#include "reading/document_prefetch.h"
#include "resources/zov_cch_organizer.h"
#include "resources/zov_drake_organizer.h"
#include "resources/zov_lacerte_organizer.h"
#include "resources/zov_ultratax_organizer.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

// A field name that a writer of some forms reads: the forms (one of which must carry it) and
// the name, whole or as a part.
struct NameRule {
    std::vector<std::string> forms;
    std::string name;
    bool part = false;
};

enum class PointKind { label, none, data };

struct PageSize {
    double width, height;
};
constexpr PageSize portrait{612, 792};
constexpr PageSize landscape{792, 612};

// What the check knows of a product's reader.
struct ReaderRules {
    std::string file;
    std::string label_key = "form_label";
    std::vector<std::string> dispatched;
    PointKind points = PointKind::label;
    std::vector<NameRule> names;
    std::vector<std::string> typed_forms;  // forms whose every field needs a `field_type`
    bool continuation_pages = false;       // Drake: "C_" labels are read as their "S_" form
};

std::vector<std::string> keys_of(const auto& table) {
    std::vector<std::string> keys;
    for (const auto& entry : table)
        keys.push_back(entry.first);
    return keys;
}

const std::vector<std::string> identity_names = {
    "TP First name and initial", "TP Last name", "TP E-mail address",
    "SP First name and initial", "SP Last name", "SP E-mail address"};

ReaderRules rules_for(const ProductEntry& product) {
    ReaderRules r;
    r.file = product.mapping_file;
    const std::string& p = product.batch_name;
    if (p == "axcess" || p == "prosystem") {
        r.dispatched = keys_of(cch_organizer::dispatch_table());
        for (const auto& name : identity_names)
            r.names.push_back({{"3"}, name});
        r.names.push_back({{"3A"}, "TSJ"});
        r.names.push_back({{"3A"}, "W2"});
        r.names.push_back({{"5A"}, "TSJ"});
        r.names.push_back({{"5A"}, "1099", true});
        r.names.push_back({{"5B"}, "TSJ"});
        r.names.push_back({{"5B"}, "1099", true});
        r.names.push_back({{"9A"}, "1099R"});
        r.names.push_back({{"5EA"}, "Payer Name"});
        r.names.push_back({{"5EA"}, "Account No"});
        r.names.push_back({{"6"}, "Business Name", true});
        r.names.push_back({{"10"}, "Description of Property", true});
        r.names.push_back({{"12"}, "Principal Product", true});
        r.typed_forms = {"13", "20", "20A"};
    } else if (p == "drake") {
        r.dispatched = keys_of(DrakeOrganizer::dispatch_table());
        r.points = PointKind::none;
        for (const char* name : {"Taxpayer Name", "Taxpayer Email", "Spouse Name", "Spouse Email"})
            r.names.push_back({{"S_TPINFO.LD"}, name});
        r.names.push_back({{"S_C.LD"}, "Business Name", true});
        r.names.push_back({{"S_E.LD"}, "Property description", true});
        r.names.push_back({{"S_F.LD"}, "Principal Product", true});
        r.continuation_pages = true;
    } else if (p == "lacerte") {
        r.label_key = "form_id";
        r.dispatched = keys_of(lacerte_organizer::dispatch_table());
        for (const auto& name : identity_names)
            r.names.push_back({{"1", "1 p2"}, name});
        r.names.push_back({{"16"}, "No.", true});
        r.names.push_back({{"16"}, "Business Name", true});
        r.names.push_back({{"18"}, "No.", true});
        r.names.push_back({{"18"}, "Description of Property", true});
        r.names.push_back({{"19"}, "No.", true});
        r.names.push_back({{"19"}, "Principal Product", true});
    } else if (p == "ultratax") {
        r.dispatched = ultratax_organizer::form_numbers();
        r.points = PointKind::data;
        for (const char* name : {"Taxpayer First Name", "Taxpayer Last Name", "Taxpayer Email",
                                 "Spouse First Name", "Spouse Last Name", "Spouse Email"})
            r.names.push_back({{"1", "2"}, name});
        r.names.push_back({{"17b"}, "Broker Name", true});
        r.names.push_back({{"17b"}, "Account Number", true});
        for (const char* form : {"28", "29", "31", "33", "34"}) {
            r.names.push_back({{form}, "Entity Number", true});
            r.names.push_back({{form}, "Entity Description", true});
        }
        for (const char* name : {"Entity Number", "EIN", "Name of Entity"})
            r.names.push_back({{"38"}, name});
        for (const char* form : {"10", "11"}) {
            r.names.push_back({{form}, "Form Type"});
            r.names.push_back({{form}, "Description"});
        }
    }
    return r;
}

std::string text_member(const json& object, const std::string& key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string number(double value) {
    return fmt::format("{:g}", value);
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The point of a field, or nothing when it has none that the reader can use.
std::optional<std::pair<double, double>> point_of(const json& field, PointKind kind) {
    const json* holder = &field;
    if (kind == PointKind::label) {
        auto label = field.find("Label");
        if (label == field.end() || !label->is_object())
            return std::nullopt;
        holder = &*label;
    }
    auto x = holder->find("bbox_x");
    auto y = holder->find("bbox_y");
    if (x == holder->end() || y == holder->end() || !x->is_number() || !y->is_number())
        return std::nullopt;
    return std::make_pair(x->get<double>(), y->get<double>());
}

}  // namespace

std::vector<MappingProblem> check_mapping(const ProductEntry& product, const FormMapping& mapping) {
    const ReaderRules rules = rules_for(product);
    std::vector<MappingProblem> problems;
    auto add = [&](const std::string& form, const std::string& field, std::string problem) {
        problems.push_back({form, field, std::move(problem)});
    };
    // The form id each form is read as, and the first form carrying each id.
    std::map<std::string, std::string> first_with;
    std::map<std::string, std::vector<std::string>> names_by_id;
    for (const auto& [name, form] : mapping.items()) {
        const std::string label = text_member(form, rules.label_key);
        if (label.empty()) {
            add(name, "", "no text '" + rules.label_key + "'");
            continue;
        }
        std::string read_as = label;
        if (rules.continuation_pages && read_as.starts_with("C_"))
            read_as = "S_" + read_as.substr(2);

        auto required = form.find("required");
        if (required == form.end() || required->is_null()) {
            add(name, "", "no 'required' (true or false)");
        } else if (!required->is_boolean()) {
            add(name, "", "'required' is " + required->dump() + ", not true or false");
        } else if (!required->get<bool>()) {
            auto order = form.find("order");
            if (order == form.end() || !order->is_number())
                add(name, "", "optional form without a numeric 'order'");
        }

        auto earlier = first_with.find(label);
        if (earlier != first_with.end()) {
            add(name, "",
                "form id \"" + label + "\" is carried by '" + earlier->second +
                    "' before it; the reader reads that form's fields only");
            continue;
        }
        first_with[label] = name;
        if (!contains(rules.dispatched, read_as)) {
            add(name, "",
                "form id \"" + label + "\" is never read: the reader has no writer for it");
            continue;
        }

        auto fields = form.find("fields");
        if (fields == form.end() || !fields->is_array()) {
            add(name, "", "no 'fields' list");
            continue;
        }
        const bool typed = contains(rules.typed_forms, label);
        std::vector<PageSize> sizes = {portrait};
        if (rules.points == PointKind::data) {
            const std::string orientation = text_member(form, "orientation");
            sizes = orientation == "landscape"  ? std::vector<PageSize>{landscape}
                    : orientation == "portrait" ? std::vector<PageSize>{portrait}
                                                : std::vector<PageSize>{portrait, landscape};
        }
        for (std::size_t i = 0; i < fields->size(); ++i) {
            const json& field = (*fields)[i];
            const std::string field_name =
                field.is_object() ? text_member(field, "field_name") : "";
            const std::string where = "#" + std::to_string(i + 1) + " " + field_name;
            if (!field.is_object() || field_name.empty()) {
                add(name, where, "no text 'field_name'");
                continue;
            }
            names_by_id[label].push_back(field_name);
            const std::string type = text_member(field, "field_type");
            if (typed && type.empty())
                add(name, where, "no text 'field_type'");
            if (rules.points == PointKind::none || rules.points == PointKind::data) {
                if (type.empty() && !typed)
                    add(name, where, "no text 'field_type'");
            }
            if (rules.points == PointKind::none) {
                if (text_member(field, "field_id").empty())
                    add(name, where, "no text 'field_id'");
                continue;
            }
            if (rules.points == PointKind::data && type.find("Form") != std::string::npos) {
                for (const char* key : {"section_id", "field_id"}) {
                    auto it = field.find(key);
                    if (it == field.end() || !(it->is_string() || it->is_number()))
                        add(name, where, std::string("no '") + key + "' for its form field");
                }
            }
            const bool needs_point =
                rules.points == PointKind::label || type.find("Data") != std::string::npos;
            if (!needs_point)
                continue;
            if (rules.points == PointKind::label) {
                const auto& label_object = field.find("Label");
                if (label_object != field.end() && label_object->is_object()) {
                    const std::string origin = text_member(*label_object, "origin_coordinate");
                    if (label_object->contains("origin_coordinate") && origin != "top_left" &&
                        origin != "bottom_right")
                        add(name, where,
                            "'origin_coordinate' is neither top_left nor bottom_right");
                }
            }
            auto point = point_of(field, rules.points);
            if (!point) {
                add(name, where, "no point (numeric bbox_x and bbox_y)");
                continue;
            }
            const auto [x, y] = *point;
            const bool inside =
                std::any_of(sizes.begin(), sizes.end(), [x = x, y = y](const PageSize& s) {
                    return x >= 0 && x <= s.width && y >= 0 && y <= s.height;
                });
            if (!inside) {
                std::string page_sizes;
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
    for (const auto& rule : rules.names) {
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
        if (!any_form || found)
            continue;
        auto form = first_with.find(rule.forms.front());
        add(form != first_with.end() ? form->second : "", "",
            std::string("no field named ") + (rule.part ? "with \"" : "\"") + rule.name +
                "\", which the writer reads");
    }
    return problems;
}

MappingFileUse logged_mapping_file(const std::string& file_name) {
    MappingFileUse use = mapping_file_use(file_name);
    logging::root()->info("Mapping file: {} (SHA-256 {})", use.path.string(),
                          use.sha256.empty() ? "unreadable" : use.sha256);
    return use;
}

std::vector<std::string> forms_the_reader_lacks(const ProductEntry& product,
                                                const FormMapping& mapping) {
    const ReaderRules rules = rules_for(product);
    // A Drake continuation page ("C_") is read only when the "S_" form it continues is
    // required or ticked, so it does not stand in for that form.
    std::set<std::string> carried;
    for (const auto& [name, form] : mapping.items()) {
        if (form.is_object())
            carried.insert(text_member(form, rules.label_key));
    }
    std::vector<std::string> lacking;
    for (const auto& id : rules.dispatched) {
        if (!carried.count(id))
            lacking.push_back(id);
    }
    return lacking;
}

bool mostly_missing(int found, int pages) {
    return pages > 0 && found * 2 < pages;
}

bool FieldEvidence::broken() const {
    const bool point_broken = has_point && pages_with_others > 0 && point_found_with_others == 0 &&
                              nearest && nearest->distance <= near_text_distance;
    const bool form_field_broken =
        reads_form_field && pages_with_form_fields > 0 && form_field_found == 0;
    return point_broken || form_field_broken;
}

namespace {

// What one organizer adds to the hit rates of one form.
struct OrganizerHits {
    int pages = 0;
    int first_page = 0;  // from 1
    std::vector<int> found;
    std::vector<FieldEvidence> evidence;
};

void add_page(OrganizerHits& hits, const PageFindings& page, bool form_fields,
              const std::string& file) {
    if (hits.pages++ == 0)
        hits.first_page = page.page + 1;
    for (const auto& field : page.fields) {
        if (hits.found.size() <= field.index) {
            hits.found.resize(field.index + 1, 0);
            hits.evidence.resize(field.index + 1);
        }
        hits.found[field.index] += field.found() ? 1 : 0;
        FieldEvidence& e = hits.evidence[field.index];
        e.has_point = e.has_point || field.has_point;
        e.reads_form_field = e.reads_form_field || field.reads_form_field;
        const bool others = std::any_of(page.fields.begin(), page.fields.end(), [&](const auto& f) {
            return f.index != field.index && f.found();
        });
        if (others && field.has_point) {
            ++e.pages_with_others;
            e.point_found_with_others += field.point_found() ? 1 : 0;
            if (field.nearest && (!e.nearest || field.nearest->distance < e.nearest->distance)) {
                e.nearest = field.nearest;
                e.nearest_file = file;
                e.nearest_page = page.page + 1;
            }
        }
        if (form_fields && field.reads_form_field) {
            ++e.pages_with_form_fields;
            e.form_field_found += field.form_field.empty() ? 0 : 1;
        }
    }
}

// Adds one organizer's evidence of a field to the folder's.
void merge(FieldEvidence& into, const FieldEvidence& from) {
    into.has_point = into.has_point || from.has_point;
    into.reads_form_field = into.reads_form_field || from.reads_form_field;
    into.pages_with_others += from.pages_with_others;
    into.point_found_with_others += from.point_found_with_others;
    into.pages_with_form_fields += from.pages_with_form_fields;
    into.form_field_found += from.form_field_found;
    if (from.nearest && (!into.nearest || from.nearest->distance < into.nearest->distance ||
                         (from.nearest->distance == into.nearest->distance &&
                          from.nearest_file < into.nearest_file))) {
        into.nearest = from.nearest;
        into.nearest_file = from.nearest_file;
        into.nearest_page = from.nearest_page;
    }
}

}  // namespace

FolderHits hits_over_folder(const ProductEntry& product, const FormMapping& mapping,
                            const std::string& folder) {
    const ReaderRules rules = rules_for(product);
    FolderHits hits;
    std::map<std::string, std::size_t> position;
    for (const auto& [name, form] : mapping.items()) {
        FormHits f;
        f.form = name;
        f.label = text_member(form, rules.label_key);
        auto fields = form.find("fields");
        if (fields != form.end() && fields->is_array()) {
            for (const auto& field : *fields)
                f.fields.push_back(field.is_object() ? text_member(field, "field_name") : "");
        }
        f.found.assign(f.fields.size(), 0);
        f.evidence.assign(f.fields.size(), FieldEvidence{});
        position[name] = hits.forms.size();
        hits.forms.push_back(std::move(f));
    }

    // Sorted, so that the example page of each form does not depend on the listing order.
    std::vector<std::string> files = list_pdf_files(folder);
    std::sort(files.begin(), files.end());
    hits.organizers = static_cast<int>(files.size());
    std::mutex mutex;
    std::vector<std::size_t> example_file_index(hits.forms.size(), files.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::string> not_read(files.size());
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            // Each organizer's counts are added at once, when it has been read whole.
            std::map<std::string, OrganizerHits> mine;
            try {
                OrganizerFindings findings(product, folder, files[i]);
                const bool form_fields = findings.has_form_fields();
                for (int n = 0; n < findings.page_count(); ++n) {
                    PageFindings page = findings.next_page();
                    if (page.form_name)
                        add_page(mine[*page.form_name], page, form_fields, files[i]);
                }
            } catch (const std::exception& e) {
                not_read[i] = files[i] + ": " + e.what();
                continue;
            }
            std::lock_guard lock(mutex);
            for (const auto& [form, counts] : mine) {
                auto at = position.find(form);
                if (at == position.end())
                    continue;
                FormHits& f = hits.forms[at->second];
                f.pages += counts.pages;
                hits.recognised_pages += counts.pages;
                if (i < example_file_index[at->second]) {
                    example_file_index[at->second] = i;
                    f.example_file = files[i];
                    f.example_page = counts.first_page;
                }
                for (std::size_t k = 0; k < counts.found.size() && k < f.found.size(); ++k) {
                    f.found[k] += counts.found[k];
                    merge(f.evidence[k], counts.evidence[k]);
                }
            }
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(static_cast<std::size_t>(reading_threads()),
                                                        1, std::max<std::size_t>(files.size(), 1));
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (auto& w : workers)
        w.join();
    for (auto& failure : not_read) {
        if (!failure.empty())
            hits.not_read.push_back(std::move(failure));
    }
    return hits;
}

namespace {

void print_problems(const std::vector<MappingProblem>& problems, std::ostream& out) {
    if (problems.empty()) {
        out << "No problems found.\n";
        return;
    }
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

// A coordinate or distance with at most one decimal.
std::string rounded(double value) {
    return number(std::round(value * 10) / 10);
}

// Names one field of a form exactly: its place in the list, its name, what identifies it in
// the organizer (field id, section, group) and its point.
std::string field_identity(const ReaderRules& rules, const json& field, std::size_t index) {
    std::string text =
        "field #" + std::to_string(index + 1) + " \"" + text_member(field, "field_name") + "\"";
    auto member = [&](const char* key) -> std::string {
        auto it = field.find(key);
        if (it == field.end() || it->is_null())
            return "";
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    std::vector<std::string> ids;
    if (!member("section_id").empty())
        ids.push_back("section " + member("section_id"));
    if (!member("field_id").empty())
        ids.push_back("field id " + member("field_id"));
    if (!member("group_id").empty())
        ids.push_back("group " + member("group_id"));
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i == 0 ? " (" : ", ") + ids[i] + (i + 1 == ids.size() ? ")" : "");
    const bool data = text_member(field, "field_type").find("Data") != std::string::npos;
    if (rules.points == PointKind::label || (rules.points == PointKind::data && data)) {
        if (auto point = point_of(field, rules.points)) {
            const std::string corner =
                rules.points == PointKind::data
                    ? "bottom_right"
                    : text_member(field.value("Label", json::object()), "origin_coordinate");
            text += ", point " + (corner.empty() ? std::string("top_left") : corner) + " (" +
                    number(point->first) + ", " + number(point->second) + ")";
        }
    }
    return text;
}

// Why a broken field is broken, with where its value most likely stands.
std::string broken_reason(const FieldEvidence& e) {
    if (e.reads_form_field && e.pages_with_form_fields > 0 && e.form_field_found == 0) {
        return "no form field of the organizers matches it (" +
               std::to_string(e.pages_with_form_fields) +
               (e.pages_with_form_fields == 1 ? " page" : " pages") + " of the form)";
    }
    std::string text = "finds nothing on " + std::to_string(e.pages_with_others) +
                       (e.pages_with_others == 1 ? " page" : " pages") +
                       " on which other fields of the form find text";
    if (e.nearest) {
        text += "; nearest text \"" + e.nearest->text + "\" has its corner at (" +
                rounded(e.nearest->x) + ", " + rounded(e.nearest->y) + "), " +
                rounded(e.nearest->distance) + " points away, in " + e.nearest_file + " page " +
                std::to_string(e.nearest_page);
    }
    return text;
}

// Prints the broken fields first, then the hit rates of every form, then one line that counts
// the broken fields and the pages recognised. Returns false when no page was recognised.
bool print_hits(const FolderHits& hits, const ReaderRules& rules, const FormMapping& mapping,
                const std::string& folder, std::ostream& out) {
    out << "\nOver " << folder << ": " << hits.organizers << " organizers read";
    if (!hits.not_read.empty())
        out << ", " << hits.not_read.size() << " not read";
    out << ", " << hits.recognised_pages << " pages recognised\n";
    for (const auto& failure : hits.not_read)
        out << "  not read: " << failure << "\n";

    int broken = 0;
    for (const auto& form : hits.forms) {
        const json& fields = mapping.at(form.form).value("fields", json::array());
        for (std::size_t i = 0; i < form.evidence.size() && i < fields.size(); ++i) {
            if (!form.evidence[i].broken())
                continue;
            if (broken++ == 0)
                out << "\nBroken fields (they read nothing where their form has text):\n";
            out << "  " << form.form << " (\"" << form.label << "\"), "
                << field_identity(rules, fields[i], i) << ": " << broken_reason(form.evidence[i])
                << "\n";
        }
    }
    if (broken == 0 && hits.recognised_pages > 0)
        out << "\nNo broken field.\n";

    std::size_t field_width = 5;
    for (const auto& form : hits.forms) {
        for (const auto& field : form.fields)
            field_width = std::max(field_width, field.size());
    }
    field_width = std::min<std::size_t>(field_width, 48);
    for (const auto& form : hits.forms) {
        out << "\n"
            << form.form << " (\"" << form.label << "\"): " << form.pages
            << (form.pages == 1 ? " page" : " pages");
        if (!form.example_file.empty())
            out << ", first in " << form.example_file << " page " << form.example_page;
        out << "\n";
        if (form.pages == 0)
            continue;
        for (std::size_t i = 0; i < form.fields.size(); ++i) {
            const int found = form.found[i];
            std::string name = form.fields[i];
            if (name.size() > field_width)
                name = name.substr(0, field_width - 3) + "...";
            const char* note = form.evidence[i].broken()            ? "  <-- broken"
                               : !mostly_missing(found, form.pages) ? ""
                               : found == 0                         ? "  empty on every page"
                                                                    : "  empty on most pages";
            out << fmt::format("  {:>3}  {:<{}}  {:>4} of {:<4} {:>3}%{}\n", i + 1, name,
                               field_width, found, form.pages, found * 100 / form.pages, note);
        }
    }
    out << "\n";
    if (hits.recognised_pages == 0) {
        out << "No page of " << folder
            << " was recognised as a form of this mapping: nothing was checked (organizers of "
               "another product, or no organizers at all).\n";
        return false;
    }
    out << broken << (broken == 1 ? " broken field" : " broken fields") << " over "
        << hits.recognised_pages << " recognised pages"
        << (broken == 0 ? "."
                        : "; render a page named above with --inspect FILE.pdf --product P "
                          "--render DIR --page N to see its point.")
        << "\n";
    return true;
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
        if (!fs::is_directory(*against, ec)) {
            err << "corvane-exporter: the folder " << *against << " does not exist\n";
            return exit_usage;
        }
        folder = *against;
        if (folder.back() != '/')
            folder += '/';
    }
    const ReaderRules rules = rules_for(*product);
    if (file) {
        std::error_code ec;
        if (!fs::is_regular_file(*file, ec)) {
            err << "corvane-exporter: the mapping file " << *file << " does not exist\n";
            return exit_usage;
        }
        set_mapping_file_override(rules.file, fs::absolute(*file));
    }
    // The readers of this process read the given file until the check is over.
    struct RestoreMapping {
        std::string file;
        bool active;
        ~RestoreMapping() {
            if (active)
                set_mapping_file_override(file, {});
        }
    } restore{rules.file, file.has_value()};
    logged_mapping_file(rules.file);
    FormMapping mapping;
    try {
        mapping = load_mapping_file(rules.file);
    } catch (const std::exception& e) {
        err << "corvane-exporter: " << e.what() << "\n";
        return exit_usage;
    }
    out << "Mapping " << mapping_file_path(rules.file).string() << " for " << product->window_text
        << ": " << mapping.size() << " forms\n";
    const auto problems = check_mapping(*product, mapping);
    print_problems(problems, out);
    if (against &&
        !print_hits(hits_over_folder(*product, mapping, folder), rules, mapping, folder, out))
        return exit_failed;
    return problems.empty() ? exit_strong : exit_failed;
}

}  // namespace corvane
