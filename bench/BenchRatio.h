#pragma once
// Ratios between two sides measured in one program run.
//
// Taken in turns (TTurns): each turn runs the reference, then the side measured against
// it, so a swing of the machine's load falls on both sides of that turn alike. Each turn
// gives one ratio; the median of them stands for what a user waits on average, and the
// least and greatest give the spread. A goal is judged on the median.
//
// Kept between benchmarks (KeepSeconds): the reference keeps its wall time per iteration
// under a name, and the one measured against it, registered after it, reports its own
// time beside that.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kestrova::bench {

class TWallClock {
public:
    double Seconds() const { return std::chrono::duration<double>(TClock::now() - fStart).count(); }

private:
    using TClock = std::chrono::steady_clock;
    TClock::time_point fStart = TClock::now();
};

// The least number of turns a ratio is taken over.
inline constexpr int cTurns = 5;

struct TSpread {
    double Median = 0;
    double Min = 0;
    double Max = 0;
};

// All zero for no figures; the mean of the middle two for an even count.
inline TSpread SpreadOf(std::vector<double> aValues) {
    if (aValues.empty()) return {};
    std::sort(aValues.begin(), aValues.end());
    const std::size_t half = aValues.size() / 2;
    const double median = aValues.size() % 2 != 0 ? aValues[half] : (aValues[half - 1] + aValues[half]) / 2;
    return {median, aValues.front(), aValues.back()};
}

// The counters aName + "_median", "_min" and "_max".
inline void ReportSpread(benchmark::State& aState, const std::string& aName, const TSpread& aSpread) {
    aState.counters[aName + "_median"] = aSpread.Median;
    aState.counters[aName + "_min"] = aSpread.Min;
    aState.counters[aName + "_max"] = aSpread.Max;
}

// The seconds of both sides, turn by turn.
class TTurns {
public:
    void Add(double aReferenceSeconds, double aMeasuredSeconds) {
        fReference.push_back(aReferenceSeconds);
        fMeasured.push_back(aMeasuredSeconds);
    }
    std::size_t Count() const { return fReference.size(); }

    // One turn as one iteration of a benchmark's loop: the reference with the
    // benchmark's timing paused, then the measured side in the benchmark's time.
    template <class TReference, class TMeasured>
    void Take(benchmark::State& aState, TReference&& aReference, TMeasured&& aMeasured) {
        aState.PauseTiming();
        const TWallClock referenceClock;
        aReference();
        const double reference = referenceClock.Seconds();
        aState.ResumeTiming();
        const TWallClock measuredClock;
        aMeasured();
        Add(reference, measuredClock.Seconds());
    }

    // Per turn: the measured side's time over the reference's.
    TSpread TimeRatio() const { return RatioOf(fMeasured, fReference); }
    // Per turn: the measured side's speed as a share of the reference's.
    TSpread SpeedRatio() const { return RatioOf(fReference, fMeasured); }
    TSpread ReferenceSeconds() const { return SpreadOf(fReference); }
    TSpread MeasuredSeconds() const { return SpreadOf(fMeasured); }

private:
    static TSpread RatioOf(const std::vector<double>& aOver, const std::vector<double>& aUnder) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < aOver.size(); ++i)
            if (aUnder[i] > 0) ratios.push_back(aOver[i] / aUnder[i]);
        return SpreadOf(std::move(ratios));
    }

    std::vector<double> fReference;
    std::vector<double> fMeasured;
};

// aTurns turns of aReference then aMeasured outside a benchmark's loop, each returning the
// seconds it took by its own account.
template <class TReference, class TMeasured>
TTurns TakeTurns(int aTurns, TReference&& aReference, TMeasured&& aMeasured) {
    TTurns turns;
    for (int i = 0; i < aTurns; ++i) {
        const double reference = aReference();
        turns.Add(reference, aMeasured());
    }
    return turns;
}

inline std::map<std::string, double>& KeptTimes() {
    static std::map<std::string, double> times;
    return times;
}

inline void KeepSeconds(const std::string& aName, double aSeconds) {
    KeptTimes()[aName] = aSeconds;
}

// 0 when the reference did not run (filtered out).
inline double KeptSeconds(const std::string& aName) {
    const auto it = KeptTimes().find(aName);
    return it == KeptTimes().end() ? 0 : it->second;
}

} // namespace kestrova::bench
