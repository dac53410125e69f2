/*
 * Checks two ways of reading a window of beats: ReadBeatPages requests fixed-size pages from a
 * reader, and ReadBeatWindows splits a long window into consecutive windows, asking a cancel
 * callback before each one. Every result is compared with reading the same window in a single
 * call. A reader may fill a caller's buffer or return a page array, and a page longer than
 * requested is an ERangeError. Full pages continue past the time of their last beat, so no beat is
 * returned twice.
 */
#include "signal/BeatPaging.h"
#include "base/Errors.h"
#include "signal/BsecRecordFile.h"
#include "support/FakeEcgSignal.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

// A reader over a fixed list of beats, in pages of at most aBufferLength, both window
// ends included, as the beat table and the library read them.
struct TListReader {
    TBeatArray Beats;
    int Calls = 0;
    // Both window ends are inclusive, and the end is summed in 64 bits so that a start near
    // INT32_MAX cannot overflow; a negative length gives an end below the start and returns
    // nothing. The earliest beats that fit the buffer are kept.
    std::int32_t operator()(std::int32_t aStart, std::int32_t aLength, TBeat* aBuffer,
                            std::int32_t aBufferLength) {
        ++Calls;
        std::int32_t n = 0;
        for (const TBeat& b : Beats)
            if (b.Time >= aStart && std::int64_t{b.Time} <= std::int64_t{aStart} + aLength &&
                n < aBufferLength)
                aBuffer[n++] = b;
        return n;
    }
    // The same page as an array.
    TBeatArray Page(std::int32_t aStart, std::int32_t aLength, std::int32_t aPageSize) {
        // Allocates a full page, then shrinks it to the number of beats the reader filled in.
        TBeatArray page(static_cast<std::size_t>(aPageSize));
        page.resize(static_cast<std::size_t>((*this)(aStart, aLength, page.data(), aPageSize)));
        return page;
    }
};

// Every beat gets the same second value, 60, so beats differ only by time.
TBeatArray Times(std::initializer_list<std::int32_t> times) {
    TBeatArray out;
    for (std::int32_t t : times)
        out.push_back(TBeat::Create(t, 60));
    return out;
}

} // namespace

TEST(BeatPaging, FullPagesContinueFromTheirLastBeatWithoutRepeats) {
    struct Case {
        const char* Name;
        TBeatArray Beats;
        std::int32_t Start, Length;
        TBeatArray Expected;
    };
    // All cases use pages of 3. For example, in "a full page at one time", 5,5,5 fills the first
    // page entirely at time 5, so reading moves on past 5; the two remaining 5s are skipped,
    // giving 5,5,5,9 instead of looping forever.
    const Case cases[] = {
        {"page ends between times", Times({0, 10, 20, 30, 40, 50, 60}), 0, 100,
         Times({0, 10, 20, 30, 40, 50, 60})},
        {"page ends inside a run of one time", Times({0, 10, 10, 10, 20, 30}), 0, 100,
         Times({0, 10, 10, 10, 20, 30})},
        {"last page ends at the window end", Times({0, 10, 20, 30, 40, 50}), 0, 50,
         Times({0, 10, 20, 30, 40, 50})},
        {"window inside", Times({0, 10, 20, 30, 40, 50, 60}), 15, 30, Times({20, 30, 40})},
        {"a full page at one time moves on", Times({5, 5, 5, 5, 5, 9}), 0, 20, Times({5, 5, 5, 9})},
        {"zero length takes its one millisecond", Times({0, 10, 10}), 10, 0, Times({10, 10})},
        {"negative length", Times({0, 10}), 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TListReader reader{c.Beats};
        // std::ref passes the reader itself rather than a copy of it.
        EXPECT_EQ(ReadBeatPages(std::ref(reader), c.Start, c.Length, 3), c.Expected);
        const TBeatPageListReader pages = [&](std::int32_t aStart, std::int32_t aLength,
                                              std::int32_t aPageSize) {
            return reader.Page(aStart, aLength, aPageSize);
        };
        EXPECT_EQ(ReadBeatPages(pages, c.Start, c.Length, 3), c.Expected);
    }
}

TEST(BeatPaging, ACountOutsideThePageIsARangeError) {
    // Claims one beat more than the buffer can hold.
    const auto tooMany = [](std::int32_t, std::int32_t, TBeat*, std::int32_t aBufferLength) {
        return aBufferLength + 1;
    };
    EXPECT_THROW(ReadBeatPages(tooMany, 0, 10, 3), ERangeError);
    const TBeatPageListReader tooLong = [](std::int32_t, std::int32_t, std::int32_t aPageSize) {
        return TBeatArray(static_cast<std::size_t>(aPageSize) + 1);
    };
    EXPECT_THROW(ReadBeatPages(tooLong, 0, 10, 3), ERangeError);
}

TEST(BeatWindows, ConsecutiveWindowsGiveWhatOneReadGives) {
    // Beats on and beside window edges, several in one millisecond, and one past the end.
    test::TFakeEcgSignal source;
    source.Beats = Times({0, 0, 9, 10, 10, 10, 19, 20, 25, 29, 30, 30, 31});
    struct Case {
        std::int32_t Start, Length;
    };
    // Windows include a zero length, a negative length, one that starts before 0 and one past the
    // last beat.
    const Case windows[] = {{0, 30}, {5, 12}, {10, 0}, {0, 1000}, {31, 0}, {0, -1}, {-20, 25}};
    // Window sizes of 1 to 1000 ms place window edges on beats, beside beats, and beyond the whole
    // range.
    for (const std::int32_t windowMs : {1, 3, 10, 11, 1000})
        for (const Case& c : windows) {
            SCOPED_TRACE(testing::Message() << windowMs << " ms windows, " << c.Start << " + " << c.Length);
            // The cancel callback never fires, so a result must always be present.
            const auto got = ReadBeatWindows(source, c.Start, c.Length, windowMs, [] { return false; });
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, source.GetBeatChannelBuf(c.Start, c.Length));
        }
}

TEST(BeatWindows, ARecordingReadInWindowsGivesEveryBeatOfOneRead) {
    // Pages of 10,241 within windows, and more beats in one millisecond than a page holds.
    test::TempDir dir;
    const auto path = dir / "beats.zar";
    test::WriteBeatPageRecording(path);
    TBsecRecordFile file(path, rfmRead);
    const TBeatArray whole = file.GetBeatChannelBuf(0, 70'000);
    ASSERT_GE(whole.size(), 25'000u + 10'241u);
    // Windows both smaller and larger than the 70,000 ms range, including one ending just past
    // 20,000.
    for (const std::int32_t windowMs : {7'000, 20'001, 59'000, 60'000, 600'000}) {
        SCOPED_TRACE(windowMs);
        const auto got = ReadBeatWindows(file, 0, 70'000, windowMs, [] { return false; });
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, whole);
    }
}

TEST(BeatWindows, ACancelEndsTheReadBetweenWindows) {
    test::TFakeEcgSignal source;
    source.Beats = Times({0, 10, 20, 30, 40, 50});
    int looks = 0;
    // The third look finds the read cancelled: two windows were read, nothing is returned.
    EXPECT_EQ(ReadBeatWindows(source, 0, 59, 10, [&] { return ++looks >= 3; }), std::nullopt);
    EXPECT_EQ(source.Requests.size(), 2u);
    source.Requests.clear();
    // A cancel on the first look means no window is ever requested.
    EXPECT_EQ(ReadBeatWindows(source, 0, 59, 10, [] { return true; }), std::nullopt);
    EXPECT_TRUE(source.Requests.empty());
}
