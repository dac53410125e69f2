// Round trips through the container and the behaviour of its tags, factory and blocks.

#include "ContainerGolden.h"

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "signal/RarOzuderArContainerTypes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Stores the container into a fresh stream and loads that into a new container.
std::unique_ptr<TContainer> RoundTrip(TContainer& c, TMemoryStream& s) {
    // The stream is handed to Load without being rewound after Store.
    c.Store(s);
    auto back = std::make_unique<TContainer>();
    back->Load(s);
    return back;
}

// Appends unit n times, so n of zero gives an empty string; Repeat("Ж", 160) is 160 characters but
// 320 UTF-8 bytes.
std::string Repeat(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

} // namespace

// The inner scope closes the write stream before the same file is opened again for reading, and
// the whole golden header set is compared after that file round trip.
TEST(Container, EveryHeaderFieldRoundTripsThroughAFile) {
    TempDir dir;
    {
        TContainer c;
        FillGoldenHeader(c);
        TFileStream f(dir / "r.zar", fmCreate);
        c.Store(f);
    }
    TFileStream f(dir / "r.zar", fmOpenRead);
    TContainer back;
    back.Load(f);
    ExpectGoldenHeader(back);
}

TEST(Container, TextFieldsTrimCutAndKeepCyrillic) {
    struct Case {
        std::string written;
        std::string read;
    };
    const std::string cyr160 = Repeat("Ж", 160);
    // The two surrogate-pair cases bound the field at 160 UTF-16 units: 159 letters plus a pair
    // would need 161, so the pair is dropped whole, while 158 plus a pair is exactly 160 and is
    // kept.
    const Case cases[] = {
        {"Петренко Олена Іванівна", "Петренко Олена Іванівна"},
        {"  \tШевченко  ", "Шевченко"},                            // blanks at both ends go
        {cyr160 + "Щ", cyr160},                                    // 320 bytes: the 161st character is cut
        {Repeat("a", 159) + "\xF0\x9F\x98\x80", Repeat("a", 159)}, // the pair would not fit whole
        {Repeat("a", 158) + "\xF0\x9F\x98\x80", Repeat("a", 158) + "\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const Case& k : cases) {
        TContainer c;
        auto* p = c.BuildTEGAs<TPatientInfo>();
        // Setting a longer text first shows that each SetName replaces the whole field, including
        // the empty case, which here reads back as empty rather than as the old text.
        p->SetName("previous text that must not survive");
        p->SetName(k.written);
        TMemoryStream s;
        auto back = RoundTrip(c, s);
        // BuildTEGAs on the loaded container returns the tag that Load already filled, not a fresh
        // one.
        EXPECT_EQ(back->BuildTEGAs<TPatientInfo>()->Name(), k.read) << k.written;
    }
}

TEST(Container, UnpairedSurrogateInAFileReadsAsReplacement) {
    TPatientInfo p;
    // Seven header bytes plus the body give the 3660 bytes that TagKindsAndSizes expects of the
    // patient tag; the name starts at body offset 0.
    TGoldenBytes g(7 + 3653);
    g.tag(0, 8, 3660);
    // The literal is split so that the greedy hex escape does not take B as a further digit; each
    // lone surrogate must decode to U+FFFD, which is EF BF BD in UTF-8.
    g.utf16be(7, u"A\xD800"
                 u"B\xDC00");
    TMemoryStream s(g.b);
    p.ReadExternal(s);
    EXPECT_EQ(p.Name(), "A\xEF\xBF\xBD"
                        "B\xEF\xBF\xBD");
}

TEST(Container, RecorderTextsClearTheFieldBeforeAShorterText) {
    TRecorderInfo r;
    // Unlike the patient name, an empty model text is ignored, while a shorter text replaces the
    // longer one completely.
    r.SetModel("ABCDEF");
    r.SetModel("XY");
    EXPECT_EQ(r.Model(), "XY");
    r.SetModel(""); // an empty text leaves the field as it is
    EXPECT_EQ(r.Model(), "XY");
    // A 100-character serial number is cut to 82 characters.
    r.SetSerialNo(Repeat("9", 100));
    EXPECT_EQ(r.SerialNo(), Repeat("9", 82));
    r.SetSerialNo("Серія 1");
    EXPECT_EQ(r.SerialNo(), "Серія 1");
    // Element 7, just past the seven characters of the new serial number, must be zero, so the
    // nines left by the earlier longer text are gone.
    EXPECT_EQ(r.Record().SerialNo[7], 0);
}

TEST(Container, DatesFlagsAndRanges) {
    TPatientInfo p;
    EXPECT_EQ(p.BirthDate(), EncodeDate(1900, 1, 1)); // all zero: not a date
    p.SetBirthDate(EncodeDate(2000, 2, 29));
    EXPECT_EQ(p.BirthDate(), EncodeDate(2000, 2, 29));
    // Gender() is true for a stored byte of 0, and false is stored as 1.
    EXPECT_TRUE(p.Gender()); // byte 0 is male
    p.SetGender(false);
    EXPECT_EQ(p.Record().Gender, 1);
    // Height takes at most 65535, and a negative weight is refused.
    EXPECT_THROW(p.SetHeight(65536), ERangeError);
    EXPECT_THROW(p.SetWeight(-1), ERangeError);

    TPatientInfo invalid;
    TGoldenBytes g(7 + 3653);
    g.tag(0, 8, 3660);
    // The birth date follows the 320-byte name in the body, as day and month bytes and then a
    // 16-bit year; an impossible date reads back as the same default as an all-zero one.
    g.raw(7 + 320, {31, 2}); // 31 February
    g.u16(7 + 322, 1990);
    TMemoryStream s(g.b);
    invalid.ReadExternal(s);
    EXPECT_EQ(invalid.BirthDate(), EncodeDate(1900, 1, 1));

    TExtendedInfo e;
    EXPECT_THROW(e.StartDateTime(), EConvertError); // zero date
    e.SetFlip(true);
    // True is stored as all bits set in the 16-bit field.
    EXPECT_EQ(e.Record().Flip, 0xFFFF);
    EXPECT_THROW(e.SetRecordPriority(256), ERangeError);
    EXPECT_THROW(e.SetStartCode(-1), ERangeError);

    TEcgInfo ecg;
    EXPECT_EQ(TEcgInfo::MaxChannelCount(), 20);
    EXPECT_THROW(ecg.SetChannelCount(256), ERangeError);
    EXPECT_THROW(ecg.SetSampleRate(65536), ERangeError);
    EXPECT_THROW(ecg.SetCableCode(-1), ERangeError);
    // Channel indexes run 0 to 19, so index 20 is out of range even though the limit is 20
    // channels.
    EXPECT_THROW(ecg.SetChannelAmplification(20, 1.0F), ERangeError);
    EXPECT_THROW(ecg.GetChannelCodes(-1), ERangeError);
}

TEST(Container, StoreAdditionalAppendsFreshCopiesAndLoadEndsAtTheNewest) {
    TContainer c;
    FillGoldenHeader(c);
    TMemoryStream s;
    c.Store(s);
    auto* info = c.BuildTEGAs<TAdditionalInfo>();
    info->SetConclusion("перший");
    // Each StoreAdditional appends another copy of the additional tag after what the stream
    // already holds, and the earlier bytes stay in place.
    c.StoreAdditional(s);
    const std::int64_t firstEnd = s.GetSize();
    info->SetConclusion("другий висновок");
    c.StoreAdditional(s);
    EXPECT_GT(s.GetSize(), firstEnd);
    // The newest copy ends the stream: 11 bytes of tag plus 15 characters at two bytes each, since
    // "другий висновок" has 6 + 1 + 8 characters.
    EXPECT_EQ(c.FindTag(tiAdditionalInfo)->Position(), s.GetSize() - (11 + 2 * 15));

    TContainer back;
    back.Load(s);
    EXPECT_EQ(back.BuildTEGAs<TAdditionalInfo>()->Conclusion(), "другий висновок");
    // Load takes the last appended conclusion, leaves the stream at its end and still restores the
    // header written by the first Store.
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    ExpectGoldenHeader(back);
}

TEST(Container, LoadDoesNotDependOnMetaSeekEntryOrder) {
    Bytes file = GoldenRecording();
    // Reverse the eight entries of the meta-seek.
    for (std::size_t i = 0; i < 4; ++i)
        std::swap_ranges(file.begin() + static_cast<std::ptrdiff_t>(23 + 9 * i),
                         file.begin() + static_cast<std::ptrdiff_t>(23 + 9 * i + 9),
                         file.begin() + static_cast<std::ptrdiff_t>(23 + 9 * (7 - i)));
    TMemoryStream s(file);
    TContainer c;
    c.Load(s);
    ExpectGoldenHeader(c);
    EXPECT_EQ(s.GetPosition(), golden::cFileSize);
    EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesCount(), 3U);
}

