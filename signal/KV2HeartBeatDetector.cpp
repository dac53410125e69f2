/*
 * Detects R waves sample by sample. Each channel's detector runs fixed-coefficient recursive
 * filters and marks a rising crossing of an adaptive threshold. The list feeds every channel once
 * per sample and then calls CheckDetection. That call counts channels whose last sample was such a
 * crossing and, with enough votes, records a beat and its interval in ms.
 */
#include "signal/KV2HeartBeatDetector.h"

#include "base/Errors.h"
#include "base/Numeric.h"

#include <cmath>

namespace kestrova {

TkvHeartBeatDetector::TkvHeartBeatDetector(double amVValue, std::int32_t aMeasFreq)
    : fmVValue(amVValue), fMeasFreq(aMeasFreq) {
    // Both filter taps must be held from the first sample on, because GetItem raises on an index
    // not yet held.
    fB.Fill(0.0);
    // With amVValue 400, the threshold offset is 100.
    fG1 = RoundToInt32(amVValue * 0.25);
    fG = fG1;
}

double TkvHeartBeatDetector::Add(double aValue) {
    const double x = aValue;
    fTimeCount = CheckedAdd(fTimeCount, 1);
    const double b0 = fB.GetItem(0);
    const double b1 = fB.GetItem(1);
    // Band-pass, then an envelope, its slow change and a detection signal that moves a
    // tenth of the way towards that change (twice it while above the threshold).
    const double y = ((b0 - b1) * 45 + (x - fA) * 55 + b0 * 55) / 100;
    const double c = (std::fabs(b0 + (x - fA) - y) * 100 + fC * 85) / 100;
    const double d = ((c - fC) * 1000 + fD * 995) / 1000;
    const double e = (((fH + 1) * d - fE) * 10 + fE * 100) / 100;
    const double p = e > 0 ? e : 0;
    // The threshold follows the signal plus a quarter millivolt at 0.3 % per sample.
    const double g = ((fG1 + p - fG) * 3 + fG * 1000) / 1000;
    const bool above = p > g;
    const bool rising = above && fH == 0;

    fRRTimer = CheckedAdd(fRRTimer, 1);
    // The next RR interval then counts from this reset, not from the last beat.
    if (fRRTimer > 10 * static_cast<double>(fMeasFreq)) fRRTimer = 0; // 10 s without a beat
    // A 0.2 s refractory time at 500 Hz needs over 100 samples, which caps the rate at 300 beats
    // per minute.
    if (rising && fI == 0 && fRRTimer > 0.2 * fMeasFreq) {
        fRDetected = true;
        fRR = fRRTimer;
        fRRTimer = 0;
        fRPeack = true;
        // The mark lasts 80 ms: 40 samples at 500 Hz.
        fRTimer = CheckedMul(fMeasFreq, 80) / 1000;
    } else {
        fRDetected = false;
        if (fRTimer > 0) --fRTimer;
        if (fRTimer <= 0) fRPeack = false;
    }

    fA = x;
    fB.Add(y);
    fC = c;
    fD = d;
    fE = e;
    fG = g;
    fH = above ? 1 : 0;
    fI = rising ? 1 : 0;
    return aValue;
}

std::int32_t TkvHeartBeatDetector::GetRR() const {
    // At 500 Hz, 400 samples give 800 ms.
    return CheckedDiv(CheckedMul(fRR, 1000), fMeasFreq);
}

TkvHeartBeatDetectorList::TkvHeartBeatDetectorList(double amVValue, std::int32_t aMeasFreq)
    : fmVValue(amVValue), fMeasFreq(aMeasFreq) {}

void TkvHeartBeatDetectorList::SetChannelCount(std::int32_t aCount) {
    if (aCount < 0) throw ERangeError("Channel count must not be negative (" + std::to_string(aCount) + ")");
    fList.clear();
    fTimeCount = 0;
    for (std::int32_t i = 0; i < aCount; ++i)
        fList.push_back(std::make_unique<TkvHeartBeatDetector>(fmVValue, fMeasFreq));
    fChannelCount = aCount;
}

void TkvHeartBeatDetectorList::Add(std::int32_t aChannelIndex, double aValue) {
    if (aChannelIndex < 0 || aChannelIndex >= fChannelCount)
        throw EListError("List index out of bounds (" + std::to_string(aChannelIndex) + ")");
    fList[static_cast<std::size_t>(aChannelIndex)]->Add(aValue);
}

void TkvHeartBeatDetectorList::CheckDetection() {
    std::int32_t votes = 0;
    for (const auto& detector : fList) {
        // Each detector must have been fed exactly once since the last check.
        if (detector->TimeCount() != std::int64_t{fTimeCount} + 1)
            throw EKestrovaError("HeartBeatDetector Time Count not synchronized");
        // Rwave is the rising-crossing flag, which does not depend on the detector's own
        // refractory time.
        if (detector->Rwave() == 1) ++votes;
    }
    fTimeCount = CheckedAdd(fTimeCount, 1);
    fRRTimer = CheckedAdd(fRRTimer, 1);
    if (fRRTimer > 5 * static_cast<double>(fMeasFreq)) { // 5 s without a beat
        fRRTimer = 0;
        fHRCalc.Clear();
    }
    // Integer division makes 12 channels need 2 votes, while 8 channels need only 1.
    if (votes > fChannelCount / 12 && !fRDetected && fRRTimer > 0.2 * fMeasFreq) {
        ++fRwaveTimer;
        fRDetected = true;
        fRR = fRRTimer;
        fHRCalc.AddRR(CheckedDiv(CheckedMul(fRRTimer, 1000), fMeasFreq));
        fRRTimer = 0;
        // The beat is stored as the one-based sample count.
        fBeatList.push_back(fTimeCount);
        if (OnBeatDetect) OnBeatDetect(*this, fTimeCount);
    } else {
        fRwaveTimer = 0;
        fRDetected = false;
    }
}

std::int32_t TkvHeartBeatDetectorList::GetRR() const {
    return CheckedDiv(CheckedMul(fRR, 1000), fMeasFreq);
}

} // namespace kestrova
