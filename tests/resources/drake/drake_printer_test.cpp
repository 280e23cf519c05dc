// The Drake organizer printer: what it prints must be what the reader recognises.
#include <gtest/gtest.h>

#include <map>

#include "drake_test_support.h"
#include "printer/print_drake.h"
#include "reading/point_lookup.h"
#include "support/printed_samples.h"

namespace {

using namespace drake_test;

// Prints Drake organizers and reads the PDFs back with the reader's own lookups, which holds
// printer and reader to the same labels, field ids and year position. The bundled samples are
// printed by each producer and compared with the page table below; other tests cover a producer
// that fails, values a form has no room for, and large organizers taken through the whole reader.
// The table is paired by index with printer::drake_sample_clients(), so the two must keep the same
// order. Each test works in its own temporary folder.
struct SamplePages {
    std::string file_name;
    std::vector<std::string> labels;  // per page; "" for a page without a form label
};

// The pages each bundled sample must have, in order.
const std::vector<SamplePages> sample_pages = {
    {"2024_Drake_Client_Organizer_0001_SMITH_JOHN.pdf",
     {"S_TPINFO.LD", "S_INC.LD", "S_INC2.LD", "S_C.LD", "S_E.LD", "S_F.LD", "S_E2.LD", "S_A.LD",
      "S_OTHER.LD", "", ""}},
    {"2024_Drake_Client_Organizer_0002_GARCIA_ELENA.pdf",
     {"S_TPINFO.LD", "S_INC.LD", "S_INC2.LD", "S_E2.LD", "S_A.LD", "S_OTHER.LD"}},
    {"2024_Drake_Client_Organizer_0003_NGUYEN_DAVID.pdf",
     {"S_TPINFO.LD", "S_INC.LD", "S_INC2.LD", "S_E2.LD", "S_A.LD", "S_OTHER.LD", ""}},
    {"2024_Drake_Client_Organizer_0004_JOHNSON_MARY_ANN.pdf",
     {"S_TPINFO.LD", "S_INC.LD", "C_INC.LD", "S_E.LD", "C_E.LD"}},
    {"2025_Drake_Client_Organizer_0005_PATEL_RAJ.pdf", {"S_TPINFO.LD", "S_INC.LD"}},
};

class DrakePrinterSamples : public ::testing::TestWithParam<printer::Producer> {};

// Ids are counted as substrings of the full form field names, over the whole document and not per
// page. An id that is contained in another printed id, or is printed on two pages, counts 2 and
// fails; one the printer left out counts 0.
TEST_P(DrakePrinterSamples, AreRecognisedPageByPageAndEveryFieldIdSelectsOneField) {
    TempFolder folder;
    fixture::copy_printed_samples("drake", GetParam(), folder.path());
    const Json mapping = corvane::load_mapping_file("drake.json");
    auto log = corvane::logging::get(corvane::logging::drake_logger);
    const auto clients = printer::drake_sample_clients();
    // The loop indexes clients with the table's counter, so a difference in size has to end the
    // test here.
    ASSERT_EQ(clients.size(), sample_pages.size());

    for (std::size_t s = 0; s < sample_pages.size(); ++s) {
        const auto& expected = sample_pages[s];
        ASSERT_EQ(clients[s].file_name, expected.file_name);
        corvane::OrganizerDocument doc((folder.path() / expected.file_name).string());
        ASSERT_EQ(doc.page_count(), static_cast<int>(expected.labels.size())) << expected.file_name;
        std::vector<std::string> labels;
        for (int p = 0; p < doc.page_count(); ++p) {
            labels.push_back(corvane::inspect_drake_form_id(doc, p));
            // The year is demanded on every page, although the reader is content with the first
            // page that has one.
            EXPECT_EQ(corvane::get_data_at_bbox_coordinates(doc.page_text(p), {"top_left", 32, 24},
                                                            corvane::LookupVariant::drake, *log),
                      clients[s].year);
        }
        EXPECT_EQ(labels, expected.labels) << expected.file_name;

        for (const auto& [form_name, form_object] : mapping.items()) {
            const std::string label = form_object["form_label"];
            // A form that this sample does not print is skipped, since its ids would all count 0.
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                continue;
            for (const auto& f : form_object["fields"]) {
                const std::string id = f["field_id"];
                int matches = 0;
                for (const auto& [name, value] : doc.form_fields()) {
                    // The comparison adds 1 for a name that contains the id and 0 otherwise.
                    matches += name.find(id) != std::string::npos;
                }
                EXPECT_EQ(matches, 1) << expected.file_name << " " << form_name << " " << id;
            }
        }
    }
}

// Each producer prints the page text in its own fonts: the base-14 fonts unembedded, or embedded
// subset TrueType fonts of the family (reportlab draws its form fields' appearances in
// Helvetica whatever the page's fonts).
TEST_P(DrakePrinterSamples, PrintThePageTextInTheProducersFonts) {
    TempFolder folder;
    fixture::copy_printed_samples("drake", GetParam(), folder.path());
    using printer::Producer;
    // The number after the names counts the embedded TrueType fonts. The reportlab producers show
    // three names but embed 2, regular and bold, because Helvetica is not embedded.
    const std::map<Producer, fixture::PdfFonts> expected = {
        {Producer::base14, {{"Helvetica", "Helvetica-Bold"}, 0}},
        {Producer::reportlab_dejavu,
         {{"AAAAAA+DejaVuSans", "AAAAAA+DejaVuSans-Bold", "Helvetica"}, 2}},
        {Producer::reportlab_liberation,
         {{"AAAAAA+LiberationSans", "AAAAAA+LiberationSans-Bold", "Helvetica"}, 2}},
    };
    for (const auto& sample : sample_pages) {
        const auto fonts = fixture::pdf_fonts(folder.path() / sample.file_name);
        EXPECT_EQ(fonts.names, expected.at(GetParam()).names) << sample.file_name;
        EXPECT_EQ(fonts.embedded_truetype, expected.at(GetParam()).embedded_truetype)
            << sample.file_name;
    }
}

// The last argument names the instances, because googletest would otherwise number them and a
// failure would not show its producer.
INSTANTIATE_TEST_SUITE_P(Producers, DrakePrinterSamples,
                         ::testing::ValuesIn(printer::all_producers()),
                         [](const auto& info) { return fixture::producer_test_name(info.param); });

// A producer that cannot write the pages (here: a font no TrueType family has) is an error, and
// leaves no file that could pass for a printed organizer (an older one of the name included).
TEST(PrinterPages, AProducerThatFailsIsAnError) {
    TempFolder folder;
    printer::Pages pages;
    const int page = pages.add_page();
    // ZapfDingbats is one of the base-14 fonts, so the same page fails with the two reportlab
    // producers and still prints with base14 below.
    pages.add_text(page, "2024", 32, 24, fixture::Corner::top_left, 10, "ZapfDingbats");
    for (auto producer :
         {printer::Producer::reportlab_dejavu, printer::Producer::reportlab_liberation}) {
        const auto path = folder.path() / (printer::producer_name(producer) + ".pdf");
        // The older file is planted so that the check after the throw proves a removal and not
        // merely that nothing was written.
        folder.write(path.filename().string(), "%PDF-1.4 printed before");
        EXPECT_THROW(pages.save(path.string(), producer), std::runtime_error);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    // The same Pages object is saved again after two failures, which shows that the page itself
    // was printable.
    pages.save((folder.path() / "base14.pdf").string(), printer::Producer::base14);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "base14.pdf"));
}

