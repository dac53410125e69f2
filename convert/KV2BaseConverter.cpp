/*
 * Builds .hds files: small encoders of dates and codes, the base converter's defaults and channel
 * buffers, header assembly and the conversion loop. Convert2HDS calls Prepare, opens a temporary
 * file and writes a first header, then repeats DecodePortion, handing whole groups of 8 frames
 * from fSignalBuf to a writer thread that packs them with PackDataBlocks. After the loop the
 * remaining whole groups are handed over, the writer is finished, fRecordLength is taken from what
 * it wrote, and the header is written again at offset 0. Only a run that was neither cancelled nor
 * failed renames the temporary file.
 */
#include "convert/KV2BaseConverter.h"

#include "base/QueuedStreamWriter.h"

#include "base/Debug.h"
#include "base/Errors.h"
#include "base/FileStream.h"
#include "base/Numeric.h"
#include "convert/KV2HDSUtils.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>

namespace kestrova {

namespace {

// The head holds 'H', 'D' and the version as little-endian 16 bits at offset 2; bytes 4 to 7 stay
// zero.
constexpr std::size_t cHeadSize = 8;
constexpr std::int32_t cMaxBatteryRead = 100'000; // values per read, within what the readers serve

// The array size of 9 makes the literal exactly 8 characters plus its terminator, and only those 8
// are copied.
void PutDeviceName(TkvRegistratorInfoRec& aRec, const char (&aName)[9]) {
    std::copy_n(aName, 8, aRec.rDeviceName.begin());
}

} // namespace

// The time of day is dropped; only year, month and day reach the record.
TDateRec ConvertDateTime2TDate(TDateTime aDateTime) {
    const TDateTimeParts p = DecodeDateTime(aDateTime);
    TDateRec r;
    r.SetDate(static_cast<std::uint16_t>(p.Year), static_cast<std::uint8_t>(p.Month),
              static_cast<std::uint8_t>(p.Day));
    return r;
}

// Example: 456 ms gives sec100 = 45.
THdsTimeRec ConvertDateTime2TTime(TDateTime aDateTime) {
    const TDateTimeParts p = DecodeDateTime(aDateTime);
    THdsTimeRec r;
    r.hour = static_cast<std::uint8_t>(p.Hour);
    r.minute = static_cast<std::uint8_t>(p.Minute);
    r.second = static_cast<std::uint8_t>(p.Second);
    r.sec100 = static_cast<std::uint8_t>(p.MSec / 10);
    return r;
}

// Example: 2105 gives x = 105, (105 & 255) << 8 = 26880, 105 >> 8 = 0 and 2105 / 1000 = 2, so the
// code is 26882.
std::uint16_t EncodeRecorderModel(std::int64_t aModel) {
    // Checked before the modulo, because % of a negative number yields a negative remainder in
    // C++.
    if (aModel < 0) throw ERangeError("Range check error");
    const std::int64_t x = aModel % 1000;
    return CheckedCast<std::uint16_t>(((x & 255) << 8) | (x >> 8) | (aModel / 1000));
}

// The cast through uint64 makes the shift logical for negative codes. Example: h = 0x00010002
// gives 0x0102.
std::uint16_t EncodeSWVersion(std::int64_t aFwVersionCode) {
    const auto h = static_cast<std::uint32_t>(static_cast<std::uint64_t>(aFwVersionCode) >> 32);
    return CheckedCast<std::uint16_t>(((h >> 16) << 8) | (h & 0xFFFF));
}

// aValue changes only on success. Example: "+42" gives 42, while "++4", "+", "", " 42" and "42 "
// fail, as does a value outside 64 bits.
bool TryReadDecimal(const std::string& aText, std::int64_t& aValue) {
    const char* first = aText.data();
    const char* last = first + aText.size();
    // std::from_chars accepts '-' but not '+', so one leading '+' is stripped here.
    if (first != last && *first == '+') ++first;
    if (first == last || *first == '+') return false;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc{} || end != last) return false;
    aValue = v;
    return true;
}

std::int64_t EcgSampleCount(TEcgSignal& aSignal) {
    // An empty reader reports 0 as its last index too; a lone sample never fills a block.
    const std::int64_t last = aSignal.EcgLength();
    // Example: a last index of 4999 gives 5000 samples.
    return last > 0 ? last + 1 : 0;
}

// Both arrays get the long version's size, so a header of either version can take its slice;
// battery starts at 255 everywhere.
TkvBaseConverter::TkvBaseConverter() : fButtonArray(cButtonBytesLong, 0), fPowerArray(cPowerBytesLong, 255) {
    SetBaseDefaults();
}