TEST(Container, ShortBodyOfAnOlderLayoutLoadsThePartPresent) {
    Bytes file = GoldenRecording();
    // The tag's size field sits three bytes into the patient tag; shrinking it to the 7-byte
    // header plus the 320-byte name leaves the later fields at their defaults, and the following
    // ECG tag still loads.
    put_u32le(file, golden::cPatientPos + 3, 7 + 320); // only the name
    TMemoryStream s(file);
    TContainer c;
    c.Load(s);
    auto* p = c.BuildTEGAs<TPatientInfo>();
    EXPECT_EQ(p->Name(), U8(golden::cName));
    EXPECT_EQ(p->Height(), 0);
    EXPECT_EQ(p->Doctor(), "");
    EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 250);
}

TEST(Container, UnknownMetaSeekIdIsIgnored) {
    Bytes file = GoldenRecording();
    // Byte 23 is the id of the first meta-seek entry.
    put_u8(file, 23, 0x77); // first entry (ECG parameters) now names an unknown kind
    TMemoryStream s(file);
    TContainer c;
    c.Load(s);
    // The unknown entry is skipped without a tag, the ECG tag it replaced is missing, and the
    // other entries still load.
    EXPECT_EQ(c.FindTag(0x77), nullptr);
    EXPECT_EQ(c.FindTag(tiEcgInfo), nullptr);
    EXPECT_EQ(c.BuildTEGAs<TPatientInfo>()->Name(), U8(golden::cName));
}

