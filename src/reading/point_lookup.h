#pragma once

#include <string>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "reading/organizer_document.h"

namespace corvane {

// Where a value stands on a page: the corner of the line's box that is compared, and the point.
struct PointRecord {
    std::string origin_coordinate = "top_left";  // "top_left" or "bottom_right"
    double bbox_x = 0;
    double bbox_y = 0;

    // Reads `origin_coordinate` (optional, "top_left" when absent), `bbox_x` and `bbox_y` from a
    // mapping field object.
    static PointRecord from_json(const nlohmann::ordered_json& field);
};

// The four readers' variants of the point lookup.
enum class LookupVariant { cch, drake, lacerte, ultratax };

// Returns the text of the first line of a block whose reference corner lies within the
// tolerance of the point (both bounds included): its spans trimmed and joined by single
// blanks, blank spans giving empty pieces. Image blocks are passed over. CCH, Drake and
// UltraTax stop after the first block with a matching line that has a span; Lacerte joins the
// first matching line of every block. UltraTax always compares the bottom-right corner.
// Tolerances are 3 points; Lacerte takes its own. Empty text when no line matches.
std::string get_data_at_bbox_coordinates(const PageText& page, const PointRecord& point,
                                         LookupVariant variant, spdlog::logger& log,
                                         double x_wiggleroom = 3, double y_wiggleroom = 3);

}  // namespace corvane
