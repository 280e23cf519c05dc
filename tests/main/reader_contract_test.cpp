#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/batch.h"
#include "main/products.h"
#include "main/run.h"
#include "main_test_support.h"
#include "printer/print_cch.h"
#include "printer/print_drake.h"
#include "printer/print_lacerte.h"
#include "printer/print_ultratax.h"

namespace {

using main_test::TempFolder;

// The products table names each reader once, with the mapping file that the reader reads; a
// product without a reader describes none.
TEST(ReaderContract, ProductsTableNamesEachReaderOnce) {
    std::set<std::string> names, files;
    for (const auto* reader : corvane::product_readers()) {
        EXPECT_TRUE(names.insert(reader->name).second) << reader->name;
        EXPECT_TRUE(files.insert(reader->mapping_file).second) << reader->mapping_file;
        EXPECT_FALSE(reader->dispatched.empty()) << reader->name;
        EXPECT_NE(reader->form_id_on_page, nullptr) << reader->name;
    }
    EXPECT_EQ(names.size(), 4u);
    for (const auto& product : corvane::product_entries()) {
        SCOPED_TRACE(product.window_text);
        EXPECT_EQ(product.reader != nullptr, static_cast<bool>(product.construct));
        EXPECT_EQ(corvane::reader_of(product).mapping_file, product.mapping_file);
    }
}

// Over each product's printed samples, the reader that the table constructs describes itself as
// its row does, and recognises every page as its run does: the form the run notes on a page is
// the form recognise_page gives, read as the form its description says.
TEST(ReaderContract, ReadersRecogniseEachPageAsTheRunDoes) {
    struct Case {
        const char* product;
        std::function<void(const std::filesystem::path&)> print;
    } cases[] = {
        {"axcess", printer::print_cch_samples},
        {"drake", printer::print_drake_samples},
        {"lacerte", printer::print_lacerte_samples},
        {"ultratax", printer::print_ultratax_samples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        TempFolder folder;
        c.print(folder.path());
        const auto* product = corvane::product_for_batch_name(c.product);
        ASSERT_NE(product, nullptr);
        std::vector<std::string> everything;
        for (const auto& entry : product->checklist())
            everything.push_back(entry.list_value);
        int recognised = 0;
        for (const auto& file : corvane::list_pdf_files(folder.location())) {
            SCOPED_TRACE(file);
            std::unique_ptr<corvane::OrganizerReader> run, asked;
            try {
                run = product->construct(nullptr, file, folder.location(), everything);
                asked = product->construct(nullptr, file, folder.location(), everything);
            } catch (const std::exception&) {
                continue;  // a sample that is no organizer of the product
            }
            EXPECT_EQ(&asked->description(), product->reader);
            EXPECT_EQ(asked->reads_form_fields(), product->reader->reads_form_fields);
            run->process_document_from_organizer();
            ASSERT_EQ(static_cast<int>(run->pages_detail.size()), asked->page_count());
            for (const auto& record : run->pages_detail) {
                const corvane::PageForm form = asked->recognise_page(record.page - 1);
                const std::optional<std::string> noted =
                    form.form_name ? std::optional<std::string>(form.form_id) : std::nullopt;
                EXPECT_EQ(record.form_id, noted) << "page " << record.page;
                EXPECT_EQ(form.read_as, corvane::read_as_form(*product->reader, form.form_id));
                recognised += form.form_name ? 1 : 0;
            }
        }
        EXPECT_GT(recognised, 0);
    }
}

// --inspect names every reader once on each page, with the form id that reader recognises.
TEST(ReaderContract, InspectionAsksEveryReaderOnce) {
    TempFolder folder;
    printer::print_drake_samples(folder.path());
    const auto files = corvane::list_pdf_files(folder.location());
    ASSERT_FALSE(files.empty());
    std::ostringstream out, err;
    ASSERT_EQ(corvane::inspect_pdf(folder.location() + files.front(), 1, out, err),
              corvane::exit_strong)
        << err.str();
    const std::string text = out.str();
    const auto line_start = text.find("  form id:");
    ASSERT_NE(line_start, std::string::npos) << text;
    const std::string line = text.substr(line_start, text.find('\n', line_start) - line_start);
    EXPECT_NE(line.find(" drake=\"S_TPINFO.LD\""), std::string::npos) << line;
    for (const auto* reader : corvane::product_readers()) {
        const std::string named = " " + reader->name + "=";
        const auto first = line.find(named);
        EXPECT_NE(first, std::string::npos) << line;
        EXPECT_EQ(line.find(named, first + 1), std::string::npos) << line;
    }
}

}  // namespace
