/*
 * Checks the ZAR exports. Each test writes a synthetic recording with WriteZar from a TZarSpec,
 * converts it to a text file of beat intervals (.nn), a binary interval file (.rr) or a patient
 * header (.imp), and compares the bytes. Output names are built from the patient name and the
 * start date and time, with characters unfit for file names replaced. The .nn text is expected in
 * the default ANSI code page and the .imp text in DOS code page 866, matching the byte mapping
 * CharANSI2ASCII gives. The helper formatters are tested on their own at the end.
 */
#include "convert/ZarExport.h"
#include "ConvertFixture.h"
#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const TDateTime cStart = EncodeDateTime({2024, 3, 5, 14, 7, 9, 0});

Bytes ReadAll(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ZarExportTest : public ::testing::Test {
protected:
    TempDir fDir;
    TZarSpec fSpec;

    void SetUp() override {
        fSpec.Channels = 1;
        fSpec.Rate = 250;
        fSpec.Samples = 10 * 250;
        fSpec.Start = cStart;
        fSpec.BirthDate = EncodeDate(1970, 6, 1);
        // Beat times are in milliseconds, as the 800, 1,600 and 750 ms intervals show, and the
        // beat created with 0 is the one the exports skip.
        fSpec.Beats = {TBeat::Create(500, 75), TBeat::Create(1300, 75), TBeat::Create(2100, 0),
                       TBeat::Create(2900, 75), TBeat::Create(3650, 80)};
        fSpec.Patient = [](TPatientInfo& p) {
            p.SetHeight(180);
            p.SetWeight(75);
            p.SetAddress("Киев, ул. Садовая 5");
            p.SetDoctor("Сидоров");
            p.SetOrganization("Клиника");
            p.SetNote("Нет");
        };
    }
    std::filesystem::path Write() {
        WriteZar(fDir / "r.zar", fSpec);
        return fDir / "r.zar";
    }
    // Every export of the default spec shares this base name: patient name and start time, with
    // spaces and colons turned into underscores.
    std::filesystem::path Out(const char* aExt) const {
        return fDir / (std::string("Петренко_Ольга_05.03.2024_14_07_09") + aExt);
    }
};

TEST_F(ZarExportTest, NnGolden) {
    // Six lines come before the intervals: date, time, name, gender, age and an empty line.
    ASSERT_TRUE(ZarToTxtNnFile(Write(), fDir.Path(), 0, 0));
    // Age at the recording's start (53), not at export time; the gap beat is skipped.
    const std::string expected =
        "05.03.2024\r\n14:07:09\r\nПетренко Ольга\r\nженский\r\n53\r\n\r\n800\r\n1600\r\n750\r\n";
    const Bytes golden = Utf16ToAnsi(Utf8ToUtf16(expected));
    EXPECT_EQ(ReadAll(Out(".nn")), golden);
}

TEST_F(ZarExportTest, NnAgeOnTheBirthdayCountsTheYearCompleted) {
    // 53 years of 365.25 days are longer than these 53 years with their 13 leap days.
    fSpec.BirthDate = EncodeDate(1970, 3, 5);
    fSpec.Start = EncodeDateTime({2023, 3, 5, 5, 0, 0, 0});
    ASSERT_TRUE(ZarToTxtNnFile(Write(), fDir.Path(), 0, 0));
    const Bytes nn = ReadAll(fDir / "Петренко_Ольга_05.03.2023_05_00_00.nn");
    const Bytes line = Utf16ToAnsi(Utf8ToUtf16("\r\nженский\r\n53\r\n"));
    // Only the gender and age lines are matched, so the rest of the file does not matter here.
    EXPECT_NE(std::search(nn.begin(), nn.end(), line.begin(), line.end()), nn.end());
}

TEST_F(ZarExportTest, RrGoldenWithInjectedRandomBytes) {
    std::uint8_t next = 1;
    // The generator supplies the leading random bytes, here 1 to 5, so the output is fixed.
    ASSERT_TRUE(ZarToTxtRrFile(Write(), fDir.Path(), [&] { return next++; }));
    const Bytes golden{1,    2,    3,    4,    5,                                    // random bytes
                       49,   50,   50,   54,   54,   4,   48, 48, 49, 50, 51, 5, 15, // identification block
                       0x20, 0x03, 0x40, 0x06, 0xEE, 0x02};                          // 800, 1600, 750
    // Five random bytes and a 13-byte identification block make 18 bytes before the first 16-bit
    // little-endian interval, the offset the later tests read from.
    EXPECT_EQ(ReadAll(Out(".rr")), golden);
    // Writing the .rr file also leaves an .imp header beside it.
    EXPECT_TRUE(std::filesystem::exists(Out(".imp")));
}

TEST_F(ZarExportTest, ImpGolden) {
    ASSERT_TRUE(ExportHeaderFile(Write(), fDir.Path()));
    // The end time reads 14:07:18, although 2,500 samples at 250 Hz last 10 s from 14:07:09. The
    // recorder number is five digits, zero-padded the way LeftPad pads.
    const char* lines[] = {"Фамилия:              Петренко Ольга",
                           "Дата рождения:        01.06.1970",
                           "Пол:                  женский",
                           "Дата исследования:    05.03.2024",
                           "Время начала:         14:07:09",
                           "Время окончания:      14:07:18",
                           "Рост:                 180",
                           "Вес:                  75",
                           "Адрес:                Киев, ул. Садовая 5",
                           "Врач:                 Сидоров",
                           "Лечебное учереждение: Клиника",
                           "Заметки:              Нет",
                           "Номер регистратора:   00123",
                           "Частота дискретизации:250 Гц"};
    std::string all;
    for (const char* l : lines)
        all += std::string(l) + "\r\n";
    // Russian letters only: the DOS code page gives the same bytes as our table.
    EXPECT_EQ(ReadAll(Out(".imp")), Utf16ToAnsi(Utf8ToUtf16(all), TCodePage::cp866));
}

TEST_F(ZarExportTest, ImpLongLineIsCutAndUkrainianLettersReadInTheDosCodePage) {
    fSpec.Name = "Іван «Ї»";
    // A 300-character note must come out as a 255-byte line.
    fSpec.Patient = [](TPatientInfo& p) { p.SetNote(std::string(300, 'n')); };
    ASSERT_TRUE(ExportHeaderFile(Write(), fDir.Path()));
    const auto path = fDir / "Іван_«Ї»_05.03.2024_14_07_09.imp";
    const Bytes bytes = ReadAll(path);
    // Split on CRLF; the final CRLF leaves an empty entry, so 14 lines give 15.
    std::vector<Bytes> lines(1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            lines.emplace_back();
            ++i;
        } else {
            lines.back().push_back(bytes[i]);
        }
    }
    ASSERT_EQ(lines.size(), 15U);
    EXPECT_EQ(lines[11].size(), 255U);
    // Ї has its own letter in the DOS code page; І and the quotes it lacks get look-alikes.
    const Bytes name(lines[0].begin() + 22, lines[0].end());
    EXPECT_EQ(name, (Bytes{'I', 0xA2, 0xA0, 0xAD, ' ', '"', 244, '"'}));
}

