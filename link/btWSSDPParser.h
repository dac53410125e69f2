#pragma once
// The parse of raw service (SDP) records: attribute-ID/value pairs of standard SDP data
// elements, each attribute's value flattened into a list of its leaf elements. Records
// come from remote devices: every size is checked against the bytes there, and a record
// that does not fit raises ESDPParseError.

#include "base/ByteOrder.h"
#include "base/Errors.h"
#include "link/btBase.h"

#include <cstdint>
#include <vector>

namespace kestrova {

class ESDPParseError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

class TBFSDPElement {
public:
    std::uint8_t FDataType = 0; // the 5-bit type of the element header
    std::uint32_t FSize = 0;    // bytes of data
    Bytes FData;

    // The first one, two or four bytes, big-endian; raise when the element is shorter.
    std::uint8_t GetAsByte() const;
    std::uint16_t GetAsWord() const;
    std::uint32_t GetAsDWord() const;
};

using TBFSDPAttributeElements = std::vector<TBFSDPElement>;

class TBFSDPAttribute {
public:
    std::uint16_t FAttributeType = 0; // the attribute ID
    TBFSDPAttributeElements FElements;
};

using TBFSDPAttributes = std::vector<TBFSDPAttribute>;

class TBFSDPServiceRecord {
public:
    std::uint32_t FHandle = 0;
    TBFSDPAttributes FAttributes;
    // The attribute with that ID, or null.
    const TBFSDPAttribute* Find(std::uint16_t aID) const;
};

using TBFSDPServiceRecords = std::vector<TBFSDPServiceRecord>;

class TBFSDPParser {
public:
    static constexpr std::uint16_t cServiceRecordHandle = 0x0000;
    static constexpr std::uint16_t cServiceClassIDList = 0x0001;
    static constexpr std::uint16_t cProtocolDescriptorList = 0x0004;
    static constexpr std::uint16_t cProfileDescriptorList = 0x0009;
    static constexpr std::uint16_t cServiceName = 0x0100;
    static constexpr std::uint16_t cServiceDescription = 0x0101;
    // Sequences are stepped into at most this deep; deeper ones are refused.
    static constexpr int cMaxDepth = 32;

    explicit TBFSDPParser(ByteSpan aRecord);
    const TBFSDPServiceRecords& Records() const { return FRecords; }

private:
    void WalkValue(ByteSpan aData, std::size_t& aPos, TBFSDPAttributeElements& aElements, int aDepth);

    TBFSDPServiceRecords FRecords;
};

// One service from the first record of the bytes: UUID from the profile descriptor list
// or the service class list (preferring a class other than the serial port's), channel
// from the protocol descriptor list, name and description. Raises ESDPParseError.
TBTWSService ServiceFromRecord(ByteSpan aRecord);
// A service for each record that parses; the others are left out (and logged).
TBTBaseServiceList ServicesFromRecords(const std::vector<Bytes>& aRecords);

} // namespace kestrova
