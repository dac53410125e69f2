// Feeding a filter a block at a time gives exactly what feeding it sample by sample
// gives: the outputs, the validity flags, the history kept across Clear, the sample at
// which an overflow raises and the state it leaves. Random signals with no-signal
// samples, gap runs, clipping-sized swings and overflowing bursts.

#include "base/Errors.h"
#include "signal/BaselineFilter.h"
#include "signal/EcgSignal.h"
#include "signal/EcgSignalFilter.h"
#include "signal/FIRFilter.h"
#include "signal/FilterRectangle.h"
#include "support/FakeEcgSignal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace kestrova;
using kestrova::test::TFakeEcgSignal;

namespace {

using TMakeFilter = std::function<std::unique_ptr<TFilter>()>;

// Hides a filter's block loop: the inherited AddBlock feeds it through Add.
class TBySample final : public TFilter {
public:
    explicit TBySample(std::unique_ptr<TFilter> aInner) : fInner(std::move(aInner)) {}
    std::int32_t GetDelay() override { return fInner->GetDelay(); }
    std::int32_t GetLag() override { return fInner->GetLag(); }
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override {
        return fInner->Add(aValue, aRes, IsExist);
    }
    void Clear() override { fInner->Clear(); }
    TFilterClass ClassType() const override { return fInner->ClassType(); }

private:
    std::unique_ptr<TFilter> fInner;
};

// Reports no output for every fifth sample it sees, so that a chain passes only some
// samples on.
class TDropsEveryFifth final : public TFilter {
public:
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override {
        aRes = aValue / 2 + 7;
        IsExist = ++fSeen % 5 != 0;
        return aValue;
    }
    TFilterClass ClassType() const override { return &TMultiFilter::ClassInfo; }

private:
    std::int64_t fSeen = 0;
};

// A signal of the recorder's size with drift and mains, no-signal samples and gap runs;
// with aBursts also swings past the drift remover's clipping and the notch's fast range,
// and a few overflowing runs.
std::vector<std::int32_t> RandomSignal(std::uint32_t seed, std::size_t length, bool aBursts) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> noise(-400, 400);
    std::uniform_int_distribution<int> event(0, 999);
    // A fresh drift remover's first output is its input; after 2^23 the next step is
    // 2^23 - 7,717,519 + 7,717,519.5 = 0.5, a rounding tie that shows 21 samples on.
    std::vector<std::int32_t> s(21, 0);
    if (aBursts) {
        s.push_back(8'388'608);
        s.insert(s.end(), 30, 8'388'608 - 7'717'519);
    }
    std::int32_t level = 0;
    while (s.size() < length) {
        const int e = event(rng);
        if (e < 4) {
            s.insert(s.end(), static_cast<std::size_t>(1 + e * 9), NoSignalValue);
        } else if (e < 10) {
            s.push_back(NoSignalValue);
        } else if (aBursts && e < 14) {
            const std::int32_t big = (e & 1) != 0 ? 5'000'000 : -9'000'000;
            s.insert(s.end(), 40, big);
        } else if (aBursts && e == 14) {
            // A fault for every filter: diff past 2^31, 13 taps past the range, notch steps.
            s.insert(s.end(), 3, -2'000'000'000);
            s.insert(s.end(), 15, 2'100'000'000);
        } else {
            level += noise(rng) / 20;
            const auto n = static_cast<std::int32_t>(s.size());
            s.push_back(level + 1500 * ((n / 7) % 2) + ((n % 5) - 2) * 300 + noise(rng));
        }
    }
    s.resize(length);
    return s;
}

struct TTrace {
    std::vector<std::int32_t> Out;
    std::vector<std::uint8_t> Exist;
    std::vector<std::size_t> Faults; // samples at which the filter raised
};

bool IsClearPoint(std::size_t i) {
    return i > 0 && i % 3001 == 0;
}

TTrace BySample(TFilter& f, const std::vector<std::int32_t>& in) {
    TTrace t{std::vector<std::int32_t>(in.size(), -1), std::vector<std::uint8_t>(in.size(), 2), {}};
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (IsClearPoint(i)) f.Clear();
        std::int32_t res = in[i];
        bool exists = true;
        try {
            f.Add(in[i], res, exists);
        } catch (const ERangeError&) {
            t.Faults.push_back(i);
            continue;
        }
        t.Out[i] = res;
        t.Exist[i] = exists ? 1 : 0;
    }
    return t;
}

// Blocks of random sizes (some empty), in place or into a separate array, broken at the
// Clear points. A block that raises must hold the sample-by-sample fault; feeding goes
// on after it, and everything before it in the block must already be out.
TTrace ByBlock(TFilter& f, const std::vector<std::int32_t>& in, const std::vector<std::size_t>& faults,
               std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(0, 700);
    TTrace t{std::vector<std::int32_t>(in.size(), -1), std::vector<std::uint8_t>(in.size(), 2), {}};
    std::vector<std::int32_t> work;
    std::size_t i = 0;
    bool inPlace = false;
    std::size_t cleared = 0;
    while (i < in.size()) {
        if (IsClearPoint(i) && cleared != i) {
            f.Clear();
            cleared = i;
        }
        std::size_t end = std::min(in.size(), i + size(rng));
        for (std::size_t c = i + 1; c < end; ++c)
            if (IsClearPoint(c)) end = c;
        const std::size_t n = end - i;
        inPlace = !inPlace;
        work.assign(in.begin() + static_cast<std::ptrdiff_t>(i),
                    in.begin() + static_cast<std::ptrdiff_t>(end));
        std::int32_t* out = inPlace ? work.data() : t.Out.data() + i;
        try {
            f.AddBlock(work.data(), n, out, t.Exist.data() + i);
        } catch (const ERangeError&) {
            std::optional<std::size_t> fault;
            for (const std::size_t p : faults)
                if (p >= i && p < end) {
                    fault = p;
                    break;
                }
            if (!fault) {
                ADD_FAILURE() << "block [" << i << ", " << end << ") raised with no fault in it";
                return t;
            }
            if (inPlace)
                std::copy(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(*fault - i),
                          t.Out.begin() + static_cast<std::ptrdiff_t>(i));
            std::fill(t.Out.begin() + static_cast<std::ptrdiff_t>(*fault),
                      t.Out.begin() + static_cast<std::ptrdiff_t>(end), -1);
            std::fill(t.Exist.begin() + static_cast<std::ptrdiff_t>(*fault),
                      t.Exist.begin() + static_cast<std::ptrdiff_t>(end), 2);
            t.Faults.push_back(*fault);
            i = *fault + 1;
            continue;
        }
        if (inPlace) std::copy(work.begin(), work.end(), t.Out.begin() + static_cast<std::ptrdiff_t>(i));
        i = end;
    }
    return t;
}

void ExpectSameTrace(const TMakeFilter& make, const std::vector<std::int32_t>& in, std::uint32_t seed) {
    const auto one = make();
    const auto two = make();
    const TTrace want = BySample(*one, in);
    const TTrace got = ByBlock(*two, in, want.Faults, seed);
    EXPECT_EQ(got.Faults, want.Faults);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < in.size() && mismatches < 5; ++i)
        if (got.Out[i] != want.Out[i] || got.Exist[i] != want.Exist[i]) {
            ADD_FAILURE() << "sample " << i << " (input " << in[i] << "): block " << got.Out[i] << "/"
                          << int{got.Exist[i]} << ", by sample " << want.Out[i] << "/" << int{want.Exist[i]};
            ++mismatches;
        }
}

