/*
 * Reads and writes the electrode-quality data file: a signed time-mapped data file with nine
 * one-byte channels per frame and a bipolar flag stored at byte 80 of the header. An ECG lead is
 * derived per frame as the largest quality byte among the electrodes that form it, and LeadBytes
 * picks that electrode set from the bipolar flag and the lead number. SaveSignalSlice copies a
 * time range into a new file of the same kind, one map item per clipped stretch, so gaps between
 * stretches are kept.
 */
#include "convert/KV2HDSElectrodesQualityFile.h"

#include "base/Errors.h"

#include <algorithm>
#include <vector>

namespace kestrova {

namespace {

// With nine one-byte channels a piece is 9,216 bytes.
constexpr std::int64_t cSlicePiece = 1'024; // frames per copy

// Electrodes whose quality bytes make up a lead.
std::vector<std::size_t> LeadBytes(bool aBipolar, std::int32_t aLead) {
    // Bipolar files have three leads, each made of two adjacent bytes: lead 1 uses bytes 2 and 3.
    if (aBipolar) {
        if (aLead < 0 || aLead > 2) throw ERangeError("Range check error");
        const auto b = static_cast<std::size_t>(2 * aLead);
        return {b, b + 1};
    }
    switch (aLead) {
    case 0:
        return {0, 1};
    case 1:
        return {0, 2};
    case 2:
        return {1, 2};
    case 3:
    case 4:
    case 5:
        return {0, 1, 2};
    default:
        // Leads 6 to 11 add byte aLead - 3 to the first three: lead 6 adds byte 3, lead 11 adds
        // byte 8, the last of the nine. Negative leads also land here and throw.
        if (aLead < 6 || aLead > 11) throw ERangeError("Range check error");
        return {0, 1, 2, static_cast<std::size_t>(aLead - 3)};
    }
}

} // namespace

const TkvDataClassInfo TkvElectrodesQualityDataFile::ClassInfo{
    "TkvElectrodesQualityDataFile", &TSignedDataFile::ClassInfo, 39, 1, "hde", cChannels};

TkvElectrodesQualityDataFile::TkvElectrodesQualityDataFile(const std::filesystem::path& aFileName,
                                                           TMFMode aMode)
    : TSignedDataFile(aFileName, aMode, &ClassInfo) {
    // An opened file reads its bipolar flag only after the base constructor has loaded the header
    // and map.
    if (aMode == mfmCreate)
        SetSampleSize(1);
    else
        LoadEQualityHeader();
}

TkvElectrodesQualityDataFile::TkvElectrodesQualityDataFile(std::unique_ptr<TStream> aStream)
    : TSignedDataFile(std::move(aStream), &ClassInfo) {
    LoadEQualityHeader();
}

void TkvElectrodesQualityDataFile::LoadEQualityHeader() {
    std::uint8_t b = 0;
    // Reads at the fixed offset without moving the stream; a short read throws.
    if (Stream().ReadAt(TkvEQualityHeaderRec::cOffset, &b, 1) != 1) throw EStreamError("Stream read error");
    fEQHeaderRec.rIsBipolar = b;
}

void TkvElectrodesQualityDataFile::UpdateHeader() {
    // The flag is written last, after the base class has written the map and rewritten the header
    // from offset 0.
    TSignedDataFile::UpdateHeader();
    Stream().Seek(TkvEQualityHeaderRec::cOffset, TSeekOrigin::soBeginning);
    Stream().WriteBuffer(&fEQHeaderRec.rIsBipolar, 1);
}

Bytes TkvElectrodesQualityDataFile::GetECGChannelBuf(std::int32_t aChanel, std::int64_t aPosTimeCount,
                                                     std::int64_t aSizeTimeCount) {
    // The lead is checked before reading, so a bad lead throws even where there is no data.
    const std::vector<std::size_t> bytes = LeadBytes(IsBipolar(), aChanel);
    const Bytes all = GetChannelsBuf(aPosTimeCount, aSizeTimeCount);
    Bytes r;
    // Only whole nine-byte frames count. Frames in gaps between map items read as 255 and so give
    // 255. Example: unipolar lead 0 uses bytes 0 and 1; a frame 0,3,0,… gives 3.
    for (std::size_t f = 0; f + cChannels <= all.size(); f += cChannels) {
        std::uint8_t m = 0;
        for (const std::size_t b : bytes)
            m = std::max(m, all[f + b]);
        r.push_back(m);
    }
    return r;
}

bool TkvElectrodesQualityDataFile::CheckECGChannel(std::int32_t aChanel, std::int64_t aTimeCount) {
    // The base time is first converted to this file's rate; no data at that point gives false.
    const Bytes r = GetECGChannelBuf(aChanel, BaseTimeCountToDataTimeCount(aTimeCount), 2);
    return std::any_of(r.begin(), r.end(), [](std::uint8_t v) { return v > 0; });
}

void TkvElectrodesQualityDataFile::SaveSignalSlice(const std::filesystem::path& aFileName,
                                                   std::int64_t aStartTimeCount,
                                                   std::int64_t aRangeTimeCount) {
    std::filesystem::path name = aFileName;
    name.replace_extension("." + FileExtension());
    TkvElectrodesQualityDataFile out(name, mfmCreate);
    out.SetMeasFreq(MeasFreq());
    out.SetSampleSize(SampleSize());
    out.SetDigits(fHeaderRec.rDigits);
    out.SetDataType(fHeaderRec.rType);
    out.SetIsBipolar(IsBipolar());
    // The base rate is copied so the slice converts base times the same way.
    out.fBaseMeasFreq = fBaseMeasFreq;
    const std::int64_t end = aStartTimeCount + aRangeTimeCount;
    Bytes piece;
    // Each item is clipped to [aStartTimeCount, end) and restarted at a time relative to the
    // slice: an item at 100 with 50 samples, sliced from 120 to 200, gives AddTime(0) and 30
    // frames.
    for (const auto& item : fMapList) {
        const std::int64_t begin = item->fTimeCount;
        const std::int64_t from = std::max(begin, aStartTimeCount);
        const std::int64_t to = std::min(begin + std::int64_t{item->fTimeMapItemRec.rSampleCount}, end);
        if (from >= to) continue;
        out.AddTime(CheckedCast<std::uint32_t>(from - aStartTimeCount));
        for (std::int64_t pos = from; pos < to; pos += cSlicePiece) {
            const std::int64_t n = std::min(cSlicePiece, to - pos);
            piece.resize(static_cast<std::size_t>(n * cChannels));
            ReadFileData(piece, pos, n);
            out.WriteData(piece.data(), static_cast<std::int64_t>(piece.size()));
        }
    }
    // Closes the last item and writes map, header and bipolar flag.
    out.UpdateHeader();
}

} // namespace kestrova