TkvBaseConverter::~TkvBaseConverter() = default;

std::filesystem::path TkvBaseConverter::TempFileName(const std::filesystem::path& aDestFileName) {
    std::filesystem::path p = aDestFileName;
    p += ".tmp";
    return p;
}

// Runs from the constructor and from each Prepare, so every conversion starts from the same
// records.
void TkvBaseConverter::SetBaseDefaults() {
    fRegistratorInfo = TkvRegistratorInfoRec{};
    fRegistratorInfo.rDeviceClass = 3;
    PutDeviceName(fRegistratorInfo, "Conv  \0\0");
    fRegistratorInfo.rChannelCount = 3;
    fRegistratorInfo.rMeasFreq = 500;
    fRegistratorInfo.rPrecision = 12;
    fRegistratorInfo.rPowerVoltage = 255;
    fRegistratorInfo.rPowerAndTestMode = 0xD0;
    fRegistratorInfo.rDeviceMode = 0x55;
    fRegistratorInfo.rADCPrec = 12;

    fPatientCard = TkvPatientCardRec{};
    // From the constructor fSrcFileName is still empty; from Prepare it is the source that
    // Convert2HDS has just set.
    StoreShortString(fPatientCard.rName, fSrcFileName.stem().string());
    fPatientCard.rBirth.SetDate(1980, 1, 1);
    fPatientCard.rCurDate.SetDate(2012, 1, 1);
    StoreShortString(fPatientCard.rSex, "m");
    fPatientCard.rROAmp.fill(1);
    fBPParams = TkvRegBPParams{};

    std::fill(fPowerArray.begin(), fPowerArray.end(), std::uint8_t{255});
    // Each recording starts with no presses: a batch never carries one file's into the next.
    std::fill(fButtonArray.begin(), fButtonArray.end(), std::uint8_t{0});
}

// Overwrites fields SetBaseDefaults sets, so it must come after it; a later SetBaseDefaults undoes
// it.
void TkvBaseConverter::SetRecorderInfo(std::uint16_t aModel, std::uint16_t aRate, std::uint8_t aChannels,
                                       std::int32_t aSerial, std::uint16_t aSWVersion) {
    TkvRegistratorInfoRec& reg = fRegistratorInfo;
    PutDeviceName(reg, "LUMETRA ");
    reg.rModel = aModel;
    reg.rDeviceMode = 0x51;
    reg.rPowerAndTestMode = 0x30;
    reg.rMeasFreq = aRate;
    reg.rChannelCount = aChannels;
    // With 16 bits PackDataBlocks uses an offset of 32768 and a maximum of 65535.
    reg.rADCPrec = 16;
    reg.rPrecision = 16;
    reg.rManufDeviceNumber = aSerial;
    reg.rSWVersion = aSWVersion;
}

// The base returns 0 samples, so Convert2HDS's loop never runs and the file gets only the header.
std::int64_t TkvBaseConverter::Prepare() {
    SetBaseDefaults();
    CreateChannelBuffers(fRegistratorInfo.rChannelCount);
    return 0;
}

void TkvBaseConverter::Complete() {
    fSignalBuf.clear();
    // Releases the memory, not just the contents, between conversions.
    fSignalBuf.shrink_to_fit();
}

void TkvBaseConverter::CreateChannelBuffers(std::int32_t aChannelCount) {
    // A negative count gives no channels. The reserve covers the hand-over count, one portion of
    // cPortionSamples and one unfinished group of 8 frames.
    fSignalBuf.assign(static_cast<std::size_t>(std::max(aChannelCount, 0)), TIntArray{});
    for (TIntArray& b : fSignalBuf)
        b.reserve(cHandOverFrames + static_cast<std::size_t>(cPortionSamples) + cOctetFrames);
}

