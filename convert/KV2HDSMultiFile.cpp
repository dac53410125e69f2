/*
 * Implements time-mapped data files: a header area of cMFDataOffset bytes, raw sample frames after
 * it, and at the end a map that starts with the sign byte and holds one item per continuous
 * stretch (start time in frames, data offset, sample count, optional extra bytes). Loading checks
 * the header and every item against the file size. Writing appends frames at fDataEnd to the item
 * last opened by AddTime; UpdateHeader then closes that item, writes the map after the data,
 * truncates, and rewrites header and amplitude coefficients at offset 0. Reads fill frames outside
 * every item with 255. TGeneralDataFile converts between a base rate and this file's rate;
 * TSignedDataFile splits frames into channels.
 */
#include "convert/KV2HDSMultiFile.h"

#include "base/Errors.h"
#include "base/Numeric.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// Bytes per copy piece: 1 MiB.
constexpr std::int64_t cCopyPiece = 1 << 20;
constexpr std::uint8_t cMapSign = 'i';

[[noreturn]] void BadFile(const std::string& aText) {
    throw EStreamError(aText);
}

} // namespace

const TkvDataClassInfo TkvDataFile::ClassInfo{"TkvDataFile", &TkvDataObject::ClassInfo, 0, 0, ""};
const TkvDataClassInfo TGeneralDataFile::ClassInfo{"TGeneralDataFile", &TkvDataFile::ClassInfo, 0, 0, ""};
const TkvDataClassInfo TSignedDataFile::ClassInfo{"TSignedDataFile", &TGeneralDataFile::ClassInfo, 0, 0, ""};

TTimeMapItem::TTimeMapItem(TkvDataFile& aOwner) : fOwner(aOwner) {}

std::int32_t TTimeMapItem::GetChannelCount() const {
    return fOwner.GetChannelCount();
}
std::int32_t TTimeMapItem::GetSampleSize() const {
    return fOwner.SampleSize();
}

// Layout: 4-byte little-endian time, the record only when fIsMapItemRec, then exactly fDataSize
// extra bytes, fData being cut or zero-padded to that size so every item of a file has one length.
void TTimeMapItem::WriteToStream(TStream& aStream) {
    Bytes b(4, 0);
    put_u32le(b, 0, fTimeCount);
    if (fIsMapItemRec) {
        const Bytes rec = EncodeRecord(fTimeMapItemRec);
        b.insert(b.end(), rec.begin(), rec.end());
    }
    const Bytes& data = fData.Data();
    Bytes extra(fDataSize, 0);
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), fDataSize), extra.begin());
    b.insert(b.end(), extra.begin(), extra.end());
    aStream.WriteBuffer(b);
}

void TTimeMapItem::LoadFromStream(TStream& aStream) {
    // Must mirror WriteToStream byte for byte.
    Bytes b(4 + (fIsMapItemRec ? TTimeMapItemRec::cSize : 0));
    aStream.ReadBuffer(b);
    fTimeCount = get_u32le(b, 0);
    if (fIsMapItemRec) fTimeMapItemRec = DecodeRecord<TTimeMapItemRec>(b, 4);
    fData.Clear();
    if (fDataSize > 0) {
        Bytes extra(fDataSize);
        aStream.ReadBuffer(extra);
        fData.WriteBuffer(extra);
    }
}

TkvDataFile::TkvDataFile(const std::filesystem::path& aFileName, TMFMode aMode, TkvDataClass aClass)
    : fFileName(aFileName), fClass(aClass) {
    // An extension is added only when the name has none; any other mode opens an existing file for
    // reading.
    if (aMode == mfmCreate) {
        if (!fFileName.has_extension()) fFileName += "." + FileExtension();
        InitNewFile();
    } else {
        LoadFile();
    }
    fHeaderUpdate = true;
}

TkvDataFile::TkvDataFile(std::unique_ptr<TStream> aStream, TkvDataClass aClass)
    : fFileStrm(std::move(aStream)), fClass(aClass) {
    LoadFromStream();
    fHeaderUpdate = true;
}

