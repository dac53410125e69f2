/*
 * Drives a recorder over a byte link with framed request and reply exchanges. Each frame carries a
 * header checksum and a CRC32. Public calls store their inputs under fStateLock, or in per-mode
 * queues, and queue a mode number; SetMode runs a mode through RunMode, which makes one or more
 * exchanges and hands results to UI-thread events through Notify. Every exchange follows one path:
 * Exchange sets the time-out, SendPacket builds the frame and may first drain stale input, and
 * DoExecRecvPacked returns the payload after removing event frames and replies left from earlier
 * requests. Live ECG, firmware upload and file downloads loop over that path, share fStop as their
 * stop flag, and call ClearAbort or ClearTimeOutAbort before a retry so that it can read again.
 */
#include "link/QebCom.h"

#include "base/Debug.h"
#include "base/Errors.h"
#include "base/FileStream.h"
#include "base/Numeric.h"
#include "base/Stream.h"
#include "link/Stm32SoftCrc32.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace kestrova {

namespace {

// Keeps only the low byte and prints it as two uppercase hex digits, so 0x1A5 gives "A5".
std::string Hex2(unsigned aValue) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", aValue & 0xFFu);
    return text;
}

// Removes the leading record-type byte. An empty packet comes back unchanged, so decoders get an
// empty body and never an out-of-range subspan.
ByteSpan Body(ByteSpan aPacket) {
    return aPacket.empty() ? aPacket : aPacket.subspan(1);
}

// Runs a call when the scope ends unless dismissed.
class TScopeExit {
public:
    explicit TScopeExit(std::function<void()> aCall) : fCall(std::move(aCall)) {}
    // The call runs only while fCall is still set; Dismiss clears it, so a dismissed guard does
    // nothing.
    ~TScopeExit() {
        if (fCall) fCall();
    }
    void Dismiss() { fCall = nullptr; }
    // Copying is deleted so that one scope's call can never run twice.
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    std::function<void()> fCall;
};

// CheckClock leaves the recorder clock alone when it differs from local time by no more than this
// many milliseconds.
constexpr std::int64_t cMaxClockSkewMs = 3000;
// Passed with each ECG-module status transaction (setup and acquire control); data requests pass
// the size below.
constexpr std::uint16_t cEcgStatusReplySize = 8;
constexpr std::uint16_t cEcgDataReplySize = 2396;
// ORed into the position of the first block of an ECG-module image, so that block carries the
// image size with the top bit set instead of offset 0.
constexpr std::uint32_t cEcgModuleImageFlag = 0x80000000u;

} // namespace

// fConfiguration starts as a record decoded from bytes that are all 0xFF. fNow reads the real
// clock until SetNow replaces it. The battery timer calls GetBattery once per cBatteryInterval;
// DoConnect enables it.
TQEBCommunicator::TQEBCommunicator(IMainThreadDispatcher& aDispatcher)
    : TBaseCommunicator(aDispatcher), fTimeOut(cReplyTimeOut),
      fConfiguration(DecodeRecord<TConfigurationRec>(Bytes(TConfigurationRec::cSize, 0xFF))),
      fNow([] { return Now(); }), fBatteryTimer(aDispatcher) {
    fBatteryTimer.SetInterval(cBatteryInterval);
    fBatteryTimer.SetOnTimer([this](TTimerThread&) { GetBattery(); });
}

TQEBCommunicator::~TQEBCommunicator() {
    // Set first so that any running ECG or firmware loop stops at its next check. The battery
    // timer's thread is finished before Shutdown.
    fStop = true;
    fBatteryTimer.FinishThread();
    Shutdown();
    // Requests that never ran: their readers are woken now rather than by a time-out.
    for (auto& rq : fGetFilePortion)
        if (rq.sink) rq.sink->PortionFailed();
}

// ---- Framing -------------------------------------------------------------------------

std::uint32_t TQEBCommunicator::PacketCrc(ByteSpan aData) const {
    // With fCrc320 set, the CRC field is expected to be zero on both sides, which matches what
    // PrepareData writes.
    return fCrc320 ? 0 : Stm32SoftCrc32(aData);
}

// Frame layout: byte 0 start, byte 1 version, bytes 2-3 total length (little-endian, header and
// CRC included), byte 4 header length, byte 5 class mode, byte 6 the low byte of the sum of bytes
// 0-5. The payload starts at cHeaderLength, and the last four bytes hold the CRC32 of everything
// before them.
Bytes TQEBCommunicator::PrepareData(ByteSpan aData, std::uint8_t aClassMode, bool aCrc320) {
    const std::size_t length = aData.size() + cFrameOverhead;
    // The total length, overhead included, must fit the 16-bit length field.
    if (length > 0xFFFF) throw EKestrovaError("PrepareData: packet too long");
    Bytes frame(length);
    put_u8(frame, 0, cFrameStart);
    put_u8(frame, 1, cFrameVersion);
    put_u16le(frame, 2, static_cast<std::uint16_t>(length));
    put_u8(frame, 4, cHeaderLength);
    put_u8(frame, 5, aClassMode);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i)
        sum += frame[i];
    // For example, header bytes that add up to 0x1F4 store 0xF4.
    put_u8(frame, 6, static_cast<std::uint8_t>(sum & 0xFF));
    std::copy(aData.begin(), aData.end(), frame.begin() + cHeaderLength);
    const ByteSpan covered(frame.data(), length - 4);
    put_u32le(frame, length - 4, aCrc320 ? 0 : Stm32SoftCrc32(covered));
    return frame;
}

// Checks the start byte, then the sum, then the length, and reports the first one that fails. A
// header too short to hold cHeaderLength bytes counts as having no start.
TFrameHeaderCheck TQEBCommunicator::CheckHeader(ByteSpan aHeader) {
    if (aHeader.size() < cHeaderLength || aHeader[0] != cFrameStart) return TFrameHeaderCheck::fhNoStart;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i)
        sum += aHeader[i];
    if ((sum & 0xFF) != aHeader[6]) return TFrameHeaderCheck::fhBadSum;
    // The length counts the whole frame, so its minimum is the header plus one payload byte plus
    // four CRC bytes, which is headerLength + 5.
    const std::int32_t length = get_u16le(aHeader, 2);
    const std::int32_t headerLength = aHeader[4];
    // A payload of at least one byte, behind a header no shorter than ours, within what
    // the ring can deliver.
    if (headerLength < cHeaderLength || length < headerLength + 5 || length > cMaxFrameLength)
        return TFrameHeaderCheck::fhBadLength;
    return TFrameHeaderCheck::fhOk;
}

void TQEBCommunicator::SendPacket(ByteSpan aData) {
    // The frame is kept in fLastFrame. The reply type expected for this request is recorded so
    // that, while draining, DoExecRecvPacked can tell its reply from a stale one.
    fLastFrame = PrepareData(aData, fClassMode, fCrc320);
    fReplyType = ReplyTypeOf(aData);
    // Draining happens after the frame is built and before it is sent, so fStaleEnd marks exactly
    // the bytes that arrived before the request went out.
    if (fDrainStale) DrainStaleFrames();
    DoTxData(fLastFrame);
}

