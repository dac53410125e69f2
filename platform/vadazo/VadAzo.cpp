#include "platform/vadazo/VadAzo.h"

#include "base/TextCodec.h"

#include <algorithm>

namespace kestrova {

namespace {

// Field offsets of the info record.
enum : std::size_t {
    oVersion = 0,
    oEcgMeasFreq = 4,
    oEcgChannelCount = 8,
    oOneMillivoltValue = 12,
    oEcgLeadSystem = 16,
    oEcgLength = 20,
    oStartRecordTime = 24,
    oRecorderModel = 32,
    oRecorderSerialNo = 1'056,
    oName = 2'080,
    oBirthDate = 3'104,
    oGender = 3'112,
    oHeight = 3'116,
    oWeight = 3'120,
    oNote = 3'124,
    oIdCode = 4'148,
    oAddress = 5'172,
    oPhone = 6'196,
    oDoctor = 7'220,
    oOrganization = 8'244,
    oOrganizationAddress = 9'268,
    oOrganizationPhone = 10'292,
    oExtra = 11'316,
    oRecordId = 12'340,
    oCableCode = 12'348,
    oStopStatus = 12'352,
    oSpecifiedDuration = 12'356,
    oRecordComment = 12'360,
    oEmail = 13'384,
    oOrganizationEmail = 14'408,
    oRecordPriority = 15'432,
    oSenderAddress = 15'436,
    oLocation = 16'460, // Accuracy +0, Latitude +8, Longitude +16
    oStartCode = 16'484,
    oFlip = 16'488,
    oRecorderFwVersionCode = 16'504,
};
static_assert(oRecorderFwVersionCode + 8 == TFileInfoRec::kSize);

template <std::size_t N>
void PutField(MutableByteSpan out, std::size_t off, const std::array<std::uint8_t, N>& field) {
    put_u8(out, off + N - 1, field[N - 1]); // checks the whole field lies inside
    std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
}

template <std::size_t N>
void GetField(ByteSpan in, std::size_t off, std::array<std::uint8_t, N>& field) {
    (void)get_u8(in, off + N - 1);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(off), N, field.begin());
}

} // namespace

void TFileInfoRec::Encode(MutableByteSpan out) const {
    if (out.size() < kSize) throw EStreamError("Info record buffer too small");
    std::fill_n(out.begin(), kSize, std::uint8_t{0});
    put_i32le(out, oVersion, rVersion);
    put_i32le(out, oEcgMeasFreq, rEcgMeasFreq);
    put_i32le(out, oEcgChannelCount, rEcgChannelCount);
    put_f32le(out, oOneMillivoltValue, rOneMillivoltValue);
    put_i32le(out, oEcgLeadSystem, rEcgLeadSystem);
    put_i32le(out, oEcgLength, rEcgLength);
    put_f64le(out, oStartRecordTime, rStartRecordTime);
    PutField(out, oRecorderModel, rRecorderModel);
    PutField(out, oRecorderSerialNo, rRecorderSerialNo);
    PutField(out, oName, rName);
    put_f64le(out, oBirthDate, rBirthDate);
    put_i32le(out, oGender, rGender);
    put_i32le(out, oHeight, rHeight);
    put_i32le(out, oWeight, rWeight);
    PutField(out, oNote, rNote);
    PutField(out, oIdCode, rIdCode);
    PutField(out, oAddress, rAddress);
    PutField(out, oPhone, rPhone);
    PutField(out, oDoctor, rDoctor);
    PutField(out, oOrganization, rOrganization);
    PutField(out, oOrganizationAddress, rOrganizationAddress);
    PutField(out, oOrganizationPhone, rOrganizationPhone);
    PutField(out, oExtra, rExtra);
    put_u64le(out, oRecordId, rRecordId);
    put_i32le(out, oCableCode, rCableCode);
    put_i32le(out, oStopStatus, rStopStatus);
    put_i32le(out, oSpecifiedDuration, rSpecifiedDuration);
    PutField(out, oRecordComment, rRecordComment);
    PutField(out, oEmail, rEmail);
    PutField(out, oOrganizationEmail, rOrganizationEmail);
    put_i32le(out, oRecordPriority, rRecordPriority);
    PutField(out, oSenderAddress, rSenderAddress);
    put_f32le(out, oLocation, rLocation.Accuracy);
    put_f64le(out, oLocation + 8, rLocation.Latitude);
    put_f64le(out, oLocation + 16, rLocation.Longitude);
    put_i32le(out, oStartCode, rStartCode);
    PutField(out, oFlip, rFlip);
    put_i64le(out, oRecorderFwVersionCode, rRecorderFwVersionCode);
}

