#include "base/text.h"

#include <string>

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

}  // namespace
}  // namespace corvane
