/*
 * Builds the Excel files that the reader and writer tests use as input, by three routes. One
 * workbook goes through libxlsxwriter; others are assembled as XML strings and handed to
 * write_zip, with write_package adding the parts that the minimal and raw workbooks share. The
 * legacy workbook is laid out byte by byte: biff_stream makes the record stream, and
 * write_xls_workbook wraps it in a compound file. The tests compare exact cells, names and dates,
 * so a value changed here must change in their expectations too.
 */
#include "source_workbooks.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <xlsxwriter.h>

#include "xlsx_inspect.h"

namespace corvane::testing {

namespace {

// Serves as the default namespace in some parts and under the x: prefix in others, so a reader has
// to match elements by namespace or local name, not by the raw tag.
const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used in two ways: as the namespace of the id attribute on sheet elements, and as the stem of
// relationship types, where "/worksheet" or "/styles" is appended.
const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

// Rows and columns are zero-based, so (1, 4) is E2. The workbook owns the formats and worksheets
// made from it, and workbook_close writes the file and frees them, so no pointer from here may be
// used after that call.
void write_source_workbook(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* dmy = workbook_add_format(wb);
    format_set_num_format(dmy, "dd/mm/yyyy");
    lxw_format* builtin_datetime = workbook_add_format(wb);
    // Chosen by index, not by a format code, so the reader must know built-in format 22 without
    // finding a code for it in the file.
    format_set_num_format_index(builtin_datetime, 22);
    lxw_format* two_places = workbook_add_format(wb);
    format_set_num_format(two_places, "0.00");

    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
    worksheet_write_string(notes, 0, 0, "Item", nullptr);
    worksheet_write_string(notes, 0, 1, "Amount", nullptr);
    worksheet_write_string(notes, 0, 3, "Paid", nullptr);
    worksheet_write_string(notes, 0, 4, "Due", nullptr);
    worksheet_write_string(notes, 1, 0, "Rent", nullptr);
    worksheet_write_number(notes, 1, 1, 1250, nullptr);
    // Column C has a value here but no header in C1, which gives the tests a gap in the header
    // row.
    worksheet_write_string(notes, 1, 2, "x", nullptr);
    worksheet_write_boolean(notes, 1, 3, 1, nullptr);
    lxw_datetime due{2024, 3, 5, 0, 0, 0};
    worksheet_write_datetime(notes, 1, 4, &due, dmy);
    worksheet_write_string(notes, 2, 0, "Fee", nullptr);
    worksheet_write_number(notes, 2, 1, 2.5, nullptr);
    worksheet_write_boolean(notes, 2, 3, 0, nullptr);
    lxw_datetime due_time{2024, 3, 5, 14, 7, 0};
    worksheet_write_datetime(notes, 2, 4, &due_time, builtin_datetime);
    worksheet_write_string(notes, 3, 0, "Hours", nullptr);
    // As a day fraction 0.75 would be 18:00, but the "0.00" format must keep it a plain number.
    worksheet_write_number(notes, 3, 1, 0.75, two_places);

    // The same name as the sheet that the writer makes for its own list, so copying this one
    // forces a rename.
    lxw_worksheet* own = workbook_add_worksheet(wb, "Document List");
    worksheet_write_string(own, 0, 0, "Own list", nullptr);
    worksheet_write_string(own, 1, 0, "kept", nullptr);

    workbook_add_worksheet(wb, "Blank");
    // The result is checked here because a failure to create or write the file shows up in this
    // call.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write " + path);
}

// Written by hand to get forms the other builders do not produce: targets that start with "/",
// prefixed element names and the 1904 date system. The reader has to follow sheet "Imported"
// through id R7 to its part.
void write_absolute_target_workbook(const std::string& path) {
    // Raw strings are closed and reopened wherever a namespace is spliced in. D2 has style 1, the
    // second cell format, with number format 14; with date1904 set, its serial 0 is 1904-01-01. A2
    // is split into the runs "A" and "nn ", and xml:space keeps the trailing space, so the text is
    // "Ann ".
    write_zip(path, {
                        {"[Content_Types].xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>
<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>
</Types>)"},
                        {"_rels/.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type=")" +
                             rel_ns + R"(/officeDocument" Target="/xl/workbook.xml"/>
</Relationships>)"},
                        {"xl/workbook.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<x:workbook xmlns:x=")" + main_ns +
                             R"(" xmlns:rel=")" + rel_ns + R"(">
<x:workbookPr date1904="1"/>
<x:sheets><x:sheet name="Imported" sheetId="1" rel:id="R7"/></x:sheets>
</x:workbook>)"},
                        {"xl/_rels/workbook.xml.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="R7" Type=")" +
                             rel_ns + R"(/worksheet" Target="/xl/worksheets/sheet1.xml"/>
<Relationship Id="R8" Type=")" +
                             rel_ns + R"(/sharedStrings" Target="/xl/sharedStrings.xml"/>
<Relationship Id="R9" Type=")" +
                             rel_ns + R"(/styles" Target="/xl/styles.xml"/>
</Relationships>)"},
                        {"xl/sharedStrings.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<x:sst xmlns:x=")" + main_ns +
                             R"(" count="1" uniqueCount="1"><x:si><x:t>Name</x:t></x:si></x:sst>)"},
                        {"xl/styles.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<x:styleSheet xmlns:x=")" + main_ns +
                             R"(">
<x:cellXfs count="2"><x:xf numFmtId="0"/><x:xf numFmtId="14" applyNumberFormat="1"/></x:cellXfs>
</x:styleSheet>)"},
                        {"xl/worksheets/sheet1.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x=")" + main_ns +
                             R"("><x:sheetData>
