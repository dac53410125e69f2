/*
 * Converts between Bluetooth identifiers and their text forms: service class GUIDs and names,
 * 48-bit addresses as six bytes, a 64-bit value or colon text, and class-of-device codes as names.
 * It also implements the device and radio objects. A device copies its radio so each device owns
 * its own. It looks its services up through IBtStack on demand and sends pairing and renaming to
 * IBtDeviceRecords, changing its own flags and name only when the call returns.
 */
#include "link/btBase.h"

#include "base/Debug.h"
#include "base/Errors.h"
#include "link/btWSSDPParser.h"
#include "platform/bluetooth/BtDeviceRecords.h"

#include <cstdio>
#include <utility>

namespace kestrova {

namespace {

// Both name lookups search this table linearly and stop at the first match.
struct TNamedClass {
    std::uint16_t uuid16;
    const char* name;
};

// The 16-bit service classes of the Bluetooth assigned numbers that have names here.
constexpr TNamedClass cServiceClasses[] = {
    {0x1000, "Service Discovery Server"},
    {0x1001, "Browse Group Descriptor"},
    {0x1002, "Public Browse Group"},
    {0x1101, "Serial Port"},
    {0x1102, "LAN Access Using PPP"},
    {0x1103, "Dial-up Networking"},
    {0x1104, "IrMC Sync"},
    {0x1105, "OBEX Object Push"},
    {0x1106, "OBEX File Transfer"},
    {0x1107, "IrMC Sync Command"},
    {0x1108, "Headset"},
    {0x1109, "Cordless Telephony"},
    {0x110A, "Audio Source"},
    {0x110B, "Audio Sink"},
    {0x110C, "A/V Remote Control Target"},
    {0x110D, "Advanced Audio Distribution"},
    {0x110E, "A/V Remote Control"},
    {0x110F, "A/V Remote Control Controller"},
    {0x1110, "Intercom"},
    {0x1111, "Fax"},
    {0x1112, "Headset Audio Gateway"},
    {0x1113, "WAP"},
    {0x1114, "WAP Client"},
    {0x1115, "PANU"},
    {0x1116, "NAP"},
    {0x1117, "GN"},
    {0x1118, "Direct Printing"},
    {0x1119, "Reference Printing"},
    {0x111A, "Imaging"},
    {0x111B, "Imaging Responder"},
    {0x111C, "Imaging Automatic Archive"},
    {0x111D, "Imaging Referenced Objects"},
    {0x111E, "Hands Free"},
    {0x111F, "Hands Free Audio Gateway"},
    {0x1120, "Direct Printing Reference Objects"},
    {0x1121, "Reflected UI"},
    {0x1122, "Basic Printing"},
    {0x1123, "Printing Status"},
    {0x1124, "Human Interface Device"},
    {0x1125, "Hardcopy Cable Replacement"},
    {0x1126, "HCR Print"},
    {0x1127, "HCR Scan"},
    {0x1128, "Common ISDN Access"},
    {0x1129, "Video Conferencing GW"},
    {0x112A, "UDI MT"},
    {0x112B, "UDI TA"},
    {0x112C, "Audio/Video"},
    {0x112D, "SIM Access"},
    {0x1200, "PnP Information"},
    {0x1201, "Generic Networking"},
    {0x1202, "Generic File Transfer"},
    {0x1203, "Generic Audio"},
    {0x1204, "Generic Telephony"},
};

// Two full GUIDs outside the base UUID, which the name lookups know by their texts only.
constexpr TGUID cNokiaPcSuite{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};
constexpr TGUID cSyncMLClient{0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};

// For Minor("Phone", 3, {...}) the result is "Phone Smartphone". An index of 0 or past the list
// gives "Phone Unclassified".
std::string Minor(const char* aMajor, std::uint32_t aIndex, std::initializer_list<const char*> aNames) {
    // Index 1 is the first name; any other minor class is "Unclassified".
    const char* name = "Unclassified";
    if (aIndex >= 1 && aIndex <= aNames.size()) name = aNames.begin()[aIndex - 1];
    return std::string(aMajor) + " " + name;
}

} // namespace

bool CompareGUIDs(const TGUID& a, const TGUID& b) {
    return a == b;
}

// Only D1 is replaced, so 0x1101 gives a GUID equal to cSerialPortServiceClass.
TGUID UUID16ToUUID(std::uint16_t aValue) {
    TGUID uuid = cBluetoothBaseUUID;
    uuid.D1 = aValue;
    return uuid;
}

// Takes the low 16 bits of D1 without checking that the rest matches the base UUID, so any GUID
// yields a value.
std::uint16_t UUIDToUUID16(const TGUID& aUUID) {
    return static_cast<std::uint16_t>(aUUID.D1 & 0xFFFF);
}

// Names must match exactly, case included. An unknown name gives a default GUID.
TGUID StringToUUID(const std::string& aName) {
    for (const TNamedClass& c : cServiceClasses)
        if (aName == c.name) return UUID16ToUUID(c.uuid16);
    if (aName == "Nokia OBEX PC Suite") return cNokiaPcSuite;
    if (aName == "SyncML Client") return cSyncMLClient;
    return {};
}

// Table entries match only on full GUID equality, not just on their 16-bit value.
std::string UUIDToString(const TGUID& aUUID) {
    for (const TNamedClass& c : cServiceClasses)
        if (aUUID == UUID16ToUUID(c.uuid16)) return c.name;
    if (aUUID == cNokiaPcSuite) return "Nokia OBEX PC Suite";
    if (aUUID == cSyncMLClient) return "SyncML Client";
    return "Unknown";
}

std::string GUIDToText(const TGUID& aUUID) {
    // 38 characters of the braced form plus the terminating NUL.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aUUID.D1, aUUID.D2,
                  aUUID.D3, aUUID.D4[0], aUUID.D4[1], aUUID.D4[2], aUUID.D4[3], aUUID.D4[4], aUUID.D4[5],
                  aUUID.D4[6], aUUID.D4[7]);
    return text;
}

