// The companion library's exported functions over our recording file. Nothing thrown
// inside may cross the C boundary: every function catches and answers "none".

#include "platform/vadazo/VadAzo.h"
#include "platform/vadazo/ZarHandleTable.h"

#include "base/Debug.h"
#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace kestrova {

namespace {

constexpr std::int32_t cNone = -1;
// Longest path accepted; a name without a terminator within it is refused.
constexpr std::size_t cMaxPathUnits = 32'767;
// Layout version of the info record this library fills.
constexpr std::int32_t cFileInfoVersion = 1;

TZarHandleTable& Handles() {
    static TZarHandleTable table;
    return table;
}

std::optional<std::filesystem::path> PathOf(const char16_t* aFileName) {
    if (aFileName == nullptr) return std::nullopt;
    std::size_t n = 0;
    while (n <= cMaxPathUnits && aFileName[n] != u'\0')
        ++n;
    if (n == 0 || n > cMaxPathUnits) return std::nullopt;
    return std::filesystem::path(Utf16ToUtf8(std::u16string_view(aFileName, n)));
}

void LogFailure(const char* aCall, const std::exception& e) {
    DebugMsg(std::string(aCall) + " failed: " + e.what());
}

TFileInfoRec InfoOf(TBsecRecordFile& f) {
    TFileInfoRec r;
    r.rVersion = cFileInfoVersion;
    r.rEcgMeasFreq = f.EcgMeasFreq();
    r.rEcgChannelCount = f.EcgChannelCount();
    r.rOneMillivoltValue = f.OneMillivoltValue();
    r.rEcgLeadSystem = f.EcgLeadSystem() == esMonopolar ? 1 : 0;
    r.rEcgLength = f.EcgLength();
    try {
        r.rStartRecordTime = f.StartRecordTime();
    } catch (const EKestrovaError&) {
        r.rStartRecordTime = 0; // the record data of a file whose header was never completed
    }
    StringToByteArray(f.RecorderModel(), r.rRecorderModel);
    StringToByteArray(f.RecorderSerialNo(), r.rRecorderSerialNo);
    const TPatientInfo& p = f.PatientInfo();
    StringToByteArray(p.Name(), r.rName);
    r.rBirthDate = p.BirthDate();
    r.rGender = p.Record().Gender;
    r.rHeight = p.Height();
    r.rWeight = p.Weight();
    StringToByteArray(p.Note(), r.rNote);
    StringToByteArray(p.IdCode(), r.rIdCode);
    StringToByteArray(p.Address(), r.rAddress);
    StringToByteArray(p.Phone(), r.rPhone);
    StringToByteArray(p.Doctor(), r.rDoctor);
    StringToByteArray(p.Organization(), r.rOrganization);
    StringToByteArray(p.OrganizationAddress(), r.rOrganizationAddress);
    StringToByteArray(p.OrganizationPhone(), r.rOrganizationPhone);
    StringToByteArray(p.Extra(), r.rExtra);
    StringToByteArray(p.Email(), r.rEmail);
    StringToByteArray(p.OrganizationEmail(), r.rOrganizationEmail);
    r.rRecordId = f.RecordId();
    r.rCableCode = f.CableCode();
    r.rStopStatus = f.StopStatus();
    r.rSpecifiedDuration = f.SpecifiedDuration();
    StringToByteArray(f.Comment(), r.rRecordComment);
    r.rRecordPriority = f.RecordPriority();
    StringToByteArray(f.SenderAddress(), r.rSenderAddress);
    r.rLocation = f.Location();
    r.rStartCode = f.StartCode();
    r.rFlip.fill(f.Flip() ? 1 : 0);
    r.rRecorderFwVersionCode = f.RecorderFwVersionCode();
    return r;
}

// A sample read into the caller's 16-bit buffer. Places the read does not reach, or
// that a failure left unwritten, hold the no-signal value.
template <typename Read>
std::int32_t SampleRead(const char* aCall, std::int32_t aHandle, std::int32_t aLength, std::int16_t* aBuffer,
                        std::int32_t aBufferLength, Read&& aRead) {
    if (aBuffer == nullptr || aBufferLength <= 0 || aLength < 0) return cNone;
    std::int32_t result = cNone;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            const std::int32_t room = std::min(aLength, aBufferLength);
            std::fill_n(aBuffer, room, static_cast<std::int16_t>(NoSignalValue));
            try {
                result = aRead(f, room);
            } catch (const std::exception& e) {
                LogFailure(aCall, e);
                result = room;
            }
        });
    } catch (const std::exception& e) {
        LogFailure(aCall, e);
    }
    return result;
}

// Writes the recording's header (flip flag, conclusion) back into its file.
template <typename Change>
std::int32_t StoreChange(const char* aCall, std::int32_t aHandle, Change&& aChange) {
    std::int32_t stored = 0;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            aChange(f);
            f.UpdateHeader();
            stored = 1;
        });
    } catch (const std::exception& e) {
        LogFailure(aCall, e);
    }
    return stored;
}

} // namespace