void TQEBCommunicator::DoTxData(ByteSpan aData) {
    TBaseCommunicator::DoTxData(aData);
    // Every transmit starts the reply time-out with fTimeOut, which Exchange sets from
    // GetReplyTimeOut just before it sends.
    SetTimeOut(fTimeOut);
}

void TQEBCommunicator::SetMode(std::int32_t aMode) {
    TBaseCommunicator::SetMode(aMode);
    // An exception from a mode becomes an error report that names the mode; it does not leave
    // SetMode.
    try {
        RunMode(aMode);
    } catch (const std::exception& e) {
        Error(qcErrorUnknown, true, "ErrorException mode " + std::to_string(aMode) + ": " + e.what());
    } catch (...) {
        Error(qcErrorUnknown, true, "ErrorException mode " + std::to_string(aMode));
    }
    // RunMode turns draining on for the mode's exchanges; it is turned off here and the
    // communicator goes idle even after a failure.
    fDrainStale = false;
    SetIdle();
}

// Reads one frame. It first skips stale input (waiting if needed), then hunts byte by byte for a
// valid header, reads the rest of the frame, checks the CRC, and returns the payload without
// header or CRC.
bool TQEBCommunicator::DoExecRecvPacked2(Bytes& aPacket) {
    if (fDrainStale && !SkipStaleFrames(true)) {
        LogMessage(1, "DoExecRecvPacked nRead = 0");
        return false;
    }
    std::int32_t skipped = 0;
    for (;;) {
        // A read that returns nothing ends the attempt as a failed receive; the caller sees false.
        if (DoReadComm(cHeaderLength) == 0) {
            LogMessage(1, "DoExecRecvPacked nRead = 0");
            return false;
        }
        const auto check = CheckHeader(ByteSpan(fIn_Buffer.data(), cHeaderLength));
        if (check == TFrameHeaderCheck::fhOk) break;
        if (check == TFrameHeaderCheck::fhBadSum)
            Error(qcErrorCrcHeader, false, "ErrorCrcHeader");
        else if (check == TFrameHeaderCheck::fhBadLength)
            Error(qcErrorCrcHeader, false, "ErrorFrameLength");
        else
            ++skipped;
        // A header's worth of bytes was read, so seeking back all but one byte moves the next try
        // one byte past the rejected candidate.
        DoSeek(-(cHeaderLength - 1)); // a net slide of one byte
    }
    if (skipped > 0) Error(qcWarningSeekHead, false, "WarningSeekHead count" + std::to_string(skipped));

    // Rewinds to the frame start so that the next read puts the whole frame, header included, at
    // fIn_Buffer[0], where the CRC check expects it.
    DoSeek(-cHeaderLength);
    const std::int32_t length = get_u16le(fIn_Buffer, 2);
    const std::int32_t headerLength = fIn_Buffer[4];
    std::uint8_t crcBytes[4];
    // Header and payload go into fIn_Buffer; the four CRC bytes are read separately.
    if (DoReadComm(length - 4) == 0 || DoRead(crcBytes, 4) == 0) {
        LogMessage(1, "DoExecRecvPacked nRead = 0");
        return false;
    }
    const ByteSpan covered(fIn_Buffer.data(), static_cast<std::size_t>(length - 4));
    if (PacketCrc(covered) != get_u32le(ByteSpan(crcBytes, 4), 0)) {
        Error(qcErrorCrc, true, "DoExecRecvPacked ErrorCRC");
        return false;
    }
    // A class-mode mismatch is reported, but the packet is still delivered.
    if (fIn_Buffer[5] != fClassMode) Error(qcErrorClassMode, true, "ErrorClassMode");
    // The payload starts after the received header length, which may be longer than ours. For a
    // frame with length 20 and header length 8, aPacket holds bytes 8 through 15. CheckHeader's
    // length rule guarantees at least one byte.
    aPacket.assign(fIn_Buffer.begin() + headerLength, fIn_Buffer.begin() + (length - 4));
    DoRecvPacket(aPacket);
    return true;
}

// Event packets are handled and reading goes on. While draining, only a packet that answers the
// current request is returned; any other packet is logged and dropped. When not draining, every
// non-event packet is returned.
bool TQEBCommunicator::DoExecRecvPacked(Bytes& aPacket) {
    for (;;) {
        if (!DoExecRecvPacked2(aPacket)) return false;
        if (recvPacketEvent(aPacket)) continue;
        if (!fDrainStale || AnswersRequest(aPacket)) return true;
        LogMessage(1, "Drop stale packet " + std::to_string(aPacket[0]));
    }
}

bool TQEBCommunicator::recvPacketEvent(ByteSpan aPacket) {
    // Any event packet returns true, so the caller never takes it for a reply. A one-byte event
    // has no code and is only logged.
    if (aPacket.empty() || aPacket[0] != cTypeEvent) return false;
    if (aPacket.size() < 2) {
        LogMessage(1, "Event Occured");
        return true;
    }
    LogMessage(1, "Event Occured " + std::to_string(aPacket[1]));
    procEvent(aPacket[1]);
    return true;
}

bool TQEBCommunicator::AnswersRequest(ByteSpan aPacket) const {
    // With no expected type recorded, every packet counts as an answer. A result-code packet
    // answers any request, because writes reply with one. aPacket must not be empty, which
    // DoExecRecvPacked2 ensures.
    return !fReplyType || aPacket[0] == *fReplyType || aPacket[0] == cTypeResCodeRs;
}

void TQEBCommunicator::procEvent(std::int32_t aCode) {
    switch (aCode) {
    case 2:
    case 4:
    case 5:
        // One sequence waiting reads the new state: a burst of events must not queue one each.
        if (!ModeQueued(cModeGetRecInfo)) GetRecInfo();
        break;
    case 15:
        Notify(&TQEBCommunicator::fOnCableNotConnectedEvent);
        break;
    default:
        break;
    }
}

// Marks everything received so far as stale. Without waiting, it then consumes the whole frames
// already in hand: events are processed and other frames are dropped.
void TQEBCommunicator::DrainStaleFrames() {
    fStaleEnd = ReceivedEnd();
    SkipStaleFrames(false);
}

// Returns the first position whose header is valid, whose whole frame is present and whose CRC
// matches, together with its length. A valid header followed by a bad CRC is passed over byte by
// byte. If no whole frame is found, the length is 0 and the start is the first header that runs
// past the end: with 30 bytes and a valid header at 10 claiming 40 bytes, the result is {10, 0}.
// With no header at all, the start is the first position with fewer than cHeaderLength bytes left.
TQEBCommunicator::TFrameScan TQEBCommunicator::FindFrame(ByteSpan aBytes) const {
    std::optional<std::size_t> open;
    std::size_t at = 0;
    for (; at + cHeaderLength <= aBytes.size(); ++at) {
        if (CheckHeader(aBytes.subspan(at, cHeaderLength)) != TFrameHeaderCheck::fhOk) continue;
        const std::size_t length = get_u16le(aBytes, at + 2);
        if (at + length > aBytes.size()) {
            // Still arriving, or cut short: a whole frame behind its head would tell.
            if (!open) open = at;
            continue;
        }
        if (PacketCrc(aBytes.subspan(at, length - 4)) == get_u32le(aBytes, at + length - 4))
            return {at, length};
    }
    return {open.value_or(at), 0};
}

