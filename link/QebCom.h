#pragma once
// The framing layer of the recorder protocol over the packet engine: frames with their
// header sum and CRC-32, resynchronisation on the byte stream, and the recorder's event
// packets. The modes built from these exchanges run through RunMode.

#include "link/QebBaseCom.h"

#include <atomic>
#include <cstdint>

namespace kestrova {

// What the 7 header bytes at the read position say.
enum class TFrameHeaderCheck { fhOk, fhNoStart, fhBadSum, fhBadLength };

class TQEBCommunicator : public TBaseCommunicator {
public:
    using TNotifyEvent = std::function<void(TQEBCommunicator& sender)>;

    static constexpr std::uint8_t cFrameStart = 0x10;
    static constexpr std::uint8_t cFrameVersion = 0x01;
    static constexpr std::uint8_t cHeaderLength = 7;
    static constexpr std::int32_t cFrameOverhead = 11; // header, CRC
    static constexpr std::uint8_t cClassMode = 0x2A;
    static constexpr std::uint8_t cTypeEvent = 0xA8;
    static constexpr std::int32_t cModeGetRecInfo = 2;

    explicit TQEBCommunicator(IMainThreadDispatcher& aDispatcher);
    ~TQEBCommunicator() override;

    // Frames the payload and hands it to OnTxData; refuses a frame longer than 65,535.
    static Bytes PrepareData(ByteSpan aData, std::uint8_t aClassMode, bool aCrc320);
    static TFrameHeaderCheck CheckHeader(ByteSpan aHeader);
    void SendPacket(ByteSpan aData) override;

    // While true every CRC, sent and expected, is 0 (the investigation reader's mode).
    void SetCrc320(bool aValue) { fCrc320 = aValue; }
    bool GetCrc320() const { return fCrc320; }
    std::uint32_t PacketCrc(ByteSpan aData) const;

    void GetRecInfo() { QueueWork(cModeGetRecInfo); }
    void SetOnCableNotConnectedEvent(TNotifyEvent aHandler) { fOnCableNotConnectedEvent = std::move(aHandler); }

protected:
    // Runs the mode and ends it with SetIdle whatever happens inside.
    void SetMode(std::int32_t aMode) override;
    // The modes of the protocol; unknown modes do nothing.
    virtual void RunMode(std::int32_t aMode);
    void DoTxData(ByteSpan aData) override;

    bool DoExecRecvPacked2(Bytes& aPacket);
    bool DoExecRecvPacked(Bytes& aPacket);
    bool recvPacketEvent(ByteSpan aPacket);
    virtual void procEvent(std::int32_t aCode);

    // Modes whose replies carry no position set this: before each send, complete frames
    // left from failed exchanges are read and dropped (events are still acted on), and a
    // frame still arriving is skipped when it has come, so no stale reply is taken as the
    // reply of the next request. Cleared when the mode ends.
    void SetDrainStale(bool aValue) { fDrainStale = aValue; }
    void DrainStaleFrames();

    std::uint8_t fClassMode = cClassMode;
    std::atomic<std::uint32_t> fTimeOut;

private:
    bool SkipDiscarded();

    std::atomic<bool> fCrc320{false};
    bool fDrainStale = false;       // worker only
    std::int64_t fDiscardUntil = 0; // worker only: end of a stale frame still arriving
    Bytes fLastFrame;               // worker only: the frame sent last
    TNotifyEvent fOnCableNotConnectedEvent;
};

} // namespace kestrova