TEST(Container, FactoryAndTagLookup) {
    TTagFactory& f = TagFactory();
    const std::pair<TBsecTagId, bool> ids[] = {
        {tiEcgInfo, true},      {tiRecorderInfo, true},    {tiExtendedInfo, true}, {tiPatientInfo, true},
        {tiDataPresence, true}, {tiClusters, true},        {tiCueingData, true},   {tiAdditionalInfo, true},
        {tiMetaSeek, false},    {tiMultiDataBlock, false}, {tiCues, false},        {0x77, false},
    };
    // Only the eight header and additional kinds come from the factory; meta-seek, data block,
    // cues and unknown ids give null.
    for (const auto& [id, known] : ids) {
        const std::unique_ptr<TTag> t = f.BuildTag(id);
        EXPECT_EQ(t != nullptr, known) << int{id};
        if (t) {
            EXPECT_EQ(t->TagId(), id);
        }
    }

    TContainer c;
    // An unknown id builds nothing, while a known id is built once and each later call returns the
    // same tag.
    EXPECT_EQ(c.BuildTEG(0x77), nullptr);
    TTag* ecg = c.BuildTEG(tiEcgInfo);
    EXPECT_EQ(c.BuildTEG(tiEcgInfo), ecg);
    EXPECT_EQ(c.FindTag(tiEcgInfo), ecg);
    EXPECT_EQ(c.Tags().size(), 1U);
    // Clear drops every tag and resets the header-loaded flag.
    c.Clear();
    EXPECT_EQ(c.FindTag(tiEcgInfo), nullptr);
    EXPECT_FALSE(c.HeaderIsLoad());
}

