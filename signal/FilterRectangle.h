#pragma once
// The moving-window baseline remover: the mean over a window of W samples, optionally
// subtracted from the sample at the window's centre.

#include "signal/Filters.h"
#include "signal/MatrixCircBuffer.h"

#include <cstdint>

namespace kestrova {

class TFilterRectangleInt final : public TFilter {
public:
    static const TFilterClassInfo ClassInfo; // abstract: made through a create procedure

    // aWidth must be at least 1.
    TFilterRectangleInt(std::int32_t aWidth, bool aSubtract);

    // Reports its width; the output really lags the input by one less.
    std::int32_t GetDelay() override { return fWidth; }
    std::int32_t GetLag() override { return fWidth - 1; }
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
    void Clear() override;
    TFilterClass ClassType() const override { return &ClassInfo; }

private:
    std::int32_t fWidth;
    TCircBuffer<std::int64_t> fSumList;
    TCircBuffer<std::int32_t> fCurList;
    bool fSubtract;
};

} // namespace kestrova
