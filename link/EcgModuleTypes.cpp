/*
 * Builds the fixed-size records sent to the ECG module, wraps one in the seven-byte transaction
 * header, and checks and decodes records coming back. Each builder fills a zeroed buffer, sets its
 * fields and ends in WithCrc, so the CRC is computed over the final bytes. DecodeEcgDataCmdRsp
 * copies a reply into a fixed array and reads its header and trailing CRC from there.
 */
#include "link/EcgModuleTypes.h"

#include "link/Stm32SoftCrc32.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::uint16_t cEcgWrapperValue = 1000;

Bytes WithCrc(Bytes aRecord, bool aCrc320) {
    // The CRC goes in the last four bytes, little-endian; the builders here pass records of 8, 12
    // and 48 bytes.
    const std::size_t covered = aRecord.size() - 4;
    put_u32le(aRecord, covered, EcgModuleCrc(ByteSpan(aRecord.data(), covered), aCrc320));
    return aRecord;
}

std::uint8_t RateCode(std::int32_t aMeasFreq, bool aLF) {
    // For example, 500 Hz with ftLF gives 1 and without it 3, while 1000 Hz gives 4 whatever ftLF
    // says.
    switch (aMeasFreq) {
    case 500:
        return aLF ? 1 : 3;
    case 1000:
        return 4;
    default:
        return aLF ? 0 : 2; // 250 Hz and any other rate
    }
}

std::uint8_t HighPassCode(TFiltersModule aFilters) {
    std::uint8_t code = 0;
    // The first filter in this order wins, so ftHF0005 with ftHF01 gives 2; ftADS adds the top
    // bit, so ftHF001 with ftADS gives 0x81.
    if (aFilters.Contains(ftHF0005))
        code = 2;
    else if (aFilters.Contains(ftHF001))
        code = 1;
    else if (aFilters.Contains(ftHF005))
        code = 0;
    else if (aFilters.Contains(ftHF01))
        code = 3;
    if (aFilters.Contains(ftADS)) code |= 0x80;
    return code;
}

} // namespace

std::uint32_t EcgModuleCrc(ByteSpan aRecordWithoutCrc, bool aCrc320) {
    return aCrc320 ? 0 : Stm32SoftCrc32(aRecordWithoutCrc);
}

bool EcgModuleCrcValid(ByteSpan aRecord, bool aCrc320) {
    if (aRecord.size() <= 4) return false;
    const std::size_t covered = aRecord.size() - 4;
    return EcgModuleCrc(aRecord.first(covered), aCrc320) == get_u32le(aRecord, covered);
}

Bytes EcgSetupRecord(const TEcgModuleSetup& aSetup, bool aCrc320) {
    Bytes r(cEcgSetupRecordSize, 0);
    r[0] = 1;
    r[1] = static_cast<std::uint8_t>(aSetup.SamplingMode & 0xFF);
    if (aSetup.ElectrodesEnable) {
        r[2] = 4;
        r[3] = 3;
    }
    for (std::size_t pair = 0; pair < 8; ++pair)
        r[5 + 2 * pair] = static_cast<std::uint8_t>(aSetup.GainCode & 0xFF);
    r[20] = RateCode(aSetup.MeasFreq, aSetup.Filters.Contains(ftLF));
    r[38] = 10;
    r[39] = 2;
    r[40] = HighPassCode(aSetup.Filters);
    // ftAC50 wins over ftAC60 when both are set; with neither the byte is 2.
    r[41] = aSetup.Filters.Contains(ftAC50) ? 0 : aSetup.Filters.Contains(ftAC60) ? 1 : 2;
    r[42] = aSetup.Filters.Contains(ftFinger) ? 0 : 1;
    r[43] = static_cast<std::uint8_t>((aSetup.Filters.Contains(ftF25) ? 0x10 : 0) |
                                      (aSetup.Filters.Contains(ftF35) ? 0x20 : 0) |
                                      (aSetup.Filters.Contains(ftFQRS) ? 0x40 : 0));
    return WithCrc(std::move(r), aCrc320);
}

Bytes EcgAcquireRecord(bool aStart, bool aCrc320) {
    Bytes r(cEcgAcquireRecordSize, 0);
    r[0] = 2;
    r[1] = aStart ? 1 : 0;
    return WithCrc(std::move(r), aCrc320);
}

Bytes EcgDataRequestRecord(std::uint32_t aFirstSample, bool aCrc320) {
    Bytes r(cEcgDataRequestRecordSize, 0);
    r[0] = 3;
    put_u32le(r, 4, aFirstSample);
    return WithCrc(std::move(r), aCrc320);
}

Bytes EcgModuleTransaction(ByteSpan aModuleRecord, std::uint16_t aReplySize) {
    Bytes b;
    b.reserve(cEcgWrapperSize + aModuleRecord.size());
    TByteWriter w(b);
    w.u8(0xB1);
    w.u8(0x02);
    w.u8(0x03);
    // The reply size and the fixed value are both little-endian and follow three fixed bytes.
    w.u16le(aReplySize);
    w.u16le(cEcgWrapperValue);
    w.bytes(aModuleRecord);
    return b;
}

TEcgDataCmdRsp DecodeEcgDataCmdRsp(ByteSpan aRecord) {
    TEcgDataCmdRsp r;
    r.Length = std::min(aRecord.size(), TEcgDataCmdRsp::cSize);
    std::copy_n(aRecord.begin(), r.Length, r.Record.begin());
    // Record is zero past Length, so the header reads as a zero-filled reply would.
    static_cast<TEcgDataHeaderRec&>(r) = DecodeRecord<TEcgDataHeaderRec>(r.Record);
    // The CRC comes from the last four bytes received, not from cCrcOffset, so a 100-byte reply
    // takes it from bytes 96 to 99; below 4 bytes it stays 0.
    if (r.Length >= 4) r.crc = get_u32le(r.Record, r.Length - 4);
    return r;
}

} // namespace kestrova
