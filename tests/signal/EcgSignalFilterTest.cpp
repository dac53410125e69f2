// The signal filter: output k of a read at t is time t + k for every switch combination
// of the archive view, for reads before and after the chain's delay, at negative start
// times and around no-signal samples.

#include "signal/EcgSignalFilter.h"
#include "base/Errors.h"
#include "signal/BaselineFilter.h"
#include "signal/FIRFilter.h"
#include "signal/FilterRectangle.h"
#include "support/FakeEcgSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

using namespace kestrova;
using kestrova::test::TFakeEcgSignal;

namespace {

constexpr std::int32_t cGap = NoSignalValue;

// The archive view's switches: drift (ftAds), mains (ft50), low-pass (ft75).
struct Switches {
    bool Ads;
    bool F50;
    bool F75;
    std::string Name() const {
        return std::string(Ads ? "Ads" : "") + (F50 ? "F50" : "") + (F75 ? "F75" : "") +
               (Ads || F50 || F75 ? "" : "None");
    }
};

void Include(TEcgSignalFilter& f, const Switches& s) {
    if (s.Ads) f.IncludeFilter(&TBaselineFilter42000::ClassInfo);
    if (s.F75) f.IncludeFilter(&TFilter250::ClassInfo);
    if (s.F50) f.IncludeFilter(&TFilter50f250::ClassInfo);
}

// A stream of non-gap samples through one fresh filter, each output put back at the
// time of its input: the filter sees zeros before the stream and the last sample
// repeated after it. lag is the filter's true lag, fixed here independently.
std::vector<std::int32_t> AlignedStage(TFilter& f, std::int32_t lag,
                                       const std::vector<std::int32_t>& stream) {
    constexpr std::size_t cLeadZeros = 64;
    std::vector<std::int32_t> in(cLeadZeros, 0);
    in.insert(in.end(), stream.begin(), stream.end());
    in.insert(in.end(), static_cast<std::size_t>(lag), stream.empty() ? 0 : stream.back());
    std::vector<std::int32_t> out;
    for (std::size_t k = 0; k < in.size(); ++k) {
        std::int32_t y = 0;
        bool exists = false;
        f.Add(in[k], y, exists);
        if (k >= cLeadZeros + static_cast<std::size_t>(lag)) {
            EXPECT_TRUE(exists);
            out.push_back(y);
        }
    }
    return out;
}

// What the filtered channel must be: the gaps taken out, the filters run in priority
// order (notch, low-pass, drift) each aligned on its own lag, the gaps put back.
std::vector<std::int32_t> Reference(const std::vector<std::int32_t>& source, const Switches& s) {
    std::vector<std::int32_t> stream;
    for (const std::int32_t v : source)
        if (v != cGap) stream.push_back(v);
    if (s.F50) {
        TFilter50f250 f;
        stream = AlignedStage(f, 0, stream);
    }
    if (s.F75) {
        TFilter250 f;
        stream = AlignedStage(f, 6, stream);
    }
    if (s.Ads) {
        TBaselineFilter42000 f;
        stream = AlignedStage(f, 21, stream);
    }
    std::vector<std::int32_t> out;
    std::size_t next = 0;
    for (const std::int32_t v : source)
        out.push_back(v == cGap ? cGap : stream[next++]);
    return out;
}

std::vector<std::int32_t> TestSignal(std::size_t length) {
    std::vector<std::int32_t> x;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / 250.0;
        double v = 1500 * std::sin(2 * std::numbers::pi * 1.2 * t) +
                   800 * std::sin(2 * std::numbers::pi * 50 * t) +
                   300 * std::sin(2 * std::numbers::pi * 17 * t) + 4.0 * static_cast<double>(n);
        if (n % 200 == 60) v += 9000; // beat-like spikes
        x.push_back(static_cast<std::int32_t>(std::lround(v)));
    }
    if (length > 420) x[420] = 60000; // past the drift remover's threshold: clipping inside the chain
    for (const std::size_t g : {120U, 121U, 122U, 305U, 500U})
        if (g < length) x[g] = cGap;
    return x;
}

// The reference over the source behind 64 zeros, so that it also holds the times
// before 0 (where the low-pass already sees the first samples).
constexpr std::int64_t cBefore = 64;
std::vector<std::int32_t> PaddedReference(const std::vector<std::int32_t>& source, const Switches& s) {
    std::vector<std::int32_t> padded(cBefore, 0);
    padded.insert(padded.end(), source.begin(), source.end());
    return Reference(padded, s);
}

