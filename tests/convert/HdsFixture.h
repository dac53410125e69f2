#pragma once
// The Holter data file as its layout describes it, built field by field for the
// converter tests to compare whole files with.

#include "base/ByteOrder.h"
#include "signal/EcgSignal.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

struct THdsExpect {
    std::uint32_t TimeUsed = 0;         // rROTimeUsed in the file
    std::uint32_t LengthForVersion = 0; // the recording's length in samples
    std::uint8_t StopStatus = 0;
    std::uint16_t MeasOc = 0;
    std::string Name;
    std::uint8_t BirthDay = 1, BirthMonth = 1;
    std::uint16_t BirthYear = 1980;
    std::uint8_t Day = 1, Month = 1;
    std::uint16_t Year = 2012;
    std::uint8_t Hour = 0, Minute = 0, Second = 0, Sec100 = 0;
    std::uint16_t Weight = 0, Height = 0;
    std::string Address, Sex = "m", Doctor, Hospital, Notes;
    std::uint8_t LeadType = 0;
    // Registrator
    std::string DeviceName = std::string("Conv  \0\0", 8);
    std::int32_t DeviceNumber = 0;
    std::uint16_t SWVersion = 0;
    std::uint8_t Channels = 3;
    std::uint16_t Rate = 500;
    std::uint8_t Precision = 12;
    std::uint8_t PowerAndTestMode = 0xD0;
    std::uint16_t Model = 0;
    std::uint8_t DeviceMode = 0x55;
    std::vector<std::uint8_t> Buttons; // set bytes, from the start
    std::vector<std::uint8_t> Battery; // per minute from the start; the rest 255
    // Frames of samples as read (before the offset), Channels values each.
    std::vector<TIntArray> Frames;
};

Bytes ExpectedHds(const THdsExpect& aExpect);
Bytes ReadFileBytes(const std::filesystem::path& aPath);

} // namespace kestrova::test

namespace kestrova::test {
// "" when equal, else the first differing offset with both bytes.
std::string FirstDifference(const Bytes& aActual, const Bytes& aExpected);
} // namespace kestrova::test