TEST(Container, TagKindsAndSizes) {
    const std::unique_ptr<TTag> tags[] = {
        std::make_unique<TEcgInfo>(),      std::make_unique<TRecorderInfo>(),
        std::make_unique<TExtendedInfo>(), std::make_unique<TPatientInfo>(),
        std::make_unique<TDataPresence>(), std::make_unique<TClusters>(),
        std::make_unique<TCueingData>(),   std::make_unique<TAdditionalInfo>(),
        std::make_unique<TCues>(diEcg),    std::make_unique<TMultiDataBlockHeader>(),
        std::make_unique<TMetaSeek>(),
    };
    // size, header, data area, additional
    const std::tuple<std::int64_t, bool, bool, bool> expected[] = {
        {122, true, false, false},    {179, true, false, false}, {885, true, false, false},
        {3660, true, false, false},   {17, true, false, false},  {7, true, true, false},
        {0, false, false, true},      {11, false, false, true},  {13, false, false, false},
        {10240, false, false, false}, {8, true, false, false},
    };
    // Each kind has a fixed size and role, and every header record starts with magic 38, version 1
    // and the kind's own id, with nothing loaded yet.
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        const TTag& t = *tags[i];
        EXPECT_EQ(t.GetSize(), std::get<0>(expected[i])) << int{t.TagId()};
        EXPECT_EQ(t.IsHeader(), std::get<1>(expected[i])) << int{t.TagId()};
        EXPECT_EQ(t.IsClusters(), std::get<2>(expected[i])) << int{t.TagId()};
        EXPECT_EQ(t.IsAdditional(), std::get<3>(expected[i])) << int{t.TagId()};
        EXPECT_EQ(t.HeaderRec().Magic, 38);
        EXPECT_EQ(t.HeaderRec().Version, 1);
        EXPECT_EQ(t.HeaderRec().Tag, t.TagId());
        EXPECT_FALSE(t.Loaded());
    }
}

TEST(Container, WritersRaiseBeforeWritingAnything) {
    TMultiDataBlockHeader block;
    block.AddData(diEcg, 0, 1, Bytes(5000));
    // The rejected add changes nothing, so the data size stays at the 5007 of the first item: 5000
    // data bytes plus 7 bytes of item header.
    EXPECT_THROW(block.AddData(diEcg, 0, 1, Bytes(5300)), ERangeError); // 5,217 left
    EXPECT_EQ(block.GetDataSize(), 5007);
    // Data of exactly GetAvailable() bytes still fits, and after it not even an empty item does.
    block.AddData(diResp, 0, 1, Bytes(static_cast<std::size_t>(block.GetAvailable())));
    EXPECT_THROW(block.AddData(diResp, 0, 1, Bytes{}), ERangeError); // not even an empty item fits

    struct Bad {
        std::int32_t id;
        std::int64_t time;
    };
    // Ids outside 0 to 255 and times outside the 32-bit unsigned range are only caught by
    // WriteExternal, which throws before any byte is written or any cue is recorded, including the
    // valid first item.
    for (const Bad& b : {Bad{256, 0}, Bad{-1, 0}, Bad{diEcg, -1}, Bad{diEcg, 1LL << 32}}) {
        TMultiDataBlockHeader bad;
        bad.AddData(diResp, 0, 1, Bytes(4));
        bad.AddData(b.id, b.time, 1, Bytes(4));
        TMemoryStream s;
        EXPECT_THROW(bad.WriteExternal(s), ERangeError);
        EXPECT_EQ(s.GetSize(), 0);
        EXPECT_TRUE(bad.GetCueList().empty());
    }

    TCueingData index;
    // The second cue has a negative time, so the whole index is refused before anything is
    // written.
    index.AddCues({{diEcg, 0, 1, 10249, 2}, {diEcg, -5, 1, 10300, 2}});
    TMemoryStream s;
    EXPECT_THROW(index.WriteExternal(s), ERangeError);
    EXPECT_EQ(s.GetSize(), 0);

    TCueingData tooMany;
    for (std::int32_t kind = 0; kind < 256; ++kind)
        tooMany.AddCues({{kind, 0, 1, 10249, 2}});
    EXPECT_THROW(tooMany.WriteExternal(s), ERangeError);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_THROW(index.AddCues({{256, 0, 1, 0, 0}}), ERangeError);
}

