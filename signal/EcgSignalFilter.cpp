#include "signal/EcgSignalFilter.h"

#include "base/Errors.h"
#include "base/Numeric.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kestrova {

void TEcgSignalFilter::SetEcgSignal(TEcgSignal* Value) {
    fFilters.SetChannelCount(Value != nullptr ? Value->GetEcgChannelCount() : 0);
    fEcgSignal = Value;
}

TIntArray TEcgSignalFilter::GetSignalEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                   std::int32_t aLength) {
    if (fEcgSignal == nullptr) return {};
    return fEcgSignal->GetEcgChannelBuf(aChannelIndex, aTimeCount, aLength);
}

std::int32_t TEcgSignalFilter::GetSignalEcgChannelCount() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgChannelCount() : 0;
}

TIntArray TEcgSignalFilter::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                             std::int32_t aLength) {
    if (fEcgSignal == nullptr) return {};
    TMultiFilter& chain = fFilters.GetChain(aChannelIndex);
    chain.Clear();
    const std::int64_t t = aTimeCount;
    const std::int64_t d = std::max(chain.GetDelay(), 0);
    const std::int64_t lag = std::max(chain.GetLag(), 0);

    // Replay d samples before t (zeros for times before 0) so that filters that reset
    // in Clear have history, and read d samples past the end for the lag.
    std::int64_t start = t - d;
    std::int64_t pad = 0;
    std::int64_t lead = d;
    if (start < 0) {
        pad = d - t;
        lead = t;
        start = 0;
    }
    // A length that reaches past the largest count still means "to the end".
    const std::int64_t want =
        std::min<std::int64_t>(std::int64_t{aLength} + d + lead, std::numeric_limits<std::int32_t>::max());
    TIntArray source;
    if (want > 0)
        source = GetSignalEcgChannelBuf(aChannelIndex, CheckedCast<std::int32_t>(start),
                                        CheckedCast<std::int32_t>(want));
    const std::int64_t got =
        std::min(static_cast<std::int64_t>(source.size()), std::max<std::int64_t>(want, 0));
    const std::int64_t n = std::min<std::int64_t>(aLength, got - lead);
    if (n < 1) return {};

    // Position k of the result is time t + k. Source sample i is time start + i, that
    // is position i - lead; padding zero j is position j - d.
    //
    // Which position a feed's output fills depends on positions alone, not on the chain,
    // so the feeds are gathered in blocks with their target positions and each block is
    // run through the chain at once. Feeding stops exactly where a sample-by-sample read
    // would (once every position is placed): the filters' kept history depends on it.
    TIntArray result(static_cast<std::size_t>(n));
    std::int64_t filled = 0;
    const auto inRange = [n](std::int64_t k) { return k >= 0 && k < n; };
    // The output of a feed belongs to the sample fed lag feeds earlier. targets holds
    // the positions of the last lag feeds before the block (-1 while fewer were made),
    // then those of the block's feeds; so feed j of the block fills targets[j].
    const auto held = static_cast<std::size_t>(lag);
    const auto block =
        std::max(held, static_cast<std::size_t>(std::min<std::int64_t>(4096, pad + got + lag + 1)));
    std::vector<std::int32_t> values(block);
    std::vector<std::uint8_t> exists(block);
    std::vector<std::int64_t> targets(held + block, -1);
    std::size_t used = 0;
    const auto flush = [&] {
        if (used == 0) return;
        chain.AddBlock(values.data(), used, values.data(), exists.data());
        for (std::size_t j = 0; j < used; ++j)
            if (inRange(targets[j]))
                result[static_cast<std::size_t>(targets[j])] = exists[j] != 0 ? values[j] : NoSignalValue;
        std::copy(targets.begin() + static_cast<std::ptrdiff_t>(used),
                  targets.begin() + static_cast<std::ptrdiff_t>(used + held), targets.begin());
        used = 0;
    };
    std::int32_t lastFed = 0;
    const auto feed = [&](std::int64_t k, std::int32_t value) {
        values[used] = value;
        targets[held + used] = k;
        if (inRange(targets[used])) ++filled;
        lastFed = value;
        if (++used == block) flush();
    };

    for (std::int64_t j = 0; j < pad && filled < n; ++j)
        feed(j - d, 0);
    for (std::int64_t i = 0; i < got && filled < n; ++i) {
        const std::int32_t value = source[static_cast<std::size_t>(i)];
        if (value != NoSignalValue) {
            feed(i - lead, value);
        } else if (inRange(i - lead)) {
            result[static_cast<std::size_t>(i - lead)] = NoSignalValue;
            ++filled;
        }
    }
    // Past the end of what was read the last sample fed is repeated, until every
    // position has its output: at most lag + 1 more steps, whatever the chain reports.
    for (std::int64_t m = 0; m <= lag && filled < n; ++m)
        feed(n, lastFed);
    flush();
    if (filled != n) throw EKestrovaError("Filtered channel is incomplete");
    return result;
}

std::int32_t TEcgSignalFilter::GetEcgChannelCount() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgChannelCount() : 0;
}
std::int32_t TEcgSignalFilter::GetEcgStartTime() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgStartTime() : 0;
}
std::int32_t TEcgSignalFilter::GetEcgLength() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgLength() : 0;
}
float TEcgSignalFilter::GetOneMillivoltValue() {
    return fEcgSignal != nullptr ? fEcgSignal->GetOneMillivoltValue() : 1.0F;
}
std::int32_t TEcgSignalFilter::GetEcgMeasFreq() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgMeasFreq() : 1;
}
TEcgLeadSystem TEcgSignalFilter::GetEcgLeadSystem() {
    return fEcgSignal != nullptr ? fEcgSignal->GetEcgLeadSystem() : esBipolar;
}
bool TEcgSignalFilter::GetRespEnable() {
    return fEcgSignal != nullptr && fEcgSignal->GetRespEnable();
}
bool TEcgSignalFilter::GetFlip() {
    return fEcgSignal != nullptr && fEcgSignal->GetFlip();
}
std::int32_t TEcgSignalFilter::GetCableCode() {
    return fEcgSignal != nullptr ? fEcgSignal->GetCableCode() : 0;
}

TIntArray TEcgSignalFilter::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal != nullptr ? fEcgSignal->GetRespChannelBuf(aTimeCount, aTimeLength) : TIntArray{};
}
TIntArray TEcgSignalFilter::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal != nullptr ? fEcgSignal->GetBatteryChannelBuf(aTimeCount, aTimeLength) : TIntArray{};
}
TIntArray TEcgSignalFilter::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal != nullptr ? fEcgSignal->GetButtonChannelBuf(aTimeCount, aTimeLength) : TIntArray{};
}
TBeatArray TEcgSignalFilter::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal != nullptr ? fEcgSignal->GetBeatChannelBuf(aTimeCount, aTimeLength) : TBeatArray{};
}

TEcgSignalOpener TEcgSignalFilter::ReaderOpener() {
    return fEcgSignal != nullptr ? fEcgSignal->ReaderOpener() : TEcgSignalOpener{};
}
TIntArray TEcgSignalFilter::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                   std::int32_t aTimeLength) {
    return fEcgSignal != nullptr ? fEcgSignal->GetElQualityChannelBuf(aChannelIndex, aTimeCount, aTimeLength)
                                 : TIntArray{};
}

} // namespace kestrova
