// The classic stack's model: address texts both ways, UUIDs and service-class names,
// classes of device, error texts; the SDP parse of service records (channel and UUID
// rules, records that do not fit); the library binding and BlueZ's device records.

#include "link/btBase.h"
#include "link/btWSDiscovery.h"
#include "link/btWSSDPParser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova::test {
namespace {

// Tests the classic stack's helpers with fixed inputs: address parsing and formatting,
// service-class UUIDs and names, class-of-device texts, and radio and device objects. It also
// tests the SDP parser and ServiceFromRecord, the library loader's failure states, and the reading
// of BlueZ's stored device records from a directory tree. The SDP records are built from small
// helpers that emit data-element bytes (Attr, Seq, Cat, Uuid16, Text, Handle, Rfcomm), so each
// case reads as structure instead of raw bytes. Malformed records must throw ESDPParseError, and
// ServicesFromRecords must skip them and keep the rest.
TEST(BtAddress, TextsAndBytesRoundTrip) {
    struct TCase {
        const char* text;
        TBtAddressBytes bytes;
        const char* upper;
    };
    // Bytes are stored least significant first: (00:11:22:33:44:55) becomes 55 44 33 22 11 00.
    // Lower-case digits and a text without parentheses are accepted, and output is always upper
    // case in parentheses.
    const TCase cases[] = {
        {"(00:11:22:33:44:55)", {0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, "(00:11:22:33:44:55)"},
        {"(a0:b1:c2:d3:e4:f5)", {0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0}, "(A0:B1:C2:D3:E4:F5)"},
        {"FF:FF:FF:FF:FF:FF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "(FF:FF:FF:FF:FF:FF)"},
        {"(00:00:00:00:00:00)", {}, "(00:00:00:00:00:00)"},
    };
    for (const TCase& c : cases) {
        const TBtAddressBytes bytes = StringToBluetoothAddress(c.text);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        const std::string text = BlueSoleilAddressToString(bytes);
        EXPECT_EQ(text, c.upper);
        // Six pairs, five colons and two parentheses make 19 characters.
        EXPECT_EQ(text.size(), 19u);
        // The numeric form round-trips to the same text as the byte form.
        EXPECT_EQ(BTAddressToAddress(BlueSoleilAddressToBTAddress(bytes)), c.upper);
    }
    // In the numeric form the first pair of the text is the most significant byte.
    EXPECT_EQ(StringToBTAddress("(00:11:22:33:44:55)"), 0x001122334455u);
    // Refused: empty text, five groups, a non-hex digit, dashes for colons, and a trailing colon.
    for (const char* bad :
         {"", "(00:11:22:33:44)", "(00:11:22:33:44:5G)", "(00-11-22-33-44-55)", "00:11:22:33:44:55:"})
        EXPECT_THROW(StringToBluetoothAddress(bad), EKestrovaError) << bad;
}

TEST(BtUuid, SixteenBitValuesAndServiceClassNames) {
    // A 16-bit value is placed into the Bluetooth base UUID, as the text form on the next lines
    // shows.
    EXPECT_EQ(UUID16ToUUID(0x1101), cSerialPortServiceClass);
    EXPECT_EQ(UUIDToUUID16(cDialupNetworkingServiceClass), 0x1103);
    EXPECT_EQ(GUIDToText(cSerialPortServiceClass), "{00001101-0000-1000-8000-00805F9B34FB}");
    const std::pair<std::uint16_t, const char*> named[] = {
        {0x1000, "Service Discovery Server"},
        {0x1101, "Serial Port"},
        {0x1103, "Dial-up Networking"},
        {0x1108, "Headset"},
        {0x111E, "Hands Free"},
        {0x112D, "SIM Access"},
        {0x1204, "Generic Telephony"},
    };
    for (const auto& [uuid16, name] : named) {
        EXPECT_EQ(UUIDToString(UUID16ToUUID(uuid16)), name);
        EXPECT_EQ(StringToUUID(name), UUID16ToUUID(uuid16));
    }
    // Every class of the three ranges is named, and the two vendor classes too: 55 in all.
    int count = 0;
    for (int v = 0x1000; v <= 0x1002; ++v)
        count += UUIDToString(UUID16ToUUID(static_cast<std::uint16_t>(v))) != "Unknown";
    for (int v = 0x1101; v <= 0x112D; ++v)
        count += UUIDToString(UUID16ToUUID(static_cast<std::uint16_t>(v))) != "Unknown";
    for (int v = 0x1200; v <= 0x1204; ++v)
        count += UUIDToString(UUID16ToUUID(static_cast<std::uint16_t>(v))) != "Unknown";
    count += StringToUUID("Nokia OBEX PC Suite") != TGUID{};
    count += StringToUUID("SyncML Client") != TGUID{};
    EXPECT_EQ(count, 55);
    // 0x1003 is a gap in the first range, so it is named Unknown.
    EXPECT_EQ(UUIDToString(UUID16ToUUID(0x1003)), "Unknown");
    EXPECT_EQ(StringToUUID("No such service"), TGUID{});
}

TEST(BtClassOfDevice, MajorAndMinorClassTexts) {
    // Class of device keeps the major class in bits 8–12 and the minor in bits 2–7. 0x00020C is
    // major 2, minor 3. Bits above 12 are service bits, so 0x5A020C reads the same, and major 9
    // has no name, only its number.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x000104, "Computer Desktop"},
        {0x00010C, "Computer Laptop"},
        {0x00020C, "Phone Smartphone"},
        {0x000300, "LAP Full"},
        {0x0003E0, "LAP No Service"},
        {0x000404, "AV Headset"},
        {0x000448, "AV Game or Toy"},
        {0x000540, "Peripheral Keyboard"},
        {0x0005C0, "Peripheral Key or Point"},
        {0x000508, "Peripheral GamePad"},
        {0x000680, "Image Printer"},
        {0x000704, "Wearable"},
        {0x001F00, "Unclassified"},
        {0x000000, "Unknown"},
        {0x000900, "<9> device class"},
        {0x5A020C, "Phone Smartphone"}, // service bits do not count
    };
    for (const auto& [cod, text] : cases)
        EXPECT_EQ(ClassOfDeviceToString(cod), text) << std::hex << cod;
}

TEST(BtRadio, AClearedRadioAndItsNames) {
    TBTWSRadio radio({0x001122334455, 0x000104, 2, "hci0", 7, 0});
    EXPECT_EQ(radio.FullName(), "Microsoft [(00:11:22:33:44:55)] (hci0)");
    EXPECT_EQ(radio.ClassOfDeviceName(), "Computer Desktop");
    // Clear resets the address text to zeros and empties the numeric address and the name.
    radio.Clear();
    EXPECT_EQ(radio.FAddress, "(00:00:00:00:00:00)");
    EXPECT_EQ(radio.FBTAddress, 0u);
    EXPECT_TRUE(radio.FName.empty());
}

TEST(BtDevice, NameAndAssignCopyTheRadioAndASingleService) {
    TBTWSDevice device;
    // A new device has a placeholder name, the serial-port class and an all-ones FDetectedPort.
    EXPECT_EQ(device.Name(), "<Without name>");
    EXPECT_EQ(device.FServiceUUID, cSerialPortServiceClass);
    EXPECT_EQ(device.FDetectedPort, 0xFFFFFFFFu);
    EXPECT_THROW(device.SetRadio(nullptr), EKestrovaError);
    TBTWSRadio radio;
    radio.FName = "hci0";
    device.SetRadio(&radio);
    device.FServices = std::make_unique<TBTBaseServiceList>();
    device.FServices->push_back(std::make_unique<TBTWSService>());
    device.FServices->front()->FChannel = 4;
    // The copy gets its own radio object (a different pointer) and the single service with its
    // channel.
    TBTWSDevice copy(device);
    ASSERT_TRUE(copy.FRadio);
    EXPECT_NE(copy.FRadio.get(), device.FRadio.get());
    ASSERT_TRUE(copy.FServices);
    EXPECT_EQ(copy.FServices->front()->FChannel, 4);
    device.FServices->push_back(std::make_unique<TBTWSService>());
    // With two services in the source, assignment leaves the copy with no service list.
    copy = device;
    EXPECT_FALSE(copy.FServices); // only a single service is copied
}

// ---- SDP records ---------------------------------------------------------------------

Bytes Attr(std::uint16_t aId, Bytes aValue) {
    // 0x09 is an unsigned data element of 2 bytes (type 1, size index 1), here the attribute ID,
    // followed by its value.
    Bytes out{0x09, static_cast<std::uint8_t>(aId >> 8), static_cast<std::uint8_t>(aId)};
    out.insert(out.end(), aValue.begin(), aValue.end());
    return out;
}
Bytes Seq(Bytes aInner) {
    // 0x35 is a sequence with a one-byte length, so the content must stay under 256 bytes.
    Bytes out{0x35, static_cast<std::uint8_t>(aInner.size())};
    out.insert(out.end(), aInner.begin(), aInner.end());
    return out;
}
Bytes Cat(std::initializer_list<Bytes> aParts) {
    Bytes out;
    for (const Bytes& p : aParts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Uuid16(std::uint16_t v) {
    // 0x19 is a 16-bit UUID element.
    return {0x19, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes Text(const std::string& s) {
    // 0x25 is a text element with a one-byte length.
    Bytes out(s.size() + 2);
    out[0] = 0x25;
    out[1] = static_cast<std::uint8_t>(s.size());
    std::copy(s.begin(), s.end(), out.begin() + 2);
    return out;
}
Bytes Handle(std::uint32_t h) {
    // The handle is attribute 0 with a 32-bit unsigned value (0x0A).
    return Attr(0, {0x0A, static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                    static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)});
}
Bytes Rfcomm(std::uint8_t channel) {
    // Protocol descriptor list, attribute 4: the L2CAP UUID 0x0100, then RFCOMM 0x0003 with its
    // channel as an 8-bit unsigned (0x08).
    return Attr(0x0004, Seq(Cat({Seq(Uuid16(0x0100)), Seq(Cat({Uuid16(0x0003), Bytes{0x08, channel}}))})));
}

TEST(SdpParser, ASerialPortRecord) {
    const Bytes record = Seq(Cat({Handle(0x00010005), Attr(0x0001, Seq(Uuid16(0x1101))), Rfcomm(3),
                                  Attr(0x0005, Seq(Uuid16(0x1002))), Attr(0x0100, Text("Kestrel SPP")),
                                  Attr(0x0101, Text(std::string("ECG\0", 4)))}));
    const TBFSDPParser parser(record);
    ASSERT_EQ(parser.Records().size(), 1u);
    const TBFSDPServiceRecord& r = parser.Records().front();
    // The handle goes to FHandle, so only five of the record's six attributes stay in FAttributes.
    EXPECT_EQ(r.FHandle, 0x00010005u);
    ASSERT_EQ(r.FAttributes.size(), 5u);
    const TBFSDPAttribute* protocols = r.Find(0x0004);
    ASSERT_TRUE(protocols);
    // The protocol list's nested sequences are flattened into three elements: two UUIDs and the
    // channel.
    ASSERT_EQ(protocols->FElements.size(), 3u);
    EXPECT_EQ(protocols->FElements[0].FDataType, 3); // UUID
    EXPECT_EQ(protocols->FElements[0].GetAsWord(), 0x0100);
    EXPECT_EQ(protocols->FElements[2].FDataType, 1); // unsigned
    EXPECT_EQ(protocols->FElements[2].FSize, 1u);
    // GetAsWord refuses the 1-byte channel element, so it needs an element of exactly two bytes.
    EXPECT_THROW(protocols->FElements[2].GetAsWord(), ESDPParseError);

    const TBTWSService service = ServiceFromRecord(record);
    EXPECT_EQ(service.FChannel, 3);
    EXPECT_EQ(service.FUUID16, 0x1101);
    EXPECT_EQ(service.FUUID, cSerialPortServiceClass);
    EXPECT_EQ(service.FName, "Kestrel SPP");
    // The description's trailing zero byte is dropped from FComment.
    EXPECT_EQ(service.FComment, "ECG");
}

TEST(SdpParser, UuidRules) {
    struct TCase {
        const char* what;
        Bytes attributes;
        std::uint16_t uuid16;
    };
    Bytes uuid128{0x1C, 0x7B, 0x1B, 0x00, 0x01, 0x2F, 0x3A, 0xBB, 0x6F,
                  0x7B, 0x9E, 0x2D, 0x83, 0x08, 0xA7, 0x52, 0xEC};
    // The profile list (attribute 9) wins over the class list, a class other than the serial port
    // wins over it, and 32-bit UUIDs are narrowed to 16 bits. A 128-bit UUID keeps its full value
    // in FUUID, checked below, and a record with no class gives 0.
    const TCase cases[] = {
        {"profile list first",
         Cat({Attr(0x0001, Seq(Uuid16(0x1112))),
              Attr(0x0009, Seq(Seq(Cat({Uuid16(0x1108), Bytes{0x09, 0x01, 0x02}}))))}),
         0x1108},
        {"a class other than the serial port's", Attr(0x0001, Seq(Cat({Uuid16(0x1101), Uuid16(0x1203)}))),
         0x1203},
        {"the serial port when alone", Attr(0x0001, Seq(Uuid16(0x1101))), 0x1101},
        {"a 32-bit UUID", Attr(0x0001, Seq(Bytes{0x1A, 0x00, 0x00, 0x11, 0x03})), 0x1103},
        {"a 128-bit UUID", Attr(0x0001, Seq(uuid128)), 0x0001},
        {"no class at all", Rfcomm(2), 0},
    };
    for (const TCase& c : cases) {
        const TBTWSService service = ServiceFromRecord(Seq(Cat({Handle(1), c.attributes})));
        EXPECT_EQ(service.FUUID16, c.uuid16) << c.what;
    }
    const TBTWSService vendor = ServiceFromRecord(Seq(Cat({Handle(1), Attr(0x0001, Seq(uuid128))})));
    EXPECT_EQ(vendor.FUUID.D1, 0x7B1B0001u);
    EXPECT_EQ(vendor.FUUID.D2, 0x2F3A);
    EXPECT_EQ(vendor.FUUID.D4[7], 0xEC);
}

TEST(SdpParser, TwoRecordsAndTheFirstBecomesTheService) {
    const Bytes bytes = Cat({Seq(Cat({Handle(7), Rfcomm(5)})), Seq(Cat({Handle(8), Rfcomm(6)}))});
    const TBFSDPParser parser(bytes);
    ASSERT_EQ(parser.Records().size(), 2u);
    EXPECT_EQ(parser.Records()[1].FHandle, 8u);
    // Of several records, the first one makes the service, with channel 5.
    EXPECT_EQ(ServiceFromRecord(bytes).FChannel, 5);
}

TEST(SdpParser, RecordsThatDoNotFitAreRefused) {
    // 40 sequences nested around one 8-bit value.
    Bytes deep = Bytes{0x08, 0x01};
    for (int i = 0; i < 40; ++i)
        deep = Seq(deep);
    // Each case claims more than it holds, or gives a handle that is not a 32-bit unsigned, or
    // nests deeper than the parser accepts.
    const std::pair<const char*, Bytes> cases[] = {
        {"text past the end", Seq(Cat({Handle(1), Attr(0x0100, Bytes{0x25, 0x20, 'a'})}))},
        {"sequence past the end", Cat({Handle(1), Attr(0x0004, Bytes{0x35, 0x10, 0x19, 0x01})})},
        {"handle cut short", Bytes{0x09, 0x00, 0x00, 0x0A, 0x00}},
        {"handle of another type", Bytes{0x09, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}},
        {"attribute ID cut short", Bytes{0x09, 0x00}},
        {"32-bit size past the end", Cat({Handle(1), Attr(0x0100, Bytes{0x27, 0xFF, 0xFF, 0xFF, 0xFF})})},
        {"nested too deep", Cat({Handle(1), Attr(0x0004, deep)})},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_THROW(TBFSDPParser{bytes}, ESDPParseError) << what;
    // A refused record is left out of the services, the others are kept.
    const TBTBaseServiceList services =
        ServicesFromRecords({cases[0].second, Seq(Cat({Handle(1), Rfcomm(9)}))});
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services.front()->FChannel, 9);
}

TEST(SdpParser, AChannelNeedsMoreThanTwoElements) {
    const Bytes l2capOnly =
        Seq(Cat({Handle(1), Attr(0x0004, Seq(Cat({Seq(Uuid16(0x0100)), Seq(Uuid16(0x0003))})))}));
    // L2CAP and RFCOMM UUIDs without a third element give channel 0.
    EXPECT_EQ(ServiceFromRecord(l2capOnly).FChannel, 0);
}

// ---- The library binding and BlueZ's records -------------------------------------------

TEST(BtApi, AMissingLibraryLeavesTheStackUnavailable) {
    TBTWSAPI api;
    EXPECT_FALSE(api.Init("libkestrova-no-such-bluetooth.so"));
    EXPECT_FALSE(api.Inited());
    // A library that cannot be loaded leaves start code 2 and makes every stack call throw
    // EBtStackError.
    EXPECT_EQ(api.StartCode(), 2u);
    EXPECT_NE(api.Status().find("not loaded"), std::string::npos);
    EXPECT_TRUE(api.Radios().empty());
    EXPECT_THROW(api.Inquiry(nullptr, true), EBtStackError);
    EXPECT_THROW(api.ServiceRecords(nullptr, 1), EBtStackError);
    TBTWSAPI incomplete;
    // libc loads but lacks the expected symbol, and the status names the one it missed.
    EXPECT_FALSE(incomplete.Init("libc.so.6"));
    EXPECT_NE(incomplete.Status().find("lacks hci_get_route"), std::string::npos);
}

TEST(BtApi, BlueZRecordsGiveNamePairingAndTheKnownDevices) {
    TempDir dir;
    // Each adapter directory is named by its address text; the device's info file sits beside a
    // cache directory of devices only seen.
    const std::filesystem::path radio = dir.Path() / "00:1A:7D:DA:71:13";
    std::filesystem::create_directories(radio / "00:11:22:33:44:55");
    std::filesystem::create_directories(radio / "cache");
    std::ofstream(radio / "00:11:22:33:44:55" / "info")
        << "[General]\nName=Kestrel 60\nClass=0x001F00\n\n[LinkKey]\nKey=00112233445566778899AABBCCDDEEFF\n";
    std::ofstream(radio / "cache" / "66:77:88:99:AA:BB") << "[General]\nName=Phone\n";
    // A cache file whose name is not an address is skipped, so only two devices are known.
    std::ofstream(radio / "cache" / "not-an-address") << "";

    const TBtDeviceRecord paired = TBTWSAPI::ReadDeviceRecord(dir.Path(), 0x001A7DDA7113, 0x001122334455);
    EXPECT_TRUE(paired.found);
    // The device with its own info file counts as remembered, while the cache entry below is only
    // found.
    EXPECT_TRUE(paired.remembered);
    EXPECT_EQ(paired.name, "Kestrel 60");
    EXPECT_EQ(paired.classOfDevice, 0x001F00u);
    const TBtDeviceRecord seen = TBTWSAPI::ReadDeviceRecord(dir.Path(), 0x001A7DDA7113, 0x66778899AABB);
    EXPECT_TRUE(seen.found);
    EXPECT_FALSE(seen.remembered);
    EXPECT_EQ(seen.name, "Phone");
    EXPECT_FALSE(TBTWSAPI::ReadDeviceRecord(dir.Path(), 0x001A7DDA7113, 1).found);

    const auto known = TBTWSAPI::ReadKnownDevices(dir.Path(), 0x001A7DDA7113);
    ASSERT_EQ(known.size(), 2u);
    // The remembered device comes before the one that was only seen.
    EXPECT_EQ(known[0].address, 0x001122334455u);
    EXPECT_EQ(known[1].name, "Phone");
}

} // namespace
} // namespace kestrova::test