Bytes TFileInfoRec::ToBytes() const {
    Bytes out(kSize);
    Encode(out);
    return out;
}

TFileInfoRec TFileInfoRec::Decode(ByteSpan in) {
    if (in.size() < kSize) throw EStreamError("Info record buffer too small");
    TFileInfoRec r;
    r.rVersion = get_i32le(in, oVersion);
    r.rEcgMeasFreq = get_i32le(in, oEcgMeasFreq);
    r.rEcgChannelCount = get_i32le(in, oEcgChannelCount);
    r.rOneMillivoltValue = get_f32le(in, oOneMillivoltValue);
    r.rEcgLeadSystem = get_i32le(in, oEcgLeadSystem);
    r.rEcgLength = get_i32le(in, oEcgLength);
    r.rStartRecordTime = get_f64le(in, oStartRecordTime);
    GetField(in, oRecorderModel, r.rRecorderModel);
    GetField(in, oRecorderSerialNo, r.rRecorderSerialNo);
    GetField(in, oName, r.rName);
    r.rBirthDate = get_f64le(in, oBirthDate);
    r.rGender = get_i32le(in, oGender);
    r.rHeight = get_i32le(in, oHeight);
    r.rWeight = get_i32le(in, oWeight);
    GetField(in, oNote, r.rNote);
    GetField(in, oIdCode, r.rIdCode);
    GetField(in, oAddress, r.rAddress);
    GetField(in, oPhone, r.rPhone);
    GetField(in, oDoctor, r.rDoctor);
    GetField(in, oOrganization, r.rOrganization);
    GetField(in, oOrganizationAddress, r.rOrganizationAddress);
    GetField(in, oOrganizationPhone, r.rOrganizationPhone);
    GetField(in, oExtra, r.rExtra);
    r.rRecordId = get_u64le(in, oRecordId);
    r.rCableCode = get_i32le(in, oCableCode);
    r.rStopStatus = get_i32le(in, oStopStatus);
    r.rSpecifiedDuration = get_i32le(in, oSpecifiedDuration);
    GetField(in, oRecordComment, r.rRecordComment);
    GetField(in, oEmail, r.rEmail);
    GetField(in, oOrganizationEmail, r.rOrganizationEmail);
    r.rRecordPriority = get_i32le(in, oRecordPriority);
    GetField(in, oSenderAddress, r.rSenderAddress);
    r.rLocation.Accuracy = get_f32le(in, oLocation);
    r.rLocation.Latitude = get_f64le(in, oLocation + 8);
    r.rLocation.Longitude = get_f64le(in, oLocation + 16);
    r.rStartCode = get_i32le(in, oStartCode);
    GetField(in, oFlip, r.rFlip);
    r.rRecorderFwVersionCode = get_i64le(in, oRecorderFwVersionCode);
    return r;
}

std::string BytesToStr(ByteSpan aField) {
    std::u16string text = DecodeUtf16Le(aField);
    if (const auto zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
    return Utf16ToUtf8(text);
}

void StringToByteArray(const std::string& aText, MutableByteSpan aField) {
    std::fill(aField.begin(), aField.end(), std::uint8_t{0});
    const std::u16string text = Utf8ToUtf16(aText);
    const std::size_t units = Utf16PrefixLength(text, aField.size() / 2);
    const Bytes encoded = EncodeUtf16Le(std::u16string_view(text).substr(0, units));
    std::copy(encoded.begin(), encoded.end(), aField.begin());
}

} // namespace kestrova
