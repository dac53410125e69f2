#include "ui/KV2ECG12cmp.h"

#include "ui/Palette.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrova {

namespace {

// Rounds by the current mode, by default half to even: 2.5 gives 2, 7.5 gives 8.
int RoundI(double x) {
    return static_cast<int>(std::nearbyint(x));
}

const char* const cLeadNames[TkvECG12BeatPanel::cChannelCount] = {"I",  "II", "III", "aVR", "aVL", "aVF",
                                                                  "V1", "V2", "V3",  "V4",  "V5",  "V6"};

// Searches over one buffer of n samples; every index walk stays inside it.
class TSearch {
public:
    // Walks move one sample at a time but compare magnitudes s samples apart, so wiggles narrower
    // than s do not stop them; A clamps its index, so every result lies in 0..n-1.
    TSearch(const TkvDetDataBuffer& aV, int aN, int aS) : v(aV), n(aN), s(aS) {}
    int Clamp(int i) const { return std::clamp(i, 0, n - 1); }
    int A(int i) const { return std::abs(v[static_cast<std::size_t>(Clamp(i))]); }

    // The largest magnitude from aStart through aSteps samples leftward; ties keep the one nearer
    // the start.
    int MaxDifLeft(int aStart, int aSteps) const {
        int best = Clamp(aStart);
        for (int i = best, k = 0; k <= aSteps && i >= 0; --i, ++k)
            if (A(i) > A(best)) best = i;
        return best;
    }
    int MaxDifRight(int aStart, int aSteps) const {
        int best = Clamp(aStart);
        for (int i = best, k = 0; k <= aSteps && i < n; ++i, ++k)
            if (A(i) > A(best)) best = i;
        return best;
    }
    // Descends leftward while the magnitude s samples further on is no larger, then returns one
    // sample past the stop: a hump's foot. The Right form also stops on a level stretch.
    int FromMaxToMinLeft(int aStart, int aSteps) const {
        int i = Clamp(aStart);
        for (int k = 0; k < aSteps && i - s >= 0 && A(i) >= A(i - s); ++k)
            --i;
        return Clamp(i - 1);
    }
    int FromMaxToMinRight(int aStart, int aSteps) const {
        int i = Clamp(aStart);
        for (int k = 0; k < aSteps && i + s < n && A(i) > A(i + s); ++k)
            ++i;
        return Clamp(i + 1);
    }
    // Climbs leftward unless the magnitude s samples on is more than 2 lower, so dips of up to 2
    // are crossed; returns the top reached, without the extra step.
    int FromMinToMaxLeft(int aStart, int aSteps) const {
        int i = Clamp(aStart);
        for (int k = 0; k < aSteps && i - s >= 0 && !(A(i) > A(i - s) + 2); ++k)
            --i;
        return i;
    }
    int FromMinToMaxRight(int aStart, int aSteps) const {
        int i = Clamp(aStart);
        for (int k = 0; k < aSteps && i + s < n && !(A(i) > A(i + s) + 2); ++k)
            ++i;
        return i;
    }

private:
    const TkvDetDataBuffer& v;
    int n;
    int s;
};

// Centred moving average over an odd width; near the ends the window shrinks to what is there.
void CentredMean(const TkvDetDataBuffer& aIn, TkvDetDataBuffer& aOut, int n, int aWidth) {
    // 64-bit prefix sums give each mean at once; for width 3 at i = 0 the window is samples 0 and
    // 1. aOut must already hold n elements.
    const int h = std::max(0, aWidth / 2);
    std::vector<std::int64_t> sum(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        sum[static_cast<std::size_t>(i) + 1] =
            sum[static_cast<std::size_t>(i)] + aIn[static_cast<std::size_t>(i)];
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - h), hi = std::min(n - 1, i + h);
        const auto total = sum[static_cast<std::size_t>(hi) + 1] - sum[static_cast<std::size_t>(lo)];
        aOut[static_cast<std::size_t>(i)] = RoundI(static_cast<double>(total) / (hi - lo + 1));
    }
}

// At 500 Hz, 500 ms is 250 samples; 250 / 2 = 125, so the width is 251, always odd.
int OddWidth(int aRate, int aMs) {
    return 2 * (RoundI(aRate * aMs / 1000.0) / 2) + 1;
}