<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="inlineStr"><x:is><x:t>Count</x:t></x:is></x:c><x:c r="C1" t="inlineStr"><x:is><x:t>Ok</x:t></x:is></x:c><x:c r="D1" t="inlineStr"><x:is><x:t>When</x:t></x:is></x:c></x:row>
<x:row r="2"><x:c r="A2" t="inlineStr"><x:is><x:r><x:rPr><x:b/></x:rPr><x:t>A</x:t></x:r><x:r><x:t xml:space="preserve">nn </x:t></x:r></x:is></x:c><x:c r="B2"><x:v>3</x:v></x:c><x:c r="C2" t="b"><x:v>1</x:v></x:c><x:c r="D2" s="1"><x:v>0</x:v></x:c></x:row>
</x:sheetData></x:worksheet>)"},
                    });
}

namespace {

// Looks at one input character at a time, so the ampersands it writes are not escaped again: a &
// <b> becomes a &amp; &lt;b&gt;. Both quote signs are covered because names also go into
// attributes. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Writes `parts` with the package's relationships and the workbook part that lists `sheets`
// (<sheet> elements) and whose relationships are `rels`.
void write_package(const std::string& path, std::vector<std::pair<std::string, std::string>> parts,
                   const std::string& sheets, const std::string& rels) {
    // The parts were taken by value, so the additions stay out of the caller's list.
    parts.emplace_back("_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                           rel_ns +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    // Both fragments go in as they are, so the callers must have escaped names already.
    parts.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" +
                                              rel_ns + "\"><sheets>" + sheets +
                                              "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\">" +
                           rels + "</Relationships>");
    write_zip(path, parts);
}

}  // namespace

// One number ties the pieces together: for the first name n is "1", giving sheetId 1, id rId1 and
// part sheet1.xml. An empty list gives a workbook without sheets.
void write_minimal_workbook(const std::string& path, const std::vector<std::string>& sheet_names) {
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheet_names.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string name = xml_escaped(sheet_names[i]);
        sheets += "<sheet name=\"" + name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns +
                "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        // The sheet's own name in A1 lets a test tell which source sheet a copy came from, even
        // after the copy was renamed.
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<worksheet xmlns=\"" + main_ns +
                               "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                               name + "</t></is></c></row></sheetData></worksheet>");
    }
    write_package(path, parts, sheets, rels);
}

