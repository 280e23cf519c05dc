#pragma once

// Organizers in the shapes practices hold them in: merged, split, cut short, turned, drawn
// twice, flattened, re-printed, scanned, attached to a portfolio. Each function reads PDF files
// and writes a new one with MuPDF's pdf_* API, the way PDF tools and printer drivers change
// them; each throws std::runtime_error when MuPDF fails.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace fixture {

using Path = std::filesystem::path;

// The pages of `sources` in order in one file, as a page merge does; every source's form
// fields are listed in the merged /AcroForm, names unchanged (two organizers of one product
// have fields of the same names).
void merge_pdfs(const std::vector<Path>& sources, const Path& out);

// `in` whose pages are stored turned by `rotate` degrees (90, 180 or 270: the MediaBox turned
// with them) and shown upright again by /Rotate, as distillers store landscape pages: a viewer
// shows every page as before.
void turn_pages(const Path& in, const Path& out, int rotate);

// The first `length` bytes of `in`: an interrupted copy or download.
void cut_short(const Path& in, const Path& out, std::size_t length);

// `in` with the pages from `first` to `last` (0-based, both included) deleted; their form
// fields stay in /AcroForm, as PDF tools leave them.
void delete_pages(const Path& in, const Path& out, int first, int last);

// `in` with each text object of every page drawn a second time right after itself, moved by
// (dx, dy) points (y upwards): bold simulated by a printer driver.
void draw_twice(const Path& in, const Path& out, double dx, double dy);

// `in` printed flat: no /AcroForm and no widget annotations.
void flatten(const Path& in, const Path& out);
// `in` without /AcroForm, its widget annotations kept (viewers still show them).
void drop_acroform(const Path& in, const Path& out);
// `in` with every form field's /V and /DV text strings stored as streams.
void values_as_streams(const Path& in, const Path& out);

// `in` with a /CropBox `inset` points inside the MediaBox on every side.
void crop(const Path& in, const Path& out, double inset);
// `in` re-printed on pages of `width` x `height` points, each page's content scaled by `scale`
// and centred: 0.97 on its own size is "fit to page", A4 is 595 x 842.
void reprint(const Path& in, const Path& out, double scale, double width, double height);

// `in` scanned: every page an image of the page alone, no text, no fields.
void scan(const Path& in, const Path& out);

// A PDF portfolio: a one-page cover with a line of text, and `attachments` embedded as files.
void portfolio(const std::vector<Path>& attachments, const Path& out);

// One page whose lines are drawn in a Type 3 font without /ToUnicode and with glyph names
// that say nothing: the text extracts as characters that read as nothing.
void type3_page(const Path& out);

}  // namespace fixture
