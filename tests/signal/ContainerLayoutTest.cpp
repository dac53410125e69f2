// The container's bytes against layouts written out by hand from the documented
// offsets and sizes (ContainerGolden.h), in both directions.

#include "ContainerGolden.h"

#include "base/MemoryStream.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// First differing offset, for a readable failure on a large buffer.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    // Compares the shared prefix first, so a content difference is reported before a size
    // difference.
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "first difference at offset " << i << ": "
                                                 << int{actual[i]} << " != " << int{expected[i]};
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
    return ::testing::AssertionSuccess();
}

// The caller must keep off + n within b.size().
Bytes Slice(const Bytes& b, std::size_t off, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off),
                 b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// Writes the golden block through the block class and returns its cue points.
TCuePointList WriteGoldenBlock(TStream& s) {
    // Items are added in the golden order (ECG, beat, button), so their positions come out as
    // 10249, 10268 and 10287.
    TMultiDataBlockHeader block;
    block.SetRecId(golden::cRecId);
    Bytes ecg(12);
    const std::int16_t v[] = {1, -1, 2, -2, 3, -3};
    for (std::size_t i = 0; i < 6; ++i)
        put_i16le(ecg, 2 * i, v[i]);
    block.AddData(diEcg, 0, 3, ecg);
    Bytes beats(12);
    // Beat offsets are relative to the item time 1000; the item's time length, 801, is the last
    // offset plus one.
    EncodeRecord(TBeatItemRec{0, 75}, MutableByteSpan(beats).subspan(0, 6));
    EncodeRecord(TBeatItemRec{800, 76}, MutableByteSpan(beats).subspan(6, 6));
    block.AddData(diBeat, 1000, 801, beats);
    block.AddData(diButton, 1500, 1, Bytes{0, 0});
    // Writing at the block's file position makes the cue positions absolute file offsets.
    s.SetPosition(golden::cBlockPos);
    block.WriteExternal(s);
    return block.GetCueList();
}

} // namespace

// With no data yet, the cue and conclusion entries hold 0 and sort first. Store leaves the stream
// at 95, right after the meta-seek, even though its bytes run to 4969.
TEST(ContainerLayout, FreshHeaderMatchesDocumentedLayout) {
    TContainer c;
    FillGoldenHeader(c);
    TMemoryStream s;
    c.Store(s);
    EXPECT_TRUE(SameBytes(s.Data(), GoldenHeader(0, 0, golden::cHeaderEnd).b));
    EXPECT_EQ(s.GetPosition(), golden::cMetaSeekPos + 80); // left after the meta-seek
    EXPECT_EQ(c.FindTag(tiPatientInfo)->Position(), golden::cPatientPos);
    EXPECT_EQ(c.FindTag(tiClusters)->Position(), golden::cClustersPos);
}

TEST(ContainerLayout, WholeRecordingMatchesDocumentedLayout) {
    TContainer c;
    FillGoldenHeader(c);
    TMemoryStream s;
    c.Store(s);
    // WriteGoldenBlock sets the position to 10240 itself, since Store leaves it at 95.
    const TCuePointList cues = WriteGoldenBlock(s);
    c.BuildTEGAs<TCueingData>()->AddCues(cues);
    c.BuildTEGAs<TAdditionalInfo>()->SetConclusion(U8(golden::cConclusion));
    // The result must match byte for byte, including the meta-seek, which now holds the cue and
    // conclusion entries last.
    c.StoreAdditional(s);
    EXPECT_TRUE(SameBytes(s.Data(), GoldenRecording()));
}