// Sheets and parts are separate lists that are not checked against each other. A sheet may
// therefore name a part that does not exist, and two sheets may point to the same part.
void write_raw_workbook(const std::string& path, const RawWorkbook& book) {
    std::string sheets, rels;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& sheet = book.sheets[i];
        std::string n = std::to_string(i + 1);
        // An empty state leaves the attribute out, which in the format means a visible sheet.
        sheets += "<sheet name=\"" + xml_escaped(sheet.name) + "\" sheetId=\"" + n + "\"" +
                  (sheet.state.empty() ? "" : " state=\"" + sheet.state + "\"") + " r:id=\"rId" +
                  n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns +
                "/worksheet\" Target=\"worksheets/" + sheet.part + ".xml\"/>";
    }
    // The id rIdS cannot clash with the numbered ids of the sheets. The part itself is added below
    // under the same condition, so relationship and part appear together or not at all.
    if (!book.shared_strings.empty()) {
        rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    std::vector<std::pair<std::string, std::string>> parts;
    // The contents are inserted without escaping because they are row and cell markup, not text.
    for (const auto& [name, data] : book.parts) {
        parts.emplace_back(
            "xl/worksheets/" + name + ".xml",
            "<worksheet xmlns=\"" + main_ns + "\"><sheetData>" + data + "</sheetData></worksheet>");
    }
    if (!book.shared_strings.empty()) {
        parts.emplace_back("xl/sharedStrings.xml",
                           "<sst xmlns=\"" + main_ns + "\">" + book.shared_strings + "</sst>");
    }
    write_package(path, parts, sheets, rels);
}