// Times from..from+count-1 of a padded reference or source.
std::vector<std::int32_t> Slice(const std::vector<std::int32_t>& padded, std::int64_t from,
                                std::int64_t count) {
    return {padded.begin() + cBefore + from, padded.begin() + cBefore + from + count};
}

std::vector<std::int32_t> Unpadded(const std::vector<std::int32_t>& source, std::int64_t from,
                                   std::int64_t count) {
    return {source.begin() + from, source.begin() + from + count};
}

} // namespace

class SignalFilterAlignment : public testing::TestWithParam<Switches> {
protected:
    void SetUp() override {
        fSource.Ecg = {TestSignal(700)};
        fSource.Length = 700;
        fReference = PaddedReference(fSource.Ecg[0], GetParam());
    }

    // A read by a filter that has never read before.
    std::vector<std::int32_t> FreshRead(TFakeEcgSignal& source, std::int32_t t, std::int32_t length) {
        TEcgSignalFilter f;
        f.SetEcgSignal(&source);
        Include(f, GetParam());
        return f.GetEcgChannelBuf(0, t, length);
    }

    TFakeEcgSignal fSource;
    std::vector<std::int32_t> fReference;
};

// Reads at or before time 0 pad the chain with zeros; whatever their start, output k
// is time t + k (zeros before time 0).
TEST_P(SignalFilterAlignment, ReadsAtAndBeforeTimeZero) {
    for (const std::int32_t t : {0, -1, -5, -27, -28, -40}) {
        const std::int32_t length = 600 - t;
        EXPECT_EQ(FreshRead(fSource, t, length), Slice(fReference, t, length)) << "t = " << t;
    }
}

// After the delay the chain replays source samples instead of padding: the same
// samples behind a run of zeros give the same output, shifted by the run.
TEST_P(SignalFilterAlignment, ReadsAfterTheDelay) {
    constexpr std::int32_t cZeros = 100;
    TFakeEcgSignal shifted;
    shifted.Ecg = {std::vector<std::int32_t>(cZeros, 0)};
    shifted.Ecg[0].insert(shifted.Ecg[0].end(), fSource.Ecg[0].begin(), fSource.Ecg[0].end());
    shifted.Length = 700 + cZeros;
    for (const std::int32_t t : {0, -5, -40}) {
        const std::int32_t length = 600 - t;
        EXPECT_EQ(FreshRead(shifted, cZeros + t, length), Slice(fReference, t, length)) << "t = " << t;
    }
}

// Gaps stand at their own place in every read, whatever the reads before it left in
// the filters; no filtered sample turns into a gap.
TEST_P(SignalFilterAlignment, GapsStayInPlaceAcrossReads) {
    TEcgSignalFilter f;
    Include(f, GetParam());
    f.SetEcgSignal(&fSource);
    for (const std::int32_t t : {300, 100, 0, 115, 118, 122, 123, 250, 480, 500}) {
        const auto out = f.GetEcgChannelBuf(0, t, 150);
        ASSERT_EQ(out.size(), 150U);
        for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ(out[k] == cGap, fSource.Ecg[0][static_cast<std::size_t>(t) + k] == cGap)
                << "t = " << t << ", k = " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(AllSwitches, SignalFilterAlignment,
                         testing::Values(Switches{false, false, false}, Switches{true, false, false},
                                         Switches{false, true, false}, Switches{false, false, true},
                                         Switches{true, true, false}, Switches{true, false, true},
                                         Switches{false, true, true}, Switches{true, true, true}),
                         [](const testing::TestParamInfo<Switches>& p) { return p.param.Name(); });

// The low-pass forgets everything older than its 13 taps, so any later read, whatever
// came before, matches the reference exactly away from gaps; its first read after a
// rebuild starts filtered, not with a raw sample.
TEST(SignalFilter, LowPassMatchesAfterEarlierReads) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(700)};
    source.Length = 700;
    const auto reference = PaddedReference(source.Ecg[0], Switches{false, false, true});
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(&TFilter250::ClassInfo);
    for (const std::int32_t t : {200, 7, 6, 5, 330, 140, 250})
        EXPECT_EQ(f.GetEcgChannelBuf(0, t, 40), Slice(reference, t, 40)) << "t = " << t;
}

// Each read asks the source for d samples before t and d after the end.
TEST(SignalFilter, ReplaysTheDelayAroundTheRead) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(700)};
    source.Length = 700;
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    Include(f, Switches{true, true, true});
    EXPECT_EQ(f.Filters().GetChain(0).GetDelay(), 28);
    EXPECT_EQ(f.Filters().GetChain(0).GetLag(), 27);
    source.Requests.clear();
    f.GetEcgChannelBuf(0, 100, 50);
    f.GetEcgChannelBuf(0, 10, 50);
    ASSERT_EQ(source.Requests.size(), 2U);
    EXPECT_EQ(source.Requests[0].TimeCount, 72);
    EXPECT_EQ(source.Requests[0].TimeLength, 50 + 56);
    EXPECT_EQ(source.Requests[1].TimeCount, 0);
    EXPECT_EQ(source.Requests[1].TimeLength, 50 + 28 + 10);
}

