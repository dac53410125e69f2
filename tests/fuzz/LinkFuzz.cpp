// Feeds arbitrary bytes to the recorder link's parsers: the received byte stream through
// the packet engine (resynchronisation, stale-frame draining, frame reading, ECG replies),
// every reply record, the patient record and the live decoding of data records. Errors
// reported through the engine are expected; crashes, hangs, leaks, unbounded allocations
// and exceptions are findings.
//
// Byte 0 picks the parameters: bits 0-3 the live layout, bit 4 zero CRCs, bit 5 invert,
// bits 6-7 the sampling rate. The rest is the received stream; for the live decoding it
// is also cut into data records, each led by its 16-bit length.

#include "link/LiveEcgDecoder.h"
#include "link/QebCom.h"
#include "support/TestDispatcher.h"

#include <cstdint>
#include <future>

using namespace kestrova;

namespace {

// One communicator serves every input: starting and joining its threads for each input
// cost far more than the parsing. Each run starts from what the input brings: the bytes an
// earlier input left unread are discarded first.
class TFuzzCommunicator : public TQEBCommunicator {
public:
    static constexpr std::int32_t cFuzzMode = 100;

    using TQEBCommunicator::TQEBCommunicator;
    ~TFuzzCommunicator() override { Shutdown(); }

    void Run(ByteSpan aStream, bool aCrc320) {
        SetCrc320(aCrc320);
        std::promise<void> done;
        fStream = aStream;
        fDone = &done;
        QueueWork(cFuzzMode);
        done.get_future().wait();
    }

protected:
    void RunMode(std::int32_t aMode) override {
        if (aMode != cFuzzMode) return;
        DoPurgeComm();
        RxData(fStream.data(), static_cast<std::int64_t>(fStream.size()));
        // Aborted from the start: every read takes what is buffered and never waits.
        Error(qcErrorUnknown, true, "fuzz");
        SetDrainStale(true);
        SendPacket(CommandRequest(cCommandGetRecInfo));
        Bytes packet;
        try {
            while (DoExecRecvPacked2(packet))
                RecvPacketEcgStream(packet);
        } catch (...) {
            __builtin_trap(); // no exception leaves the frame and reply parsers
        }
        fDone->set_value();
    }

private:
    ByteSpan fStream;
    std::promise<void>* fDone = nullptr;
};

void FuzzEngine(ByteSpan aStream, bool aCrc320) {
    static test::TTestDispatcher dispatcher;
    static TFuzzCommunicator com(dispatcher);
    com.Run(aStream, aCrc320);
    dispatcher.Pump(); // the events the run queued; no handler is set
}

void FuzzRecords(ByteSpan aData) {
    (void)DecodeRecordZeroFilled<TRecInfoRec>(aData).ModelName();
    (void)DecodeRecordZeroFilled<TConfigurationRec>(aData);
    (void)DecodeRecordZeroFilled<TEcgParamsRec>(aData);
    (void)DecodeRecordZeroFilled<THolterParamsRec>(aData);
    (void)DecodeRecordZeroFilled<TRecordingState>(aData);
    (void)DecodeRecordZeroFilled<TIdentificationData>(aData);
    (void)DecodeRecordZeroFilled<TBatteryRec>(aData);
    (void)DecodeRecordZeroFilled<TFileSystemInfoRec>(aData);
    (void)TRecFileInfo::FromEntry(DecodeRecordZeroFilled<TFileEntryRec>(aData));
    TRecPatientInfoRec patient;
    (void)DecodePatientRecord(aData, patient);
    (void)DecodeEcgDataCmdRsp(aData);
}

constexpr TDataEncodeMode cLayouts[] = {em8Mch, em8MchResp, em3Bch, em3BchResp,    em1Bch1, em2Mch,
                                        em3Mch, em2Bch,     em5Mch, em1Bch1Finger, em3Bch5};
constexpr std::int32_t cRates[] = {250, 500, 1000, 0};

void FuzzLive(ByteSpan aData, std::uint8_t aPick) {
    const TLiveDecodeParams params{*LiveLayoutOf(cLayouts[(aPick & 0x0F) % std::size(cLayouts)]),
                                   cRates[aPick >> 6], 2, (aPick & 0x20) != 0};
    TLiveStreamState state, reusedState;
    TDecodedEcgReply reused; // decoded into reply after reply, as the live processor does
    for (std::size_t at = 0; at + 2 <= aData.size();) {
        const std::size_t length = std::min<std::size_t>(get_u16le(aData, at), aData.size() - at - 2);
        const TEcgDataCmdRsp reply = DecodeEcgDataCmdRsp(aData.subspan(at + 2, length));
        const auto r = DecodeEcgReply(reply, params, state);
        for (const auto& channel : r.Channels)
            if (channel.size() != static_cast<std::size_t>(r.Length)) __builtin_trap();
        DecodeEcgReply(reply, params, reusedState, reused);
        if (!(reused == r)) __builtin_trap();
        at += 2 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < 1) return 0;
    const std::uint8_t pick = aData[0];
    const ByteSpan rest(aData + 1, aSize - 1);
    FuzzRecords(rest);
    FuzzLive(rest, pick);
    FuzzEngine(rest, (pick & 0x10) != 0);
    return 0;
}