// Consumes input up to fStaleEnd. Whole frames that begin before it are handled, and a frame that
// begins at or after it is left for the caller. Returns false only when a wait for more bytes got
// nothing.
bool TQEBCommunicator::SkipStaleFrames(bool aWait) {
    std::int64_t strayBytes = 0;
    bool waited = true;
    while (ReadPosition() < fStaleEnd) {
        // The scan works on a peeked copy; only the DoSeek calls below consume bytes.
        const auto have = static_cast<std::size_t>(PeekUnread(fIn_Buffer.data(), std::ssize(fIn_Buffer)));
        const std::int64_t pos = ReadPosition(); // moved on if the ring lost bytes
        const TFrameScan scan = FindFrame(ByteSpan(fIn_Buffer.data(), have));
        const std::int64_t start = pos + static_cast<std::int64_t>(scan.fStart);
        if (scan.fLength > 0) {
            strayBytes += static_cast<std::int64_t>(scan.fStart);
            if (start >= fStaleEnd) {
                // Moves to the reply's start so that DoExecRecvPacked2 finds its header at once.
                DoSeek(static_cast<std::int64_t>(scan.fStart)); // the reply: the caller reads it
                break;
            }
            DoSeek(static_cast<std::int64_t>(scan.fStart + scan.fLength));
            const ByteSpan frame(fIn_Buffer.data() + scan.fStart, scan.fLength);
            // The packet is the frame without its CRC, starting at the frame's own header length
            // in byte 4.
            const ByteSpan packet = frame.first(scan.fLength - 4).subspan(frame[4]);
            if (!recvPacketEvent(packet)) LogMessage(1, "Drop stale packet " + std::to_string(packet[0]));
            continue;
        }
        // Nothing whole yet. Bytes received since the request went out are left to the
        // caller, which reads the reply among them.
        const std::int64_t drop = std::min(start, fStaleEnd) - pos;
        DoSeek(drop);
        strayBytes += drop;
        if (start >= fStaleEnd || !aWait) break;
        // Asks for one byte more than is held from the candidate onward, so the read waits for new
        // input. The seek back puts the position on the candidate again, ready for the next peek.
        const std::int64_t want = static_cast<std::int64_t>(have - scan.fStart) + 1;
        if (DoReadComm(want) == 0) {
            waited = false;
            break;
        }
        DoSeek(-want);
    }
    if (strayBytes > 0) LogMessage(1, "Drop stale bytes " + std::to_string(strayBytes));
    return waited;
}

void TQEBCommunicator::Notify(TNotifyEvent<TQEBCommunicator> TQEBCommunicator::*aEvent) {
    // The handler is looked up when the queued call runs on the UI thread, so a handler cleared in
    // between is skipped.
    RunOnUiThread([this, aEvent] {
        if (this->*aEvent) (this->*aEvent)(*this);
    });
}

// ---- Operations ----------------------------------------------------------------------

void TQEBCommunicator::StartEcgStream() {
    // A start queued or running counts as a stream: a second one would start a second loop.
    // Checked before the flags are reset, so the running loop neither sees its stop undone
    // nor announces its start again.
    if (ModeActive({cModeStartEcg, cModeEcgData})) {
        LogMessage(1, "StartEcgStream already");
        fStop = true;
        return;
    }
    // fStarted is cleared so that the first data block of the new stream raises fOnStartTransfer
    // again.
    fStop = false;
    fStarted = false;
    LogMessage(1, "StartEcgStream");
    QueueWork(cModeStartEcg);
}

void TQEBCommunicator::StopEcgStream() {
    // The flag is set only while a start or data mode is queued or running; DoStartEcg and
    // DoEcgData are the ones that read it.
    if (ModeActive({cModeStartEcg, cModeEcgData})) fStop = true;
}

void TQEBCommunicator::SendFirmware(TStream& aImage) {
    // The whole image is read from its start into memory now, and each run of cModeSendFirmware
    // takes one queued image.
    aImage.Seek(0, TSeekOrigin::soBeginning);
    Bytes image = aImage.ReadBytes(aImage.GetSize());
    {
        std::lock_guard lock(fStateLock);
        fFwStream.push_back(std::move(image));
    }
    LogMessage(1, "SendFirmware");
    QueueWork(cModeSendFirmware);
}

void TQEBCommunicator::StartBootloader(std::int32_t aFwNum) {
    LogMessage(1, "StartBootloader");
    // Any number other than 1 selects cModeStartFw0.
    QueueWork(aFwNum == 1 ? cModeStartFw1 : cModeStartFw0);
}

void TQEBCommunicator::SendFirmwareEcg(TStream& aImage) {
    aImage.Seek(0, TSeekOrigin::soBeginning);
    Bytes image = aImage.ReadBytes(aImage.GetSize());
    {
        std::lock_guard lock(fStateLock);
        fFwEcgStream.push_back(std::move(image));
    }
    LogMessage(1, "SendFirmwareEcg");
    QueueWork(cModeSendFirmwareEcg);
}

void TQEBCommunicator::SetIdentificationData(const TIdentificationData& aData) {
    {
        std::lock_guard lock(fStateLock);
        fIdentificationData = aData;
    }
    QueueWork(cModeSetIdentification);
}

void TQEBCommunicator::GetFile(const TRecFileInfo& aFile, const std::filesystem::path& aDestFileName) {
    {
        std::lock_guard lock(fStateLock);
        // Each cModeGetFile run takes one queued request, so every push is paired with one
        // QueueWork.
        fGetFileInfo.push_back({aFile, aDestFileName});
    }
    QueueWork(cModeGetFile);
}

void TQEBCommunicator::GetFilePortion(const std::string& aFileName, std::int64_t aPos, std::int64_t aCount,
                                      std::shared_ptr<IFilePortionSink> aSink) {
    {
        std::lock_guard lock(fStateLock);
        // The sink, when given, receives start, data and failure calls; without one,
        // DoGetFilePortion uses the class events.
        fGetFilePortion.push_back({aFileName, aPos, aCount, std::move(aSink)});
    }
    QueueWork(cModeGetFilePortion);
}

void TQEBCommunicator::GetHolterParams() {
    if (SupportHolter()) QueueWork(cModeGetHolterParams);
}

void TQEBCommunicator::SetHolterParams() {
    if (SupportHolter()) QueueWork(cModeSetHolterParams);
}

void TQEBCommunicator::GetEcgParams() {
    if (SupportStudy()) QueueWork(cModeGetEcgParams);
}

void TQEBCommunicator::SetEcgParams() {
    if (SupportStudy()) QueueWork(cModeSetEcgParams);
}

// The mode is queued either way; cModeSetOperationMode sends whatever GetRecorderOperationMode
// returns when it runs.
void TQEBCommunicator::SetRecorderOperationMode(std::int32_t aValue) {
    if (SupportSaveParams()) {
        std::lock_guard lock(fStateLock);
        fRecorderOperationMode = aValue;
    }
    QueueWork(cModeSetOperationMode);
}

// ---- Settings and state --------------------------------------------------------------