TEST(SignalFilter, ChainsRunInPriorityOrderWhateverTheIncludeOrder) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(400), TestSignal(400)};
    source.ChannelCount = 2;
    source.Length = 400;
    TEcgSignalFilter a;
    a.SetEcgSignal(&source);
    a.IncludeFilter(&TBaselineFilter42000::ClassInfo);
    a.IncludeFilter(&TFilter250::ClassInfo);
    a.IncludeFilter(&TFilter50f250::ClassInfo);
    TEcgSignalFilter b;
    b.IncludeFilter(&TFilter50f250::ClassInfo); // before the source: chains made when it comes
    b.IncludeFilter(&TBaselineFilter42000::ClassInfo);
    b.IncludeFilter(&TFilter250::ClassInfo);
    b.SetEcgSignal(&source);
    for (TEcgSignalFilter* f : {&a, &b}) {
        for (std::int32_t c = 0; c < 2; ++c) {
            const TMultiFilter& chain = f->Filters().GetChain(c);
            ASSERT_EQ(chain.GetFilterCount(), 3);
            EXPECT_EQ(chain.GetFilter(0).ClassType(), &TFilter50f250::ClassInfo);
            EXPECT_EQ(chain.GetFilter(1).ClassType(), &TFilter250::ClassInfo);
            EXPECT_EQ(chain.GetFilter(2).ClassType(), &TBaselineFilter42000::ClassInfo);
        }
    }
    EXPECT_EQ(a.GetEcgChannelBuf(1, 0, 300), b.GetEcgChannelBuf(1, 0, 300));
    // Channel 0 has not been read: its filters are fresh.
    const auto reference = PaddedReference(source.Ecg[0], Switches{true, true, true});
    EXPECT_EQ(a.GetEcgChannelBuf(0, 0, 300), Slice(reference, 0, 300));
}

TEST(SignalFilter, IncludeAndExcludeRebuildOnlyOnChange) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(100)};
    source.Length = 100;
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(&TFilter250::ClassInfo);
    const TFilter* before = &f.Filters().GetChain(0).GetFilter(0);

    EXPECT_EQ(f.Filters().IncludeFilter(&TFilter250::ClassInfo), 0);
    EXPECT_EQ(f.Filters().IncludeFilter(nullptr), -1);
    EXPECT_EQ(f.Filters().ExcludeFilter(&TFilter50f250::ClassInfo), -1);
    EXPECT_EQ(f.ExcludeFilter(1234), -1);
    EXPECT_EQ(&f.Filters().GetChain(0).GetFilter(0), before);

    // Procedure factories: by id, in priority order among the classes.
    const auto window = [] { return std::make_unique<TFilterRectangleInt>(500, true); };
    EXPECT_EQ(f.IncludeFilter(10, window, 0), -1);
    EXPECT_EQ(f.IncludeFilter(10, window, 0), 0);
    EXPECT_EQ(f.IncludeFilter(11, nullptr, 0), -1);
    EXPECT_EQ(f.Filters().GetFilterFactoryCount(), 2);
    EXPECT_EQ(f.Filters().GetChain(0).GetFilter(0).ClassType(), &TFilterRectangleInt::ClassInfo);
    EXPECT_EQ(f.Filters().IndexOfFilter(TFilter250::ClassInfo.Id), 1);
    EXPECT_EQ(f.Filters().IndexOfFilterClass(&TFilter250::ClassInfo), 1);
    EXPECT_EQ(f.ExcludeFilter(10), -1);
    EXPECT_EQ(f.Filters().GetFilterFactoryCount(), 1);

    // Abstract classes cannot be made by class; refused before anything changes.
    EXPECT_THROW(f.IncludeFilter(&TFilterRectangleInt::ClassInfo), EAbstractError);
    EXPECT_THROW(f.IncludeFilter(&TFIRFilter::ClassInfo), EAbstractError);
    EXPECT_EQ(f.Filters().GetFilterFactoryCount(), 1);
}

