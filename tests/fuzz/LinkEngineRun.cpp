#include "fuzz/LinkEngineRun.h"

#include "link/QebCom.h"
#include "support/TestDispatcher.h"

#include <functional>
#include <string_view>

namespace kestrova::test {
namespace {

// Length and hash: what a frame held, short enough to read in a failed comparison.
std::string Digest(ByteSpan aData) {
    const std::string_view bytes(reinterpret_cast<const char*>(aData.data()), aData.size());
    return std::to_string(aData.size()) + " bytes #" + std::to_string(std::hash<std::string_view>{}(bytes));
}

class TEngineRun : public TQEBCommunicator {
public:
    TEngineRun(IMainThreadDispatcher& aDispatcher, TLinkEngineTrace& aTrace)
        : TQEBCommunicator(aDispatcher), fTrace(aTrace) {
        SetOnTxData(
            [this](TBaseCommunicator&, ByteSpan aData) { fTrace.fRun.push_back("sent " + Digest(aData)); });
        SetOnRecvPacket(
            [this](TBaseCommunicator&, ByteSpan aData) { fTrace.fRun.push_back("frame " + Digest(aData)); });
        SetOnError([this](TBaseCommunicator&, TQebComError aError, const std::string& aMessage) {
            fTrace.fPosted.push_back("error " + std::to_string(aError) + " " + aMessage);
        });
        SetOnStartTransfer([this](TQEBCommunicator&) { fTrace.fPosted.push_back("start transfer"); });
        SetOnCableNotConnectedEvent(
            [this](TQEBCommunicator&) { fTrace.fPosted.push_back("cable not connected"); });
        SetOnEcgData([this](TQEBCommunicator&, const TEcgDataCmdRsp& aData) {
            fTrace.fPosted.push_back("ecg data " + std::to_string(aData.StartSample) + " " +
                                     std::to_string(aData.ECG_Data_Cnt));
        });
    }
    ~TEngineRun() override { Shutdown(); }

    // On the calling thread: the worker never runs a mode (ProcQueue below), so only this
    // run touches the engine.
    void Run(ByteSpan aStream, bool aCrc320) {
        SetCrc320(aCrc320);
        RxData(aStream.data(), static_cast<std::int64_t>(aStream.size()));
        Error(qcErrorUnknown, true, "fuzz"); // aborted: every read takes what is buffered
        SetDrainStale(true);
        SendPacket(CommandRequest(cCommandGetRecInfo));
        ReadReplies();
        SetDrainStale(false);
        DoPurgeComm(); // what the first pass left of a frame not whole
        RxData(aStream.data(), static_cast<std::int64_t>(aStream.size()));
        ReadReplies();
        if (ModeQueued(cModeGetRecInfo)) fTrace.fRun.push_back("recorder information read queued");
        fTrace.fRun.push_back("sample " + std::to_string(CurrentSample()));
    }

protected:
    void ProcQueue() override {} // a read an event queued stays queued: no recorder answers here

private:
    void ReadReplies() {
        Bytes packet;
        try {
            while (DoExecRecvPacked2(packet))
                fTrace.fRun.push_back("reply " +
                                      std::to_string(static_cast<int>(RecvPacketEcgStream(packet))));
        } catch (...) {
            __builtin_trap(); // no exception leaves the frame and reply parsers
        }
    }

    TLinkEngineTrace& fTrace;
};

} // namespace

TLinkEngineTrace RunLinkEngine(ByteSpan aStream, bool aCrc320) {
    TLinkEngineTrace trace;
    TTestDispatcher dispatcher;
    TEngineRun engine(dispatcher, trace);
    engine.Run(aStream, aCrc320);
    dispatcher.Pump(); // the errors and events, while the engine still stands
    return trace;
}

} // namespace kestrova::test
