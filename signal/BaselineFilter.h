#pragma once
// The baseline-drift remover: a first-order high-pass with clipping, in floating point
// with single-precision pole constants, one class per clipping threshold.

#include "signal/Filters.h"
#include "signal/KV2CircularBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

class TBaselineFilter : public TFilter {
public:
    static const TFilterClassInfo ClassInfo;
    static constexpr std::int32_t cDelay = 22;

    TBaselineFilter() : TBaselineFilter(6000) {}

    // Reports 22; the output really lags the input by 21.
    std::int32_t GetDelay() override { return fDelay; }
    std::int32_t GetLag() override { return fDelay - 1; }
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
    void AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                  std::uint8_t* aExist) override;
    // Restarts the warm-up and empties the ring; the pole state (fA, fB) carries over.
    void Clear() override;
    TFilterClass ClassType() const override { return &ClassInfo; }

    static std::int32_t Priority() { return 100; }
    static bool CheckRegistrator(std::int32_t) { return false; }

    std::int32_t Threshold() const { return fThreshold; }

protected:
    explicit TBaselineFilter(std::int32_t aThreshold);

    float fT = cPoleSteady;
    std::int32_t fA = 0;
    std::int32_t fB = 0;
    std::int32_t fThreshold;
    std::int32_t fInd = 0;
    TShiftRegister fRes{cDelay};
    std::int32_t fDelay = cDelay;

    static constexpr float cPoleSteady = 0.999F;
    static constexpr float cPoleClipped = 0.92F;

private:
    // The held outputs followed by a block's, oldest first (reused between blocks).
    std::vector<std::int32_t> fLinear;
};

// Model 73100 (encoded 0x6449).
class TBaselineFilter3000 final : public TBaselineFilter {
public:
    static const TFilterClassInfo ClassInfo;
    TBaselineFilter3000() : TBaselineFilter(3000) {}
    TFilterClass ClassType() const override { return &ClassInfo; }
    static bool CheckRegistrator(std::int32_t aModel);
};

// Models 73102, 73103 and 73106 (encoded 0x6649, 0x6749, 0x6A49).
class TBaselineFilter42000 final : public TBaselineFilter {
public:
    static const TFilterClassInfo ClassInfo;
    TBaselineFilter42000() : TBaselineFilter(42000) {}
    TFilterClass ClassType() const override { return &ClassInfo; }
    static bool CheckRegistrator(std::int32_t aModel);
};

// Default TBaselineFilter, then TBaselineFilter3000 and TBaselineFilter42000.
TkvFilterFactory& BaselineFilterFactory();

} // namespace kestrova