void TQEBCommunicator::SetFilters(TFiltersModule aFilters) {
    Store(fFilters, aFilters);
    // Makes the data loop call SetupEcg before its next request, so the change reaches a running
    // stream.
    fStoreEcgParam = true;
}
void TQEBCommunicator::SetGainCode(std::int32_t aValue) {
    Store(fGainCode, aValue);
    fStoreEcgParam = true;
}
void TQEBCommunicator::SetElectrodesEnable(bool aValue) {
    Store(fElectrodesEnable, aValue);
    fStoreEcgParam = true;
}
std::string TQEBCommunicator::GetRecorderModel() const {
    return RecInfo().ModelName();
}
std::int32_t TQEBCommunicator::GetBatteryStatus() const {
    return Locked(fBattery).rBattaryStatus;
}
bool TQEBCommunicator::SupportHolter() const {
    return RecInfo().SupportHolter();
}
bool TQEBCommunicator::SupportSaveParams() const {
    return RecInfo().SupportSaveParams();
}
bool TQEBCommunicator::SupportCompressEcg() const {
    return RecInfo().SupportCompressEcg();
}
bool TQEBCommunicator::SupportStudy() const {
    return RecInfo().SupportStudy();
}

// Both delays are milliseconds. DoSendFwFile reads them once when an upload starts, so a change
// applies to the next upload.
void TQEBCommunicator::SetFwRetryDelays(std::uint32_t aNoReply, std::uint32_t aRejected) {
    std::lock_guard lock(fStateLock);
    fFwNoReplyDelay = aNoReply;
    fFwRejectedDelay = aRejected;
}

void TQEBCommunicator::SetNow(std::function<TDateTime()> aNow) {
    std::lock_guard lock(fStateLock);
    // CheckClock copies this function under the lock and calls the copy outside it.
    fNow = std::move(aNow);
}

// ---- Exchanges -----------------------------------------------------------------------

bool TQEBCommunicator::Exchange(ByteSpan aRequest, const char* aLogLine, Bytes& aReply) {
    fTimeOut = GetReplyTimeOut();
    if (aLogLine) LogMessage(1, aLogLine);
    SendPacket(aRequest);
    // Returns false when no packet arrived. Otherwise aReply holds the payload, with its type byte
    // first.
    return DoExecRecvPacked(aReply);
}

bool TQEBCommunicator::Read(std::uint16_t aCommand, const char* aLogLine, Bytes& aReply) {
    return Exchange(CommandRequest(aCommand), aLogLine, aReply);
}

void TQEBCommunicator::Write(ByteSpan aRequest, const char* aLogLine) {
    Bytes reply;
    if (!Exchange(aRequest, aLogLine, reply)) return;
    // A reply arrived, so the time-out is reset before the result code is looked at. A code other
    // than OK is reported but not returned.
    ResetTimeOut();
    if (RecvPacketResCode(reply) != cResCodeOk)
        Error(qcErrorUnknown, true, "RecvPacketResCode != cResCodeOk");
}

std::uint8_t TQEBCommunicator::SendCommand(std::uint16_t aCode) {
    LogMessage(1, "SendPacket command 0x" + Hex2(aCode));
    Bytes reply;
    // Returns 0 both when no reply came and when the reply had no code byte.
    if (!Exchange(CommandRequest(aCode), nullptr, reply)) return 0;
    return RecvPacketResCode(reply);
}

std::uint8_t TQEBCommunicator::RecvPacketResCode(ByteSpan aPacket) {
    if (aPacket.empty() || aPacket[0] != cTypeResCodeRs) {
        Error(qcErrorUnknown, true, "RecType != cTypeResCodeRs");
        return 0;
    }
    // The code is the second byte; a one-byte result packet gives 0.
    return aPacket.size() >= 2 ? aPacket[1] : 0;
}

// A null aErrorText checks the type without reporting an error.
bool TQEBCommunicator::CheckType(ByteSpan aReply, std::uint8_t aType, const char* aErrorText) {
    if (!aReply.empty() && aReply[0] == aType) return true;
    if (aErrorText) Error(qcErrorUnknown, true, aErrorText);
    return false;
}

// ---- Reads ---------------------------------------------------------------------------

void TQEBCommunicator::DoGetRecInfo() {
    // No reply leaves fRecInfo as it was; a reply of the wrong type replaces it with a default
    // record.
    Bytes r;
    if (!Read(cCommandGetRecInfo, "SendPacket DoGetRecInfo", r)) return;
    TRecInfoRec rec;
    if (CheckType(r, cRecInfoRecType, "RecType != cRecInfoRecType"))
        rec = DecodeRecordZeroFilled<TRecInfoRec>(Body(r));
    std::lock_guard lock(fStateLock);
    fRecInfo = rec;
}

// Returns true only when the reply has the right type and a body at least as long as the whole
// record; DoConnect sets the clock only in that case. A short body is still stored and announced.
bool TQEBCommunicator::DoGetConfiguration() {
    Bytes r;
    if (!Read(cCommandGetConfiguration, "SendPacket DoGetConfiguration", r)) return false;
    const bool ok = CheckType(r, cTypeConfiguration, "RecType != cTypeConfiguration");
    {
        std::lock_guard lock(fStateLock);
        fConfiguration = ok ? DecodeRecordZeroFilled<TConfigurationRec>(Body(r)) : TConfigurationRec{};
    }
    if (!ok) return false;
    Notify(&TQEBCommunicator::fOnConfigurationEvent);
    return r.size() >= 1 + TConfigurationRec::cSize;
}

void TQEBCommunicator::DoGetOperationMode() {
    Bytes r;
    if (!Read(cCommandGetOperationMode, "SendPacket DoGetRecInfo", r)) return;
    if (!CheckType(r, cTypeOperationMode, "RecType != cRecInfoRecType") || r.size() < 2) return;
    std::lock_guard lock(fStateLock);
    // The operation mode is the single byte after the type byte.
    fRecorderOperationMode = r[1];
}

void TQEBCommunicator::DoGetRecordingState() {
    Bytes r;
    if (!Read(cCommandGetRecordingState, "SendPacket DoGetRecordingState", r)) return;
    const bool ok = CheckType(r, cTypeRecordingState, nullptr); // another type is dropped silently
    {
        std::lock_guard lock(fStateLock);
        fRecordingState = ok ? DecodeRecordZeroFilled<TRecordingState>(Body(r)) : TRecordingState{};
    }
    if (ok) Notify(&TQEBCommunicator::fOnRecordingStateEvent);
}

void TQEBCommunicator::DoGetHolterParams() {
    Bytes r;
    if (!Read(cCommandGetHolterParams, "SendPacket DoGetHolterParams", r)) return;
    const bool ok = CheckType(r, cTypeHolterParams, "RecType != cRecInfoRecType");
    {
        std::lock_guard lock(fStateLock);
        fHolterParams = ok ? DecodeRecordZeroFilled<THolterParamsRec>(Body(r)) : THolterParamsRec{};
        if (ok) {
            // Filter and cable type are taken from the Holter parameters. DoConnect reads the ECG
            // parameters afterwards, so when both are supported their values win.
            fFilters = FiltersFromCode(fHolterParams.rFilterCode);
            fCableType = fHolterParams.rCableType;
        }
    }
    if (ok) Notify(&TQEBCommunicator::fOnHolterParamsEvent);
}

