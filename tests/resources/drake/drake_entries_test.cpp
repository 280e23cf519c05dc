// Clean-up, identity, entries and both row shapes of the Drake reader.
#include <gtest/gtest.h>

#include "drake_test_support.h"
#include "reading/document_entries.h"

namespace {

using namespace drake_test;
using corvane::Cell;
using corvane::Table;

// Every item form with a few lines, and continuation members for wages and rentals.
Json full_mapping() {
    // The forms given false are exactly the eight named in all_ticked; identity and the two
    // continuation forms are given true and are read without being ticked. A new form given false
    // therefore also needs its line in all_ticked.
    Json m;
    m["Identity"] = form("S_TPINFO.LD", true,
                         {field("Taxpayer Name", "TP.NAME"), field("Taxpayer Email", "TP.EMAIL"),
                          field("Spouse Name", "SP.NAME"), field("Spouse Email", "SP.EMAIL")});
    // The middle of the three W-2 fields is printed blank, so only the first and third may become
    // entries.
    m["Wages"] = form("S_INC.LD", false,
                      {field("W-2", "W2_01.EMP"), field("W-2", "W2_02.EMP"),
                       field("W-2", "W2_03.EMP"), field("1099-R", "R_01.PAYER")},
                      1);
    m["Wages (continued)"] = form("C_INC.LD", true, {field("W-2G", "W2G_01.PAYER")});
    m["Interest"] = form("S_INC2.LD", false,
                         {field("1099-INT", "INT_01.PAYER"), field("1099-DIV", "DIV_01.PAYER")}, 2);
    // The code field, like "Kind" below, is filled in but names no entity, so its value must not
    // show up among the entries.
    m["Business"] = form("S_C.LD", false,
                         {field("Business Name", "C.NAME"), field("Business code", "C.CODE")}, 3);
    m["Rental"] = form("S_E.LD", false,
                       {field("Property description", "E1.DESC"), field("Kind", "E1.KIND")}, 4);
    m["Rental (continued)"] = form("C_E.LD", true, {field("Property description", "E2.DESC")});
    m["Farm"] = form("S_F.LD", false, {field("Principal Product", "F.PRODUCT")}, 5);
    m["K-1s"] = form("S_E2.LD", false, {field("K-1 1065", "K1P_01.ENTITY")}, 6);
    m["Itemized"] = form("S_A.LD", false, {field("1098 Mortgage Interest", "MORT_01.LENDER")}, 7);
    m["Other"] = form("S_OTHER.LD", false, {field("Estimated Tax Payments", "EST_01.PAYEE")}, 8);
    return m;
}

std::vector<std::string> all_ticked() {
    std::vector<std::string> ticked;
    // Each line joins a key of full_mapping and the label of its form with " | "; both halves have
    // to match the mapping.
    for (const char* t :
         {"Wages | S_INC.LD", "Interest | S_INC2.LD", "Business | S_C.LD", "Rental | S_E.LD",
          "Farm | S_F.LD", "K-1s | S_E2.LD", "Itemized | S_A.LD", "Other | S_OTHER.LD"}) {
        ticked.push_back(t);
    }
    return ticked;
}

// Pages in an order unlike the entry order, so that the order of the entries is the reader's.
void print_full_organizer(fixture::PdfBuilder& pdf) {
    // S_E.LD is printed twice with the same property, which gives the clean-up duplicates to
    // remove. The K-1 page comes late here, although its entry has to come first.
    for (const char* label :
         {"S_TPINFO.LD", "S_A.LD", "S_OTHER.LD", "S_E.LD", "S_INC.LD", "C_INC.LD", "S_C.LD",
          "S_F.LD", "S_E2.LD", "S_INC2.LD", "C_E.LD", "S_E.LD"}) {
        organizer_page(pdf, label);
    }
    // Covers an ordinary value, an empty one (SP.NAME), one of blanks only (W2_02.EMP) and one
    // holding a bar (W2_01.EMP). SP.EMAIL is mapped but has no field in the PDF at all.
    const std::pair<const char*, const char*> values[] = {
        {"TP.NAME", "Mary Ann Smith"},
        {"TP.EMAIL", "mary@example.com"},
        {"SP.NAME", ""},
        {"W2_01.EMP", "Acme|West Corp"},
        {"W2_02.EMP", "   "},
        {"W2_03.EMP", "Globex Inc"},
        {"R_01.PAYER", "Fidelity Investments"},
        {"W2G_01.PAYER", "Mohegan Sun"},
        {"INT_01.PAYER", "Ally Bank"},
        {"DIV_01.PAYER", "Vanguard Group"},
        {"C.NAME", "Smith Consulting LLC"},
        {"C.CODE", "541610"},
        {"E1.DESC", "123 Oak Street"},
        {"E1.KIND", "Single family"},
        {"E2.DESC", "45 Lake Road"},
        {"F.PRODUCT", "Soybeans"},
        {"K1P_01.ENTITY", "Oak Ridge Partners LP"},
        {"MORT_01.LENDER", "Wells Fargo"},
        {"EST_01.PAYEE", "IRS"},
    };
    // The prefix makes the printed name longer than the mapped id: "ORG.TP.NAME" is found because
    // it contains "TP.NAME".
    for (const auto& [id, value] : values) {
        pdf.add_text_field(std::string("ORG.") + id, std::string(value), std::nullopt);
    }
}

// The thirteen entries in the reader's order, which follows neither the pages nor the mapping.
// Next to a label the bar in "Acme|West Corp" turns into a colon.
const std::vector<std::string> full_entries = {
    "K-1 1065: Oak Ridge Partners LP",
    "W-2: Acme:West Corp",
    "W-2: Globex Inc",
    "1099-R: Fidelity Investments",
    "W-2G: Mohegan Sun",
    "1099-INT: Ally Bank",
    "1099-DIV: Vanguard Group",
    "Rent & Royalties: 123 Oak Street",
    "Rent & Royalties: 45 Lake Road",
    "Business: Smith Consulting LLC",
    "Farm: Soybeans",
    "1098 Mortgage Interest: Wells Fargo",
    "Estimated Tax Payments: IRS",
};

class DrakeFullOrganizer : public ::testing::Test {
  protected:
    // The pages and fields must be complete before the reader is made, since it reads the PDF
    // built here.
    void SetUp() override {
        print_full_organizer(pdf_);
        reader_ = read_and_clean(pdf_, folder_, all_ticked());
    }
    // Declared first so that the mapping is replaced before SetUp creates the reader. Members are
    // destroyed in reverse order, so the reader goes before the PDF, the folder and the mapping.
    MappingOverride mapping_{full_mapping()};
    TempFolder folder_;
    fixture::PdfBuilder pdf_;
    std::unique_ptr<corvane::DrakeOrganizer> reader_;
};

TEST_F(DrakeFullOrganizer, OneRowPerOrganizer) {
    // The first argument selects one row per organizer (true) or one per entry (false); the last
    // one leaves out the labels.
    Table rows = reader_->create_export_dataframe(true, true, false);
    ASSERT_EQ(rows.columns(), corvane::drake_document_list_columns());
    ASSERT_EQ(rows.row_count(), 1u);
    std::string joined;
    for (const auto& e : full_entries)
        joined += (joined.empty() ? "" : "\n") + e;
    // The counter is empty because a reader on its own does not know its place in a folder. The
    // spouse's name is expected as missing, not as empty text, because the clean-up removed its
    // blank row before the name could be split.
    Table::Row expected = {Cell(""),
                           Cell("2024_Drake_Client_Organizer_0007_DOE_JANE"),
                           Cell("Mary Ann"),
                           Cell("Smith"),
                           Cell("mary@example.com"),
                           Cell::missing(),
                           Cell::missing(),
                           Cell::missing(),
                           Cell(joined)};
    EXPECT_EQ(rows.row(0), expected);
}

TEST_F(DrakeFullOrganizer, OneRowPerEntryWithLabelsSuppressed) {
    Table rows = reader_->create_export_dataframe(false, true, true);
    ASSERT_EQ(rows.row_count(), full_entries.size());
    for (std::size_t i = 0; i < full_entries.size(); ++i) {
        // Cuts after the first colon followed by a blank, so "W-2: Globex Inc" gives "Globex Inc"
        // while the colon inside "Acme:West Corp" is left alone.
        std::string name = full_entries[i].substr(full_entries[i].find(": ") + 2);
        if (name == "Acme:West Corp")
            name = "Acme|West Corp";  // the bar is the item's own
        EXPECT_EQ(rows.cell(i, "Documents"), Cell(name)) << i;
        EXPECT_EQ(rows.cell(i, "Taxpayer First Name"), Cell("Mary Ann"));
        EXPECT_EQ(rows.cell(i, "Client Counter"), Cell(""));
    }
}

// The four wage rows are Acme, Globex, Fidelity and Mohegan Sun: W-2, 1099-R and W-2G share one
// table, and the continuation page adds to it.
TEST_F(DrakeFullOrganizer, CleanUpKeepsOneRowPerDistinctItem) {
    // The blank wage and the empty spouse name are gone; the two Schedule E pages of the same
    // property left one row, the continuation page its own.
    EXPECT_EQ(reader_->dataframe_w2.row_count(), 4u);
    EXPECT_EQ(reader_->dataframe_schedule_e.column_values("Description of Property"),
              (std::vector<Cell>{Cell("123 Oak Street"), Cell("45 Lake Road")}));
    EXPECT_FALSE(reader_->dataframe_form_info.rows_where_equal("Item Description", "Spouse Name")
                     .row_count());
}

// All but the last word counts as the first name. Without a blank the whole name is the first
// name, and a trailing blank leaves the last name empty: "John " gives "John" and "".
TEST(DrakeNames, SplitAtTheLastSpace) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"John Smith", "John", "Smith"},
        {"Mary Ann Smith", "Mary Ann", "Smith"},
        {"Cher", "Cher", ""},
        {"John ", "John", ""},
        {"", "", ""},
    };
    for (const auto& [name, first, last] : cases) {
        EXPECT_EQ(corvane::split_drake_name(name), std::make_pair(first, last)) << name;
    }
}

