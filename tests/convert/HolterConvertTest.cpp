/*
 * Runs the file converters end to end: TFakeSourceConverter drives TkvBaseConverter from a
 * scripted TFakeEcgSignal, and TkvZarConverter converts zar recordings written by WriteZar, with
 * presses and battery appended by AppendRecorderBlock. Most tests build the expected file with
 * ExpectedHds from a THdsExpect and compare it byte for byte, taking the expected frames from a
 * separate reader. Others check the version chosen by length, battery minute bytes, button bits,
 * filters, registry overrides of doctor and hospital, cancelling, creation and prepare errors, and
 * sources that hold less than they state.
 */
#include "ConvertFixture.h"
#include "HdsFixture.h"

#include "base/Errors.h"
#include "convert/KV2ZarConverter.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "signal/BaselineFilter.h"
#include "signal/FIRFilter.h"
#include "support/FakeEcgSignal.h"
#include "support/RecorderBlock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The base converter fed from a scripted signal: base records (3 channels, 500 Hz,
// 12 bits), the signal's presses and battery, portions of 4,096.
class TFakeSourceConverter : public TkvBaseConverter {
public:
    TFakeEcgSignal Source;
    std::uint8_t DeviceMode = 0x55;
    std::size_t SecondChannelReads = 0; // reads of the second channel return at most this many (0: all)

protected:
    std::int64_t Prepare() override {
        // Comes first because the fields set below override its defaults.
        SetBaseDefaults();
        const std::int64_t length = Source.Length; // the scripted signal's Length is its sample count
        fPatientCard.rROTimeUsed = static_cast<std::uint32_t>(length);
        fRegistratorInfo.rMeasFreq = static_cast<std::uint16_t>(Source.MeasFreq);
        fRegistratorInfo.rDeviceMode = DeviceMode;
        fRegistratorInfo.rChannelCount = static_cast<std::uint8_t>(Source.ChannelCount);
        CreateChannelBuffers(Source.ChannelCount);
        StoreBatteryValues(Source.Battery, 0, false);
        StoreButtonPresses(Source.Buttons);
        // Reset on every Prepare, so a reused converter starts reading at sample 0.
        fNext = 0;
        // The returned value is the length in samples the conversion aims for.
        return length;
    }
    void DecodePortion() override {
        std::vector<TIntArray> data(fSignalBuf.size());
        for (std::size_t c = 0; c < data.size(); ++c) {
            const std::int32_t count =
                c == 1 && SecondChannelReads > 0 ? static_cast<std::int32_t>(SecondChannelReads) : 4'096;
            data[c] = Source.GetEcgChannelBuf(static_cast<std::int32_t>(c), static_cast<std::int32_t>(fNext),
                                              count);
        }
        // AppendFrames returns the frames it took. With channels of unequal length only whole
        // frames count, as ChannelsReadShortGiveOnlyWholeFrames checks.
        const std::int64_t n = AppendFrames(data);
        // A read that yields no frame throws, which is how a source shorter than its length ends
        // the conversion.
        if (n == 0) throw EStreamError("nothing");
        fNext += n;
        fPos = fNext;
    }

private:
    std::int64_t fNext = 0;
};

// Turns per-channel buffers into frames; at() throws if a channel holds fewer than aCount values.
std::vector<TIntArray> FramesOf(TEcgSignal& aSignal, std::int64_t aCount) {
    std::vector<TIntArray> channels;
    for (std::int32_t c = 0; c < aSignal.EcgChannelCount(); ++c)
        channels.push_back(aSignal.GetEcgChannelBuf(c, 0, static_cast<std::int32_t>(aCount)));
    std::vector<TIntArray> frames(static_cast<std::size_t>(aCount));
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (const TIntArray& ch : channels)
            frames[f].push_back(ch.at(f));
    return frames;
}

class THolterConvert : public ::testing::Test {
protected:
    TempDir fDir;
};