void TQEBCommunicator::DoGetEcgParams() {
    Bytes r;
    if (!Read(cCommandGetEcgParams, "SendPacket DoGetEcgParams", r)) return;
    const bool ok = CheckType(r, cTypeEcgParams, "RecType != cRecInfoRecType");
    {
        std::lock_guard lock(fStateLock);
        fEcgParams = ok ? DecodeRecordZeroFilled<TEcgParamsRec>(Body(r)) : TEcgParamsRec{};
        if (ok) {
            fFilters = FiltersFromCode(fEcgParams.rFilterCode);
            fCableType = fEcgParams.rCableType;
        }
    }
    if (ok) Notify(&TQEBCommunicator::fOnEcgParamsEvent);
}

void TQEBCommunicator::DoGetPatientInfo() {
    Bytes r;
    if (!Read(cCommandGetPatientInfo, "SendPacket DoGetPatientInfo", r)) return;
    if (!CheckType(r, cTypePatientInfo, "RecType != cRecInfoRecType")) return;
    TRecPatientInfoRec info;
    // A false result is only logged; whatever was decoded is still stored and announced.
    if (!DecodePatientRecord(Body(r), info)) LogMessage(1, "PatientInfo texts beyond the reply");
    {
        std::lock_guard lock(fStateLock);
        fPatientInfo = std::move(info);
    }
    Notify(&TQEBCommunicator::fOnPatientInfoEvent);
}

void TQEBCommunicator::DoGetBatteryInfo() {
    Bytes r;
    if (!Read(cCommandGetBattery, "SendPacket DoGetBatteryInfo", r)) return;
    const bool ok = CheckType(r, cTypeBatteryInfo, "RecType != cTypeBatteryInfo");
    {
        std::lock_guard lock(fStateLock);
        fBattery = ok ? DecodeRecordZeroFilled<TBatteryRec>(Body(r)) : TBatteryRec{};
    }
    if (ok) Notify(&TQEBCommunicator::fOnBatteryEvent);
}

// True only with the whole record; DoGetFileList starts its completeness flag from this.
bool TQEBCommunicator::DoGetFileSystemInfo() {
    Bytes r;
    if (!Read(cCommandGetFileSystemInfo, "SendPacket DoGetFileSystemInfo", r)) return false;
    const bool ok = CheckType(r, cTypeFileSystemInfo, "RecType != cRecInfoRecType");
    std::lock_guard lock(fStateLock);
    fFileSystemInfo = ok ? DecodeRecordZeroFilled<TFileSystemInfoRec>(Body(r)) : TFileSystemInfoRec{};
    return ok && r.size() >= 1 + TFileSystemInfoRec::cSize;
}

// Adds one entry per successful call and leaves the list alone on any failure.
bool TQEBCommunicator::DoGetFileEntry(const Bytes& aRequest, const char* aLogLine,
                                      std::vector<TRecFileInfo>& aList) {
    Bytes r;
    if (!Exchange(aRequest, aLogLine, r)) return false;
    if (!CheckType(r, cTypeFileInfo, "RecType != cTypeFileInfo")) return false;
    // A cut entry would list a file with a wrong name or size: it counts as failed.
    if (r.size() < 1 + TFileEntryRec::cSize) {
        LogMessage(1, "FileInfo short " + std::to_string(r.size()));
        return false;
    }
    aList.push_back(TRecFileInfo::FromEntry(DecodeRecordZeroFilled<TFileEntryRec>(Body(r))));
    return true;
}

// ---- Modes ---------------------------------------------------------------------------

void TQEBCommunicator::RunMode(std::int32_t aMode) {
    // Replies carry no request number: a reply left from a failed exchange must never
    // be taken as the reply of the next request.
    SetDrainStale(true);
    // A mode number not listed here does nothing.
    switch (aMode) {
    case cModeGetRecInfo:
        // Reading recorder info runs the whole connect sequence.
        DoConnect();
        break;
    case cModeGetConfiguration:
        DoGetConfiguration();
        break;
    case cModeSetConfiguration:
        Write(RecordRequest(cTypeConfiguration, EncodeRecord(Configuration())),
              "SendPacket DoSetConfiguration");
        break;
    case cModeGetBattery:
        DoGetBatteryInfo();
        break;
    case cModeStartEcg:
        DoStartEcg();
        break;
    case cModeEcgData:
        DoEcgData();
        break;
    case cModeSendFirmware:
        DoSendFirmware();
        break;
    case cModeStartFw0:
        DoStartFw(cCommandStartFw0);
        break;
    case cModeStartFw1:
        DoStartFw(cCommandStartFw1);
        break;
    case cModeSendFirmwareEcg:
        DoSendFirmwareEcg();
        break;
    case cModeSetIdentification:
        Write(RecordRequest(cTypeIdentification, EncodeRecord(Identification())),
              "SendPacket DoSetIdentificationData");
        break;
    case cModeGetFileList:
        DoGetFileList();
        break;
    case cModeGetFile:
        DoGetFile();
        break;
    case cModeGetFilePortion:
        DoGetFilePortion();
        break;
    case cModeGetHolterFileList:
        DoGetHolterFileList();
        break;
    case cModeDeleteAllFiles:
        Write(CommandRequest(cCommandDeleteAllFiles), "SendPacket DeleteAllFiles");
        break;
    case cModeGetHolterParams:
        // Support is checked again when the mode runs, because recorder info can change after the
        // mode was queued.
        if (SupportHolter()) DoGetHolterParams();
        break;
    case cModeSetHolterParams:
        Write(RecordRequest(cTypeHolterParams, EncodeRecord(HolterParams())), "SendPacket DoSetHolterParams");
        break;
    case cModeGetPatientInfo:
        if (SupportSaveParams()) DoGetPatientInfo();
        break;
    case cModeSetPatientInfo:
        Write(EncodePatientRecord(PatientInfo()), "SendPacket DoSetPatientInfo");
        break;
    case cModeStartHolterInv:
        DoStartHolterInv();
        break;
    case cModeStopHolterInv:
        Write(CommandRequest(cCommandStopRecording), "SendPacket DoStopRecordin");
        break;
    case cModePowerOff:
        Write(CommandRequest(cCommandPowerOff), "SendPacket DoPowerOffDevice");
        break;
    case cModeSetOperationMode: {
        // Only the low byte of the operation mode is sent.
        const Bytes body = {static_cast<std::uint8_t>(GetRecorderOperationMode() & 0xFF)};
        Write(RecordRequest(cTypeOperationMode, body), "SendPacket DoSetOperationMode");
        break;
    }
    case cModeGetEcgParams:
        DoGetEcgParams();
        break;
    case cModeSetEcgParams:
        Write(RecordRequest(cTypeEcgParams, EncodeRecord(EcgParams())), "SendPacket DoSetEcgParams");
        break;
    default:
        break;
    }
}

