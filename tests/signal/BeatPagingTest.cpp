#include "signal/BeatPaging.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

// A reader over a fixed list of beats, in pages of at most aBufferLength, both window
// ends included, as the beat table and the library read them.
struct TListReader {
    TBeatArray Beats;
    int Calls = 0;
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
};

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
        EXPECT_EQ(ReadBeatPages(std::ref(reader), c.Start, c.Length, 3), c.Expected);
    }
}

TEST(BeatPaging, ACountOutsideThePageIsARangeError) {
    const auto tooMany = [](std::int32_t, std::int32_t, TBeat*, std::int32_t aBufferLength) {
        return aBufferLength + 1;
    };
    EXPECT_THROW(ReadBeatPages(tooMany, 0, 10, 3), ERangeError);
}
