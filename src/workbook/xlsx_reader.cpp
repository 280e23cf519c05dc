/*
 * Turns an XLSX archive into a list of sheets: read_xlsx follows the relationships from the
 * package root to the main part, and from there to the shared strings, the styles and the sheets.
 * Strings and styles have to be loaded before the first sheet, because cells refer to both by
 * index. A part is inflated in full and parsed as one document before its elements are visited, so
 * a big sheet costs memory for its text and its tree together. Damage detected on the way is
 * thrown as WorkbookReadError, so the caller gets no partial list.
 */
#include "workbook/sheet_grid.h"

// XLSX packages through libzip and pugixml: workbook order from the workbook part, relationship
// targets relative or absolute, shared and inline strings, numbers, booleans, and dates
// recognised by their cell style's number format.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zip.h>
#include <pugixml.hpp>

namespace corvane::workbook_detail {

namespace {

// Drops the namespace prefix, so "x:row" and "row" compare equal whichever prefix the producer
// chose. The result is a view into the given string and must not outlive it.
std::string_view local_name(const char* qualified) {
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Finds the first direct child element with this local name. Without a match it returns a null
// node, which itself has no children or attributes, so nested lookups such as child(child(doc,
// "worksheet"), "sheetData") need no check in between.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            return c;
    }
    return {};
}

// Calls f for the matching direct children in document order, which the callers rely on: shared
// strings, cell styles and sheets are all identified by their position. Deeper descendants are not
// visited, and a null node gives no calls.
template <typename F>
void for_each_child(pugi::xml_node node, std::string_view name, F f) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name)
            f(c);
    }
}

// The relationship id attribute (r:id, whatever the prefix).
std::string relationship_id(pugi::xml_node node) {
    for (auto a : node.attributes()) {
        std::string_view n(a.name());
        // The length test demands a prefix before ":id". The sheet's own "sheetId" attribute has
        // no colon and so cannot be mistaken for the relationship id.
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id")
            return a.value();
    }
    return {};
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot carry.
std::string decode_ooxml_escapes(const std::string& text) {
    if (text.find("_x") == std::string::npos)
        return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs all seven characters, from underscore to underscore, with four hex digits between;
        // anything less is copied as it stands. "_x000D_" becomes a carriage return, while
        // "_x00D_" stays as text.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                        [](unsigned char c) { return std::isxdigit(c); })) {
            unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            // The code is written as UTF-8 in one, two or three bytes, which is enough for four
            // hex digits. 00E9 gives C3 A9, and 20AC gives E2 82 AC.
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            // Together with the loop's own increment this passes the whole escape, and decoded
            // output is never scanned again. An escaped underscore therefore protects what
            // follows: "_x005F_x000D_" yields the literal text "_x000D_".
            i += 6;
        } else {
            out.push_back(text[i]);
        }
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
    // Decoding comes after the runs are joined, so an escape split between two runs is still
    // recognised.
    return decode_ooxml_escapes(text);
}

// Joins a relationship target to the folder of the part that owns it. A target starting with
// "/" is relative to the package root.
std::string resolve_target(const std::string& source_folder, std::string target) {
    // Percent-encoded characters, as in "worksheets/sheet%201.xml".
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() &&
            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            // Exactly two hex digits are converted, so the value is at most 255 and fits one byte.
            // A percent sign without two hex digits behind it is kept literally.
            decoded.push_back(static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(target[i] == '\\' ? '/' : target[i]);
        }
    }
    // Decoding has already happened here, so an encoded or backward slash at the start also counts
    // as the package root.
    std::string joined =
        !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : source_folder + decoded;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Segments are collected on a stack, and ".." removes the last one. With the folder
    // "xl/worksheets/", the target "../media/a.png" leaves "xl" and then adds "media" and "a.png",
    // giving "xl/media/a.png". The loop ends because the last segment sets start to one past the
    // size.
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const auto& p : parts)
        result += (result.empty() ? "" : "/") + p;
    return result;
}

