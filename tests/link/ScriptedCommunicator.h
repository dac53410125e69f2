#pragma once
// A communicator whose modes are scripts of exchanges, so the engine can be driven
// without the recorder protocol. Results and errors are recorded on the worker thread,
// so tests can check them without pumping the main thread.

#include "link/QebCom.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova::test {

class TScriptedCommunicator : public TQEBCommunicator {
public:
    static constexpr std::int32_t cScriptMode = 100;

    struct TReport {
        TQebComError kind;
        std::string text;
        bool operator==(const TReport&) const = default;
    };
    struct TScript {
        std::vector<Bytes> requests;
        bool drainStale = false;
    };

    using TQEBCommunicator::TQEBCommunicator;
    ~TScriptedCommunicator() override { Shutdown(); }

    // Queues one mode that runs the script's exchanges in order.
    void Run(std::vector<Bytes> requests, bool drainStale = false);
    // Waits for n exchange results in all (a safety bound, not a time-out under test).
    std::vector<std::optional<Bytes>> WaitResults(std::size_t n);
    std::vector<std::optional<Bytes>> Results() const;
    std::vector<TReport> Reports() const;
    std::vector<std::int32_t> ModesRun() const;
    bool Overlapped() const;

protected:
    void RunMode(std::int32_t aMode) override;
    void DoError(TQebComError aError, const std::string& aMessage) override;

private:
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<TScript> fScripts;
    std::vector<std::optional<Bytes>> fResults;
    std::vector<TReport> fReports;
    std::vector<std::int32_t> fModesRun;
    int fRunning = 0;
    bool fOverlapped = false;
};

} // namespace kestrova::test
