/*
 * Cuts the same XML documents into pieces of several sizes and checks that XmlElementStream hands
 * over the same elements, or refuses with the same kind of error, whatever the cut. elements_of
 * feeds one document, parses each element it is handed with pugixml and reduces it to a short
 * string, so a whole run compares as a list. The first test uses valid documents; the second uses
 * a small byte limit and tells a limit error from a read error by exception type and message.
 */
#include "workbook/workbook_xml_stream.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "workbook/workbook_cells.h"

namespace corvane {
namespace {

// Feeds `document` in pieces of `piece` bytes and returns each element handed over as
// "parent/name=text".
std::vector<std::string> elements_of(const std::string& document, int depth, std::size_t piece,
                                     std::uint64_t max_bytes = 1 << 20) {
    std::vector<std::string> seen;
    XmlElementStream stream(
        depth, max_bytes, "part.xml", [&](std::string_view parent, char* data, std::size_t size) {
            pugi::xml_document doc;
            // parse_fragment lets pugixml accept the buffer as a piece of XML instead of demanding
            // a complete document.
            auto ok = doc.load_buffer(data, size, pugi::parse_default | pugi::parse_fragment);
            // A failed ASSERT leaves only this callback, so an unparsable element is reported and
            // then missing from the list.
            ASSERT_TRUE(ok) << std::string(data, size);
            for (auto node : doc.children()) {
                if (node.type() != pugi::node_element)
                    continue;
                std::string name = node.name();
                // Drops a namespace prefix: "x:si" becomes "si". Without a colon find gives npos,
                // npos + 1 wraps to 0 and the whole name stays.
                name = name.substr(name.find(':') + 1);
                // Joins the text found at three levels, as the cases nest it differently: one
                // level down in si/t, two in row/c/v. pugixml gives "" for absent nodes, so an
                // empty row ends as "row=".
                seen.push_back(std::string(parent) + "/" + name + "=" + node.child_value() +
                               node.first_child().child_value() +
                               node.first_child().first_child().child_value());
            }
        });
    for (std::size_t i = 0; i < document.size(); i += piece)
        stream.feed(document.data() + i, std::min(piece, document.size() - i));
    // A document that is cut short can only be recognised here, once no more bytes will come.
    stream.finish();
    return seen;
}

// One byte splits every tag and comment mark; the largest size passes each document in a single
// call.
const std::size_t pieces[] = {1, 3, 64, 1 << 20};

TEST(XmlElementStream, ElementsAtOneDepthHoweverTheDocumentIsCut) {
    struct Case {
        const char* name;
        std::string document;
        int depth;
        std::vector<std::string> elements;
    };
    // Depth 1 selects si below the root sst; depth 2 selects row below worksheet and sheetData,
    // and mergeCell too, but not sheetPr.
    const Case cases[] = {
        {"rows with markup that looks like rows",
         "<?xml version=\"1.0\"?>\n<worksheet><sheetPr/><sheetData><!-- <row r=\"9\"> -->"
         "<row r=\"1\" spans=\"1:2\" x='a>b' y=\"</row>\"><c><v>1</v></c></row>\n"
         "<row r=\"2\"/><![CDATA[</row>]]><?pi </row>?><row><c><v>3</v></c></row></sheetData>"
         "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>",
         2,
         {"sheetData/row=1", "sheetData/row=", "sheetData/row=3", "mergeCells/mergeCell="}},
        {"prefixed names",
         "<x:sst xmlns:x=\"urn:x\"><x:si><x:t>a</x:t></x:si><x:si><x:r><x:t>b</x:t></x:r>"
         "</x:si></x:sst>",
         1,
         {"sst/si=a", "sst/si=b"}},
        {"elements of two parents",
         "<styleSheet><numFmts><numFmt id=\"164\"/></numFmts><cellStyleXfs><xf/></cellStyleXfs>"
         "<cellXfs><xf/><xf/></cellXfs></styleSheet>",
         2,
         {"numFmts/numFmt=", "cellStyleXfs/xf=", "cellXfs/xf=", "cellXfs/xf="}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : pieces) {
            EXPECT_EQ(elements_of(c.document, c.depth, piece), c.elements)
                << c.name << ", pieces of " << piece;
        }
    }
}

TEST(XmlElementStream, RefusesWhatIsNotAWellFormedDocumentOrTooLarge) {
    struct Case {
        const char* name;
        std::string document;
        const char* reason;
        bool limit = false;
    };
    const Case cases[] = {
        {"document type declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a><b>&e;</b></a>",
         "document type declaration"},
        {"not closed", "<a><b>1</b>", "ends early"},
        {"end tag without its start", "<a></a></b>", "end tag without its start"},
        {"second root", "<a/><b/>", "second root"},
        {"no element at all", "just text", "ends early"},
        {"element larger than allowed", "<a><b>" + std::string(200, 'x') + "</b></a>", "too large",
         true},
        {"comment never closed", "<a><!-- " + std::string(200, 'x'), "too large", true},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : pieces) {
            try {
                // With a limit of 64 bytes the runs of 200 x are too large, while the other
                // documents stay below it.
                elements_of(c.document, 1, piece, 64);
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const WorkbookLimitError& e) {
                // The exception type has to agree with the case as well as the message.
                EXPECT_TRUE(c.limit) << c.name << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            } catch (const WorkbookReadError& e) {
                EXPECT_FALSE(c.limit) << c.name << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                    << c.name << ": " << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace corvane
