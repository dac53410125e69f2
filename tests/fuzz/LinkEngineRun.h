#pragma once
// The packet engine's part of the link fuzz target, shared with the test that checks it.
// Every input runs through a communicator and a main-thread queue of its own, so what an
// input raises never depends on the inputs before it and a saved input replays alone. A
// communicator kept for many inputs would carry its ring offsets and recorder state from
// one input into the next; a fresh one is cheap, as its threads start only with work and
// this run queues none.
//
// The stream goes through the engine twice: first all of it arrives before a request goes
// out (stale-frame draining, events among stale frames), then all of it arrives after one
// (resynchronisation, frame reading, the ECG reply parser). The engine is aborted from the
// start, so no read ever waits; the run is made on the calling thread.

#include "base/ByteOrder.h"

#include <string>
#include <vector>

namespace kestrova::test {

// What the engine raised for one input, in order: during the run the frames sent and
// received, each ECG reply's kind, a recorder-information read queued by an event and the
// sample counter at the end; through the main-thread queue the errors and events.
struct TLinkEngineTrace {
    std::vector<std::string> fRun;
    std::vector<std::string> fPosted;
    bool operator==(const TLinkEngineTrace&) const = default;
};

// aCrc320: every CRC, sent and expected, is 0.
TLinkEngineTrace RunLinkEngine(ByteSpan aStream, bool aCrc320);

} // namespace kestrova::test
