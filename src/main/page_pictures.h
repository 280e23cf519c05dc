#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/mapping_findings.h"
#include "reading/page_picture.h"

namespace corvane {

// The picture of one page: the caption (page, form recognised and whether it is required or
// ticked by default, fields missing from the page), every line box, the points of the mapped
// fields with what the lookup takes at each, the reader's own points, and the widgets of the
// mapped form fields that stand on the page.
// `failure`: why the reader could not read the organizer; the page is then drawn with its lines
// only, captioned with the reason.
PageDrawing page_drawing(const PageFindings& findings, int page_count, const std::string& title,
                         const std::vector<WidgetBox>& widgets, const std::string& failure = "");

// --inspect FILE.pdf --product P --render OUT [--page N]: reads the organizer with P's reader
// and writes OUT/page-{n}.png (n from 1) for page N or every page, rendered at twice the page's
// size on the reading threads. Prints each picture's path on `out`. An organizer that the
// reader cannot read, or of which it recognises no page, is drawn all the same, each page
// captioned with the reason; the reason goes to `err` as the batch mode's outcome line says it
// ("Error: {failure}"), and the status is exit_failed as in the batch mode. Returns
// exit_strong, exit_failed as said or when MuPDF cannot open the file or a picture cannot be
// written, exit_usage for an unknown product, a missing file or a page out of range.
int render_page_pictures(const std::string& pdf_path, const std::string& product,
                         std::optional<int> page, const std::string& out_dir, std::ostream& out,
                         std::ostream& err);

}  // namespace corvane