TEST(ContainerLayout, LoadReadsEveryDocumentedField) {
    TMemoryStream s(GoldenRecording());
    TContainer c;
    c.Load(s);
    EXPECT_TRUE(c.HeaderIsLoad());
    EXPECT_EQ(s.GetPosition(), golden::cFileSize); // after the last tag: the end of the file
    ExpectGoldenHeader(c);
    EXPECT_EQ(c.BuildTEGAs<TAdditionalInfo>()->Conclusion(), U8(golden::cConclusion));

    auto* index = c.BuildTEGAs<TCueingData>();
    EXPECT_EQ(index->CuesCount(), 3U);
    ASSERT_NE(index->CuesByType(diBeat), nullptr);
    // Cues read from the index carry a DataSize of 0; only a block read fills in the real sizes,
    // 12, 12 and 2.
    EXPECT_EQ(index->CuesByType(diBeat)->CuesList(), (TCuePointList{{diBeat, 1000, 801, 10268, 0}}));
    EXPECT_EQ(index->CuesByType(diEcg)->CuesList(), (TCuePointList{{diEcg, 0, 3, 10249, 0}}));
    EXPECT_EQ(index->CuesByType(diButton)->CuesList(), (TCuePointList{{diButton, 1500, 1, 10287, 0}}));
    EXPECT_EQ(index->CuesByType(diResp), nullptr);

    // The block: three items, each seen by the callback at its data.
    TMultiDataBlockHeader block;
    std::vector<std::int64_t> dataPositions;
    // The value assigned to cue.CueTimeLength here is the one that shows up in GetCueList below:
    // 3, 801 and 1.
    block.SetOnDataRead([&](TStream& in, TCuePoint& cue) {
        dataPositions.push_back(in.GetPosition());
        cue.CueTimeLength = ReadDataItemTimeLength(in, cue, 2, rmDirect);
    });
    s.SetPosition(golden::cBlockPos);
    block.ReadExternal(s);
    EXPECT_EQ(s.GetPosition(), golden::cBlockPos + 10240);
    EXPECT_EQ(block.GetRecId(), golden::cRecId);
    EXPECT_EQ(block.GetCueList(),
              (TCuePointList{
                  {diEcg, 0, 3, 10249, 12}, {diBeat, 1000, 801, 10268, 12}, {diButton, 1500, 1, 10287, 2}}));
    // Each item's data begins 7 bytes after its header: 10249 + 7, 10268 + 7, 10287 + 7.
    EXPECT_EQ(dataPositions, (std::vector<std::int64_t>{10256, 10275, 10294}));
}

TEST(ContainerLayout, StoreOrdersHeaderTagsAndPutsDataAreaLast) {
    TContainer c;
    // The data-area tag is created first, yet Store writes it last; the other tags keep their
    // creation order.
    c.BuildTEG(tiClusters); // added first, written last
    c.BuildTEG(tiPatientInfo);
    c.BuildTEG(tiEcgInfo);
    TMemoryStream s;
    c.Store(s);
    const Bytes& b = s.Data();
    // Meta-seek of 3 entries: 7 + 1 + 27 = 35 bytes; tags follow at 50 in list order.
    EXPECT_EQ(get_u32le(b, 15 + 3), 35U);
    EXPECT_EQ(get_u8(b, 22), 3);
    EXPECT_EQ(get_u8(b, 50 + 1), tiPatientInfo);
    EXPECT_EQ(get_u8(b, 50 + 3660 + 1), tiEcgInfo);
    EXPECT_EQ(get_u8(b, 50 + 3660 + 122 + 1), tiClusters);
    // Patient 3660, ECG parameters 122 and data area 11 bytes.
    EXPECT_EQ(b.size(), 50U + 3660 + 122 + 11);
    // Entries in ascending position: 8@50, 5@3710, 0x20@3832.
    EXPECT_EQ(get_u8(b, 23), tiPatientInfo);
    EXPECT_EQ(get_i64le(b, 24), 50);
    // The third entry starts at 23 + 18 = 41; its position is 50 + 3660 + 122 = 3832.
    EXPECT_EQ(get_u8(b, 41), tiClusters);
    EXPECT_EQ(get_i64le(b, 42), 3832);
}

