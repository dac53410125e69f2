/*
 * Turns raw SDP records into attribute lists and then into service descriptions. The parser scans
 * the top level for attribute-ID headers, starts a new record at each record-handle attribute and
 * hands every other value to WalkValue. WalkValue recursively flattens sequences, so an attribute
 * becomes the list of its leaf elements. ServiceFromRecord reads UUID, channel, name and
 * description from the first record; ServicesFromRecords keeps each record that parses. Reads are
 * bounded by Need, so a size reaching past the bytes raises ESDPParseError.
 */
#include "link/btWSSDPParser.h"

#include "base/Debug.h"

namespace kestrova {

namespace {

constexpr std::uint8_t cSeq8 = 0x35, cSeq16 = 0x36, cAttributeId = 0x09, cUInt32 = 0x0A;

[[noreturn]] void Fail(const char* aWhy) {
    throw ESDPParseError(std::string("Invalid service record: ") + aWhy);
}

// aPos is compared first so the subtraction cannot wrap. For example, size 10, pos 8, count 4
// fails because only 2 bytes remain.
void Need(ByteSpan aData, std::size_t aPos, std::size_t aCount) {
    if (aPos > aData.size() || aData.size() - aPos < aCount) Fail("ends early");
}

// Reads an element header at aPos: its type, the size of its data, and moves aPos to
// the data.
void ReadHeader(ByteSpan aData, std::size_t& aPos, std::uint8_t& aType, std::uint32_t& aSize) {
    Need(aData, aPos, 1);
    const std::uint8_t header = aData[aPos++];
    // The top five bits are the type and the low three the size index. 0x35 is type 6, index 5, so
    // one size byte follows. 0x09 is type 1, index 1, a 2-byte value. 0x0A is index 2, four bytes.
    aType = header >> 3;
    const std::uint8_t index = header & 7;
    if (aType == 0) { // nil carries no data
        aSize = 0;
        return;
    }
    switch (index) {
    case 0:
        aSize = 1;
        break;
    case 1:
        aSize = 2;
        break;
    case 2:
        aSize = 4;
        break;
    case 3:
        aSize = 8;
        break;
    case 4:
        aSize = 16;
        break;
    case 5:
        Need(aData, aPos, 1);
        aSize = aData[aPos];
        aPos += 1;
        break;
    case 6:
        Need(aData, aPos, 2);
        aSize = get_u16be(aData, aPos);
        aPos += 2;
        break;
    default:
        Need(aData, aPos, 4);
        aSize = get_u32be(aData, aPos);
        aPos += 4;
        break;
    }
    // The data itself must fit as well, so callers may copy aSize bytes from aPos without another
    // check.
    Need(aData, aPos, aSize);
}

// For a 32- or 128-bit UUID the result is the low half of the first four bytes, that is bytes 2
// and 3; any other size gives 0.
std::uint16_t Uuid16Of(const TBFSDPElement& aElement) {
    if (aElement.FSize == 2) return aElement.GetAsWord();
    if (aElement.FSize == 4) return static_cast<std::uint16_t>(aElement.GetAsDWord() & 0xFFFF);
    if (aElement.FSize == 16) return static_cast<std::uint16_t>(aElement.GetAsDWord() & 0xFFFF);
    return 0;
}

// A 16- or 32-bit UUID goes into the base UUID's first field; a 128-bit one is copied field by
// field, big-endian. Any other size leaves the service's UUID untouched.
void SetUuid(TBTWSService& aService, const TBFSDPElement& aElement) {
    if (aElement.FSize == 2 || aElement.FSize == 4) {
        const std::uint32_t value = aElement.FSize == 2 ? aElement.GetAsWord() : aElement.GetAsDWord();
        aService.FUUID = cBluetoothBaseUUID;
        aService.FUUID.D1 = value;
        aService.FUUID16 = static_cast<std::uint16_t>(value & 0xFFFF);
    } else if (aElement.FSize == 16) {
        const ByteSpan d(aElement.FData);
        aService.FUUID.D1 = get_u32be(d, 0);
        aService.FUUID.D2 = get_u16be(d, 4);
        aService.FUUID.D3 = get_u16be(d, 6);
        for (std::size_t i = 0; i < 8; ++i)
            aService.FUUID.D4[i] = d[8 + i];
        aService.FUUID16 = static_cast<std::uint16_t>(aService.FUUID.D1 & 0xFFFF);
    }
}

std::string TextOf(const TBFSDPAttribute* aAttribute) {
    if (!aAttribute || aAttribute->FElements.empty()) return {};
    const Bytes& data = aAttribute->FElements.front().FData;
    std::string text(data.begin(), data.end());
    // Some devices end their texts with a zero byte.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace

std::uint8_t TBFSDPElement::GetAsByte() const {
    Need(FData, 0, 1);
    return FData[0];
}

std::uint16_t TBFSDPElement::GetAsWord() const {
    Need(FData, 0, 2);
    return get_u16be(FData, 0);
}

std::uint32_t TBFSDPElement::GetAsDWord() const {
    Need(FData, 0, 4);
    return get_u32be(FData, 0);
}

const TBFSDPAttribute* TBFSDPServiceRecord::Find(std::uint16_t aID) const {
    for (const TBFSDPAttribute& a : FAttributes)
        if (a.FAttributeType == aID) return &a;
    return nullptr;
}

TBFSDPParser::TBFSDPParser(ByteSpan aRecord) {
    std::size_t pos = 0;
    while (pos < aRecord.size()) {
        const std::uint8_t b = aRecord[pos];
        // 0x35 and its one size byte are skipped as a pair, which steps into the outer sequence
        // instead of over it.
        if (b == cSeq8) {
            pos += 2; // the record's outer sequence: step in
            continue;
        }
        if (b != cAttributeId) {
            pos += 3;
            continue;
        }
        Need(aRecord, pos, 3);
        const std::uint16_t id = get_u16be(aRecord, pos + 1);
        pos += 3;
        // A record-handle attribute opens a new record. Its value must be a 32-bit unsigned header
        // (0x0A) followed by four bytes, five in all.
        if (id == cServiceRecordHandle) {
            Need(aRecord, pos, 5);
            if (aRecord[pos] != cUInt32) Fail("record handle is no 32-bit number");
            FRecords.push_back({});
            FRecords.back().FHandle = get_u32be(aRecord, pos + 1);
            pos += 5;
            continue;
        }
        if (FRecords.empty()) FRecords.push_back({}); // a record without a handle
        TBFSDPAttribute attribute;
        attribute.FAttributeType = id;
        // WalkValue moves pos past the whole value, so the loop resumes at the next attribute ID.
        WalkValue(aRecord, pos, attribute.FElements, 0);
        FRecords.back().FAttributes.push_back(std::move(attribute));
    }
}

void TBFSDPParser::WalkValue(ByteSpan aData, std::size_t& aPos, TBFSDPAttributeElements& aElements,
                             int aDepth) {
    if (aDepth > cMaxDepth) Fail("sequences nested too deep");
    Need(aData, aPos, 1);
    const std::uint8_t header = aData[aPos];
    std::uint8_t type = 0;
    std::uint32_t size = 0;
    ReadHeader(aData, aPos, type, size);
    // Only 0x35 and 0x36, sequences with 8- and 16-bit sizes, are stepped into. Every other
    // element, whatever its type, is kept as one leaf with its raw bytes.
    if (header == cSeq8 || header == cSeq16) {
        const std::size_t end = aPos + size;
        // The inner span ends where the sequence does, so an element inside cannot claim bytes
        // beyond it; its Need checks fail instead.
        const ByteSpan inner = aData.first(end);
        while (aPos < end)
            WalkValue(inner, aPos, aElements, aDepth + 1);
        return;
    }
    TBFSDPElement element;
    element.FDataType = type;
    element.FSize = size;
    element.FData.assign(aData.begin() + static_cast<std::ptrdiff_t>(aPos),
                         aData.begin() + static_cast<std::ptrdiff_t>(aPos + size));
    aPos += size;
    aElements.push_back(std::move(element));
}

TBTWSService ServiceFromRecord(ByteSpan aRecord) {
    const TBFSDPParser parser(aRecord);
    if (parser.Records().empty()) Fail("no record");
    const TBFSDPServiceRecord& record = parser.Records().front();
    TBTWSService service;
    const TBFSDPAttribute* profiles = record.Find(TBFSDPParser::cProfileDescriptorList);
    const TBFSDPAttribute* classes = record.Find(TBFSDPParser::cServiceClassIDList);
    // The profile descriptor list's first leaf takes priority; the service class list is used only
    // when that list is absent or empty.
    if (profiles && !profiles->FElements.empty()) {
        SetUuid(service, profiles->FElements.front());
    } else if (classes && !classes->FElements.empty()) {
        const TBFSDPElement* chosen = &classes->FElements.front();
        for (const TBFSDPElement& e : classes->FElements)
            if (Uuid16Of(e) != 0x1101) {
                chosen = &e;
                break;
            }
        SetUuid(service, *chosen);
    }
    const TBFSDPAttribute* protocols = record.Find(TBFSDPParser::cProtocolDescriptorList);
    // The protocol list flattens to leaves such as L2CAP's UUID, RFCOMM's UUID and then the
    // channel number, so the third leaf is read as the channel. With fewer leaves the channel
    // keeps its default.
    if (protocols && protocols->FElements.size() > 2) service.FChannel = protocols->FElements[2].GetAsByte();
    service.FName = TextOf(record.Find(TBFSDPParser::cServiceName));
    service.FComment = TextOf(record.Find(TBFSDPParser::cServiceDescription));
    return service;
}

TBTBaseServiceList ServicesFromRecords(const std::vector<Bytes>& aRecords) {
    TBTBaseServiceList services;
    for (const Bytes& record : aRecords) {
        try {
            services.push_back(std::make_unique<TBTWSService>(ServiceFromRecord(record)));
        } catch (const ESDPParseError& e) {
            DebugMsg(std::string("Bluetooth: ") + e.what());
        }
    }
    return services;
}

} // namespace kestrova
