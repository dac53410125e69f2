#pragma once
// Heart-rate-variability figures from a series of RR intervals in milliseconds: outlier
// correction, time statistics, interval histogram, autocovariance, its spectrum, three
// band powers and a four-line verdict. The series is indexed by beat, so frequencies
// are in cycles per interval.

#include <cstdint>
#include <vector>

namespace kestrova {

enum TResume : std::uint8_t { rtLow, rtNorm, rtHigh };

struct THrvResRec {
    TResume Variability = rtLow;     // class of SDNN
    TResume Parasympathetic = rtLow; // class of HF
    TResume Sympathetic = rtLow;     // class of LF_HF
    TResume Baroreflex = rtLow;      // class of LF
    float RRm = 0;                   // mean RR, ms
    float Disp = 0;                  // variance (divided by N), ms^2
    float SDNN = 0;                  // ms
    float RMSSD = 0; // root mean squared deviation of successive differences from their mean, ms
    float pNN50 = 0; // % of successive differences above 50 ms
    float TP = 0;    // bins 0..79
    float VLF = 0;   // bins 0..6
    float LF = 0;    // bins 7..29
    float HF = 0;    // bins 30..79
    float LF_HF = 0;
    float LFn = 0;
    float HFn = 0;
};

class THrvProcessor {
public:
    static constexpr std::int32_t cSpectrumSize = 199;
    static constexpr std::int32_t cSpectrumBins = 100;
    static constexpr std::int32_t cHistogramSize = 150;
    static constexpr std::int32_t cHistogramBins = 100;

    THrvProcessor() = default;

    void SetRrList(const std::vector<std::int32_t>& rrList);
    // Replaces intervals further than fNSig standard deviations from the mean.
    void Correction();
    // Time statistics, spectrum and bands, autocovariance, histogram, verdicts.
    // EZeroDivide where a division has a zero divisor: no intervals, one interval, a
    // zero HF, or TP equal to VLF.
    void Process();

    std::int32_t Count() const { return fCount; }
    const std::vector<float>& RR() const { return fRR; }
    const std::vector<float>& R() const { return fR; }
    const std::vector<float>& G() const { return fG; }
    const std::vector<float>& Hist() const { return fHist; }
    const THrvResRec& Res() const { return fRes; }

private:
    void Disper();
    void Stat();
    void Autocorel();
    void Spectr();
    void Histogram();
    void Summary();

    std::int32_t fCount = 0;
    std::vector<float> fRR;
    std::vector<float> fR;
    std::vector<float> fG;
    std::vector<float> fHist;
    THrvResRec fRes;
    std::int32_t fNSig = 3;
};

} // namespace kestrova
