/*
 * Wraps one library handle in a TEcgSignal. The constructor opens the recording through
 * OpenZarFile, then caches its info record and conclusion; the destructor closes the handle.
 * Sample reads go into the shared 16-bit fBuff through the library's exports, CountOf checks the
 * returned count, and Widen copies that many values out as ints. Button reads are split into
 * windows and beat reads into pages. The setters update the cached value first and then write
 * through the library. Because every read reuses fBuff, reads on one instance must not overlap.
 */
#include "platform/vadazo/VadAzoSignal.h"

#include "base/Errors.h"
#include "base/TextCodec.h"
#include "signal/BeatPaging.h"

#include <algorithm>

namespace kestrova {

namespace {

// Presses served per read, as the recording file serves them.
constexpr std::size_t cMaxButtons = 102'401;

} // namespace

TVadAzoSignal::TVadAzoSignal(const std::filesystem::path& aFileName)
    : fFileName(aFileName), fBuff(static_cast<std::size_t>(cVadAzoBufferLength)) {
    if (aFileName.empty()) throw ERangeError("Range check error");
    // The library takes a NUL-terminated UTF-16 name, so the path is converted here and kept alive
    // for the call.
    const std::u16string name = Utf8ToUtf16(aFileName.string());
    fZarFileHandle = OpenZarFile(name.c_str());
    // OpenZarFile answers 0 for a bad name, a missing or too-short file, a failed open or a full
    // table.
    if (fZarFileHandle == 0) throw EFOpenError("The recording cannot be opened");
    try {
        // GetFileInfo reports no status. The buffer starts zeroed at full record size, so bytes it
        // leaves unwritten decode as zeros.
        Bytes rec(TFileInfoRec::cSize, 0);
        GetFileInfo(fZarFileHandle, rec.data(), static_cast<std::int32_t>(rec.size()));
        LoadConclusion();
        fInfo = std::make_unique<TFileInfo>(DecodeRecord<TFileInfoRec>(rec));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle must be closed here or
        // it would stay in the library's table.
        CloseZarFile(fZarFileHandle);
        throw;
    }
}

TVadAzoSignal::~TVadAzoSignal() {
    CloseZarFile(fZarFileHandle);
}

// Asks for the size first with a null buffer, then reads into a buffer of exactly that size.
void TVadAzoSignal::LoadConclusion() {
    const std::int32_t size = ::kestrova::GetConclusion(fZarFileHandle, nullptr, 0);
    // Zero means an empty conclusion and -1 means failure; in both cases fConclusion keeps its
    // current value.
    if (size <= 0) return;
    Bytes text(static_cast<std::size_t>(size));
    const std::int32_t got = ::kestrova::GetConclusion(fZarFileHandle, text.data(), size);
    // Clamping turns a failed second call (-1) into an empty text and can never grow the buffer
    // past the size first reported.
    text.resize(static_cast<std::size_t>(std::clamp(got, 0, size)));
    fConclusion = BytesToStr(text);
}

// For example, -1 gives 0 values and 300 against a 200-value buffer throws. A count the library
// could not fit in the buffer is never trusted.
std::size_t TVadAzoSignal::CountOf(std::int32_t aCount, std::int32_t aBufferLength) {
    if (aCount > aBufferLength) throw ERangeError("Range check error");
    return aCount < 0 ? 0 : static_cast<std::size_t>(aCount);
}

// CountOf has already bounded aCount by the buffer length that fBuff was sized to, so the range
// stays inside fBuff.
TIntArray TVadAzoSignal::Widen(std::size_t aCount) const {
    return TIntArray(fBuff.begin(), fBuff.begin() + static_cast<std::ptrdiff_t>(aCount));
}

// A read that fails inside the library still counts its span, filled with no-signal values. Only a
// rejected call or an unknown handle gives an empty array.
TIntArray TVadAzoSignal::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                          std::int32_t aTimeLength) {
    return Widen(CountOf(GetChannelBuf(fZarFileHandle, aChannelIndex, aTimeCount, aTimeLength, fBuff.data(),
                                       cVadAzoBufferLength),
                         cVadAzoBufferLength));
}

