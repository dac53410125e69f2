#pragma once
// The RR intervals of a window of a recording, and the heart-rate-variability window
// made from them.

#include "archive/ArchiveDbTableData.h"
#include "base/DateTime.h"
#include "signal/EcgSignal.h"
#include "ui/HrvFrm.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// The longest window analysed when the caller asks for the whole recording, ms.
inline constexpr std::int32_t cHrvMaxWindow = 300'000;

// Intervals between consecutive valid beats (heart rate not 0), in ms; an interval
// spans any gap between two valid beats.
std::vector<std::int32_t> RrListOfBeats(const TBeatArray& aBeats);

// The window's length in ms: aLength, or for 0 the recording's length, at most
// cHrvMaxWindow (0 without a usable sampling rate).
std::int32_t HrvWindowLength(TEcgSignal& aSignal, std::int32_t aLength);

// The window over [aStart, aStart + aLength] ms (length 0: the recording), not yet
// shown; null when it holds fewer than two intervals, which the statistics need.
std::unique_ptr<THrvForm> ShowHrvForm(TEcgSignal& aSignal, const TPatInfoRec& aPatient, std::int32_t aStart,
                                      std::int32_t aLength, TDateTime aStartTime);

} // namespace kestrova