std::string BlueSoleilAddressToString(const TBtAddressBytes& aAddress) {
    return BTAddressToAddress(BlueSoleilAddressToBTAddress(aAddress));
}

std::uint64_t BlueSoleilAddressToBTAddress(const TBtAddressBytes& aAddress) {
    std::uint64_t v = 0;
    // Byte 0 becomes the least significant byte of the value. StringToBluetoothAddress undoes
    // this.
    for (std::size_t i = 0; i < 6; ++i)
        v |= static_cast<std::uint64_t>(aAddress[i]) << (8 * i);
    return v;
}

std::string BTAddressToAddress(std::uint64_t aAddress) {
    return "(" + BtAddressToColonText(aAddress) + ")";
}

TBtAddressBytes StringToBluetoothAddress(const std::string& aText) {
    const std::uint64_t address = StringToBTAddress(aText);
    TBtAddressBytes bytes{};
    // The inverse of the packing above: byte i takes bits 8*i to 8*i+7, and the upper 16 bits are
    // dropped.
    for (std::size_t i = 0; i < 6; ++i)
        bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
    return bytes;
}

std::uint64_t StringToBTAddress(const std::string& aText) {
    // Parentheses are stripped only when the text is exactly 19 characters with both ends present.
    // Any other text goes unchanged to the colon parser, so the bare 17-character form is accepted
    // too.
    const bool wrapped = aText.size() == 19 && aText.front() == '(' && aText.back() == ')';
    std::uint64_t address = 0;
    if (!ColonTextToBtAddress(wrapped ? aText.substr(1, 17) : aText, address))
        throw EKestrovaError("Invalid Bluetooth address: " + aText);
    return address;
}

std::string ClassOfDeviceToString(std::uint32_t aClassOfDevice) {
    // The mask keeps bits 2 to 12. For 0x20C, major is 2 and minor is 3, which gives "Phone
    // Smartphone".
    const std::uint32_t cod = aClassOfDevice & 0x1FFC;
    const std::uint32_t major = cod >> 8;
    const std::uint32_t minor = (cod >> 2) & 0x3F;
    switch (major) {
    case 1:
        return Minor("Computer", minor,
                     {"Desktop", "Server", "Laptop", "Handheld", "Palm Sized", "Wearable"});
    case 2:
        return Minor(
            "Phone", minor,
            {"Cellular", "Cordless", "Smartphone", "Wired Modem", "Common ISDN Access", "SIM Card Reader"});
    case 3:
        // The top three bits of the minor field pick the load. Minor 0 gives index 1, "Full", and
        // minor 0x38 gives index 8, "No Service".
        return Minor("LAP", (minor >> 3) + 1, {"Full", "17", "33", "50", "67", "83", "99", "No Service"});
    case 4:
        // Code 18 lies past the sixteen table names, so it is matched before Minor is called.
        if (minor == 18) return "AV Game or Toy";
        return Minor("AV", minor,
                     {"Headset", "Hands Free", "Head and Hand", "Microphone", "Loudspeaker", "Headphones",
                      "Portable Audio", "Car Audio", "Set Top Box", "HiFi Audio", "VCR", "Video Camera",
                      "CamCoder", "Video Monitor", "Video Display and Loudspeaker", "Video Conference"});
    case 5:
        // A nonzero upper pair of bits picks keyboard or pointing types. Only when both bits are
        // zero do the low four bits pick the other names.
        if (minor >> 4) return Minor("Peripheral", minor >> 4, {"Keyboard", "Point", "Key or Point"});
        return Minor("Peripheral", minor & 0x0F, {"Joystick", "GamePad", "Remote Control", "Sense"});
    case 6:
        // The lowest set bit among minor bits 2 to 5 wins. Minor 0x0C gives "Image Display", and
        // 0x20 gives "Image Printer".
        for (std::uint32_t bit = 0; bit < 4; ++bit)
            if (minor & (4u << bit))
                return Minor("Image", bit + 1, {"Display", "Camera", "Scanner", "Printer"});
        return "Image Unclassified";
    case 7:
        return "Wearable";
    case 0x1F:
        return "Unclassified";
    case 0:
        return "Unknown";
    default:
        // Majors 8 to 30 show their number, for example "<9> device class".
        return "<" + std::to_string(major) + "> device class";
    }
}

