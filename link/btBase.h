#pragma once
// The object model of the classic Bluetooth stack: radios, remote devices and their
// services, with the text forms of addresses, service classes and classes of device.

#include "base/ByteOrder.h"
#include "platform/bluetooth/btWSAPI.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

class IBtDeviceRecords;

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0, D3 = 0;
    std::array<std::uint8_t, 8> D4{};
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

using TBtAddressBytes = std::array<std::uint8_t, 6>; // least significant first

// Settings of the classic side. The default pass key is read by nothing the program
// does; pairing takes its key from the caller's settings.
inline constexpr std::uint32_t cClassOfDeviceFilter = 0;
inline constexpr bool cAllClasses = true;
inline constexpr TGUID cBluetoothBaseUUID{
    0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr TGUID cSerialPortServiceClass{
    0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr TGUID cDialupNetworkingServiceClass{
    0x00001103, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr const char* cWithoutName = "<Without name>";
inline constexpr std::uint32_t cUnknownPort = 0xFFFFFFFF;
inline constexpr std::uint8_t cNoChannel = 255;

bool CompareGUIDs(const TGUID& a, const TGUID& b);
// The 55 named service classes; a name not known gives the all-zero GUID, a UUID not
// known the text "Unknown".
TGUID StringToUUID(const std::string& aName);
std::string UUIDToString(const TGUID& aUUID);
TGUID UUID16ToUUID(std::uint16_t aValue);
std::uint16_t UUIDToUUID16(const TGUID& aUUID);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GUIDToText(const TGUID& aUUID);

// "(XX:XX:XX:XX:XX:XX)", the most significant byte first: 19 characters.
std::string BlueSoleilAddressToString(const TBtAddressBytes& aAddress);
std::string BTAddressToAddress(std::uint64_t aAddress);
std::uint64_t BlueSoleilAddressToBTAddress(const TBtAddressBytes& aAddress);
// The six bytes of an address text of that form (parentheses optional); raises
// EKestrovaError on any other text.
TBtAddressBytes StringToBluetoothAddress(const std::string& aText);
std::uint64_t StringToBTAddress(const std::string& aText);
std::string ClassOfDeviceToString(std::uint32_t aClassOfDevice);

class TBTWSRadio {
public:
    TBTWSRadio() = default;
    explicit TBTWSRadio(const TBtRadioRecord& aRecord);
    void Clear();
    std::string ClassOfDeviceName() const { return ClassOfDeviceToString(FClassOfDevice); }
    std::string FullName() const { return "Microsoft [" + FAddress + "] (" + FName + ")"; }
    // The stack's view of this radio (devId -1 when it was not found on this computer).
    TBtRadioRecord Record() const;

    std::string FAddress = "(00:00:00:00:00:00)";
    std::uint64_t FBTAddress = 0;
    std::uint32_t FClassOfDevice = 0;
    std::uint16_t FManufacturer = 0;
    std::string FName;
    std::uint16_t FSubversion = 0;
    int FDevId = -1;
};

class TBTWSService {
public:
    std::uint8_t FChannel = 0;
    std::string FComment;
    std::string FName;
    TGUID FUUID;
    std::uint16_t FUUID16 = 0;
};

using TBTBaseServiceList = std::vector<std::unique_ptr<TBTWSService>>;

class TBTWSDevice {
public:
    TBTWSDevice() = default;
    TBTWSDevice(const TBTWSDevice& aSource) { Assign(aSource); }
    TBTWSDevice& operator=(const TBTWSDevice& aSource) {
        if (this != &aSource) Assign(aSource);
        return *this;
    }

    // Copies every field and the radio; the services only when there is exactly one.
    void Assign(const TBTWSDevice& aSource);
    // The name, "<Without name>" when empty.
    std::string Name() const { return FName.empty() ? cWithoutName : FName; }
    void SetRadio(const TBTWSRadio* aRadio);
    // The known port or channel, else the channel of the first service of FServiceUUID
    // (looking the services up when none are held); 255 when none is found.
    std::uint32_t GetChannel(IBtStack& aStack);
    // Looks the services up again; a failed lookup leaves an empty list.
    void EnumServices(IBtStack& aStack);
    // Pairs with aPassKey when not yet authenticated and the key is not empty.
    void Pair(IBtDeviceRecords& aRecords, const std::string& aPassKey);
    void Unpair(IBtDeviceRecords& aRecords);
    // Raises "Can not update device record." when the system refuses.
    void SetName(IBtDeviceRecords& aRecords, const std::string& aName);
    void Disconnect() { FConnected = false; }

    std::string FAddress;
    bool FAuthenticated = false;
    std::uint64_t FBTAddress = 0;
    bool FConnected = false;
    std::uint32_t FClassOfDevice = 0;
    double FLastSeen = 0, FLastUsed = 0;
    std::string FName;
    bool FRemembered = false;
    std::uint32_t FDetectedPort = cUnknownPort;
    TGUID FServiceUUID = cSerialPortServiceClass;
    std::uint32_t FServicePort = cUnknownPort;
    std::int32_t FComIndex = 0;
    std::uint32_t FErrorCode = 0;
    std::unique_ptr<TBTWSRadio> FRadio;
    std::unique_ptr<TBTBaseServiceList> FServices;
};

using TBTBaseRadioList = std::vector<std::unique_ptr<TBTWSRadio>>;
using TBTBaseDeviceList = std::vector<std::unique_ptr<TBTWSDevice>>;

} // namespace kestrova
