/*
 * Builds a matching pair of a JSON mapping and a small PDF, and runs the UltraTax reader over
 * them. The field helpers feed small_mapping(), whose section ids, field ids and coordinates must
 * agree with what a test puts on the pages through Organizer. Creating an Organizer writes the
 * mapping and points the process-wide mappings folder at it; the test then adds pages and values,
 * and read() or walk() saves the PDF and hands it to the reader. LogCapture and documents() expose
 * the outcome as plain strings that a test can compare.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "pdf_builder.h"
#include "reading/mapping_file.h"
#include "resources/zov_ultratax_organizer.h"
#include "support/temp_folder.h"

namespace ultratax_test {

using Json = nlohmann::ordered_json;

// Describes a value found by the name of a PDF form field. Section "12" with id "01" fits the
// field "CSIEORG2024_1001_12_1_01" that Organizer::value() creates for copy 1.
inline Json form_field(const std::string& name, const std::string& section, const std::string& id) {
    return Json{
        {"field_name", name}, {"field_type", "Form"}, {"section_id", section}, {"field_id", id}};
}

// Describes a value found by its place on the page. The point is the bottom-right corner of the
// text, the same corner Organizer::data() prints at, so a test passes identical numbers to both.
inline Json data_field(const std::string& name, double x, double y) {
    return Json{{"field_name", name}, {"field_type", "Data"}, {"bbox_x", x}, {"bbox_y", y}};
}

// Required forms get no "order" key and their `order` argument is ignored, which is why callers
// pass 0 for them. Json is the ordered kind, so keys are written in the order they are added.
inline Json form(const std::string& label, bool required, int order, Json fields) {
    Json f{{"form_label", label}, {"required", required}};
    if (!required)
        f["order"] = order;
    f["fields"] = std::move(fields);
    return f;
}

// Pads to at least two digits: 7 gives "07" and 12 gives "12". Meant for numbers from 0 up.
inline std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Entity pages: the entity number printed at (560, 100), the description in field "01", and
// one amount item printed at (560, 120).
inline Json entity_fields(const std::string& section, const std::string& item) {
    return Json::array({data_field("Entity Number", 560, 100),
                        form_field("Entity Description", section, "01"),
                        data_field(item, 560, 120)});
}

// Makes 50 pairs of a form type and a description. The shared group_id ties a pair together: group
// 7 has the ids "F07" and "D07", so a test must fill both under the same number.
inline Json summary_fields(const std::string& section) {
    Json fields = Json::array();
    for (int g = 1; g <= 50; ++g) {
        Json type = form_field("Form Type", section, "F" + two_digits(g));
        type["group_id"] = g;
        Json description = form_field("Description", section, "D" + two_digits(g));
        description["group_id"] = g;
        fields.push_back(type);
        fields.push_back(description);
    }
    return fields;
}

// K-1 group g: entity number printed at (130, 100 * g), EIN "E{g}", name "N{g}".
inline Json k1_fields() {
    Json fields = Json::array();
    for (int g = 1; g <= 3; ++g) {
        // Group 2 expects its number at (130, 200), so a test has to print it exactly there. The
        // ids below are not padded, unlike those of the summaries.
        Json number = data_field("Entity Number", 130, 100.0 * g);
        number["group_id"] = g;
        Json ein = form_field("EIN", "38", "E" + std::to_string(g));
        ein["group_id"] = g;
        Json name = form_field("Name of Entity", "38", "N" + std::to_string(g));
        name["group_id"] = g;
        fields.push_back(number);
        fields.push_back(ein);
        fields.push_back(name);
    }
    return fields;
}

// A small mapping with every form that has a writer; section ids equal the form numbers.
inline Json small_mapping() {
    Json m = Json::object();
    m["Identity"] = form("1", true, 0,
                         Json::array({form_field("Taxpayer First Name", "1", "01"),
                                      form_field("Taxpayer Last Name", "1", "02"),
                                      form_field("Taxpayer Email", "1", "03"),
                                      form_field("Spouse First Name", "1", "04"),
                                      form_field("Spouse Last Name", "1", "05")}));
    // The spouse's e-mail sits on form 2 while the other identity fields are on form 1, so a full
    // identity needs both pages.
    m["Contact"] = form("2", true, 0, Json::array({form_field("Spouse Email", "2", "01")}));
    m["Income Summary"] = form("10", false, 1, summary_fields("10"));
    m["Interest Summary"] = form("11", false, 2, summary_fields("11"));
    m["W-2"] = form("12", false, 3, Json::array({form_field("Employer Name", "12", "01")}));
    m["Interest"] = form("13", false, 4, Json::array({form_field("Payer Name", "13", "01")}));
    m["Dividends"] = form("14", false, 5, Json::array({form_field("Payer Name", "14", "01")}));
    // Here the label and the section id differ: the page is labelled "17b", but its fields are
    // named with section "17".
    m["Broker"] = form("17b", false, 6,
                       Json::array({form_field("Broker Name", "17", "01"),
                                    form_field("Account Number", "17", "02")}));
    m["Pensions"] = form("24", false, 7, Json::array({form_field("Payer Name", "24", "01")}));
    m["Business Income"] = form("28", false, 8, entity_fields("28", "Gross Receipts"));
    m["Business Expenses"] = form("29", false, 9, entity_fields("29", "Supplies"));
    m["Rentals"] = form("31", false, 10, entity_fields("31", "Rents Received"));
    m["Farm Income"] = form("33", false, 11, entity_fields("33", "Crop Sales"));
    m["Farm Expenses"] = form("34", false, 12, entity_fields("34", "Feed"));
    m["K-1"] = form("38", false, 13, k1_fields());
    Json medical = Json::array();
    for (int i = 1; i <= 2; ++i) {
        Json f = form_field("Medical " + std::to_string(i), "57", two_digits(i));
        // Replaces the plain "Form" type, so the same entry can be found by field name or by
        // position. The two items lie at y 100 and 120.
        f["field_type"] = "Form, Data";
        f["bbox_x"] = 560;
        f["bbox_y"] = 80 + 20 * i;
        medical.push_back(f);
    }
    m["Medical"] = form("57", false, 14, medical);
    return m;
}

// Collects the records of the UltraTax logger while it lives.
class LogCapture {
  public:
    // Adds a sink to the logger shared by the whole process, so only records written after this
    // point are seen. The logger's own level still applies: debug records arrive only if it lets
    // them through.
    LogCapture()
        : sink_(std::make_shared<Sink>()),
          log_(corvane::logging::get(corvane::logging::ultratax_logger)) {
        log_->sinks().push_back(sink_);
    }
    // Removes this sink alone, found by pointer, and leaves the others in place. Without this the
    // logger would keep the sink alive and go on filling it during later tests.
    ~LogCapture() {
        auto& sinks = log_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::vector<std::string> warnings() const { return sink_->of(spdlog::level::warn); }
    std::vector<std::string> infos() const { return sink_->of(spdlog::level::info); }
    std::vector<std::string> debugs() const { return sink_->of(spdlog::level::debug); }

  private:
    // base_sink takes mutex_ before it calls sink_it_, which therefore must not lock again; of()
    // is called from outside and has to take the lock itself.
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // The payload is only a view that is valid during this call, so the text is copied. It
            // is the bare message, without the time and level of a log pattern.
            records.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
        std::vector<std::string> of(spdlog::level::level_enum level) {
            std::lock_guard lock(mutex_);
            std::vector<std::string> out;
            for (const auto& [l, text] : records) {
                if (l == level)
                    out.push_back(text);
            }
            return out;
        }
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> log_;
};

// Builds a small UltraTax organizer: pages with a form number at its probe point, form fields
// named after the client's prefix, and printed Data values; then reads it with a mapping of its
// own (the small mapping unless told otherwise).
class Organizer {
  public:
    // The folder override is global, so only one Organizer should be alive at a time; a second one
    // would redirect the first to its own mapping.
    explicit Organizer(Json mapping = small_mapping()) {
        std::filesystem::create_directories(folder_.path() / "mappings");
        folder_.write("mappings/ultratax.json", mapping.dump(2));
        corvane::set_mappings_folder_override(folder_.path() / "mappings");
    }
    // Runs before folder_ is destroyed, so the override is cleared while the folder it names still
    // exists.
    ~Organizer() { corvane::set_mappings_folder_override({}); }
    // A copy's destructor would clear the override while the other object still relies on it.
    Organizer(const Organizer&) = delete;
    Organizer& operator=(const Organizer&) = delete;

    // Read each time value() is called, so a change affects only the fields added afterwards.
    std::string prefix = "CSIEORG2024_1001";

    // A portrait page labelled at (580, 25); `landscape` puts the label at (760, 25), or at
    // (754, 26) for a three-character label. An empty label prints none.
    int page(const std::string& label, bool landscape = false) {
        int p = landscape ? pdf.add_page(792, 612) : pdf.add_page();
        if (label.empty())
            return p;
        double x = 580, y = 25;
        if (landscape) {
            x = label.size() >= 3 ? 754 : 760;
            y = label.size() >= 3 ? 26 : 25;
        }
        // Anchored at the bottom-right corner, so a longer label grows to the left and keeps its
        // end at the probe point.
        pdf.add_text(p, label, x, y, fixture::Corner::bottom_right, 12, "Helvetica-Bold");
        return p;
    }
    // The field "{prefix}_{section}_{copy}_{id}" with the prior-year value as /DV and a
    // different current value as /V.
    void value(const std::string& section, int copy, const std::string& id,
               const std::string& default_value) {
        // For example, value("12", 1, "01", "Acme") adds "CSIEORG2024_1001_12_1_01" with "Acme" as
        // its default. The fixed current text makes it obvious in a result when the wrong one of
        // the two was read.
        pdf.add_text_field(prefix + "_" + section + "_" + std::to_string(copy) + "_" + id,
                           std::string("current year text"), default_value);
    }
    // Takes the complete field name and does not add the prefix, for names that break the usual
    // pattern or fields lacking one of the values.
    void field(const std::string& name, std::optional<std::string> v,
               std::optional<std::string> dv) {
        pdf.add_text_field(name, std::move(v), std::move(dv));
    }
    // Prints `text` with its bottom-right corner at (x, y).
    void data(int page, const std::string& text, double x, double y) {
        pdf.add_text(page, text, x, y, fixture::Corner::bottom_right);
    }

    // Every checklist text, as the window hands them over with nothing unticked.
    static std::vector<std::string> all_items() {
        std::vector<std::string> items;
        for (const auto& e : corvane::ultratax_organizer::extract_keys_mappings_list()) {
            items.push_back(e.list_value);
        }
        return items;
    }

    // No selection means every item is ticked, whereas an empty vector is passed on as it is and
    // means that nothing is ticked.
    std::unique_ptr<corvane::ultratax_organizer> read(
        std::optional<std::vector<std::string>> selection = std::nullopt) {
        // The PDF is saved only now, so pages and fields must be added before this call. The
        // reader gets folder and file name separately, hence the closing slash on the folder.
        pdf.save(folder_.file("organizer.pdf"));
        return std::make_unique<corvane::ultratax_organizer>(nullptr, "organizer.pdf",
                                                             folder_.path().string() + "/",
                                                             selection ? *selection : all_items());
    }
    // Reads and walks every page.
    std::unique_ptr<corvane::ultratax_organizer> walk(
        std::optional<std::vector<std::string>> selection = std::nullopt) {
        auto reader = read(std::move(selection));
        reader->process_document_from_organizer();
        return reader;
    }

    fixture::PdfBuilder pdf;

  private:
    fixture::TempFolder folder_;
};

// The "Documents" cells of the rows, in order.
inline std::vector<std::string> documents(const corvane::Table& rows) {
    // Blank cells are kept, so entry i belongs to row i.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.row_count(); ++i) {
        out.push_back(rows.cell(i, "Documents").text());
    }
    return out;
}

}  // namespace ultratax_test