TkvDataFile::~TkvDataFile() = default;

void TkvDataFile::InitNewFile() {
    fFileStrm = std::make_unique<TFileStream>(fFileName, fmCreate);
    fHeaderRec = TMFHeadRec{};
    fHeaderRec.rSign = TMFHeadRec::cSign;
    fHeaderRec.rVersion = 1;
    fHeaderRec.rTypeVersion = TypeCurVersion();
    fHeaderRec.rSampleSize = 1;
    fHeaderRec.rMeasFreq = 1;
    // Zeros reserve the header area so the first frame lands at cMFDataOffset; the real header is
    // written only by UpdateHeader.
    const Bytes zeros(cMFDataOffset, 0);
    fFileStrm->WriteBuffer(zeros);
    fDataEnd = cMFDataOffset;
}

void TkvDataFile::LoadFile() {
    fFileStrm = std::make_unique<TFileStream>(fFileName, fmOpenRead);
    LoadFromStream();
}

void TkvDataFile::LoadFromStream() {
    TStream& s = *fFileStrm;
    const std::int64_t size = s.GetSize();
    Bytes head(TMFHeadRec::cSize);
    // A file shorter than the header is reported as a bad sign.
    if (s.Read(head.data(), static_cast<std::int64_t>(head.size())) != static_cast<std::int64_t>(head.size()))
        BadFile("Error file sign incorrect!");
    fHeaderRec = DecodeRecord<TMFHeadRec>(head);
    if (fHeaderRec.rSign != TMFHeadRec::cSign) BadFile("Error file sign incorrect!");
    if (fHeaderRec.rVersion > 1 || !CheckTypeVersion()) BadFile("File version not support!");
    if (fHeaderRec.rSampleSize == 0) BadFile("Sample size not valid");
    // The coefficients have room for 17 channels.
    if (fHeaderRec.rChannelCount > cMFMaxAmpCoefs) BadFile("Channel count not valid");
    Bytes coefs(std::size_t{fHeaderRec.rChannelCount} * 4);
    s.ReadBuffer(coefs);
    for (std::size_t i = 0; i < fHeaderRec.rChannelCount; ++i)
        fAmpCoef[i] = get_f32le(coefs, 4 * i);

    // The map must start inside the file.
    if (fHeaderRec.rMapOffset >= size) BadFile("Time Map Sign not valid");
    s.Seek(fHeaderRec.rMapOffset, TSeekOrigin::soBeginning);
    std::uint8_t sign = 0;
    s.ReadBuffer(&sign, 1);
    if (sign != cMapSign) BadFile("Time Map Sign not valid");
    const std::int64_t itemSize = 4 + std::int64_t{TTimeMapItemRec::cSize} + fHeaderRec.rItemsDataSize;
    const std::int64_t frame = FrameSize();
    for (std::uint32_t i = 0; i < fHeaderRec.rItemsCount; ++i) {
        // Stops early when at most one byte is left, so a count larger than the map yields fewer
        // items.
        if (s.GetPosition() >= size - 1) break;
        // An item the file cannot hold ends the map, so no count makes us read or allocate past it.
        if (itemSize > size - s.GetPosition()) BadFile("Time map item not valid");
        auto item = CreateMapItem();
        item->LoadFromStream(s);
        const std::int64_t bytes = std::int64_t{item->fTimeMapItemRec.rSampleCount} * frame;
        const std::int64_t offset = item->fTimeMapItemRec.rDataOffset;
        // Each item's data must lie after the header area and end inside the file: size 1000,
        // offset 900 and 20 nine-byte frames need 180 bytes where 100 remain, so the file is
        // rejected.
        if (offset < cMFDataOffset || offset > size || bytes > size - offset)
            BadFile("Time map item not valid");
        // Kept in bytes; CloseLastItem turns it back into a sample count.
        item->fSamplesSize = bytes;
        fMapList.push_back(std::move(item));
    }
    // New data goes where the map stood; UpdateHeader writes the map again after it.
    fDataEnd = fHeaderRec.rMapOffset;
}