// An organizer whose only wage field is empty keeps its row in the organizer shape, with empty
// documents, but has no row in the entry shape.
TEST(DrakeEntries, OrganizerWithoutEntries) {
    Json m = full_mapping();
    MappingOverride override_mapping(m);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_TPINFO.LD");
    organizer_page(pdf, "S_INC.LD");
    // Another prefix than in the full organizer; only the part named by the mapping matters.
    pdf.add_text_field("X.TP.NAME", "Cher", std::nullopt);
    pdf.add_text_field("X.W2_01.EMP", "", std::nullopt);
    auto reader = read_and_clean(pdf, folder, all_ticked());

    Table one = reader->create_export_dataframe(true, true, false);
    ASSERT_EQ(one.row_count(), 1u);
    EXPECT_EQ(one.cell(0, "Documents"), Cell(""));
    EXPECT_EQ(one.cell(0, "Taxpayer First Name"), Cell("Cher"));
    // Empty text, not missing: a one-word name was found and split. The email was never printed,
    // so the next line expects it to be missing.
    EXPECT_EQ(one.cell(0, "Taxpayer Last Name"), Cell(""));
    EXPECT_TRUE(one.cell(0, "Taxpayer Email").is_missing());
    EXPECT_EQ(reader->create_export_dataframe(false, true, false).row_count(), 0u);
}

