// Beat detection on synthetic ECG with known R-wave times, the vote across channels,
// and the heart-rate calculator.

#include "base/Errors.h"
#include "signal/BsBeatProcessor.h"
#include "signal/KV2HeartBeatDetector.h"
#include "signal/KV2HeartRateCalc.h"
#include "support/FakeEcgSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrova;
using kestrova::test::TFakeEcgSignal;

namespace {

constexpr std::int32_t cRate = 250;
constexpr double cMillivolt = 1000;

// An ECG of one channel in sample units: R waves (1.2 mV, 10 ms wide) at the given
// times with a T wave after each, plus baseline wander and mains hum.
struct SyntheticEcg {
    std::vector<double> BeatsMs;

    std::int32_t At(std::int32_t sample, double gain = 1.0) const {
        const double t = sample * 1000.0 / cRate;
        double mv = 0.2 * std::sin(2 * std::numbers::pi * 0.3 * t / 1000) +
                    0.03 * std::sin(2 * std::numbers::pi * 50 * t / 1000);
        for (const double b : BeatsMs) {
            const double r = (t - b) / 10.0;
            const double tw = (t - b - 250) / 40.0;
            mv += gain * (1.2 * std::exp(-0.5 * r * r) + 0.3 * std::exp(-0.5 * tw * tw));
        }
        return static_cast<std::int32_t>(std::lround(mv * cMillivolt));
    }
};

std::vector<double> BeatTimes(double firstMs, const std::vector<double>& rr) {
    std::vector<double> times{firstMs};
    for (const double v : rr)
        times.push_back(times.back() + v);
    return times;
}

// Feeds n samples of every channel of a detector list.
void Feed(TkvHeartBeatDetectorList& list, std::int32_t from, std::int32_t count,
          const std::function<std::int32_t(std::int32_t channel, std::int32_t sample)>& at) {
    for (std::int32_t s = from; s < from + count; ++s) {
        for (std::int32_t c = 0; c < list.ChannelCount(); ++c)
            list.Add(c, at(c, s));
        list.CheckDetection();
    }
}

} // namespace

TEST(HeartRateCalc, RangeAndOutliers) {
    TkvHeartRateCalc calc;
    EXPECT_EQ(calc.HR(), 0);
    calc.AddRR(150);
    calc.AddRR(3000);
    EXPECT_EQ(calc.HR(), 0);
    calc.AddRR(2999);
    EXPECT_EQ(calc.HR(), 20); // 60000 / 2999 = 20.007
    calc.Clear();
    calc.AddRR(151);
    EXPECT_EQ(calc.HR(), 397); // 60000 / 151 = 397.35
    calc.Clear();
    for (const std::int32_t rr : {800, 800, 800, 2000})
        calc.AddRR(rr);
    EXPECT_EQ(calc.HR(), 75); // 2000 is 82 % off the mean of 1100
    calc.Clear();
    EXPECT_EQ(calc.HR(), 0);
    // Only the last eight count: eight of 600 push the earlier 1000s out.
    for (int i = 0; i < 4; ++i)
        calc.AddRR(1000);
    for (int i = 0; i < 8; ++i)
        calc.AddRR(600);
    EXPECT_EQ(calc.HR(), 100);
}

// Three channels of synthetic ECG with irregular RR: one beat per R wave, found within
// a few samples of its peak, and the rate of the last eight intervals.
TEST(BeatProcessor, FindsKnownBeatsInSyntheticEcg) {
    const std::vector<double> rr{800, 760, 900, 1000, 700, 820, 780, 860, 940, 800, 720,
                                 880, 800, 800, 800,  800, 800, 800, 800, 800, 800, 800};
    const SyntheticEcg ecg{BeatTimes(600, rr)};
    TFakeEcgSignal source;
    source.ChannelCount = 3;
    source.MeasFreq = cRate;
    source.MillivoltValue = static_cast<float>(cMillivolt);
    source.Length = static_cast<std::int32_t>((ecg.BeatsMs.back() + 500) * cRate / 1000);
    source.EcgAt = [&](std::int32_t c, std::int32_t s) { return ecg.At(s, 1.0 - 0.3 * c); };

    TBsBeatProcessor processor(source);
    std::vector<std::int32_t> raised;
    processor.OnBeatDetect = [&](TkvHeartBeatDetectorList& sender, std::int32_t timeCount) {
        EXPECT_EQ(&sender, &processor);
        raised.push_back(timeCount);
    };
    processor.ProcessEcgSignal();

    const auto& beats = processor.BeatList();
    EXPECT_EQ(raised, beats);
    ASSERT_EQ(beats.size(), ecg.BeatsMs.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        // Found on the rising edge of the detection signal, 24 ms after the peak here.
        const double peak = ecg.BeatsMs[i] * cRate / 1000;
        EXPECT_GE(beats[i], peak) << "beat " << i;
        EXPECT_LE(beats[i], peak + 8) << "beat " << i;
    }
    EXPECT_EQ(processor.GetHR(), 75);
    EXPECT_NEAR(processor.GetRR(), 800, 8);
}

