#pragma once
// Fixed-coefficient integer filters designed for 250 Hz: the FIR filter over a tap
// record with its 13-tap low-pass, and the 50 Hz mains notch. Both keep their history
// across Clear.

#include "signal/Filters.h"
#include "signal/MatrixCircBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// Taps of a FIR filter: W coefficients (the first weights the oldest sample), a divisor
// and the spacing of the taps in samples.
struct TkvFilterRec {
    std::int16_t rWidth;
    std::int16_t rWeight;
    std::int16_t rSelection;
    std::array<std::int16_t, 16> rData;
};
static_assert(sizeof(TkvFilterRec) == 38);

// The low-pass record: half power near 27 Hz, about -26 dB at 50 Hz (at 250 Hz).
extern const TkvFilterRec cFilter250Rec;

class TFIRFilter : public TFilter {
public:
    static const TFilterClassInfo ClassInfo; // abstract: no class-made instances

    // aFilterRec is not owned and must outlive the filter; null gives a filter that
    // never reports a valid output.
    explicit TFIRFilter(const TkvFilterRec* aFilterRec);

    std::int32_t GetDelay() override;
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
    void AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                  std::uint8_t* aExist) override;
    TFilterClass ClassType() const override { return &ClassInfo; }

protected:
    TCircBuffer<std::int32_t> fBuff;
    const TkvFilterRec* fFilterRec;

private:
    // The ring's window followed by a block, oldest first (reused between blocks).
    std::vector<std::int32_t> fLinear;
};

class TFilter250 final : public TFIRFilter {
public:
    static const TFilterClassInfo ClassInfo;
    TFilter250() : TFIRFilter(&cFilter250Rec) {}
    TFilterClass ClassType() const override { return &ClassInfo; }
    static std::int32_t Priority() { return 80; }
};

// 50 Hz notch for 250 Hz: two equal sections, each the input minus a scaled 50 Hz
// resonator, in truncating 32-bit integer arithmetic.
class TFilter50f250 final : public TFilter {
public:
    static const TFilterClassInfo ClassInfo;
    TFilter50f250();

    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
    void AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                  std::uint8_t* aExist) override;
    TFilterClass ClassType() const override { return &ClassInfo; }
    static std::int32_t Priority() { return 55; }

protected:
    TCircBuffer<std::int32_t> fA{2};
    TCircBuffer<std::int32_t> fB{2};
    TCircBuffer<std::int32_t> fC{2};
    TCircBuffer<std::int32_t> fD{2};
};

} // namespace kestrova