// A Schedule page whose entity field is empty, or whose field list names no entity, gives no
// entry.
TEST(DrakeEntries, ScheduleWithEmptyOrMissingDescriptionGivesNoEntry) {
    // Two ways to have no description: the business name is mapped but empty, while the farm's
    // only field is filled but is not the product.
    Json m;
    m["Business"] = form("S_C.LD", true, {field("Business Name", "C.NAME")});
    m["Farm"] = form("S_F.LD", true, {field("Acres", "F.ACRES")});  // names no product
    MappingOverride override_mapping(m);
    TempFolder folder;
    fixture::PdfBuilder pdf;
    organizer_page(pdf, "S_C.LD");
    organizer_page(pdf, "S_F.LD");
    pdf.add_text_field("X.C.NAME", "", std::nullopt);
    pdf.add_text_field("X.F.ACRES", "120", std::nullopt);
    auto reader = read_and_clean(pdf, folder);
    // The Schedule rows survive the clean-up even without a description, so it is the building of
    // entries that has to pass over them.
    EXPECT_EQ(reader->dataframe_schedule_c.row_count(), 1u);
    EXPECT_EQ(reader->dataframe_schedule_f.row_count(), 1u);
    EXPECT_EQ(reader->create_export_dataframe(true, true, false).cell(0, "Documents"), Cell(""));
    EXPECT_EQ(reader->create_export_dataframe(false, true, true).row_count(), 0u);
}

}  // namespace
