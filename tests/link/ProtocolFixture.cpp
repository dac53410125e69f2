/*
 * Builds a test rig in which a TRecordingCommunicator talks to a TSimRecorder through a TSimPort,
 * all sharing one clock value and one zero-CRC flag. The communicator subclass records each mode
 * it finishes and each error it reports under one mutex. It also replaces the armed reply
 * time-outs with a scripted queue. ScriptReplies feeds that queue in step with the faults it
 * scripts on the port, so only the exchanges whose reply is faulted wait the short time-out. Start
 * must run before the other helpers. Connect then clears the log and the events, so later counts
 * see only the test's own traffic.
 */
#include "ProtocolFixture.h"

#include <algorithm>

namespace kestrova::test {
using namespace kestrova::sim;

Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    std::uint32_t x = seed;
    for (auto& v : b) {
        // Linear congruential step that wraps modulo 2^32 as unsigned arithmetic. The top byte is
        // kept because the low bits of such a step repeat with short periods.
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

std::size_t TRecordingCommunicator::ModesDone(std::int32_t aMode) const {
    std::lock_guard lock(fLock);
    return static_cast<std::size_t>(std::count(fDone.begin(), fDone.end(), aMode));
}

std::vector<TRecordingCommunicator::TReport> TRecordingCommunicator::Reports() const {
    std::lock_guard lock(fLock);
    return fReports;
}

std::size_t TRecordingCommunicator::ReportsOf(const std::string& aText) const {
    std::lock_guard lock(fLock);
    return static_cast<std::size_t>(
        std::count_if(fReports.begin(), fReports.end(), [&](const TReport& r) { return r.text == aText; }));
}

void TRecordingCommunicator::RunMode(std::int32_t aMode) {
    const auto done = [&] {
        std::lock_guard lock(fLock);
        fDone.push_back(aMode);
    };
    // The mode is recorded as done even when the base throws, so a waiting ModeDone still wakes.
    // The exception is then rethrown unchanged.
    try {
        TQEBCommunicator::RunMode(aMode);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void TRecordingCommunicator::DoError(TQebComError aError, const std::string& aMessage) {
    {
        std::lock_guard lock(fLock);
        fReports.push_back({aError, aMessage});
    }
    TQEBCommunicator::DoError(aError, aMessage);
}

void TRecordingCommunicator::ScriptTimeOuts(const std::vector<std::uint32_t>& aTimeOuts) {
    std::lock_guard lock(fLock);
    fTimeOuts.insert(fTimeOuts.end(), aTimeOuts.begin(), aTimeOuts.end());
}

// Each send takes one scripted value, even a 0. A 0 keeps the caller's time-out, so the queue
// stays aligned with the scripted replies. For example, after scripting {0, 30}, the first send
// arms its own value and the second arms 30.
void TRecordingCommunicator::SetTimeOut(std::uint32_t aMilliseconds) {
    std::uint32_t armed = aMilliseconds;
    {
        std::lock_guard lock(fLock);
        if (!fTimeOuts.empty()) {
            if (fTimeOuts.front() > 0) armed = fTimeOuts.front();
            fTimeOuts.pop_front();
        }
    }
    TQEBCommunicator::SetTimeOut(armed);
}

void ProtocolFixture::Start(TSimRecorderOptions options, TSimPortOptions portOptions) {
    // Both the recorder and the communicator see the same frozen fNow, captured by value.
    options.now = [now = fNow] { return now; };
    // The port and the communicator take the same zeroCrc flag as the recorder, so all three agree
    // on the check value.
    portOptions.zeroCrc = options.zeroCrc;
    fRec = std::make_unique<TSimRecorder>(options);
    fPort = std::make_unique<TSimPort>(fDispatcher, portOptions);
    fRec->Attach(*fPort);
    fCom = std::make_unique<TRecordingCommunicator>(fDispatcher);
    fCom->SetCrc320(options.zeroCrc);
    fCom->SetReplyTimeOut(cSafeReplyTimeOut);
    fCom->SetNow([now = fNow] { return now; });
    fCom->SetFwRetryDelays(1, 1);
    fCom->SetBatteryInterval(3600000); // tests that poll set their own
    ConnectPort(*fPort, *fCom);
    fPort->Open();

    const auto note = [this](const char* name) {
        return [this, name](TQEBCommunicator&) { fEvents.emplace_back(name); };
    };
    fCom->SetOnRecInfoEvent(note("RecInfo"));
    fCom->SetOnConfigurationEvent(note("Configuration"));
    fCom->SetOnBatteryEvent(note("Battery"));
    fCom->SetOnHolterParamsEvent(note("HolterParams"));
    fCom->SetOnEcgParamsEvent(note("EcgParams"));
    fCom->SetOnPatientInfoEvent(note("PatientInfo"));
    fCom->SetOnRecordingStateEvent(note("RecordingState"));
    fCom->SetOnFileListEvent(note("FileList"));
    fCom->SetOnStartTransfer(note("StartTransfer"));
    fCom->SetOnCancelTransfer(note("CancelTransfer"));
    fCom->SetOnStartBootloader(note("StartBootloader"));
    fCom->SetOnCableNotConnectedEvent(note("CableNotConnected"));
    fCom->SetOnEcgData([this](TQEBCommunicator&, const TEcgDataCmdRsp& block) { fBlocks.push_back(block); });
}

void ProtocolFixture::TearDown() {
    // The port is stopped before anything is destroyed. The communicator, whose destructor calls
    // Shutdown, is destroyed before the port it was connected to.
    if (fPort) fPort->Stop();
    fCom.reset();
    fPort.reset();
}

std::size_t ProtocolFixture::Count(const std::string& event) const {
    return static_cast<std::size_t>(std::count(fEvents.begin(), fEvents.end(), event));
}

std::size_t ProtocolFixture::LogCount(const std::string& entry) const {
    const auto log = fRec->Log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

std::vector<std::string> ProtocolFixture::LogFromLast(const std::string& entry) const {
    const auto log = fRec->Log();
    const auto last = std::find(log.rbegin(), log.rend(), entry);
    if (last == log.rend()) return {};
    // last.base() points one past the matched entry, so std::prev includes it. For example, a log
    // of {a, b, a, c} with entry a gives {a, c}.
    return std::vector<std::string>(std::prev(last.base()), log.end());
}

std::vector<Bytes> ProtocolFixture::RequestsOfType(std::uint8_t type) const {
    std::vector<Bytes> out;
    for (auto& r : fPort->Requests())
        if (!r.empty() && r[0] == type) out.push_back(r);
    return out;
}

void ProtocolFixture::ScriptReplies(const std::vector<TSimFault>& faults) {
    std::vector<std::uint32_t> timeOuts;
    for (const TSimFault& fault : faults) {
        fPort->ScriptFault(fault);
        // A fault-free reply pushes 0, so its exchange keeps the normal reply time-out.
        timeOuts.push_back(fault.kind == TSimFaultKind::sfNone ? 0 : cShortTimeOut);
    }
    fCom->ScriptTimeOuts(timeOuts);
}

void ProtocolFixture::ScriptLostReplies(const std::vector<bool>& lost) {
    std::vector<TSimFault> faults;
    for (const bool drop : lost)
        faults.push_back(drop ? TSimFault{.kind = TSimFaultKind::sfDrop} : TSimFault{});
    ScriptReplies(faults);
}

void ProtocolFixture::ScriptCutReplies(const std::vector<std::size_t>& keepBytes) {
    std::vector<TSimFault> faults;
    for (const std::size_t keep : keepBytes)
        faults.push_back(keep > 0 ? TSimFault{.kind = TSimFaultKind::sfTruncate, .keepBytes = keep}
                                  : TSimFault{});
    ScriptReplies(faults);
}

void ProtocolFixture::Connect() {
    fCom->GetRecInfo();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetRecInfo));
    // The connect sequence counts as ended only once a Battery event has arrived, not merely when
    // GetRecInfo's mode is done.
    ASSERT_TRUE(Until([&] { return Count("Battery") > 0; }));
    fRec->ClearLog();
    fEvents.clear();
}

} // namespace kestrova::test