// One lead's record and constants with window length n, beat index b and step s; the accessors
// clamp, so reads past an end see the edge sample.
struct TLead {
    TkvECG12ParamRec& r;
    const TkvECG12Constants& c;
    int n;
    int b;
    int s;
    std::int32_t Raw(int i) const { return r.fRaw[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; }
    std::int32_t Sm(int i) const { return r.rVoltProcBuf[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; }
    std::int32_t Dif(int i) const { return r.rDifProcBuf[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; }
    std::int32_t Iso(int i) const { return r.rIsolineBuf[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; }
    int Cl(int i) const { return std::clamp(i, 0, n - 1); }
};

// The derivative is later minus earlier, so its most negative value is the steepest fall after R.
// Walking back while the slope before stays negative reaches the start of that fall, and the
// highest raw sample from 2s before to s after it is R.
void MeasureR(TLead& L) {
    const int start = L.Cl(L.b - L.c.fqRMax);
    const int end = L.Cl(start + L.c.fqRMax + 6 * L.s);
    int p = L.b;
    // Starting from 0, only a falling slope counts; without one the walk starts at the beat mark.
    std::int32_t lowest = 0;
    for (int i = start; i <= end; ++i)
        if (L.Dif(i) < lowest) {
            lowest = L.Dif(i);
            p = i;
        }
    for (int k = 0; k <= L.c.fqRMax && p - L.s >= 0 && L.Dif(p - L.s) < 0; ++k)
        --p;
    int r = L.Cl(p - 2 * L.s);
    for (int i = r; i <= L.Cl(p + L.s); ++i)
        if (L.Raw(i) > L.Raw(r)) r = i;
    L.r.r_dR = r - L.b;
}

// With a = 1/40 mV (5 units), the walk leaves R leftward while the smoothed signal still rises by
// a across s samples. The lowest raw point after that, pushed right over samples changing by about
// a/s or less, is Q. Walking on while the raw signal still falls into it by a gives the QRS onset.
void MeasureQ(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int a = RoundI(L.c.f1mv_Value / 40.0);
    const int as = RoundI(static_cast<double>(a) / L.s);
    int i = R;
    for (int k = 0; k <= L.c.fqRMax && i - L.s >= 0 && L.Sm(i) - L.Sm(i - L.s) >= a; ++k)
        --i;
    int q = i;
    const int span = std::max(R - i, L.s);
    for (int j = i; j <= L.Cl(i + span); ++j)
        if (L.Raw(j) <= L.Raw(q)) q = j;
    for (int k = 0; k < L.c.fqRMax && q + 1 < L.n && std::abs(L.Sm(q + 1) - L.Sm(q)) <= as; ++k)
        ++q;
    L.r.r_qR = R - q;
    L.r.rQa = L.Raw(q);
    int o = q;
    for (int k = 0; k < L.c.fqnRMax && o - L.s >= 0 && L.Raw(o - L.s) - L.Raw(o) >= a; ++k)
        --o;
    L.r.r_q1R = R - o;
    if (o > q) std::swap(L.r.r_q1R, L.r.r_qR);
}

// a is 1/52 mV, 4 units. S is the lowest raw point behind the smoothed fall after R. For J, the
// slope magnitude is climbed from R and t is the downstroke's foot; if the signed slope after t
// exceeds a, the next hump is crossed too. J then backs off over flat smoothed samples, but never
// before S.
void MeasureS(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int a = RoundI(L.c.f1mv_Value / 52.0);
    const TSearch d(L.r.rDifProcBuf, L.n, L.s);
    int i = L.Cl(R + L.s);
    for (int k = 0; k <= L.c.fRjMax && i + L.s < L.n && L.Sm(i) - L.Sm(i + L.s) >= a; ++k)
        ++i;
    int S = i;
    for (int j = i, k = 0; k <= std::max(i - R, L.s) && j >= 0; --j, ++k)
        if (L.Raw(j) <= L.Raw(S)) S = j;
    L.r.r_RS = S - R;
    const int o = d.FromMinToMaxRight(R + 1, L.c.fRjMax);
    const int left = std::max(0, L.c.fRjMax - (o - R));
    const int t = d.FromMaxToMinRight(o + 1, left);
    std::int32_t v = L.Dif(t + 1);
    for (int j = t + 1; j <= L.Cl(R + L.c.fRjMax + 3); ++j)
        v = std::max(v, L.Dif(j));
    int J = S;
    const int rest = std::max(0, L.c.fRjMax - (t - R));
    if (v > a) J = d.FromMaxToMinRight(d.FromMinToMaxRight(t + 1, rest), rest);
    for (int k = 0; k < L.c.fRjMax && J - 1 >= 0 && std::abs(L.Sm(J) - L.Sm(J - 1)) <= a; ++k)
        --J;
    J = std::max(J, S);
    L.r.r_Rj = J - R;
}

void CorectIsol(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int o = L.Cl(R - L.r.r_q1R);
    const int m = RoundI((L.Raw(o - 2) + L.Raw(o - 1) + L.Raw(o) + L.Raw(o + 1)) / 4.0);
    const int isoShift = m - L.Iso(o), smShift = m - L.Sm(o);
    for (int i = L.Cl(L.c.fLength); i <= L.Cl(3 * L.c.fLength); ++i) {
        L.r.rIsolineBuf[static_cast<std::size_t>(i)] += isoShift;
        L.r.rVoltProcBuf[static_cast<std::size_t>(i)] += smShift;
    }
}

// On the slope magnitude, the T wave's limbs form two humps with the apex, the flattest point,
// between them. g is the largest hump before R + fMaxRT2 less s, l and t are its feet, and A and E
// are the tops of its neighbours.
void MeasureT(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int v = std::max(1, RoundI(L.c.f1mv_Value / 200.0));
    const TSearch ds(L.r.rDifSumBuf, L.n, L.s);
    const auto h = [&](int i) { return ds.A(i); };
    const int e = L.Cl(R + L.c.fMaxRT2);
    const int J = R + L.r.r_Rj;
    int d = ds.FromMaxToMinRight(J + 2 * L.s, std::max(0, L.c.fMaxRT - L.r.r_Rj));
    int g = 0, l = 0, t = 0, A = 0, E = 0;
    const auto humps = [&] {
        g = ds.MaxDifRight(d, std::max(0, e - d - L.s));
        l = ds.FromMaxToMinRight(g, std::max(0, e - g));
        t = ds.FromMaxToMinLeft(g, std::max(0, g - d));
        A = ds.FromMinToMaxLeft(t, std::max(L.s, t - d));
        E = ds.FromMinToMaxRight(l, std::max(L.s, e - l));
    };
    humps();
    // A hump with no foot to its left after d still belongs to the QRS tail, so the search
    // restarts past its right foot.
    if (t <= d && l + 1 < e) {
        d = l + 1;
        humps();
    }
    // A lower hump after g pairs g with A; otherwise g pairs with E, and l becomes E's right foot.
    if (h(E) < h(A)) {
        E = g;
        g = A;
    } else {
        l = ds.FromMaxToMinRight(E, std::max(0, e - E));
    }
    int peak = -1;
    for (int i = std::min(g, E); i <= std::max(g, E); ++i)
        if (h(i) < 100 && (peak < 0 || h(i) < h(peak))) peak = i;
    if (peak < 0) peak = L.b;
    L.r.rTa = L.Sm(peak) - L.Iso(peak);
    L.r.r_RT = peak - R;
    int end = E;
    // The end runs right while the slope keeps a third of E's height, then backs off over smoothed
    // samples changing by at most v (1/200 mV, at least 1).
    const int third = h(E) / 3;
    for (int k = 0; k < std::max(l - E, L.s) && end + 1 < L.n && h(end + 1) >= third; ++k)
        ++end;
    for (int k = 0; k < std::max(E - peak - 2 * L.s, 1) && end - L.s >= 0 &&
                    std::abs(std::abs(L.Sm(end)) - std::abs(L.Sm(end - L.s))) <= v;
         ++k)
        --end;
    L.r.r_RT2 = std::max(0, end - R);
}

// P is sought left of the QRS: foot starts the QRS slope, and i is the largest hump before it,
// searched down to index fLength + s. m and t are its feet, A tops the hump left of m, and E tops
// the one between t and foot when that gap exceeds s.
void MeasureP(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int f = L.c.fLength;
    const TSearch ds(L.r.rDifSumBuf, L.n, L.s);
    const auto h = [&](int i) { return ds.A(i); };
    const int q0 = L.Cl(R - L.r.r_q1R);
    const int Q = L.Cl(R - L.r.r_qR);
    const int foot = ds.FromMaxToMinLeft(Q, std::max(0, Q - f));
    const int i = ds.MaxDifLeft(foot, std::max(0, foot - f - L.s));
    const int m = ds.FromMaxToMinLeft(i, 4 * L.s);
    const int t = ds.FromMaxToMinRight(i, std::max(0, foot - i));
    const int A = ds.FromMinToMaxLeft(m, std::max(m - (i - 8 * L.s), 4 * L.s));
    const int hA = h(A);
    int E = -1, hE = -1;
    if (foot - t > L.s) {
        E = ds.MaxDifRight(t, foot - t);
        hE = h(E);
    }
    int left = A, right = i;
    if (hA < hE) {
        left = i;
        right = E;
    }
    // The apex is the flattest sample below 100 within s of m when m lies inside the pair, else
    // within s of t; with no E the pair is A and i.
    int c = t;
    if (m > left && m < right) c = m;
    int peak = -1;
    for (int j = L.Cl(c - L.s); j <= L.Cl(c + L.s); ++j)
        if (h(j) < 100 && (peak < 0 || h(j) < h(peak))) peak = j;
    if (peak < 0) peak = L.b;
    L.r.rPa = L.Sm(peak) - L.Iso(peak);
    int onset = left;
    const int leftFoot = ds.FromMaxToMinLeft(left, 4 * L.s);
    // Onset and end widen while the slope keeps three quarters of their hump: with h(left) 40 the
    // onset moves while h is 30 or more. An end reaching the QRS onset falls back to foot.
    while (onset - 1 >= leftFoot && h(onset - 1) * 4 >= h(left) * 3)
        --onset;
    int end = right;
    const int maxSteps = std::min(std::max((right - left) / 2, L.s), std::max(0, q0 - peak));
    for (int k = 0; k < maxSteps && end + 1 < L.n && h(end + 1) * 4 >= h(right) * 3; ++k)
        ++end;
    if (end >= q0) end = foot;
    onset = std::min(onset, peak);
    L.r.r_PQ = q0 - peak;
    L.r.r_P1 = peak - onset;
    L.r.r_P2 = end - peak;
}

// If the Q, R and S magnitudes against the isoline total under 1/50 mV (4 units), every wave
// offset but r_dR is zeroed, which paintEvent reads as no waves.
void MeasureAmp(TLead& L) {
    const int R = L.b + L.r.r_dR;
    const int Q = R - L.r.r_qR, S = R + L.r.r_RS;
    L.r.rQa = L.Raw(Q) - L.Iso(Q);
    L.r.rRa = L.Raw(R) - L.Iso(R);
    L.r.rSa = L.Raw(S) - L.Iso(S);
    if (std::abs(L.r.rQa) + std::abs(L.r.rRa) + std::abs(L.r.rSa) < RoundI(L.c.f1mv_Value / 50.0)) {
        L.r.r_P1 = L.r.r_PQ = L.r.r_P2 = L.r.r_q1R = L.r.r_qR = L.r.r_RS = L.r.r_Rj = L.r.r_RT = L.r.r_RT2 =
            0;
    }
}

void ClearRecord(TkvECG12ParamRec& r) {
    TkvDetDataBuffer raw = std::move(r.fRaw);
    r = TkvECG12ParamRec{};
    r.fRaw = std::move(raw);
}

} // namespace

bool IsMissingSample(std::int32_t aValue) {
    return aValue == 32767 || aValue == 32766 || aValue == 24575;
}

// Each kernel weighs later samples against earlier ones around fOffset and sums to zero, so a flat
// signal gives 0; wider kernels serve higher rates. For f3, a ramp of 1 per sample gives 54 / 18 =
// 3. The filters are static, so the returned pointers stay valid.
PkvDigFilter DifFilterForRate(int aRate) {
    static const TkvDigFilter f1{7, 3, 4, {0, -2, 0, 0, 0, 2, 0}};
    static const TkvDigFilter f2{7, 3, 8, {-2, -2, 0, 0, 0, 2, 2}};
    static const TkvDigFilter f3{11, 5, 18, {-1, -2, -3, -2, -1, 0, 1, 2, 3, 2, 1}};
    static const TkvDigFilter f4{15, 7, 40, {-1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1}};
    if (aRate < 200) return &f1;
    if (aRate < 400) return &f2;
    if (aRate < 800) return &f3;
    return &f4;
}

// With I = 10 and III = 10, atan2(30, 17.32) gives 60 degrees.
int AxisAngle(int aLeadI, int aLeadIII) {
    if (aLeadI == 0 || aLeadIII == 0 || std::abs(aLeadI) > 20 || std::abs(aLeadIII) > 20 ||
        (aLeadI < 0 && aLeadIII < 0))
        return cUndefinedAngle;
    // Lead II = I + III; aVF = (II + III) / 2: the angle of (I, aVF * 2 / sqrt(3)).
    const double deg = std::atan2(2.0 * aLeadIII + aLeadI, std::sqrt(3.0) * aLeadI) * 180.0 / M_PI;
    return RoundI(deg);
}

// f is the sampling rate, so fLength is one second and the factors are seconds: at 500 Hz fqRMax
// is 40, fRjMax 80, fMaxRT 230, and fSmallStep 7.5 rounds to 8.
TkvECG12Constants ECG12Constants(int f) {
    TkvECG12Constants c;
    c.fLength = f;
    c.fBufferLengthTimeCount = 4 * f;
    c.f1mv_Value = cWindowMillivolt;
    c.fMaxPR = RoundI(0.3 * f);
    c.fMaxRT = RoundI(0.46 * f);
    c.fMaxRT2 = RoundI(0.568 * f);
    c.fMinRT2 = RoundI(0.19 * f);
    c.fqRMax = RoundI(0.08 * f);
    c.fqnRMax = RoundI(0.12 * f);
    c.fRjMax = RoundI(0.16 * f);
    c.fSmallStep = std::max(2, RoundI(0.015 * f));
    return c;
}

void MeasureECG12Lead(TkvECG12ParamRec& aRec, const TkvECG12Constants& aC, int aRate, int aBeat) {
    ClearRecord(aRec);
    const int n = static_cast<int>(aRec.fRaw.size());
    if (n <= 1 || aBeat < 0 || aBeat >= n) return;
    const auto size = static_cast<std::size_t>(n);
    aRec.rVoltProcBuf.assign(size, 0);
    aRec.rIsolineBuf.assign(size, 0);
    aRec.rDifProcBuf.assign(size, 0);
    aRec.rDifSumBuf.assign(size, 0);
    // DetectVolProc: 25 ms moving average, odd width.
    int w = std::max(2, RoundI(aRate * 0.025));
    if (w % 2 == 0) ++w;
    CentredMean(aRec.fRaw, aRec.rVoltProcBuf, n, w);
    // DetectIsoline: four successive averages.
    CentredMean(aRec.rVoltProcBuf, aRec.rDifProcBuf, n, OddWidth(aRate, 500));
    CentredMean(aRec.rDifProcBuf, aRec.rDifSumBuf, n, OddWidth(aRate, 800));
    CentredMean(aRec.rDifSumBuf, aRec.rDifProcBuf, n, OddWidth(aRate, 600));
    CentredMean(aRec.rDifProcBuf, aRec.rIsolineBuf, n, OddWidth(aRate, 700));
    // ProcessDifFunc: the derivative, then its smoothed magnitude.
    const TkvDigFilter& flt = *DifFilterForRate(aRate);
    const double slopeScale = std::max(1.0, aRate / 125.0);
    for (int i = 0; i < n; ++i) {
        std::int64_t acc = 0;
        for (int j = 0; j < flt.fTaps; ++j) {
            // Beyond the window the edge sample stands, so the edges show no false slope.
            const int k = std::clamp(i - flt.fOffset + j, 0, n - 1);
            acc += static_cast<std::int64_t>(flt.fCoef[static_cast<std::size_t>(j)]) *
                   aRec.rVoltProcBuf[static_cast<std::size_t>(k)];
        }
        // Per 8 ms rather than per sample, so the thresholds hold at every rate.
        aRec.rDifProcBuf[static_cast<std::size_t>(i)] =
            RoundI(static_cast<double>(acc) * slopeScale / flt.fDivisor);
    }
    const int s = aC.fSmallStep;
    // Slope magnitude is the sum of |d[k]| + |d[k+1]| for k from i - s to i + s, divided by 2s;
    // with s = 2 that is ten terms over 4.
    for (int i = 0; i < n; ++i) {
        std::int64_t acc = 0;
        for (int k = i - s; k <= i + s; ++k)
            acc += std::abs(aRec.rDifProcBuf[static_cast<std::size_t>(std::clamp(k, 0, n - 1))]) +
                   std::abs(aRec.rDifProcBuf[static_cast<std::size_t>(std::clamp(k + 1, 0, n - 1))]);
        aRec.rDifSumBuf[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(acc / (2 * s));
    }
    // Order matters: Q and S start from R, CorectIsol needs the QRS onset, and T and P read the
    // corrected buffers and the J and Q offsets.
    TLead L{aRec, aC, n, aBeat, s};
    MeasureR(L);
    MeasureQ(L);
    MeasureS(L);
    // Zero offsets fall back to S and Q, so the later steps start from found points.
    if (aRec.r_Rj == 0) aRec.r_Rj = aRec.r_RS;
    if (aRec.r_q1R == 0) aRec.r_q1R = aRec.r_qR;
    CorectIsol(L);
    MeasureT(L);
    MeasureP(L);
    MeasureAmp(L);
    aRec.fMeasured = true;
}

TkvECG12BeatPanel::TkvECG12BeatPanel(QWidget* aParent) : QWidget(aParent) {
    setFocusPolicy(Qt::NoFocus);
}

void TkvECG12BeatPanel::Clear() {
    fList.clear();
    fRun = false;
    fAlfa = cUndefinedAngle;
}

void TkvECG12BeatPanel::SetECG(TEcgSignal* aECG) {
    Clear();
    f_ECG = aECG;
    update();
}

const TkvECG12ParamRec* TkvECG12BeatPanel::GetChannelData(int aChannelID) const {
    if (aChannelID < 0 || aChannelID >= GetChannelCount()) return nullptr;
    return &fList[static_cast<std::size_t>(aChannelID)];
}

const TkvDetDataBuffer* TkvECG12BeatPanel::GetIsoline(int aChannelID) const {
    const TkvECG12ParamRec* r = GetChannelData(aChannelID);
    return r ? &r->rIsolineBuf : nullptr;
}

void TkvECG12BeatPanel::TogglePrintMark() {
    fMarkedForPrint = !fMarkedForPrint;
    update();
}

// At 500 Hz, a beat at 1000 with the signal starting at 0 gives a window from 334 with the beat at
// 666; a beat at 300 clamps the start to 0 and sits at 300.
void TkvECG12BeatPanel::SetData(std::int32_t aCurrentBeatTimeCount) {
    if (f_ECG == nullptr) return;
    fCurrentBeatTimeCount = aCurrentBeatTimeCount;
    const int f = f_ECG->GetEcgMeasFreq();
    const double mv = f_ECG->GetOneMillivoltValue();
    fAlfa = cUndefinedAngle;
    if (f <= 0 || !(mv > 0)) {
        fList.clear();
        update();
        return;
    }
    if (!fRun || f != fRate) {
        fRate = f;
        fC = ECG12Constants(f);
        fRun = true;
    }
    const int channels = std::clamp(f_ECG->GetEcgChannelCount(), 0, cChannelCount);
    fList.assign(static_cast<std::size_t>(channels), TkvECG12ParamRec{});
    const std::int64_t start = std::max<std::int64_t>(
        static_cast<std::int64_t>(aCurrentBeatTimeCount) - f - f / 3, std::max(0, f_ECG->GetEcgStartTime()));
    // The beat's place in the window follows the window's start, also where it was clamped.
    fBeatInWindow = static_cast<int>(aCurrentBeatTimeCount - start);
    for (int ch = 0; ch < channels; ++ch) {
        TkvECG12ParamRec& r = fList[static_cast<std::size_t>(ch)];
        const TIntArray samples = f_ECG->GetEcgChannelBuf(ch, static_cast<std::int32_t>(start), 4 * f);
        const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(4 * f));
        r.fRaw.assign(count, 0);
        // Missing samples take the last value seen (the first valid one at the start).
        std::int32_t held = 0;
        bool any = false;
        for (std::size_t i = 0; i < count && !any; ++i)
            if (!IsMissingSample(samples[i])) {
                held = samples[i];
                any = true;
            }
        if (!any) {
            r.fRaw.clear();
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!IsMissingSample(samples[i])) held = samples[i];
            // With mv at 1000 signal units per millivolt, a sample of 500 becomes 100.
            r.fRaw[i] = static_cast<std::int32_t>(std::nearbyint(held * cWindowMillivolt / mv));
        }
        MeasureECG12Lead(r, fC, f, fBeatInWindow);
    }
    // R - S in tenths of a millivolt: 160 units gives 10 × 160 / 200 = 8.
    if (channels >= 3 && fList[0].fMeasured && fList[2].fMeasured) {
        const int I = RoundI(10.0 * (fList[0].rRa - fList[0].rSa) / cWindowMillivolt);
        const int III = RoundI(10.0 * (fList[2].rRa - fList[2].rSa) / cWindowMillivolt);
        fAlfa = AxisAngle(I, III);
    }
    update();
    if (fOnUpdate) fOnUpdate(this, 0, fMarkedForPrint);
}

void TkvECG12BeatPanel::paintEvent(QPaintEvent*) {
    if (f_ECG == nullptr || fList.empty() || fRate <= 0) return;
    QPainter p(this);
    const int channels = GetChannelCount();
    // Three rows filled column by column: twelve leads make four columns.
    const int cols = (channels + 2) / 3;
    const int cw = width() / cols, chh = height() / 3;
    if (cw <= 2 || chh <= 2) return;
    const double timeCoef = (cw - 2) / static_cast<double>(fRate);
    const double ampCoef = 64.2857 / cWindowMillivolt;
    QFont font(QStringLiteral("Small Fonts"));
    font.setPointSize(7);
    p.setFont(font);
    // One second is drawn, a third of it before the beat, across the cell width less 2 pixels. The
    // isoline value at the beat sits on the cell's centre line, and 1 mV spans about 64 pixels.
    const int first = fBeatInWindow - fRate / 3;
    for (int ch = 0; ch < channels; ++ch) {
        const QRect cell((ch / 3) * cw, (ch % 3) * chh, cw, chh);
        p.fillRect(cell, TColorToQColor(0x800000));
        p.setPen(TColorToQColor(0xC08000));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        p.setPen(TColorToQColor(0x80FFFF));
        p.drawText(cell.adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromLatin1(cLeadNames[ch]));
        const TkvECG12ParamRec& r = fList[static_cast<std::size_t>(ch)];
        const int n = static_cast<int>(r.fRaw.size());
        if (!r.fMeasured || n == 0) continue;
        const int base = r.rIsolineBuf[static_cast<std::size_t>(std::clamp(fBeatInWindow, 0, n - 1))];
        const auto X = [&](int i) { return cell.left() + 1 + (i - first) * timeCoef; };
        const auto Y = [&](int v) { return cell.center().y() - (v - base) * ampCoef; };
        QPainterPath iso, raw;
        for (int i = std::max(first, 0); i < std::min(first + fRate, n); ++i) {
            const QPointF pi(X(i), Y(r.rIsolineBuf[static_cast<std::size_t>(i)]));
            const QPointF pr(X(i), Y(r.fRaw[static_cast<std::size_t>(i)]));
            if (i == std::max(first, 0)) {
                iso.moveTo(pi);
                raw.moveTo(pr);
            } else {
                iso.lineTo(pi);
                raw.lineTo(pr);
            }
        }
        p.save();
        p.setClipRect(cell.adjusted(1, 1, -1, -1));
        p.setPen(Qt::gray);
        p.drawPath(iso);
        p.setPen(TColorToQColor(0x40FFFF));
        p.drawPath(raw);
        const int R = fBeatInWindow + r.r_dR;
        std::vector<int> marks = {fBeatInWindow, R};
        // Q, S and J marks need a nonzero offset, T marks need a T end, and the P onset, apex and
        // end need a positive r_PQ.
        if (r.r_RS || r.r_Rj || r.r_qR) marks.insert(marks.end(), {R - r.r_qR, R + r.r_RS, R + r.r_Rj});
        if (r.r_RT2) marks.insert(marks.end(), {R + r.r_RT, R + r.r_RT2});
        if (r.r_PQ > 0) {
            const int pp = R - r.r_q1R - r.r_PQ;
            marks.insert(marks.end(), {pp - r.r_P1, pp, pp + r.r_P2});
        }
        p.setPen(QPen(TColorToQColor(0x00FF00), 1, Qt::DotLine));
        for (int mk : marks)
            p.drawLine(QPointF(X(mk), cell.bottom() - 12), QPointF(X(mk), cell.bottom() - 2));
        p.restore();
    }
}

} // namespace kestrova
