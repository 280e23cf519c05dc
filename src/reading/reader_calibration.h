#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reading/mapping_file.h"
#include "reading/organizer_document.h"
#include "reading/point_lookup.h"

namespace corvane {

// Where a reader takes the point of a mapped field from.
enum class MappedPoints {
    label,  // the field's `Label` object (bbox_x, bbox_y, origin_coordinate; top left unless said)
    none,   // nowhere: every value comes from a form field
    data,   // the field itself, for its "Data" fields (bottom right corner)
};

// A field name that a writer of some forms reads: the forms (one of which must carry it) and
// the name, whole or as a part.
struct NameRule {
    std::vector<std::string> forms;
    std::string name;
    bool part = false;
};

// The identity fields that a mapping names by taxpayer ("TP") and spouse ("SP") parts.
const std::vector<std::string>& tp_sp_identity_names();

// What a reader tells of itself without an organizer: what the mapping check, the inspection
// and the page pictures need to know of it.
struct ReaderDescription {
    std::string name;                      // the reader's short name in the inspection ("cch")
    std::string mapping_file;              // "cch.json"
    std::string label_key = "form_label";  // the member of a form that carries its form id
    std::vector<std::string> dispatched;   // the form ids its dispatch table handles, in order
    MappedPoints points = MappedPoints::label;
    std::vector<NameRule> names;           // field names its writers read
    std::vector<std::string> typed_forms;  // forms whose every field needs a `field_type`
    // A "C_" form id is read as the "S_" form that it continues.
    bool continuation_pages = false;
    // It takes its values from the PDF's form fields (not from page text).
    bool reads_form_fields = false;
    // The form id it recognises on page `page_num` (0-based) of `doc` with its mapping file (""
    // when none); throws what loading the mapping throws.
    std::string (*form_id_on_page)(OrganizerDocument& doc, int page_num) = nullptr;
};

// The id a page whose form id is `form_id` is read as: a continuation page ("C_") as the "S_"
// form it continues, when the reader reads continuation pages so; otherwise the id itself.
std::string read_as_form(const ReaderDescription& reader, const std::string& form_id);

// What a reader recognises on one page: the form id, the mapped form whose fields the page is
// read with, and the form id the required-or-ticked rule is asked with.
struct PageForm {
    std::string form_id;  // "" when it recognises none
    std::optional<std::string> form_name;
    std::string read_as;
};

// A piece of page text near a point: the text, the corner of its box that the point's lookup
// compares, and how far that corner lies from the point.
struct NearText {
    std::string text;
    double x = 0, y = 0;
    double distance = 0;
};

// One mapped field of a recognised form, as one page shows it.
struct FieldFinding {
    std::string label;      // the field's `field_name`
    std::size_t index = 0;  // its position in the form's `fields`

    // A field read from the page text: the point and what the reader's lookup takes there.
    bool has_point = false;
    PointRecord point;
    double x_tolerance = 3, y_tolerance = 3;
    LookupPick pick;

    // A field read from a form field: the one the reader reads ("" when it finds none or
    // several) and its value.
    bool reads_form_field = false;
    std::string form_field;
    std::string value;

    // For a point that finds nothing: the nearest text of the page that no lookup of the page
    // takes (of the items that the reader's lookups choose from), if any.
    std::optional<NearText> nearest;

    // The lookup at the point found text.
    bool point_found() const { return has_point && !pick.text.empty(); }
    // The lookup found text, or the form field gave a value.
    bool found() const {
        return (has_point && !pick.text.empty()) || (reads_form_field && !value.empty());
    }
};

// The member `key` of a mapping object when it is text; "" otherwise.
std::string text_member(const nlohmann::ordered_json& object, const std::string& key);

// The point of a mapped field where the reader takes it from, when it is numeric; nothing for
// a reader that takes no points.
std::optional<std::pair<double, double>> mapped_point(const nlohmann::ordered_json& field,
                                                      MappedPoints points);

// Every text line of the page with its text, the spans joined as the point lookup joins them.
std::vector<PlacedText> page_lines(const PageText& text);

// What the point lookup `variant` takes on `page` at the point of the field's `Label` object;
// a field without a numeric one has no point.
FieldFinding finding_at_label_point(const PageText& page, const nlohmann::ordered_json& field,
                                    LookupVariant variant);

}  // namespace corvane