// Each client breaks one rule: a field name its form lacks ("W-4"), two values where the form has
// one place ("Principal Product"), and a form name the mapping lacks ("Schedule Z").
TEST(DrakePrinter, RefusesValuesTheFormCannotHold) {
    TempFolder folder;
    printer::DrakeClient unknown_field;
    unknown_field.file_name = "a.pdf";
    unknown_field.values["Wages, Pensions and Gambling"]["W-4"] = {"Acme"};
    printer::DrakeClient too_many;
    too_many.file_name = "b.pdf";
    too_many.values["Farm Income (Schedule F)"]["Principal Product"] = {"Corn", "Wheat"};
    printer::DrakeClient unknown_form;
    unknown_form.file_name = "c.pdf";
    unknown_form.values["Schedule Z"]["W-2"] = {"Acme"};
    for (const auto* client : {&unknown_field, &too_many, &unknown_form}) {
        EXPECT_THROW(
            printer::print_drake_organizer(*client, (folder.path() / client->file_name).string()),
            std::runtime_error)
            << client->file_name;
    }
}

}  // namespace

namespace {

// The benchmark's organizers: about 40 pages, every line of every form filled and read.
TEST(DrakePrinter, BulkOrganizersAreFullAndReadable) {
    TempFolder folder;
    printer::print_drake_bulk(folder.path(), 2);
    const std::string file_name = "2024_Drake_Client_Organizer_0002_BULK_CLIENT0002.pdf";
    ASSERT_TRUE(std::filesystem::exists(folder.path() / file_name));
    // All checklist entries are ticked, because a form that is neither required nor ticked is
    // recognised but not read, and the row count below would fall short.
    auto reader = read_and_clean_existing(folder, file_name,
                                          corvane::DrakeOrganizer::extract_keys_mappings_list());
    EXPECT_EQ(reader->page_count(), 40);
    EXPECT_EQ(reader->year, "2024");
    const Json mapping = corvane::load_mapping_file("drake.json");
    std::size_t item_fields = 0;
    for (const auto& [name, f] : mapping.items()) {
        // Identity fields do not become item rows, so they stay out of the total.
        if (f["form_label"] != "S_TPINFO.LD")
            item_fields += f["fields"].size();
    }
    // A Schedule page gives one entry however many fields it has.
    std::size_t schedule_fields = 0, schedule_pages = 0;
    for (const auto& [name, f] : mapping.items()) {
        std::string label = f["form_label"];
        // The underscore matters: "S_C.LD" and "C_C.LD" both end with "_C.LD", while "S_INC.LD"
        // does not, and "S_E2.LD" does not end with "_E.LD".
        if (label.ends_with("_C.LD") || label.ends_with("_E.LD") || label.ends_with("_F.LD")) {
            schedule_fields += f["fields"].size();
            ++schedule_pages;
        }
    }
    auto rows = reader->create_export_dataframe(false, true, false);
    // Schedule fields are taken out of the total and one row per schedule form is put back. With
    // 100 item fields, 30 of them on 3 schedule forms, 100 - 30 + 3 = 73 rows are expected. A
    // single line left blank or read twice changes the count.
    EXPECT_EQ(rows.row_count(), item_fields - schedule_fields + schedule_pages);
    EXPECT_EQ(rows.cell(0, "Taxpayer First Name"), corvane::Cell("Taxpayer 0002"));
}

}  // namespace