// Example: channels of 4096, 4090 and 4096 samples append 4090 frames each; the other 6 are
// dropped. A mismatched channel count appends nothing and returns 0.
std::int64_t TkvBaseConverter::AppendFrames(std::vector<TIntArray>& aChannels) {
    if (aChannels.empty() || aChannels.size() != fSignalBuf.size()) return 0;
    std::size_t n = aChannels[0].size();
    for (const TIntArray& c : aChannels)
        n = std::min(n, c.size());
    for (std::size_t i = 0; i < aChannels.size(); ++i) {
        TIntArray& src = aChannels[i];
        TIntArray& dst = fSignalBuf[i];
        if (dst.empty()) {
            // The swap leaves the caller's array empty: the arrays passed in are consumed, not
            // copied.
            dst.swap(src); // the usual case: nothing was left over from the last portion
            dst.resize(n);
        } else {
            dst.insert(dst.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    return static_cast<std::int64_t>(n);
}

void TkvBaseConverter::StoreBatteryValues(const TIntArray& aValues, std::int64_t aFirstIndex,
                                          bool aSkipZero) {
    for (std::size_t i = 0; i < aValues.size(); ++i) {
        const std::int32_t v = aValues[i];
        if (v == NoSignalValue || (aSkipZero && v == 0)) continue;
        // Six 10-second values make one minute: index 13 goes to minute 2. A later value for the
        // same minute overwrites an earlier one.
        const std::int64_t minute = (aFirstIndex + static_cast<std::int64_t>(i)) / 6;
        if (minute < 0 || minute >= static_cast<std::int64_t>(fPowerArray.size())) continue;
        // Example: 3000 gives 3000 × 256 / 4500 = 170, and the clamp keeps the level within
        // 0..255.
        const std::int64_t level = std::int64_t{v} * 256 / 4'500;
        fPowerArray[static_cast<std::size_t>(minute)] =
            static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, 255));
    }
}

void TkvBaseConverter::StoreButtonPresses(const TIntArray& aTimes) {
    for (const std::int32_t t : aTimes) {
        if (t < 0) continue;
        // Each bit covers 5 s, lowest bit first: t = 12345 sets bit 2, mask 0x04 of byte 0.
        const std::int64_t bit = t / cButtonIntervalMs;
        if (bit >= cButtonBits) continue;
        fButtonArray[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1U << (bit % 8));
    }
}

// Reads at most 100000 values per call; a read returning fewer than asked ends the loop, and
// values beyond those asked are not kept. aFrom must fit 32 bits for the reader's call.
TIntArray TkvBaseConverter::ReadBattery(TEcgSignal& aSignal, std::int64_t aFrom, std::int64_t aCount) {
    TIntArray r;
    while (aCount > 0) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, cMaxBatteryRead));
        const TIntArray part = aSignal.GetBatteryChannelBuf(CheckedCast<std::int32_t>(aFrom), n);
        r.insert(r.end(), part.begin(),
                 part.begin() + static_cast<std::ptrdiff_t>(
                                    std::min<std::size_t>(part.size(), static_cast<std::size_t>(n))));
        if (part.size() < static_cast<std::size_t>(n)) break;
        aFrom += n;
        aCount -= n;
    }
    return r;
}

// Examples: 3 gives 0x04; 12 gives 0x8C; with aMarkAll, 0 gives 0x80 and 200 gives 0xC8.
std::uint8_t StopStatusCode(std::int32_t aStatus, bool aMarkAll) {
    if (aStatus >= 1 && aStatus <= 8) return static_cast<std::uint8_t>(1U << (aStatus - 1));
    if (aMarkAll || (aStatus >= 9 && aStatus <= 15))
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(aStatus) & 0x7F) + 0x80);
    return 0;
}

// The value is clamped to 32 bits. A cancel only sets fCanceled; Convert2HDS clears it at its
// start.
void TkvBaseConverter::RaiseProgress(TProgressEventMode aMode, std::int64_t aValue) {
    if (!fOnProgress) return;
    bool canceled = false;
    fOnProgress(aMode, static_cast<std::int32_t>(std::clamp<std::int64_t>(aValue, INT32_MIN, INT32_MAX)),
                canceled);
    if (canceled) fCanceled = true;
}

// Long once the card's rROTimeUsed reaches rate × 72 hours: at 500 Hz that is 129600000 frames.
std::int32_t TkvBaseConverter::Version() const {
    const std::int64_t longFrom = std::int64_t{fRegistratorInfo.rMeasFreq} * cHdsShortSeconds;
    return fPatientCard.rROTimeUsed >= longFrom ? cHdsVersionLong : cHdsVersionShort;
}