// Keeps the trailing slash, so a target can be appended directly; a part at the package root gives
// an empty folder.
std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" maps to "xl/_rels/workbook.xml.rels". An empty name maps to "_rels/.rels",
// which is how read_xlsx asks for the relationships of the package itself.
std::string rels_path_of(const std::string& part) {
    auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Relationship types are long URIs whose beginning differs between the transitional and strict
// forms of the format, so only the ending is compared. The size test keeps the subtraction from
// wrapping below zero.
bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// Owns the open archive for as long as one workbook is being read. Parts are returned as
// independent copies, so they stay usable after the archive is closed.
class Package {
  public:
    explicit Package(const std::string& path) {
        int error = 0;
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            // No archive exists to ask for a message when opening fails, so the text is built from
            // the bare error code and copied before the error object is released.
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw WorkbookReadError("it is not a valid XLSX workbook (" + reason + ")");
        }
    }
    ~Package() {
        if (archive_ != nullptr)
            zip_discard(archive_);
    }
    // Two copies would both discard the same archive handle in their destructors.
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return locate(name) >= 0; }

    std::string read(const std::string& name) const {
        zip_int64_t index = locate(name);
        if (index < 0)
            throw WorkbookReadError("it is damaged: the part '" + name + "' is missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
            throw WorkbookReadError("it is damaged: cannot read '" + name + "'");
        }
        // Refuses by the declared size before anything is inflated. That size can be absent or
        // untrue, so the loop below checks again against the bytes that really arrive.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > max_part_bytes) {
            throw WorkbookReadError("the part '" + name + "' is too large");
        }
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr) {
            throw WorkbookReadError("it is damaged or password protected: cannot open '" + name +
                                    "' (" + zip_strerror(archive_) + ")");
        }
        std::string data;
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            if (data.size() > max_part_bytes) {
                zip_fclose(file);
                throw WorkbookReadError("the part '" + name + "' is too large");
            }
        }
        // The message belongs to the file handle, so it is copied before the handle is closed.
        std::string reason = n < 0 ? zip_file_strerror(file) : "";
        // The close stands first in the condition so that it runs even when the read has already
        // failed.
        if (zip_fclose(file) != 0 || n < 0) {
            throw WorkbookReadError("it is damaged: cannot read '" + name + "' (" + reason + ")");
        }
        return data;
    }

    pugi::xml_document read_xml(const std::string& name) const {
        std::string data = read(name);
        pugi::xml_document doc;
        // parse_ws_pcdata keeps text made only of white space, which the default mode drops;
        // without it a string cell holding a single space would come out empty. load_buffer works
        // on its own copy, so the document may outlive data.
        auto result =
            doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!result) {
            throw WorkbookReadError("it is damaged: '" + name + "' is not valid XML (" +
                                    result.description() + ")");
        }
        return doc;
    }

    // The relationships of `part`, by id; none when the part has no relationships file.
    std::map<std::string, Relationship> relationships(const std::string& part) const {
        std::map<std::string, Relationship> result;
        std::string rels = rels_path_of(part);
        if (!has(rels))
            return result;
        auto doc = read_xml(rels);
        std::string folder = folder_of(part);
        for_each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
            // An external target is an address outside the package; resolving it as a part name
            // would give a meaningless path.
            if (std::string(r.attribute("TargetMode").value()) == "External")
                return;
            result[r.attribute("Id").value()] = {
                r.attribute("Type").value(), resolve_target(folder, r.attribute("Target").value())};
        });
        return result;
    }

  private:
    // Tries the exact name first, so that of two entries differing only in case the right one is
    // chosen. The result is negative when neither search finds the part.
    zip_int64_t locate(const std::string& name) const {
        zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0)
            index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        return index;
    }

    zip_t* archive_ = nullptr;
};

