/*
 * Tests decoding one UTF-8 code point at an offset, which also reports how many bytes it took, and
 * re-encoding with AppendUtf8.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(Utf8CodePoint, DecodesAndEncodesEveryLengthAndMarksBadSequences) {
    struct Case {
        std::string text;
        std::optional<char32_t> cp;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xD0\xB6", U'\u0436', 2},     // ж
        {"\xE2\x82\xAC", U'\u20AC', 3}, // €
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xC0\xAF", std::nullopt, 2},     // overlong
        {"\xED\xA0\x80", std::nullopt, 3}, // surrogate
        {"\xE2\x82"
         "A",
         std::nullopt, 2}, // cut short
        {"\x80", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        std::size_t length = 0;
        // A bad sequence yields no value but still a length, so a cut-short form stops before the
        // byte that broke it.
        EXPECT_EQ(DecodeUtf8CodePoint(c.text, 0, length), c.cp) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        if (c.cp) {
            std::string out;
            AppendUtf8(out, *c.cp);
            EXPECT_EQ(out, c.text.substr(0, c.length));
        }
    }
    // The cut-short pair becomes one U+FFFD, and the following b survives.
    EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"
                          "b"),
              u"a\uFFFDb");
}