namespace {

// Collects binary data in little-endian order whatever the host's own order is. Calls return the
// object, so fields can be chained in the order of the file layout.
class Bytes {
  public:
    // Keeps the low 8 bits, which is why u16 can pass its value unmasked: u16(0x0600) gives the
    // bytes 00 06.
    Bytes& u8(unsigned v) {
        data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Copies the bit pattern of the double, then writes the low half before the high half.
    Bytes& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    Bytes& raw(const std::string& s) {
        data += s;
        return *this;
    }
    std::string data;
};

// Frames a body as type, length, contents. The length has 16 bits and nothing is split into
// continuation records, so bodies must stay short.
void record(Bytes& out, unsigned type, const std::string& body) {
    out.u16(type).u16(static_cast<unsigned>(body.size())).raw(body);
}

// Opens a section of the stream; kind is 0x0005 for the workbook globals and 0x0010 for a sheet.
std::string bof(unsigned kind) {
    return Bytes().u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).data;
}

// The 6 bytes that string and number cells share. Row and column are zero-based, and xf counts the
// format records in the order globals_with writes them.
std::string cell_header(unsigned row, unsigned col, unsigned xf) {
    return Bytes().u16(row).u16(col).u16(xf).data;
}

// The BIFF8 stream of the workbook described in the header.
std::string biff_stream() {
    // The label calls below refer to these strings by position, 0 "Name" to 5 "Own", so inserting
    // one means renumbering them.
    const std::vector<std::string> strings = {"Name", "Amount", "Due", "Rent", "Fee", "Own"};
    Bytes sst;
    // Total uses and distinct strings; both are 6 because each string is used in one cell. The
    // loop then writes a character count, a zero flag for one byte per character, and the text, so
    // the strings must stay ASCII.
    sst.u32(static_cast<std::uint32_t>(strings.size()))
        .u32(static_cast<std::uint32_t>(strings.size()));
    for (const auto& s : strings)
        sst.u16(static_cast<unsigned>(s.size())).u8(0).raw(s);
    auto label = [](unsigned row, unsigned col, unsigned index) {
        return Bytes().raw(cell_header(row, col, 0)).u32(index).data;
    };
    auto number = [](unsigned row, unsigned col, unsigned xf, double v) {
        return Bytes().raw(cell_header(row, col, xf)).f64(v).data;
    };
    // The upper bounds are one past the last used row and column: (3, 3) covers A1:C3.
    auto dimensions = [](unsigned rows, unsigned cols) {
        return Bytes().u32(0).u32(rows).u16(0).u16(cols).u16(0).data;
    };

    Bytes legacy;
    record(legacy, 0x0809, bof(0x0010));
    record(legacy, 0x0200, dimensions(3, 3));
    record(legacy, 0x00FD, label(0, 0, 0));
    record(legacy, 0x00FD, label(0, 1, 1));
    record(legacy, 0x00FD, label(0, 2, 2));
    record(legacy, 0x00FD, label(1, 0, 3));
    record(legacy, 0x0203, number(1, 1, 0, 1250));
    // Day 45356 of the 1900 system is 2024-03-05; format 1 is the date format that makes it a
    // date.
    record(legacy, 0x0203, number(1, 2, 1, 45356));
    record(legacy, 0x00FD, label(2, 0, 4));
    record(legacy, 0x0203, number(2, 1, 0, 2.5));
    record(legacy, 0x000A, "");

    Bytes own;
    record(own, 0x0809, bof(0x0010));
    record(own, 0x0200, dimensions(1, 1));
    record(own, 0x00FD, label(0, 0, 5));
    record(own, 0x000A, "");

    Bytes empty;
    record(empty, 0x0809, bof(0x0010));
    record(empty, 0x0200, dimensions(0, 0));
    record(empty, 0x000A, "");

    const std::vector<std::string> names = {"Legacy", "Document List", "Empty"};
    // Builds the globals section for given sheet positions. Offsets take four bytes whatever their
    // value, so the size does not depend on them.
    auto globals_with = [&](const std::vector<std::uint32_t>& offsets) {
        Bytes g;
        record(g, 0x0809, bof(0x0005));
        record(g, 0x0042, Bytes().u16(0x04B0).data);  // code page: UTF-16
        record(g, 0x0022, Bytes().u16(0).data);       // 1900 date system
        // Cell formats: 0 general, 1 built-in date format 14.
        for (unsigned format : {0u, 14u}) {
            // A 20-byte body in which just the number format differs between the two records.
            record(g, 0x00E0,
                   Bytes()
                       .u16(0)
                       .u16(format)
                       .u16(0x0001)
                       .u16(0x0020)
                       .u16(0)
                       .u32(0)
                       .u32(0)
                       .u16(0x20C0)
                       .data);
        }
        // Tells where the sheet's opening record stands, counted from the start of the stream. The
        // name length is one byte.
        for (std::size_t i = 0; i < names.size(); ++i) {
            record(g, 0x0085,
                   Bytes()
                       .u32(offsets[i])
                       .u16(0)
                       .u8(static_cast<unsigned>(names[i].size()))
                       .u8(0)
                       .raw(names[i])
                       .data);
        }
        record(g, 0x00FC, sst.data);
        record(g, 0x000A, "");
        return g.data;
    };
    // A first pass with zero offsets measures the section, here 197 bytes. With 166 bytes for
    // "Legacy" and 56 for "Document List" the sheets start at 197, 363 and 419, in the order of
    // names; the second pass writes these values.
    std::size_t globals_size = globals_with({0, 0, 0}).size();
    std::vector<std::uint32_t> offsets = {
        static_cast<std::uint32_t>(globals_size),
        static_cast<std::uint32_t>(globals_size + legacy.data.size()),
        static_cast<std::uint32_t>(globals_size + legacy.data.size() + own.data.size())};
    return globals_with(offsets) + legacy.data + own.data + empty.data;
}

}  // namespace