// "B12" -> (11, 1). Returns false for anything that is not a cell reference.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters are digits of a base-26 number that runs from 1 to 26 without a zero: "AB" is 1
        // * 26 + 2 = 28, column index 27. Checking the limit at each letter (16384 is "XFD", the
        // last column) also keeps long input from overflowing.
        col = col * 26 + static_cast<std::uint64_t>(
                             std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (col > 16384)
            return false;
        ++i;
    }
    std::uint64_t r = 0;
    std::size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > 1048576)
            return false;
        ++i;
        ++digits;
    }
    // Letters and digits must both be present and use up the whole text, so "B", "12", "B0" and
    // "B12:C3" are all refused. The outputs are written only after this test.
    if (col == 0 || digits == 0 || r == 0 || i != ref.size())
        return false;
    row = static_cast<std::uint32_t>(r - 1);
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

struct Styles {
    std::vector<DateKind> by_style;  // per cellXfs index
};

Styles read_styles(const Package& package, const std::string& part) {
    Styles styles;
    if (part.empty() || !package.has(part))
        return styles;
    auto doc = package.read_xml(part);
    auto root = child(doc, "styleSheet");
    // Has to be filled before the cell formats are walked. An id that is not in it is passed on
    // with a null format code, leaving the decision to the id alone.
    std::map<int, std::string> custom;
    for_each_child(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
        custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    });
    for_each_child(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        int id = xf.attribute("numFmtId").as_int();
        auto it = custom.find(id);
        styles.by_style.push_back(
            date_kind_of_format(id, it == custom.end() ? nullptr : &it->second));
    });
    return styles;
}

SheetGrid read_xlsx_sheet(const Package& package, const std::string& part,
                          const std::vector<std::string>& shared, const Styles& styles,
                          bool date1904) {
    SheetGrid grid;
    auto doc = package.read_xml(part);
    auto data = child(child(doc, "worksheet"), "sheetData");
    // Row and cell references are optional; an element without one follows its predecessor. After
    // a row marked r="5", an unmarked row gets index 5, which is the sixth row.
    std::uint32_t next_row = 0;
    for_each_child(data, "row", [&](pugi::xml_node row_node) {
        std::uint32_t row = next_row;
        if (auto r = row_node.attribute("r")) {
            long long n = r.as_llong();
            if (n < 1 || n > 1048576)
                throw WorkbookReadError("it is damaged: bad row number");
            row = static_cast<std::uint32_t>(n - 1);
        }
        next_row = row + 1;
        std::uint32_t next_column = 0;
        for_each_child(row_node, "c", [&](pugi::xml_node c) {
            // A cell's own reference replaces both values, so it takes precedence over the row
            // element around it. The next unmarked cell continues after that column.
            std::uint32_t r = row, column = next_column;
            if (auto ref = c.attribute("r")) {
                if (!parse_reference(ref.value(), r, column)) {
                    throw WorkbookReadError(std::string("it is damaged: bad cell reference '") +
                                            ref.value() + "'");
                }
            }
            next_column = column + 1;
            std::string type = c.attribute("t").value();
            auto v = child(c, "v");
            Cell value;
            // Tested before the check for <v>, because an inline string keeps its text in <is> and
            // normally has no <v> at all.
            if (type == "inlineStr") {
                if (auto is = child(c, "is"))
                    value = Cell(string_item_text(is));
            } else if (!v) {
                // A styled cell without a value.
            } else if (type == "s") {
                auto index = static_cast<std::size_t>(v.text().as_ullong());
                if (index >= shared.size()) {
                    throw WorkbookReadError("it is damaged: a shared string is missing");
                }
                value = Cell(shared[index]);
            } else if (type == "str" || type == "e") {
                value = Cell(decode_ooxml_escapes(v.text().get()));
            } else if (type == "b") {
                value = Cell::boolean(std::string(v.text().get()) == "1" ||
                                      std::string(v.text().get()) == "true");
            } else if (type == "d") {
                // A date text that cannot be parsed is kept as plain text, so the content is not
                // lost.
                auto d = parse_iso_date(v.text().get());
                value = d ? Cell::date(*d) : Cell(std::string(v.text().get()));
            } else {
                std::string text = v.text().get();
                // A cell without a style attribute uses style 0. An index beyond the table, as
                // when the workbook has no styles part, gets the default DateKind.
                auto style = static_cast<std::size_t>(c.attribute("s").as_uint());
                DateKind kind =
                    style < styles.by_style.size() ? styles.by_style[style] : DateKind{};
                char* end = nullptr;
                double serial = std::strtod(text.c_str(), &end);
                // Becomes a date only if the style asks for one and the text gave a finite number
                // within the range; a negative number in a date style, for instance, stays a
                // number.
                if ((kind.date || kind.time) && end != text.c_str() && std::isfinite(serial) &&
                    serial >= 0 && serial < 2958466) {
                    value = Cell::date(date_from_serial(serial, date1904, kind));
                } else {
                    value = number_cell(text);
                }
            }
            grid.put(r, column, std::move(value));
        });
    });
    return grid;
}

}  // namespace