// Recorder info is read first because every Support check depends on it. fOnRecInfoEvent fires
// after the parameters are read and before patient info. Enabling the battery timer here starts
// the periodic battery reads.
void TQEBCommunicator::DoConnect() {
    DoGetRecInfo();
    if (SupportSaveParams()) {
        // The clock is set only from a configuration this sequence has read whole.
        if (DoGetConfiguration()) CheckClock();
        DoGetOperationMode();
    }
    if (SupportHolter()) {
        if (SupportSaveParams()) DoGetRecordingState();
        DoGetHolterParams();
    }
    if (SupportStudy()) DoGetEcgParams();
    Notify(&TQEBCommunicator::fOnRecInfoEvent);
    if (SupportSaveParams()) DoGetPatientInfo();
    fBatteryTimer.SetEnabled(true);
    DoGetBatteryInfo();
}

// The configuration and clock function are copied under the lock, and the comparison and write
// happen outside it.
void TQEBCommunicator::CheckClock() {
    TConfigurationRec config;
    std::function<TDateTime()> now;
    {
        std::lock_guard lock(fStateLock);
        config = fConfiguration;
        now = fNow;
    }
    const TDateTime local = now();
    const auto recorder =
        DateTimeRecToDateTime({config.rDate.day, config.rDate.month, config.rDate.year, config.rTime.hour,
                               config.rTime.minute, config.rTime.second});
    // Whole milliseconds, so that 3 s is not taken as a hair more by rounding.
    if (recorder && std::abs(RoundTo<std::int64_t>((*recorder - local) * cMSecsPerDay)) <= cMaxClockSkewMs)
        return;
    const TDateTimeParts p = DecodeDateTime(local);
    config.rDate.SetDate(static_cast<std::uint16_t>(p.Year), static_cast<std::uint8_t>(p.Month),
                         static_cast<std::uint8_t>(p.Day));
    config.rTime.SetTime(static_cast<std::uint8_t>(p.Hour), static_cast<std::uint8_t>(p.Minute),
                         static_cast<std::uint8_t>(p.Second));
    // The local copy is stored before it is written to the recorder.
    StoreConfiguration(config);
    Write(RecordRequest(cTypeConfiguration, EncodeRecord(config)), "SendPacket DoSetConfiguration");
}

void TQEBCommunicator::DoStartHolterInv() {
    // The start write is sent even when the delete write reports a failure, since Write returns
    // nothing.
    Write(RecordRequest(cTypeDeleteHolterInv, {}), "SendPacket DoDeleteHolterInv");
    const Bytes start = {4};
    Write(RecordRequest(cTypeStartHolterInv, start), "SendPacket DoStartHolterInv");
}

// ---- Live ECG ------------------------------------------------------------------------

bool TQEBCommunicator::SetupEcg() {
    TEcgModuleSetup setup;
    {
        std::lock_guard lock(fStateLock);
        fStoreEcgParam = false; // a setting changed from now on is sent next time
        setup = {fMeasFreq, fFilters, fSamplingMode, fGainCode, fElectrodesEnable};
    }
    Bytes r;
    // True only when the module accepted the configuration.
    if (!Exchange(EcgModuleTransaction(EcgSetupRecord(setup, fCrc320), cEcgStatusReplySize),
                  "SendPacket SetupEcg", r))
        return false;
    return RecvPacketEcgStream(r) == TEcgReply::erConfigured;
}

bool TQEBCommunicator::StartStopEcgRecv(bool aStart) {
    Bytes r;
    if (!Exchange(EcgModuleTransaction(EcgAcquireRecord(aStart, fCrc320), cEcgStatusReplySize),
                  aStart ? "SendPacket StartEcgRecv" : "SendPacket StopEcgRecv", r))
        return false;
    // True whenever an acquire reply came, including the cable-not-connected case, which raises
    // its own event.
    return RecvPacketEcgStream(r) == TEcgReply::erAcquireControlled;
}

void TQEBCommunicator::DoStartEcg() {
    // The error count starts at zero for each start attempt sequence.
    fErrorCount = 0;
    DoPurgeComm();
    // A lost or refused reply costs one more try, as a data request does. A start that
    // fails for good ends the stream like the data loop's misses, so whoever waits for
    // data learns that none comes.
    bool configured = false;
    for (std::int32_t attempt = 0; attempt < cStartEcgAttempts && !Destroying(); ++attempt) {
        if (attempt > 0) {
            // A stop during start ends the retries and uses up the flag.
            if (fStop.exchange(false)) break;
            LogMessage(1, "StartEcg retry");
            ClearTimeOutAbort();
        }
        // Once the module accepts the setup, later tries repeat only the start command.
        if (!configured) configured = SetupEcg();
        if (configured && StartStopEcgRecv(true)) {
            QueueWork(cModeEcgData);
            return;
        }
    }
    LogMessage(1, "StartEcg failed");
    Notify(&TQEBCommunicator::fOnCancelTransfer);
}

void TQEBCommunicator::DoEcgData() {
    // misses counts data requests in a row that got no reply; replies counts this run's answers.
    std::int32_t misses = 0;
    std::int32_t replies = 0;
    bool byMisses = false;
    // Whoever watches the stream learns that it ended, however it ended (an exception
    // included); only re-queueing the loop keeps the stream going.
    TScopeExit cancel([this] { Notify(&TQEBCommunicator::fOnCancelTransfer); });
    for (;;) {
        if (fStoreEcgParam) SetupEcg();
        // A retry after a time-out must read again: clear that abort (the stale reply,
        // if it still comes, is drained before the next send).
        if (misses > 0) ClearTimeOutAbort();
        Bytes r;
        const bool got =
            Exchange(EcgModuleTransaction(EcgDataRequestRecord(fCurrentSample, fCrc320), cEcgDataReplySize),
                     "SendPacket EcgDataRq", r);
        if (got) {
            RecvPacketEcgStream(r);
            if (!r.empty()) misses = 0;
            ++replies;
        } else {
            ++misses;
        }
        // A third miss in a row (misses reaches 3) ends the stream.
        if (misses > 2 || Destroying()) {
            LogMessage(1, "ecgDataRq attempt > 2 break");
            byMisses = true;
            break;
        }
        if (fStop) {
            LogMessage(1, "fStop");
            fStop = false;
            break;
        }
        // After five replies the loop queues itself again and returns, so other queued work can
        // run between data runs.
        if (replies >= 5) {
            QueueWork(cModeEcgData); // behind whatever else waits
            cancel.Dismiss();
            return;
        }
    }
    // No stop command is sent after misses, because the module stopped answering; after fStop it
    // is told to stop acquiring.
    if (!byMisses && !StartStopEcgRecv(false)) LogMessage(1, "StopEcgRecv error");
}

