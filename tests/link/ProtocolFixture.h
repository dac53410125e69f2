#pragma once
// A communicator talking to the simulated recorder over a simulated port, with every
// event of the communicator recorded by name on the (pumped) main thread, the modes it
// finished and the errors it reported recorded on the worker thread.

#include "link/QebCom.h"
#include "support/SimPort.h"
#include "support/SimRecorder.h"
#include "support/TestDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

using namespace std::chrono_literals;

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

protected:
    void RunMode(std::int32_t aMode) override;
    void DoError(TQebComError aError, const std::string& aMessage) override;

private:
    mutable std::mutex fLock;
    std::vector<std::int32_t> fDone;
    std::vector<TReport> fReports;
};

class ProtocolFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kSafetyTimeOut = 3000; // no passing exchange waits for it
    static constexpr std::uint32_t kShortTimeOut = 30;

    TTestDispatcher fDispatcher;
    std::unique_ptr<TSimRecorder> fRec;
    std::unique_ptr<TSimPort> fPort;
    std::unique_ptr<TRecordingCommunicator> fCom;
    std::vector<std::string> fEvents; // main thread
    std::vector<TEcgDataCmdRsp> fBlocks; // main thread
    const TDateTime fNow = EncodeDateTime({2024, 5, 17, 10, 20, 30, 0});

    void Start(TSimRecorderOptions options = {}, TSimPortOptions portOptions = {});
    void TearDown() override;

    bool Until(const std::function<bool()>& done) { return fDispatcher.PumpUntil(done, 5000ms); }
    bool ModeDone(std::int32_t mode, std::size_t times = 1) {
        return Until([&] { return fCom->ModesDone(mode) >= times; });
    }
    std::size_t Count(const std::string& event) const;
    std::size_t LogCount(const std::string& entry) const;
    // The recorder's log since its last entry matching the given one (inclusive).
    std::vector<std::string> LogFromLast(const std::string& entry) const;
    // Request payloads of one type, as the port parsed them.
    std::vector<Bytes> RequestsOfType(std::uint8_t type) const;
    // Connects and waits for the connect sequence to end; clears the recorder's log.
    void Connect();
};

} // namespace kestrova::test