TEST(Container, ReadCallbackMayChangeTheCuePoint) {
    TMultiDataBlockHeader block;
    block.AddData(diResp, 7, 0, Bytes(10));
    block.AddData(diElQuality, 2, 0, Bytes(27));
    TMemoryStream s;
    block.WriteExternal(s);
    TMultiDataBlockHeader back;
    back.SetOnDataRead([](TStream& in, TCuePoint& cue) {
        // Resp data of 10 bytes gives 5 samples; the second item starts at 26, that is 9 + 10 data
        // bytes + 7 bytes of item header.
        cue.CueTimeLength = ReadDataItemTimeLength(in, cue, 0, rmDirect);
        in.Seek(3, TSeekOrigin::soCurrent); // where the callback leaves the stream does not matter
    });
    s.SetPosition(0);
    back.ReadExternal(s);
    EXPECT_EQ(back.GetCueList(), (TCuePointList{{diResp, 7, 5, 9, 10}, {diElQuality, 2, 3, 26, 27}}));
}

TEST(Container, ItemTimeLengthRules) {
    struct Case {
        std::int32_t id, size, channels, method, expected;
    };
    const Case cases[] = {
        {diEcg, 48, 2, rmDirect, 12},      {diEcg, 48, 8, rmIiiAvDrop, 3},
        {diEcg, 48, 0, rmDirect, 0},   // a file still being recorded has no channel count
        {diEcg, 108, 2, rmAdpcm, 100}, // 2 x (108 - 8) / 2
        {diEcg, 4, 2, rmAdpcm, 0},     // shorter than its block headers
        {diEcg, 108, 0, rmAdpcm, 0},       {diResp, 11, 0, rmDirect, 5},
        {diBattery, 4, 0, rmDirect, 2},    {diButton, 8, 0, rmDirect, 1},
        {diElQuality, 27, 0, rmDirect, 3}, {0x55, 100, 2, rmDirect, 0},
    };
    // ECG direct gives bytes / (2 × channels), e.g. 48 / (2 × 2) = 12; respiration 11 bytes gives
    // 5, because the odd byte is not a sample; an unknown id gives 0.
    for (const Case& k : cases)
        EXPECT_EQ(DataItemTimeLength(k.id, k.size, k.channels, k.method), k.expected)
            << k.id << " " << k.size;

    Bytes beat(12);
    // Beat entries take 6 bytes each, and the second entry's time of 0xFFFFFFFF makes reading both
    // entries throw.
    EncodeRecord(TBeatItemRec{0, 60}, MutableByteSpan(beat).subspan(0, 6));
    EncodeRecord(TBeatItemRec{0xFFFFFFFF, 60}, MutableByteSpan(beat).subspan(6, 6));
    TMemoryStream s(beat);
    EXPECT_THROW(ReadDataItemTimeLength(s, {diBeat, 0, 0, 0, 12}, 0, 0), ERangeError);
    s.SetPosition(0);
    EXPECT_EQ(ReadDataItemTimeLength(s, {diBeat, 0, 0, 0, 5}, 0, 0), 0); // not even one entry
}

TEST(Container, ATagReadFromAnotherKindIsWrittenWithItsOwnId) {
    // A stale meta-seek entry can point a cue index at a data block; reading does not
    // compare ids, but writing the index back must not label it a data block.
    TMemoryStream s;
    TMultiDataBlockHeader block;
    block.WriteExternal(s);
    s.SetPosition(0);
    TCueingData index;
    index.ReadExternal(s);
    // Reading keeps the id found in the stream.
    ASSERT_EQ(index.HeaderRec().Tag, tiMultiDataBlock);
    TMemoryStream out;
    index.WriteExternal(out);
    EXPECT_EQ(index.HeaderRec().Tag, tiCueingData);
    // Writing restores the index's own id, which is the byte at offset 1 of the written tag.
    EXPECT_EQ(get_u8(out.Data(), 1), tiCueingData);
}
