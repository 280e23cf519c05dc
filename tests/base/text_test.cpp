#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TrimTest, TrimsAsciiAndUnicodeSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  W-2 \t\r\n", "W-2"}, {"\u00a0Smith\u2003", "Smith"}, {"José ", "José"}, {"a b", "a b"},
        {"\u00a0", ""},          {"é\u00a0é", "é\u00a0é"},       {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Runs of any white space inside become one blank; letters that merely share bytes with a space
// (é is C3 A9, the no-break space C2 A0; U+2000 is E2 80 80, € is E2 82 AC) stay.
TEST(CleanWhiteSpaceTest, TrimsAndMakesEveryInnerRunOneBlank) {
    struct Case {
        std::string in, cleaned;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"John Smith ", "John Smith", {"John", "Smith"}},
        {"Mary  Smith", "Mary Smith", {"Mary", "Smith"}},
        {"ACME\nCorp\r\n Inc", "ACME Corp Inc", {"ACME", "Corp", "Inc"}},
        {"\u00a0Müller\u00a0\u2003& Söhne\t", "Müller & Söhne", {"Müller", "&", "Söhne"}},
        {"Client\u202f4711", "Client 4711", {"Client", "4711"}},
        {"10 €\u3000Ω", "10 € Ω", {"10", "€", "Ω"}},
        {" \u00a0\n\t ", "", {}},
        {"", "", {}},
        {"one", "one", {"one"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_white_space(c.in), c.cleaned) << c.in;
        EXPECT_EQ(split_at_white_space(c.in), c.pieces) << c.in;
    }
}

}  // namespace
}  // namespace corvane
