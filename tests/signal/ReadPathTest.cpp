// The sample read path against a plain reader of the same bytes: the items of every
// data block decoded one by one, straight from the file (or item) bytes, then served
// channel by channel. Every channel window must come back the same.

#include "base/MemoryStream.h"
#include "signal/AdpcmDecoder.h"
#include "signal/BsecRecordFile.h"
#include "signal/SignalTable.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>

using namespace kestrova;
using kestrova::test::TempDir;
using kestrova::test::TRecordingShape;

namespace {

// The value the tables are told to serve where no block holds a window's start; the reference also
// pads decoded ADPCM channels with it.
constexpr std::int32_t cNoSignal = 32767;

// Time is the time count from bytes 1 to 4 of the item's 7-byte header; Data is the payload that
// follows that header.
struct TRefItem {
    std::int64_t Time;
    Bytes Data;
};

// Served is how many channels a reader asks for, Stored how many each item holds; the two differ
// only when four limb leads are rebuilt.
struct TRefLayout {
    std::int32_t Served;
    std::int32_t Stored;
    TEcgLeadSystem Leads;
    std::int32_t Method;
};

// GoogleTest calls this overload to name a TRefLayout parameter in failure messages.
void PrintTo(const TRefLayout& aLayout, std::ostream* aOut) {
    *aOut << aLayout.Served << " served of " << aLayout.Stored
          << (aLayout.Leads == esMonopolar ? " monopolar" : " bipolar") << ", method " << aLayout.Method;
}

// The items of one kind in the whole data blocks of a recording's bytes, in file order.
std::vector<TRefItem> ItemsOfKind(const Bytes& aFile, std::uint8_t aKind) {
    // Walks the file in 10,240-byte blocks, skipping the first one, and stops at the first block
    // whose leading bytes do not carry the expected marker and block size. Only whole blocks are
    // read, so a partly written tail is left out.
    std::vector<TRefItem> items;
    for (std::size_t block = 10'240; block + 10'240 <= aFile.size(); block += 10'240) {
        if (get_u8(aFile, block) != 38 || get_u8(aFile, block + 1) != 0x21 ||
            get_u32le(aFile, block + 3) != 10'240)
            break;
        // Items start 9 bytes into a block. The loop goes on only while a full 7-byte header still
        // fits in the block.
        for (std::size_t at = block + 9; at + 7 <= block + 10'240;) {
            const std::uint8_t kind = get_u8(aFile, at);
            // A zero kind byte ends the block's items.
            if (kind == 0) break;
            const std::size_t size = get_u16le(aFile, at + 5);
            if (kind == aKind)
                items.push_back({get_u32le(aFile, at + 1),
                                 Bytes(aFile.begin() + static_cast<std::ptrdiff_t>(at + 7),
                                       aFile.begin() + static_cast<std::ptrdiff_t>(at + 7 + size))});
            // The next item starts right after this one's payload, for example 116 bytes on for a
            // 100-byte payload.
            at += 7 + size;
        }
    }
    return items;
}

// The stored channels of one item, each as long as the item.
std::vector<TIntArray> StoredChannels(const TRefItem& aItem, const TRefLayout& aLayout) {
    const auto width = static_cast<std::size_t>(aLayout.Stored);
    std::vector<TIntArray> stored(width);
    if (aLayout.Method == rmAdpcm) {
        // Each channel has a 4-byte header and packs two samples per byte. For example, 2 channels
        // in 10 bytes give 2 * (10 - 8) / 2 = 2 samples each.
        const std::size_t length = 2 * (aItem.Data.size() - 4 * width) / width;
        const auto decoded = AdpcmDecodeChannelsBuf(aItem.Data, aLayout.Stored);
        for (std::size_t n = 0; n < width; ++n) {
            stored[n].assign(decoded[n].begin(), decoded[n].end());
            // The decoded length is forced to the one worked out from the item size: extra samples
            // are cut, and missing ones read as cNoSignal.
            stored[n].resize(length, cNoSignal);
        }
        return stored;
    }
    // Raw items hold interleaved little-endian int16 frames. A trailing partial frame is dropped
    // by the integer division. Sample i of channel n is at byte 2 * (n + i * width); for width 3,
    // frame 2 of channel 1 is at byte 14.
    const std::size_t frames = aItem.Data.size() / (2 * width);
    for (std::size_t n = 0; n < width; ++n)
        for (std::size_t i = 0; i < frames; ++i)
            stored[n].push_back(get_i16le(aItem.Data, 2 * (n + i * width)));
    return stored;
}

// Every served channel from time 0 to the end of the last item; no item reads as 0.
std::vector<TIntArray> ReferenceChannels(const std::vector<TRefItem>& aItems, const TRefLayout& aLayout) {
    // Rebuilt layouts serve every channel. Otherwise only channels the item actually stores can be
    // served, hence the min.
    const bool rebuilt = aLayout.Leads == esMonopolar && aLayout.Method != rmDirect;
    const auto served =
        static_cast<std::size_t>(rebuilt ? aLayout.Served : std::min(aLayout.Served, aLayout.Stored));
    std::vector<TIntArray> out(served);
    for (const TRefItem& item : aItems) {
        const std::vector<TIntArray> stored = StoredChannels(item, aLayout);
        // Every stored channel of an item has the same length, so channel 0 stands for all.
        const std::size_t length = stored[0].size();
        for (std::size_t ch = 0; ch < served; ++ch) {
            TIntArray& to = out[ch];
            // Items must arrive in ascending, non-overlapping time. The channel's size is the next
            // free time count.
            EXPECT_LE(to.size(), static_cast<std::size_t>(item.Time)) << "items overlap";
            // Any gap before the item is filled with 0, the value a stretch without data reads as.
            to.resize(static_cast<std::size_t>(item.Time), 0);
            for (std::size_t i = 0; i < length; ++i) {
                std::int64_t v = 0;
                if (!rebuilt) {
                    v = stored[ch][i];
                    // Only direct coding maps the reserved value 32766 to 0. Rebuilt channels keep
                    // it as stored.
                    if (aLayout.Method == rmDirect && v == 32766) v = 0;
                } else if (ch < 2 || ch >= 6) {
                    // Channels 0 and 1 are stored channels 0 and 1. Served channel 6 and up come
                    // from stored channel ch - 4, so served 6 is stored 2 and served 11 is stored
                    // 7.
                    v = stored[ch < 2 ? ch : ch - 4][i];
                } else {
                    // Channels 2 to 5 are derived from channels 0 and 1 and clamped to the int16
                    // range, since the derived value can leave it.
                    v = std::clamp<std::int64_t>(kestrova::test::DerivedLead(static_cast<std::int32_t>(ch),
                                                                             stored[0][i], stored[1][i]),
                                                 -32'768, 32'767);
                }
                to.push_back(static_cast<std::int32_t>(v));
            }
        }
    }
    return out;
}

// What a window of one channel must read: OutOfSignal when nothing holds its start,
// else the values up to the end of the signal.
TIntArray ExpectedWindow(const TIntArray& aChannel, std::int64_t aStart, std::int32_t aLength) {
    const auto size = static_cast<std::int64_t>(aChannel.size());
    // A start outside the channel gives a full-length window of cNoSignal.
    if (aStart < 0 || aStart >= size) return TIntArray(static_cast<std::size_t>(aLength), cNoSignal);
    // A start inside gives a window cut short at the signal's end. With 9,000 samples, a start of
    // 8,999 and a length of 7 give one value.
    const std::int64_t end = std::min(size, aStart + aLength);
    return TIntArray(aChannel.begin() + aStart, aChannel.begin() + end);
}

using TReadWindow =
    std::function<TIntArray(std::int32_t aChannel, std::int64_t aStart, std::int32_t aLength)>;

// Windows of every channel that start before, in and after the signal, straddle items
// and run past the end, read forwards and then backwards.
void ExpectSameWindows(const TReadWindow& aRead, const std::vector<TIntArray>& aReference) {
    // Channel 0 gives the size for all channels; ReferenceChannels makes them all the same length.
    ASSERT_FALSE(aReference.empty());
    const auto size = static_cast<std::int64_t>(aReference[0].size());
    std::vector<std::pair<std::int64_t, std::int32_t>> windows;
    // These 6 starts times 4 lengths give 24 edge windows: before the signal, at its first
    // samples, inside it, at its last sample and just past it, each also running past the end.
    for (const std::int64_t start :
         {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, size / 3, size - 1, size})
        for (const std::int32_t length : {1, 7, 333, static_cast<std::int32_t>(size) + 10})
            windows.emplace_back(start, length);
    // Strides of 997 forwards and 1,303 backwards do not line up with item lengths, so windows
    // straddle items in both reading directions.
    for (std::int64_t start = 0; start < size; start += 997)
        windows.emplace_back(start, 1'500);
    for (std::int64_t start = size - 1; start >= 0; start -= 1'303)
        windows.emplace_back(start, 250);
    for (const auto& [start, length] : windows)
        for (std::size_t ch = 0; ch < aReference.size(); ++ch)
            ASSERT_EQ(aRead(static_cast<std::int32_t>(ch), start, length),
                      ExpectedWindow(aReference[ch], start, length))
                << "channel " << ch << ", window " << start << " + " << length;
}

Bytes FileBytes(const std::filesystem::path& aPath) {
    // Loads the whole file into memory, so the reference reads the same bytes the reader does.
    TMemoryStream s;
    s.LoadFromFile(aPath);
    return s.Data();
}

TRefLayout LayoutOf(const TRecordingShape& aShape) {
    const bool rebuilt = aShape.Leads == esMonopolar && aShape.Method != rmDirect;
    // When rebuilt, four limb leads are not stored. For example, 12 channels are served from 8
    // stored.
    return {aShape.Channels, rebuilt ? aShape.Channels - 4 : aShape.Channels, aShape.Leads, aShape.Method};
}

TReadWindow ReaderOf(TBsecRecordFile& aFile) {
    // The lambda holds aFile by reference, so the file must outlive it. The start is narrowed
    // because GetEcgChannelBuf takes an int32 start.
    return [&aFile](std::int32_t aChannel, std::int64_t aStart, std::int32_t aLength) {
        return aFile.GetEcgChannelBuf(aChannel, static_cast<std::int32_t>(aStart), aLength);
    };
}

class ReadPath : public testing::TestWithParam<TRecordingShape> {};

} // namespace

TEST_P(ReadPath, ServesWhatTheFileHoldsWithAndWithoutIndex) {
    const TRecordingShape shape = GetParam();
    TempDir dir;
    const auto path = dir / "rec.zar";
    // The reference is built from the raw bytes, independently of the reader under test.
    kestrova::test::WriteTestRecording(path, shape, 9'000);
    const std::vector<TIntArray> reference =
        ReferenceChannels(ItemsOfKind(FileBytes(path), diEcg), LayoutOf(shape));
    // The reference timeline starts at time 0 and must cover all 9,000 samples written.
    ASSERT_EQ(reference[0].size(), 9'000u);
    for (const bool stripped : {false, true}) {
        SCOPED_TRACE(stripped ? "without index" : "with index");
        // Each shape is read both from the file as written and from a copy without its cue index.
        // The index-free copy forces the reader to find its blocks without the index.
        TBsecRecordFile f(stripped ? kestrova::test::StripCueIndex(path, dir) : path, rfmRead);
        // Confirms that stripping removed the index, so both passes really test different paths.
        ASSERT_EQ(f.HasCueIndex(), !stripped);
        ExpectSameWindows(ReaderOf(f), reference);
    }
}

TEST_P(ReadPath, ServesWhatAFileBeingWrittenHolds) {
    const TRecordingShape shape = GetParam();
    TempDir dir;
    const auto path = dir / "growing.zar";
    std::unique_ptr<TBsecRecordFile> reader;
    std::int32_t compared = 0;
    // The callback runs while the recording is being written. Every 1,000 samples, the reader
    // re-reads the grown stream and is compared against a reference built from the same bytes at
    // that moment.
    kestrova::test::WriteTestRecording(path, shape, 6'000, true, [&](TBsecRecordFile&, std::int64_t written) {
        if (written % 1'000 != 0) return;
        // The reader is opened lazily, once the file exists.
        if (!reader) reader = std::make_unique<TBsecRecordFile>(path, rfmRead);
        reader->StreamUpdated();
        const auto reference = ReferenceChannels(ItemsOfKind(FileBytes(path), diEcg), LayoutOf(shape));
        // Skips checkpoints where no whole data block has been written yet.
        if (reference.empty() || reference[0].empty()) return;
        // EcgLength is the last time count, which is inclusive, hence the + 1.
        ASSERT_EQ(reader->EcgLength() + 1, static_cast<std::int64_t>(reference[0].size()));
        ExpectSameWindows(ReaderOf(*reader), reference);
        ++compared;
    });
    // Requires at least three real comparisons, so the test cannot pass without checking anything.
    EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadPath, testing::ValuesIn(kestrova::test::TestRecordingShapes()));

namespace {

// Items as recorders write them, one per file data block, most filling it and every
// fourth short: gaps in time between some, the reserved value, values at the ends of
// the range, and ADPCM coding.
struct TCodedItems {
    TRefLayout Layout;
    std::vector<TRefItem> Items;
    TMemoryStream File;
    TCuePointList Cues;

    TCodedItems(const TRefLayout& aLayout, std::uint32_t aSeed) : Layout(aLayout) {
        // The fixed seed makes each layout's items, gaps and values the same on every run.
        std::mt19937 gen(aSeed);
        const auto width = static_cast<std::size_t>(aLayout.Stored);
        std::int64_t time = 40; // the table opens with a stretch without data
        // Room left for item data in a block after the 9-byte block header and the 7-byte item
        // header: 10,224 bytes.
        constexpr std::size_t cRoom = 10'240 - 9 - 7;
        for (std::int32_t k = 0; k < 24; ++k) {
            // Every fourth item is short.
            const bool full = k % 4 != 3;
            Bytes data;
            if (aLayout.Method == rmAdpcm) {
                const std::size_t perChannel =
                    full ? (cRoom - 4 * width) / width - gen() % 20 : 50 + gen() % 400;
                data.resize(4 * width + perChannel * width);
                for (std::size_t n = 0; n < width; ++n) {
                    // Each channel header holds a big-endian int16 at offset 0 and a byte below 89
                    // at offset 2; offset 3 stays 0.
                    put_i16be(data, 4 * n, static_cast<std::int16_t>(gen()));
                    put_u8(data, 4 * n + 2, static_cast<std::uint8_t>(gen() % 89));
                }
                for (std::size_t i = 4 * width; i < data.size(); ++i)
                    data[i] = static_cast<std::uint8_t>(gen());
            } else {
                // Full raw items hold 10,224 / (2 * width) frames, less 0 to 19; for 3 channels
                // that is 1,704 less 0 to 19. Short items hold 100 to 399 frames.
                const std::size_t frames = full ? cRoom / (2 * width) - gen() % 20 : 100 + gen() % 300;
                const std::int16_t special[] = {32766, 32767, -32768, 0};
                for (std::size_t i = 0; i < frames * width; ++i) {
                    // About one value in five is the reserved value, the out-of-signal value, an
                    // end of the int16 range or zero. The rest lie in -2,000 to 2,000.
                    const std::int16_t v = gen() % 5 == 0 ? special[gen() % 4]
                                                          : static_cast<std::int16_t>(gen() % 4'001 - 2'000);
                    data.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                }
            }
            // Each item sits right after the block header of its own block, with block 0 skipped,
            // in the layout ItemsOfKind walks.
            const std::int64_t pos = 10'240 * (k + 1) + 9;
            Bytes item(7);
            put_u8(item, 0, diEcg);
            put_u32le(item, 1, static_cast<std::uint32_t>(time));
            put_u16le(item, 5, static_cast<std::uint16_t>(data.size()));
            item.insert(item.end(), data.begin(), data.end());
            File.SetPosition(pos);
            File.WriteBuffer(item);
            Items.push_back({time, data});
            // The cue's length is taken from StoredChannels, so the table under test and the
            // reference agree on each item's span.
            const auto length = static_cast<std::int64_t>(StoredChannels(Items.back(), aLayout)[0].size());
            Cues.push_back(TCuePoint{diEcg, static_cast<std::int32_t>(time),
                                     static_cast<std::int32_t>(length), pos,
                                     static_cast<std::int32_t>(data.size())});
            // Every third item leaves a gap before the next.
            time += length + (k % 3 == 2 ? 1 + static_cast<std::int64_t>(gen() % 300) : 0);
        }
    }

    void SetUp(TEcgSignalTable& aTable) {
        // The table keeps a pointer to File, so this TCodedItems must outlive the table.
        aTable.SetChannelCount(Layout.Served);
        aTable.SetDataChannelCount(Layout.Stored);
        aTable.SetLeadSystem(Layout.Leads);
        aTable.SetReconstructionMethod(Layout.Method);
        aTable.SetOutOfSignal(cNoSignal);
        aTable.SetStream(&File);
    }
};

TReadWindow ReaderOf(TEcgSignalTable& aTable) {
    return [&aTable](std::int32_t aChannel, std::int64_t aStart, std::int32_t aLength) {
        TIntArray out;
        // Each call fills a fresh array, so no values carry over from an earlier window.
        aTable.GetChannelBuf(out, aChannel, aStart, aLength);
        return out;
    };
}

class CodedItems : public testing::TestWithParam<TRefLayout> {};

} // namespace

TEST_P(CodedItems, ServeWhatTheyHoldFromAnIndexOrGrownBlockByBlock) {
    TCodedItems items(GetParam(), 7);
    // Both building methods below are checked against the same reference.
    const std::vector<TIntArray> reference = ReferenceChannels(items.Items, items.Layout);
    {
        SCOPED_TRACE("from an index");
        TEcgSignalTable t;
        items.SetUp(t);
        // First pass: the whole table is built at once from the cue list.
        t.BuildSignalTable(items.Cues);
        ExpectSameWindows(ReaderOf(t), reference);
    }
    {
        SCOPED_TRACE("grown block by block");
        TEcgSignalTable t;
        items.SetUp(t);
        for (std::size_t k = 0; k < items.Cues.size(); ++k)
            t.UpdateSignalTable({items.Cues[k]}, static_cast<std::int32_t>(k));
        ExpectSameWindows(ReaderOf(t), reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CodedItems,
    testing::Values(TRefLayout{3, 3, esBipolar, rmDirect}, TRefLayout{12, 12, esMonopolar, rmDirect},
                    TRefLayout{1, 1, esBipolar, rmDirect}, TRefLayout{12, 8, esMonopolar, rmIiiAvDrop},
                    TRefLayout{2, 2, esBipolar, rmAdpcm}, TRefLayout{12, 8, esMonopolar, rmAdpcm}));

TEST(ReadPath, BytesReadAheadNeverOutliveTheStream) {
    // Reading the first items forwards also reads some behind them; the stream then
    // changes, as when a recording is reopened after a header update, and the items not
    // loaded yet must come from it.
    TCodedItems items(TRefLayout{3, 3, esBipolar, rmDirect}, 11);
    TEcgSignalTable t;
    items.SetUp(t);
    t.BuildSignalTable(items.Cues);
    // Reading [0, fifth) loads the first four items, and possibly bytes read ahead beyond them.
    const std::int64_t fifth = items.Cues[4].CueTime;
    ASSERT_EQ(
        ReaderOf(t)(0, 0, static_cast<std::int32_t>(fifth)),
        ExpectedWindow(ReferenceChannels(items.Items, items.Layout)[0], 0, static_cast<std::int32_t>(fifth)));

    // The same seed gives the same cues, times and sizes. Flipping bits with XOR keeps every size,
    // so the cues still fit the changed data.
    TCodedItems other(TRefLayout{3, 3, esBipolar, rmDirect}, 11);
    for (TRefItem& item : other.Items)
        for (std::uint8_t& b : item.Data)
            b = static_cast<std::uint8_t>(b ^ 0x5A);
    for (std::size_t k = 0; k < other.Items.size(); ++k) {
        // Rewrites only the payload, past the 7-byte item header.
        other.File.SetPosition(other.Cues[k].CuePosition + 7);
        other.File.WriteBuffer(other.Items[k].Data);
    }
    t.SetStream(&other.File);
    const std::vector<TIntArray> changed = ReferenceChannels(other.Items, other.Layout);
    // The window runs from the fifth item to the end of the signal.
    const auto rest = static_cast<std::int32_t>(changed[0].size()) - static_cast<std::int32_t>(fifth);
    // Values must come from the new stream. Any bytes read ahead from the old stream must not be
    // served.
    for (std::int32_t ch = 0; ch < 3; ++ch)
        EXPECT_EQ(ReaderOf(t)(ch, fifth, rest),
                  ExpectedWindow(changed[static_cast<std::size_t>(ch)], fifth, rest));
}
