/*
 * Tests splitting text into lines at CR LF, a lone CR or a lone LF, and checks that the callback
 * form yields the same lines. It also covers decoding text that starts with a byte order mark, and
 * UTF-8 validation.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

TEST(TextLines, SplitsAtEveryKindOfBreak) {
    EXPECT_EQ(SplitTextLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A trailing break ends the last line without adding an empty one, while an empty line between
    // two breaks is kept.
    EXPECT_EQ(SplitTextLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(TextLines, ViewsAreTheLinesSplitGives) {
    for (const char* text : {"a\r\nb\rc\nd", "a\n\nb\n", "", "\r\n\r", "\n\r", "tail"}) {
        std::vector<std::string> lines;
        ForEachTextLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, SplitTextLines(text)) << text;
    }
}

TEST(TextLines, ByteOrderMarksAndUtf8Validity) {
    const Bytes utf8{0xEF, 0xBB, 0xBF, 'h', 'i'};
    const Bytes le{0xFF, 0xFE, 'h', 0, 'i', 0};
    const Bytes be{0xFE, 0xFF, 0, 'h', 0, 'i'};
    for (const auto* data : {&utf8, &le, &be})
        EXPECT_EQ(DecodeBomText(*data), "hi");
    // Without a byte order mark the result is empty.
    EXPECT_FALSE(DecodeBomText(Bytes{'h', 'i'}));
    EXPECT_TRUE(IsValidUtf8("plain \xD0\x96 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xD0", "\xFF", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(IsValidUtf8(bad));
}

} // namespace