TEST(BeatDetectorList, VotesAcrossChannels) {
    const SyntheticEcg ecg{BeatTimes(600, std::vector<double>(6, 800))};
    const auto beatsWith = [&](std::int32_t channels, std::int32_t active) {
        TkvHeartBeatDetectorList list(cMillivolt, cRate);
        list.SetChannelCount(channels);
        Feed(list, 0, 1500, [&](std::int32_t c, std::int32_t s) { return c < active ? ecg.At(s) : 0; });
        return list.BeatList().size();
    };
    EXPECT_EQ(beatsWith(3, 1), 7U);  // fewer than 12 channels: one vote is enough
    EXPECT_EQ(beatsWith(12, 1), 0U); // 12 channels: one vote is not
    EXPECT_EQ(beatsWith(12, 2), 7U);
}

TEST(BeatDetectorList, RefractoryAndRestartAfterFiveSeconds) {
    // R waves at 3.2 s (its RR from the start is too long to count) and 3.35 s (too
    // close), then every 800 ms to 8 s, a pause of 6.2 s, and two more 800 ms apart.
    std::vector<double> times{3200, 3350};
    for (double t = 4000; t <= 8000; t += 800)
        times.push_back(t);
    times.push_back(8000 + 6200);
    times.push_back(8000 + 7000);
    const SyntheticEcg ecg{times};
    TkvHeartBeatDetectorList list(cMillivolt, cRate);
    list.SetChannelCount(2);
    const auto at = [&](std::int32_t, std::int32_t s) { return ecg.At(s); };

    Feed(list, 0, 2100, at);               // to 8.4 s
    ASSERT_EQ(list.BeatList().size(), 7U); // the wave at 3.35 s is within 0.2 s of the one before
    EXPECT_EQ(list.GetHR(), 75);

    Feed(list, 2100, 1300, at); // to 13.6 s: more than 5 s since the last beat
    EXPECT_EQ(list.GetHR(), 0);
    ASSERT_EQ(list.BeatList().size(), 7U);

    Feed(list, 3400, 450, at); // to 15.4 s
    ASSERT_EQ(list.BeatList().size(), 9U);
    EXPECT_NEAR(list.BeatList()[7] - list.BeatList()[6], 6200 * cRate / 1000, 3);
    // The first RR after the restart counts from it (5 s after the last beat), not
    // from the last beat: about 1,200 ms, and the next one is 800 ms, so the rate is
    // about 2 * 60000 / 2000.
    EXPECT_EQ(list.GetHR(), 60);
    EXPECT_NEAR(list.GetRR(), 800, 8);
}

TEST(BeatDetectorList, UnevenFeedingRaises) {
    TkvHeartBeatDetectorList list(cMillivolt, cRate);
    list.SetChannelCount(2);
    list.Add(0, 1);
    list.Add(1, 1);
    list.CheckDetection();
    list.Add(0, 1);
    list.Add(0, 1);
    list.Add(1, 1);
    try {
        list.CheckDetection();
        FAIL() << "no error";
    } catch (const EKestrovaError& e) {
        EXPECT_STREQ(e.what(), "HeartBeatDetector Time Count not synchronized");
    }
    EXPECT_THROW(list.Add(2, 0), EListError);
    list.SetChannelCount(2); // new detectors, count restarted
    list.Add(0, 1);
    list.Add(1, 1);
    EXPECT_NO_THROW(list.CheckDetection());
}

TEST(BeatDetector, SingleChannelMarksAndRr) {
    const SyntheticEcg ecg{BeatTimes(600, {800, 800, 800})};
    TkvHeartBeatDetector d(cMillivolt, cRate);
    std::vector<std::int32_t> detections;
    std::int32_t peakSamples = 0;
    for (std::int32_t s = 0; s < 800; ++s) {
        d.Add(ecg.At(s));
        if (d.RDetected()) {
            detections.push_back(s);
            EXPECT_EQ(d.Rwave(), 1);
        }
        if (d.RPeack()) ++peakSamples;
    }
    EXPECT_EQ(d.TimeCount(), 800);
    ASSERT_EQ(detections.size(), 4U);
    EXPECT_EQ(d.GetRR(), (detections[3] - detections[2]) * 1000 / cRate);
    EXPECT_EQ(peakSamples, 4 * 20); // 80 ms after each detection
}
