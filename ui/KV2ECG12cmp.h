#pragma once
// The 12-lead beat view: measures one beat of every lead of a 12-lead signal (wave points,
// amplitudes, durations and the electrical axis) and draws each lead's complex in a cell
// with its wave marks.

#include "signal/EcgSignal.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

using TkvDetDataBuffer = std::vector<std::int32_t>;

// One lead's measurement. Times in samples, amplitudes in the window's fixed units
// (cWindowMillivolt per millivolt). The offsets are 32-bit: at high sampling rates
// they do not fit in 8 bits.
struct TkvECG12ParamRec {
    std::int32_t r_P1 = 0;  // P onset to P peak
    std::int32_t r_PQ = 0;  // P peak to QRS onset
    std::int32_t r_P2 = 0;  // P peak to P end
    std::int32_t r_dR = 0;  // R peak relative to the beat mark
    std::int32_t r_q1R = 0; // QRS onset to R peak
    std::int32_t r_qR = 0;  // Q point to R peak
    std::int32_t r_RS = 0;  // R peak to S point
    std::int32_t r_Rj = 0;  // R peak to J point
    std::int32_t r_RT = 0;  // R peak to T peak
    std::int32_t r_RT2 = 0; // R peak to T end
    std::int32_t r_Ipq = 0; // reserved
    std::int32_t r_Ij = 0;  // reserved
    bool r_STDetected = false;
    std::int32_t r_Aamp = 0, r_Bamp = 0, r_ABavg = 0; // reserved
    std::int32_t rPa = 0, rQa = 0, rRa = 0, rSa = 0, rTa = 0;
    bool fMeasured = false; // the lead had a window with signal
    TkvDetDataBuffer rIsolineBuf, rVoltProcBuf, rDifProcBuf, rDifSumBuf;
    TkvDetDataBuffer fRaw; // the scaled raw window
};
using PkvECG12ParamRec = TkvECG12ParamRec*;

// Every window is scaled to this many units per millivolt; thresholds and drawing follow.
inline constexpr std::int32_t cWindowMillivolt = 200;
inline constexpr int cUndefinedAngle = 777;

// A sample value that means "no signal".
bool IsMissingSample(std::int32_t aValue);

struct TkvDigFilter {
    int fTaps;
    int fOffset;
    int fDivisor;
    std::vector<int> fCoef;
};
using PkvDigFilter = const TkvDigFilter*;
// The derivative filter of a sampling rate.
PkvDigFilter DifFilterForRate(int aRate);

// The electrical axis in degrees from the R - S amplitudes of leads I and III in tenths
// of a millivolt; cUndefinedAngle when one is 0 or beyond 20 or both are negative.
int AxisAngle(int aLeadI, int aLeadIII);

struct TkvECG12Constants {
    int fLength = 0, fBufferLengthTimeCount = 0, f1mv_Value = cWindowMillivolt, fMaxPR = 0, fMaxRT = 0,
        fMaxRT2 = 0, fMinRT2 = 0, fqRMax = 0, fqnRMax = 0, fRjMax = 0, fSmallStep = 2, fOffset_A = 0,
        fOffset_B = 0;
};
TkvECG12Constants ECG12Constants(int aRate);

// Measures one beat of one lead: aRaw is the scaled window, aBeat the beat mark inside it.
// Fills the record's buffers and fields; a window without a beat clears them.
void MeasureECG12Lead(TkvECG12ParamRec& aRec, const TkvECG12Constants& aC, int aRate, int aBeat);

using TkvUpdateModeEvent = std::function<void(QObject* aSender, std::uint8_t aMode, bool aMarked)>;

class TkvECG12BeatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int cChannelCount = 12;
    explicit TkvECG12BeatPanel(QWidget* aParent = nullptr);

    TEcgSignal* ECG() const { return f_ECG; }
    // Drops the measurement and keeps the signal (not owned).
    void SetECG(TEcgSignal* aECG);
    // Measures every lead at a beat (a time count); nothing without a signal.
    void SetData(std::int32_t aCurrentBeatTimeCount);
    std::int32_t CurrentBeatTimeCount() const { return fCurrentBeatTimeCount; }
    int Alfa() const { return fAlfa; }
    // Null beyond the measured leads.
    const TkvECG12ParamRec* GetChannelData(int aChannelID) const;
    const TkvDetDataBuffer* GetIsoline(int aChannelID) const;
    int GetChannelCount() const { return static_cast<int>(fList.size()); }
    // The beat mark's place in the windows of the last measurement.
    int BeatInWindow() const { return fBeatInWindow; }
    const TkvECG12Constants& Constants() const { return fC; }
    int Rate() const { return fRate; }
    QString GetShortTitleForECG12() const { return QStringLiteral("[12] "); }
    void TogglePrintMark();
    bool MarkedForPrint() const { return fMarkedForPrint; }
    void DoClickMovePRN() {}

    TkvUpdateModeEvent fOnUpdate;

protected:
    void paintEvent(QPaintEvent* aEvent) override;

private:
    void Clear();

    std::vector<TkvECG12ParamRec> fList;
    TEcgSignal* f_ECG = nullptr;
    std::int32_t fCurrentBeatTimeCount = 0;
    int fAlfa = cUndefinedAngle;
    TkvECG12Constants fC;
    int fRate = 0;
    int fBeatInWindow = 0;
    bool fMarkedForPrint = false;
    bool fRun = false;
};

} // namespace kestrova
