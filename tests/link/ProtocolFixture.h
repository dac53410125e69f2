#pragma once
// A communicator talking to the simulated recorder over a simulated port, with every
// event of the communicator recorded by name on the (pumped) main thread, the modes it
// finished and the errors it reported recorded on the worker thread.

#include "link/QebCom.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {
using namespace kestrova::sim;

using namespace std::chrono_literals;

// Bytes of a file, different for each seed.
Bytes Pattern(std::size_t size, std::uint32_t seed);

class TRecordingCommunicator : public TQEBCommunicator {
public:
    struct TReport {
        TQebComError kind;
        std::string text;
        bool operator==(const TReport&) const = default;
    };

    using TQEBCommunicator::TQEBCommunicator;
    ~TRecordingCommunicator() override { Shutdown(); }

    std::size_t ModesDone(std::int32_t aMode) const;
    std::vector<TReport> Reports() const;
    std::size_t ReportsOf(const std::string& aText) const;
    bool IsAborted() const { return Aborted(); }
    using TQEBCommunicator::RecvPacketEcgStream;
    // The next sends arm these reply time-outs in order (0: the one set), so only an
    // exchange whose reply a test drops waits briefly.
    void ScriptTimeOuts(const std::vector<std::uint32_t>& aTimeOuts);

protected:
    void RunMode(std::int32_t aMode) override;
    void DoError(TQebComError aError, const std::string& aMessage) override;
    void SetTimeOut(std::uint32_t aMilliseconds) override;

private:
    mutable std::mutex fLock;
    std::vector<std::int32_t> fDone;
    std::vector<TReport> fReports;
    std::deque<std::uint32_t> fTimeOuts;
};

class ProtocolFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t cShortTimeOut = 30;

    TTestDispatcher fDispatcher;
    std::unique_ptr<TSimRecorder> fRec;
    std::unique_ptr<TSimPort> fPort;
    std::unique_ptr<TRecordingCommunicator> fCom;
    std::vector<std::string> fEvents;    // main thread
    std::vector<TEcgDataCmdRsp> fBlocks; // main thread
    const TDateTime fNow = EncodeDateTime({2024, 5, 17, 10, 20, 30, 0});

    void Start(TSimRecorderOptions options = {}, TSimPortOptions portOptions = {});
    void TearDown() override;

    bool Until(const std::function<bool()>& done) { return fDispatcher.PumpUntil(done); }
    bool ModeDone(std::int32_t mode, std::size_t times = 1) {
        return Until([&] { return fCom->ModesDone(mode) >= times; });
    }
    std::size_t Count(const std::string& event) const;
    std::size_t LogCount(const std::string& entry) const;
    // The recorder's log since its last entry matching the given one (inclusive).
    std::vector<std::string> LogFromLast(const std::string& entry) const;
    // Request payloads of one type, as the port parsed them.
    std::vector<Bytes> RequestsOfType(std::uint8_t type) const;
    // Scripts the next replies, each lost (dropped) or not; only the exchanges that lose
    // theirs wait the short time-out, so a slow machine never makes a reply look lost.
    // Call it while no request is in flight.
    void ScriptLostReplies(const std::vector<bool>& lost);
    // The same for replies cut to their first bytes (0: the reply goes out whole).
    void ScriptCutReplies(const std::vector<std::size_t>& keepBytes);
    // Connects and waits for the connect sequence to end; clears the recorder's log.
    void Connect();

private:
    // One fault a reply; the exchanges of faulty replies (kind other than sfNone) wait the
    // short time-out.
    void ScriptReplies(const std::vector<TSimFault>& faults);
};

} // namespace kestrova::test