std::unique_ptr<TTimeMapItem> TkvDataFile::CreateMapItem() {
    auto item = std::make_unique<TTimeMapItem>(*this);
    item->fDataSize = fHeaderRec.rItemsDataSize;
    return item;
}

void TkvDataFile::SetMeasFreq(std::int64_t aValue) {
    fHeaderRec.rMeasFreq = CheckedCast<std::uint16_t>(aValue);
}
void TkvDataFile::SetSampleSize(std::int64_t aValue) {
    fHeaderRec.rSampleSize = CheckedCast<std::uint8_t>(aValue);
}
void TkvDataFile::SetChannelCount(std::int64_t aValue) {
    // Limited to the number of coefficient slots.
    if (aValue < 0 || aValue > cMFMaxAmpCoefs) throw ERangeError("Range check error");
    fHeaderRec.rChannelCount = static_cast<std::uint8_t>(aValue);
}
void TkvDataFile::SetDigits(std::int64_t aValue) {
    fHeaderRec.rDigits = CheckedCast<std::uint32_t>(aValue);
}
void TkvDataFile::SetDataType(std::int64_t aValue) {
    fHeaderRec.rType = CheckedCast<std::uint8_t>(aValue);
}
void TkvDataFile::SetTypeVersion(std::int64_t aValue) {
    fHeaderRec.rTypeVersion = CheckedCast<std::uint32_t>(aValue);
}
void TkvDataFile::SetItemDataSize(std::int64_t aValue) {
    fHeaderRec.rItemsDataSize = CheckedCast<std::uint32_t>(aValue);
}
void TkvDataFile::SetAmpCoef(std::int32_t aIndex, float aValue) {
    if (aIndex < 0 || aIndex >= cMFMaxAmpCoefs) throw ERangeError("Range check error");
    fAmpCoef[static_cast<std::size_t>(aIndex)] = aValue;
}

const TTimeMapItem& TkvDataFile::Item(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= ItemCount())
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return *fMapList[static_cast<std::size_t>(aIndex)];
}

// The count comes from bytes written: 900 bytes with a 9-byte frame gives 100; leftover bytes of a
// partial frame are not counted.
void TkvDataFile::CloseLastItem() {
    if (fMapList.empty()) return;
    TTimeMapItem& last = *fMapList.back();
    const std::int64_t frame = FrameSize();
    if (frame > 0) last.fTimeMapItemRec.rSampleCount = CheckedCast<std::uint32_t>(last.fSamplesSize / frame);
}

// The previous item is closed first; the new one's data starts at the current end of data.
TTimeMapItem& TkvDataFile::AddTime(std::uint32_t aTimeCount) {
    CloseLastItem();
    auto item = CreateMapItem();
    item->fTimeCount = aTimeCount;
    item->fTimeMapItemRec.rDataOffset = CheckedCast<std::uint32_t>(fDataEnd);
    fMapList.push_back(std::move(item));
    return *fMapList.back();
}

void TkvDataFile::WriteData(const void* aBuffer, std::int64_t aCount) {
    // An item must be opened by AddTime first. Each write seeks, since map and header writes move
    // the position.
    if (fMapList.empty()) throw EListError("List index out of bounds (-1)");
    fFileStrm->Seek(fDataEnd, TSeekOrigin::soBeginning);
    fFileStrm->WriteBuffer(aBuffer, aCount);
    fDataEnd += aCount;
    fMapList.back()->fSamplesSize += aCount;
}

void TkvDataFile::CopyFrom(TStream& aSource, std::int64_t aCount) {
    Bytes piece;
    while (aCount > 0) {
        // Copies in pieces of at most 1 MiB until aCount bytes are written.
        piece.resize(static_cast<std::size_t>(std::min(aCount, cCopyPiece)));
        aSource.ReadBuffer(piece);
        WriteData(piece.data(), static_cast<std::int64_t>(piece.size()));
        aCount -= static_cast<std::int64_t>(piece.size());
    }
}

