/*
 * Tests EDF+ export in two ways: EcgToEdf converting recordings written by WriteZar, and
 * TEdfPlusRecordFile fed directly through TDirect or WriteDirect. Files are checked with EDFlib as
 * an independent reader. The project's own document is used where stored values, or the layout of
 * the annotation signal per record, matter. Cases cover header fields, samples, padding and
 * clamping, extreme one-millivolt values, and start dates outside the two-digit years. They also
 * cover QRS and no-signal annotations, record layout and capacity, respiration and SpO2 signals,
 * cancellation, short sources, later starts, progress and transliteration.
 */
#include "ConvertFixture.h"
#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "convert/EdfPlusRecordFile.h"
#include "convert/KV2BaseConverter.h"
#include "convert/KV2EcgToEdf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// 14:07:09 on 5 March 2024. The header and identification checks below are traced from this value.
const TDateTime cStart = EncodeDateTime({2024, 3, 5, 14, 7, 9, 0});
const TDateTime cBirth = EncodeDate(1970, 3, 5);

struct TShape {
    const char* Name;
    std::int32_t Channels;
    std::int32_t Rate;
    TEcgLeadSystem Leads;
    std::int64_t Samples;
    std::int32_t Duration;          // expected seconds per record
    std::int32_t AnnotationSamples; // expected
    std::int32_t BeatPeriodMs;
};

class EdfPlusExportTest : public ::testing::TestWithParam<TShape> {};

