// Feeds arbitrary bytes to the recorder link's parsers: the received byte stream through
// the packet engine (LinkEngineRun.h: stale-frame draining, resynchronisation, frame
// reading, ECG replies), every reply record, the patient record and the live decoding of
// data records. Errors reported through the engine are expected; crashes, hangs, leaks,
// unbounded allocations and exceptions are findings.
//
// Byte 0 picks the parameters: bits 0-3 the live layout, bit 4 zero CRCs, bit 5 invert,
// bits 6-7 the sampling rate. The rest is the received stream; for the live decoding it
// is also cut into data records, each led by its 16-bit length.

#include "fuzz/LinkEngineRun.h"
#include "link/LiveEcgDecoder.h"
#include "link/QebComRecords.h"

#include <algorithm>
#include <cstdint>

using namespace kestrova;

namespace {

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
    (void)test::RunLinkEngine(rest, (pick & 0x10) != 0);
    return 0;
}
