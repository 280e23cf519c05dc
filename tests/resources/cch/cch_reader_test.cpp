// The CCH reader on small built organizers: form ids, identity, the writers, the clean-up, the
// roll-up of continuation lines, the section order and the rows.
#include <unistd.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <nlohmann/json.hpp>

#include "base/logging.h"

#include "cch_test_support.h"
#include "reading/document_entries.h"
#include "support/lf_pattern.h"

namespace {

using namespace cch_test;
using corvane::Cell;
using corvane::Table;
using json = nlohmann::ordered_json;

// Builds one mapping field whose label position is the point, measured from the top left, at which
// the reader looks for the field's text. The test pages print their texts at the same coordinates.
json field(const std::string& name, double x, double y, const std::string& type = "") {
    json f;
    f["field_name"] = name;
    f["Label"] = {{"origin_coordinate", "top_left"}, {"bbox_x", x}, {"bbox_y", y}};
    // The key is left out altogether when no type is given. A form "13" mapping relies on that to
    // provoke a MappingError.
    if (!type.empty())
        f["field_type"] = type;
    return f;
}

json form(const std::string& label, bool required, std::vector<json> fields) {
    // The counter is shared by all calls, so each form that is not required gets the next number
    // in the order of creation. Required forms get no "order" key.
    static int order = 0;
    json f;
    f["form_label"] = label;
    f["required"] = required;
    if (!required)
        f["order"] = ++order;
    f["fields"] = std::move(fields);
    return f;
}

json info_form() {
    return form("3", true,
                {field("TP First name and initial", 144, 85), field("TP Last name", 324, 85),
                 field("TP E-mail address", 144, 120), field("SP First name and initial", 144, 140),
                 field("SP Last name", 324, 140)});
}

// A table's rows as "cell|cell|...", missing cells shown as <missing>.
std::vector<std::string> rows_of(const Table& t) {
    std::vector<std::string> out;
    for (const auto& row : t.rows()) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Missing and empty cells must stay apart, since the roll-up treats them differently:
            // a missing TSJ shows as "<missing>", an empty one as nothing between two bars. Bars
            // inside a cell's text are not escaped.
            line += (i ? "|" : "") + (row[i].is_missing() ? "<missing>" : row[i].text_form());
        }
        out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Form ids in the top right corner.

struct FormIdCase {
    const char* what;
    std::vector<Text> corner_texts;  // each placed with its bottom-right corner on the point
    std::string expected;
};

// The cases place the first point at (576, 63) and the second at (576, 52). A text ending at (578,
// 61) is 2 off in both directions and counts; one ending at (579.5, 66.5) is 3.5 off and does not.
// At (576, 57) a text is 6 from the first point and 5 from the second, so neither takes it. The
// second point is only looked at when the first has no text, whatever that text is.
TEST(CchFormId, FirstPointThenSecondPoint) {
    using fixture::Corner;
    const FormIdCase cases[] = {
        {"ends at (578, 61): within the first point",
         {{"3A", 578, 61, Corner::bottom_right}},
         "3A"},
        {"ends at (576, 52): only the second point", {{"5B", 576, 52, Corner::bottom_right}}, "5B"},
        {"ends at (576, 57): between the points", {{"6", 576, 57, Corner::bottom_right}}, ""},
        {"ends at (579.5, 66.5): outside by half a point",
         {{"6", 579.5, 66.5, Corner::bottom_right}},
         ""},
        {"other text at the first point wins over a form id at the second",
         {{"Continued", 576, 63, Corner::bottom_right}, {"3A", 576, 52, Corner::bottom_right}},
         "Continued"},
        {"top-left corner on the point does not count", {{"3A", 576, 63, Corner::top_left}}, ""},
    };
    CchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPage page;
        page.texts = c.corner_texts;
        folder.write_pdf("ids.pdf", {page});
        corvane::OrganizerDocument doc(folder.path() + "ids.pdf");
        // The same page is asked twice, through the free function and through the reader's own
        // search, so that the two cannot drift apart.
        EXPECT_EQ(corvane::inspect_cch_form_id(doc, 0), c.expected);
        auto reader = folder.read("ids.pdf");
        auto [id, name] = reader->search_page_for_form_type(reader->doc->page_text(0));
        EXPECT_EQ(id, c.expected);
        // Only ids that the mapping knows have a form name. "Continued" is returned as an id
        // because it stands at the point, but it has no name, just like the empty id.
        if (c.expected == "3A" || c.expected == "5B") {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.expected == "3A" ? "Wages, Salaries and Tips (W-2)"
                                                : "Dividend Income (1099-DIV)");
        } else {
            EXPECT_FALSE(name.has_value());
        }
    }
}

