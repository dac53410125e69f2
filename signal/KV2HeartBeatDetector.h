#pragma once
// A sample-by-sample R-wave detector: one detector per channel, and a list that votes
// across channels, keeps the beat positions and feeds a heart-rate calculator.

#include "signal/KV2CircularBufferD.h"
#include "signal/KV2HeartRateCalc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

class TkvHeartBeatDetector {
public:
    TkvHeartBeatDetector(double amVValue, std::int32_t aMeasFreq);

    // Feeds one sample and answers it unchanged.
    double Add(double aValue);

    std::int32_t TimeCount() const { return fTimeCount; }
    std::int32_t GetRR() const; // ms between the last two detections
    bool RDetected() const { return fRDetected; }
    bool RPeack() const { return fRPeack; }
    std::int32_t Rwave() const { return fI; }

private:
    [[maybe_unused]] double fmVValue; // kept as the detector was configured
    std::int32_t fMeasFreq;
    std::int32_t fTimeCount = 0;
    double fA = 0;         // previous input
    TShiftRegisterD fB{2}; // last two filter outputs, newest first
    double fC = 0;         // envelope
    double fD = 0;         // slow envelope change
    double fE = 0;         // detection signal
    double fG = 0;         // adaptive threshold
    std::int32_t fH = 0;   // detection signal above the threshold at the previous sample
    std::int32_t fI = 0;   // previous sample was a rising crossing
    std::int32_t fG1 = 0;  // threshold offset: a quarter millivolt
    std::int32_t fRR = 0;  // samples between the last two detections
    bool fRDetected = false;
    std::int32_t fRRTimer = 0; // samples since the last detection
    std::int32_t fRTimer = 0;  // samples left in the R-peak mark
    bool fRPeack = false;
};

class TkvHeartBeatDetectorList;
using TOnBeatDetectProc = std::function<void(TkvHeartBeatDetectorList& aSender, std::int32_t aTimeCount)>;

class TkvHeartBeatDetectorList {
public:
    TkvHeartBeatDetectorList(double amVValue, std::int32_t aMeasFreq);
    TkvHeartBeatDetectorList(const TkvHeartBeatDetectorList&) = delete;
    TkvHeartBeatDetectorList& operator=(const TkvHeartBeatDetectorList&) = delete;
    virtual ~TkvHeartBeatDetectorList() = default;

    // Replaces every detector by a new one and restarts the sample count.
    void SetChannelCount(std::int32_t aCount);
    std::int32_t ChannelCount() const { return fChannelCount; }
    // Feeds one sample of one channel.
    void Add(std::int32_t aChannelIndex, double aValue);
    // Decides about the sample just fed to every channel; raises when the channels
    // were not fed evenly.
    void CheckDetection();

    std::int32_t GetRR() const;
    std::int32_t GetHR() const { return fHRCalc.HR(); }
    bool RDetected() const { return fRDetected; }
    const std::vector<std::int32_t>& BeatList() const { return fBeatList; }
    TOnBeatDetectProc OnBeatDetect;

protected:
    [[maybe_unused]] double fmVValue; // kept as the detector was configured
    std::int32_t fMeasFreq;

private:
    std::vector<std::unique_ptr<TkvHeartBeatDetector>> fList;
    std::int32_t fChannelCount = 0;
    std::int32_t fRR = 0;
    bool fRDetected = false;
    std::int32_t fRRTimer = 0;
    TkvHeartRateCalc fHRCalc;
    std::int32_t fRwaveTimer = 0;
    std::int32_t fTimeCount = 0;
    std::vector<std::int32_t> fBeatList;
};

} // namespace kestrova
