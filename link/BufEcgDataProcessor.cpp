/*
 * Connects a recorder's byte port to the protocol communicator and turns its replies into the
 * processor's live signal, parameters and events. Bytes from the port go to the communicator's
 * RxData under fLinkLock, and bytes the communicator sends come back through HOnTxData to the same
 * port. Protocol events are handled on the main thread: parameter replies are kept as the
 * processor's copies, and ECG replies are decoded into fEcgSignal and the OnEcgData handler. A
 * table ties each cable to its wire code and, for most cables, to the data layout that decides how
 * samples are decoded. SetPort must come before the calls that need a port, or those calls throw.
 */
#include "link/BufEcgDataProcessor.h"

#include "base/Errors.h"
#include "base/Numeric.h"
#include "link/BasePortDiscovery.h"

#include <chrono>

namespace kestrova {

namespace {

// One row per cable, holding its wire code and the layout it implies. A layout of cKeep leaves the
// current encode mode as it is.
struct TCableRow {
    TCableID cable;
    std::optional<TDataEncodeMode> layout;
    std::int32_t code;
};

constexpr std::optional<TDataEncodeMode> cKeep = std::nullopt;

constexpr TCableRow cCables[] = {
    {ccNone, cKeep, 0},          {cc2F, em1Bch1Finger, 13},   {cc2AB, em1Bch1, 14},
    {cc2IB, em1Bch1, 15},        {cc3AS, em2Mch, 11},         {cc3IS, em2Mch, 12},
    {cc2H, em1Bch1, 18},         {cc2V, em1Bch1Finger, 19},   {cc3ABipolar, em1Bch1, 16},
    {cc3IBipolar, em1Bch1, 17},  {cc5ABipolar, em2Bch, 20},   {cc5CBipolar, cKeep, 7},
    {cc5IBipolar, em2Bch, 21},   {cc5A3Bipolar, em3Bch5, 22}, {cc5I3Bipolar, em3Bch5, 23},
    {cc7ABipolar, cKeep, 0},     {cc7CBipolar, cKeep, 8},     {cc7IBipolar, cKeep, 0},
    {cc4AMonopolar, em2Mch, 9},  {cc4IMonopolar, em2Mch, 10}, {cc5AMonopolar, em3Mch, 1},
    {cc5IMonopolar, em3Mch, 2},  {cc7AMonopolar, em5Mch, 3},  {cc7IMonopolar, em5Mch, 4},
    {cc10AMonopolar, em8Mch, 5}, {cc10IMonopolar, em8Mch, 6},
};
// The table must hold exactly cCableCount rows, or the build fails.
static_assert(std::size(cCables) == cCableCount);

// Searches the rows in order and returns the first row for the cable, or null for a value not in
// the table.
const TCableRow* RowOf(TCableID aCable) {
    for (const auto& row : cCables)
        if (row.cable == aCable) return &row;
    return nullptr;
}

} // namespace

std::int32_t CableToCode(TCableID aCable) {
    const TCableRow* row = RowOf(aCable);
    return row ? row->code : 0;
}

TCableID CodeToCable(std::int32_t aCode) {
    // Codes outside 1..23 give ccNone at once. Inside the range the first matching row wins: code
    // 7 gives cc5CBipolar and code 11 gives cc3AS. Because code 0 is rejected, cc7ABipolar and
    // cc7IBipolar, whose code is 0, never come back from here.
    if (aCode < 1 || aCode > 23) return ccNone;
    for (const auto& row : cCables)
        if (row.code == aCode) return row.cable;
    return ccNone;
}

std::optional<TDataEncodeMode> LayoutOfCable(TCableID aCable) {
    const TCableRow* row = RowOf(aCable);
    return row ? row->layout : cKeep;
}

// ---- Construction and wiring ---------------------------------------------------------

TBufEcgDataProcessor::TBufEcgDataProcessor(IMainThreadDispatcher& aDispatcher)
    : fRecCom(std::make_unique<TQEBCommunicator>(aDispatcher)) {
    fLogLevel = 2;
    fEcgSignal.SetOutOfSignal(NoSignalValue);
    TQEBCommunicator& com = *fRecCom;
    com.SetLogLevel(fLogLevel);
    com.SetOnTxData([this](TBaseCommunicator&, ByteSpan aData) { HOnTxData(aData); });
    com.SetOnRecInfoEvent([this](TQEBCommunicator&) { Raise(GetOnUpdateRecorderInfo()); });
    com.SetOnBatteryEvent([this](TQEBCommunicator&) { Raise(GetOnBatteryEvent()); });
    com.SetOnLog([this](TBaseCommunicator&, const std::string& aText) { HOnRecLog(aText); });
    com.SetOnEcgData([this](TQEBCommunicator&, const TEcgDataCmdRsp& aReply) { AddSamples(aReply); });
    com.SetOnHolterParamsEvent([this](TQEBCommunicator&) { HOnHolterParams(); });
    com.SetOnEcgParamsEvent([this](TQEBCommunicator&) { HOnEcgParams(); });
    com.SetOnPatientInfoEvent([this](TQEBCommunicator&) { HOnPatientInfo(); });
    com.SetOnRecordingStateEvent([this](TQEBCommunicator&) { HOnRecordingStateEvent(); });
    com.SetOnCableNotConnectedEvent([this](TQEBCommunicator&) { Raise(fOnCableNotConnected); });
    com.SetMeasFreq(fMeasFreq);
    // Setting em2Mch here also sets the communicator's sampling byte and the signal's channel
    // count, which the constructor would otherwise leave unset.
    SetDataEncodeMode(em2Mch);
}

TBufEcgDataProcessor::~TBufEcgDataProcessor() {
    {
        std::lock_guard lock(fLinkLock);
        // This is set first, so a delivery that reaches a port thread after this point returns at
        // once instead of using the communicator freed below.
        fLinkClosed = true;
    }
    if (fPort) {
        fPort->SetOnData({});
        fPort->SetOnDisconnect({});
        fPort->SetOnConnect({});
    }
    // The transmit handler is cleared before the communicator is freed, so its teardown cannot
    // write into a port through this object.
    fRecCom->SetOnTxData({});
    fRecCom.reset();
    fPort.reset();
}

void TBufEcgDataProcessor::SetPort(TBasePort* aValue) {
    std::unique_ptr<TBasePort> adopted;
    if (aValue) {
        // The port given stays with its owner; the processor works on its own clone.
        if (aValue->GetActive()) aValue->Close();
        adopted = aValue->Clone();
        adopted->SetOnData([this](TBasePort& aSender) { HComData(aSender); });
        adopted->SetOnDisconnect([this](TBasePort& aSender) { HOnDisconnect(aSender); });
    }
    std::unique_ptr<TBasePort> old;
    {
        std::lock_guard lock(fLinkLock);
        old = std::move(fPort);
        fPort = std::move(adopted);
    }
    // The connect handler belonged to the old port. The new port has none until SetOnConnect is
    // called again.
    fOnConnect = nullptr;
    if (old) {
        old->SetOnData({});
        old->SetOnDisconnect({});
        old->SetOnConnect({});
    }
    // Freed outside the lock: its thread may be waiting for the lock to drop a delivery.
}

TBasePort& TBufEcgDataProcessor::RequirePort() {
    // Every caller of this method throws EKestrovaError when no port is set; only PortAddress
    // avoids it.
    if (!fPort) throw EKestrovaError("No port is set");
    return *fPort;
}

void TBufEcgDataProcessor::SetMeasFreq(std::int32_t aValue) {
    fMeasFreq = aValue;
    fRecCom->SetMeasFreq(aValue);
}

void TBufEcgDataProcessor::SetDataEncodeMode(TDataEncodeMode aMode) {
    fDataEncodeMode = aMode;
    const std::optional<TLiveLayout> layout = LiveLayoutOf(aMode);
    if (layout) fLayout = *layout;
    // An encode mode without a live layout keeps the previous fLayout but sends sampling byte 0.
    fRecCom->SetSamplingMode(layout ? layout->SamplingByte : 0);
    fEcgSignal.SetEcgChannelCount(fLayout.EcgChannels);
}

void TBufEcgDataProcessor::SetCableCodeMode(TCableID aCable) {
    fCableCode = aCable;
    // cc3AS switches to em2Mch and sends code 11. cc5CBipolar has the layout cKeep, so it keeps
    // the current mode and still sends code 7.
    SetDataEncodeMode(LayoutOfCable(aCable).value_or(fDataEncodeMode));
    fRecCom->SetCableType(CableToCode(aCable));
}

void TBufEcgDataProcessor::SetLogLevel(std::int32_t aValue) {
    fLogLevel = aValue;
    fRecCom->SetLogLevel(aValue);
}

// ---- Port and protocol object --------------------------------------------------------

void TBufEcgDataProcessor::HOnTxData(ByteSpan aData) {
    // The lock is held through the write, so SetPort cannot swap or free the port in the middle of
    // it. A negative result becomes EStreamError, while 0 is accepted quietly.
    std::lock_guard lock(fLinkLock);
    if (fLinkClosed || !fPort) return;
    if (fPort->Write(aData.data(), CheckedCast<std::int32_t>(aData.size())) < 0)
        throw EStreamError("Port write failed");
}

void TBufEcgDataProcessor::HComData(TBasePort& aSender) {
    std::lock_guard lock(fLinkLock);
    // A delivery from a port that SetPort has replaced is dropped, because the sender no longer
    // matches fPort.
    if (fLinkClosed || &aSender != fPort.get()) return;
    // Everything the port holds, so no bytes wait for a later notification.
    for (std::int32_t n; (n = aSender.Read(fBuff.data(), cReadBufferSize - 1, false)) > 0;)
        fRecCom->RxData(fBuff.data(), n);
}

void TBufEcgDataProcessor::HOnDisconnect(TBasePort& aSender) {
    TNotifyEvent<TDataProcessor> handler;
    {
        std::lock_guard lock(fLinkLock);
        if (fLinkClosed || &aSender != fPort.get()) return;
        fRecCom->StopRecvBatteryStatus();
        // The handler is copied under the lock and called outside it, so it may call
        // SetOnDisconnect or SetPort, which take fLinkLock, without deadlocking.
        handler = fOnDisconnect;
    }
    if (handler) handler(*this);
}

TNotifyEvent<TDataProcessor> TBufEcgDataProcessor::GetOnConnect() {
    // A port must be set even though the value returned is the processor's own copy.
    RequirePort();
    return fOnConnect;
}

void TBufEcgDataProcessor::SetOnConnect(TNotifyEvent<TDataProcessor> aValue) {
    TBasePort& port = RequirePort();
    fOnConnect = aValue;
    if (aValue)
        port.SetOnConnect([this, handler = std::move(aValue)](TBasePort&) { handler(*this); });
    else
        port.SetOnConnect({});
}

TNotifyEvent<TDataProcessor> TBufEcgDataProcessor::GetOnDisconnect() {
    std::lock_guard lock(fLinkLock);
    return fOnDisconnect;
}

void TBufEcgDataProcessor::SetOnDisconnect(TNotifyEvent<TDataProcessor> aValue) {
    std::lock_guard lock(fLinkLock);
    fOnDisconnect = std::move(aValue);
}

void TBufEcgDataProcessor::Raise(const TNotifyEvent<TDataProcessor>& aEvent) {
    if (aEvent) aEvent(*this);
}

TNotifyEvent<TQEBCommunicator> TBufEcgDataProcessor::Relay(TNotifyEvent<TDataProcessor> aHandler) {
    // An empty handler stays empty, so the communicator gets no handler at all rather than a
    // wrapper around nothing.
    if (!aHandler) return {};
    return [this, handler = std::move(aHandler)](TQEBCommunicator&) { handler(*this); };
}

void TBufEcgDataProcessor::SetOnCancelTransfer(TNotifyEvent<TDataProcessor> aValue) {
    fOnCancelTransfer = aValue;
    fRecCom->SetOnCancelTransfer(Relay(aValue));
}

void TBufEcgDataProcessor::SetOnStartTransfer(TNotifyEvent<TDataProcessor> aValue) {
    fOnStartTransfer = aValue;
    fRecCom->SetOnStartTransfer(Relay(aValue));
}

void TBufEcgDataProcessor::SetStartBootloader(TNotifyEvent<TDataProcessor> aValue) {
    fOnStartBootloader = aValue;
    fRecCom->SetOnStartBootloader(Relay(aValue));
}

void TBufEcgDataProcessor::OpenPort() {
    RequirePort().Open();
}
void TBufEcgDataProcessor::ClosePort() {
    RequirePort().Close();
}
void TBufEcgDataProcessor::Abort() {
    RequirePort().Abort();
}
bool TBufEcgDataProcessor::PortActive() {
    return RequirePort().GetActive();
}
std::string TBufEcgDataProcessor::PortAddress() {
    // Unlike the other port calls, this one gives an empty string when no port is set instead of
    // throwing.
    return fPort ? fPort->GetAddress() : std::string();
}

// ---- Recorder information, parameters and commands -----------------------------------

std::string TBufEcgDataProcessor::GetRecorderModel() {
    return fRecCom->GetRecorderModel();
}
std::int32_t TBufEcgDataProcessor::GetModel() {
    return fRecCom->RecInfo().rModel;
}
std::string TBufEcgDataProcessor::GetRecorderSerialNo() {
    return std::to_string(fRecCom->RecInfo().rSerial);
}
std::int32_t TBufEcgDataProcessor::GetFWVersion() {
    return fRecCom->RecInfo().rFWVersion;
}
std::int32_t TBufEcgDataProcessor::GetManufacturer() {
    return fRecCom->RecInfo().rManufacturer;
}
std::int32_t TBufEcgDataProcessor::GetModification() {
    return fRecCom->RecInfo().rModification;
}
TRecDateRec TBufEcgDataProcessor::GetManufDate() {
    return fRecCom->RecInfo().rManufDate;
}
std::int64_t TBufEcgDataProcessor::GetFlashCapacity() {
    return fRecCom->RecInfo().FlashCapacity();
}

std::int64_t TBufEcgDataProcessor::GetRecorderFwVersionCode() {
    const std::uint64_t v = fRecCom->RecInfo().rFWVersion;
    // The version's low byte lands in bits 32..39 and the bytes above it start at bit 48. For
    // example, 0x0305 becomes 0x30005, shifted to 0x0003000500000000.
    return static_cast<std::int64_t>(((v & 0xFF) | ((v >> 8) << 16)) << 32);
}

void TBufEcgDataProcessor::SetCableCode(TCableID aValue) {
    SetCableCodeMode(aValue);
    kestrova::THolterParamsRec params = fRecCom->HolterParams();
    // The cable's code, set just above, is written into the communicator's stored parameters and
    // sent, so the recorder is told the new cable too.
    params.rCableType = static_cast<std::uint8_t>(fRecCom->GetCableType());
    fRecCom->StoreHolterParams(params);
    fRecCom->SetHolterParams();
}

void TBufEcgDataProcessor::SetFilters(TFiltersModule aValue) {
    fRecCom->SetFilters(aValue);
    kestrova::THolterParamsRec params = fRecCom->HolterParams();
    params.rFilterCode = FilterCodeFromFilters(aValue);
    fRecCom->StoreHolterParams(params);
    fRecCom->SetHolterParams();
}

// Each write keeps what it sends as the processor's copy, so the copy stays what the
// recorder was last told or last said.
void TBufEcgDataProcessor::SetHolterParams(const THolterParamsRec& aValue) {
    StoreHolterParamsRec(aValue);
    fRecCom->StoreHolterParams(aValue);
    fRecCom->SetHolterParams();
}

void TBufEcgDataProcessor::SetEcgParams(const TEcgParamsRec& aValue) {
    StoreEcgParamsRec(aValue);
    fRecCom->StoreEcgParams(aValue);
    fRecCom->SetEcgParams();
}

void TBufEcgDataProcessor::SetPatientInfo(const TPatientInfoRec& aValue) {
    StorePatientInfoRec(aValue);
    fRecCom->StorePatientInfo(aValue);
    fRecCom->SetPatientInfo();
}

void TBufEcgDataProcessor::StartEcgStream() {
    // A new stream starts at position 0 whatever the recorder's counter says, and its
    // beats count from there.
    fStream.StartStream();
    fEcgSignal.Clear();
    fRecCom->StartEcgStream();
}

// ---- Protocol events (main thread) ---------------------------------------------------

void TBufEcgDataProcessor::HOnRecLog(const std::string& aText) {
    if (const TkvLogEvent& handler = GetOnLogEvent()) handler(*this, aText);
}

void TBufEcgDataProcessor::LogMessage(std::int32_t aLevel, const std::string& aText) {
    // A message passes when its level is at most fLogLevel, which the constructor sets to 2.
    if (aLevel > fLogLevel) return;
    HOnRecLog(TBaseCommunicator::FormatLogTime(std::chrono::system_clock::now()) + " " + aText);
}

void TBufEcgDataProcessor::HOnHolterParams() {
    const kestrova::THolterParamsRec params = fRecCom->HolterParams();
    StoreHolterParamsRec(params);
    // The recorder's cable code also switches the decode layout, so the samples that follow are
    // decoded for that cable's channels.
    SetCableCodeMode(CodeToCable(params.rCableType));
    Raise(GetOnHolterParams());
}

void TBufEcgDataProcessor::HOnEcgParams() {
    // Unlike Holter parameters and patient info, an ECG parameter reply raises no event.
    StoreEcgParamsRec(fRecCom->EcgParams());
}

void TBufEcgDataProcessor::HOnPatientInfo() {
    StorePatientInfoRec(fRecCom->PatientInfo());
    Raise(GetOnPatientInfo());
}

void TBufEcgDataProcessor::HOnRecordingStateEvent() {
    fRecordingState = fRecCom->RecordingState();
    Raise(fOnRecordingState);
}

// ---- Live data (main thread) ---------------------------------------------------------

void TBufEcgDataProcessor::AddSamples(const TEcgDataCmdRsp& aReply) {
    // The decode's buffers are taken out for the call, so that a reply a handler lets in
    // (through a nested event loop) is decoded into buffers of its own.
    TDecodedEcgReply r = std::move(fDecoded);
    DecodeEcgReply(aReply, {fLayout, fMeasFreq, GetGain(), fInvert}, fStream, r);
    TakeDecodedReply(r);
    fDecoded = std::move(r);
}

void TBufEcgDataProcessor::TakeDecodedReply(TDecodedEcgReply& aReply) {
    // Heart rate and leads are taken even from a reply that carries no samples.
    fHr = aReply.Hr;
    fLeads = aReply.Leads;
    if (aReply.BaseArray) StoreBaseArray(*aReply.BaseArray);
    for (const auto& [level, text] : aReply.Log)
        LogMessage(level, text);
    for (const TBeat& beat : aReply.Beats)
        fEcgSignal.AddBeat(beat.Hr, beat.Time);
    // A reply without samples still delivers its base array, log lines and beats, but leaves the
    // channels and OnEcgData alone.
    if (aReply.Length == 0) return;
    for (std::size_t k = 0; k < aReply.Channels.size(); ++k)
        fEcgSignal.SetEcgChannelBuf(static_cast<std::int32_t>(k), aReply.Channels[k], aReply.Time);
    const std::int64_t end = aReply.Time + aReply.Length;
    const TOnChannelsData& onEcgData = GetOnEcgData();
    // Only values beyond NewFrom are new. With Time 1000, Length 250 and NewFrom 1250, end is
    // 1250, so nothing is delivered.
    if (!onEcgData || aReply.NewFrom >= end) return;
    // A late or repeated reply: only what lies beyond the values had already is new.
    if (aReply.NewFrom > aReply.Time) {
        // With Time 1000, Length 250 and NewFrom 1100, the first 100 values of each channel are
        // dropped, and OnEcgData gets 150 values starting at 1100.
        const auto skip = static_cast<std::ptrdiff_t>(aReply.NewFrom - aReply.Time);
        for (auto& channel : aReply.Channels)
            channel.erase(channel.begin(), channel.begin() + skip);
    }
    onEcgData(*this, aReply.Channels, CheckedCast<std::int32_t>(aReply.NewFrom),
              CheckedCast<std::int32_t>(end - aReply.NewFrom));
}

// ---- TEcgSignal ----------------------------------------------------------------------

std::int32_t TBufEcgDataProcessor::GetEcgLength() {
    return CheckedCast<std::int32_t>(fEcgSignal.GetLength());
}

TIntArray TBufEcgDataProcessor::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                 std::int32_t aTimeLength) {
    return fEcgSignal.GetEcgChannelBuf(aChannelIndex, aTimeCount, aTimeLength);
}

TIntArray TBufEcgDataProcessor::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal.GetRespChannelBuf(aTimeCount, aTimeLength);
}

TBeatArray TBufEcgDataProcessor::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fEcgSignal.GetBeatChannelBuf(aTimeCount, aTimeLength);
}

} // namespace kestrova
