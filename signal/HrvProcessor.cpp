/*
 * Computes heart-rate-variability figures from one RR series held as floats. SetRrList sizes the
 * arrays, Correction can rewrite outliers in place, and Process derives every result into fRes.
 * Spectr runs Autocorel, which runs Disper, and turns the autocovariances into a 100-bin spectrum
 * and band powers. Summary classifies figures that earlier steps left in fRes. fCount stays equal
 * to fRR's size, and every divisor relies on that.
 */
#include "signal/HrvProcessor.h"

#include "base/Numeric.h"

#include <cmath>

namespace kestrova {

namespace {

// Sums are kept in single precision, each term added at full precision.
void Accumulate(float& sum, double term) {
    sum = static_cast<float>(static_cast<double>(sum) + term);
}

TResume Classify(float value, double low, double high, TResume current) {
    // Three separate tests: a value that passes none (not a number) keeps the class.
    if (value < low) current = rtLow;
    if (value >= low && value <= high) current = rtNorm;
    if (value > high) current = rtHigh;
    return current;
}

// Spacing of the spectrum bins in cycles per interval, and the step that turns band sums into
// areas. Bin b lies near (b+1)*0.005, so bin 99 lies near 0.5.
constexpr double cBinWidth = 0.005;

} // namespace

void THrvProcessor::SetRrList(const std::vector<std::int32_t>& rrList) {
    fCount = CheckedCast<std::int32_t>(rrList.size());
    fRR.assign(rrList.begin(), rrList.end());
    fR.assign(rrList.size(), 0.0F);
    fG.assign(cSpectrumSize, 0.0F);
    fHist.assign(cHistogramSize, 0.0F);
}

void THrvProcessor::Disper() {
    float sum = 0;
    for (const float rr : fRR)
        Accumulate(sum, rr);
    fRes.RRm = static_cast<float>(CheckedFDiv(sum, fCount));
    float squares = 0;
    for (const float rr : fRR) {
        const double d = static_cast<double>(fRes.RRm) - rr;
        Accumulate(squares, d * d);
    }
    // This is the population variance, divided by N and not N-1. An empty series has already
    // raised at the mean's division.
    fRes.Disp = static_cast<float>(static_cast<double>(squares) / fCount);
    fRes.SDNN = static_cast<float>(std::sqrt(static_cast<double>(fRes.Disp)));
}

void THrvProcessor::Correction() {
    Disper();
    // The cut-off uses the uncorrected series: with mean 800, SD 50 and fNSig 3, any interval
    // outside 650..950 is replaced.
    const double limit = std::sqrt(static_cast<double>(fRes.Disp)) * static_cast<double>(fNSig);
    const double mean = fRes.RRm;
    // An outlier takes the value before it, which may already be corrected, so a run of outliers
    // all copy the last accepted interval. The first interval takes the mean instead. Statistics
    // are recomputed only when Process runs.
    for (std::size_t i = 0; i < fRR.size(); ++i)
        if (std::fabs(fRR[i] - mean) > limit) fRR[i] = i == 0 ? fRes.RRm : fRR[i - 1];
}

void THrvProcessor::Stat() {
    // The successive differences, as many as the series has: a series of any length
    // is taken whole.
    const std::size_t count = fRR.size() > 1 ? fRR.size() - 1 : 0;
    std::vector<float> diffs(count);
    for (std::size_t j = 0; j < count; ++j)
        diffs[j] = fRR[j + 1] - fRR[j];
    // N-1 divides both the mean and the squares. With 5 intervals, 4 differences and one of them
    // above 50 ms, pNN50 is 100*1/4 = 25.
    const double divisor = static_cast<double>(fCount) - 1.0;

    float sum = 0;
    for (const float d : diffs)
        Accumulate(sum, d);
    const auto mean = static_cast<float>(CheckedFDiv(sum, divisor));
    float squares = 0;
    std::int32_t above50 = 0;
    for (const float d : diffs) {
        const double dev = static_cast<double>(mean) - d;
        Accumulate(squares, dev * dev);
        if (std::fabs(d) > 50.0F) ++above50;
    }
    fRes.RMSSD = static_cast<float>(std::sqrt(squares / divisor));
    fRes.pNN50 = static_cast<float>(100.0 * above50 / divisor);
}

void THrvProcessor::Autocorel() {
    Disper();
    // fR[k] holds lag k+1, summed over the N-k-1 available pairs and divided by N. With 8
    // intervals, fR[0] sums 7 pairs and fR[1] sums 6.
    const std::int32_t lags = fCount / 4;
    const double mean = fRes.RRm;
    for (std::int32_t k = 0; k < lags; ++k) {
        float sum = 0;
        for (std::int32_t j = 0; j <= fCount - k - 2; ++j)
            Accumulate(sum, (fRR[static_cast<std::size_t>(j)] - mean) *
                                (fRR[static_cast<std::size_t>(j + k + 1)] - mean));
        fR[static_cast<std::size_t>(k)] = static_cast<float>(static_cast<double>(sum) / fCount);
    }
}

void THrvProcessor::Spectr() {
    Autocorel();
    const std::int32_t lags = fCount / 4;
    float f = 0;
    for (std::int32_t b = 0; b < cSpectrumBins; ++b) {
        f = static_cast<float>(static_cast<double>(f) + cBinWidth);
        const auto omega = static_cast<float>(6.2831855 * static_cast<double>(f));
        float s = 0;
        for (std::int32_t k = 0; k < lags; ++k)
            Accumulate(s, std::cos((k + 1) * static_cast<double>(omega)) * fR[static_cast<std::size_t>(k)]);
        fG[static_cast<std::size_t>(b)] =
            static_cast<float>(std::fabs((2.0 * s + static_cast<double>(fRes.Disp)) * 2.0));
    }
    const auto band = [&](std::size_t first, std::size_t last) {
        float sum = 0;
        for (std::size_t b = first; b <= last; ++b)
            Accumulate(sum, fG[b]);
        // Multiplying by the bin width approximates an area. VLF, LF and HF split TP's 80 bins
        // without overlap, so TP minus VLF equals LF plus HF up to rounding.
        return static_cast<float>(static_cast<double>(sum) * cBinWidth);
    };
    fRes.TP = band(0, 79);
    fRes.VLF = band(0, 6);
    fRes.LF = band(7, 29);
    fRes.HF = band(30, 79);
    const double rest = static_cast<double>(fRes.TP) - static_cast<double>(fRes.VLF);
    fRes.LFn = static_cast<float>(CheckedFDiv(100.0 * fRes.LF, rest));
    fRes.HFn = static_cast<float>(CheckedFDiv(fRes.HF, rest) * 100.0);
    fRes.LF_HF = static_cast<float>(CheckedFDiv(fRes.LF, fRes.HF));
}

void THrvProcessor::Histogram() {
    // Bin i counts intervals in (15(i+1), 15(i+2)] ms, so bin 99 covers 1500..1515. Intervals
    // outside 15..1515 fall in no bin.
    for (std::int32_t i = 0; i < cHistogramBins; ++i) {
        const double low = (i + 1) * 15.0;
        const double high = (i + 2) * 15.0;
        std::int32_t count = 0;
        for (const float rr : fRR)
            if (rr > low && rr <= high) ++count;
        fHist[static_cast<std::size_t>(i)] = static_cast<float>(100.0 * count / fCount);
    }
}

void THrvProcessor::Summary() {
    fRes.Variability = Classify(fRes.SDNN, 10, 60, fRes.Variability);
    fRes.Parasympathetic = Classify(fRes.HF, 300, 1000, fRes.Parasympathetic);
    fRes.Sympathetic = Classify(fRes.LF_HF, 1, 3, fRes.Sympathetic);
    fRes.Baroreflex = Classify(fRes.LF, 300, 2000, fRes.Baroreflex);
}

void THrvProcessor::Process() {
    // Summary must follow Spectr, which sets SDNN, LF, HF and LF_HF. Correction is not called
    // here.
    Stat();
    Spectr();
    Autocorel();
    Histogram();
    Summary();
}

} // namespace kestrova
