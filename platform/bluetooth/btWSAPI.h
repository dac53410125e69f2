#pragma once
// The system's classic Bluetooth stack as the link needs it: local radios, an inquiry,
// the system's record of a device, its raw service (SDP) records and RFCOMM sockets.
// IBtStack is what the link uses and tests replace; TBTWSAPI binds BlueZ's libbluetooth
// at run time (dlopen into a function table) plus the kernel's RFCOMM sockets. Without the
// library, the kernel's Bluetooth sockets or a radio, it finds nothing and its Status()
// and the debug log say why.

#include "base/ByteOrder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

// A stack operation that could not run; the text says why.
class EBtStackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TBtRadioRecord {
    std::uint64_t address = 0; // 48 bits
    std::uint32_t classOfDevice = 0;
    std::uint16_t manufacturer = 0;
    std::string name;
    std::uint16_t subversion = 0;
    int devId = -1; // the kernel's device number
};

struct TBtInquiryRecord {
    std::uint64_t address = 0;
    std::uint32_t classOfDevice = 0;
    std::string name;
};

// What the system keeps about a remote device; found is false when it keeps nothing.
struct TBtDeviceRecord {
    bool found = false;
    std::string name;
    std::uint32_t classOfDevice = 0;
    bool authenticated = false;
    bool connected = false;
    bool remembered = false; // paired with this computer
};

class IBtStack {
public:
    virtual ~IBtStack() = default;
    virtual bool Available() const = 0;
    // Why the stack is unavailable, or what failed last.
    virtual std::string Status() const = 0;
    virtual std::vector<TBtRadioRecord> Radios() = 0;
    // aFlush: a fresh inquiry over the air; otherwise only the devices the system keeps.
    // aRadio null: the system's first radio. Raises EBtStackError when it cannot run.
    virtual std::vector<TBtInquiryRecord> Inquiry(const TBtRadioRecord* aRadio, bool aFlush) = 0;
    virtual TBtDeviceRecord DeviceInfo(const TBtRadioRecord* aRadio, std::uint64_t aAddress) = 0;
    // The attribute lists (SDP data element sequences) of the device's public services.
    // Raises EBtStackError when the lookup fails.
    virtual std::vector<Bytes> ServiceRecords(const TBtRadioRecord* aRadio, std::uint64_t aAddress) = 0;
    // A non-blocking stream socket whose connect to the device's RFCOMM channel has
    // started; -1 with errno set when it cannot be made.
    virtual int ConnectSocket(std::uint64_t aAddress, std::uint8_t aChannel) = 0;
    // The connect's outcome once the socket is writable: 0 or an errno value.
    virtual int ConnectResult(int aSocket) = 0;
};

struct TBtLibTable; // the libbluetooth entry points

class TBTWSAPI : public IBtStack {
public:
    static constexpr const char* cLibraryName = "libbluetooth.so.3";
    static constexpr const char* cStorageRoot = "/var/lib/bluetooth";
    static constexpr int cMaxRadios = 16;
    // Inquiry length in units of 1.28 s, and the most answers taken.
    static constexpr int cInquiryLength = 8;
    static constexpr int cMaxResponses = 255;

    // aStorageRoot: where BlueZ keeps its device records (one folder per radio address).
    explicit TBTWSAPI(std::filesystem::path aStorageRoot = cStorageRoot);
    ~TBTWSAPI() override;
    TBTWSAPI(const TBTWSAPI&) = delete;
    TBTWSAPI& operator=(const TBTWSAPI&) = delete;

    // Loads the library and resolves every entry point; False (the library let go) when
    // one is missing. FStartCode is 0 after success, 2 otherwise.
    bool Init(const std::string& aLibrary = cLibraryName);
    bool Inited() const;
    std::uint32_t StartCode() const;

    bool Available() const override { return Inited(); }
    std::string Status() const override;
    std::vector<TBtRadioRecord> Radios() override;
    std::vector<TBtInquiryRecord> Inquiry(const TBtRadioRecord* aRadio, bool aFlush) override;
    TBtDeviceRecord DeviceInfo(const TBtRadioRecord* aRadio, std::uint64_t aAddress) override;
    std::vector<Bytes> ServiceRecords(const TBtRadioRecord* aRadio, std::uint64_t aAddress) override;
    int ConnectSocket(std::uint64_t aAddress, std::uint8_t aChannel) override;
    int ConnectResult(int aSocket) override;

    // BlueZ's record of a device: "<root>/<radio>/<device>/info", an INI text whose
    // [LinkKey] section means paired; "<root>/<radio>/cache/<device>" names devices seen.
    static TBtDeviceRecord ReadDeviceRecord(const std::filesystem::path& aRoot, std::uint64_t aRadio,
                                            std::uint64_t aDevice);
    static std::vector<TBtInquiryRecord> ReadKnownDevices(const std::filesystem::path& aRoot,
                                                          std::uint64_t aRadio);

private:
    void SetStatus(const std::string& aText);
    TBtRadioRecord RadioOrFirst(const TBtRadioRecord* aRadio);

    std::filesystem::path fStorageRoot;
    mutable std::mutex fLock; // the status
    std::string fStatus = "Bluetooth library not loaded";
    std::unique_ptr<TBtLibTable> fLib;
    void* fBSLibrary = nullptr;
    std::uint32_t fStartCode = 2;
};

// "XX:XX:XX:XX:XX:XX", most significant byte first, as BlueZ names its folders.
std::string BtAddressToColonText(std::uint64_t aAddress);
// The address of a text of that form, in either case; false for any other text.
bool ColonTextToBtAddress(const std::string& aText, std::uint64_t& aAddress);

// Creates the program's API object when there is none and initialises it; on failure
// leaves none (the reason goes to the debug log) and answers false.
bool InitBTWS_API();
// The program's API object, or null.
TBTWSAPI* BTWSAPI();
// The program's API object, or a stack that finds nothing and says the library is missing.
IBtStack& DefaultBtStack();

} // namespace kestrova