TEST_F(THolterConvert, BaseRecordsAndTwelveBitBlocks) {
    TFakeSourceConverter conv;
    conv.Source.ChannelCount = 3;
    conv.Source.MeasFreq = 500;
    conv.Source.Ecg = {
        {0, 1, -1, 2047, 2048, -2048, -3000, NoSignalValue, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118},
        {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    // 19 samples give two whole blocks of 8, which is 16 frames. The last 3 are dropped, so
    // TimeUsed is 16 while LengthForVersion stays 19.
    conv.Source.Length = 19; // two blocks, three frames lost
    conv.Source.Buttons = {4'999, 5'000, -1, 40'000};
    const auto dest = fDir / "base.hds";
    ASSERT_TRUE(conv.Convert2HDS(fDir / "base.src", dest));

    THdsExpect e;
    e.Name = "base";
    e.TimeUsed = 16;
    e.LengthForVersion = 19;
    e.Frames = FramesOf(conv.Source, 16);
    // Each bit covers 5,000 ms: 4,999 / 5,000 is 0, and 40,000 / 5,000 is 8, the first bit of the
    // second byte. The press at -1 sets nothing.
    e.Buttons = {0x03, 0x01}; // 4,999 ms bit 0, 5,000 ms bit 1, 40,000 ms bit 8
    const Bytes file = ReadFileBytes(dest);
    const Bytes expected = ExpectedHds(e);
    ASSERT_EQ(file.size(), expected.size());
    EXPECT_EQ(FirstDifference(file, expected), "");
    // A block is 3 channels × 12 bits × 8 frames = 36 bytes, plus its checksum, 37.
    EXPECT_EQ(file.size(), 8U + 512 + 36 + 6'480 + 2 * 37);
    // A finished conversion leaves no temporary file.
    EXPECT_FALSE(std::filesystem::exists(TkvBaseConverter::TempFileName(dest)));
}

TEST_F(THolterConvert, VersionFollowsTheLengthInSamples) {
    struct TCase {
        std::int32_t Samples;
        std::int32_t Version;
    };
    // At 1 Hz, 72 hours are 259,200 samples.
    for (const TCase& c : {TCase{259'200, 515}, TCase{259'199, 514}}) {
        TFakeSourceConverter conv;
        conv.Source.ChannelCount = 1;
        conv.Source.MeasFreq = 1;
        conv.Source.Length = c.Samples;
        conv.Source.EcgAt = [](std::int32_t, std::int32_t t) { return t % 100; };
        const auto dest = fDir / "v.hds";
        ASSERT_TRUE(conv.Convert2HDS(fDir / "v.src", dest));
        const Bytes file = ReadFileBytes(dest);
        EXPECT_EQ(get_u16le(file, 2), c.Version);
        const std::size_t frames = static_cast<std::size_t>(c.Samples) / 8 * 8;
        EXPECT_EQ(get_u32le(file, 8 + 4), frames);
        // A version 515 header holds 66,960 bytes where version 514 has 6,480. A block is 1
        // channel × 12 bits = 12 bytes, plus the checksum, 13.
        const std::size_t head = c.Version == 515 ? 8 + 512 + 36 + 66'960 : 8 + 512 + 36 + 6'480;
        EXPECT_EQ(file.size(), head + frames / 8 * 13);
    }
}

TEST_F(THolterConvert, BatteryMinutes) {
    TFakeSourceConverter conv;
    conv.Source.ChannelCount = 1;
    conv.Source.MeasFreq = 500;
    conv.Source.Length = 8;
    conv.Source.EcgAt = [](std::int32_t, std::int32_t) { return 0; };
    // Minute 0 ends with 4,500; minute 1 with 0; minute 2 holds only gaps; minute 3 ends
    // negative; minute 4 ends at 2,000 after a higher value.
    conv.Source.Battery = {1'000,
                           1'000,
                           1'000,
                           1'000,
                           1'000,
                           4'500,
                           9'000,
                           0,
                           0,
                           0,
                           0,
                           0,
                           NoSignalValue,
                           NoSignalValue,
                           NoSignalValue,
                           NoSignalValue,
                           NoSignalValue,
                           NoSignalValue,
                           1,
                           1,
                           1,
                           1,
                           1,
                           -40,
                           4'000,
                           4'000,
                           4'000,
                           4'000,
                           4'000,
                           2'000};
    conv.DeviceMode = 0x51;
    const auto dest = fDir / "b.hds";
    ASSERT_TRUE(conv.Convert2HDS(fDir / "b.src", dest));
    THdsExpect e;
    e.Name = "b";
    e.TimeUsed = 8;
    e.LengthForVersion = 8;
    e.Channels = 1;
    e.DeviceMode = 0x51;
    // Six values make a minute, and only its last value counts: minute 1's 9,000 is forgotten
    // because the minute ends at 0. A minute of gaps stays 255, as does one ending at 4,500, a
    // negative ending gives 0, and 2,000 gives 113.
    e.Battery = {255, 0, 255, 0, 113};
    e.Frames = FramesOf(conv.Source, 8);
    EXPECT_EQ(ReadFileBytes(dest), ExpectedHds(e));
}

} // namespace

namespace {

class TFakeParams : public IStrParamReader {
public:
    std::map<std::pair<TRegistryRoot, std::string>, std::string> Values;
    bool Fail = false;
    std::string ReadStrParam(TRegistryRoot aRoot, const std::string& aKey,
                             const std::string& aName) override {
        if (Fail) throw EStreamError("unreadable");
        // Every read must use this one key.
        EXPECT_EQ(aKey, "SOFTWARE\\Brevant\\Lumetra\\V200");
        const auto it = Values.find({aRoot, aName});
        // An unset value reads as an empty string.
        return it == Values.end() ? std::string() : it->second;
    }
};

// A 3-channel recording at 250 Hz with presses and battery values from a recorder.
TZarSpec SmallSpec(std::int64_t aSamples) {
    TZarSpec spec;
    spec.Samples = aSamples;
    // This model gives code 0x6449, and serial "123" becomes device number 123.
    spec.Model = "KR73100";
    spec.Serial = "123";
    spec.Male = false;
    // 678 ms become 67 hundredths.
    spec.Start = EncodeDateTime({2023, 5, 17, 8, 30, 15, 678});
    spec.BirthDate = EncodeDate(1961, 11, 3);
    spec.Patient = [](TPatientInfo& p) {
        p.SetHeight(170);
        p.SetWeight(65);
        p.SetAddress("Київ");
        p.SetNote("після інфаркту");
        p.SetDoctor("Dr. Koval");
        p.SetOrganization("Clinic");
    };
    return spec;
}

void AddPressesAndBattery(const std::filesystem::path& aPath, const TIntArray& aPresses,
                          const TIntArray& aBattery) {
    AppendRecorderBlock(aPath, [&](TMultiDataBlockHeader& block) {
        for (const std::int32_t t : aPresses)
            block.AddData(diButton, t, 1, Bytes{0, 0});
        if (!aBattery.empty())
            block.AddData(diBattery, 0, static_cast<std::int32_t>(aBattery.size()), Int16Bytes(aBattery));
    });
}

THdsExpect SmallExpect(const std::filesystem::path& aZar, std::int64_t aSamples) {
    THdsExpect e;
    // Only whole blocks go in, so frames round down to a multiple of 8, while LengthForVersion
    // keeps the full count.
    const std::int64_t frames = aSamples / 8 * 8;
    e.TimeUsed = static_cast<std::uint32_t>(frames);
    e.LengthForVersion = static_cast<std::uint32_t>(aSamples);
    e.Name = "Петренко Ольга";
    e.BirthDay = 3;
    e.BirthMonth = 11;
    e.BirthYear = 1961;
    e.Day = 17;
    e.Month = 5;
    e.Year = 2023;
    e.Hour = 8;
    e.Minute = 30;
    e.Second = 15;
    e.Sec100 = 67;
    e.Height = 170;
    e.Weight = 65;
    e.Address = "Київ";
    e.Sex = "f";
    e.Notes = "після інфаркту";
    e.Doctor = "Dr. Koval";
    e.Hospital = "Clinic";
    e.LeadType = 1;
    e.DeviceName = "LUMETRA ";
    e.DeviceNumber = 123;
    e.Channels = 3;
    e.Rate = 250;
    e.Precision = 16;
    e.PowerAndTestMode = 0x30;
    e.Model = 0x6449;
    e.DeviceMode = 0x51;
    // Expected frames come from TVadAzoSignal, a reader apart from the converter.
    TVadAzoSignal reader(aZar);
    e.Frames = FramesOf(reader, frames);
    return e;
}

TEST_F(THolterConvert, ZarRecordingGolden) {
    const auto zar = fDir / "rec.zar";
    const std::int64_t samples = 12'003; // 48 s at 250 Hz; three frames lost
    WriteZar(zar, SmallSpec(samples));
    // Presses at 4,999 and 5,000 ms; battery per 10 s: 4,500 and more, 0, a gap, 2,000.
    AddPressesAndBattery(zar, {4'999, 5'000, 47'000}, {4'500, 0, NoSignalValue, 2'000});

    TkvZarConverter conv;
    std::vector<std::pair<TProgressEventMode, std::int32_t>> events;
    conv.SetOnProgress(
        [&](TProgressEventMode aMode, std::int32_t aValue, bool&) { events.emplace_back(aMode, aValue); });
    // An empty destination writes rec.hds beside the recording.
    ASSERT_TRUE(conv.Convert2HDS(zar, ""));
    const auto dest = fDir / "rec.hds";

    THdsExpect e = SmallExpect(zar, samples);
    // 47,000 / 5,000 = 9 sets bit 1 of the second byte.
    e.Buttons = {0x03, 0x02}; // bits 0, 1 and 9 (47,000 ms)
    e.Battery = {113};        // minute 0 keeps its last value: 2,000
    const Bytes file = ReadFileBytes(dest);
    const Bytes expected = ExpectedHds(e);
    ASSERT_EQ(file.size(), expected.size());
    EXPECT_EQ(FirstDifference(file, expected), "");
    // 3 channels × 16 bits × 8 frames are 48 bytes, plus the checksum, 49 per block after the
    // headers.
    EXPECT_EQ((file.size() - (8 + 512 + 36 + 6'480 + 4'320)) % 49, 0U);

    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events.front(), std::make_pair(pmStart, 0));
    EXPECT_EQ(events.back(), std::make_pair(pmEnd, 100));
    // A run ends with progress at 100 and then pmEnd at 100.
    EXPECT_EQ(events[events.size() - 2], std::make_pair(pmProgress, 100));
}

} // namespace

namespace {

TEST_F(THolterConvert, BatchReuseStartsEachFileAfresh) {
    const auto first = fDir / "first.zar";
    const auto second = fDir / "second.zar";
    WriteZar(first, SmallSpec(4'000));
    AddPressesAndBattery(first, {1'000, 9'000}, {3'000, 3'000});
    TZarSpec other = SmallSpec(3'000);
    other.Value = [](std::int32_t c, std::int64_t i) {
        return static_cast<std::int32_t>((i * 13 + c * 500) % 3'000) * 50;
    };
    WriteZar(second, other);

    // The second file from a converter that already converted the first, with its presses, battery
    // and filter state, must match a fresh converter's bytes, both with and without filters.
    for (const bool filtered : {false, true}) {
        auto include = [&](TkvZarConverter& aConv) {
            if (!filtered) return;
            aConv.IncludeFilter(&TBaselineFilter42000::ClassInfo);
            aConv.IncludeFilter(&TFilter250::ClassInfo);
            aConv.IncludeFilter(&TFilter50f250::ClassInfo);
        };
        TkvZarConverter batch;
        include(batch);
        ASSERT_TRUE(batch.Convert2HDS(first, fDir / "1.hds"));
        ASSERT_TRUE(batch.Convert2HDS(second, fDir / "2.hds"));
        TkvZarConverter fresh;
        include(fresh);
        ASSERT_TRUE(fresh.Convert2HDS(second, fDir / "2-fresh.hds"));
        EXPECT_EQ(FirstDifference(ReadFileBytes(fDir / "2.hds"), ReadFileBytes(fDir / "2-fresh.hds")), "")
            << (filtered ? "filtered" : "unfiltered");
    }
}

TEST_F(THolterConvert, FiltersShapeTheData) {
    const auto zar = fDir / "f.zar";
    WriteZar(zar, SmallSpec(5'000));
    TkvZarConverter plain;
    TkvZarConverter filtered;
    filtered.IncludeFilter(&TFilter250::ClassInfo);
    ASSERT_TRUE(plain.Convert2HDS(zar, fDir / "plain.hds"));
    ASSERT_TRUE(filtered.Convert2HDS(zar, fDir / "filtered.hds"));
    const Bytes a = ReadFileBytes(fDir / "plain.hds");
    const Bytes b = ReadFileBytes(fDir / "filtered.hds");
    ASSERT_EQ(a.size(), b.size());
    const std::size_t data = 8 + 512 + 36 + 6'480 + 4'320;
    // Filters change only the samples: each byte up to the data matches, and the data differs.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + data, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + data, a.end(), b.begin() + data));
}

TEST_F(THolterConvert, ConfiguredDoctorAndOrganizationReplaceTheRecordings) {
    const auto zar = fDir / "o.zar";
    WriteZar(zar, SmallSpec(800));
    struct TCase {
        std::map<std::pair<TRegistryRoot, std::string>, std::string> Values;
        bool Fail;
        std::string Doctor;
        std::string Hospital;
    };
    // Current-user values win over local-machine ones, an empty value counts as unset, and a
    // reader that fails leaves the recording's values. In case 3 the hospital is empty for the
    // current user and unset for the machine, so it stays "Clinic".
    const TCase cases[] = {
        {{}, false, "Dr. Koval", "Clinic"},
        {{{{rrLocalMachine, "User"}, "Machine Doc"}, {{rrLocalMachine, "Hospital"}, "Machine Hosp"}},
         false,
         "Machine Doc",
         "Machine Hosp"},
        {{{{rrLocalMachine, "User"}, "Machine Doc"},
          {{rrCurrentUser, "User"}, "User Doc"},
          {{rrCurrentUser, "Hospital"}, ""}},
         false,
         "User Doc",
         "Clinic"},
        {{{{rrCurrentUser, "User"}, "User Doc"}}, true, "Dr. Koval", "Clinic"},
    };
    for (const TCase& c : cases) {
        auto params = std::make_shared<TFakeParams>();
        params->Values = c.Values;
        params->Fail = c.Fail;
        TkvZarConverter conv;
        conv.SetStrParamReader(params);
        ASSERT_TRUE(conv.Convert2HDS(zar, fDir / "o.hds"));
        const Bytes file = ReadFileBytes(fDir / "o.hds");
        // Doctor and hospital are 81-byte short strings at 237 and 318 past the first 8 bytes.
        EXPECT_EQ(LoadShortString(ByteSpan(file).subspan(8 + 237, 81)), c.Doctor);
        EXPECT_EQ(LoadShortString(ByteSpan(file).subspan(8 + 318, 81)), c.Hospital);
    }
}

TEST_F(THolterConvert, CancelLeavesOnlyTheTemporaryFile) {
    const auto zar = fDir / "c.zar";
    WriteZar(zar, SmallSpec(20'000));
    TkvZarConverter conv;
    std::vector<TProgressEventMode> modes;
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool& aCanceled) {
        modes.push_back(aMode);
        // Cancels at the first progress event, after one portion has been written.
        aCanceled = aMode == pmProgress;
    });
    const auto dest = fDir / "c.hds";
    EXPECT_FALSE(conv.Convert2HDS(zar, dest));
    EXPECT_EQ(modes, (std::vector<TProgressEventMode>{pmStart, pmProgress, pmEnd}));
    EXPECT_FALSE(std::filesystem::exists(dest));
    const Bytes partial = ReadFileBytes(TkvBaseConverter::TempFileName(dest));
    // One portion written, and the header says so.
    EXPECT_EQ(get_u32le(partial, 12), 4'096U);
    // 4,096 frames are 512 blocks of 49 bytes.
    EXPECT_EQ(partial.size(), 8U + 512 + 36 + 6'480 + 4'320 + 4'096 / 8 * 49);

    // Cancelled at the start: the header alone.
    conv.SetOnProgress([](TProgressEventMode, std::int32_t, bool& aCanceled) { aCanceled = true; });
    EXPECT_FALSE(conv.Convert2HDS(zar, dest));
    const Bytes header = ReadFileBytes(TkvBaseConverter::TempFileName(dest));
    // The header alone, with no blocks.
    EXPECT_EQ(header.size(), 8U + 512 + 36 + 6'480 + 4'320);
    EXPECT_EQ(get_u32le(header, 12), 0U); // no sample written
}

TEST_F(THolterConvert, FileCreationErrorIsReported) {
    const auto zar = fDir / "e.zar";
    WriteZar(zar, SmallSpec(800));
    // A regular file named blocker makes its path unusable as a folder.
    std::ofstream(fDir / "blocker") << "a file where the folder should be";
    TkvZarConverter conv;
    std::vector<TProgressEventMode> modes;
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool&) { modes.push_back(aMode); });
    EXPECT_THROW(conv.Convert2HDS(zar, fDir / "blocker" / "e.hds"), EFCreateError);
    // The error comes before pmStart, so no event is raised.
    EXPECT_TRUE(modes.empty());
    // The converter is whole afterwards.
    EXPECT_TRUE(conv.Convert2HDS(zar, fDir / "e.hds"));
}

TEST_F(THolterConvert, PrepareErrorsComeBeforeTheFile) {
    TZarSpec spec = SmallSpec(800);
    // A serial with a trailing letter fails in prepare, before any event or file.
    spec.Serial = "12A";
    WriteZar(fDir / "s.zar", spec);
    TkvZarConverter conv;
    bool raised = false;
    conv.SetOnProgress([&](TProgressEventMode, std::int32_t, bool&) { raised = true; });
    EXPECT_THROW(conv.Convert2HDS(fDir / "s.zar", fDir / "s.hds"), EKestrovaError);
    EXPECT_THROW(conv.Convert2HDS(fDir / "missing.zar", fDir / "m.hds"), EKestrovaError);
    EXPECT_FALSE(raised);
    EXPECT_FALSE(std::filesystem::exists(TkvBaseConverter::TempFileName(fDir / "s.hds")));
    EXPECT_FALSE(std::filesystem::exists(fDir / "s.hds"));
}

TEST_F(THolterConvert, UnreadableModelGivesTheBaseModel) {
    // Each of these models falls back to 0x6404.
    for (const std::string model : {"KR", "KR73x00", "", "KR-5"}) {
        TZarSpec spec = SmallSpec(800);
        spec.Model = model;
        WriteZar(fDir / "m.zar", spec);
        TkvZarConverter conv;
        ASSERT_TRUE(conv.Convert2HDS(fDir / "m.zar", fDir / "m.hds"));
        EXPECT_EQ(conv.RegistratorInfo().rModel, 0x6404) << model;
    }
}

TEST_F(THolterConvert, SourceShortOfItsLengthEndsWithAnError) {
    TFakeSourceConverter conv;
    conv.Source.ChannelCount = 2;
    conv.Source.Length = 9'000;
    conv.Source.Ecg = {TIntArray(5'000, 1), TIntArray(5'000, 2)}; // holds fewer than it states
    std::vector<TProgressEventMode> modes;
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool&) { modes.push_back(aMode); });
    const auto dest = fDir / "short.hds";
    // The first portion reads 4,096 frames and the second 904, up to the 5,000 held. A read at
    // 5,000 then gives nothing and throws EStreamError, yet pmEnd is still raised and the
    // temporary file records 5,000 frames.
    EXPECT_THROW(conv.Convert2HDS(fDir / "short.src", dest), EStreamError);
    EXPECT_EQ(modes.back(), pmEnd);
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_EQ(get_u32le(ReadFileBytes(TkvBaseConverter::TempFileName(dest)), 12), 5'000U);
}

TEST_F(THolterConvert, ChannelsReadShortGiveOnlyWholeFrames) {
    TFakeSourceConverter conv;
    conv.Source.ChannelCount = 2;
    conv.Source.Length = 400;
    conv.Source.EcgAt = [](std::int32_t c, std::int32_t t) { return c * 1'000 + t; };
    // Each portion takes only the 100 frames both channels hold, so 400 frames need 4 portions and
    // still match the expected file.
    conv.SecondChannelReads = 100; // the first channel returns 4,096 a read, the second 100
    ASSERT_TRUE(conv.Convert2HDS(fDir / "u.src", fDir / "u.hds"));
    THdsExpect e;
    e.Name = "u";
    e.TimeUsed = 400;
    e.LengthForVersion = 400;
    e.Channels = 2;
    e.Rate = 250;
    e.Frames = FramesOf(conv.Source, 400);
    EXPECT_EQ(FirstDifference(ReadFileBytes(fDir / "u.hds"), ExpectedHds(e)), "");
}

TEST(HdsLengths, SampleCountOfAReader) {
    TFakeEcgSignal s;
    s.Length = 0;
    // A length of 0 means no samples rather than one; otherwise the count is the last index plus
    // one.
    EXPECT_EQ(EcgSampleCount(s), 0);
    s.Length = 499;
    EXPECT_EQ(EcgSampleCount(s), 500);
}

} // namespace

namespace {

TEST_F(THolterConvert, MoreThanTwelveChannelsStopAtTheFirstBlock) {
    TFakeSourceConverter conv;
    conv.Source.ChannelCount = 13;
    conv.Source.Length = 64;
    conv.Source.EcgAt = [](std::int32_t, std::int32_t) { return 1; };
    // 13 channels are more than a block holds, and the error leaves no file under the final name.
    EXPECT_THROW(conv.Convert2HDS(fDir / "wide.src", fDir / "wide.hds"), ERangeError);
    EXPECT_FALSE(std::filesystem::exists(fDir / "wide.hds"));
}

} // namespace