// Writes, in order, the head, the card, the BP parameters (only when bit 0 of rhasExData is set),
// the registrator record, then the button and battery slices of the version's size. rPrecision is
// reset to rADCPrec on each call.
Bytes TkvBaseConverter::HeaderBytes() {
    const bool isLong = Version() == cHdsVersionLong;
    fRegistratorInfo.rPrecision = fRegistratorInfo.rADCPrec;
    TkvPatientCardRec card = fPatientCard;
    // Only the copy gets the written frame count; fPatientCard keeps its own.
    card.rROTimeUsed = fRecordLength;
    card.rROAmp.fill(1);
    Bytes cardBytes = EncodeRecord(card);
    // The checksum byte is computed after every card field is set.
    cardBytes[TkvPatientCardRec::cSize - 1] =
        DetectCheckSum(cardBytes, TkvPatientCardRec::cCheckSumFirst, TkvPatientCardRec::cCheckSumLast);

    Bytes out(cHeadSize, 0);
    out[0] = 'H';
    out[1] = 'D';
    put_u16le(out, 2, static_cast<std::uint16_t>(Version()));
    out.insert(out.end(), cardBytes.begin(), cardBytes.end());
    if ((card.rhasExData & 1) != 0) {
        const Bytes bp = EncodeRecord(fBPParams);
        out.insert(out.end(), bp.begin(), bp.end());
    }
    const Bytes reg = EncodeRecord(fRegistratorInfo);
    out.insert(out.end(), reg.begin(), reg.end());
    const std::size_t buttons = isLong ? cButtonBytesLong : cButtonBytesShort;
    out.insert(out.end(), fButtonArray.begin(), fButtonArray.begin() + static_cast<std::ptrdiff_t>(buttons));
    // The battery block is omitted when bit 2 is set: the default mode 0x55 has it,
    // SetRecorderInfo's 0x51 does not.
    if ((fRegistratorInfo.rDeviceMode & 4) == 0) {
        const std::size_t power = isLong ? cPowerBytesLong : cPowerBytesShort;
        out.insert(out.end(), fPowerArray.begin(), fPowerArray.begin() + static_cast<std::ptrdiff_t>(power));
    }
    return out;
}

void TkvBaseConverter::WriteHeader() {
    // Writes at the stream's current position; Convert2HDS seeks to 0 before the second write.
    fExportFile->WriteBuffer(HeaderBytes());
}

namespace {

// The checked data blocks of whole groups of 8 frames, one array per channel.
void PackDataBlocks(const std::vector<TIntArray>& aFrames, std::int32_t aChannels, std::int32_t aPrecision,
                    Bytes& aOut) {
    if (aFrames.empty()) return;
    // Example: with precision 16, -100 is stored as 32668 and a no-signal sample as 32768.
    const std::int32_t offset = 1 << (aPrecision - 1);
    const std::int32_t maximum = (1 << aPrecision) - 1;
    const std::size_t whole = aFrames[0].size();
    // Reserves channels × precision bytes plus one for each group of 8 frames.
    aOut.reserve(whole / cOctetFrames * (static_cast<std::size_t>(aChannels * aPrecision) + 1));
    TOctet octet{};
    // Channels the source lacks stand at the offset.
    for (auto& frame : octet)
        frame.fill(offset);
    // Arrays beyond aChannels are ignored, and channels missing from aFrames keep the offset set
    // above.
    const std::size_t held = std::min(aFrames.size(), static_cast<std::size_t>(aChannels));
    for (std::size_t f = 0; f < whole; f += cOctetFrames) {
        for (std::size_t c = 0; c < held; ++c) {
            const std::int32_t* in = aFrames[c].data() + f;
            // A sample without signal is stored as the zero line.
            for (std::size_t k = 0; k < cOctetFrames; ++k)
                octet[k][c] = in[k] == NoSignalValue ? offset : std::clamp(in[k] + offset, 0, maximum);
        }
        WriteOctet(aOut, octet, aChannels, aPrecision);
    }
}

} // namespace