// Every header field, every sample and every annotation, read back with EDFlib.
TEST_P(EdfPlusExportTest, EdflibReadsEverything) {
    const TShape& s = GetParam();
    TempDir dir;
    TZarSpec spec;
    spec.Channels = s.Channels;
    spec.Rate = s.Rate;
    spec.Leads = s.Leads;
    spec.Samples = s.Samples;
    spec.OneMillivolt = 100'000.0F; // +-2 mV holds every test value
    spec.Start = cStart;
    spec.BirthDate = cBirth;
    spec.Name = "Иван Щукин";
    spec.Male = true;
    // For ThreeLeads250Hz, 15,000 samples / 250 Hz = 60,000 ms, so beats run from 300 ms up to
    // just under 60 s.
    const auto lengthMs = static_cast<std::int32_t>(s.Samples * 1000 / s.Rate);
    spec.Beats = RegularBeats(300, s.BeatPeriodMs, lengthMs);
    WriteZar(dir / "r.zar", spec);

    TBsecRecordFile src(dir / "r.zar", rfmRead);
    const std::int64_t n = EcgSampleCount(src);
    ASSERT_EQ(n, s.Samples);
    const auto edf = dir / "r.edf";
    // The arguments are the first sample (0), no progress callback, and the number of samples to
    // export.
    ASSERT_TRUE(EcgToEdf(src, edf, 0, {}, static_cast<std::int32_t>(n)));
    // A successful export leaves nothing under the partial name that a cancelled one keeps.
    EXPECT_FALSE(std::filesystem::exists(EdfPartialName(edf)));

    TEdfLibFile f(edf);
    ASSERT_TRUE(f.Opened()) << "EDFlib error " << f.OpenError();
    const auto& h = f.Hdr();
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    ASSERT_EQ(h.edfsignals, s.Channels);
    // EDFlib counts durations in 100 ns units, so 19 s is 190,000,000.
    EXPECT_EQ(h.datarecord_duration, s.Duration * 10'000'000LL);
    const std::int64_t perRecord = static_cast<std::int64_t>(s.Duration) * s.Rate;
    // Example: 19 s at 250 Hz gives 4,750 samples per record. 15,000 samples then need 4 records,
    // and the last one holds 750 real samples.
    const std::int64_t records = (n + perRecord - 1) / perRecord; // the tail padded
    EXPECT_EQ(h.datarecords_in_file, records);
    EXPECT_EQ(h.startdate_year, 2024);
    EXPECT_EQ(h.startdate_month, 3);
    EXPECT_EQ(h.startdate_day, 5);
    EXPECT_EQ(h.starttime_hour, 14);
    EXPECT_EQ(h.starttime_minute, 7);
    EXPECT_EQ(h.starttime_second, 9);
    EXPECT_STREQ(h.patientcode, ""); // "X", unknown, reads back empty
    EXPECT_STREQ(h.gender, "Male");
    EXPECT_STREQ(h.birthdate, "05 mar 1970");
    EXPECT_STREQ(h.patient_name, "Ivan Shchukin");
    // The admin code comes from RecordId.
    EXPECT_STREQ(h.admincode, "4711");
    EXPECT_STREQ(h.technician, "");
    EXPECT_STREQ(h.equipment, "KR-3 SN123"); // EDFlib shows "_" as a blank

    const float mv = src.GetOneMillivoltValue();
    for (std::int32_t c = 0; c < s.Channels; ++c) {
        const auto& p = h.signalparam[c];
        // Monopolar leads take the twelve names by index. Other lead systems are numbered Ch1, Ch2
        // and so on.
        const std::string lead =
            s.Leads == esMonopolar
                ? std::vector<std::string>{"I",  "II", "III", "aVR", "aVL", "aVF",
                                           "V1", "V2", "V3",  "V4",  "V5",  "V6"}[static_cast<std::size_t>(c)]
                : "Ch" + std::to_string(c + 1);
        EXPECT_EQ(std::string(p.label), EdfField("ECG " + lead, 16));
        EXPECT_STREQ(p.physdimension, "uV      ");
        EXPECT_EQ(p.dig_max, 32'767);
        EXPECT_EQ(p.dig_min, -32'768);
        // A digital unit is 1,000 / one-millivolt value in µV. At 100,000 per mV, 32,767 is about
        // 327.67 µV.
        EXPECT_NEAR(p.phys_max, 32'767 * 1000.0 / mv, 0.01);
        EXPECT_NEAR(p.phys_min, -32'768 * 1000.0 / mv, 0.01);
        EXPECT_EQ(p.smp_in_datarecord, perRecord);
        const auto samples = f.Digital(c);
        ASSERT_EQ(static_cast<std::int64_t>(samples.size()), records * perRecord);
        const TIntArray expected = src.GetEcgChannelBuf(c, 0, static_cast<std::int32_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            ASSERT_EQ(samples[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                << "channel " << c << " sample " << i;
        // The last record is padded with the zero level, inside the declared range.
        for (std::size_t i = static_cast<std::size_t>(n); i < samples.size(); ++i)
            ASSERT_EQ(samples[i], 0) << "padding at " << i;
    }

    const auto annotations = f.Annotations();
    ASSERT_EQ(annotations.size(), spec.Beats.size());
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        // Beat times are in ms, and ×10,000 converts them to EDFlib's 100 ns units.
        EXPECT_EQ(annotations[i].onset, spec.Beats[i].Time * 10'000LL);
        EXPECT_STREQ(annotations[i].annotation, "QRS");
    }

    // The annotation signal: 30 samples per second of record, more where beats and the
    // default room for stretches without signal need it.
    TFileStream raw(edf, fmOpenRead);
    TEDFplusDoc doc;
    doc.ReadFromStream(raw);
    // The annotation signal follows the ECG signals, at index Channels.
    EXPECT_EQ(doc.iGetNumOfSamples(s.Channels), s.AnnotationSamples);
    EXPECT_EQ(doc.GetLabel(s.Channels), "EDF Annotations ");
    EXPECT_EQ(doc.GetReserved().substr(0, 5), "EDF+C");
    EXPECT_EQ(doc.GetLocalPatID(), EdfField("X M 05-MAR-1970 Ivan_Shchukin", 80));
    // The identification holds the admin code from RecordId, X for the technician, and model and
    // serial joined as KR-3_SN123.
    EXPECT_EQ(doc.GetLocalRecID(), EdfField("Startdate 05-MAR-2024 4711 X KR-3_SN123 ", 80));
}

// Room for the default number of stretches without signal in a record.
constexpr std::int32_t cGapRoom =
    TEdfPlusRecordFile::cDefaultGapsPerRecord * TEdfPlusRecordFile::cGapTalBytes;

// Expected annotation samples count bytes: a base of 14, 18 per beat, and the default gap room,
// halved and rounded up because a sample holds two bytes. Otherwise it is 30 per record second: 19
// · 30 = 570 and 14 · 30 = 420.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EdfPlusExportTest,
    ::testing::Values(
        // 19 s records: 4,750 ECG and 570 annotation samples; 60 s leave a 3 s tail.
        TShape{"ThreeLeads250Hz", 3, 250, esMonopolar, 60 * 250, 19, 570, 800},
        // 1 s records; a beat every 150 ms (400 per minute) needs more than 30 samples.
        TShape{"TwelveLeads1000Hz", 12, 1000, esMonopolar, 2'500, 1, (14 + 7 * 18 + cGapRoom + 1) / 2, 150},
        TShape{"Bipolar500Hz", 2, 500, esBipolar, 45 * 500, 14, 420, 1000},
        // 250 beats per minute: the 80 beats of a 19 s record outgrow 570 samples.
        TShape{"FastHeart", 3, 250, esMonopolar, 40 * 250, 19, (14 + 80 * 18 + cGapRoom + 1) / 2, 240}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A writer fed directly, reading back what EDFlib sees.
struct TDirect {
    TMemoryStream stream;
    TEdfPlusRecordFile writer{stream, true};
    // The setters run in the constructor, so a configuration the writer refuses (ERangeError for
    // 13 channels) fails when a TDirect is built.
    TDirect(std::int32_t aChannels, std::int32_t aRate, float aMv) {
        writer.SetEcgMeasFreq(aRate);
        writer.SetOneMillivoltValue(aMv);
        writer.SetStartRecordTime(cStart);
        writer.SetEcgChannelCount(aChannels);
    }
};

// A file written by a writer fed directly; its start is left unset.
void WriteDirect(const std::filesystem::path& aPath, std::int32_t aChannels, std::int32_t aRate, float aMv,
                 const std::function<void(TEdfPlusRecordFile&)>& aFeed) {
    TFileStream out(aPath, fmCreate);
    // w is declared after out, so w is destroyed first, while the file stream is still open.
    TEdfPlusRecordFile w(out, true);
    w.SetEcgMeasFreq(aRate);
    w.SetOneMillivoltValue(aMv);
    w.SetEcgChannelCount(aChannels);
    aFeed(w);
}

TEST(EdfPlusWriter, ClampsSamplesAndStoresNoSignalAsZero) {
    TempDir dir;
    WriteDirect(dir / "c.edf", 1, 10, 1000, [](TEdfPlusRecordFile& w) {
        // Traced in pairs: 40,000, 32,768 and 70,000 clamp to 32,767, and −40,000 clamps to
        // −32,768. An input of exactly 32,767 is stored as 0. Other values pass unchanged.
        const TIntArray values{40'000, -40'000, 32'767, 32'766, -32'768, 32'768, 70'000, -1, 0, 5};
        TIntArray ch;
        // Exactly one record at 10 Hz. The 2,560 samples checked below mean Duration() is 256 s
        // here.
        for (std::int32_t i = 0; i < w.Duration() * 10; ++i)
            ch.push_back(values[static_cast<std::size_t>(i) % values.size()]);
        w.AddEcgChannelData({ch}, 0, static_cast<std::int32_t>(ch.size()));
        ASSERT_EQ(w.RecordsWritten(), 1);
    });
    TEdfLibFile f(dir / "c.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError(); // an unset start (1899) is written as unknown
    const auto d = RawSamples(dir / "c.edf", 0);
    ASSERT_EQ(d.size(), 2'560U);
    const std::vector<int> expected{32'767, -32'768, 0, 32'766, -32'768, 32'767, 32'767, -1, 0, 5};
    for (std::size_t i = 0; i < d.size(); ++i)
        ASSERT_EQ(d[i], expected[i % expected.size()]) << i;
    // Inside the declared range, so EDFlib reads what the file holds: a gap is the zero level.
    EXPECT_EQ(f.Digital(0), d);
}

// The ECG signals declare the whole 16-bit range, in microvolts, or in millivolts where
// a very small one-millivolt value leaves no room for microvolts in the fields.
TEST(EdfPlusWriter, DigitalRangeValidForExtremeMillivoltValues) {
    // The microvolt minimum is −32,768 · 1000 / mV. At 3.2 that is −10,240,000, nine characters,
    // so millivolts are used. At 3.3 it is about −9,929,697, which fits in 8.
    for (const float mv : {0.2F, 0.1F, 0.3F, 3.2F, 3.3F, 16'383.0F, 16'384.0F, 20'000.0F, 1e6F}) {
        TempDir dir;
        WriteDirect(dir / "m.edf", 1, 100, mv, [](TEdfPlusRecordFile& w) {
            w.AddEcgChannelData({TIntArray(static_cast<std::size_t>(w.Duration()) * 100, 1)}, 0,
                                w.Duration() * 100);
            EXPECT_EQ(w.RecordsWritten(), 1);
        });
        TEdfLibFile f(dir / "m.edf");
        ASSERT_TRUE(f.Opened()) << "mV " << mv << ": EDFlib error " << f.OpenError();
        const auto& p = f.Hdr().signalparam[0];
        EXPECT_EQ(p.dig_max, 32'767) << mv;
        EXPECT_EQ(p.dig_min, -32'768) << mv;
        const bool micro = mv > 3.2768F;
        EXPECT_STREQ(p.physdimension, micro ? "uV      " : "mV      ") << mv;
        // Physical units per digital unit stay 1 / mV (to the 8 characters of the field).
        const double unit = (micro ? 1000.0 : 1.0) / mv;
        EXPECT_NEAR(p.phys_max / p.dig_max, unit, unit * 1e-4) << mv;
        EXPECT_NEAR(p.phys_min / p.dig_min, unit, unit * 1e-4) << mv;
    }
}

// Peaks beyond 2 mV and the 16-bit extremes: every stored value lies inside the declared
// range, so EDFlib reads each peak as stored.
TEST(EcgToEdf, PeaksStayInsideTheDeclaredRange) {
    TempDir dir;
    TZarSpec spec;
    spec.Channels = 2;
    spec.Samples = 40 * 250 + 7;
    spec.Start = cStart;
    spec.OneMillivolt = 100'000.0F; // 2,000 stored units per millivolt
    // The highest value a recording stores is 32,765.
    const std::vector<std::int32_t> stored{6'000, -6'000, 32'765, -32'768, 12, 0, 4'001, -1};
    spec.Value = [&](std::int32_t c, std::int64_t i) {
        // The recording stores Value / 50. Channel c starts c values later in the list.
        return stored[static_cast<std::size_t>(i + c) % stored.size()] * 50;
    };
    WriteZar(dir / "p.zar", spec);
    TBsecRecordFile src(dir / "p.zar", rfmRead);
    ASSERT_TRUE(EcgToEdf(src, dir / "p.edf", 0, {}, static_cast<std::int32_t>(EcgSampleCount(src))));

    TEdfLibFile f(dir / "p.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    for (std::int32_t c = 0; c < spec.Channels; ++c) {
        const auto& p = f.Hdr().signalparam[c];
        const TIntArray expected = src.GetEcgChannelBuf(c, 0, static_cast<std::int32_t>(spec.Samples));
        ASSERT_EQ(static_cast<std::int64_t>(expected.size()), spec.Samples);
        const auto d = f.Digital(c);
        ASSERT_GE(static_cast<std::int64_t>(d.size()), spec.Samples);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(d[i], expected[i]) << "channel " << c << " sample " << i;
        // The file's own values are checked against the range because EDFlib clips on reading.
        for (const int v : RawSamples(dir / "p.edf", c)) {
            ASSERT_GE(v, p.dig_min);
            ASSERT_LE(v, p.dig_max);
        }
        // 3 mV reads as 3,000 uV.
        std::vector<double> phys(static_cast<std::size_t>(p.smp_in_file));
        edfrewind(f.Hdr().handle, c);
        ASSERT_EQ(edfread_physical_samples(f.Hdr().handle, c, static_cast<int>(phys.size()), phys.data()),
                  static_cast<int>(phys.size()));
        // At 2,000 stored units per mV, 6,000 is 3 mV. Channel 0 has 6,000 at sample 0 and −6,000
        // at sample 1. Channel 1, shifted by one, has 6,000 at sample 7 and −6,000 at sample 0.
        EXPECT_NEAR(phys[static_cast<std::size_t>(c == 0 ? 0 : 7)], 3'000.0, 0.01);
        EXPECT_NEAR(phys[static_cast<std::size_t>(c == 0 ? 1 : 0)], -3'000.0, 0.01);
    }
}

// Not one record to write: a failure, and no file is left.
TEST(EcgToEdf, NoWholeSampleIsAFailureAndLeavesNoFile) {
    struct TCase {
        std::int64_t Samples;
        std::int32_t Length;
    };
    // One case has no samples at all; the other has samples but asks for a length of 0.
    for (const TCase c : {TCase{0, 0}, TCase{500, 0}}) {
        TempDir dir;
        TZarSpec spec;
        spec.Samples = c.Samples;
        spec.Start = cStart;
        WriteZar(dir / "e.zar", spec);
        TBsecRecordFile src(dir / "e.zar", rfmRead);
        std::vector<TProgressEventMode> modes;
        const auto edf = dir / "e.edf";
        EXPECT_THROW(EcgToEdf(
                         src, edf, 0, [&](TProgressEventMode m, std::int32_t, bool&) { modes.push_back(m); },
                         c.Length),
                     EKestrovaError)
            << c.Samples << " " << c.Length;
        // Even a failed export ends its progress with pmEnd.
        EXPECT_EQ(modes.back(), pmEnd);
        EXPECT_FALSE(std::filesystem::exists(edf));
        EXPECT_FALSE(std::filesystem::exists(EdfPartialName(edf)));
        TMemoryStream stream;
        // The stream overload refuses the same input.
        EXPECT_THROW(EcgToEdf(src, stream, 0, {}, c.Length), EKestrovaError);
    }
}

// Starts the two-digit year cannot hold: none is written as another real date.
TEST(EdfPlusWriter, StartDatesOutsideTheHeaderYears) {
    struct TCase {
        TDateTime Start;
        const char* HeaderDate;
        const char* RecordingDate;
        bool EdflibOpens; // EDFlib accepts no start after 2084
        int Year;
    };
    // 1984-12-31 is before the window, so it is written like the unset start: the earliest header
    // date, with X as the recording date. 2090 has no two-digit year, so the header date gets yy
    // and EDFlib refuses the file.
    const TCase cases[] = {
        {0, "01.01.85", "X", true, 1985}, // unset
        {EncodeDateTime({1984, 12, 31, 23, 59, 58, 0}), "01.01.85", "X", true, 1985},
        {EncodeDateTime({1985, 1, 1, 0, 0, 0, 0}), "01.01.85", "01-JAN-1985", true, 1985},
        {EncodeDateTime({2084, 12, 31, 10, 0, 0, 0}), "31.12.84", "31-DEC-2084", true, 2084},
        {EncodeDateTime({2090, 5, 6, 10, 0, 0, 0}), "06.05.yy", "06-MAY-2090", false, 0},
    };
    for (const TCase& c : cases) {
        TempDir dir;
        WriteDirect(dir / "d.edf", 1, 100, 1000, [&](TEdfPlusRecordFile& w) {
            w.SetStartRecordTime(c.Start);
            w.AddEcgChannelData({TIntArray(static_cast<std::size_t>(w.Duration()) * 100, 1)}, 0,
                                w.Duration() * 100);
        });
        TFileStream in(dir / "d.edf", fmOpenRead);
        TEDFplusDoc doc;
        doc.ReadFromStream(in);
        EXPECT_EQ(doc.GetStartDate(), c.HeaderDate) << c.HeaderDate;
        // Compares Startdate, the expected date and the space that follows it.
        EXPECT_EQ(doc.GetLocalRecID().substr(0, 10 + std::strlen(c.RecordingDate) + 1),
                  std::string("Startdate ") + c.RecordingDate + " ")
            << c.HeaderDate;
        TEdfLibFile f(dir / "d.edf");
        EXPECT_EQ(f.Opened(), c.EdflibOpens) << c.HeaderDate;
        if (f.Opened()) {
            EXPECT_EQ(f.Hdr().startdate_year, c.Year) << c.HeaderDate;
        }
    }
}

// Beats with heart rate 0 only mark a gap in the beats: they get no "QRS".
TEST(EcgToEdf, GapMarksAreNoBeats) {
    TempDir dir;
    TZarSpec spec;
    spec.Samples = 30 * 250;
    spec.Start = cStart;
    // The rate-0 beats at 3,000, 5,000 and 19,000 ms produce no annotation, leaving the three
    // checked below.
    spec.Beats = {TBeat::Create(500, 60),   TBeat::Create(3'000, 0),  TBeat::Create(5'000, 0),
                  TBeat::Create(6'000, 75), TBeat::Create(19'000, 0), TBeat::Create(25'000, 80)};
    WriteZar(dir / "g.zar", spec);
    TBsecRecordFile src(dir / "g.zar", rfmRead);
    ASSERT_TRUE(EcgToEdf(src, dir / "g.edf", 0, {}, static_cast<std::int32_t>(EcgSampleCount(src))));
    TEdfLibFile f(dir / "g.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    const auto a = f.Annotations();
    ASSERT_EQ(a.size(), 3U);
    EXPECT_EQ(a[0].onset, 500 * 10'000LL);
    EXPECT_EQ(a[1].onset, 6'000 * 10'000LL);
    EXPECT_EQ(a[2].onset, 25'000 * 10'000LL);
}

// A header value the document marks invalid fails the export instead of being written.
TEST(EdfPlusWriter, OutOfRangeHeaderValueFailsTheExport) {
    TDirect d(1, 100, 0.00001F); // physical range of +-1e8 uV does not fit 8 characters
    EXPECT_EQ(d.writer.Doc().StatusCode(), cEdfStatusRange);
    // The invalid field holds NaN rather than a number.
    EXPECT_NE(d.writer.Doc().GetPhysMin(0).find("NaN"), std::string::npos);
    EXPECT_THROW(d.writer.AddEcgChannelData({TIntArray(1000, 0)}, 0, 1000), EKestrovaError);
    EXPECT_EQ(d.writer.RecordsWritten(), 0);
}

struct TBadConfig {
    const char* Name;
    std::int32_t Channels;
    std::int32_t Rate;
    float Mv;
};

class EdfPlusBadConfig : public ::testing::TestWithParam<TBadConfig> {};

// Configurations that lay out no samples are refused rather than looping for ever.
TEST_P(EdfPlusBadConfig, Refused) {
    const auto& c = GetParam();
    TDirect d(c.Channels, c.Rate, c.Mv);
    EXPECT_THROW(d.writer.CheckConfiguration(), EKestrovaError);
    // Feeding data repeats the configuration check and throws before anything is written.
    EXPECT_THROW(d.writer.AddEcgChannelData(
                     std::vector<TIntArray>(static_cast<std::size_t>(c.Channels), TIntArray(100, 0)), 0, 100),
                 EKestrovaError);
}

// Each case leaves the writer without a usable layout.
INSTANTIATE_TEST_SUITE_P(Configs, EdfPlusBadConfig,
                         ::testing::Values(TBadConfig{"ZeroDuration", 12, 2000, 1000},
                                           TBadConfig{"ZeroMillivolt", 3, 250, 0},
                                           TBadConfig{"ZeroRate", 3, 0, 1000},
                                           TBadConfig{"NegativeMillivolt", 3, 250, -5}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(EdfPlusWriter, RecordLayouts) {
    TDirect a(3, 250, 1000);
    EXPECT_EQ(a.writer.Duration(), 19);
    // A capacity of 0 leaves the annotation signal at 30 samples per second: 19 · 30 = 570.
    a.writer.SetBeatCapacity(0);
    // 19 s at 250 Hz = 4,750 samples per ECG signal.
    EXPECT_EQ(a.writer.Doc().iGetNumOfSamples(0), 4'750);
    EXPECT_EQ(a.writer.AnnotationSamples(), 570);
    TDirect b(12, 1000, 1000);
    EXPECT_EQ(b.writer.Duration(), 1);
    EXPECT_EQ(b.writer.Doc().iGetNumOfSamples(11), 1'000);
    EXPECT_THROW(TDirect(13, 100, 1000), ERangeError); // twelve monopolar lead names
}

// More beats in a record than the annotation signal was sized for fail the export; no
// list is cut.
TEST(EdfPlusWriter, BeatsBeyondCapacityFail) {
    TDirect d(1, 100, 1000);
    d.writer.SetBeatCapacity(2);
    for (std::int32_t t = 0; t < 2'000; ++t)
        d.writer.addBeatEvent(t);
    EXPECT_THROW(
        d.writer.AddEcgChannelData({TIntArray(static_cast<std::size_t>(d.writer.Duration()) * 100, 0)}, 0,
                                   d.writer.Duration() * 100),
        EKestrovaError);
    EXPECT_EQ(d.writer.RecordsWritten(), 0);
}

// Beats at the start of a record belong to it, beats at its end to the next.
TEST(EdfPlusWriter, BeatAtRecordBorders) {
    TempDir dir;
    WriteDirect(dir / "b.edf", 3, 250, 1000, [](TEdfPlusRecordFile& w) {
        for (const std::int32_t t : {0, 18'999, 19'000, 37'999, 38'000})
            w.addBeatEvent(t);
        // Two whole 19 s records plus 10 samples. Finish pads the third record.
        const std::vector<TIntArray> data(3, TIntArray(38 * 250 + 10, 0));
        w.AddEcgChannelData(data, 0, 38 * 250 + 10);
        w.Finish();
        ASSERT_EQ(w.RecordsWritten(), 3);
    });
    TFileStream in(dir / "b.edf", fmOpenRead);
    TEDFplusDoc doc;
    doc.ReadFromStream(in);
    const std::vector<std::vector<double>> expected{{0, 18.999}, {19, 37.999}, {38}};
    for (std::int64_t r = 0; r < 3; ++r) {
        ASSERT_TRUE(doc.ReadDataRecord(in, r));
        const auto tals = doc.GetAnnotations();
        ASSERT_EQ(tals.size(), expected[static_cast<std::size_t>(r)].size() + 1) << r;
        // The first TAL of each record carries the record's own start, 19 · r seconds. Each beat
        // follows in the record whose interval contains it: 18,999 ms in record 0, and 19,000 ms
        // in record 1.
        EXPECT_EQ(tals[0].onset, 19.0 * static_cast<double>(r));
        for (std::size_t i = 1; i < tals.size(); ++i) {
            EXPECT_EQ(tals[i].onset, expected[static_cast<std::size_t>(r)][i - 1]);
            EXPECT_EQ(tals[i].comment, std::vector<std::string>{"QRS"});
        }
    }
}

// Respiration and SpO2 follow the ECG signals, each from its own ring.
TEST(EdfPlusWriter, RespirationAndSpo2Signals) {
    TempDir dir;
    WriteDirect(dir / "r.edf", 1, 100, 1000, [](TEdfPlusRecordFile& w) {
        w.SetRespMeasFreq(25);
        w.SetHasRespChannel(true);
        w.SetSpo2MeasFreq(1);
        w.SetHasSpo2Channel(true);
        // Adding respiration and SpO2 lengthens the record to 87 s here.
        ASSERT_EQ(w.Duration(), 87);
        std::vector<std::int16_t> resp(87 * 25), spo2(87);
        for (std::size_t i = 0; i < resp.size(); ++i)
            resp[i] = static_cast<std::int16_t>(i % 1000);
        for (std::size_t i = 0; i < spo2.size(); ++i)
            spo2[i] = static_cast<std::int16_t>(90 + i % 10);
        w.AddEcgChannelData({TIntArray(87 * 100, 5)}, 0, 87 * 100);
        w.AddRespChannelData(resp, 0, static_cast<std::int32_t>(resp.size()) - 25);
        // The ECG and SpO2 are still needed, and respiration is 25 samples short, so no record is
        // written yet.
        EXPECT_EQ(w.RecordsWritten(), 0); // respiration one second short
        w.AddSpo2ChannelData(spo2, 0, static_cast<std::int32_t>(spo2.size()));
        // The last second of respiration completes the first record.
        w.AddRespChannelData({resp.end() - 25, resp.end()}, 0, 25);
        EXPECT_EQ(w.RecordsWritten(), 1);
    });
    TEdfLibFile f(dir / "r.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    ASSERT_EQ(f.Hdr().edfsignals, 3);
    EXPECT_EQ(std::string(f.Hdr().signalparam[1].label), EdfField("Resp", 16));
    EXPECT_EQ(f.Hdr().signalparam[1].dig_max, 1000);
    EXPECT_EQ(f.Hdr().signalparam[1].smp_in_datarecord, 87 * 25);
    EXPECT_EQ(std::string(f.Hdr().signalparam[2].label), EdfField("SaO2", 16));
    EXPECT_EQ(f.Hdr().signalparam[2].dig_max, 100);
    EXPECT_DOUBLE_EQ(f.Hdr().signalparam[2].phys_max, 100.0);
    const auto r = f.Digital(1);
    ASSERT_EQ(r.size(), 87U * 25);
    for (std::size_t i = 0; i < r.size(); ++i)
        ASSERT_EQ(r[i], static_cast<int>(i % 1000)) << i;
    const auto o = f.Digital(2);
    ASSERT_EQ(o.size(), 87U);
    // spo2[3] = 90 + 3.
    EXPECT_EQ(o[3], 93);
}

// A source shorter than it claims ends the export at its real end, tail included.
TEST(EcgToEdf, SourceShorterThanClaimedStops) {
    TempDir dir;
    TZarSpec spec;
    spec.Samples = 25 * 250;
    spec.Start = cStart;
    spec.OneMillivolt = 100'000.0F;
    WriteZar(dir / "s.zar", spec);
    TBsecRecordFile src(dir / "s.zar", rfmRead);
    // The source holds 25 s but the export asks for 100 s. The 25 s fill two 19 s records, and the
    // second is padded.
    ASSERT_TRUE(EcgToEdf(src, dir / "s.edf", 0, {}, 100 * 250));
    TEdfLibFile f(dir / "s.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    EXPECT_EQ(f.Hdr().datarecords_in_file, 2);
    const auto d = f.Digital(0);
    const TIntArray all = src.GetEcgChannelBuf(0, 0, 100 * 250);
    ASSERT_EQ(all.size(), 25U * 250);
    EXPECT_EQ(d[all.size() - 1], all.back());
    // The padding right after the last real sample is the zero level.
    EXPECT_EQ(d[all.size()], 0);
}

TEST(EcgToEdf, CancelKeepsValidPartialFile) {
    TempDir dir;
    TZarSpec spec;
    spec.Samples = 120 * 250;
    spec.Beats = RegularBeats(500, 1000, 120'000);
    WriteZar(dir / "c.zar", spec);
    TBsecRecordFile src(dir / "c.zar", rfmRead);

    std::vector<TProgressEventMode> modes;
    const auto cancelAt = [&](TProgressEventMode aMode) {
        // Cancels at the first event whose mode matches and records every mode raised.
        return [&, aMode](TProgressEventMode m, std::int32_t, bool& cancel) {
            modes.push_back(m);
            cancel = m == aMode;
        };
    };
    const auto edf = dir / "c.edf";
    // Cancelling at the start leaves no file under either name, and pmEnd is still raised.
    EXPECT_FALSE(EcgToEdf(src, edf, 0, cancelAt(pmStart), src.GetEcgLength()));
    EXPECT_EQ(modes, (std::vector<TProgressEventMode>{pmStart, pmEnd}));
    EXPECT_FALSE(std::filesystem::exists(edf));
    EXPECT_FALSE(std::filesystem::exists(EdfPartialName(edf)));

    modes.clear();
    EXPECT_FALSE(EcgToEdf(src, edf, 0, cancelAt(pmProgress), src.GetEcgLength()));
    EXPECT_EQ(modes, (std::vector<TProgressEventMode>{pmStart, pmProgress, pmEnd}));
    EXPECT_FALSE(std::filesystem::exists(edf));
    TEdfLibFile f(EdfPartialName(edf));
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    // The first portion of 10,000 samples holds 10,000 / 4,750 = 2 whole records, which is 38 s.
    EXPECT_EQ(f.Hdr().datarecords_in_file, 10'000 / (19 * 250)); // whole records of the first portion
    // Beats every 1,000 ms from 500 ms below 38,000 ms: 38 beats.
    EXPECT_EQ(f.Annotations().size(), 38U);
}

// Exporting from a later sample counts time and beats from there.
TEST(EcgToEdf, LaterStartShiftsTheTimeAxis) {
    TempDir dir;
    TZarSpec spec;
    spec.Samples = 60 * 250;
    spec.Start = cStart;
    spec.OneMillivolt = 100'000.0F;
    spec.Beats = RegularBeats(500, 1000, 60'000);
    WriteZar(dir / "l.zar", spec);
    TBsecRecordFile src(dir / "l.zar", rfmRead);
    // Starts at sample 5,000, which is 20 s, and exports 38 s.
    ASSERT_TRUE(EcgToEdf(src, dir / "l.edf", 20 * 250, {}, 38 * 250));
    TEdfLibFile f(dir / "l.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    // 14:07:09 plus 20 s.
    EXPECT_EQ(f.Hdr().starttime_second, 29);
    const auto a = f.Annotations();
    ASSERT_EQ(a.size(), 38U);
    // The first beat after the export start is at 20,500 ms, so its onset is 500 ms.
    EXPECT_EQ(a[0].onset, 500 * 10'000LL);
    EXPECT_EQ(f.Digital(0)[0], src.GetEcgChannelBuf(0, 20 * 250, 1)[0]);
}

struct TTranslitCase {
    const char* In;
    const char* Out;
};

class Transliteration : public ::testing::TestWithParam<TTranslitCase> {};

TEST_P(Transliteration, Latin) {
    EXPECT_EQ(TranslitRus2Lat(GetParam().In), GetParam().Out);
}

// ь and ъ become an apostrophe. Characters outside the table become % followed by their code: ü is
// 252 and € is 8364.
INSTANTIATE_TEST_SUITE_P(Cases, Transliteration,
                         ::testing::Values(TTranslitCase{"абвгдеёжзийклмнопрстуфхцчшщьыъэюя",
                                                         "abvgdeyozhziyklmnoprstufkhtschshshch'y'eyuya"},
                                           TTranslitCase{"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ",
                                                         "ABVGDEYoZhZIYKLMNOPRSTUFKhTsChShShch'Y'EYuYa"},
                                           TTranslitCase{"іїєґў ІЇЄҐЎ", "iyiyegu IYiYeGU"},
                                           TTranslitCase{"Test 1-2", "Test 1-2"},
                                           TTranslitCase{"Müller€", "M%252ller%8364"}));

TEST(EdfPlusWriter, EmptyPatientNameIsX) {
    TDirect d(1, 100, 1000);
    d.writer.SetPatientInfo(TEdfPatientInfo{});
    // Default info gives the zero date 30-DEC-1899, and the empty name becomes X.
    EXPECT_EQ(d.writer.Doc().GetLocalPatID().substr(0, 18), "X M 30-DEC-1899 X ");
    TEdfPatientInfo p;
    p.Name = "Олег Петров";
    p.Gender = gFemale;
    p.BirthDate = cBirth;
    d.writer.SetPatientInfo(p);
    // gFemale gives F. The transliterated name has its space replaced by an underscore.
    EXPECT_EQ(d.writer.Doc().GetLocalPatID().substr(0, 29), "X F 05-MAR-1970 Oleg_Petrov  ");
}

} // namespace

namespace {

constexpr const char* cNoSignalText = "No signal";

// A stretch without signal in samples [From, To) of one channel, or of all with Channel -1.
struct TGap {
    std::int32_t Channel;
    std::int64_t From;
    std::int64_t To;
};

struct TGapAnnotation {
    double Onset; // seconds
    double Duration;
};

struct TGapCase {
    const char* Name;
    std::int64_t Samples;
    std::vector<TGap> Gaps;
    std::vector<TGapAnnotation> Expected;
    std::int32_t AnnotationSamples = 19 * 30; // 30 a second hold 24 beats and 2 stretches
};

// Lets gtest show the case's name for the parameter.
void PrintTo(const TGapCase& aCase, std::ostream* aOut) {
    *aOut << aCase.Name;
}

class EdfPlusNoSignal : public ::testing::TestWithParam<TGapCase> {};

// 3 channels at 250 Hz: 19 s data records. Every stretch without signal is one "No
// signal" annotation at its onset, with its duration, in the record where it starts; the
// samples stay the zero line and every beat keeps its "QRS".
TEST_P(EdfPlusNoSignal, OneAnnotationPerStretch) {
    const TGapCase& g = GetParam();
    TempDir dir;
    TZarSpec spec;
    spec.Samples = g.Samples;
    spec.Start = cStart;
    spec.OneMillivolt = 100'000.0F;
    // Beats every 800 ms from 300 ms, which gives 24 in each 19 s record.
    spec.Beats = RegularBeats(300, 800, static_cast<std::int32_t>(g.Samples * 1000 / spec.Rate));
    spec.Value = [](std::int32_t c, std::int64_t i) {
        return static_cast<std::int32_t>((i * (c + 3) * 7 % 100) * 50);
    };
    spec.NoSignal = [&](std::int32_t c, std::int64_t i) {
        return std::any_of(g.Gaps.begin(), g.Gaps.end(), [&](const TGap& aGap) {
            return (aGap.Channel < 0 || aGap.Channel == c) && i >= aGap.From && i < aGap.To;
        });
    };
    WriteZar(dir / "g.zar", spec);
    TBsecRecordFile src(dir / "g.zar", rfmRead);
    ASSERT_EQ(EcgSampleCount(src), g.Samples);
    std::vector<TIntArray> stored;
    for (std::int32_t c = 0; c < spec.Channels; ++c) {
        stored.push_back(src.GetEcgChannelBuf(c, 0, static_cast<std::int32_t>(g.Samples)));
        // The source must hold NoSignalValue in each stretch and Value / 50 elsewhere before the
        // export is judged.
        for (std::int64_t i = 0; i < g.Samples; ++i)
            ASSERT_EQ(stored.back()[static_cast<std::size_t>(i)],
                      spec.NoSignal(c, i) ? NoSignalValue : spec.Value(c, i) / 50)
                << "source channel " << c << " sample " << i;
    }
    const auto edf = dir / "g.edf";
    ASSERT_TRUE(EcgToEdf(src, edf, 0, {}, static_cast<std::int32_t>(g.Samples)));

    TEdfLibFile f(edf);
    ASSERT_TRUE(f.Opened()) << "EDFlib error " << f.OpenError();
    std::vector<edf_annotation_struct> gaps, beats;
    for (const auto& a : f.Annotations())
        (std::string(a.annotation) == cNoSignalText ? gaps : beats).push_back(a);
    ASSERT_EQ(gaps.size(), g.Expected.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        // Seconds × 10^7, rounded, is EDFlib's 100 ns unit. For example, 4.004 s becomes
        // 40,040,000.
        EXPECT_EQ(gaps[i].onset, std::llround(g.Expected[i].Onset * 1e7)) << "stretch " << i;
        EXPECT_EQ(gaps[i].duration_l, std::llround(g.Expected[i].Duration * 1e7)) << "stretch " << i;
    }
    ASSERT_EQ(beats.size(), spec.Beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        EXPECT_STREQ(beats[i].annotation, "QRS");
        EXPECT_EQ(beats[i].onset, spec.Beats[i].Time * 10'000LL);
    }
    for (std::int32_t c = 0; c < spec.Channels; ++c) {
        const auto d = f.Digital(c);
        ASSERT_GE(static_cast<std::int64_t>(d.size()), g.Samples);
        for (std::int64_t i = 0; i < g.Samples; ++i) {
            const std::int32_t v = stored[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
            // Samples without signal are written as the zero level.
            ASSERT_EQ(d[static_cast<std::size_t>(i)], v == NoSignalValue ? 0 : v)
                << "channel " << c << " sample " << i;
        }
    }

    // Each annotation stands once, in the data record where its stretch begins.
    TFileStream raw(edf, fmOpenRead);
    TEDFplusDoc doc;
    doc.ReadFromStream(raw);
    EXPECT_EQ(doc.iGetNumOfSamples(spec.Channels), g.AnnotationSamples);
    std::vector<TGapAnnotation> placed;
    for (std::int64_t r = 0; doc.ReadDataRecord(raw, r); ++r) {
        const auto tals = doc.GetAnnotations();
        ASSERT_EQ(doc.StatusCode(), 0) << "record " << r;
        for (const auto& t : tals) {
            if (t.comment != std::vector<std::string>{cNoSignalText}) continue;
            // With 19 s records, onset / 19 is the record index. For example, 38.5 s is in record
            // 2.
            EXPECT_EQ(static_cast<std::int64_t>(t.onset) / 19, r) << t.onset;
            placed.push_back({t.onset, t.duration});
        }
    }
    ASSERT_EQ(placed.size(), g.Expected.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_DOUBLE_EQ(placed[i].Onset, g.Expected[i].Onset);
        EXPECT_DOUBLE_EQ(placed[i].Duration, g.Expected[i].Duration);
    }
}

// Sixty short stretches in the first record: more than the annotation signal holds at
// first, so it is laid out again for the count.
TGapCase ManyInOneRecord() {
    TGapCase c{
        "ManyInOneRecord", 40 * 250, {}, {}, (14 + 24 * 18 + 60 * TEdfPlusRecordFile::cGapTalBytes + 1) / 2};
    for (std::int64_t k = 0; k < 60; ++k) {
        // Gaps of 10 samples every 75, the last ending at sample 4,445. All of them lie inside the
        // first record's 4,750 samples, and each lasts 10 / 250 = 0.04 s.
        c.Gaps.push_back({-1, 75 * k + 10, 75 * k + 20});
        c.Expected.push_back({(75.0 * static_cast<double>(k) + 10) / 250, 0.04});
    }
    return c;
}

// Traced cases: 17–40 s gives one 23 s stretch. 38 s + 125 samples is 38.5 s. In ChannelsDiffer,
// channel 0 over [5, 6) s and channel 2 over [5.5, 7) s merge into one 2 s stretch, and channel
// 1's single sample lasts 0.004 s. 1,001 / 250 = 4.004 s.
INSTANTIATE_TEST_SUITE_P(
    Stretches, EdfPlusNoSignal,
    ::testing::Values(
        TGapCase{"TwoSeconds", 60 * 250, {{-1, 10 * 250, 12 * 250}}, {{10, 2}}},
        TGapCase{"CrossesTwoRecordBorders", 60 * 250, {{-1, 17 * 250, 40 * 250}}, {{17, 23}}},
        TGapCase{"OnRecordBorders",
                 60 * 250,
                 {{-1, 19 * 250, 21 * 250}, {-1, 36 * 250, 38 * 250}, {-1, 38 * 250 + 125, 39 * 250}},
                 {{19, 2}, {36, 2}, {38.5, 0.5}}},
        TGapCase{"AtTheStart", 60 * 250, {{-1, 0, 375}}, {{0, 1.5}}},
        TGapCase{"AtTheEndInThePaddedRecord", 60 * 250, {{-1, 57 * 250, 60 * 250}}, {{57, 3}}},
        TGapCase{"AtTheEndOfTheLastWholeRecord", 57 * 250, {{-1, 50 * 250, 57 * 250}}, {{50, 7}}},
        TGapCase{"WholeRecording", 40 * 250, {{-1, 0, 40 * 250}}, {{0, 40}}},
        // A sample without signal in any channel is a sample whose ECG is not all real.
        TGapCase{"ChannelsDiffer",
                 60 * 250,
                 {{0, 5 * 250, 6 * 250}, {2, 5 * 250 + 125, 7 * 250}, {1, 30 * 250, 30 * 250 + 1}},
                 {{5, 2}, {30, 0.004}}},
        TGapCase{"FractionalOnset", 60 * 250, {{-1, 1'001, 1'251}}, {{4.004, 1}}}, ManyInOneRecord()),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

} // namespace

// A file left unfinished inside a stretch without signal (a cancelled export) marks the
// stretch up to the end of the records it holds.
TEST(EdfPlusWriter, UnfinishedStretchReachesTheLastRecord) {
    TempDir dir;
    WriteDirect(dir / "u.edf", 1, 250, 1000, [](TEdfPlusRecordFile& w) {
        // One channel at 250 Hz gives 51 s records.
        ASSERT_EQ(w.Duration(), 51);
        TIntArray ch(150 * 250, 7);
        std::fill(ch.begin() + 10 * 250, ch.end(), NoSignalValue);
        for (std::int32_t from = 0; from < 120 * 250; from += 1'000)
            w.AddEcgChannelData({TIntArray(ch.begin() + from, ch.begin() + from + 1'000)}, from, 1'000);
        // 120 s fed makes two whole 51 s records (102 s). The rest stays unwritten.
        ASSERT_EQ(w.RecordsWritten(), 2);
    });
    TEdfLibFile f(dir / "u.edf");
    ASSERT_TRUE(f.Opened()) << f.OpenError();
    const auto a = f.Annotations();
    ASSERT_EQ(a.size(), 1U);
    EXPECT_STREQ(a[0].annotation, cNoSignalText);
    EXPECT_EQ(a[0].onset, 10 * 10'000'000LL);
    // The stretch runs from 10 s to the end of the second record: 102 − 10 = 92 s.
    EXPECT_EQ(a[0].duration_l, (2 * 51 - 10) * 10'000'000LL);
}

// Many stretches late in a long recording send the export through its second pass after
// most of the first, found while a record is written or only in the padded last record:
// the bar goes on from where it stood, to 100 once, and the file is whole.
TEST(EcgToEdf, ProgressOfASecondPassNeverGoesBack) {
    struct TCase {
        const char* Name;
        std::int64_t From; // the first stretch; each 10 samples long, one every Period
        std::int64_t Count, Period;
    };
    // 171 s is 9 · 19, the start of the tenth record. 190 s is 10 · 19, the last record, padded
    // because 200 s need 11 records.
    const TCase cases[] = {{"TenthRecord", 171 * 250, 60, 75}, {"PaddedLastRecord", 190 * 250, 60, 40}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        TZarSpec spec;
        spec.Samples = 200 * 250;
        spec.Start = cStart;
        spec.OneMillivolt = 100'000.0F;
        spec.Beats = RegularBeats(300, 800, static_cast<std::int32_t>(spec.Samples * 1000 / spec.Rate));
        spec.Value = [](std::int32_t ch, std::int64_t i) {
            return static_cast<std::int32_t>((i * (ch + 3) % 90) * 50);
        };
        spec.NoSignal = [&c](std::int32_t, std::int64_t i) {
            // Each stretch covers the first 10 samples of its period, for Count periods from From.
            return i >= c.From && i < c.From + c.Count * c.Period && (i - c.From) % c.Period < 10;
        };
        WriteZar(dir / "p.zar", spec);
        TBsecRecordFile src(dir / "p.zar", rfmRead);

        std::vector<std::pair<TProgressEventMode, std::int32_t>> raised;
        const auto edf = dir / "p.edf";
        ASSERT_TRUE(EcgToEdf(
            src, edf, 0, [&](TProgressEventMode m, std::int32_t v, bool&) { raised.emplace_back(m, v); },
            static_cast<std::int32_t>(spec.Samples)));

        ASSERT_GE(raised.size(), 7U);
        EXPECT_EQ(raised.front(), std::make_pair(pmStart, 0));
        EXPECT_EQ(raised.back().first, pmEnd);
        std::int32_t shown = 0;
        std::int32_t hundreds = 0;
        std::string values;
        for (std::size_t i = 1; i + 1 < raised.size(); ++i) {
            EXPECT_EQ(raised[i].first, pmProgress);
            values += " " + std::to_string(raised[i].second);
            // Each progress value must be at least the largest one shown before it.
            EXPECT_GE(raised[i].second, shown) << "after" << values;
            shown = std::max(shown, raised[i].second);
            hundreds += raised[i].second == 100 ? 1 : 0;
        }
        EXPECT_EQ(hundreds, 1) << values;
        EXPECT_EQ(raised[raised.size() - 2].second, 100) << values;
        // The first pass had gone past the middle before it needed the second.
        EXPECT_EQ(raised[4].second, 80) << values;

        TEdfLibFile f(edf);
        ASSERT_TRUE(f.Opened()) << f.OpenError();
        std::int64_t stretches = 0;
        for (const auto& a : f.Annotations())
            stretches += std::string(a.annotation) == cNoSignalText ? 1 : 0;
        // Every one of the Count stretches gets its own annotation.
        EXPECT_EQ(stretches, c.Count);
    }
}
