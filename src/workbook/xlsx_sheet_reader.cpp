#include "workbook/workbook_reading.h"

// An XLSX workbook read into a SourceWorkbook. The workbook part is the one the package
// relationships name ("xl/workbook.xml" when they name none); without it the file is not an XLSX
// workbook. Its sheets come in its order with their visibility, each through its relationship;
// a sheet whose relationship or part is missing makes the workbook damaged. Chart and dialog
// sheets hold no cells: they count as empty. Each sheet part is read once however many sheets
// name it, and its cells count once per sheet against WorkbookLimits::max_cells; the shared
// strings may not outnumber that limit either. The styles part gives each cell its number
// format; a style it does not list is General, and more than max_cell_styles styles or format
// codes is refused. Cells are kept sparse, only those with a value, in row then column order,
// the last one given for a position kept; rows and cells without a position follow the one
// before. A position outside the grid (last_row, last_column) is counted and left out; a
// reference that is not a cell position, a row number below 1 or a shared string that is not
// there makes the workbook damaged. Values: shared and inline strings (rich-text runs joined,
// phonetic guides left out, "_xHHHH_" escapes decoded), numbers read without regard to the
// locale (one that is not a finite number is kept as the text stored), booleans, errors as their
// text, and ISO dates ("d" cells) as serial numbers, given a date format when their own shows
// none.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace corvane::workbook_reading {

namespace {

// Excel keeps at most 64,000 cell styles; more is a damaged or made-up file.
constexpr std::size_t max_cell_styles = 65536;
constexpr std::uint64_t last_row = 1048575;   // row 1,048,576
constexpr std::uint64_t last_column = 16383;  // column XFD

// The relationship id attribute (r:id, whatever the prefix).
std::string relationship_id(pugi::xml_node node) {
    for (auto a : node.attributes()) {
        std::string_view n(a.name());
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id")
            return a.value();
    }
    return {};
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot carry ("_x005F_"
// is the underscore itself, so "_x005F_x0041_" is the text "_x0041_"). A surrogate pair
// becomes its character; a lone surrogate or NUL stays as written.
std::string decode_ooxml_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    auto escape_at = [&](std::size_t i, unsigned& code) {
        if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
            return false;
        code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            if (!std::isxdigit(c))
                return false;
            code = code * 16 +
                   static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        if (!escape_at(i, code)) {
            out.push_back(text[i]);
            continue;
        }
        std::size_t length = 7;
        if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (escape_at(i + 7, low) && low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                length = 14;
            } else {
                code = 0;
            }
        } else if (code >= 0xDC00 && code < 0xE000) {
            code = 0;
        }
        if (code == 0) {
            out.append(text.substr(i, 7));
            i += 6;
            continue;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        i += length - 1;
    }
    return out;
}

// The text of a shared or inline string: every <t>, also those of rich-text runs, but not the
// phonetic guides (<rPh>).
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (auto c : item.children()) {
        if (c.type() != pugi::node_element)
            continue;
        auto name = local_name(c.name());
        if (name == "t") {
            text += c.text().get();
        } else if (name == "r") {
            if (auto t = child(c, "t"))
                text += t.text().get();
        }
    }
    return decode_ooxml_escapes(text);
}

// "B12" -> (11, 1), without bounds: a position past XFD1048576 is still a position. Returns
// false for anything that is not a cell reference.
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& column) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        if (col > (1ull << 40))
            return false;
        col = col * 26 + static_cast<std::uint64_t>(
                             std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        ++i;
    }
    std::uint64_t r = 0;
    std::size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        if (r > (1ull << 40))
            return false;
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        ++i;
        ++digits;
    }
    if (col == 0 || digits == 0 || r == 0 || i != ref.size())
        return false;
    row = r - 1;
    column = col - 1;
    return true;
}

// A number as the file stores it ("1250", "-2.5E-3"), read without regard to the locale.
// Nothing when the text is not a decimal number or does not fit a finite double ("nan", "inf",
// "1e400").
std::optional<double> stored_number(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                          text.front() == '-' || text.front() == '.'))
        return std::nullopt;
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

class XlsxReader {
  public:
    XlsxReader(const std::string& path, const WorkbookLimits& limits)
        : limits_(limits),
          package_(path, limits),
          book_(std::make_shared<SourceWorkbook>()),
          formats_(*book_) {}