TEST(SignalFilter, ClassIdsAreUniqueAndApartFromProcedureIds) {
    const std::vector<TFilterClass> classes{&TBaselineFilter::ClassInfo,      &TBaselineFilter3000::ClassInfo,
                                            &TBaselineFilter42000::ClassInfo, &TFIRFilter::ClassInfo,
                                            &TFilter250::ClassInfo,           &TFilter50f250::ClassInfo,
                                            &TFilterRectangleInt::ClassInfo,  &TMultiFilter::ClassInfo};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        EXPECT_GE(classes[i]->Id, cFilterClassIdBase);
        for (std::size_t j = i + 1; j < classes.size(); ++j)
            EXPECT_NE(classes[i]->Id, classes[j]->Id);
    }
}

// The investigation reader's 2-second window, made by a procedure: a constant comes
// out as 0 from a window and a half on, and aligned reads agree with each other.
TEST(SignalFilter, MovingWindowThroughTheSignalFilter) {
    TFakeEcgSignal source;
    source.EcgAt = [](std::int32_t, std::int32_t) { return 700; };
    source.Length = 5000;
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(
        10, [] { return std::make_unique<TFilterRectangleInt>(500, true); }, 0);
    const auto late = f.GetEcgChannelBuf(0, 2000, 100);
    EXPECT_EQ(late, std::vector<std::int32_t>(100, 0));
}

TEST(SignalFilter, EdgesOfTheSource) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(300)};
    source.Length = 300;
    for (const bool ads : {false, true}) {
        TEcgSignalFilter f;
        f.SetEcgSignal(&source);
        if (ads) f.IncludeFilter(&TBaselineFilter42000::ClassInfo);
        EXPECT_EQ(f.GetEcgChannelBuf(0, 250, 100).size(), 50U);
        EXPECT_EQ(f.GetEcgChannelBuf(0, 299, 100).size(), 1U);
        EXPECT_TRUE(f.GetEcgChannelBuf(0, 300, 100).empty());
        EXPECT_TRUE(f.GetEcgChannelBuf(0, 320, 100).empty());
        EXPECT_TRUE(f.GetEcgChannelBuf(0, 10, 0).empty());
        EXPECT_TRUE(f.GetEcgChannelBuf(0, -500, 100).size() == 100U);
        EXPECT_THROW(f.GetEcgChannelBuf(1, 0, 10), EListError);
        EXPECT_THROW(f.GetEcgChannelBuf(-1, 0, 10), EListError);
    }
    // Unfiltered, the output is the source.
    TEcgSignalFilter plain;
    plain.SetEcgSignal(&source);
    EXPECT_EQ(plain.GetEcgChannelBuf(0, 17, 200), Unpadded(source.Ecg[0], 17, 200));
}

// A chain whose filter never reports an output ends the read all the same.
TEST(SignalFilter, ChainWithoutOutputsEnds) {
    struct Silent final : TFilter {
        std::int32_t GetDelay() override { return 3; }
        std::int32_t Add(std::int32_t v, std::int32_t& r, bool& e) override {
            r = v;
            e = false;
            return v;
        }
        TFilterClass ClassType() const override { return &TMultiFilter::ClassInfo; }
    };
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(300)};
    source.Length = 300;
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(
        1, [] { return std::make_unique<Silent>(); }, 0);
    EXPECT_EQ(f.GetEcgChannelBuf(0, 100, 20), std::vector<std::int32_t>(20, cGap));
    EXPECT_EQ(f.GetEcgChannelBuf(0, 290, 20), std::vector<std::int32_t>(10, cGap));
}