// Raises before taking any frames when the channel count or precision is out of range. Every
// channel must be at least as long as channel 0, which AppendFrames keeps.
void TkvBaseConverter::WriteDataBlocks() {
    if (fSignalBuf.empty()) return;
    const std::int32_t channels = fRegistratorInfo.rChannelCount;
    if (channels > cOctetMaxChannels) throw ERangeError("Range check error");
    const std::int32_t p = fRegistratorInfo.rPrecision;
    if (p < 1 || p > 16) throw ERangeError("Range check error");
    // Example: 65541 frames hand over 65536 and keep 5.
    const std::size_t whole = fSignalBuf[0].size() / cOctetFrames * cOctetFrames;
    if (whole == 0) return;

    // The whole groups go to the writer; the frames of an unfinished group stay.
    std::vector<TIntArray> portion = fBlockWriter->SpareItem();
    portion.resize(fSignalBuf.size());
    for (std::size_t c = 0; c < fSignalBuf.size(); ++c) {
        TIntArray& held = fSignalBuf[c];
        TIntArray& out = portion[c];
        if (held.size() == whole) {
            // A channel that is handed over whole is taken without a copy; it then holds the spare
            // item's old array, emptied.
            out.swap(held);
            held.clear();
        } else {
            out.assign(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
        }
    }
    fBlockWriter->Write(std::move(portion), static_cast<std::int64_t>(whole));
    fReadPos += static_cast<std::int64_t>(whole);
    // Provisional: Convert2HDS replaces it with the writer's own count.
    fRecordLength = CheckedCast<std::uint32_t>(fReadPos);
}

bool TkvBaseConverter::Convert2HDS(const std::filesystem::path& aFile,
                                   const std::filesystem::path& aHDSFile) {
    fSrcFileName = aFile;
    fDestFileName = aHDSFile;
    // Example: source "rec.dat" with an empty target gives "rec.hds" in the same folder.
    if (fDestFileName.empty() && !fSrcFileName.empty()) {
        fDestFileName = fSrcFileName;
        fDestFileName.replace_extension(".hds");
    }
    if (fSrcFileName.empty() || fDestFileName.empty()) return false;
    return Convert2HDS();
}

bool TkvBaseConverter::Convert2HDS() {
    DebugMsg("Convert2HDS");
    fReadPos = 0;
    fRecordLength = 0;
    fPos = 0;
    fCanceled = false;
    try {
        // A failing Prepare frees the buffers and raises before any file exists.
        fMax = Prepare();
    } catch (...) {
        Complete();
        throw;
    }

    const std::filesystem::path temp = TempFileName(fDestFileName);
    try {
        const std::filesystem::path folder = fDestFileName.parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) throw EFCreateError("Cannot create folder " + folder.string() + ": " + ec.message());
        }
        fExportFile = std::make_unique<TFileStream>(temp, fmCreate);
    } catch (...) {
        Complete();
        throw;
    }

    std::exception_ptr failure;
    try {
        WriteHeader();
        const std::int32_t channels = fRegistratorInfo.rChannelCount;
        const std::int32_t precision = fRegistratorInfo.rPrecision;
        // The disk writes as the file grows: the flush at the end then waits for little.
        fBlockWriter = std::make_unique<TBlockWriter>(
            *fExportFile, cQueuedPortions,
            [channels, precision](const std::vector<TIntArray>& aFrames, Bytes& aOut) {
                PackDataBlocks(aFrames, channels, precision, aOut);
            },
            [file = fExportFile.get()] { file->StartWriteBack(); });
        RaiseProgress(pmStart, 0);
        // DecodePortion must advance fPos, or the loop never ends; fMax is above 0 inside the
        // loop, so the percentage never divides by zero.
        while (!fCanceled && fPos < fMax) {
            DecodePortion();
            // Whole runs of portions go to the writer: one hand-over per portion kept
            // both threads waking each other more than working.
            if (fSignalBuf.empty() || fSignalBuf[0].size() >= cHandOverFrames) WriteDataBlocks();
            RaiseProgress(pmProgress, fPos * 100 / fMax);
        }
    } catch (...) {
        // Only the first error is kept; cleanup and the final header continue, and it is raised at
        // the end.
        failure = std::current_exception();
    }
    // Every queued block is written before the header is, on every path; the header then
    // counts only the frames that reached the file.
    if (fBlockWriter) {
        // What was read is written on every path: a stopped file ends where reading did.
        try {
            WriteDataBlocks();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        try {
            // Finish waits for the writer thread, so the count below includes every block that
            // reached the file.
            fBlockWriter->Finish();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        // Taken from the writer, so a header written after a failed write counts only frames
        // actually written.
        fRecordLength = static_cast<std::uint32_t>(fBlockWriter->UnitsWritten());
        fBlockWriter.reset();
    }

    // The header is written again whatever happened, so that it describes what the file holds.
    try {
        fExportFile->Seek(0, TSeekOrigin::soBeginning);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        // Complete runs before the header is written; the header does not use the channel buffers.
        Complete();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        WriteHeader();
        fExportFile->Flush();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // Closes the file before it is renamed.
    fExportFile.reset();
    // pmEnd is raised on every path once the file exists; a cancel from its handler is ignored.
    bool ignored = fCanceled;
    RaiseProgress(pmEnd, 100);
    fCanceled = ignored;
    if (failure) std::rethrow_exception(failure);
    // A cancelled run keeps the temporary file and returns false without renaming.
    if (fCanceled) return false;

    // Side files are published before the target gets its name; a failing rename raises after they
    // are in place.
    PublishSideFiles();
    std::error_code ec;
    std::filesystem::rename(temp, fDestFileName, ec);
    if (ec) throw EFCreateError("Cannot create file " + fDestFileName.string() + ": " + ec.message());
    return true;
}

} // namespace kestrova