// Order: close the last item, write the map at fDataEnd, cut the file after it so an older, longer
// map leaves nothing behind, then rewrite the header at 0 followed by one 4-byte float per
// channel.
void TkvDataFile::UpdateHeader() {
    CloseLastItem();
    TStream& s = *fFileStrm;
    s.Seek(fDataEnd, TSeekOrigin::soBeginning);
    fHeaderRec.rMapOffset = CheckedCast<std::uint32_t>(fDataEnd);
    fHeaderRec.rItemsCount = CheckedCast<std::uint32_t>(fMapList.size());
    fHeaderRec.rDataOffset = cMFDataOffset;
    TMemoryStream map;
    map.WriteBuffer(&cMapSign, 1);
    for (const auto& item : fMapList)
        item->WriteToStream(map);
    s.WriteBuffer(map.Data());
    s.SetSize(s.GetPosition());
    s.Seek(0, TSeekOrigin::soBeginning);
    Bytes head = EncodeRecord(fHeaderRec);
    for (std::size_t i = 0; i < fHeaderRec.rChannelCount; ++i) {
        head.resize(head.size() + 4);
        put_f32le(head, head.size() - 4, fAmpCoef[i]);
    }
    s.WriteBuffer(head);
    fHeaderUpdate = true;
}

std::int32_t TkvDataFile::SearchMapItemByRangeTimeCount(std::int64_t aStart, std::int64_t aRange) const {
    for (std::size_t i = 0; i < fMapList.size(); ++i) {
        const TTimeMapItem& it = *fMapList[i];
        const std::int64_t begin = it.fTimeCount;
        const std::int64_t end = begin + it.fTimeMapItemRec.rSampleCount;
        // Returns the first item that contains aStart or begins inside [aStart, aStart + aRange);
        // -1 when none does.
        if ((aStart >= begin && aStart < end) || (begin >= aStart && begin < aStart + aRange))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int64_t TkvDataFile::ReadFileData(MutableByteSpan aBuffer, std::int64_t aPosTimeCount,
                                       std::int64_t aSizeTimeCount) {
    if (aSizeTimeCount <= 0) return 0;
    const std::int64_t frame = FrameSize();
    // Throws when the buffer cannot hold aSizeTimeCount frames or the frame size is 0.
    if (frame <= 0 || aSizeTimeCount > static_cast<std::int64_t>(aBuffer.size()) / frame)
        throw ERangeError("Range check error");
    // A range that touches no item returns 0 and leaves the buffer untouched.
    if (SearchMapItemByRangeTimeCount(aPosTimeCount, aSizeTimeCount) < 0) return 0;
    const std::int64_t end = aPosTimeCount + aSizeTimeCount;
    // Frames no item covers stay 255. Example: items [0,100) and [150,200), reading 90 to 160
    // copies frames 90–99 and 150–159 and leaves 100–149 at 255; frame 90 comes from rDataOffset +
    // 90 × frame.
    std::fill_n(aBuffer.begin(), aSizeTimeCount * frame, std::uint8_t{255});
    for (const auto& item : fMapList) {
        const std::int64_t begin = item->fTimeCount;
        const std::int64_t itemEnd = begin + item->fTimeMapItemRec.rSampleCount;
        const std::int64_t from = std::max(begin, aPosTimeCount);
        const std::int64_t to = std::min(itemEnd, end);
        if (from >= to) continue;
        const std::int64_t bytes = (to - from) * frame;
        const std::int64_t filePos = item->fTimeMapItemRec.rDataOffset + (from - begin) * frame;
        if (fFileStrm->ReadAt(filePos, aBuffer.data() + (from - aPosTimeCount) * frame, bytes) != bytes)
            throw EStreamError("Stream read error");
    }
    return aSizeTimeCount;
}

std::int64_t TkvDataFile::ReadDataByMS(MutableByteSpan aBuffer, std::int64_t aPosMs, std::int64_t aSizeMs) {
    // Milliseconds become frames with rounding: at 250 Hz, 1000 ms is 250 frames.
    const double rate = MeasFreq();
    return ReadFileData(aBuffer, RoundTo(static_cast<double>(aPosMs) * rate / 1000.0),
                        RoundTo(static_cast<double>(aSizeMs) * rate / 1000.0));
}

double TGeneralDataFile::GetMeasCoef() const {
    // A base rate of 0 gives ratio 1. Example: a 1 Hz file over a 250 Hz base gives 0.004, so base
    // count 500 maps to 2.
    return fBaseMeasFreq == 0 ? 1.0 : static_cast<double>(MeasFreq()) / fBaseMeasFreq;
}
std::int64_t TGeneralDataFile::BaseTimeCountToDataTimeCount(std::int64_t aTimeCount) const {
    return RoundTo(static_cast<double>(aTimeCount) * GetMeasCoef());
}
std::int64_t TGeneralDataFile::DataTimeCountToBaseTimeCount(std::int64_t aTimeCount) const {
    return RoundTo(CheckedFDiv(static_cast<double>(aTimeCount), GetMeasCoef()));
}
std::int64_t TGeneralDataFile::MSToDataTimeCount(std::int64_t aMs) const {
    return RoundTo(static_cast<double>(aMs) * MeasFreq() / 1000.0);
}
std::int64_t TGeneralDataFile::GetItemBaseTimeCount(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= ItemCount()) return 0;
    try {
        // A conversion that throws gives 0, as a bad index does.
        return DataTimeCountToBaseTimeCount(Item(aIndex).fTimeCount);
    } catch (const EKestrovaError&) {
        return 0;
    }
}
std::int64_t TGeneralDataFile::GetRangeTimeCount() const {
    if (fMapList.empty()) return 0;
    const TTimeMapItem& last = *fMapList.back();
    // The time just after the last item's last frame.
    return std::int64_t{last.fTimeCount} + last.fTimeMapItemRec.rSampleCount;
}
float TGeneralDataFile::GetAmpCoef(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= cMFMaxAmpCoefs) throw ERangeError("Range check error");
    const float v = fAmpCoef[static_cast<std::size_t>(aIndex)];
    // An unset coefficient of 0 is read as 1.
    return v == 0.0F ? 1.0F : v;
}