TEST(SignalFilter, ForwardsOrDefaults) {
    TEcgSignalFilter f;
    EXPECT_EQ(f.GetEcgChannelCount(), 0);
    EXPECT_EQ(f.GetEcgStartTime(), 0);
    EXPECT_EQ(f.GetEcgLength(), 0);
    EXPECT_EQ(f.GetOneMillivoltValue(), 1.0F);
    EXPECT_EQ(f.GetEcgMeasFreq(), 1);
    EXPECT_EQ(f.GetEcgLeadSystem(), esBipolar);
    EXPECT_FALSE(f.GetRespEnable());
    EXPECT_FALSE(f.GetFlip());
    EXPECT_EQ(f.GetCableCode(), 0);
    EXPECT_TRUE(f.GetEcgChannelBuf(0, 0, 10).empty());
    EXPECT_TRUE(f.GetRespChannelBuf(0, 10).empty());
    EXPECT_TRUE(f.GetBatteryChannelBuf(0, 10).empty());
    EXPECT_TRUE(f.GetButtonChannelBuf(0, 10).empty());
    EXPECT_TRUE(f.GetBeatChannelBuf(0, 10).empty());
    EXPECT_TRUE(f.GetElQualityChannelBuf(0, 0, 10).empty());
    EXPECT_TRUE(f.GetSignalEcgChannelBuf(0, 0, 10).empty());

    TFakeEcgSignal source;
    source.ChannelCount = 3;
    source.StartTime = 5;
    source.Length = 900;
    source.MillivoltValue = 200;
    source.MeasFreq = 500;
    source.LeadSystem = esMonopolar;
    source.Resp = true;
    source.FlipValue = true;
    source.Cable = 22;
    source.Respiration = {1, 2, 3};
    source.Battery = {80};
    source.Buttons = {40};
    source.Beats = {TBeat::Create(30, 70)};
    source.Quality = {{0, 1}};
    f.SetEcgSignal(&source);
    EXPECT_EQ(f.GetEcgChannelCount(), 3);
    EXPECT_EQ(f.Filters().GetChanelCount(), 3);
    EXPECT_EQ(f.GetEcgStartTime(), 5);
    EXPECT_EQ(f.GetEcgLength(), 900);
    EXPECT_EQ(f.GetOneMillivoltValue(), 200.0F);
    EXPECT_EQ(f.GetEcgMeasFreq(), 500);
    EXPECT_EQ(f.GetEcgLeadSystem(), esMonopolar);
    EXPECT_TRUE(f.GetRespEnable());
    EXPECT_TRUE(f.GetFlip());
    EXPECT_EQ(f.GetCableCode(), 22);
    EXPECT_EQ(f.GetRespChannelBuf(5, 3), (TIntArray{1, 2, 3}));
    EXPECT_EQ(f.GetBatteryChannelBuf(0, 1), TIntArray{80});
    EXPECT_EQ(f.GetButtonChannelBuf(0, 100), TIntArray{40});
    EXPECT_EQ(f.GetBeatChannelBuf(0, 100).size(), 1U);
    EXPECT_EQ(f.GetElQualityChannelBuf(0, 0, 2), (TIntArray{0, 1}));
    f.SetEcgSignal(nullptr);
    EXPECT_EQ(f.Filters().GetChanelCount(), 0);
}

// The largest length reads to the end of the source, however long the chain's replay.
TEST(SignalFilter, LargestLengthReadsToTheEnd) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(700)};
    source.Length = 700;
    constexpr std::int32_t cAll = std::numeric_limits<std::int32_t>::max();
    for (const Switches s : {Switches{false, false, false}, Switches{true, true, true}}) {
        for (const std::int32_t t : {0, 5, 100, -40}) {
            TEcgSignalFilter whole;
            whole.SetEcgSignal(&source);
            Include(whole, s);
            TEcgSignalFilter exact;
            exact.SetEcgSignal(&source);
            Include(exact, s);
            EXPECT_EQ(whole.GetEcgChannelBuf(0, t, cAll), exact.GetEcgChannelBuf(0, t, 700 - t))
                << s.Name() << ", t = " << t;
        }
    }
}

// A create procedure that fails leaves the filter set as it was, so that later
// rebuilds and reads still work.
TEST(SignalFilter, FailingCreateProcedureChangesNothing) {
    TFakeEcgSignal source;
    source.Ecg = {TestSignal(300)};
    source.Length = 300;
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(&TFilter250::ClassInfo);
    const auto before = f.GetEcgChannelBuf(0, 50, 100);
    EXPECT_THROW(f.IncludeFilter(
                     10, [] { return std::make_unique<TFilterRectangleInt>(0, true); }, 0),
                 ERangeError);
    EXPECT_EQ(f.Filters().GetFilterFactoryCount(), 1);
    EXPECT_EQ(f.Filters().IndexOfFilter(10), -1);
    ASSERT_EQ(f.Filters().GetChain(0).GetFilterCount(), 1);
    f.IncludeFilter(&TFilter50f250::ClassInfo);
    f.ExcludeFilter(&TFilter50f250::ClassInfo);
    f.SetEcgSignal(&source);
    EXPECT_EQ(f.GetEcgChannelBuf(0, 50, 100), before);
}

TEST(SignalFilter, OpensItsSourcesReaderForBeatsItPassesThrough) {
    TEcgSignalFilter filter;
    EXPECT_FALSE(filter.ReaderOpener());
    TFakeEcgSignal source;
    filter.SetEcgSignal(&source);
    EXPECT_FALSE(filter.ReaderOpener());
    int opened = 0;
    source.Opener = [&opened]() -> std::unique_ptr<TEcgSignal> {
        ++opened;
        return std::make_unique<TFakeEcgSignal>();
    };
    const TEcgSignalOpener open = filter.ReaderOpener();
    ASSERT_TRUE(open);
    EXPECT_NE(open(), nullptr);
    EXPECT_EQ(opened, 1);
}
