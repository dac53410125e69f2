#pragma once
// A scripted classic Bluetooth stack: radios, inquiry answers, device records and raw
// service records as a test sets them, and RFCOMM links made of socketpairs whose far end
// the test holds. A connect can be made to stall (its socket is kept unwritable until
// released) or fail with a given error.

#include "platform/bluetooth/btWSAPI.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrova::test {

class TFakeBtStack : public IBtStack {
public:
    ~TFakeBtStack() override;

    bool Available() const override { return true; }
    std::string Status() const override { return "fake stack"; }
    std::vector<TBtRadioRecord> Radios() override { return fRadios; }
    std::vector<TBtInquiryRecord> Inquiry(const TBtRadioRecord* aRadio, bool aFlush) override;
    TBtDeviceRecord DeviceInfo(const TBtRadioRecord* aRadio, std::uint64_t aAddress) override;
    std::vector<Bytes> ServiceRecords(const TBtRadioRecord* aRadio, std::uint64_t aAddress) override;
    int ConnectSocket(std::uint64_t aAddress, std::uint8_t aChannel) override;
    int ConnectResult(int aSocket) override;

    // Holds the next inquiries until ReleaseInquiry.
    void HoldInquiry();
    void ReleaseInquiry();
    // Makes the stalled connect's socket writable.
    void ReleaseConnect();
    // The far end of the last link (closed by the destructor unless taken).
    int Peer();
    int TakePeer();
    int Connects() const;

    std::vector<TBtRadioRecord> fRadios;
    std::vector<TBtInquiryRecord> fInquiry;
    std::map<std::uint64_t, TBtDeviceRecord> fRecords;
    std::map<std::uint64_t, std::vector<Bytes>> fServices;
    std::vector<bool> fFlushes; // aFlush of each inquiry
    bool fFailInquiry = false;
    bool fStallConnect = false;
    int fConnectError = 0;     // ConnectResult's answer
    int fSocketError = 0;      // ConnectSocket fails with this errno
    Bytes fPreload;            // written by the far end, which then closes, before the connect ends
    std::uint8_t fChannel = 0; // of the last connect

private:
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    bool fHold = false;
    int fPeer = -1;
    int fConnects = 0;
    Bytes fFiller; // what fills a stalled socket, read back on release
};

// Reads exactly aCount bytes from aFd within aLimit; fewer when the limit passes or the
// other end closes.
Bytes ReadFd(int aFd, std::size_t aCount, std::chrono::milliseconds aLimit);
void WriteFd(int aFd, ByteSpan aData);
// True when the other end of aFd is closed (a read answers end of stream within aLimit).
bool PeerClosed(int aFd, std::chrono::milliseconds aLimit);

} // namespace kestrova::test
