#include "QebCom.h"

#include "link/Stm32SoftCrc32.h"
#include "signal/Errors.h"

#include <algorithm>

namespace kestrova {

TQEBCommunicator::TQEBCommunicator(IMainThreadDispatcher& aDispatcher)
    : TBaseCommunicator(aDispatcher), fTimeOut(cReplyTimeOut) {}

TQEBCommunicator::~TQEBCommunicator() { Shutdown(); }

std::uint32_t TQEBCommunicator::PacketCrc(ByteSpan aData) const { return fCrc320 ? 0 : Stm32SoftCrc32(aData); }

Bytes TQEBCommunicator::PrepareData(ByteSpan aData, std::uint8_t aClassMode, bool aCrc320) {
    const std::size_t length = aData.size() + cFrameOverhead;
    if (length > 0xFFFF) throw EKestrovaError("PrepareData: packet too long");
    Bytes frame(length);
    put_u8(frame, 0, cFrameStart);
    put_u8(frame, 1, cFrameVersion);
    put_u16le(frame, 2, static_cast<std::uint16_t>(length));
    put_u8(frame, 4, cHeaderLength);
    put_u8(frame, 5, aClassMode);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += frame[i];
    put_u8(frame, 6, static_cast<std::uint8_t>(sum & 0xFF));
    std::copy(aData.begin(), aData.end(), frame.begin() + cHeaderLength);
    const ByteSpan covered(frame.data(), length - 4);
    put_u32le(frame, length - 4, aCrc320 ? 0 : Stm32SoftCrc32(covered));
    return frame;
}

TFrameHeaderCheck TQEBCommunicator::CheckHeader(ByteSpan aHeader) {
    if (aHeader.size() < cHeaderLength || aHeader[0] != cFrameStart) return TFrameHeaderCheck::fhNoStart;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += aHeader[i];
    if ((sum & 0xFF) != aHeader[6]) return TFrameHeaderCheck::fhBadSum;
    const std::int32_t length = get_u16le(aHeader, 2);
    const std::int32_t headerLength = aHeader[4];
    // A payload of at least one byte, behind a header no shorter than ours, within what
    // the ring can deliver.
    if (headerLength < cHeaderLength || length < headerLength + 5 || length > cMaxFrameLength)
        return TFrameHeaderCheck::fhBadLength;
    return TFrameHeaderCheck::fhOk;
}

void TQEBCommunicator::SendPacket(ByteSpan aData) {
    if (fDrainStale) DrainStaleFrames();
    fLastFrame = PrepareData(aData, fClassMode, fCrc320);
    DoTxData(fLastFrame);
}

void TQEBCommunicator::DoTxData(ByteSpan aData) {
    TBaseCommunicator::DoTxData(aData);
    SetTimeOut(fTimeOut);
}

void TQEBCommunicator::SetMode(std::int32_t aMode) {
    TBaseCommunicator::SetMode(aMode);
    try {
        RunMode(aMode);
    } catch (...) {
        fDrainStale = false;
        SetIdle();
        throw;
    }
    fDrainStale = false;
    SetIdle();
}

void TQEBCommunicator::RunMode(std::int32_t) {}

bool TQEBCommunicator::SkipDiscarded() {
    const std::int64_t n = fDiscardUntil - ReadPosition();
    if (n <= 0) return true;
    Bytes scratch(static_cast<std::size_t>(n));
    if (DoRead(scratch.data(), n) == 0) return false;
    LogMessage(1, "Drop stale bytes " + std::to_string(n));
    return true;
}

bool TQEBCommunicator::DoExecRecvPacked2(Bytes& aPacket) {
    if (!SkipDiscarded()) {
        LogMessage(1, "DoExecRecvPacked nRead = 0");
        return false;
    }
    std::int32_t skipped = 0;
    for (;;) {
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
        DoSeek(-(cHeaderLength - 1)); // a net slide of one byte
    }
    if (skipped > 0) Error(qcWarningSeekHead, false, "WarningSeekHead count" + std::to_string(skipped));

    DoSeek(-cHeaderLength);
    const std::int32_t length = get_u16le(fIn_Buffer, 2);
    const std::int32_t headerLength = fIn_Buffer[4];
    std::uint8_t crcBytes[4];
    if (DoReadComm(length - 4) == 0 || DoRead(crcBytes, 4) == 0) {
        LogMessage(1, "DoExecRecvPacked nRead = 0");
        return false;
    }
    const ByteSpan covered(fIn_Buffer.data(), static_cast<std::size_t>(length - 4));
    if (PacketCrc(covered) != get_u32le(ByteSpan(crcBytes, 4), 0)) {
        Error(qcErrorCrc, true, "DoExecRecvPacked ErrorCRC");
        return false;
    }
    if (fIn_Buffer[5] != fClassMode) Error(qcErrorClassMode, true, "ErrorClassMode");
    aPacket.assign(fIn_Buffer.begin() + headerLength, fIn_Buffer.begin() + (length - 4));
    DoRecvPacket(aPacket);
    return true;
}

bool TQEBCommunicator::DoExecRecvPacked(Bytes& aPacket) {
    for (;;) {
        if (!DoExecRecvPacked2(aPacket)) return false;
        if (!recvPacketEvent(aPacket)) return true;
    }
}

bool TQEBCommunicator::recvPacketEvent(ByteSpan aPacket) {
    if (aPacket.empty() || aPacket[0] != cTypeEvent) return false;
    if (aPacket.size() < 2) {
        LogMessage(1, "Event Occured");
        return true;
    }
    LogMessage(1, "Event Occured " + std::to_string(aPacket[1]));
    procEvent(aPacket[1]);
    return true;
}

void TQEBCommunicator::procEvent(std::int32_t aCode) {
    switch (aCode) {
    case 2:
    case 4:
    case 5:
        GetRecInfo();
        break;
    case 15:
        RunOnUiThread([this] {
            if (fOnCableNotConnectedEvent) fOnCableNotConnectedEvent(*this);
        });
        break;
    default:
        break;
    }
}

void TQEBCommunicator::DrainStaleFrames() {
    std::int64_t strayBytes = 0;
    std::uint8_t header[cHeaderLength];
    for (;;) {
        if (fDiscardUntil > ReadPosition()) break; // a stale frame is still arriving
        if (Unread() < cHeaderLength || PeekUnread(header, cHeaderLength) < cHeaderLength) break;
        if (CheckHeader(ByteSpan(header, cHeaderLength)) != TFrameHeaderCheck::fhOk) {
            DoSeek(1);
            ++strayBytes;
            continue;
        }
        const std::int32_t length = get_u16le(ByteSpan(header, cHeaderLength), 2);
        if (Unread() < length) {
            fDiscardUntil = ReadPosition() + length;
            break;
        }
        Bytes frame(static_cast<std::size_t>(length));
        if (DoRead(frame.data(), length) == 0) break;
        const ByteSpan covered(frame.data(), frame.size() - 4);
        const ByteSpan packet = covered.subspan(header[4]);
        const bool crcOk = PacketCrc(covered) == get_u32le(frame, frame.size() - 4);
        if (!(crcOk && recvPacketEvent(packet)))
            LogMessage(1, "Drop stale packet " + std::to_string(packet[0]));
    }
    if (strayBytes > 0) LogMessage(1, "Drop stale bytes " + std::to_string(strayBytes));
}

} // namespace kestrova