TIntArray TVadAzoSignal::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return Widen(
        CountOf(GetBatteryBuf(fZarFileHandle, aTimeCount, aTimeLength, fBuff.data(), cVadAzoBufferLength),
                cVadAzoBufferLength));
}

TIntArray TVadAzoSignal::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                std::int32_t aTimeLength) {
    return Widen(CountOf(GetGetElQualityBuf(fZarFileHandle, aChannelIndex, aTimeCount, aTimeLength,
                                            fBuff.data(), cVadAzoBufferLength),
                         cVadAzoBufferLength));
}

TIntArray TVadAzoSignal::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    TIntArray result;
    // A negative length gives an empty array without calling the library.
    if (aTimeLength < 0) return result;
    // Press times are kept in 32 bits; the window ends where they do.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{aTimeCount} + aTimeLength, INT32_MAX);
    // pos is 64-bit because stepping past a window can go beyond INT32_MAX on the last pass.
    std::int64_t pos = aTimeCount;
    while (pos <= end && result.size() < cMaxButtons) {
        const auto window =
            static_cast<std::int32_t>(std::min<std::int64_t>(end - pos, cVadAzoMaxButtonWindow));
        const std::size_t n = CountOf(GetButtonBuf(fZarFileHandle, static_cast<std::int32_t>(pos), window,
                                                   fBuff.data(), cVadAzoBufferLength),
                                      cVadAzoBufferLength);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int16_t offset = fBuff[i];
            // Offsets are checked again against this window, because each one becomes pos +
            // offset.
            if (offset < 0 || offset > window) continue; // not an offset inside this window
            result.push_back(static_cast<std::int32_t>(pos + offset));
        }
        // The next window starts one past this one's inclusive end, so no millisecond is read
        // twice.
        pos += std::int64_t{window} + 1;
    }
    // The last window can push the total past the cap, since the loop only checks the size before
    // each window.
    if (result.size() > cMaxButtons) result.resize(cMaxButtons);
    return result;
}

TBeatArray TVadAzoSignal::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return ReadBeatPages(
        [this](std::int32_t aPos, std::int32_t aLength, TBeat* aBuffer, std::int32_t aBufferLength) {
            // A negative library answer becomes a count of 0 for the pager, and a count past the
            // buffer throws ERangeError.
            return static_cast<std::int32_t>(
                CountOf(GetBeatBuf(fZarFileHandle, aPos, aLength, aBuffer, aBufferLength), aBufferLength));
        },
        aTimeCount, aTimeLength, cVadAzoBeatBufferLength);
}

TEcgSignalOpener TVadAzoSignal::ReaderOpener() {
    // Captures the file name by value, so the opener can outlive this instance. Each call opens a
    // new handle.
    return
        [name = fFileName]() -> std::unique_ptr<TEcgSignal> { return std::make_unique<TVadAzoSignal>(name); };
}

void TVadAzoSignal::SetFlip(bool aValue) {
    // The cached info changes before the write, so after an EStreamError Info() and GetFlip()
    // already show the new value.
    fInfo->SetFlip(aValue);
    const Bytes rec = EncodeRecord(fInfo->FileInfoRec());
    if (SetFileInfo(fZarFileHandle, rec.data(), static_cast<std::int32_t>(rec.size())) == 0)
        throw EStreamError("The recording cannot be written");
}

void TVadAzoSignal::SetConclusion(const std::string& aValue) {
    // Stored before the write, like SetFlip, so GetConclusion returns the new text even when the
    // write then throws.
    fConclusion = aValue;
    const Bytes text = EncodeUtf16Le(Utf8ToUtf16(aValue));
    // The library takes an int32 byte count. Longer text is refused rather than truncated.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw ERangeError("Range check error");
    if (::kestrova::SetConclusion(fZarFileHandle, text.data(), static_cast<std::int32_t>(text.size())) == 0)
        throw EStreamError("The recording cannot be written");
}

} // namespace kestrova
