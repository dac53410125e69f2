#pragma once
// The system's pairing records of classic Bluetooth devices: pair with a pass key,
// forget a pairing, rename. BlueZ's D-Bus service does it in the program; tests replace it.
// Addresses are 48-bit numbers; every call raises EBtStackError on failure.

#include <cstdint>
#include <string>

namespace kestrova {

class IBtDeviceRecords {
public:
    virtual ~IBtDeviceRecords() = default;
    virtual void Pair(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aPassKey) = 0;
    virtual void Unpair(std::uint64_t aRadio, std::uint64_t aDevice) = 0;
    virtual void SetName(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aName) = 0;
};

} // namespace kestrova