std::vector<WorkbookSheet> read_xlsx(const std::string& path) {
    Package package(path);
    // The main part, from the package relationships; "xl/workbook.xml" when they do not say.
    std::string workbook_part;
    for (const auto& [id, rel] : package.relationships("")) {
        if (type_is(rel.type, "/officeDocument"))
            workbook_part = rel.target;
    }
    // Also reached when the package has no relationships file, since the map is then empty.
    if (workbook_part.empty())
        workbook_part = "xl/workbook.xml";
    if (!package.has(workbook_part)) {
        throw WorkbookReadError("it is not an XLSX workbook (no workbook part)");
    }
    auto rels = package.relationships(workbook_part);
    std::string shared_part, styles_part;
    for (const auto& [id, rel] : rels) {
        if (type_is(rel.type, "/sharedStrings"))
            shared_part = rel.target;
        if (type_is(rel.type, "/styles"))
            styles_part = rel.target;
    }

    // Every <si> adds one entry, even an empty one, so that positions match the indexes stored in
    // the cells.
    std::vector<std::string> shared;
    if (!shared_part.empty() && package.has(shared_part)) {
        auto doc = package.read_xml(shared_part);
        for_each_child(child(doc, "sst"), "si",
                       [&](pugi::xml_node si) { shared.push_back(string_item_text(si)); });
    }
    Styles styles = read_styles(package, styles_part);

    auto workbook = package.read_xml(workbook_part);
    auto root = child(workbook, "workbook");
    std::string date_mode = child(root, "workbookPr").attribute("date1904").value();
    // The flag shifts the day on which serial numbers start, so it has to be known before any
    // sheet is read. A missing attribute reads as empty and means false.
    bool date1904 = date_mode == "1" || date_mode == "true";

    std::vector<WorkbookSheet> sheets;
    for_each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
        std::string name = s.attribute("name").value();
        // The workbook lists only names and relationship ids; the part that holds the cells is
        // found through the id.
        auto rel = rels.find(relationship_id(s));
        SheetGrid grid;
        // Chart sheets and dialog sheets hold no cells; they count as empty.
        if (rel != rels.end() && type_is(rel->second.type, "/worksheet")) {
            if (!package.has(rel->second.target)) {
                throw WorkbookReadError("it is damaged: the sheet '" + name + "' is missing");
            }
            grid = read_xlsx_sheet(package, rel->second.target, shared, styles, date1904);
        } else if (rel == rels.end()) {
            // An id without a relationship counts as damage, unlike a known relationship of
            // another type. External relationships were left out of the map, so a sheet pointing
            // to one ends here too.
            throw WorkbookReadError("it is damaged: the sheet '" + name + "' has no part");
        }
        grid.name = name;
        sheets.push_back(grid.to_sheet());
    });
    return sheets;
}

}  // namespace corvane::workbook_detail