// The previous beat carries across the ten-minute chunks: no interval is lost there.
TEST_F(ZarExportTest, RrIntervalsAcrossChunks) {
    fSpec.Rate = 100;
    fSpec.Samples = 1'300 * 100;
    // 1,300 beats 1,000 ms apart, starting at 500 ms, span more than two ten-minute chunks; all
    // 1,299 intervals must be present and equal 1,000.
    fSpec.Beats = RegularBeats(500, 1000, 1'300'000);
    ASSERT_TRUE(ZarToTxtRrFile(Write(), fDir.Path(), [] { return std::uint8_t{0}; }));
    const Bytes rr = ReadAll(Out(".rr"));
    ASSERT_EQ(rr.size(), 18U + 2 * 1'299);
    for (std::size_t i = 18; i < rr.size(); i += 2)
        ASSERT_EQ(get_u16le(rr, i), 1000) << i;
}

// An interval over 65,535 ms is left out (and logged); the export succeeds.
TEST_F(ZarExportTest, RrLongGapLeftOut) {
    fSpec.Samples = 80 * 250;
    // The intervals are 1,000, 68,000 and 1,000 ms: the middle one is dropped and its length must
    // appear in the log.
    fSpec.Beats = {TBeat::Create(1000, 60), TBeat::Create(2000, 60), TBeat::Create(70'000, 60),
                   TBeat::Create(71'000, 60)};
    std::vector<std::string> lines;
    // The debug sink is swapped to capture log lines and restored before any assertion can return
    // early.
    const auto previous = SetDebugSink([&](std::string_view l) { lines.emplace_back(l); });
    const bool ok = ZarToTxtRrFile(Write(), fDir.Path(), [] { return std::uint8_t{0}; });
    SetDebugSink(previous);
    ASSERT_TRUE(ok);
    const Bytes rr = ReadAll(Out(".rr"));
    ASSERT_EQ(rr.size(), 18U + 4);
    EXPECT_EQ(get_u16le(rr, 18), 1000);
    EXPECT_EQ(get_u16le(rr, 20), 1000);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("68000") != std::string::npos; }));
}

TEST_F(ZarExportTest, NnWindowMovesBackFromTheEnd) {
    fSpec.Rate = 100;
    fSpec.Samples = 600 * 100;
    fSpec.Beats = RegularBeats(500, 1000, 600'000);
    TBsecRecordFile src(Write(), rfmRead);
    // From 500,000 ms, a 300,000 ms window would end past the 600,000 ms recording, so it moves
    // back to end there.
    const std::string text = NnFileText(src, 500'000, 300'000);
    // Window 300,000..600,000 ms: 300 beats, 299 intervals after the six header lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6 + 299);
    // Length 0 on a recording of exactly ten minutes: the whole of it.
    const std::string whole = NnFileText(src, 0, 0);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 6 + 599);
}

TEST_F(ZarExportTest, FailuresAreReported) {
    // A missing input and a missing output folder both give false rather than an exception.
    EXPECT_FALSE(ZarToTxtNnFile(fDir / "missing.zar", fDir.Path(), 0, 0));
    EXPECT_FALSE(ZarToTxtRrFile(fDir / "missing.zar", fDir.Path()));
    EXPECT_FALSE(ExportHeaderFile(Write(), fDir / "no-such-folder"));
    // Nothing half-written is left behind.
    for (const auto& e : std::filesystem::directory_iterator(fDir.Path()))
        EXPECT_EQ(e.path().extension(), ".zar") << e.path();
}

struct TNameCase {
    std::string In;
    std::string Out;
};

class FileNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(FileNames, Fixed) {
    EXPECT_EQ(FixFileName(GetParam().In), GetParam().Out);
}

// Slash, colon, space, quotes, wildcards, backslash, pipe and tab each become an underscore;
// Cyrillic letters are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNames,
    ::testing::Values(TNameCase{"A/B:C 05.03.2024 14:07:09", "A_B_C_05.03.2024_14_07_09"},
                      TNameCase{"x\"*<>?\\|\ty", "x________y"}, TNameCase{"Ольга", "Ольга"}));