TEST(ContainerLayout, DataAreaBeyond4GiBSplitsIntoSizeAndBody) {
    constexpr std::int64_t cFiveGiB = 5LL << 30;
    TClusters t;
    t.ExtendSize(cFiveGiB);
    TMemoryStream s;
    t.WriteExternal(s);
    TGoldenBytes g(11);
    // The low 32 bits of 7 + 5 GiB are 7 + 1 GiB; the high 32 bits (1) go in the body.
    g.tag(0, 0x20, static_cast<std::uint32_t>(7 + (cFiveGiB - (4LL << 30))));
    g.u32(7, 1);
    EXPECT_TRUE(SameBytes(s.Data(), g.b));

    TClusters back;
    s.SetPosition(0);
    back.ReadExternal(s);
    EXPECT_EQ(back.DataAreaSize(), cFiveGiB);
}

TEST(ContainerLayout, BlockFilledExactlyHasNoTerminator) {
    TMultiDataBlockHeader block;
    // 10240 minus the 7-byte tag header, the 2-byte record id and one 7-byte item header: 10224.
    EXPECT_EQ(block.GetAvailable(), 10240 - 7 - 2 - 7);
    Bytes data(static_cast<std::size_t>(block.GetAvailable()), 0xAB);
    block.AddData(diEcg, 5, 1, data);
    TMemoryStream s;
    block.WriteExternal(s);
    const Bytes& b = s.Data();
    ASSERT_EQ(b.size(), 10240U);
    // The size 10240 as little-endian 0x2800, and record id 0.
    EXPECT_EQ(Slice(b, 0, 9), (Bytes{38, 0x21, 1, 0x00, 0x28, 0, 0, 0, 0}));
    // 0x27F0 = 10224.
    EXPECT_EQ(Slice(b, 9, 7), (Bytes{32, 5, 0, 0, 0, 0xF0, 0x27})); // 10,224 bytes of data
    EXPECT_EQ(b.back(), 0xAB);

    // Zeros follow the full block, so the reader has bytes after it, yet it must still stop at
    // 10240.
    s.Write(Bytes(10240, 0).data(), 10240); // a following block's slot
    s.SetPosition(0);
    TMultiDataBlockHeader back;
    back.ReadExternal(s);
    EXPECT_EQ(back.GetCueList().size(), 1U);
    EXPECT_EQ(back.GetCueList()[0].DataSize, 10224);
    EXPECT_EQ(s.GetPosition(), 10240);
}

TEST(ContainerLayout, EmptyBlockIsHeaderRecIdAndZeros) {
    TMultiDataBlockHeader block;
    // Even with no items, the slot is the full 10240 bytes: header, record id, then zeros.
    block.SetRecId(0xBEEF);
    TMemoryStream s;
    block.WriteExternal(s);
    TGoldenBytes g(10240);
    g.tag(0, 0x21, 10240);
    g.u16(7, 0xBEEF);
    EXPECT_TRUE(SameBytes(s.Data(), g.b));
    s.SetPosition(0);
    block.ReadExternal(s);
    EXPECT_TRUE(block.GetCueList().empty());
}

TEST(ContainerLayout, BeatItemOfThreeBeats) {
    // Beats at 61,000, 61,850 and 62,700 ms, as a writer packs them.
    Bytes data(18);
    // Offsets relative to 61000; the length 1701 is the last offset plus one.
    const std::uint32_t offsets[] = {0, 850, 1700};
    for (std::size_t i = 0; i < 3; ++i)
        EncodeRecord(TBeatItemRec{offsets[i], 70}, MutableByteSpan(data).subspan(6 * i, 6));
    TMultiDataBlockHeader block;
    block.AddData(diBeat, 61000, 1701, data);
    TMemoryStream s;
    block.WriteExternal(s);
    const Bytes& b = s.Data();
    EXPECT_EQ(Slice(b, 9, 7), (Bytes{41, 0x48, 0xEE, 0, 0, 18, 0}));  // 61,000 = 0xEE48
    EXPECT_EQ(Slice(b, 16 + 6, 6), (Bytes{0x52, 0x03, 0, 0, 70, 0})); // 850
    // Position 9 is the item's start in a block written at offset 0.
    EXPECT_EQ(block.GetCueList()[0], (TCuePoint{diBeat, 61000, 1701, 9, 18}));

    s.SetPosition(16);
    // Offset 16 is the start of the item's data; the length read back equals the 1701 given to
    // AddData.
    EXPECT_EQ(ReadDataItemTimeLength(s, block.GetCueList()[0], 0, rmDirect), 1701);
}

