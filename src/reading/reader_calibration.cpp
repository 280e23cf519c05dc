/*
 * Reads points and texts out of mapping objects and pages, so that a mapping can be compared with
 * what a page holds. finding_at_label_point lets mapped_point check the label first, and only then
 * parses the point and runs the lookup. Apart from one constant list, nothing is kept between
 * calls.
 */
#include "reading/reader_calibration.h"

#include "base/text.h"

namespace corvane {

const std::vector<std::string>& tp_sp_identity_names() {
    static const std::vector<std::string> names = {
        "TP First name and initial", "TP Last name", "TP E-mail address",
        "SP First name and initial", "SP Last name", "SP E-mail address"};
    return names;
}

std::string read_as_form(const ReaderDescription& reader, const std::string& form_id) {
    // Both prefixes are two characters long, so "C_12" becomes "S_12".
    if (reader.continuation_pages && form_id.starts_with("C_"))
        return "S_" + form_id.substr(2);
    return form_id;
}

std::string text_member(const nlohmann::ordered_json& object, const std::string& key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::pair<double, double>> mapped_point(const nlohmann::ordered_json& field,
                                                      MappedPoints points) {
    if (points == MappedPoints::none)
        return std::nullopt;
    // For data points the holder stays the field itself.
    const nlohmann::ordered_json* holder = &field;
    if (points == MappedPoints::label) {
        auto label = field.find("Label");
        if (label == field.end() || !label->is_object())
            return std::nullopt;
        holder = &*label;
    }
    auto x = holder->find("bbox_x");
    auto y = holder->find("bbox_y");
    // A coordinate written as text, such as "12", counts as absent.
    if (x == holder->end() || y == holder->end() || !x->is_number() || !y->is_number())
        return std::nullopt;
    return std::make_pair(x->get<double>(), y->get<double>());
}

std::vector<PlacedText> page_lines(const PageText& text) {
    std::vector<PlacedText> lines;
    for (const auto& block : text.blocks) {
        for (const auto& line : block.lines) {
            std::string joined;
            for (const auto& span : line.spans) {
                const std::string piece = trim(span.text);
                if (!piece.empty())
                    joined += (joined.empty() ? "" : " ") + piece;
            }
            // A line of blank spans is left out, so an index here need not equal the line's
            // position on the page.
            if (!joined.empty())
                lines.push_back({line.bbox, std::move(joined)});
        }
    }
    return lines;
}

FieldFinding finding_at_label_point(const PageText& page, const nlohmann::ordered_json& field,
                                    LookupVariant variant) {
    FieldFinding f;
    // This check also proves that "Label" exists, so at() below cannot throw.
    if (!mapped_point(field, MappedPoints::label))
        return f;
    f.has_point = true;
    f.point = PointRecord::from_json(field.at("Label"));
    f.pick = pick_at_point(page, f.point, variant);
    return f;
}

}  // namespace corvane