// Selecting "99Z" does not make it a form: without a mapping entry the page adds no rows. The
// first page has text but no id in the corner, and must be passed over without an error.
TEST(CchFormId, UnknownIdAndPageWithoutIdWriteNothing) {
    CchFolder folder;
    folder.write_pdf("odd.pdf", {TestPage{std::nullopt, {{"ACME", 60, 130}}},
                                 form_page("99Z", {{"T", 36, 130}, {"ACME", 60, 130}})});
    auto reader = folder.read("odd.pdf", "Axcess", {"Wages | 3A", "Whatever | 99Z"});
    reader->process_document_from_organizer();
    EXPECT_EQ(reader->dataframe_wages_pension_gambling.row_count(), 0u);
    EXPECT_EQ(reader->dataframe_form_info.row_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Identity from form "3" and the file-name fallback.

struct IdentityCase {
    const char* what;
    std::string file_name;
    std::string product;
    std::vector<TestPage> pages;
    // An empty optional means that no source gave the value; an empty string means that a source
    // was read and was blank there. The cases depend on this difference.
    std::optional<std::string> client_number, year, client_name;
};

// Form "3" is put on the second page, behind a "3A" page, so the identity has to be searched for
// beyond the first page. Leaving out the year or the number line leaves that spot on the page
// blank.
std::vector<TestPage> info_page(std::optional<std::string> year,
                                std::optional<std::string> number_line = std::nullopt) {
    TestPage page = form_page("3", {{"JANE Q", 144, 85}, {"PUBLIC", 324, 85}});
    if (year)
        page.texts.push_back({*year, 36, 61});
    if (number_line)
        page.texts.push_back({*number_line, 0, 9});
    return {form_page("3A"), page};
}

// The file name only fills in what the organizer does not give. For "2023 X1042 Client.pdf" with
// 2024 printed on form "3" and no number line, the year is 2024 from the page and the number 1042
// from the name. A blank year on form "3" still counts as read, so it stays empty and is not
// replaced by 2023.
TEST(CchIdentity, OrganizerFirstThenFileName) {
    // Axcess names are split at single spaces: the year is the first four characters and the
    // number is the second part without its leading X. Two spaces therefore give an empty number,
    // and "Client.pdf" gives the year "Clie" with no number. Pro System names put "20" before the
    // first two characters and take the number after "_": "23_1042" gives 2023 and 1042. The same
    // name read as Axcess gives "23_1" and no number.
    const std::vector<IdentityCase> cases = {
        {"Axcess without form 3",
         "2023 X1042 Client.pdf",
         "Axcess",
         {form_page("3A")},
         "1042",
         "2023",
         std::nullopt},
        {"Axcess, form 3 without client number", "2023 X1042 Client.pdf", "Axcess",
         info_page("2024"), "1042", "2024", "JANE Q PUBLIC"},
        {"client number is the last word at (0, 9)", "2023 X1042 Client.pdf", "Axcess",
         info_page("2024", "Client No.   7788"), "7788", "2024", "JANE Q PUBLIC"},
        {"an empty year on form 3 stays empty", "2023 X1042 Client.pdf", "Axcess",
         info_page(std::nullopt, "Client 5"), "5", "", "JANE Q PUBLIC"},
        {"Axcess with two spaces: an empty second part",
         "2023  X1042.pdf",
         "Axcess",
         {form_page("3A")},
         "",
         "2023",
         std::nullopt},
        {"Axcess without a space",
         "Client.pdf",
         "Axcess",
         {form_page("3A")},
         std::nullopt,
         "Clie",
         std::nullopt},
        {"ProSystem fx without form 3",
         "23_1042.pdf",
         "Pro System",
         {form_page("3A")},
         "1042",
         "2023",
         std::nullopt},
        {"ProSystem fx without '_'",
         "231042.pdf",
         "Pro System",
         {form_page("3A")},
         std::nullopt,
         "2023",
         std::nullopt},
        {"ProSystem fx name read as Axcess",
         "23_1042.pdf",
         "Axcess",
         {form_page("3A")},
         std::nullopt,
         "23_1",
         std::nullopt},
        {"another product takes nothing from the name",
         "2023 X1042.pdf",
         "Drake",
         {form_page("3A")},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    CchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write_pdf(c.file_name, c.pages);
        // Nothing is processed here: identity has to be complete as soon as the reader exists.
        auto reader = folder.read(c.file_name, c.product);
        EXPECT_EQ(reader->client_number, c.client_number);
        EXPECT_EQ(reader->year, c.year);
        EXPECT_EQ(reader->client_name, c.client_name);
        reader.reset();  // the reader holds its file open, which Windows does not let go
        fs::remove(folder.dir() / c.file_name);
    }
}

// Identity and rows follow different rules. The first form "3" alone decides year and name, while
// both pages write their fields: five fields on two pages make the 10 rows expected below, blank
// fields included.
TEST(CchIdentity, FirstFormThreeGivesIdentityAndEveryReadFormThreeAddsRows) {
    CchFolder folder;
    json mapping;
    mapping["Info"] = info_form();
    folder.use_mapping(mapping.dump());
    folder.write_pdf("two.pdf",
                     {form_page("3", {{"2022", 36, 61}, {"ANN", 144, 85}, {"LEE", 324, 85}}),
                      form_page("3", {{"2021", 36, 61}, {"BOB", 144, 85}, {"KIM", 324, 85}})});
    auto reader = folder.read("two.pdf");
    EXPECT_EQ(reader->year, "2022");
    EXPECT_EQ(reader->client_name, "ANN LEE");
    reader->process_document_from_organizer();
    EXPECT_EQ(reader->dataframe_form_info.row_count(), 10u);
    // The export takes its values from the first page as well, so Bob's rows must not overwrite
    // Ann's.
    auto rows = reader->create_export_dataframe(true);
    EXPECT_EQ(rows.cell(0, "Taxpayer First Name"), Cell("ANN"));
    EXPECT_EQ(rows.cell(0, "Taxpayer Email"), Cell(""));  // read, but empty on the page
}

// The number 77 can still come from the file name, but names and e-mail addresses have no source
// other than form "3". Their cells must be missing, not empty, because no page was read for them.
TEST(CchIdentity, OrganizerWithoutFormThreeHasMissingIdentityButEntries) {
    CchFolder folder;
    folder.write_pdf("2023 X77 Lee.pdf",
                     {form_page("3A", {{"T", 36, 130}, {"ACME CORP", 60, 130}})});
    auto reader = folder.read("2023 X77 Lee.pdf", "Axcess", {"Wages | 3A"});
    auto docs = documents(*reader);
    EXPECT_EQ(docs, std::vector<std::string>{"W2: ACME CORP"});
    auto rows = reader->create_export_dataframe(true);
    EXPECT_EQ(rows.cell(0, "Client Number"), Cell("77"));
    EXPECT_EQ(rows.cell(0, "File Name"), Cell("2023 X77 Lee"));
    for (const char* column : {"Taxpayer First Name", "Taxpayer Last Name", "Taxpayer Email",
                               "Spouse First Name", "Spouse Last Name", "Spouse Email"}) {
        EXPECT_TRUE(rows.cell(0, column).is_missing()) << column;
    }
}

TEST(CchIdentity, BrokenPdfFailsConstruction) {
    CchFolder folder;
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the reader opens the file.
    std::ofstream(folder.dir() / "broken.pdf") << "%PDF-1.7\nthis is not a PDF\n";
    EXPECT_THROW(folder.read("broken.pdf"), corvane::DocumentError);
    EXPECT_THROW(folder.read("absent.pdf"), corvane::DocumentError);
}

// ---------------------------------------------------------------------------------------------
// Which pages are read.

TEST(CchPages, RequiredAlwaysTickedOnlyWhenTicked) {
    // No mapping is set here, so the forms come from the bundled one. Pages of forms that are not
    // required are read only if their id is in the selection.
    CchFolder folder;
    folder.write_pdf("p.pdf", {form_page("3", {{"2024", 36, 61}, {"ANN", 144, 85}}),
                               form_page("3A", {{"T", 36, 130}, {"ACME CORP", 60, 130}}),
                               form_page("5A", {{"T", 36, 130}, {"FIRST BANK", 60, 130}})});
    struct Case {
        std::vector<std::string> selection;
        std::vector<std::string> expected;
    };
    // The last case names 5A before 3A, yet the W-2 comes out first: the order of the selection
    // has no influence on the order of the documents.
    const Case cases[] = {
        {{}, {}},
        {{"Wages, Salaries and Tips (W-2) | 3A"}, {"W2: ACME CORP"}},
        {{"Interest Income (1099-INT) | 5A", "Wages, Salaries and Tips (W-2) | 3A"},
         {"W2: ACME CORP", "1099-INT: FIRST BANK"}},
    };
    for (const auto& c : cases) {
        auto reader = folder.read("p.pdf", "Axcess", c.selection);
        EXPECT_EQ(documents(*reader), c.expected);
        EXPECT_EQ(reader->dataframe_form_info.row_count(), 12u);  // form 3 is required
    }
}

// ---------------------------------------------------------------------------------------------
// The writers, each on one page of a mapping made for the case.

struct WriterCase {
    const char* what;
    std::string form_id;
    // The order of this list matters, because writers carry a value from one field to the next: a
    // TSJ applies to the name field after it, and a payer waits for its account number.
    std::vector<json> fields;
    // A field whose point has no text here reads as empty, which is how the cases make blank
    // lines.
    std::vector<Text> texts;
    // A pointer to member lets each case name the table its writer fills, so one loop can check
    // all the writers.
    Table corvane::cch_organizer::*table;
    // For wages, interest and pensions the cells are section, type, TSJ and source name.
    // "3A|W2||CORP" has an empty TSJ, which marks a continuation line for the later roll-up.
    std::vector<std::string> expected;  // raw rows, before any clean-up
};

// The pension writer splits off a leading T, S or J only when it is a capital followed by a name:
// "J FIDELITY" gives J and FIDELITY, while "j vanguard", "X PLAN" and a lone "T" stay whole with
// an empty TSJ. If nothing stands at the mapped point, it looks 12 points further right, so text
// at x 48 is found for a field at x 36. A field of another name still gets a row, but its text is
// dropped.
TEST(CchWriters, RowsPerPage) {
    using R = corvane::cch_organizer;
    // The brokerage writer adds a row once it has seen both halves of a pair, and the type cell is
    // the field that completed it. SCHWAB with 123456789 gives "SCHWAB - 6789", and a short 77 is
    // used whole. With the account first, 4417 is kept until the blank payer field arrives, which
    // gives " - 4417" under "Payer Name". For a ConditionalPresence field, the text on the page
    // only counts as a tick: "1,200" yields the field's own name, and a blank yields a missing
    // cell.
    const std::vector<WriterCase> cases = {
        {"wages: a blank second TSJ gives a continuation row",
         "3A",
         {field("TSJ", 36, 130), field("W2", 60, 130), field("TSJ", 36, 150), field("W2", 60, 150)},
         {{"T", 36, 130}, {"ACME", 60, 130}, {"CORP", 60, 150}},
         &R::dataframe_wages_pension_gambling,
         {"3A|W2|T|ACME", "3A|W2||CORP"}},
        {"wages: an empty W2 passes its TSJ on",
         "3A",
         {field("TSJ", 36, 130), field("W2", 60, 130), field("W2", 60, 150)},
         {{"S", 36, 130}, {"BETA LLC", 60, 150}},
         &R::dataframe_wages_pension_gambling,
         {"3A|W2|S|BETA LLC"}},
        {"wages: no TSJ field gives a missing TSJ",
         "3A",
         {field("W2", 60, 130), field("Employer EIN", 300, 130)},
         {{"GAMMA INC", 60, 130}, {"31-1234567", 300, 130}},
         &R::dataframe_wages_pension_gambling,
         {"3A|W2|<missing>|GAMMA INC"}},
        {"interest: TSJ pairs with a 1099 name, other fields are ignored",
         "5A",
         {field("TSJ", 36, 130), field("Payer EIN", 300, 130), field("1099-INT", 60, 130)},
         {{"J", 36, 130}, {"31-7654321", 300, 130}, {"FIRST BANK", 60, 130}},
         &R::dataframe_interest_dividends,
         {"5A|1099-INT|J|FIRST BANK"}},
        {"pensions: letters, lower case and other letters",
         "9A",
         {field("1099R", 36, 130), field("1099R", 36, 150), field("1099R", 36, 170),
          field("1099R", 36, 190), field("Total", 300, 130)},
         {{"J FIDELITY", 36, 130},
          {"j vanguard", 36, 150},
          {"X PLAN", 36, 170},
          {"T", 36, 190},
          {"12,000", 300, 130}},
         &R::dataframe_wages_pension_gambling,
         {"9A|1099R|J|FIDELITY", "9A|1099R||j vanguard", "9A|1099R||X PLAN", "9A|1099R||T",
          "9A|Total||"}},
        {"pensions: a payer line 12 points further right",
         "9A",
         {field("1099R", 36, 130)},
         {{"SYSTEM OF OHIO", 48, 130}},
         &R::dataframe_wages_pension_gambling,
         {"9A|1099R||SYSTEM OF OHIO"}},
        {"brokerage: last four digits, short account, no account, account first",
         "5EA",
         {field("Payer Name", 36, 130), field("Account No", 330, 130), field("Payer Name", 36, 150),
          field("Account No", 330, 150), field("Payer Name", 36, 170),
          field("Account No", 330, 170), field("Account No", 330, 190),
          field("Payer Name", 36, 190), field("Payer Name", 36, 210),
          field("Account No", 330, 210)},
         {{"SCHWAB", 36, 130},
          {"123456789", 330, 130},
          {"JONES", 36, 150},
          {"77", 330, 150},
          {"VANGUARD", 36, 170},
          {"4417", 330, 190}},
         &R::dataframe_brokerage_statement,
         {"5EA|Account No|SCHWAB - 6789", "5EA|Account No|JONES - 77", "5EA|Account No|VANGUARD",
          "5EA|Payer Name| - 4417", "5EA|Account No|"}},
        {"miscellaneous income: presence and text",
         "13",
         {field("Alimony received", 480, 130, "ConditionalPresence"),
          field("1099-G", 60, 150, "Text"),
          field("Jury duty pay", 480, 170, "ConditionalPresence")},
         {{"1,200", 480, 130}, {"STATE OF OHIO", 60, 150}},
         &R::dataframe_misc_income,
         {"13||Alimony received", "13|1099-G|STATE OF OHIO", "13||<missing>"}},
        {"tax payments: presence gives the field's name",
         "20",
         {field("[[YEAR]] Federal estimate - 1st quarter", 480, 130, "ConditionalPresence"),
          field("Overpayment", 480, 150, "ConditionalPresence"), field("Note", 60, 170, "Text")},
         {{"500", 480, 130}, {"PAID BY CHECK", 60, 170}},
         &R::dataframe_tax_payments,
         {"20|[[YEAR]] Federal estimate - 1st quarter", "20|<missing>", "20|PAID BY CHECK"}},
        {"K-1: one row per field, empty ones too",
         "11",
         {field("Partnership K-1", 60, 130), field("S Corporation K-1", 60, 150)},
         {{"ACME LP", 60, 130}},
         &R::dataframe_k1,
         {"11|Partnership K-1|ACME LP", "11|S Corporation K-1|"}},
        {"deductions: one row per field",
         "14A",
         {field("Real estate taxes", 60, 130)},
         {{"FRANKLIN COUNTY", 60, 130}},
         &R::dataframe_deductions,
         {"14A|Real estate taxes|FRANKLIN COUNTY"}},
        {"schedule C: the first marker field with text names every row",
         "6",
         {field("Business Name", 216, 130), field("Business Name (DBA)", 216, 150),
          field("Business code", 216, 170)},
         {{"SMITH CONSULTING", 216, 150}, {"541330", 216, 170}},
         &R::dataframe_schedule_c,
         {"6|SMITH CONSULTING|||", "6|SMITH CONSULTING|||", "6|SMITH CONSULTING|||"}},
        {"schedule F: no marker text gives empty names",
         "12",
         {field("Principal Product", 216, 130), field("Employer ID number", 216, 150)},
         {{"31-0000001", 216, 150}},
         &R::dataframe_schedule_f,
         {"12||||", "12||||"}},
        {"schedule E: a form without fields adds no rows",
         "10",
         {},
         {{"ELM ST", 216, 130}},
         &R::dataframe_schedule_e,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so neither the mapping nor the PDF of an earlier case can
        // be picked up.
        CchFolder folder;
        json mapping;
        // Marking the form as required has its page read without a selection.
        mapping["Form under test"] = form(c.form_id, true, c.fields);
        folder.use_mapping(mapping.dump());
        folder.write_pdf("w.pdf", {form_page(c.form_id, c.texts)});
        auto reader = folder.read("w.pdf");
        reader->process_document_from_organizer();
        // Only the page processing has run, so the rows are still as written: continuation lines
        // are not joined and "[[YEAR]]" is not replaced.
        EXPECT_EQ(rows_of((*reader).*(c.table)), c.expected);
    }
}

// The first page has its text only at x 48 and is found by the second look to the right. If that
// look changed the mapping itself, the second page would be searched at x 48 first and "T FIRST
// PLAN" at x 36 would be lost. The mapping is therefore checked again at the end.
TEST(CchWriters, PensionRetryDoesNotMoveTheMappedPoint) {
    CchFolder folder;
    json mapping;
    mapping["Pensions"] = form("9A", true, {field("1099R", 36, 130)});
    folder.use_mapping(mapping.dump());
    folder.write_pdf("p.pdf", {form_page("9A", {{"PLAN SYSTEM", 48, 130}}),
                               form_page("9A", {{"T FIRST PLAN", 36, 130}, {"OTHER", 48, 150}})});
    auto reader = folder.read("p.pdf");
    reader->process_document_from_organizer();
    EXPECT_EQ(rows_of(reader->dataframe_wages_pension_gambling),
              (std::vector<std::string>{"9A|1099R||PLAN SYSTEM", "9A|1099R|T|FIRST PLAN"}));
    EXPECT_EQ(reader->form_mapping["Pensions"]["fields"][0]["Label"]["bbox_x"], 36);
}

// Both mappings are accepted when the reader is made; the error only comes when a page of the form
// is processed.
TEST(CchWriters, MappingWithoutFieldsOrFieldTypeFailsTheWriter) {
    CchFolder folder;
    json mapping;
    mapping["Misc"] = form("13", true, {field("1099-G", 60, 130)});  // no field_type
    folder.use_mapping(mapping.dump());
    folder.write_pdf("m.pdf", {form_page("13", {{"STATE", 60, 130}})});
    auto reader = folder.read("m.pdf");
    EXPECT_THROW(reader->process_document_from_organizer(), corvane::MappingError);

    // Here the "fields" key is absent. That differs from an empty list, which is valid and simply
    // adds no rows.
    json no_fields;
    no_fields["Wages"] = {{"form_label", "3A"}, {"required", true}};
    folder.use_mapping(no_fields.dump());
    folder.write_pdf("n.pdf", {form_page("3A", {{"ACME", 60, 130}})});
    auto other = folder.read("n.pdf");
    EXPECT_THROW(other->process_document_from_organizer(), corvane::MappingError);
}

// ---------------------------------------------------------------------------------------------
// Roll-up of names printed over several lines.

TEST(CchRollUp, JoinsEmptyTsjRowsUpward) {
    // The reader is only needed to call the roll-up; the tables are built by hand in the cases
    // below, so the one page's content does not matter.
    CchFolder folder;
    folder.write_pdf("r.pdf", {form_page("3A")});
    auto reader = folder.read("r.pdf");
    const std::vector<std::string> cols = {"Section", "Type", "TSJ", "Source Name"};
    struct Case {
        const char* what;
        std::vector<Table::Row> rows;
        std::vector<std::string> expected;
    };
    // A row joins the one above it only when its TSJ is exactly empty and both belong to the same
    // section. Missing or a single space does not count as empty. The row above may have an empty
    // TSJ itself: PLAN is the first row of its section and stays, then TRUST joins it to make
    // "PLAN TRUST", while neither is added to ACME in section 3A.
    const Case cases[] = {
        {"T, empty, empty become one row",
         {{"3A", "W2", "T", "A"}, {"3A", "W2", "", "B"}, {"3A", "W2", "", "C"}},
         {"3A|W2|T|A B C"}},
        {"a first row with empty TSJ stays",
         {{"3A", "W2", "", "A"}, {"3A", "W2", "T", "B"}, {"3A", "W2", "", "C"}},
         {"3A|W2||A", "3A|W2|T|B C"}},
        {"a missing TSJ never joins",
         {{"3A", "W2", "T", "A"}, {"3A", "W2", Cell::missing(), "B"}},
         {"3A|W2|T|A", "3A|W2|<missing>|B"}},
        {"a blank-but-not-empty TSJ is not a continuation",
         {{"3A", "W2", "T", "A"}, {"3A", "W2", " ", "B"}},
         {"3A|W2|T|A", "3A|W2| |B"}},
        {"a 1099-R line without a letter stays off the last W-2",
         {{"3A", "W2", "T", "ACME"}, {"9A", "1099R", "", "PLAN"}, {"9A", "1099R", "", "TRUST"}},
         {"3A|W2|T|ACME", "9A|1099R||PLAN TRUST"}},
        {"an empty TSJ joins within its own section only",
         {{"5A", "1099-INT", "J", "FIRST"},
          {"5A", "1099-INT", "", "BANK"},
          {"5B", "1099-DIV", "T", "FUND"}},
         {"5A|1099-INT|J|FIRST BANK", "5B|1099-DIV|T|FUND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t = Table::from_rows(c.rows, cols);
        EXPECT_EQ(rows_of(reader->roll_up_data(t, "TSJ", "Source Name")), c.expected);
    }
}

// Follows the lines from the page to the list. INSURANCE and COMPANY have no letter beside them
// and join NATIONWIDE MUTUAL. The first pension line has no letter either, but starts its section,
// so it becomes an entry of its own and is not added to the last ACME. RETIREMENT is found 12
// points to the right and joins the STRS line. The two ACME entries both stay, since equal wage
// entries are not merged.
TEST(CchRollUp, ContinuationLinesOnPrintedPagesBecomeOneEntry) {
    CchFolder folder;
    folder.write_pdf("c.pdf", {form_page("3A", {{"T", 36, 130},
                                                {"NATIONWIDE MUTUAL", 60, 130},
                                                {"INSURANCE", 60, 148},
                                                {"COMPANY", 60, 166},
                                                {"T", 36, 184},
                                                {"ACME", 60, 184},
                                                {"T", 36, 202},
                                                {"ACME", 60, 202}}),
                               form_page("9A", {{"PLAN WITHOUT LETTER", 48, 130},
                                                {"S STRS OF OHIO", 36, 148},
                                                {"RETIREMENT", 48, 166}})});
    auto reader =
        folder.read("c.pdf", "Axcess", {"W-2 | 3A", "Pensions, IRAs and Annuities (1099-R) | 9A"});
    EXPECT_EQ(
        documents(*reader),
        (std::vector<std::string>{"W2: ACME", "W2: ACME", "W2: NATIONWIDE MUTUAL INSURANCE COMPANY",
                                  "1099R: PLAN WITHOUT LETTER", "1099R: STRS OF OHIO RETIREMENT"}));
}

// ---------------------------------------------------------------------------------------------
// Section order, "[[YEAR]]", labels and rows.

TEST(CchEntries, SectionOrderThenDocumentByCodePoint) {
    // Each entry is a section id, "||", and the text to show. The input is shuffled so that no
    // expected neighbours start out in order by accident of the list.
    const std::vector<std::string> entries = {
        "20A||Estimate Payment| b",
        "3A||W2| a",
        "14A||Deductions - Taxes| x",
        "10||Rent & Royalties| r",
        "9A||1099R| p",
        "16||Deductions - Cash| c",
        "5EA||Brokerage 1099| s",
        "5B||1099-DIV| d",
        "14||Deductions - Medical| m",
        "15||Deductions - Interest| i",
        "5A||1099-INT| i",
        "20||Estimate Payment| a",
        "6||Business| b",
        "11||Partnership K-1: k",
        "12||Farm| f",
        "13||Misc Income| m",
    };
    // Sections follow the order of the forms, not of their ids as text: compared as text, "10"
    // would come before "3A". The section id only serves the sorting and is cut off in the result,
    // so the two Estimate Payment entries are ordered by 20 before 20A.
    EXPECT_EQ(
        corvane::sort_cch_entries(entries),
        (std::vector<std::string>{
            "W2| a", "1099-INT| i", "1099-DIV| d", "Brokerage 1099| s", "Business| b", "1099R| p",
            "Rent & Royalties| r", "Partnership K-1: k", "Farm| f", "Misc Income| m",
            "Deductions - Medical| m", "Deductions - Taxes| x", "Deductions - Interest| i",
            "Deductions - Cash| c", "Estimate Payment| a", "Estimate Payment| b"}));

    // Within a section: upper case first, a longer Type before its prefix ("|" sorts late),
    // and only the first "||" splits.
    EXPECT_EQ(
        corvane::sort_cch_entries({"16||Deductions - Cash| b", "16||Deductions - cash| a",
                                   "16||Deductions - Cash contributions| z",
                                   "16||Deductions - Cash| a||b"}),
        (std::vector<std::string>{"Deductions - Cash contributions| z", "Deductions - Cash| a||b",
                                  "Deductions - Cash| b", "Deductions - cash| a"}));
}

// The amounts only serve as ticks: 2,500 at y 130 marks the first quarter and at y 184 the fourth,
// and the number itself does not appear in the entry.
TEST(CchEntries, YearPlaceholderTakesTheOrganizersYear) {
    CchFolder folder;
    folder.write_pdf("e.pdf", {form_page("3", {{"2023", 36, 61}}),
                               form_page("20", {{"2,500", 480, 130}, {"2,500", 480, 184}}),
                               form_page("20A", {{"300", 480, 130}})});
    // The year passed in varies while form "3" keeps saying 2023, so a replacement that used the
    // run's year would fail for 2024 and 1999.
    for (const char* run_year : {"2023", "2024", "1999"}) {
        auto reader = folder.read("e.pdf", "Axcess",
                                  {"Fed | 20", "State and Local Estimated Tax Payments | 20A"});
        EXPECT_EQ(
            documents(*reader, false, run_year),
            (std::vector<std::string>{"Estimate Payment: 2023 Federal estimate - 1st quarter",
                                      "Estimate Payment: 2023 Federal estimate - 4th quarter",
                                      "Estimate Payment: 2023 State estimate - 1st quarter"}));
    }
}

// With labels shown, a "|" inside a name turns into ":", so "A|B CONSULTING" becomes "A:B
// CONSULTING"; with labels suppressed the name keeps its bar. The K-1 entry keeps its prefix in
// both forms. The alimony entry keeps its leading space, which is why the shown form has two
// spaces after the colon.
TEST(CchEntries, LabelsShownAndSuppressed) {
    CchFolder folder;
    folder.write_pdf(
        "l.pdf", {form_page("6", {{"A|B CONSULTING", 216, 130}}),
                  form_page("11", {{"ACME LP", 60, 130}}), form_page("13", {{"1,200", 480, 274}})});
    const std::vector<std::string> selection = {"C | 6", "K | 11", "M | 13"};
    auto shown = folder.read("l.pdf", "Axcess", selection);
    EXPECT_EQ(documents(*shown),
              (std::vector<std::string>{"Business: A:B CONSULTING", "Partnership K-1: ACME LP",
                                        "Misc Income:  Alimony received"}));
    // A second reader is used because producing the documents changes the tables inside the
    // reader, so a further run on the first would not start from the raw rows.
    auto suppressed = folder.read("l.pdf", "Axcess", selection);
    EXPECT_EQ(documents(*suppressed, true),
              (std::vector<std::string>{"A|B CONSULTING", "Partnership K-1: ACME LP",
                                        " Alimony received"}));
}

// Unlike wages, schedules merge equal names: two form "6" pages for SMITH LLC give one Business
// entry. The merge stops at the section, so the same name on form "12" still gives a Farm entry.
// "Cash" is printed at another field's place and must not become an entry.
TEST(CchEntries, SchedulesGiveOneEntryPerNameAndSection) {
    CchFolder folder;
    folder.write_pdf("s.pdf", {form_page("6", {{"SMITH LLC", 216, 130}, {"Cash", 216, 238}}),
                               form_page("6", {{"SMITH LLC", 216, 130}}),
                               form_page("6", {{"JONES LLC", 216, 130}}),
                               form_page("12", {{"SMITH LLC", 216, 130}})});
    auto reader = folder.read("s.pdf", "Axcess", {"C | 6", "F | 12"});
    EXPECT_EQ(documents(*reader),
              (std::vector<std::string>{"Business: JONES LLC", "Business: SMITH LLC",
                                        "Farm: SMITH LLC"}));
    // The raw schedule rows have five cells; after the documents are made, only the two that tell
    // entries apart remain.
    EXPECT_EQ(reader->dataframe_schedule_c.columns(),
              (std::vector<std::string>{"Section", "Entity Description"}));
}

TEST(CchEntries, RowShapes) {
    CchFolder folder;
    folder.write_pdf("2024 X9 Row.pdf",
                     {form_page("3", {{"2024", 36, 61}, {"ANN", 144, 85}, {"LEE", 324, 85}}),
                      form_page("3A", {{"T", 36, 130},
                                       {"ACME", 60, 130},
                                       {"T", 36, 148},
                                       {"ACME", 60, 148},
                                       {"S", 36, 166},
                                       {"BETA", 60, 166}})});
    const std::vector<std::string> wages = {"W | 3A"};
    auto one = folder.read("2024 X9 Row.pdf", "Axcess", wages);
    // The result is ignored: the call is made for what it leaves in the reader, which the export
    // then uses.
    documents(*one);
    // The first argument asks for a single row, with the documents joined by line breaks into one
    // cell. The equal ACME lines both remain.
    Table single = one->create_export_dataframe(true, "2023", false);
    ASSERT_EQ(single.row_count(), 1u);
    EXPECT_EQ(single.columns(), corvane::document_list_columns());
    EXPECT_EQ(single.cell(0, "Documents"), Cell("W2: ACME\nW2: ACME\nW2: BETA"));
    EXPECT_EQ(single.cell(0, "Client Number"), Cell("9"));

    // With nothing selected only the required form "3" is read, so there is an identity but no
    // document.
    auto none = folder.read("2024 X9 Row.pdf", "Axcess", {});
    EXPECT_TRUE(documents(*none).empty());
    // The single row exists even without documents, so the client still shows up with an empty
    // Documents cell.
    Table empty_single = none->create_export_dataframe(true);
    ASSERT_EQ(empty_single.row_count(), 1u);
    EXPECT_EQ(empty_single.cell(0, "Documents"), Cell(""));
    EXPECT_EQ(empty_single.cell(0, "Taxpayer Last Name"), Cell("LEE"));
    // With one row per document, no documents means no rows, and the table has no columns either.
    // Code that looks up a column by name has to expect this.
    Table empty_rows = none->create_export_dataframe(false);
    EXPECT_EQ(empty_rows.row_count(), 0u);
    EXPECT_EQ(empty_rows.column_count(), 0u);
}

TEST(CchEntries, ChecklistFromTheBundledMapping) {
    auto items = corvane::cch_organizer::extract_keys_mappings_list();
    std::vector<std::string> labels;
    // The id is what follows the last " | ", and 3 is the length of that separator: "Wages,
    // Salaries and Tips (W-2) | 3A" gives "3A". Searching from the end keeps a separator inside a
    // form's name from cutting it too early.
    for (const auto& item : items)
        labels.push_back(item.list_value.substr(item.list_value.rfind(" | ") + 3));
    // Form "3" is absent because it is required and so is not offered for selection. The ids come
    // in the same order as the sections of the sorted entries.
    EXPECT_EQ(labels, (std::vector<std::string>{"3A", "5A", "5B", "5EA", "6", "9A", "10", "11",
                                                "12", "13", "14", "14A", "15", "16", "20", "20A"}));
}

// ---------------------------------------------------------------------------------------------
// Log records of a read.

TEST(CchLog, RecordsOfTheRead) {
    auto log = corvane::logging::get(corvane::logging::cch_logger);
    // The sink keeps a reference to this stream, so the stream has to outlive the sink's use by
    // the logger.
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(captured);
    fixture::set_lf_pattern(*sink, "%v");
    // The logger is shared by the whole process, so its level is kept here and put back later;
    // debug is needed for the captured records to get through.
    const auto old_level = log->level();
    log->sinks().push_back(sink);
    log->set_level(spdlog::level::debug);

    {
        CchFolder folder;
        folder.write_pdf("2023 X1042 Lee.pdf",
                         {form_page("3A", {{"T", 36, 130}, {"ACME", 60, 130}})});
        auto reader = folder.read("2023 X1042 Lee.pdf", "Axcess", {"W | 3A"});
        reader->process_document_from_organizer();
    }
    // Takes off the sink added last, which is the one from this test. Left in place, it would have
    // later tests write to a stream that no longer exists.
    log->sinks().pop_back();
    log->set_level(old_level);

    const std::string text = captured.str();
    // The records are looked up one by one, so neither their order nor further records between
    // them matter. The identity shows as missing although the file name holds 2023 and 1042,
    // because the record tells what the organizer itself gave. Pages are counted from 0.
    for (const char* record :
         {"Client Name: <missing>, Client Number: <missing>, Year: <missing>\n",
          "Processing page 0\n", "Searching for form type\n", "Searching for data\n",
          "Found Form ID: 3A -> Wages, Salaries and Tips (W-2)\n"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record;
    }
}

}  // namespace
