#include "base/TextCodec.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(TextCodec, Utf16RoundTripsInBothByteOrders) {
    const std::string text = "Іваненко Петро, ЭКГ 12 ✓ 😀";
    const std::u16string u = Utf8ToUtf16(text);
    EXPECT_EQ(Utf16ToUtf8(u), text);
    EXPECT_EQ(Utf16ToUtf8(DecodeUtf16Be(EncodeUtf16Be(u))), text);
    EXPECT_EQ(Utf16ToUtf8(DecodeUtf16Le(EncodeUtf16Le(u))), text);
    EXPECT_EQ(EncodeUtf16Be(u"Я"), (Bytes{0x04, 0x2F}));
    EXPECT_EQ(EncodeUtf16Le(u"Я"), (Bytes{0x2F, 0x04}));
}

TEST(TextCodec, MalformedInputIsReplacedNotRejected) {
    // An unpaired high and a lone low surrogate, as a file from elsewhere may hold.
    const std::u16string bad = {u'A', char16_t(0xD800), u'B', char16_t(0xDC00)};
    EXPECT_EQ(Utf16ToUtf8(bad), "A\xEF\xBF\xBD"
                                "B\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              (std::u16string{u'a', char16_t(0xFFFD), u'b'}));
    EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), (std::u16string{char16_t(0xFFFD)})); // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{char16_t(0xFFFD)})); // overlong
    EXPECT_EQ(DecodeUtf16Be(Bytes{0x00, 0x41, 0x00}), u"A");                // odd trailing byte
}

TEST(TextCodec, Utf16LengthCountsTheUnitsOfTheConversion) {
    const std::string cases[] = {
        "",
        "plain",
        "Іваненко ✓",
        "😀 and 😀", // two units each
        "a\xFF"
        "b",                                    // a stray byte
        "\xE2\x82",                             // truncated at the end
        "\xE2\x82 x",                           // truncated before another character
        "\xF0\x9F\x98",                         // a four-byte form cut short
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", // overlong, surrogate, beyond U+10FFFF
        "\x80\x80\xBF",                         // continuation bytes alone
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Utf16Length(text), Utf8ToUtf16(text).size());
    }
}

TEST(TextCodec, SingleByteCodePages) {
    EXPECT_EQ(Utf8ToAnsi("Привет", TCodePage::cp1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(AnsiToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2", TCodePage::cp1251), "Привет");
    EXPECT_EQ(Utf8ToAnsi("Привет", TCodePage::cp866), "\x8F\xE0\xA8\xA2\xA5\xE2");
    EXPECT_EQ(AnsiToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2", TCodePage::cp866), "Привет");
    EXPECT_EQ(Utf8ToAnsi("Ії", TCodePage::cp1251), "\xB2\xBF");
    // Characters the code page lacks become one '?' each, a surrogate pair included.
    EXPECT_EQ(Utf8ToAnsi("a€😀b", TCodePage::cp866), "a??b");
    // Every byte survives a round trip through UTF-16, undefined ones included.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(all, TCodePage::cp1251), TCodePage::cp1251), all);
}

TEST(TextCodec, PrefixLengthNeverSplitsASurrogatePair) {
    const std::u16string s = u"ab😀c";
    EXPECT_EQ(Utf16PrefixLength(s, 10), 5u);
    EXPECT_EQ(Utf16PrefixLength(s, 4), 4u);
    EXPECT_EQ(Utf16PrefixLength(s, 3), 2u);
    EXPECT_EQ(Utf16PrefixLength(s, 2), 2u);
    EXPECT_EQ(Utf16PrefixLength(s, 0), 0u);
}
