#include "source_workbooks.h"

#include <stdexcept>

#include <xlsxwriter.h>

#include "xlsx_inspect.h"

namespace corvane::testing {

void write_source_workbook(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* dmy = workbook_add_format(wb);
    format_set_num_format(dmy, "dd/mm/yyyy");
    lxw_format* builtin_datetime = workbook_add_format(wb);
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
    worksheet_write_number(notes, 3, 1, 0.75, two_places);

    lxw_worksheet* own = workbook_add_worksheet(wb, "Document List");
    worksheet_write_string(own, 0, 0, "Own list", nullptr);
    worksheet_write_string(own, 1, 0, "kept", nullptr);

    workbook_add_worksheet(wb, "Blank");
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write " + path);
}

void write_absolute_target_workbook(const std::string& path) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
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

}  // namespace

void write_minimal_workbook(const std::string& path, const std::vector<std::string>& sheet_names) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheet_names.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string name = xml_escaped(sheet_names[i]);
        sheets += "<sheet name=\"" + name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns +
                "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<worksheet xmlns=\"" + main_ns +
                               "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                               name + "</t></is></c></row></sheetData></worksheet>");
    }
    parts.emplace_back("_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                           rel_ns +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" +
                                              rel_ns + "\"><sheets>" + sheets +
                                              "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\">" +
                           rels + "</Relationships>");
    write_zip(path, parts);
}

}  // namespace corvane::testing
