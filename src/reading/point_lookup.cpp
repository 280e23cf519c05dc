#include "reading/point_lookup.h"

#include "base/text.h"
#include "table/table.h"

namespace corvane {

PointRecord PointRecord::from_json(const nlohmann::ordered_json& field) {
    PointRecord p;
    auto origin = field.find("origin_coordinate");
    if (origin != field.end() && origin->is_string())
        p.origin_coordinate = origin->get<std::string>();
    p.bbox_x = field.at("bbox_x").get<double>();
    p.bbox_y = field.at("bbox_y").get<double>();
    return p;
}

std::string get_data_at_bbox_coordinates(const PageText& page, const PointRecord& point,
                                         LookupVariant variant, spdlog::logger& log,
                                         double x_wiggleroom, double y_wiggleroom) {
    switch (variant) {
        case LookupVariant::lacerte:
            log.info("Getting data");
            break;
        default:
            log.info("Searching for data");
            break;
    }
    const bool bottom_right =
        variant == LookupVariant::ultratax || point.origin_coordinate == "bottom_right";
    const double x_tolerance = variant == LookupVariant::lacerte ? x_wiggleroom : 3.0;
    const double y_tolerance = variant == LookupVariant::lacerte ? y_wiggleroom : 3.0;
    const bool every_block = variant == LookupVariant::lacerte;

    std::vector<std::string> pieces;
    for (const auto& block : page.blocks) {
        if (block.lines.empty())
            continue;
        bool stop = false;
        for (const auto& line : block.lines) {
            const double cx = bottom_right ? line.bbox.x1 : line.bbox.x0;
            const double cy = bottom_right ? line.bbox.y1 : line.bbox.y0;
            if (cx - x_tolerance <= point.bbox_x && point.bbox_x <= cx + x_tolerance &&
                cy - y_tolerance <= point.bbox_y && point.bbox_y <= cy + y_tolerance) {
                for (const auto& span : line.spans)
                    pieces.push_back(trim(span.text));
                stop = !every_block && !line.spans.empty();
                break;
            }
        }
        if (stop)
            break;
    }
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            result += ' ';
        result += pieces[i];
    }
    if (variant == LookupVariant::drake)
        log.info("Data found: {}", result);
    return result;
}

}  // namespace corvane