// ---- Radio ---------------------------------------------------------------------------

TBTWSRadio::TBTWSRadio(const TBtRadioRecord& aRecord)
    : FAddress(BTAddressToAddress(aRecord.address)), FBTAddress(aRecord.address),
      FClassOfDevice(aRecord.classOfDevice), FManufacturer(aRecord.manufacturer), FName(aRecord.name),
      FSubversion(aRecord.subversion), FDevId(aRecord.devId) {}

// Resets every field to its default, including the address text and FDevId of -1.
void TBTWSRadio::Clear() {
    *this = TBTWSRadio();
}

TBtRadioRecord TBTWSRadio::Record() const {
    return {FBTAddress, FClassOfDevice, FManufacturer, FName, FSubversion, FDevId};
}

// ---- Device --------------------------------------------------------------------------

void TBTWSDevice::Assign(const TBTWSDevice& aSource) {
    FAddress = aSource.FAddress;
    FAuthenticated = aSource.FAuthenticated;
    FBTAddress = aSource.FBTAddress;
    FConnected = aSource.FConnected;
    FClassOfDevice = aSource.FClassOfDevice;
    FLastSeen = aSource.FLastSeen;
    FLastUsed = aSource.FLastUsed;
    FName = aSource.FName;
    FRemembered = aSource.FRemembered;
    FDetectedPort = aSource.FDetectedPort;
    FServiceUUID = aSource.FServiceUUID;
    FServicePort = aSource.FServicePort;
    FComIndex = aSource.FComIndex;
    FErrorCode = aSource.FErrorCode;
    // The copied radio is a new object owned by this device, never shared with the source.
    FRadio = aSource.FRadio ? std::make_unique<TBTWSRadio>(*aSource.FRadio) : nullptr;
    // Any other service count leaves FServices null, so a later GetChannel looks the services up
    // again.
    FServices.reset();
    if (aSource.FServices && aSource.FServices->size() == 1) {
        FServices = std::make_unique<TBTBaseServiceList>();
        FServices->push_back(std::make_unique<TBTWSService>(*aSource.FServices->front()));
    }
}

void TBTWSDevice::SetRadio(const TBTWSRadio* aRadio) {
    // A null radio throws before anything changes, so the current radio is kept.
    if (!aRadio) throw EKestrovaError("Radio module required");
    FRadio = std::make_unique<TBTWSRadio>(*aRadio);
}

void TBTWSDevice::EnumServices(IBtStack& aStack) {
    // The list is replaced before the lookup, so a thrown stack error leaves an empty list rather
    // than the old one or a null.
    FServices = std::make_unique<TBTBaseServiceList>();
    // The record is only passed when a radio is held; otherwise the stack receives a null radio.
    const TBtRadioRecord radio = FRadio ? FRadio->Record() : TBtRadioRecord{};
    try {
        *FServices = ServicesFromRecords(aStack.ServiceRecords(FRadio ? &radio : nullptr, FBTAddress));
    } catch (const EBtStackError&) {
        // A failed lookup leaves no services.
    }
}

std::uint32_t TBTWSDevice::GetChannel(IBtStack& aStack) {
    // An explicit detected port wins over a configured service port. Both win over the service
    // lookup.
    if (FDetectedPort != cUnknownPort) return FDetectedPort;
    if (FServicePort != cUnknownPort) return FServicePort;
    // A lookup that found nothing leaves the list empty, so every such call asks the stack again.
    if (!FServices || FServices->empty()) EnumServices(aStack);
    // The first service whose GUID equals FServiceUUID gives the channel, even if others match
    // too.
    for (const auto& service : *FServices)
        if (service->FUUID == FServiceUUID) return service->FChannel;
    return cNoChannel;
}

void TBTWSDevice::Pair(IBtDeviceRecords& aRecords, const std::string& aPassKey) {
    if (FAuthenticated || aPassKey.empty()) return;
    // Without a radio the address 0 is passed. FAuthenticated is set only after Pair returns, so a
    // throw leaves it false.
    aRecords.Pair(FRadio ? FRadio->FBTAddress : 0, FBTAddress, aPassKey);
    FAuthenticated = true;
}

void TBTWSDevice::Unpair(IBtDeviceRecords& aRecords) {
    aRecords.Unpair(FRadio ? FRadio->FBTAddress : 0, FBTAddress);
    FAuthenticated = false;
}

void TBTWSDevice::SetName(IBtDeviceRecords& aRecords, const std::string& aName) {
    try {
        // On refusal the stack's text goes only to the debug log, and FName stays unchanged.
        aRecords.SetName(FRadio ? FRadio->FBTAddress : 0, FBTAddress, aName);
    } catch (const EBtStackError& e) {
        DebugMsg(std::string("Bluetooth: rename refused: ") + e.what());
        throw EKestrovaError("Can not update device record.");
    }
    FName = aName;
}

} // namespace kestrova