std::unique_ptr<TMultiFilter> Chain(std::vector<TMakeFilter> aParts) {
    auto chain = std::make_unique<TMultiFilter>();
    for (const auto& make : aParts)
        chain->AddFilter(make());
    return chain;
}

// Taps two apart, partly mirrored, with a power-of-two weight; a weight the fast divide
// does not take.
const TkvFilterRec cSpacedRec{6, 16, 2, {1, -3, 9, 9, -3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const TkvFilterRec cOddWeightRec{4, 10, 1, {3, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

struct TCase {
    const char* Name;
    TMakeFilter Make;
    bool Bursts; // single filters: their state after a fault must match too
};

const TMakeFilter cBaseline = [] { return std::make_unique<TBaselineFilter>(); };
const TMakeFilter cBaseline3000 = [] { return std::make_unique<TBaselineFilter3000>(); };
const TMakeFilter cBaseline42000 = [] { return std::make_unique<TBaselineFilter42000>(); };
const TMakeFilter cLowPass = [] { return std::make_unique<TFilter250>(); };
const TMakeFilter cNotch = [] { return std::make_unique<TFilter50f250>(); };

std::vector<TCase> Cases() {
    return {
        {"Baseline", cBaseline, true},
        {"Baseline3000", cBaseline3000, true},
        {"Baseline42000", cBaseline42000, true},
        {"LowPass", cLowPass, true},
        {"Notch", cNotch, true},
        {"SpacedTaps", [] { return std::make_unique<TFIRFilter>(&cSpacedRec); }, true},
        {"OddWeight", [] { return std::make_unique<TFIRFilter>(&cOddWeightRec); }, true},
        {"NoRecord", [] { return std::make_unique<TFIRFilter>(nullptr); }, true},
        {"MovingWindowSubtract", [] { return std::make_unique<TFilterRectangleInt>(9, true); }, true},
        {"MovingWindowMean", [] { return std::make_unique<TFilterRectangleInt>(4, false); }, true},
        // After a fault a chain's earlier filters may have taken more of the block than
        // a sample-by-sample run would, so chains run on signals without faults.
        {"ArchiveChain",
         [] {
             return Chain({cBaseline42000, cNotch, cLowPass});
         },
         false},
        {"ClippingChain",
         [] {
             return Chain({cBaseline3000, cNotch, cLowPass});
         },
         false},
        {"ChainPassingSomeSamples",
         [] {
             return Chain({cNotch,
                           []() -> std::unique_ptr<TFilter> { return std::make_unique<TDropsEveryFifth>(); },
                           cBaseline, cLowPass});
         },
         false},
        {"EmptyChain", [] { return std::make_unique<TMultiFilter>(); }, false},
    };
}

TEST(FilterBlock, SameAsSampleBySample) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        for (std::uint32_t seed = 1; seed <= 3; ++seed)
            ExpectSameTrace(c.Make, RandomSignal(seed, 20'000, c.Bursts), seed * 7919);
    }
}

TEST(FilterBlock, NoRealInputGivesTheNoSignalValue) {
    // Real samples only, around the no-signal value: a slow ramp across it, steps onto it
    // of many heights, and pairs on either side of it that average onto it.
    std::vector<std::int32_t> in;
    for (std::int32_t v = 30'000; v <= 36'000; ++v)
        if (v != NoSignalValue) in.insert(in.end(), 3, v);
    for (std::int32_t h = 32'700; h <= 34'000; h += 3) {
        in.insert(in.end(), 30, 0);
        in.insert(in.end(), 40, h == NoSignalValue ? h + 1 : h);
    }
    for (std::int32_t i = 0; i < 400; ++i)
        in.push_back(i % 2 == 0 ? NoSignalValue - 1 : NoSignalValue + 1);
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const auto one = c.Make();
        const auto two = c.Make();
        const TTrace bySample = BySample(*one, in);
        const TTrace byBlock = ByBlock(*two, in, bySample.Faults, 17);
        for (const TTrace* t : {&bySample, &byBlock}) {
            std::size_t hits = 0;
            for (std::size_t i = 0; i < in.size(); ++i)
                hits += t->Exist[i] == 1 && t->Out[i] == NoSignalValue ? 1U : 0U;
            EXPECT_EQ(hits, 0u) << (t == &bySample ? "by sample" : "by block");
        }
    }
}

TEST(FilterBlock, ChainRaisesWhereAFilterWould) {
    const std::vector<std::int32_t> in{100, -200, -2'000'000'000, 2'100'000'000, 5};
    auto chain = Chain({cBaseline, cNotch, cLowPass});
    std::vector<std::int32_t> out(in.size());
    std::vector<std::uint8_t> exist(in.size());
    // The drift remover is still warming up: nothing to raise yet.
    chain->AddBlock(in.data(), in.size(), out.data(), exist.data());
    std::vector<std::int32_t> warm(30, 10);
    warm.push_back(-2'000'000'000);
    warm.push_back(2'100'000'000);
    out.resize(warm.size());
    exist.resize(warm.size());
    EXPECT_THROW(chain->AddBlock(warm.data(), warm.size(), out.data(), exist.data()), ERangeError);
}

// Reads through the signal filter with the block loops against the same chains fed
// through Add, over a sequence of reads whose history carries from one to the next.
TEST(FilterBlock, SignalFilterReadsSameAsSampleBySample) {
    TFakeEcgSignal source;
    source.ChannelCount = 2;
    source.Length = 30'000;
    source.Ecg = {RandomSignal(11, 30'000, false), RandomSignal(12, 30'000, false)};
    TEcgSignalFilter fast;
    TEcgSignalFilter slow;
    fast.SetEcgSignal(&source);
    slow.SetEcgSignal(&source);
    struct TPart {
        TMakeFilter Make;
        std::int32_t Priority;
    };
    const std::vector<TPart> parts{{cBaseline42000, 100},
                                   {cLowPass, 80},
                                   {cNotch, 55},
                                   {[] { return std::make_unique<TFilterRectangleInt>(25, true); }, 10}};
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const auto id = static_cast<std::int32_t>(p + 1);
        fast.IncludeFilter(id, parts[p].Make, parts[p].Priority);
        slow.IncludeFilter(
            id, [make = parts[p].Make] { return std::make_unique<TBySample>(make()); }, parts[p].Priority);
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::int32_t> start(-300, 30'500);
    std::uniform_int_distribution<std::int32_t> length(1, 9000);
    for (int read = 0; read < 40; ++read) {
        const std::int32_t t = start(rng);
        const std::int32_t l = length(rng);
        const std::int32_t ch = read % 2;
        SCOPED_TRACE("read " + std::to_string(read) + " at " + std::to_string(t));
        ASSERT_EQ(fast.GetEcgChannelBuf(ch, t, l), slow.GetEcgChannelBuf(ch, t, l));
    }
}

} // namespace
