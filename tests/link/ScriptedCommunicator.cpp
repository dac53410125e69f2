/*
 * Drives TQEBCommunicator from test scripts instead of the recorder protocol. Run queues a script
 * under fLock and asks the base class to run cScriptMode. RunMode, on the worker thread, takes the
 * oldest queued script, sends each request in turn and stores one optional reply per request,
 * waking WaitResults after each. Every mode run is logged, fOverlapped records whether two RunMode
 * calls were ever in progress at once, and DoError keeps each report before passing it on.
 */
#include "ScriptedCommunicator.h"
#include "support/WaitLimit.h"

#include <chrono>

namespace kestrova::test {

void TScriptedCommunicator::Run(std::vector<Bytes> requests, bool drainStale) {
    {
        std::lock_guard lock(fLock);
        fScripts.push_back({std::move(requests), drainStale});
    }
    QueueWork(cScriptMode);
}

std::vector<std::optional<Bytes>> TScriptedCommunicator::WaitResults(std::size_t n) {
    std::unique_lock lock(fLock);
    // The wait is bounded by cWaitLimit; on expiry it returns whatever results exist, so callers
    // must check the size themselves.
    fChanged.wait_for(lock, cWaitLimit, [&] { return fResults.size() >= n; });
    return fResults;
}

std::vector<std::optional<Bytes>> TScriptedCommunicator::Results() const {
    std::lock_guard lock(fLock);
    return fResults;
}

std::vector<TScriptedCommunicator::TReport> TScriptedCommunicator::Reports() const {
    std::lock_guard lock(fLock);
    return fReports;
}

std::vector<std::int32_t> TScriptedCommunicator::ModesRun() const {
    std::lock_guard lock(fLock);
    return fModesRun;
}

bool TScriptedCommunicator::Overlapped() const {
    std::lock_guard lock(fLock);
    return fOverlapped;
}

void TScriptedCommunicator::RunMode(std::int32_t aMode) {
    TScript script;
    {
        std::lock_guard lock(fLock);
        fModesRun.push_back(aMode);
        // fRunning counts the RunMode calls in progress, so a value above 1 means the worker ran
        // two modes at the same time.
        if (++fRunning > 1) fOverlapped = true;
        // Any other mode, or an empty queue, leaves script empty, so nothing is sent but the mode
        // is still logged.
        if (aMode == cScriptMode && !fScripts.empty()) {
            script = std::move(fScripts.front());
            fScripts.erase(fScripts.begin());
        }
    }
    SetDrainStale(script.drainStale);
    for (std::size_t i = 0; i < script.requests.size(); ++i) {
        fTimeOut = GetReplyTimeOut();
        SendPacket(script.requests[i]);
        Bytes packet;
        std::optional<Bytes> result;
        // A failed receive is stored as an empty optional, keeping exactly one result per request
        // in request order.
        if (DoExecRecvPacked(packet)) result = packet;
        std::lock_guard lock(fLock);
        fResults.push_back(std::move(result));
        fChanged.notify_all();
    }
    std::lock_guard lock(fLock);
    --fRunning;
}

void TScriptedCommunicator::DoError(TQebComError aError, const std::string& aMessage) {
    {
        std::lock_guard lock(fLock);
        fReports.push_back({aError, aMessage});
    }
    TQEBCommunicator::DoError(aError, aMessage);
}

} // namespace kestrova::test