TEST(ContainerLayout, CueIndexWithTwoLists) {
    TCueingData index;
    // The ECG list is written before the beat list, even though the beat cue is given first.
    index.AddCues(
        {{diBeat, 61000, 1701, 3LL << 30, 18}, {diEcg, 0, 100, 10249, 400}, {diEcg, 100, 50, 10665, 200}});
    TMemoryStream s;
    index.WriteExternal(s);
    EXPECT_EQ(index.GetSize(), 0); // a fresh index keeps Size 0

    // The index header (8 bytes), an ECG list of 13 + 32 and a beat list of 13 + 16, 82 bytes in
    // all.
    TGoldenBytes g(8 + 13 + 32 + 13 + 16);
    g.tag(0, 0x25, 0);
    g.u8(7, 2);
    g.tag(8, 0x26, 13 + 32);
    g.raw(15, {13, 32});
    g.u32(17, 2);
    g.u32(21, 0);
    g.u32(25, 100);
    g.i64(29, 10249);
    g.u32(37, 100);
    g.u32(41, 50);
    g.i64(45, 10665);
    g.tag(53, 0x26, 13 + 16);
    g.raw(60, {13, 41});
    g.u32(62, 1);
    g.u32(66, 61000);
    g.u32(70, 1701);
    g.i64(74, 3LL << 30); // past 2 GiB: kept in 64 bits
    EXPECT_TRUE(SameBytes(s.Data(), g.b));

    TCueingData back;
    s.SetPosition(0);
    back.ReadExternal(s);
    ASSERT_NE(back.CuesByType(diEcg), nullptr);
    ASSERT_NE(back.CuesByType(diBeat), nullptr);
    EXPECT_EQ(back.CuesByType(diResp), nullptr);
    EXPECT_EQ(back.CuesByType(diEcg)->CuesList(),
              (TCuePointList{{diEcg, 0, 100, 10249, 0}, {diEcg, 100, 50, 10665, 0}}));
    EXPECT_EQ(back.CuesByType(diBeat)->CuesList()[0].CuePosition, 3LL << 30);
}

TEST(ContainerLayout, Conclusion) {
    struct Case {
        std::u16string text;
        Bytes expected;
    };
    const Case cases[] = {
        {u"", {38, 0x30, 1, 11, 0, 0, 0, 0, 0, 0, 0}},
        {u"Ab", {38, 0x30, 1, 15, 0, 0, 0, 2, 0, 0, 0, 0, 'A', 0, 'b'}},
        {u"Я", {38, 0x30, 1, 13, 0, 0, 0, 1, 0, 0, 0, 0x04, 0x2F}},
    };
    for (const Case& k : cases) {
        TAdditionalInfo t;
        t.SetConclusion(U8(k.text));
        TMemoryStream s;
        t.WriteExternal(s);
        EXPECT_EQ(s.Data(), k.expected);
        TAdditionalInfo back;
        // A text set beforehand shows what a count of 0 in the file does to the existing
        // conclusion.
        back.SetConclusion("earlier");
        s.SetPosition(0);
        back.ReadExternal(s);
        EXPECT_EQ(back.Conclusion(), k.text.empty() ? "earlier" : U8(k.text)); // N = 0 keeps the text
    }
}