// Bytes 0 to cEcgReplyHeaderSize - 1 are a transport header, with flags in byte 2 and the record
// type in byte 3. The size check depends on the type. Status records carry their result in
// record[1].
TEcgReply TQEBCommunicator::RecvPacketEcgStream(ByteSpan aPacket) {
    if (aPacket.size() < 4) {
        Error(qcErrorUnknown, true, "RecvPacketEcgStream Size < 4 " + std::to_string(aPacket.size()));
        return TEcgReply::erFailed;
    }
    if (aPacket[2] != 0) LogMessage(1, "lHeader.rFlags = " + std::to_string(aPacket[2]));
    const std::uint8_t type = aPacket[3];
    const bool data = type >= cEcgDataRspFirst && type <= cEcgDataRspLast;
    const bool status = type == cEcgSetConfigurationRsp || type == cEcgAcquireCtrRsp;
    // The record must hold its fields and its CRC before either is looked at.
    const std::size_t need = cEcgReplyHeaderSize + (data     ? TEcgDataCmdRsp::cMinSize
                                                    : status ? cEcgStatusRecordSize
                                                             : 5);
    if (aPacket.size() < need) {
        Error(qcErrorUnknown, true,
              "RecvPacketEcgStream Size < " + std::to_string(need) + " " + std::to_string(aPacket.size()));
        return TEcgReply::erFailed;
    }
    const ByteSpan record = aPacket.subspan(cEcgReplyHeaderSize);
    if (!EcgModuleCrcValid(record, fCrc320)) {
        Error(qcErrorCrc, true, "ErrorCrc3");
        return TEcgReply::erFailed;
    }
    if (type == cEcgSetConfigurationRsp) {
        if (record[1] != cEcgStatusAccepted) {
            Error(qcErrorUnknown, true,
                  "ErrorUnknown SET_CONFIGURATION_RSP Cmd " + std::to_string(record[1]));
            return TEcgReply::erFailed;
        }
        LogMessage(1, "SET_CONFIGURATION_RSP ok");
        ResetTimeOut();
        return TEcgReply::erConfigured;
    }
    if (type == cEcgAcquireCtrRsp) {
        if (record[1] == cEcgStatusCableNotConnected) {
            LogMessage(1, "ACQUIRE_CTR_RSP ERROR_ECG_CABLE_NOT_CONNECTED");
            Notify(&TQEBCommunicator::fOnCableNotConnectedEvent);
        } else if (record[1] == cEcgStatusAccepted) {
            LogMessage(1, "ACQUIRE_CTR_RSP ok");
        } else {
            Error(qcErrorUnknown, true, "ErrorUnknown ACQUIRE_CTR_RSP Cmd " + std::to_string(record[1]));
            return TEcgReply::erFailed;
        }
        ResetTimeOut();
        return TEcgReply::erAcquireControlled;
    }
    if (data) {
        ProcEcgData(record);
        return TEcgReply::erData;
    }
    Error(qcErrorUnknown, true, "ErrorUnknown Type");
    return TEcgReply::erFailed;
}

void TQEBCommunicator::ProcEcgData(ByteSpan aRecord) {
    // Each block travels to the main thread in its own copy.
    auto block = std::make_shared<const TEcgDataCmdRsp>(DecodeEcgDataCmdRsp(aRecord));
    if (block->T < cEcgDataRspFirst || block->T > cEcgDataRspLast) {
        Error(qcErrorUnknown, true, "ErrorUnknown");
        return;
    }
    if (block->ECG_Data_Cnt != 0) {
        LogMessage(2, "lEcgDataRsp.StartSample = " + std::to_string(block->StartSample));
        // Only the first non-empty block of a stream raises fOnStartTransfer.
        if (!fStarted.exchange(true)) Notify(&TQEBCommunicator::fOnStartTransfer);
        // The recorder's counter is 32 bits wide and the next request carries it back.
        fCurrentSample = block->StartSample + block->ECG_Data_Cnt;
        RunOnUiThread([this, block] {
            if (fOnEcgData) fOnEcgData(*this, *block);
        });
    } else {
        // An empty block is reported as a non-fatal error and does not move fCurrentSample.
        Error(qcErrorUnknown, false, "lEcgDataRsp.Cnt = 0");
    }
    ResetTimeOut();
}

// ---- Firmware ------------------------------------------------------------------------

void TQEBCommunicator::DoSendFirmware() {
    Bytes image;
    if (!TakeFront(fFwStream, image)) return;
    // Cleared so that a stop left over from an earlier stream does not cancel this upload at its
    // first block.
    fStop = false;
    DoPurgeComm();
    const std::uint8_t started = SendCommand(cCommandStartBootloader);
    if (started != cResCodeOk)
        LogMessage(1, "SendCommand(cCommandStartBootloader) != cResCodeOk 0x" + Hex2(started));
    ClearAbort(); // the upload goes on whatever became of that reply
    // Firmware 1 is started only when every block was accepted and completion was acknowledged.
    if (DoSendFwFile(image, false) && SendCommand(cCommandFwComplete) == cResCodeOk)
        SendCommand(cCommandStartFw1);
}

void TQEBCommunicator::DoSendFirmwareEcg() {
    Bytes image;
    if (!TakeFront(fFwEcgStream, image)) return;
    DoPurgeComm();
    // If the module refuses to start an upload, nothing is sent; no completion command follows the
    // blocks.
    if (SendCommand(cCommandStartEcgFwUpload) != cResCodeOk) return;
    ResetTimeOut();
    DoSendFwFile(image, true);
}

// attempts counts the failed tries on the current block and resets when a block is accepted, so
// each block gets at most cFwMaxAttempts + 1 tries.
bool TQEBCommunicator::DoSendFwFile(const Bytes& aImage, bool aEcgModule) {
    std::uint32_t noReplyDelay = 0;
    std::uint32_t rejectedDelay = 0;
    {
        std::lock_guard lock(fStateLock);
        noReplyDelay = fFwNoReplyDelay;
        rejectedDelay = fFwRejectedDelay;
    }
    const std::size_t size = aImage.size();
    // Positions travel as 32 bits, and the first ECG block carries the size with its top bit set,
    // so the size must fit in 31 bits.
    if (size > 0x7FFFFFFFu) throw ERangeError("Firmware image too large");
    std::size_t pos = 0;
    std::int32_t attempts = 0;
    while (pos < size) {
        // A stopped upload is a failed one: a truncated image must never be started.
        if (fStop.exchange(false)) {
            LogMessage(1, "SendFirmware stopped");
            return false;
        }
        if (Destroying()) return false;
        // A retry must read again, whether the last reply was lost, late or garbled.
        if (attempts > 0) ClearAbort();
        // Full blocks of cFwBlockSize, then the remainder: an image 2.5 blocks long ends with a
        // half block.
        const std::size_t n = std::min<std::size_t>(size - pos, cFwBlockSize);
        std::uint32_t position = static_cast<std::uint32_t>(pos);
        // For example, a 0x1234-byte ECG image sends 0x80001234 as its first position; later
        // blocks send plain offsets.
        if (aEcgModule && pos == 0) position = static_cast<std::uint32_t>(size) | cEcgModuleImageFlag;
        LogMessage(1, "SendPacket FileData pos " + std::to_string(pos));
        Bytes r;
        const bool got =
            Exchange(FirmwareBlockRequest(position, ByteSpan(aImage).subspan(pos, n)), nullptr, r);
        ++attempts;
        if (!got) {
            // No reply: wait noReplyDelay and try the same block again.
            DoWait(std::chrono::milliseconds(noReplyDelay));
        } else if (const std::uint8_t code = RecvPacketResCode(r); code == cResCodeOk) {
            attempts = 0;
            pos += n;
        } else {
            // A refused block is reported, then waits rejectedDelay before it is sent again.
            ResetTimeOut();
            Error(qcErrorUnknown, false, "RecvPacketResCode != cResCodeOk 0x" + Hex2(code));
            DoWait(std::chrono::milliseconds(rejectedDelay));
        }
        if (attempts > cFwMaxAttempts) return false;
    }
    LogMessage(1, "End of File");
    return true;
}

