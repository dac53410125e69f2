#pragma once
// Stretches without signal in ECG data handed over in portions of any size: runs of
// consecutive frames in which any channel holds the no-signal value. A frame counts when
// ANY channel is without signal, not only when all are: the ECG shown there is then not
// all real signal, and a lead drawn as a flat line among leads with beats is no less
// misleading than a flat line in every lead.
//
// Keeps a few counters across portions and a flag per frame of the current portion only.

#include "signal/EcgSignal.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

class TNoSignalRuns {
public:
    // aFirst: the run's first frame counted from the first frame handed over.
    using TOnRun = std::function<void(std::int64_t aFirst, std::int64_t aLength)>;

    // Frames aFrom to aFrom + aCount of every channel (each at least that long); aOnRun
    // hears of every run that ends within them.
    void Add(const std::vector<TIntArray>& aChannels, std::int64_t aFrom, std::int64_t aCount,
             const TOnRun& aOnRun);
    // The end of the data: a run still open ends there.
    void Finish(const TOnRun& aOnRun);

    // Frames handed over so far.
    std::int64_t Frames() const { return fFrames; }
    // The first frame of the run still open, -1 when none is.
    std::int64_t OpenStart() const { return fOpenStart; }

private:
    std::int64_t fFrames = 0;
    std::int64_t fOpenStart = -1;
    std::vector<std::uint8_t> fWithout; // per frame of the portion: without signal
};

} // namespace kestrova