extern "C" {

std::int32_t OpenZarFile(const char16_t* aFileName) {
    try {
        const std::optional<std::filesystem::path> path = PathOf(aFileName);
        if (!path) return 0;
        // Too short for the header tags of any recording: not one.
        if (!std::filesystem::is_regular_file(*path) ||
            std::filesystem::file_size(*path) < static_cast<std::uintmax_t>(TBsecRecordFile::cMinHeaderBytes))
            return 0;
        return Handles().Add(std::make_unique<TBsecRecordFile>(*path, rfmRead));
    } catch (const std::exception& e) {
        LogFailure("OpenZarFile", e);
        return 0;
    }
}

void CloseZarFile(std::int32_t aHandle) {
    try {
        Handles().Remove(aHandle);
    } catch (const std::exception& e) {
        LogFailure("CloseZarFile", e);
    }
}

void GetFileInfo(std::int32_t aHandle, std::uint8_t* aBuffer, std::int32_t aSize) {
    if (aBuffer == nullptr || aSize <= 0) return;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            const Bytes rec = EncodeRecord(InfoOf(f));
            std::copy_n(rec.begin(), std::min<std::size_t>(rec.size(), static_cast<std::size_t>(aSize)),
                        aBuffer);
        });
    } catch (const std::exception& e) {
        LogFailure("GetFileInfo", e);
    }
}

std::int32_t SetFileInfo(std::int32_t aHandle, const std::uint8_t* aBuffer, std::int32_t aSize) {
    if (aBuffer == nullptr || aSize < static_cast<std::int32_t>(TFileInfoRec::cSize)) return 0;
    return StoreChange("SetFileInfo", aHandle, [&](TBsecRecordFile& f) {
        // The first flip byte decides, as TFileInfo reads it.
        f.SetFlip(TFileInfo(DecodeRecord<TFileInfoRec>(ByteSpan(aBuffer, TFileInfoRec::cSize))).Flip());
    });
}

std::int32_t GetChannelBuf(std::int32_t aHandle, std::int32_t aChannel, std::int32_t aStart,
                           std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aBufferLength) {
    return SampleRead("GetChannelBuf", aHandle, aLength, aBuffer, aBufferLength,
                      [&](TBsecRecordFile& f, std::int32_t aRoom) {
                          return f.GetChannelBuf(aChannel, aStart, aRoom, aBuffer, aRoom);
                      });
}

std::int32_t GetGetElQualityBuf(std::int32_t aHandle, std::int32_t aChannel, std::int32_t aStart,
                                std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aBufferLength) {
    return SampleRead("GetGetElQualityBuf", aHandle, aLength, aBuffer, aBufferLength,
                      [&](TBsecRecordFile& f, std::int32_t aRoom) {
                          return f.GetElQualityBuf(aChannel, aStart, aRoom, aBuffer, aRoom);
                      });
}

std::int32_t GetBatteryBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength,
                           std::int16_t* aBuffer, std::int32_t aBufferLength) {
    return SampleRead("GetBatteryBuf", aHandle, aLength, aBuffer, aBufferLength,
                      [&](TBsecRecordFile& f, std::int32_t aRoom) {
                          return f.GetBatteryBuf(aStart, aRoom, aBuffer, aRoom);
                      });
}

std::int32_t GetButtonBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength,
                          std::int16_t* aBuffer, std::int32_t aBufferLength) {
    if (aBuffer == nullptr || aBufferLength <= 0 || aLength < 0) return cNone;
    std::int32_t result = cNone;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            const std::int32_t window = std::min(aLength, cVadAzoMaxButtonWindow);
            // A press is a moment in whole ms: the window, both ends included, holds at
            // most window + 1 of them, whatever length the caller states.
            const std::int32_t room = std::min(aBufferLength, window + 1);
            std::vector<std::int32_t> presses(static_cast<std::size_t>(room));
            const std::int32_t n = f.GetButtonBuf(aStart, window, presses.data(), room);
            std::int32_t stored = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int64_t offset = std::int64_t{presses[static_cast<std::size_t>(i)]} - aStart;
                if (offset >= 0 && offset <= cVadAzoMaxButtonWindow)
                    aBuffer[stored++] = static_cast<std::int16_t>(offset);
            }
            result = stored;
        });
    } catch (const std::exception& e) {
        LogFailure("GetButtonBuf", e);
    }
    return result;
}

std::int32_t GetBeatBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength, TBeat* aBuffer,
                        std::int32_t aBufferLength) {
    if (aBuffer == nullptr || aBufferLength <= 0 || aLength < 0) return cNone;
    std::int32_t result = cNone;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            result = f.GetBeatBuf(aStart, aLength, aBuffer, aBufferLength);
        });
    } catch (const std::exception& e) {
        LogFailure("GetBeatBuf", e);
    }
    return result;
}

std::int32_t GetConclusion(std::int32_t aHandle, std::uint8_t* aBuffer, std::int32_t aSize) {
    if (aSize < 0) return cNone;
    std::int32_t result = cNone;
    try {
        Handles().With(aHandle, [&](TBsecRecordFile& f) {
            const Bytes text = EncodeUtf16Le(Utf8ToUtf16(f.Conclusion()));
            if (aBuffer == nullptr) {
                result = CheckedCast<std::int32_t>(text.size());
                return;
            }
            const std::size_t n = std::min(text.size(), static_cast<std::size_t>(aSize));
            std::copy_n(text.begin(), n, aBuffer);
            result = static_cast<std::int32_t>(n);
        });
    } catch (const std::exception& e) {
        LogFailure("GetConclusion", e);
    }
    return result;
}

std::int32_t SetConclusion(std::int32_t aHandle, const std::uint8_t* aBuffer, std::int32_t aCount) {
    if (aCount < 0 || (aBuffer == nullptr && aCount > 0)) return 0;
    return StoreChange("SetConclusion", aHandle, [&](TBsecRecordFile& f) {
        const ByteSpan bytes = aCount > 0 ? ByteSpan(aBuffer, static_cast<std::size_t>(aCount)) : ByteSpan();
        f.SetConclusion(BytesToStr(bytes));
    });
}

} // extern "C"

} // namespace kestrova
