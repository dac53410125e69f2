#include "ui/TraceCache.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrova;

namespace {

// An ECG-like signal with gaps at 3,000..3,009, 5,000 and 6,000..6,099 (whole pixel columns).
std::int32_t Signal(std::int64_t aT) {
    if ((aT >= 3000 && aT < 3010) || aT == 5000 || (aT >= 6000 && aT < 6100)) return 32767;
    return static_cast<std::int32_t>(40'000 * std::sin(static_cast<double>(aT) / 37.0)) +
           static_cast<std::int32_t>(aT % 97) * 300;
}

std::vector<std::int32_t> Window(std::int64_t aStart, std::size_t aCount, std::int64_t aChangedAt = -1) {
    std::vector<std::int32_t> v(aCount);
    for (std::size_t i = 0; i < aCount; ++i) {
        const std::int64_t t = aStart + static_cast<std::int64_t>(i);
        v[i] = t == aChangedAt ? Signal(t) + 5'000 : Signal(t);
    }
    return v;
}

bool SameRuns(const std::vector<TTraceRun>& a, const std::vector<TTraceRun>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].Flagged != b[k].Flagged || a[k].Points != b[k].Points) return false;
    return true;
}

} // namespace

// Frame after frame the cache gives the runs a full build gives, mapping only the samples it
// had not mapped under the same geometry, or whose value or quality flag changed.
TEST(TraceCache, FramesEqualAFullBuildAndMapOnlyWhatIsNew) {
    TTraceGeometry geo;
    geo.PixelsPerSample = 25.0 / 0.28 / 1000; // 1,000 Hz at 25 mm/s
    geo.PixelsPerUnit = 10.0 / 0.28 / 204'800;
    geo.BaseLine = 300;
    geo.Rate = 1000;
    geo.Left = 0;
    const std::size_t n = 4000;
    struct TFrame {
        const char* what;
        std::int64_t start;
        std::size_t mapped; // samples expected to be mapped anew
        std::int64_t changedAt = -1;
        bool flagSecond3 = false;
        bool elCntrl = false;
        std::int64_t pulse = cNoPulse;
    };
    const std::vector<TFrame> frames{
        {"first frame", 1000, n},
        {"the same frame again", 1000, 0},
        {"a live step", 1007, 7},
        {"a step over the gap", 1530, 523},
        {"a sample rewritten inside the view", 1530, 1, 2500},
        {"back to what it was", 1530, 1},
        {"a step back", 1500, 30},
        {"a step over columns without values", 3000, 1500},
        {"a jump beyond the view", 9000, n},
        {"a quality flag in the view", 9000, 1000, -1, true},
        {"electrode control changes the mapping", 9000, n, -1, true, true},
        {"the pulse changes the mapping", 9010, n, -1, true, true, 9500},
    };
    TTraceCache cache;
    for (const TFrame& f : frames) {
        TTraceGeometry g = geo;
        g.StartCount = f.start;
        g.ElCntrl = f.elCntrl;
        g.PulseCount = f.pulse;
        g.PulseHeight = 35;
        TBoolArray quality;
        if (f.flagSecond3)
            for (std::int64_t sec = f.start / 1000; sec <= (f.start + static_cast<std::int64_t>(n)) / 1000;
                 ++sec)
                quality.push_back(sec == 12);
        const auto samples = Window(f.start, n, f.changedAt);
        EXPECT_TRUE(SameRuns(cache.Runs(samples, quality, g), BuildTraceRuns(samples, quality, g))) << f.what;
        EXPECT_EQ(cache.Mapped(), f.mapped) << f.what;
    }
    // Fewer samples than before (the end of a recording): still the full build's runs.
    TTraceGeometry g = geo;
    g.StartCount = 9100;
    g.ElCntrl = true;
    g.PulseCount = 9500;
    g.PulseHeight = 35;
    const auto tail = Window(9100, 1500);
    EXPECT_TRUE(SameRuns(cache.Runs(tail, {}, g), BuildTraceRuns(tail, {}, g)));
    EXPECT_EQ(cache.Mapped(), 0u);
}
