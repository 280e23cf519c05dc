#pragma once

#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "reading/organizer_document.h"

namespace corvane {

// Where a value stands on a page: the corner of the line's box that is compared, and the point.
struct PointRecord {
    std::string origin_coordinate = "top_left";  // "top_left" or "bottom_right"
    double bbox_x = 0;
    double bbox_y = 0;
    // What a reader looks for at a point fixed in its code ("year", "form id" ...), so that a
    // page picture can name it; empty for the points of mapped fields.
    std::string purpose = {};

    // Reads `origin_coordinate` (optional, "top_left" when absent), `bbox_x` and `bbox_y` from a
    // mapping field object.
    static PointRecord from_json(const nlohmann::ordered_json& field);
};

// The four readers' variants of the point lookup.
enum class LookupVariant { cch, drake, lacerte, ultratax };

// What the point lookup picked: the text it returns and the box of every line that gave a
// piece of it (one line, or one per block for Lacerte). No line: empty text, no boxes.
struct LookupPick {
    std::string text;
    std::vector<Rect> lines;
};

// Returns the text of the first line of a block whose reference corner lies within the
// tolerance of the point (both bounds included): its spans trimmed and joined by single
// blanks, blank spans giving empty pieces. Image blocks are passed over. CCH, Drake and
// UltraTax stop after the first block with a matching line that has a span; Lacerte joins the
// first matching line of every block. UltraTax always compares the bottom-right corner.
// Tolerances are 3 points; Lacerte takes its own. Empty text when no line matches.
std::string get_data_at_bbox_coordinates(const PageText& page, const PointRecord& point,
                                         LookupVariant variant, spdlog::logger& log,
                                         double x_wiggleroom = 3, double y_wiggleroom = 3);

// The same lookup without the log records, with the boxes of the lines it took.
LookupPick pick_at_point(const PageText& page, const PointRecord& point, LookupVariant variant,
                         double x_wiggleroom = 3, double y_wiggleroom = 3);

// Told of every get_data_at_bbox_coordinates call made on the thread while it is installed:
// the page, the point as the reader gave it, the tolerances and what was picked.
class LookupObserver {
  public:
    virtual ~LookupObserver() = default;
    virtual void looked_up(const PageText& page, const PointRecord& point, LookupVariant variant,
                           double x_tolerance, double y_tolerance, const LookupPick& pick) = 0;
};

// Installs an observer for the calling thread for the scope's life (the previous one returns
// afterwards).
class ScopedLookupObserver {
  public:
    explicit ScopedLookupObserver(LookupObserver& observer);
    ~ScopedLookupObserver();
    ScopedLookupObserver(const ScopedLookupObserver&) = delete;
    ScopedLookupObserver& operator=(const ScopedLookupObserver&) = delete;

  private:
    LookupObserver* previous_;
};

// A piece of page text with its box: a word of the word list or a text block of the block list.
struct PlacedText {
    Rect rect;
    std::string text;
};

// The position of the last item whose right and bottom edges, with their fractions dropped,
// lie within 3 points of (x, y), bounds included; nothing when none does. The UltraTax reader
// reads its "Data" fields with it.
std::optional<std::size_t> last_item_ending_at(const std::vector<PlacedText>& items, double x,
                                               double y);

}  // namespace corvane
