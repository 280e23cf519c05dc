// Whose organizer a file holds: two clients merged into one file, one client's organizer split
// into two files, a page deleted from an UltraTax organizer, ligatures in identity values. No
// row may go to the wrong client, and no client may be lost without a line that says why.
#include <gtest/gtest.h>

#include <regex>

#include "shapes_support.h"
#include "support/pdf_shapes.h"

namespace {

using shapes::Client;
using shapes::Product;
using shapes::TempFolder;

struct MergeCase {
    std::string product;
    bool same_client;  // the second organizer is a copy of the first client's
};

class MergedOrganizers : public testing::TestWithParam<MergeCase> {};

// A second client in the file: nothing of the file goes to the list, and the line names the
// file, the number of clients and the page on which each begins. A second copy of the same
// client's organizer is one client.
TEST_P(MergedOrganizers, SecondClientFailsTheFileSameClientIsRead) {
    const Product& p = shapes::product(GetParam().product);
    TempFolder scratch, folder;
    const Client ann;
    const Client second = GetParam().same_client ? ann : shapes::other_client();
    p.print(scratch / "a.pdf", ann);
    p.print(scratch / "b.pdf", second);
    fixture::merge_pdfs({scratch / "a.pdf", scratch / "b.pdf"}, folder / "2024-17-merged.pdf");

    const shapes::Run r = shapes::run(folder, p);

    if (GetParam().same_client) {
        EXPECT_EQ(r.status, corvane::exit_strong) << r.out << r.err;
        const auto row = r.row_of("2024-17-merged");
        ASSERT_TRUE(row.has_value()) << r.out;
        EXPECT_NE((*row)[8].find("Acme Tools"), std::string::npos) << (*row)[8];
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
    EXPECT_TRUE(r.rows.empty()) << "a list was written";
    const std::regex line(
        "Error: 2024-17-merged\\.pdf holds the organizers of 2 clients \\(from pages (\\d+), "
        "(\\d+)\\); save each client's organizer as its own file");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    // The second client begins where the first file's pages end, on the same page of its own.
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + shapes::page_count(scratch / "a.pdf"));
}

std::vector<MergeCase> merge_cases() {
    std::vector<MergeCase> cases;
    for (const auto& p : shapes::products()) {
        cases.push_back({p.name, false});
        cases.push_back({p.name, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Products, MergedOrganizers, testing::ValuesIn(merge_cases()),
                         [](const auto& info) {
                             return info.param.product +
                                    (info.param.same_client ? "SameClient" : "TwoClients");
                         });

class SplitOrganizer : public testing::TestWithParam<Product> {};

// The part after the identity page names no client: its line says so in the "error" style,
// whether its rows stay (a year of its own) or it is left out (no year without the identity
// page); the first part, the identity page alone, is read as usual.
TEST_P(SplitOrganizer, PartWithoutTheIdentityPageIsNamed) {
    const Product& p = GetParam();
    TempFolder scratch, folder;
    Client ann;
    ann.employers = {"Acme Tools", "Cedar Mill"};
    p.print(scratch / "whole.pdf", ann);
    const auto identity = shapes::pages_of_form(p, scratch / "whole.pdf", p.identity_form);
    ASSERT_EQ(identity.size(), 1u);
    const int pages = shapes::page_count(scratch / "whole.pdf");
    const int cut = identity.front() + 1;
    ASSERT_LT(cut, pages);
    fixture::delete_pages(scratch / "whole.pdf", folder / "2024-17-Lee part1.pdf", cut, pages - 1);
    fixture::delete_pages(scratch / "whole.pdf", folder / "2024-17-Lee part2.pdf", 0, cut - 1);

    const shapes::Run r = shapes::run(folder, p);

    EXPECT_EQ(r.status, corvane::exit_failed) << r.out;
    EXPECT_NE(r.out.find("No client name found: 2024-17-Lee part2.pdf"), std::string::npos)
        << r.out;
    // The first part holds the identity page alone: read, without a problem.
    for (const std::string problem : {"Error: 2024-17-Lee part1", "Damaged: 2024-17-Lee part1",
                                      "No client name found: 2024-17-Lee part1"})
        EXPECT_EQ(r.out.find(problem), std::string::npos) << r.out;
    const auto first = r.row_of("2024-17-Lee part1");
    ASSERT_TRUE(first.has_value()) << r.out;
    EXPECT_EQ((*first)[3], "Lee");
    if (const auto second = r.row_of("2024-17-Lee part2")) {
        EXPECT_EQ((*second)[2], "");
        EXPECT_EQ((*second)[3], "");
    }
}

INSTANTIATE_TEST_SUITE_P(Products, SplitOrganizer, testing::ValuesIn(shapes::products()),
                         [](const auto& info) { return info.param.name; });

// A W-2 page deleted from an UltraTax organizer: each later W-2 page still reads its own
// fields (the copy number its widgets carry), so the deleted employer is not requested and
// the printed ones are.
TEST(DeletedPage, UltraTaxPagesReadTheirOwnCopy) {
    const Product& p = shapes::product("UltraTax");
    TempFolder scratch, folder;
    Client ann;
    ann.employers = {"Alder Inc", "Birch Inc", "Cedar Inc"};
    p.print(scratch / "whole.pdf", ann);
    const auto w2_pages = shapes::pages_of_form(p, scratch / "whole.pdf", "12");
    ASSERT_EQ(w2_pages.size(), 3u);
    fixture::delete_pages(scratch / "whole.pdf", folder / "2024-17-Lee.pdf", w2_pages[1],
                          w2_pages[1]);

    const shapes::Run r = shapes::run(folder, p);

    EXPECT_EQ(r.status, corvane::exit_strong) << r.out;
    const auto documents = r.documents_of("2024-17-Lee");
    ASSERT_TRUE(documents.has_value()) << r.out;
    EXPECT_NE(documents->find("Alder Inc"), std::string::npos) << *documents;
    EXPECT_NE(documents->find("Cedar Inc"), std::string::npos) << *documents;
    EXPECT_EQ(documents->find("Birch Inc"), std::string::npos) << *documents;
}

class Ligatures : public testing::TestWithParam<Product> {};

// An address printed with the ligatures "ﬁ" and "ﬂ" works only with their letters.
TEST_P(Ligatures, IdentityCellsHoldTheLetters) {
    TempFolder folder;
    Client fiona{"\xEF\xAC\x81ona",
                 "\xEF\xAC\x82ores",
                 "17",
                 {"Sta\xEF\xAC\x80 Co"},
                 "\xEF\xAC\x81ona.\xEF\xAC\x82ores@example.net"};
    GetParam().print(folder / shapes::file_name(fiona), fiona);

    const shapes::Run r = shapes::run(folder, GetParam());

    const auto row = r.row_of("2024-17-\xEF\xAC\x82ores");
    ASSERT_TRUE(row.has_value()) << r.out;
    EXPECT_EQ((*row)[2], "fiona");
    EXPECT_EQ((*row)[3], "flores");
    EXPECT_EQ((*row)[4], "fiona.flores@example.net");
    EXPECT_NE((*row)[8].find("Staff Co"), std::string::npos) << (*row)[8];
}

// The readers that take names and addresses from form fields, where any character can stand.
INSTANTIATE_TEST_SUITE_P(FieldReaders, Ligatures,
                         testing::Values(shapes::product("Drake"), shapes::product("UltraTax")),
                         [](const auto& info) { return info.param.name; });

}  // namespace
