#pragma once
// Feeds a whole TEcgSignal through the beat detector list.

#include "signal/EcgSignal.h"
#include "signal/KV2HeartBeatDetector.h"

#include <vector>

namespace kestrova {

class TBsBeatProcessor final : public TkvHeartBeatDetectorList {
public:
    // Rate, millivolt value and channel count come from the signal (not owned).
    explicit TBsBeatProcessor(TEcgSignal& aEcgSignal);

    // Feeds aLength sample positions of every channel (at most the detector count)
    // and decides after each one. aTime is where the data starts; it is not used.
    void AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
    // Walks the signal from 0 to its length in pieces of 2 samples; stops at the
    // first piece that comes back empty.
    void ProcessEcgSignal();

private:
    TEcgSignal& fEcgSignal;
};

} // namespace kestrova