    std::shared_ptr<const SourceWorkbook> read() {
        // The main part, from the package relationships; "xl/workbook.xml" when they do not say.
        std::string workbook_part;
        for (const auto& [id, rel] : package_.relationships("")) {
            if (type_is(rel.type, "/officeDocument"))
                workbook_part = rel.target;
        }
        if (workbook_part.empty())
            workbook_part = "xl/workbook.xml";
        if (!package_.has(workbook_part)) {
            throw WorkbookReadError("it is not an XLSX workbook (no workbook part)");
        }
        auto rels = package_.relationships(workbook_part);
        std::string shared_part, styles_part;
        for (const auto& [id, rel] : rels) {
            if (type_is(rel.type, "/sharedStrings"))
                shared_part = rel.target;
            if (type_is(rel.type, "/styles"))
                styles_part = rel.target;
        }
        auto workbook = package_.read_xml(workbook_part);
        auto root = child(workbook, "workbook");
        std::string date_mode = child(root, "workbookPr").attribute("date1904").value();
        book_->date1904 = date_mode == "1" || date_mode == "true";

        struct Entry {
            std::string name;
            SheetVisibility visibility;
            std::string part;  // empty: a sheet without cells
        };
        std::vector<Entry> entries;
        std::set<std::string> parts;
        for_each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
            Entry entry{s.attribute("name").value(), SheetVisibility::visible, {}};
            std::string state = s.attribute("state").value();
            if (state == "hidden")
                entry.visibility = SheetVisibility::hidden;
            else if (state == "veryHidden")
                entry.visibility = SheetVisibility::very_hidden;
            auto rel = rels.find(relationship_id(s));
            if (rel == rels.end())
                throw WorkbookReadError("it is damaged: the sheet '" + entry.name +
                                        "' has no part");
            // Chart sheets and dialog sheets hold no cells; they count as empty.
            if (type_is(rel->second.type, "/worksheet")) {
                if (!package_.has(rel->second.target)) {
                    throw WorkbookReadError("it is damaged: the sheet '" + entry.name +
                                            "' is missing");
                }
                entry.part = rel->second.target;
                parts.insert(entry.part);
            }
            entries.push_back(std::move(entry));
        });
        if (!shared_part.empty() && package_.has(shared_part))
            parts.insert(shared_part);
        if (!styles_part.empty() && package_.has(styles_part))
            parts.insert(styles_part);
        package_.check_declared(parts);

        read_styles(styles_part);
        if (!shared_part.empty() && package_.has(shared_part))
            read_shared_strings(shared_part);

        // Each part once, however many sheets name it; each sheet's cells count.
        std::map<std::string, std::shared_ptr<const SheetCells>> read_parts;
        for (auto& entry : entries) {
            SourceSheet sheet{std::move(entry.name), entry.visibility, nullptr};
            if (!entry.part.empty()) {
                auto it = read_parts.find(entry.part);
                if (it == read_parts.end())
                    it = read_parts.emplace(entry.part, read_sheet(entry.part)).first;
                sheet.cells = it->second;
                counted_cells_ += sheet.cells->cells.size();
                if (counted_cells_ > limits_.max_cells)
                    too_many_cells(limits_);
            }
            book_->sheets.push_back(std::move(sheet));
        }
        return book_;
    }

  private:
    // The number format of each cell style (cellXfs entry), from the styles part.
    void read_styles(const std::string& part) {
        if (part.empty() || !package_.has(part))
            return;
        std::map<int, std::string> custom;
        std::vector<int> xf_ids;
        package_.for_each_element(part, 2, [&](std::string_view parent, pugi::xml_node node) {
            auto name = local_name(node.name());
            if (parent == "numFmts" && name == "numFmt") {
                custom[node.attribute("numFmtId").as_int()] = node.attribute("formatCode").value();
            } else if (parent == "cellXfs" && name == "xf") {
                xf_ids.push_back(node.attribute("numFmtId").as_int());
            }
        });
        if (xf_ids.size() > max_cell_styles || custom.size() > max_cell_styles) {
            throw WorkbookLimitError("it has more than " + with_separators(max_cell_styles) +
                                     " cell styles, more than a workbook holds");
        }
        style_formats_.reserve(xf_ids.size());
        for (int id : xf_ids) {
            auto it = custom.find(id);
            style_formats_.push_back(
                formats_.format_index(id, it == custom.end() ? nullptr : &it->second));
        }
    }

    std::uint32_t format_of_style(std::uint64_t style) const {
        return style < style_formats_.size() ? style_formats_[style] : 0;
    }

    void read_shared_strings(const std::string& part) {
        package_.for_each_element(part, 1, [&](std::string_view, pugi::xml_node si) {
            if (local_name(si.name()) != "si")
                return;
            if (shared_.size() >= limits_.max_cells)
                too_many_cells(limits_);
            shared_.push_back(book_->texts.add(string_item_text(si)));
        });
    }

    std::uint32_t add_text(std::string_view text) { return book_->texts.add(text); }

    std::shared_ptr<const SheetCells> read_sheet(const std::string& part) {
        auto sheet = std::make_shared<SheetCells>();
        auto& cells = sheet->cells;
        std::uint64_t next_row = 0;
        package_.for_each_element(part, 2, [&](std::string_view parent, pugi::xml_node row_node) {
            if (parent != "sheetData" || local_name(row_node.name()) != "row")
                return;
            std::uint64_t row = next_row;
            if (auto r = row_node.attribute("r")) {
                long long n = r.as_llong();
                if (n < 1)
                    throw WorkbookReadError("it is damaged: bad row number in '" + part + "'");
                row = static_cast<std::uint64_t>(n - 1);
            }
            next_row = row + 1;
            std::uint64_t next_column = 0;
            for_each_child(row_node, "c", [&](pugi::xml_node c) {
                std::uint64_t r = row, column = next_column;
                if (auto ref = c.attribute("r")) {
                    if (!parse_reference(ref.value(), r, column)) {
                        throw WorkbookReadError(std::string("it is damaged: bad cell reference '") +
                                                ref.value() + "'");
                    }
                }
                next_column = column + 1;
                StoredCell cell;
                if (!read_value(c, cell))
                    return;
                if (r > last_row || column > last_column) {
                    ++sheet->out_of_range;
                    return;
                }
                if (counted_cells_ + cells.size() >= limits_.max_cells)
                    too_many_cells(limits_);
                cell.row = static_cast<std::uint32_t>(r);
                cell.column = static_cast<std::uint16_t>(column);
                cells.push_back(cell);
            });
        });
        auto before = [](const StoredCell& a, const StoredCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        if (!std::is_sorted(cells.begin(), cells.end(), before))
            std::stable_sort(cells.begin(), cells.end(), before);
        // A position given twice keeps its last cell.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i + 1 < cells.size() && cells[i + 1].row == cells[i].row &&
                cells[i + 1].column == cells[i].column)
                continue;
            cells[kept++] = cells[i];
        }
        cells.resize(kept);
        cells.shrink_to_fit();
        return sheet;
    }

    // Fills the value and format of a cell; false when the cell holds no value.
    bool read_value(pugi::xml_node c, StoredCell& cell) {
        std::string type = c.attribute("t").value();
        cell.format = format_of_style(c.attribute("s").as_ullong());
        auto v = child(c, "v");
        if (type == "inlineStr") {
            auto is = child(c, "is");
            if (!is)
                return false;
            cell.kind = StoredKind::text;
            cell.text = add_text(string_item_text(is));
            return true;
        }
        if (!v)
            return false;  // a styled cell without a value
        std::string_view text = v.text().get();
        if (type == "s") {
            auto index = static_cast<std::size_t>(v.text().as_ullong());
            if (index >= shared_.size())
                throw WorkbookReadError("it is damaged: a shared string is missing");
            cell.kind = StoredKind::text;
            cell.text = shared_[index];
        } else if (type == "str") {
            cell.kind = StoredKind::text;
            cell.text = add_text(decode_ooxml_escapes(text));
        } else if (type == "e") {
            cell.kind = StoredKind::error;
            cell.text = add_text(text);
        } else if (type == "b") {
            cell.kind = StoredKind::boolean;
            cell.number = (text == "1" || text == "true") ? 1 : 0;
        } else if (type == "d") {
            auto d = parse_iso_date(std::string(text));
            if (!d) {
                cell.kind = StoredKind::text;
                cell.text = add_text(text);
                return true;
            }
            cell.kind = StoredKind::number;
            const bool time_only = d->year == 0 && d->month == 0 && d->day == 0;
            cell.number = serial_of(*d) - (book_->date1904 && !time_only ? days_1900_to_1904 : 0);
            const NumberFormat& current = book_->formats[cell.format];
            if (!current.shows_date && !current.shows_time) {
                cell.format = formats_.date_format(d->year == 0 && d->month == 0 ? DateShape::time
                                                   : d->has_time ? DateShape::date_time
                                                                 : DateShape::date);
            }
        } else {
            if (auto number = stored_number(text)) {
                cell.kind = StoredKind::number;
                cell.number = *number;
            } else {
                // Not a finite number ("nan", "inf", "1e400"): kept as the text stored.
                cell.kind = StoredKind::text;
                cell.text = add_text(text);
            }
        }
        return true;
    }

    WorkbookLimits limits_;
    XlsxPackage package_;
    std::shared_ptr<SourceWorkbook> book_;
    FormatTable formats_;
    std::vector<std::uint32_t> style_formats_;  // format index of each cell style
    std::vector<std::uint32_t> shared_;         // pool index of each shared string
    std::uint64_t counted_cells_ = 0;
};

}  // namespace

std::shared_ptr<const SourceWorkbook> read_xlsx(const std::string& path,
                                                const WorkbookLimits& limits) {
    return XlsxReader(path, limits).read();
}

}  // namespace corvane::workbook_reading
