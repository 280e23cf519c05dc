/*
 * Finds the text lines whose corner lies near a mapped point and returns their text.
 * get_data_at_bbox_coordinates logs, lets pick_at_point do the search, and shows the result to the
 * observer that a ScopedLookupObserver has set for the current thread, if there is one.
 * last_item_ending_at is a separate search over placed texts and does not notify the observer.
 */
#include "reading/point_lookup.h"

#include "base/text.h"

#include <cmath>

#include "table/table.h"

namespace corvane {

namespace {

// One per thread, so lookups on other threads are not reported to this observer. Null means that
// nobody listens.
thread_local LookupObserver* current_observer = nullptr;

}  // namespace

PointRecord PointRecord::from_json(const nlohmann::ordered_json& field) {
    PointRecord p;
    auto origin = field.find("origin_coordinate");
    // A missing or non-string origin leaves the default in place, while a missing or non-numeric
    // coordinate throws.
    if (origin != field.end() && origin->is_string())
        p.origin_coordinate = origin->get<std::string>();
    p.bbox_x = field.at("bbox_x").get<double>();
    p.bbox_y = field.at("bbox_y").get<double>();
    return p;
}

LookupPick pick_at_point(const PageText& page, const PointRecord& point, LookupVariant variant,
                         double x_wiggleroom, double y_wiggleroom) {
    const bool bottom_right =
        variant == LookupVariant::ultratax || point.origin_coordinate == "bottom_right";
    // The wiggle room passed in counts only for lacerte; the other variants use 3 points whatever
    // the caller gives.
    const double x_tolerance = variant == LookupVariant::lacerte ? x_wiggleroom : 3.0;
    const double y_tolerance = variant == LookupVariant::lacerte ? y_wiggleroom : 3.0;
    const bool every_block = variant == LookupVariant::lacerte;

    LookupPick pick;
    std::vector<std::string> pieces;
    for (const auto& block : page.blocks) {
        if (block.lines.empty())
            continue;
        bool stop = false;
        for (const auto& line : block.lines) {
            const double cx = bottom_right ? line.bbox.x1 : line.bbox.x0;
            const double cy = bottom_right ? line.bbox.y1 : line.bbox.y0;
            // Both ends are included: with a tolerance of 3, a point at x = 100 matches corners
            // from 97 to 103.
            if (cx - x_tolerance <= point.bbox_x && point.bbox_x <= cx + x_tolerance &&
                cy - y_tolerance <= point.bbox_y && point.bbox_y <= cy + y_tolerance) {
                for (const auto& span : line.spans)
                    pieces.push_back(trim(span.text));
                pick.lines.push_back(line.bbox);
                // Outside lacerte the first match ends the search, unless its line has no spans;
                // then later blocks are still tried, though the line's box stays in the pick.
                stop = !every_block && !line.spans.empty();
                // At most one line per block is taken, the first that matches.
                break;
            }
        }
        if (stop)
            break;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The blank depends on the position, not on the content, so a piece trimmed to nothing
        // still leaves its blank: "A", "", "B" gives two blanks between A and B.
        if (i)
            pick.text += ' ';
        pick.text += pieces[i];
    }
    return pick;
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
    LookupPick pick = pick_at_point(page, point, variant, x_wiggleroom, y_wiggleroom);
    if (current_observer) {
        const bool lacerte = variant == LookupVariant::lacerte;
        // These must stay the same tolerances that pick_at_point applies, or the observer would be
        // told of an area that was not searched.
        current_observer->looked_up(page, point, variant, lacerte ? x_wiggleroom : 3.0,
                                    lacerte ? y_wiggleroom : 3.0, pick);
    }
    if (variant == LookupVariant::drake)
        log.info("Data found: {}", pick.text);
    // A member is not moved on return by itself. The observer and the log have to be done with
    // `pick` before this.
    return std::move(pick.text);
}

// Remembers the observer it replaces, so scopes can nest. They must end in reverse order on the
// same thread, and `observer` must outlive its scope.
ScopedLookupObserver::ScopedLookupObserver(LookupObserver& observer) : previous_(current_observer) {
    current_observer = &observer;
}

ScopedLookupObserver::~ScopedLookupObserver() {
    current_observer = previous_;
}

std::optional<std::size_t> last_item_ending_at(const std::vector<PlacedText>& items, double x,
                                               double y) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Fractions are cut before comparing, which widens the upper side: for x = 100 a right
        // edge of 103.9 counts as 103 and matches, while 96.9 becomes 96 and does not.
        const double right = std::trunc(items[i].rect.x1);
        const double bottom = std::trunc(items[i].rect.y1);
        if (x - 3 <= right && right <= x + 3 && y - 3 <= bottom && bottom <= y + 3)
            found = i;
    }
    return found;
}

}  // namespace corvane
