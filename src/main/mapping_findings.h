#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/products.h"
#include "reading/organizer_document.h"
#include "reading/point_lookup.h"
#include "reading/reader_calibration.h"

namespace corvane {

// A lookup that the reader makes at a point of its own (form id, year, identity).
struct FixedFinding {
    PointRecord point;
    double x_tolerance = 3, y_tolerance = 3;
    LookupPick pick;
};

// What one page shows of the mapping.
struct PageFindings {
    int page = 0;         // 0-based
    std::string form_id;  // as the reader recognises it; "" when it recognises none
    std::optional<std::string> form_name;  // the mapped form whose fields the page is read with
    std::string read_as;                   // the form id the required-or-ticked rule is asked with
    bool required = false;
    std::vector<FieldFinding> fields;
    std::vector<FixedFinding> fixed;
    std::vector<Rect> line_boxes;  // every text line of the page
};

// Reads one organizer with a product's reader (every checklist item ticked, as the window
// starts) and tells, page by page, where each mapped field of the page's form lands and what
// the reader's own lookups take there. The lookups are the readers' own: the point lookup and
// the form-field look-ups of the reader object.
class OrganizerFindings {
  public:
    // Constructs the product's reader for `folder` + `file`; throws what its constructor throws.
    OrganizerFindings(const ProductEntry& product, const std::string& folder,
                      const std::string& file);
    ~OrganizerFindings();

    int page_count() const;
    // The organizer has interactive form fields.
    bool has_form_fields() const;
    // The pages in order from 0; each call reads the next page.
    PageFindings next_page();

    const std::string& path() const { return path_; }

  private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