// A version 3 compound file: sector 0 the allocation table, sector 1 the directory, then the
// "Workbook" stream, padded to 4096 bytes so that it lives in ordinary sectors.
void write_xls_workbook(const std::string& path) {
    std::string stream = biff_stream();
    if (stream.size() < 4096)
        stream.resize(4096, '\0');
    // Rounds up to whole sectors: the 461 stream bytes were padded to 4096, which makes 8 sectors.
    const std::uint32_t stream_sectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
    stream.resize(stream_sectors * 512, '\0');
    const std::uint32_t end_of_chain = 0xFFFFFFFE, free_sector = 0xFFFFFFFF,
                        fat_sector = 0xFFFFFFFD;

    Bytes header;
    header.raw(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)).raw(std::string(16, '\0'));
    // Minor and major version, byte order mark, then sector sizes as powers of two: 9 for 512
    // bytes and 6 for 64-byte mini sectors.
    header.u16(0x003E).u16(0x0003).u16(0xFFFE).u16(9).u16(6).raw(std::string(6, '\0'));
    // Among these fields are one allocation table sector, the directory at sector 1, and the
    // 4096-byte limit below which a stream would belong in the mini stream. That one is absent, so
    // its chain is empty.
    header.u32(0).u32(1).u32(1).u32(0).u32(4096).u32(end_of_chain).u32(0).u32(end_of_chain).u32(0);
    header.u32(0);  // the allocation table is sector 0
    // The remaining 108 of 109 table slots are unused; they bring the header to exactly 512 bytes.
    for (int i = 1; i < 109; ++i)
        header.u32(free_sector);

    Bytes fat;
    fat.u32(fat_sector).u32(end_of_chain);
    for (std::uint32_t i = 0; i < stream_sectors; ++i) {
        // Stream sectors start at 2 and each points to the next: with 8 of them, entry 2 holds 3,
        // entry 8 holds 9 and entry 9 ends the chain.
        fat.u32(i + 1 == stream_sectors ? end_of_chain : 2 + i + 1);
    }
    // One table sector has 128 entries, two of them taken above, so this layout carries at most
    // 126 stream sectors.
    while (fat.data.size() < 512)
        fat.u32(free_sector);

    // Makes one 128-byte directory entry. The name takes a 64-byte field in UTF-16, and its stored
    // length is in bytes with the terminator: "Workbook" gives 18.
    auto entry = [](const std::string& name, unsigned type, std::uint32_t child,
                    std::uint32_t start, std::uint32_t size) {
        Bytes e;
        for (char c : name)
            e.u16(static_cast<unsigned char>(c));
        e.raw(std::string(64 - 2 * name.size(), '\0'));
        e.u16(static_cast<unsigned>(2 * (name.size() + 1))).u8(type).u8(1);
        e.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(child).raw(std::string(16, '\0')).u32(0);
        e.raw(std::string(16, '\0')).u32(start).u32(size).u32(0);
        return e.data;
    };
    Bytes directory;
    // The root's child is entry 1, the stream below, which begins at sector 2 and is listed with
    // its padded size.
    directory.raw(entry("Root Entry", 5, 1, end_of_chain, 0));
    directory.raw(entry("Workbook", 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size())));
    Bytes unused;
    // Two blank entries fill the directory sector: 4 times 128 is 512 bytes.
    unused.raw(std::string(64, '\0'))
        .u16(0)
        .u8(0)
        .u8(0)
        .u32(0xFFFFFFFF)
        .u32(0xFFFFFFFF)
        .u32(0xFFFFFFFF);
    unused.raw(std::string(128 - unused.data.size(), '\0'));
    directory.raw(unused.data).raw(unused.data);

    // Sector n lies at byte (n + 1) * 512 behind the header, so this order must match the sector
    // numbers used above.
    write_file(path, header.data + fat.data + directory.data + stream);
}

}  // namespace corvane::testing
