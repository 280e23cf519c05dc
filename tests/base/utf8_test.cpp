#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The characters of a text, one piece each, so that the expected cut is a join of pieces.
struct Pieces {
    std::string name;
    std::vector<std::string> characters;

    std::string joined(std::size_t from, std::size_t to) const {
        std::string text;
        for (std::size_t i = from; i < to && i < characters.size(); ++i)
            text += characters[i];
        return text;
    }
};

class CharacterCut : public testing::TestWithParam<Pieces> {};

TEST_P(CharacterCut, EveryCutPositionFallsBetweenCharacters) {
    const Pieces& p = GetParam();
    const std::string text = p.joined(0, p.characters.size());
    const std::size_t size = p.characters.size();
    EXPECT_EQ(character_count(text), size);
    for (std::size_t n = 0; n <= size + 1; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::size_t kept = std::min(n, size);
        EXPECT_EQ(first_characters(text, n), p.joined(0, kept));
        EXPECT_EQ(last_characters(text, n), p.joined(size - kept, size));
        EXPECT_EQ(without_first_characters(text, n), p.joined(kept, size));
        EXPECT_EQ(first_characters(text, n) + without_first_characters(text, n), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, CharacterCut,
    testing::Values(Pieces{"Mixed", {"a", "é", "Ñ", "–", "日", "😀", "Z"}},
                    Pieces{"AccentedName", {"J", "o", "s", "é", " ", "1", "2"}},
                    Pieces{"AccountEndingInAccents", {"4", "4", "1", "2", "ñ", "é", "Ñ"}},
                    Pieces{"OnlyWideCharacters", {"😀", "日", "–", "😀"}},
                    // Bytes that begin no well-formed sequence count as one character each.
                    Pieces{"Latin1Bytes", {"M", "\xFC", "l", "l", "\xE9", "r"}},
                    Pieces{"CutOffSequence", {"x", "\xE6", "\x97", "é"}},
                    Pieces{"EncodedSurrogate", {"\xED", "\xA0", "\x80", "a"}}, Pieces{"Empty", {}}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8, ValidityAndWindows1252Repair) {
    struct Case {
        std::string input;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"Ñoño – 日本 😀", true, "Ñoño – 日本 😀"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
        {"Jos\xE9 M\xFCller", false, "José Müller"},
        {"\x80 \x96 \x9F \xA0", false, "€ – Ÿ \u00A0"},
        {"\x81\x8D\x8F\x90\x9D", false, "\u0081\u008D\u008F\u0090\u009D"},
        {"\xC0\xAF", false, "À¯"},                        // overlong "/"
        {"\xE0\x80\xAF", false, "à€¯"},                   // overlong, three bytes
        {"\xED\xA0\x80", false, "í\u00A0€"},              // a lone surrogate
        {"\xF4\x90\x80\x80", false, "ô\u0090€€"},         // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false, "ø\u02C6€€€"},    // five-byte form
        {"ab\xE6\x97", false, "abæ—"},                    // cut off at the end
        {"日\xE6\x97本", false, "日æ—本"},                // cut off in the middle
        {"é\xE9é", false, "ééé"},                         // mixed: valid ones stay
        {"\xF0\x9F\x98\x80\xF0\x9F\x98", false, "😀ðŸ˜"},  // a whole and a cut-off emoji
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repaired);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(valid_utf8(c.input), c.repaired);
        EXPECT_TRUE(is_valid_utf8(valid_utf8(c.input)));
        // A repaired text has as many characters as the bytes it was counted by.
        EXPECT_EQ(character_count(valid_utf8(c.input)), character_count(c.input));
    }
}

TEST(Utf8, XmlIllegalCharactersAreDropped) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {std::string("a\0b", 3), "ab"},
        {"\x01\x02\x08\x0B\x0C\x0E\x1F|", "|"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
        {"\x7F \xC2\x85 \xEF\xBF\xBD \xEF\xBF\xBC", "\x7F \xC2\x85 \xEF\xBF\xBD \xEF\xBF\xBC"},
        {"W-2: Ñ\x01 😀", "W-2: Ñ 😀"},
        {"日本\xEF\xBC\xA1", "日本\xEF\xBC\xA1"},  // other characters with the lead byte 0xEF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_xml_illegal_characters(c.input), c.expected);
        EXPECT_EQ(xml_text(c.input), c.expected);
    }
    // Invalid bytes are repaired before the filter: none of them becomes a control.
    EXPECT_EQ(xml_text("\x01\xE9\x02\x80"), "é€");
}

TEST(Utf8, OneLineEscapesEveryControlCharacter) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"plain name.pdf", "plain name.pdf"},
        {"two\nlines.pdf", "two\\nlines.pdf"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {std::string("nul\0.pdf", 8), "nul\\x00.pdf"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},  // a terminal's colour sequence
        {"del\x7f", "del\\x7f"},
        {"next\xC2\x85line \xC2\x9B", "next\\u0085line \\u009b"},  // C1 controls
        {"back\\slash \xC2\xA0 Ñ 😀", "back\\slash \xC2\xA0 Ñ 😀"},  // no control: kept
        // Latin-1 bytes are read as Windows-1252 first; its unassigned 0x81 is the C1 control.
        {"Jos\xE9\n\x81", "José\\n\\u0081"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.input), c.expected);
        EXPECT_TRUE(is_valid_utf8(one_line(c.input)));
    }
}

}  // namespace
}  // namespace corvane
