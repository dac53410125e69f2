/*
 * Checks signal tables that map time counts to blocks backed by items in a stream. The tables are
 * built from cue points or grown one file block at a time, and serve channel windows. ItemFile
 * writes items with 7-byte headers into a memory stream at chosen positions. The OneChannel and
 * Growing fixtures wire a one-channel table to that stream, and each test reads back through
 * GetChannelBuf and inspects the table's blocks. The cases cover stretches without data, the
 * out-of-signal value, the reserved value, rebuilt limb leads, ADPCM, quality and event tables,
 * read failures, and the limit of 1,001 loaded blocks.
 */
#include "signal/SignalTable.h"
#include "base/Debug.h"
#include "base/MemoryStream.h"

#include <gtest/gtest.h>

#include <map>

using namespace kestrova;

namespace {

// A file image with items placed at chosen positions: each item is its 7-byte header
// (kind, time, size) followed by the data.
class ItemFile {
public:
    // Returns the position written to, so a cue can point at the item's header.
    std::int64_t Put(std::int64_t pos, std::uint8_t kind, std::uint32_t time, const Bytes& data) {
        Bytes item(7);
        put_u8(item, 0, kind);
        put_u32le(item, 1, time);
        put_u16le(item, 5, static_cast<std::uint16_t>(data.size()));
        item.insert(item.end(), data.begin(), data.end());
        fStream.SetPosition(pos);
        fStream.WriteBuffer(item);
        return pos;
    }
    TMemoryStream& Stream() { return fStream; }

private:
    TMemoryStream fStream;
};

// Frames are written channel by channel as interleaved little-endian int16 values.
Bytes Frames16(const std::vector<std::vector<std::int16_t>>& frames) {
    Bytes out;
    TByteWriter w(out);
    for (const auto& f : frames)
        for (std::int16_t v : f)
            w.i16le(v);
    return out;
}

// Kind 32 and a data size of 0 unless one is given.
TCuePoint Cue(std::int32_t time, std::int32_t length, std::int64_t pos, std::int32_t dataSize = 0) {
    return TCuePoint{32, time, length, pos, dataSize};
}

TIntArray Read(TSignalTableD& t, std::int32_t ch, std::int64_t start, std::int32_t len) {
    TIntArray out;
    t.GetChannelBuf(out, ch, start, len);
    return out;
}

// Every neighbouring pair of blocks joins and every block has a length.
void ExpectWellFormed(TSignalTableD& t) {
    for (std::int32_t i = 0; i < t.BlockCount(); ++i) {
        EXPECT_GT(t.Block(i).TimeLength, 0) << i;
        if (i > 0) {
            // Blocks tile time with no gap or overlap: a block starts one past the previous
            // block's inclusive finish.
            EXPECT_EQ(t.Block(i).StartTimeCount, t.Block(i - 1).FinishTimeCount() + 1) << i;
        }
    }
}

struct OneChannel : testing::Test {
    ItemFile file;
    TSignalTableD table;
    void SetUp() override {
        table.SetChannelCount(1);
        table.SetDataChannelCount(1);
        // Windows whose start no block holds read as 32767.
        table.SetOutOfSignal(32767);
        table.SetStream(&file.Stream());
    }
};

} // namespace