void TQEBCommunicator::DoStartFw(std::uint16_t aCommand) {
    DoPurgeComm();
    const std::uint8_t code = SendCommand(aCommand);
    if (code != cResCodeOk) LogMessage(1, "SendCommand(cCommandStartFw) != cResCodeOk 0x" + Hex2(code));
    // The event is raised whatever code came back.
    Notify(&TQEBCommunicator::fOnStartBootloader);
}

// ---- Files ---------------------------------------------------------------------------

void TQEBCommunicator::PublishFileList(std::vector<TRecFileInfo> aList, bool aComplete) {
    {
        // The list and its completeness flag change together under the lock, before listeners are
        // told.
        std::lock_guard lock(fStateLock);
        fDevFileList = std::move(aList);
        fDevFileListComplete = aComplete;
    }
    Notify(&TQEBCommunicator::fOnFileListEvent);
}

void TQEBCommunicator::DoGetFileList() {
    {
        // Cleared up front, so a reader during the read sees an empty, incomplete list.
        std::lock_guard lock(fStateLock);
        fDevFileList.clear();
        fDevFileListComplete = false;
    }
    std::vector<TRecFileInfo> list;
    bool complete = DoGetFileSystemInfo();
    std::int64_t count = complete ? FileSystemInfo().rFilesCount : 0;
    // The count is signed 32-bit but goes back as a 16-bit index.
    if (count < 0 || count > cMaxFileIndex) {
        LogMessage(1, "FilesCount out of range " + std::to_string(count));
        complete = false;
        // For example, a count of -3 becomes 0, which publishes an empty list marked incomplete.
        count = std::clamp<std::int64_t>(count, 0, cMaxFileIndex);
    }
    // File indices start at 1.
    for (std::int64_t index = 1; index <= count; ++index) {
        // Once the mode is aborted every further reply is lost: the list stays incomplete.
        if (Aborted() || Destroying()) {
            complete = false;
            break;
        }
        // A failed entry is skipped and the loop goes on, but the list is marked incomplete.
        if (!DoGetFileEntry(FileInfoRequest(static_cast<std::uint16_t>(index)), "SendPacket DoGetFileList",
                            list))
            complete = false;
    }
    PublishFileList(std::move(list), complete);
}

void TQEBCommunicator::DoGetHolterFileList() {
    {
        std::lock_guard lock(fStateLock);
        fDevFileList.clear();
        fDevFileListComplete = false;
    }
    std::vector<TRecFileInfo> list;
    // Holter recordings are listed with one entry request.
    const bool complete = DoGetFileEntry(HolterFileInfoRequest(), nullptr, list);
    PublishFileList(std::move(list), complete);
}

// Returns an empty result when no reply came or it had the wrong type. Otherwise it returns the
// data after the type byte, at most aCount bytes. A reply holding only the type byte is also
// empty, and callers treat that as a failure.
Bytes TQEBCommunicator::RequestPortion(const std::string& aName, std::int64_t aPos, std::uint32_t aCount) {
    Bytes r;
    if (!Exchange(FilePortionRequest(aName, static_cast<std::uint32_t>(aPos), aCount), nullptr, r)) return {};
    if (!CheckType(r, cTypeFileData, "RecType != cTypeResCodeRs")) return {};
    ResetTimeOut();
    // CheckType has already ensured at least one byte, so r.size() - 1 cannot wrap.
    const std::size_t n = std::min<std::size_t>(r.size() - 1, aCount);
    return Bytes(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

void TQEBCommunicator::DoGetFilePortion() {
    TPortionRq rq;
    if (!TakeFront(fGetFilePortion, rq)) return;
    DebugMsg("GetFilePortion " + std::to_string(rq.pos) + "/" + std::to_string(rq.count));
    // Failure goes to the sink when there is one, and otherwise to fOnFileDataErrorEvent.
    const auto failed = [this, &rq] {
        if (rq.sink)
            rq.sink->PortionFailed();
        else if (auto handler = fOnFileDataErrorEvent.Get())
            handler(*this);
    };
    if (rq.sink) rq.sink->PortionStarted();
    // Offsets travel as 32-bit values.
    if (rq.pos < 0 || rq.count < 0 || rq.pos + rq.count > 0x100000000LL) {
        Error(qcErrorUnknown, true, "GetFilePortion out of range");
        failed();
        return;
    }
    // A mode ended by an exception still tells its reader, which would otherwise wait.
    try {
        // The offset moves by what actually arrived, so a short reply is followed by a request for
        // the rest; an empty one ends the request as failed.
        for (std::int64_t offset = 0; offset < rq.count;) {
            const auto ask =
                static_cast<std::uint32_t>(std::min<std::int64_t>(rq.count - offset, cPortionSize));
            const Bytes got = RequestPortion(rq.name, rq.pos + offset, ask);
            DebugMsg("GetFilePortion received " + std::to_string(got.size()));
            if (got.empty()) {
                failed();
                return;
            }
            const auto pos = rq.pos + offset;
            const auto count = static_cast<std::int64_t>(got.size());
            if (rq.sink)
                rq.sink->PortionData(got, pos, count);
            else if (auto handler = fOnFileDataEvent.Get())
                handler(*this, got, pos, count);
            offset += count;
        }
    } catch (...) {
        failed();
        // Rethrown after the reader is told, so SetMode still reports the exception.
        throw;
    }
}

void TQEBCommunicator::DoGetFile() {
    TFileRq rq;
    if (!TakeFront(fGetFileInfo, rq)) return;
    // Written under a temporary name: a download that stops early leaves no file that
    // looks complete.
    std::filesystem::path temp = rq.dest;
    temp += ".part";
    TScopeExit removeTemp([&temp] {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    });
    std::int64_t offset = 0;
    // Offsets are 32-bit, so at most 0xFFFFFFFF bytes are fetched.
    const std::int64_t size = std::min<std::int64_t>(rq.file.rFileSize, 0xFFFFFFFFLL);
    {
        TFileStream out(temp, fmCreate);
        while (offset < size) {
            const auto ask =
                static_cast<std::uint32_t>(std::min<std::int64_t>(size - offset, cFilePortionSize));
            const Bytes got = RequestPortion(rq.file.rName, offset, ask);
            // An empty portion stops the download; the check below then leaves the temporary file
            // to be removed.
            if (got.empty()) break;
            out.WriteBuffer(got.data(), static_cast<std::int64_t>(got.size()));
            offset += static_cast<std::int64_t>(got.size());
        }
        // The stream closes at the end of this block, before the file is renamed.
        out.Flush();
    }
    if (offset < size) {
        LogMessage(1, "GetFile incomplete " + std::to_string(offset) + "/" + std::to_string(size));
        return;
    }
    // If the rename throws, the guard still removes the temporary file.
    std::filesystem::rename(temp, rq.dest);
    removeTemp.Dismiss();
}

} // namespace kestrova