Bytes TSignedDataFile::GetChannelsBuf(std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount) {
    if (aSizeTimeCount <= 0) return {};
    Bytes r(static_cast<std::size_t>(CheckedMul(aSizeTimeCount, FrameSize())));
    // Empty when the range touches no item.
    if (ReadFileData(r, aPosTimeCount, aSizeTimeCount) == 0) return {};
    return r;
}

Bytes TSignedDataFile::GetChannelBuf(std::int32_t aChanel, std::int64_t aPosTimeCount,
                                     std::int64_t aSizeTimeCount) {
    // Channel bytes sit at aChanel × SampleSize in each frame: with 2-byte samples, channel 1 is
    // bytes 2 and 3.
    if (aChanel < 0 || aChanel >= GetChannelCount()) throw ERangeError("Range check error");
    const Bytes all = GetChannelsBuf(aPosTimeCount, aSizeTimeCount);
    const auto frame = static_cast<std::size_t>(FrameSize());
    const auto size = static_cast<std::size_t>(SampleSize());
    Bytes r;
    r.reserve(all.size() / std::max<std::size_t>(frame, 1) * size);
    for (std::size_t f = 0; f + frame <= all.size(); f += frame)
        r.insert(r.end(),
                 all.begin() + static_cast<std::ptrdiff_t>(f + static_cast<std::size_t>(aChanel) * size),
                 all.begin() + static_cast<std::ptrdiff_t>(f + static_cast<std::size_t>(aChanel + 1) * size));
    return r;
}

// Does nothing here; kinds that support slicing override it.
void TSignedDataFile::SaveSignalSlice(const std::filesystem::path&, std::int64_t, std::int64_t) {}

} // namespace kestrova