TEST_F(OneChannel, StretchesOutsideAndPastTheTable) {
    const auto pos = file.Put(10'240, 33, 500, Frames16({{1}, {2}, {32766}, {4}}));
    // One item at time 500 gives two blocks. Block 0 is a stretch without data from 0 to 499; it
    // is defined but has no file position. Block 1 holds the item from 500 to 503.
    table.BuildSignalTable({Cue(500, 4, pos)});
    ASSERT_EQ(table.BlockCount(), 2);
    EXPECT_TRUE(table.Block(0).Defined);
    EXPECT_EQ(table.Block(0).FilePosition, 0);
    EXPECT_EQ(table.StartTimeCount(), 0);
    EXPECT_EQ(table.FinishTimeCount(), 503);

    EXPECT_EQ(Read(table, 0, 0, 100), TIntArray(100, 0));              // a stretch without data
    EXPECT_EQ(Read(table, 0, -10, 20), TIntArray(20, 32767));          // no block holds the start
    // 498 and 499 read 0 from the stretch, then the four samples follow. The window stops at 503,
    // so 6 values come back rather than 10.
    EXPECT_EQ(Read(table, 0, 498, 10), (TIntArray{0, 0, 1, 2, 0, 4})); // 32766 reads as 0; short at the end
    EXPECT_EQ(Read(table, 0, 600, 5), TIntArray(5, 32767));            // entirely after the table
    EXPECT_TRUE(Read(table, 1, 500, 5).empty());                       // no such channel
}

TEST_F(OneChannel, NeverWritesMoreThanTheBufferHolds) {
    const auto pos = file.Put(10'240, 33, 0, Frames16({{1}, {2}, {3}, {4}}));
    table.BuildSignalTable({Cue(0, 4, pos)});
    std::int16_t buf[3] = {-1, -1, -1};
    // The buffer size of 2 limits the count, and the third slot stays untouched.
    EXPECT_EQ(table.GetChannelBuf(0, 0, 4, buf, 2), 2);
    EXPECT_EQ(buf[2], -1);
    EXPECT_EQ(table.GetChannelBuf(0, 100, 4, buf, 2), 2); // outside too
    EXPECT_EQ(buf[2], -1);
}

TEST_F(OneChannel, ReadsAcrossBlocksAndOutOfOrderCues) {
    const auto a = file.Put(10'240, 33, 0, Frames16({{1}, {2}}));
    const auto b = file.Put(20'480, 33, 2, Frames16({{3}, {4}, {5}}));
    const auto c = file.Put(30'720, 33, 10, Frames16({{9}}));
    // Cues come in any order; overlapping and empty ones are passed over.
    table.BuildSignalTable({Cue(10, 1, c), Cue(2, 3, b), Cue(0, 2, a), Cue(3, 5, a), Cue(7, 0, a)});
    ExpectWellFormed(table);
    EXPECT_EQ(Read(table, 0, 0, 11), (TIntArray{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 9}));
}

TEST_F(OneChannel, HostileLengthsLoadNothingAndAllocateNothing) {
    const auto pos = file.Put(10'240, 33, 0, Frames16({{1}, {2}}));
    // The length of 2,000,000,000 samples is rejected, and no block is loaded.
    table.BuildSignalTable({Cue(0, 2'000'000'000, pos)});
    EXPECT_TRUE(Read(table, 0, 0, 10).empty());
    EXPECT_EQ(table.LoadedBlockCount(), 0);
    // Rebuilding replaces the table. The item holds only 2 frames, so loading 5 fails and the read
    // gives nothing.
    table.BuildSignalTable({Cue(0, 5, pos)}); // longer than the item: a short read
    EXPECT_TRUE(Read(table, 0, 0, 5).empty());
}

TEST(SignalTable, ChannelCountMustBeAssigned) {
    TSignalTableD t;
    // With cues to place and no channel count set, both building calls throw.
    EXPECT_THROW(t.BuildSignalTable({Cue(0, 1, 10'240)}), EKestrovaError);
    EXPECT_THROW(t.UpdateSignalTable({Cue(0, 1, 10'240)}, 0), EKestrovaError);
    t.BuildSignalTable({}); // nothing to place: no error
}

namespace {

class FailingStream : public TMemoryStream {
public:
    // Every read throws, as a failing disk would.
    std::int64_t Read(void*, std::int64_t) override { throw EStreamError("disk gone"); }
};

} // namespace

TEST(SignalTable, AReadErrorIsNeverServedAsSignal) {
    FailingStream s;
    TSignalTableD t;
    t.SetChannelCount(1);
    t.SetDataChannelCount(1);
    t.SetOutOfSignal(32767);
    t.SetStream(&s);
    // The window's first block is a stretch without data, then the failing one.
    t.BuildSignalTable({Cue(4, 4, 20'480)});
    std::string logged;
    // The sink is swapped to capture the logged error and restored afterwards, so later tests keep
    // the old sink.
    const TDebugSink old = SetDebugSink([&](std::string_view line) { logged = line; });
    // The two samples from the failing block read as out-of-signal, not as stale or zero values.
    EXPECT_EQ(Read(t, 0, 2, 4), (TIntArray{0, 0, 32767, 32767}));
    SetDebugSink(old);
    EXPECT_EQ(logged, "GetChannelBuf Exception disk gone");
}

TEST(EcgSignalTable, RebuildsTheLimbLeadsFromIAndII) {
    ItemFile file;
    TEcgSignalTable t;
    t.SetChannelCount(12);
    t.SetDataChannelCount(8);
    t.SetReconstructionMethod(rmIiiAvDrop);
    t.SetLeadSystem(esMonopolar);
    t.SetStream(&file.Stream());
    const auto pos = file.Put(10'240, 32, 0,
                              Frames16({{1000, 1500, 10, 11, 12, 13, 14, 15},
                                        {32766, 32767, 1, 2, 3, 4, 5, 32766},
                                        {-32768, 32767, 0, 0, 0, 0, 0, 0}}));
    // Eight stored channels serve twelve. Channels 0 and 1 pass through, channels 6 to 11 come
    // from stored channels 2 to 7, and channels 2 to 5 are derived.
    t.BuildSignalTable({Cue(0, 3, pos)});
    // Worked numbers for the first frame (I = 1000, II = 1500): 1500 - 1000 = 500, -(1000 + 1500)
    // / 2 = -1250, 1000 - 1500 / 2 = 250, and 1500 - 1000 / 2 = 1000. In the third frame the
    // derived values clamp to -32768 or 32767. Rebuilt channels keep 32766 as stored.
    const std::vector<TIntArray> expected = {{1000, 32766, -32768},
                                             {1500, 32767, 32767},
                                             {500, 1, 32767},
                                             {-1250, -32766, 0},
                                             {250, 16382, -32768},
                                             {1000, 16384, 32767},
                                             {10, 1, 0},
                                             {11, 2, 0},
                                             {12, 3, 0},
                                             {13, 4, 0},
                                             {14, 5, 0},
                                             {15, 32766, 0}};
    for (std::int32_t ch = 0; ch < 12; ++ch)
        EXPECT_EQ(Read(t, ch, 0, 3), expected[static_cast<std::size_t>(ch)]) << ch;
}

TEST(EcgSignalTable, DirectChannelsMapTheReservedValue) {
    ItemFile file;
    TEcgSignalTable t;
    t.SetChannelCount(2);
    t.SetDataChannelCount(2);
    t.SetLeadSystem(esBipolar);
    t.SetStream(&file.Stream());
    const auto pos = file.Put(10'240, 32, 0, Frames16({{32766, 5}, {7, 32766}}));
    // The length comes from the data size: 8 bytes over 2 bytes times 2 channels gives 2 frames.
    t.BuildSignalTable({Cue(0, 0, pos, 8)}); // length from the item size
    EXPECT_EQ(Read(t, 0, 0, 2), (TIntArray{0, 7}));
    EXPECT_EQ(Read(t, 1, 0, 2), (TIntArray{5, 0}));
}

TEST(EcgSignalTable, DecodesAdpcmItems) {
    ItemFile file;
    TEcgSignalTable t;
    t.SetChannelCount(2);
    t.SetDataChannelCount(2);
    t.SetReconstructionMethod(rmAdpcm);
    t.SetLeadSystem(esBipolar);
    t.SetStream(&file.Stream());
    const Bytes data{0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x70, 0x8F};
    // Two 4-byte channel headers leave 2 bytes, two samples per byte, shared by 2 channels: 2 *
    // (10 - 8) / 2 = 2.
    EXPECT_EQ(t.GetTimeLength(Cue(0, 0, 0, static_cast<std::int32_t>(data.size()))), 2);
    const auto pos = file.Put(10'240, 32, 0, data);
    t.BuildSignalTable({Cue(0, 2, pos)});
    EXPECT_EQ(Read(t, 0, 0, 2), (TIntArray{11, 13}));
    EXPECT_EQ(Read(t, 1, 0, 2), (TIntArray{1000, 989}));
}

TEST(ElQualitySignalTable, NineBytesPerSecond) {
    ItemFile file;
    TElQualitySignalTable t;
    t.SetChannelCount(9);
    t.SetDataChannelCount(9);
    t.SetStream(&file.Stream());
    // Each second is 9 bytes, one per channel, so channel c reads bytes c and 9 + c.
    Bytes data{0, 1, 2, 3, 4, 5, 6, 7, 255, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(t.GetTimeLength(Cue(0, 0, 0, 18)), 2);
    // A size of 10,240 gives no length.
    EXPECT_EQ(t.GetTimeLength(Cue(0, 0, 0, 10'240)), 0);
    const auto pos = file.Put(10'240, 39, 0, data);
    t.BuildSignalTable({Cue(0, 2, pos)});
    // Byte 255 reads as 255, not as a negative value.
    EXPECT_EQ(Read(t, 8, 0, 2), (TIntArray{255, 18}));
    EXPECT_EQ(Read(t, 1, 0, 2), (TIntArray{1, 11}));
}

TEST_F(OneChannel, KeepsAtMostAThousandAndOneBlocksLoaded) {
    TCuePointList cues;
    for (std::int32_t i = 0; i < 1002; ++i)
        cues.push_back(Cue(i, 1,
                           file.Put(10'240 * (i + 1), 33, static_cast<std::uint32_t>(i),
                                    Frames16({{static_cast<std::int16_t>(i)}}))));
    table.BuildSignalTable(cues);
    for (std::int32_t i = 0; i < 1001; ++i)
        ASSERT_EQ(Read(table, 0, i, 1), TIntArray{i});
    // Reading the first 1,001 blocks loads each of them, reaching the limit.
    EXPECT_EQ(table.LoadedBlockCount(), 1001);
    EXPECT_TRUE(table.Block(0).Loaded);
    // Loading one more evicts block 0, the first one read, and keeps the count at 1,001.
    EXPECT_EQ(Read(table, 0, 1001, 1), TIntArray{1001});
    EXPECT_EQ(table.LoadedBlockCount(), 1001);
    EXPECT_FALSE(table.Block(0).Loaded);
    EXPECT_TRUE(table.Block(1).Loaded);
}

TEST(EcgSignalTable, ReadingEndToEndHoldsNoMoreThanTheLoadedBlocks) {
    // 1,500 items of 40 three-channel frames, read front to back in windows that
    // straddle items, every channel, as a viewer pages through a recording.
    ItemFile file;
    TEcgSignalTable t;
    t.SetChannelCount(3);
    t.SetDataChannelCount(3);
    t.SetLeadSystem(esBipolar);
    t.SetStream(&file.Stream());
    constexpr std::int32_t cItems = 1'500;
    constexpr std::int32_t cFrames = 40;
    // 40 frames times 3 channels times 2 bytes gives 240 bytes per item. Items are packed back to
    // back, 247 bytes apart including the header.
    constexpr std::int64_t cBlockBytes = cFrames * 3 * 2;
    TCuePointList cues;
    for (std::int32_t i = 0; i < cItems; ++i) {
        std::vector<std::vector<std::int16_t>> frames;
        for (std::int32_t k = 0; k < cFrames; ++k) {
            const auto v = static_cast<std::int16_t>((i * cFrames + k) % 30'000);
            frames.push_back({v, static_cast<std::int16_t>(-v), static_cast<std::int16_t>(v / 2)});
        }
        const auto time = static_cast<std::uint32_t>(i * cFrames);
        cues.push_back(
            Cue(i * cFrames, cFrames, file.Put(10'240 + i * (cBlockBytes + 7), 32, time, Frames16(frames))));
    }
    t.BuildSignalTable(cues);
    // Windows of 130 samples straddle the 40-sample items. 60,000 samples in all means more than
    // 1,001 blocks, so eviction must happen.
    for (std::int32_t start = 0; start < cItems * cFrames; start += 130) {
        for (std::int32_t ch = 0; ch < 3; ++ch) {
            const TIntArray got = Read(t, ch, start, 130);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(std::min(130, cItems * cFrames - start)));
            // Values wrap at 30,000, and only the first sample of each window is checked.
            const std::int32_t v = start % 30'000;
            ASSERT_EQ(got[0], ch == 0 ? v : ch == 1 ? -v : v / 2) << start;
        }
        ASSERT_LE(t.HeldBlockCount(), 1'001) << start;
    }
    EXPECT_EQ(t.PeakHeldBlockCount(), 1'001);
    EXPECT_EQ(t.LoadedBlockCount(), 1'001);
    // Storage is rounded up a little per block, never kept for an unloaded one.
    EXPECT_LE(t.HeldBytes(), 1'001 * 2 * cBlockBytes);
    // At 1,001 loaded blocks of 240 bytes, the storage held lies between 1,001 times 240 bytes and
    // twice that.
    EXPECT_GE(t.HeldBytes(), 1'001 * cBlockBytes);
}

TEST(EventTables, ButtonsAtTheWindowEndAreIncluded) {
    ItemFile file;
    TButtonTable t;
    t.SetChannelCount(1);
    t.SetDataChannelCount(1);
    t.SetStream(&file.Stream());
    Bytes offsets;
    TByteWriter w(offsets);
    for (int o : {0, 500, 1000})
        w.u16le(static_cast<std::uint16_t>(o));
    // The offsets are counted from the item's time, so buttons fall at 2000, 2500 and 3000.
    const auto pos = file.Put(10'240, 38, 2000, offsets);
    t.BuildSignalTable({TCuePoint{38, 2000, 1001, pos, 0}});
    std::int32_t buf[8] = {};
    // The window 2500 + 500 includes its end, 3000. The buffer gets absolute times.
    EXPECT_EQ(t.GetChannelBuf(0, 2500, 500, buf, 8), 2);
    EXPECT_EQ(buf[0], 2500);
    EXPECT_EQ(buf[1], 3000);
    EXPECT_EQ(t.GetChannelBuf(0, 0, 10'000, buf, 2), 2);  // stops at the buffer's size
    // A window from -500 to 2500 still returns the buttons at 2000 and 2500.
    EXPECT_EQ(t.GetChannelBuf(0, -500, 3000, buf, 8), 2); // a window opening before the table
}

TEST(EventTables, BeatsCarryTimeAndRate) {
    ItemFile file;
    TBeatTable t;
    t.SetChannelCount(1);
    t.SetDataChannelCount(1);
    t.SetStream(&file.Stream());
    Bytes entries;
    TByteWriter w(entries);
    // Each beat is a u32 offset followed by a u16 rate: 6 bytes.
    for (auto [o, hr] : {std::pair{0u, 70}, {850u, 71}, {1700u, 72}}) {
        w.u32le(o);
        w.u16le(static_cast<std::uint16_t>(hr));
    }
    const auto pos = file.Put(10'240, 41, 61'000, entries);
    t.BuildSignalTable({TCuePoint{41, 61'000, 1701, pos, 0}});
    TBeat buf[4] = {};
    // The window's end, 62,700, is included, so all three beats come back.
    ASSERT_EQ(t.GetChannelBuf(0, 61'000, 1700, buf, 4), 3);
    EXPECT_EQ(buf[0], TBeat::Create(61'000, 70));
    EXPECT_EQ(buf[2], TBeat::Create(62'700, 72));
}

// Growing a table block by block, as for a file without cue index.
struct Growing : OneChannel {
    // Each file block maps to the single cue it holds. The loads vector records the order in which
    // blocks were loaded.
    std::map<std::int32_t, TCuePoint> fileBlocks; // file block -> its one cue
    std::vector<std::int32_t> loads;

    void AddBlock(std::int32_t k, std::int32_t time, std::int32_t length) {
        Bytes data;
        TByteWriter w(data);
        // Each sample equals its own time count, so a read shows where its values came from.
        for (std::int32_t i = 0; i < length; ++i)
            w.i16le(static_cast<std::int16_t>(time + i));
        // The item sits after the 9-byte block header of file block k, with block 0 skipped.
        const std::int64_t pos = 10'240 * (k + 1) + 9;
        file.Put(pos, 33, static_cast<std::uint32_t>(time), data);
        fileBlocks[k] = TCuePoint{33, time, length, pos, static_cast<std::int32_t>(data.size())};
    }
    void Load(std::int32_t k) {
        loads.push_back(k);
        // Passes k as the file block index, which placeholders record as their index range.
        table.UpdateSignalTable({fileBlocks.at(k)}, k);
    }
};

TEST_F(Growing, PlaceholdersAreExploredThroughTheHandler) {
    for (std::int32_t k = 0; k < 6; ++k)
        AddBlock(k, 100 * k, 100);
    // Loading only the last block leaves an undefined placeholder for time 0 to 499, standing for
    // file blocks 0 to 4.
    Load(5); // as a reader does first: the last block
    ASSERT_EQ(table.BlockCount(), 2);
    EXPECT_FALSE(table.Block(0).Defined);
    EXPECT_EQ(table.Block(0).StartBlockIndex, 0);
    EXPECT_EQ(table.Block(0).EndBlockIndex, 4);
    // Without a handler a placeholder is never taken for a stretch without data.
    EXPECT_TRUE(Read(table, 0, 250, 3).empty());

    table.SetOnLoadBlockTimePos([&](TSignalTable<std::int16_t>& t, std::int64_t pos) {
        // The loop loads blocks until the block holding the position is defined. For 250, file
        // block 250 / 100 = 2 is loaded, clamped into the placeholder's index range.
        while (auto* b = t.SearchBlockByTimeCount(pos)) {
            if (b->Defined) break;
            Load(std::clamp(static_cast<std::int32_t>(pos / 100), b->StartBlockIndex, b->EndBlockIndex));
        }
    });
    EXPECT_EQ(Read(table, 0, 250, 3), (TIntArray{250, 251, 252}));
    // Only block 2 was needed; the placeholder is split around it.
    EXPECT_EQ(loads, (std::vector<std::int32_t>{5, 2}));
    ExpectWellFormed(table);
    // Reading the whole span loads the remaining blocks through the handler.
    EXPECT_EQ(Read(table, 0, 0, 600).size(), 600u);
    EXPECT_EQ(Read(table, 0, 0, 600)[399], 399);
    ExpectWellFormed(table);
    // Loading a block that is already placed must leave the table unchanged.
    Load(3); // a block read again changes nothing
    ExpectWellFormed(table);
    EXPECT_EQ(table.BlockCount(), 6);
}

TEST_F(Growing, BlocksArrivingInOrderJoinWithoutPlaceholders) {
    for (std::int32_t k = 0; k < 3; ++k) {
        AddBlock(k, 100 * k, 100);
        Load(k);
    }
    ASSERT_EQ(table.BlockCount(), 3);
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(table.Block(i).Defined);
    // Three blocks of 100 samples from 0 end at 299, since the finish is inclusive.
    EXPECT_EQ(table.FinishTimeCount(), 299);
    EXPECT_TRUE(table.DebugCheckSignalTable());
}