TEST(ZarExportHelpers, LeftPad) {
    // Shorter text is padded on the left, longer text keeps its last five characters, and empty
    // text becomes all padding.
    EXPECT_EQ(LeftPad("123", 5, '0'), "00123");
    EXPECT_EQ(LeftPad("1234567", 5, '0'), "34567");
    EXPECT_EQ(LeftPad("", 3, 'x'), "xxx");
}

TEST(ZarExportHelpers, FixedFormats) {
    const TDateTime t = EncodeDateTime({2003, 1, 2, 3, 4, 5, 0});
    // Day, month and year in that order, each part zero-padded.
    EXPECT_EQ(DTtoStr(t), "02.01.2003 03:04:05");
    EXPECT_EQ(DateToStr(t), "02.01.2003");
    EXPECT_EQ(HourToStr(t), "03:04:05");
    EXPECT_EQ(GenderRusStr(true), "мужской");
    EXPECT_EQ(GenderRusStr(false), "женский");
}

TEST(ZarExportHelpers, CharTable) {
    // Each pair is an input byte and the byte it must become; ASCII such as 65 passes through
    // unchanged.
    const std::pair<int, int> cases[] = {
        {168, 240},
        {170, 242},
        {175, 244},
        {184, 241},
        {185, 252},
        {186, 243},
        {191, 245},
        {192, 128},
        {239, 175},
        {240, 224},
        {255, 239},
        {65, 65},
        // Letters code page 866 lacks: the look-alike it has (І і Ґ ґ Ќ Ј Ѕ), never a drawing sign.
        {0xB2, 'I'},
        {0xB3, 'i'},
        {0xA5, 0x83},
        {0xB4, 0xA3},
        {0x8D, 0x8A},
        {0xA3, 'J'},
        {0xBD, 'S'},
        // Letters and signs it has in other places: Ў ў ° · no-break space.
        {0xA1, 0xF6},
        {0xA2, 0xF7},
        {0xB0, 0xF8},
        {0xB7, 0xFA},
        {0xA0, 0xFF},
        // Quotes and dashes as plain ones; what has no look-alike as '?'.
        {0xAB, '"'},
        {0xBB, '"'},
        {0x96, '-'},
        {0x80, '?'},
        {0x98, '?'}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CharANSI2ASCII(static_cast<std::uint8_t>(in)), out) << in;
    // Nothing from 0x80 up is left on a drawing sign of code page 866 (0xB0..0xDF).
    for (int in = 0x80; in <= 0xFF; ++in) {
        const int out = CharANSI2ASCII(static_cast<std::uint8_t>(in));
        EXPECT_FALSE(out >= 0xB0 && out <= 0xDF) << in;
    }
}

} // namespace
