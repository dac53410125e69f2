/*
 * Reads and writes the tags of the recording container. Each tag class decodes its body only after
 * TTag::ReadExternal has checked the shared 7-byte header, and encodes its body after
 * TTag::WriteExternal, through PrepareHeader, has written a header whose Size comes from the
 * class's GetSize. TContainer::Load reads the file header and the meta-seek, then builds each
 * listed tag through the factory and reads it at its stored position. TContainer::Store writes the
 * header tags and rewrites the meta-seek with the positions the tags recorded while being written.
 * Data blocks produce cue points as they are written or read, and TCueingData groups those points
 * into one list per data kind.
 */
#include "signal/RarOzuderArContainerTypes.h"

#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <limits>

namespace kestrova {

namespace {

// Bytes between the stream's position and its end (0 when past it).
std::int64_t BytesLeft(TStream& s) {
    // Clamped at 0 so that a caller comparing a wanted byte count against it never sees a negative
    // room.
    return std::max<std::int64_t>(0, s.GetSize() - s.GetPosition());
}

// Everything up to and including U+0020 counts as blank, so the zero padding of a fixed field is
// treated the same as spaces.
bool IsBlank(char16_t c) {
    return c <= u' ';
}

// Works on the half-open range [b, e); once b meets e, an all-blank input gives an empty string.
std::u16string Trim(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

} // namespace

// ---------------------------------------------------------------------------
// Text fields

std::string BytesToString(ByteSpan field, TFieldEncoding encoding) {
    // The field is decoded in full, padding included, and Trim removes the padding afterwards.
    const std::u16string text =
        encoding == TFieldEncoding::Utf16Be ? DecodeUtf16Be(field) : AnsiToUtf16(field);
    return Utf16ToUtf8(Trim(text));
}

void StringToBytes(const std::string& text, MutableByteSpan field, TFieldEncoding encoding) {
    // Zero-filling first means a text shorter than an earlier one leaves no trailing bytes of the
    // earlier text.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    const std::u16string u = Utf8ToUtf16(text);
    Bytes encoded;
    if (encoding == TFieldEncoding::Utf16Be) {
        // The limit is counted in UTF-16 units: a 320-byte field takes at most 160 of them, and
        // the prefix stops before a unit that would split a surrogate pair.
        const std::size_t units = Utf16PrefixLength(u, field.size() / 2);
        encoded = EncodeUtf16Be(std::u16string_view(u).substr(0, units));
    } else {
        // The ANSI text is encoded whole, and any excess is dropped by the bounded copy below.
        encoded = Utf16ToAnsi(u);
    }
    const std::size_t n = std::min(encoded.size(), field.size());
    std::copy_n(encoded.begin(), n, field.begin());
}

// ---------------------------------------------------------------------------
// TTag

TTag::TTag(TBsecTagId tagId) {
    // Only Tag is set from the id here; Size is filled in by PrepareHeader at each write.
    fHeaderRec.Magic = cTagMagic;
    fHeaderRec.Version = 1;
    fHeaderRec.Tag = tagId;
}

void TTag::ReadExternal(TStream& aInput) {
    // The position is taken before the header is consumed, so Position() points at the tag's first
    // byte and not at its body.
    const std::int64_t position = aInput.GetPosition();
    std::array<std::uint8_t, TTagHeaderRec::cSize> raw{};
    aInput.ReadBuffer(raw);
    const auto h = DecodeRecord<TTagHeaderRec>(raw);
    if (h.Magic != cTagMagic)
        throw EKestrovaError("HeaderRec.Magic <> cTagMagic " + std::to_string(h.Magic) +
                             "!=" + std::to_string(cTagMagic));
    // A header of a newer version than this class handles is refused; older or equal versions are
    // accepted.
    if (h.Version > GetCurVersion()) throw EKestrovaError("Current version not support");
    // Only a tag whose header checked out counts as loaded (a zeroed header is not).
    fPosition = position;
    fHeaderRec = h;
}

void TTag::WriteExternal(TStream& aOutput) {
    std::array<std::uint8_t, TTagHeaderRec::cSize> raw{};
    PrepareHeader(aOutput, raw);
    aOutput.WriteBuffer(raw);
}

void TTag::PrepareHeader(TStream& aOutput, MutableByteSpan out) {
    // The write position is recorded here, which is how TContainer::FillMetaMap learns where each
    // tag was written.
    fPosition = aOutput.GetPosition();
    // A header read from the bytes of another tag (reading does not compare ids) must
    // not carry that tag's id into the file.
    fHeaderRec.Magic = cTagMagic;
    fHeaderRec.Tag = TagId();
    // TClusters can report a size above 4 GiB; its high word goes into its own body, so only the
    // low word belongs here.
    fHeaderRec.Size = static_cast<std::uint32_t>(GetSize()); // the low 32 bits, by layout
    EncodeRecord(fHeaderRec, out);
}

std::int64_t TTag::GetRecSize() const {
    // Example: an ECG parameters tag has Size 122, which gives 122 - 7 = 115 body bytes. A Size
    // below 7 cannot describe even the header, so it throws instead of returning a negative
    // length.
    if (fHeaderRec.Size < TTagHeaderRec::cSize) throw ERangeError("Integer overflow");
    return static_cast<std::int64_t>(fHeaderRec.Size) - static_cast<std::int64_t>(TTagHeaderRec::cSize);
}

void TTag::ReadBody(TStream& aInput, MutableByteSpan body) const {
    // A body longer than the buffer is read only up to the buffer's size. A shorter body fills
    // only the start of the buffer, and the caller's prefilled bytes stay in the rest.
    const auto n = std::min<std::int64_t>(GetRecSize(), static_cast<std::int64_t>(body.size()));
    aInput.ReadBuffer(body.data(), n);
}

// ---------------------------------------------------------------------------
// Header tags

std::int64_t TMetaSeek::GetSize() const {
    // The cap matches what WriteExternal writes. Example: 8 entries give 7 + 1 + 8 x 9 = 80 bytes.
    const std::size_t n = std::min(fMetaMap.size(), cMaxEntries);
    return static_cast<std::int64_t>(TTagHeaderRec::cSize + 1 + TMetaSeekEntryRec::cSize * n);
}

std::vector<TMetaSeekEntryRec> TMetaSeek::EntriesByPosition() const {
    std::vector<TMetaSeekEntryRec> entries;
    entries.reserve(fMetaMap.size());
    // The map yields ids in ascending order, and stable_sort keeps that order among entries that
    // share a position.
    for (const auto& [id, pos] : fMetaMap)
        entries.push_back({id, pos});
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const TMetaSeekEntryRec& a, const TMetaSeekEntryRec& b) { return a.Position < b.Position; });
    return entries;
}

void TMetaSeek::ReadExternal(TStream& aInput) {
    TTag::ReadExternal(aInput);
    std::uint8_t count = 0;
    // The entry count is a single byte, so at most 255 entries follow.
    aInput.ReadBuffer(&count, 1);
    Bytes raw(TMetaSeekEntryRec::cSize * count);
    aInput.ReadBuffer(raw);
    for (std::size_t off = 0; off < raw.size(); off += TMetaSeekEntryRec::cSize) {
        const auto e = DecodeRecord<TMetaSeekEntryRec>(raw, off);
        // Entries are merged into the current map, and a repeated id keeps the last position read
        // for it.
        fMetaMap[e.TagId] = e.Position;
    }
}

void TMetaSeek::WriteExternal(TStream& aOutput) {
    std::vector<TMetaSeekEntryRec> entries = EntriesByPosition();
    if (entries.size() > cMaxEntries) entries.resize(cMaxEntries); // the count byte holds no more
    // The body is built before the header is written, and GetSize applies the same 255 cap, so the
    // header's Size matches the bytes that follow.
    Bytes body(1 + TMetaSeekEntryRec::cSize * entries.size());
    put_u8(body, 0, static_cast<std::uint8_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        EncodeRecord(entries[i], body, 1 + i * TMetaSeekEntryRec::cSize);
    TTag::WriteExternal(aOutput);
    aOutput.WriteBuffer(body);
}

void TEcgInfo::SetChannelCount(std::int32_t v) {
    // CheckedCast raises an error for values outside the field's range instead of truncating them,
    // as do the other setters below.
    fRec.ChannelCount = CheckedCast<std::uint8_t>(v);
}
void TEcgInfo::SetSampleRate(std::int32_t v) {
    fRec.SampleRate = CheckedCast<std::uint16_t>(v);
}
void TEcgInfo::SetEncodingMethod(std::int32_t v) {
    fRec.EncodingMethod = CheckedCast<std::uint8_t>(v);
}
void TEcgInfo::SetLeadSystem(std::int32_t v) {
    fRec.LeadSystem = CheckedCast<std::uint8_t>(v);
}
void TEcgInfo::SetReconstructionMethod(std::int32_t v) {
    fRec.ReconstructionMethod = CheckedCast<std::uint8_t>(v);
}
void TEcgInfo::SetCableCode(std::int32_t v) {
    fRec.CableCode = CheckedCast<std::uint8_t>(v);
}

float TEcgInfo::GetChannelAmplification(std::int32_t index) const {
    // The bound is the fixed array size of 20, not ChannelCount, so slots past the active channels
    // can still be read and written.
    if (index < 0 || index >= MaxChannelCount()) throw ERangeError("Range check error");
    return fRec.ChannelAmplification[static_cast<std::size_t>(index)];
}

void TEcgInfo::SetChannelAmplification(std::int32_t index, float value) {
    if (index < 0 || index >= MaxChannelCount()) throw ERangeError("Range check error");
    fRec.ChannelAmplification[static_cast<std::size_t>(index)] = value;
}

std::uint8_t TEcgInfo::GetChannelCodes(std::int32_t index) const {
    if (index < 0 || index >= MaxChannelCount()) throw ERangeError("Range check error");
    return fRec.ChannelCodes[static_cast<std::size_t>(index)];
}

void TEcgInfo::SetChannelCodes(std::int32_t index, std::uint8_t value) {
    if (index < 0 || index >= MaxChannelCount()) throw ERangeError("Range check error");
    fRec.ChannelCodes[static_cast<std::size_t>(index)] = value;
}

namespace {

// Recorder model and serial number: the field is cleared before a non-empty text so
// that a shorter text leaves nothing of the previous one behind.
template <std::size_t N> void SetAnsiField(std::array<std::uint8_t, N>& field, const std::string& text) {
    // An empty text returns early, so the previous model or serial number stays in the field.
    if (text.empty()) return;
    StringToBytes(text, field, TFieldEncoding::Ansi);
}

template <std::size_t N>
std::string GetText(const std::array<std::uint8_t, N>& field, TFieldEncoding e = TFieldEncoding::Utf16Be) {
    return BytesToString(field, e);
}

template <std::size_t N> void SetText(std::array<std::uint8_t, N>& field, const std::string& text) {
    StringToBytes(text, field, TFieldEncoding::Utf16Be);
}

} // namespace

std::string TRecorderInfo::Model() const {
    return GetText(fRec.Model, TFieldEncoding::Ansi);
}
std::string TRecorderInfo::SerialNo() const {
    return GetText(fRec.SerialNo, TFieldEncoding::Ansi);
}
void TRecorderInfo::SetModel(const std::string& text) {
    SetAnsiField(fRec.Model, text);
}
void TRecorderInfo::SetSerialNo(const std::string& text) {
    SetAnsiField(fRec.SerialNo, text);
}

TDateTime TExtendedInfo::StartDateTime() const {
    const TDateRec& d = fRec.RecordDate;
    const TTimeRec& t = fRec.RecordTime;
    // The record stores date and time separately. They are joined here, so a field outside its
    // valid range makes the whole conversion fail.
    return EncodeDateTime({d.year, d.month, d.day, t.hour, t.minute, t.second, t.msec});
}

void TExtendedInfo::SetStartDateTime(TDateTime v) {
    const TDateTimeParts p = DecodeDateTime(v);
    // Components are narrowed without a check; a year above 65535 would wrap in the 16-bit field.
    fRec.RecordDate = TDateRec{static_cast<std::uint8_t>(p.Day), static_cast<std::uint8_t>(p.Month),
                               static_cast<std::uint16_t>(p.Year)};
    fRec.RecordTime = TTimeRec{static_cast<std::uint8_t>(p.Hour), static_cast<std::uint8_t>(p.Minute),
                               static_cast<std::uint8_t>(p.Second), static_cast<std::uint16_t>(p.MSec)};
}

std::string TExtendedInfo::Comment() const {
    return GetText(fRec.Comment);
}
void TExtendedInfo::SetComment(const std::string& text) {
    SetText(fRec.Comment, text);
}
void TExtendedInfo::SetRecordPriority(std::int32_t v) {
    fRec.RecordPriority = CheckedCast<std::uint8_t>(v);
}
std::string TExtendedInfo::SenderAddress() const {
    return GetText(fRec.SenderAddress);
}
void TExtendedInfo::SetSenderAddress(const std::string& text) {
    SetText(fRec.SenderAddress, text);
}
void TExtendedInfo::SetStartCode(std::int32_t v) {
    fRec.StartCode = CheckedCast<std::uint8_t>(v);
}

TLocation TExtendedInfo::Location() const {
    return TLocation{fRec.Location.Accuracy, fRec.Location.Latitude, fRec.Location.Longitude};
}

void TExtendedInfo::SetLocation(const TLocation& v) {
    fRec.Location = TLocationRec{v.Accuracy, v.Latitude, v.Longitude};
}

std::string TPatientInfo::Name() const {
    return GetText(fRec.Name);
}
void TPatientInfo::SetName(const std::string& v) {
    SetText(fRec.Name, v);
}

TDateTime TPatientInfo::BirthDate() const {
    TDateTime r = 0;
    const TDateRec& d = fRec.BirthDate;
    // TryEncodeDate writes r only on success, and the fixed fallback date covers a zeroed record.
    if (!TryEncodeDate(d.year, d.month, d.day, r)) r = EncodeDate(1900, 1, 1);
    return r;
}

void TPatientInfo::SetBirthDate(TDateTime v) {
    const TDateTimeParts p = DecodeDateTime(v);
    fRec.BirthDate = TDateRec{static_cast<std::uint8_t>(p.Day), static_cast<std::uint8_t>(p.Month),
                              static_cast<std::uint16_t>(p.Year)};
}

void TPatientInfo::SetHeight(std::int32_t v) {
    fRec.Heigh = CheckedCast<std::uint16_t>(v);
}
void TPatientInfo::SetWeight(std::int32_t v) {
    fRec.Weigh = CheckedCast<std::uint16_t>(v);
}
std::string TPatientInfo::Address() const {
    return GetText(fRec.Address);
}
void TPatientInfo::SetAddress(const std::string& v) {
    SetText(fRec.Address, v);
}
std::string TPatientInfo::Note() const {
    return GetText(fRec.Note);
}
void TPatientInfo::SetNote(const std::string& v) {
    SetText(fRec.Note, v);
}
std::string TPatientInfo::Doctor() const {
    return GetText(fRec.Doctor);
}
void TPatientInfo::SetDoctor(const std::string& v) {
    SetText(fRec.Doctor, v);
}
std::string TPatientInfo::Organization() const {
    return GetText(fRec.Organization);
}
void TPatientInfo::SetOrganization(const std::string& v) {
    SetText(fRec.Organization, v);
}
std::string TPatientInfo::OrganizationAddress() const {
    return GetText(fRec.OrganizationAddress);
}
void TPatientInfo::SetOrganizationAddress(const std::string& v) {
    SetText(fRec.OrganizationAddress, v);
}
std::string TPatientInfo::OrganizationPhone() const {
    return GetText(fRec.OrganizationPhone);
}
void TPatientInfo::SetOrganizationPhone(const std::string& v) {
    SetText(fRec.OrganizationPhone, v);
}
std::string TPatientInfo::Phone() const {
    return GetText(fRec.Phone);
}
void TPatientInfo::SetPhone(const std::string& v) {
    SetText(fRec.Phone, v);
}
std::string TPatientInfo::Email() const {
    return GetText(fRec.Email);
}
void TPatientInfo::SetEmail(const std::string& v) {
    SetText(fRec.Email, v);
}
std::string TPatientInfo::OrganizationEmail() const {
    return GetText(fRec.OrganizationEmail);
}
void TPatientInfo::SetOrganizationEmail(const std::string& v) {
    SetText(fRec.OrganizationEmail, v);
}
std::string TPatientInfo::IdCode() const {
    return GetText(fRec.IdCode);
}
void TPatientInfo::SetIdCode(const std::string& v) {
    SetText(fRec.IdCode, v);
}
std::string TPatientInfo::Extra() const {
    return GetText(fRec.Extra);
}
void TPatientInfo::SetExtra(const std::string& v) {
    SetText(fRec.Extra, v);
}

// ---------------------------------------------------------------------------
// Data-area tag

void TClusters::ReadExternal(TStream& aInput) {
    TTag::ReadExternal(aInput);
    std::array<std::uint8_t, 4> raw{};
    aInput.ReadBuffer(raw);
    // Example: a data area of 5,000,000,000 bytes gives fSize 5,000,000,007. The header Size holds
    // the low 705,032,711 and this body holds the high word 1.
    const std::uint32_t high = get_u32le(raw, 0);
    // h x 2^32 would leave the signed 64-bit range from h = 2^31 on.
    if (high > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw ERangeError("Integer overflow");
    // fHeaderRec.Size was filled by TTag::ReadExternal just above, so the two halves come from the
    // same tag.
    fSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | fHeaderRec.Size);
}

void TClusters::WriteExternal(TStream& aOutput) {
    TTag::WriteExternal(aOutput);
    std::array<std::uint8_t, 4> raw{};
    // The low half has already gone into the header through PrepareHeader, because GetSize returns
    // the full fSize.
    put_u32le(raw, 0, static_cast<std::uint32_t>(static_cast<std::uint64_t>(fSize) >> 32));
    aOutput.WriteBuffer(raw);
}

void TClusters::ExtendSize(std::int64_t aSize) {
    if (aSize < 0) throw ERangeError("Range check error");
    // CheckedAdd raises an error rather than wrapping past the 64-bit range, so fSize never goes
    // negative.
    fSize = CheckedAdd(fSize, aSize);
}

// ---------------------------------------------------------------------------
// Data blocks

void TMultiDataBlockHeader::AddData(std::int32_t aDataId, std::int64_t aDataTime,
                                    std::int32_t aDataTimeLength, ByteSpan aData) {
    // The reserve of one more item header is already subtracted. In an empty block, 10,240 - 9 - 0
    // - 7 = 10,224 bytes are free for the first item's data.
    const std::int32_t available = GetAvailable();
    // Testing available < 0 first keeps a negative value from turning into a huge size_t in the
    // comparison.
    if (available < 0 || aData.size() > static_cast<std::size_t>(available))
        throw ERangeError("Data item of " + std::to_string(aData.size()) + " bytes does not fit the block (" +
                          std::to_string(available) + " bytes left)");
    fDataQueue.push_back(TDataBlock{aDataId, aDataTime, aDataTimeLength, Bytes(aData.begin(), aData.end())});
}

std::int32_t TMultiDataBlockHeader::GetDataSize() const {
    std::int32_t n = 0;
    for (const TDataBlock& b : fDataQueue)
        n += b.DataSize() + static_cast<std::int32_t>(TDataItemHeaderRec::cSize);
    return n;
}

std::int32_t TMultiDataBlockHeader::GetAvailable() const {
    return fCapacity - cBlockHeaderSize - GetDataSize() -
           static_cast<std::int32_t>(TDataItemHeaderRec::cSize);
}

void TMultiDataBlockHeader::Clear() {
    fDataQueue.clear();
    fCuesList.clear();
}

void TMultiDataBlockHeader::WriteExternal(TStream& aOutput) {
    std::vector<TDataItemHeaderRec> headers;
    headers.reserve(fDataQueue.size());
    // Every item header is converted before any output, so an id above 255, a time outside 32 bits
    // or data over 65,535 bytes throws with the stream untouched.
    for (const TDataBlock& b : fDataQueue)
        headers.push_back(TDataItemHeaderRec{CheckedCast<std::uint8_t>(b.DataId),
                                             CheckedCast<std::uint32_t>(b.DataTime),
                                             CheckedCast<std::uint16_t>(b.DataSize())});
    if (GetDataSize() > fCapacity - cBlockHeaderSize) throw ERangeError("Data items overflow the block");

    const std::int64_t p0 = aOutput.GetPosition();
    std::array<std::uint8_t, cBlockHeaderSize> head{};
    // GetSize returns fCapacity, so the tag header's Size is the whole block, padding included.
    // RecId follows at offset 7 in the same 9-byte buffer.
    PrepareHeader(aOutput, head);
    EncodeRecord(fMultiDataBlockHeaderRec, head, TTagHeaderRec::cSize);
    aOutput.WriteBuffer(head);
    for (std::size_t i = 0; i < fDataQueue.size(); ++i) {
        const TDataBlock& b = fDataQueue[i];
        const std::int64_t p = aOutput.GetPosition();
        std::array<std::uint8_t, TDataItemHeaderRec::cSize> raw{};
        EncodeRecord(headers[i], raw);
        aOutput.WriteBuffer(raw);
        aOutput.WriteBuffer(b.Data);
        // The cue position is that of the item header, not of its data. Cues accumulate in
        // fCuesList across writes until Clear.
        fCuesList.push_back(TCuePoint{b.DataId, static_cast<std::int32_t>(headers[i].DataTime),
                                      b.DataTimeLength, p, b.DataSize()});
    }
    const std::int64_t written = aOutput.GetPosition() - p0;
    // The block is zero-padded to its full capacity. Example: one 100-byte item writes 9 + 7 + 100
    // = 116 bytes and 10,124 zeros. The zeros make a reader see DataId 0 and stop.
    if (written < fCapacity) aOutput.WriteBuffer(Bytes(static_cast<std::size_t>(fCapacity - written), 0));
}

void TMultiDataBlockHeader::ReadExternal(TStream& aInput) {
    const std::int64_t p0 = aInput.GetPosition();
    TTag::ReadExternal(aInput);
    // Clearing here drops queued items and old cues, so the list holds only this block's items.
    Clear();
    std::array<std::uint8_t, TMultiDataBlockHeaderRec::cSize> rec{};
    aInput.ReadBuffer(rec);
    fMultiDataBlockHeaderRec = DecodeRecord<TMultiDataBlockHeaderRec>(rec);

    const auto itemHeaderSize = static_cast<std::int64_t>(TDataItemHeaderRec::cSize);
    std::int64_t taken = cBlockHeaderSize;
    // The loop continues only while another full item header fits in the block.
    while (fCapacity - taken >= itemHeaderSize) {
        const std::int64_t itemPos = aInput.GetPosition();
        std::array<std::uint8_t, TDataItemHeaderRec::cSize> raw{};
        aInput.ReadBuffer(raw);
        taken += itemHeaderSize;
        const auto h = DecodeRecord<TDataItemHeaderRec>(raw);
        // DataId 0 is the zero padding that ends the item run.
        if (h.DataId == 0) break;
        // Data running past the block would be the next block's bytes: the run ends here.
        if (h.DataSize > fCapacity - taken) break;
        TCuePoint cue{h.DataId, CheckedCast<std::int32_t>(h.DataTime), 0, itemPos, h.DataSize};
        const std::int64_t dataPos = itemPos + itemHeaderSize;
        // The stream stands at the item's data here. The callback may read it and fill in fields
        // such as CueTimeLength, which starts at 0.
        if (fOnDataRead) fOnDataRead(aInput, cue);
        fCuesList.push_back(cue);
        taken += h.DataSize;
        // The position is reset whatever the callback consumed, so the next item header is found
        // at dataPos + DataSize.
        aInput.SetPosition(dataPos + h.DataSize);
    }
    // Reading always ends on the block boundary, however many items were found, so block k + 1
    // starts right after.
    aInput.SetPosition(p0 + fCapacity);
}

std::int32_t DataItemTimeLength(std::int32_t aDataId, std::int32_t aDataSize, std::int32_t aChannelCount,
                                std::int32_t aReconstructionMethod) {
    switch (aDataId) {
    case diEcg:
        // A file still being recorded has no channel count yet.
        if (aChannelCount <= 0) return 0;
        if (aReconstructionMethod == rmAdpcm)
            return std::max(0, 2 * (aDataSize - 4 * aChannelCount) / aChannelCount);
        // Two bytes per sample per channel: 1,200 bytes over 3 channels give 200 frames.
        return aDataSize / (2 * aChannelCount);
    case diResp:
    case diBattery:
        return aDataSize / 2;
    case diButton:
        return 1;
    case diElQuality:
        // Electrode-quality items are counted in units of 9 bytes.
        return aDataSize / 9;
    default:
        return 0;
    }
}

std::int32_t ReadDataItemTimeLength(TStream& aInput, const TCuePoint& aCuePoint, std::int32_t aChannelCount,
                                    std::int32_t aReconstructionMethod) {
    if (aCuePoint.DataType != diBeat)
        return DataItemTimeLength(aCuePoint.DataType, aCuePoint.DataSize, aChannelCount,
                                  aReconstructionMethod);
    const auto entry = static_cast<std::int32_t>(TBeatItemRec::cSize);
    // An item shorter than one beat entry has no last beat to read.
    if (aCuePoint.DataSize < entry) return 0;
    // The seek moves relative to the item's data to the start of the last whole entry. With 18
    // bytes it skips (3 - 1) x 6 = 12 bytes, and any partial trailing bytes are ignored.
    aInput.Seek((aCuePoint.DataSize / entry - 1) * entry, TSeekOrigin::soCurrent);
    std::array<std::uint8_t, TBeatItemRec::cSize> raw{};
    aInput.ReadBuffer(raw);
    // The sum is formed in 64 bits so that an Offset of 0xFFFFFFFF does not wrap before
    // CheckedCast rejects it.
    return CheckedCast<std::int32_t>(static_cast<std::int64_t>(DecodeRecord<TBeatItemRec>(raw).Offset) + 1);
}

// ---------------------------------------------------------------------------
// Cue lists and cue index

TCues::TCues(std::int32_t aDataType) : TTag(cTagId) {
    // A kind above 255 throws here, because the header stores it in one byte.
    fCuesHeaderRec.DataType = CheckedCast<std::uint8_t>(aDataType);
}

std::int64_t TCues::GetSize() const {
    // Example: 3 cues give 7 + 6 + 3 x 16 = 61 bytes.
    return static_cast<std::int64_t>(TTagHeaderRec::cSize + TCuesHeaderRec::cSize +
                                     TCueEntryRec::cSize * fCuesList.size());
}

bool TCues::AddCue(const TCuePoint& aCuePoint) {
    // A point of another kind is rejected, and the false return lets a caller notice.
    if (aCuePoint.DataType != DataType()) return false;
    fCuesList.push_back(aCuePoint);
    return true;
}

void TCues::ReadExternal(TStream& aInput) {
    TTag::ReadExternal(aInput);
    std::array<std::uint8_t, TCuesHeaderRec::cSize> raw{};
    aInput.ReadBuffer(raw);
    fCuesHeaderRec = DecodeRecord<TCuesHeaderRec>(raw);
    fCuesList.clear();
    // The count must agree with the tag's own size and with what the stream holds.
    const std::uint64_t bytes = std::uint64_t{fCuesHeaderRec.CuesCount} * TCueEntryRec::cSize;
    // Room is what the tag's Size leaves after the 13 bytes of tag and cue headers.
    const std::int64_t room = static_cast<std::int64_t>(fHeaderRec.Size) -
                              static_cast<std::int64_t>(TTagHeaderRec::cSize + TCuesHeaderRec::cSize);
    if (room < 0 || bytes > static_cast<std::uint64_t>(room) ||
        bytes > static_cast<std::uint64_t>(BytesLeft(aInput)))
        throw EStreamError("Cue list of " + std::to_string(fCuesHeaderRec.CuesCount) +
                           " entries runs past its tag or the stream");
    Bytes entries(static_cast<std::size_t>(bytes));
    aInput.ReadBuffer(entries);
    fCuesList.reserve(fCuesHeaderRec.CuesCount);
    for (std::size_t off = 0; off < entries.size(); off += TCueEntryRec::cSize) {
        const auto e = DecodeRecord<TCueEntryRec>(entries, off);
        // Positions are stored signed, and a negative one could not address the file.
        if (e.CuePosition < 0) throw ERangeError("Range check error");
        // DataSize is unknown from the index and stays 0.
        fCuesList.push_back(TCuePoint{DataType(), CheckedCast<std::int32_t>(e.CueTime),
                                      CheckedCast<std::int32_t>(e.CueTimeLength), e.CuePosition, 0});
    }
}

Bytes TCues::EncodeBody() const {
    Bytes body(TCuesHeaderRec::cSize + TCueEntryRec::cSize * fCuesList.size());
    // The written Offset is always 13, wherever the first entry's actual offset was in a file that
    // was read.
    const TCuesHeaderRec header{static_cast<std::uint8_t>(TTagHeaderRec::cSize + TCuesHeaderRec::cSize),
                                fCuesHeaderRec.DataType, CheckedCast<std::uint32_t>(fCuesList.size())};
    EncodeRecord(header, body);
    std::size_t off = TCuesHeaderRec::cSize;
    for (const TCuePoint& c : fCuesList) {
        const TCueEntryRec e{CheckedCast<std::uint32_t>(c.CueTime),
                             CheckedCast<std::uint32_t>(c.CueTimeLength), c.CuePosition};
        EncodeRecord(e, body, off);
        off += TCueEntryRec::cSize;
    }
    return body;
}

void TCues::WriteEncoded(TStream& aOutput, ByteSpan body) {
    // The count is kept in step with the list before the header goes out, although EncodeBody
    // carries its own copy.
    fCuesHeaderRec.CuesCount = static_cast<std::uint32_t>(fCuesList.size());
    TTag::WriteExternal(aOutput);
    aOutput.WriteBuffer(body);
}

void TCues::WriteExternal(TStream& aOutput) {
    WriteEncoded(aOutput, EncodeBody());
}

void TCueingData::AddCues(const TCuePointList& aCues) {
    for (const TCuePoint& c : aCues) {
        // A kind above 255 throws before its list is created or touched.
        const auto kind = CheckedCast<std::uint8_t>(c.DataType);
        std::unique_ptr<TCues>& list = fCuesMap[kind];
        // Lists are created on first use, so the map holds only kinds that have points.
        if (!list) list = std::make_unique<TCues>(kind);
        list->AddCue(c);
    }
}

TCues* TCueingData::CuesByType(std::int32_t aType) const {
    if (aType < 0 || aType > 255) return nullptr;
    const auto it = fCuesMap.find(static_cast<std::uint8_t>(aType));
    return it == fCuesMap.end() ? nullptr : it->second.get();
}

void TCueingData::ReadExternal(TStream& aInput) {
    TTag::ReadExternal(aInput);
    std::uint8_t count = 0;
    aInput.ReadBuffer(&count, 1);
    for (unsigned i = 0; i < count; ++i) {
        auto cues = std::make_unique<TCues>();
        cues->ReadExternal(aInput);
        // A second list of the same kind replaces the first; the map keeps one list per kind.
        const auto kind = static_cast<std::uint8_t>(cues->DataType());
        fCuesMap[kind] = std::move(cues);
    }
}

void TCueingData::WriteExternal(TStream& aOutput) {
    // Every list is checked before the first byte goes out.
    const auto count = CheckedCast<std::uint8_t>(fCuesMap.size());
    std::vector<Bytes> bodies;
    bodies.reserve(fCuesMap.size());
    for (const auto& [kind, cues] : fCuesMap)
        bodies.push_back(cues->EncodeBody());
    TTag::WriteExternal(aOutput);
    aOutput.WriteBuffer(&count, 1);
    std::size_t i = 0;
    for (auto& [kind, cues] : fCuesMap)
        cues->WriteEncoded(aOutput, bodies[i++]);
}

// ---------------------------------------------------------------------------
// Conclusion

std::int64_t TAdditionalInfo::GetSize() const {
    // Size counts UTF-16 units, matching what WriteExternal encodes. Example: a 6-unit text gives
    // 7 + 4 + 12 = 23.
    return static_cast<std::int64_t>(TTagHeaderRec::cSize + 4 + 2 * Utf8ToUtf16(fConclusion).size());
}

void TAdditionalInfo::ReadExternal(TStream& aInput) {
    TTag::ReadExternal(aInput);
    std::array<std::uint8_t, 4> raw{};
    aInput.ReadBuffer(raw);
    const std::uint32_t n = get_u32le(raw, 0);
    // Counts above the int32 range are refused, which also keeps 2 x n within the checks below.
    if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw ERangeError("Integer overflow");
    // An empty conclusion on file leaves the current text unchanged.
    if (n == 0) return;
    // The count is checked against the bytes left in the stream, so a damaged count never
    // allocates a large buffer.
    if (2 * std::int64_t{n} > BytesLeft(aInput)) throw EStreamError("Stream read error");
    Bytes text(2 * std::size_t{n});
    aInput.ReadBuffer(text);
    fConclusion = BytesToString(text, TFieldEncoding::Utf16Be);
}

void TAdditionalInfo::WriteExternal(TStream& aOutput) {
    const std::u16string u = Utf8ToUtf16(fConclusion);
    // The count is written little-endian, but the text itself is big-endian UTF-16.
    const auto n = CheckedCast<std::uint32_t>(u.size());
    Bytes body(4);
    put_u32le(body, 0, n);
    const Bytes text = EncodeUtf16Be(u);
    body.insert(body.end(), text.begin(), text.end());
    TTag::WriteExternal(aOutput);
    aOutput.WriteBuffer(body);
}

// ---------------------------------------------------------------------------
// Factory and container

std::unique_ptr<TTag> TTagFactory::BuildTag(TBsecTagId aTagId) const {
    const auto it = fTagsClasses.find(aTagId);
    // The registered function builds a fresh tag on each call. Ids not registered, such as the
    // data block and cue list, yield null.
    return it == fTagsClasses.end() ? nullptr : it->second();
}

TTagFactory& TagFactory() {
    // The function-local static is initialised once on first call, and C++ makes that
    // initialisation thread-safe.
    static TTagFactory factory = [] {
        TTagFactory f;
        f.AddTag<TEcgInfo>();
        f.AddTag<TRecorderInfo>();
        f.AddTag<TExtendedInfo>();
        f.AddTag<TPatientInfo>();
        f.AddTag<TDataPresence>();
        f.AddTag<TClusters>();
        f.AddTag<TCueingData>();
        f.AddTag<TAdditionalInfo>();
        return f;
    }();
    return factory;
}

void TContainer::Clear() {
    fTags.clear();
    fHeaderIsLoad = false;
}

TTag* TContainer::FindTag(TBsecTagId aTagId) const {
    // The search is linear and returns the first tag with the id; BuildTEG keeps ids unique in the
    // list.
    for (const auto& t : fTags)
        if (t->TagId() == aTagId) return t.get();
    return nullptr;
}

TTag* TContainer::BuildTEG(TBsecTagId aTagId) {
    if (TTag* t = FindTag(aTagId)) return t;
    std::unique_ptr<TTag> t = TagFactory().BuildTag(aTagId);
    // Unknown ids add nothing to fTags, so Load can skip meta-seek entries it cannot build.
    if (!t) return nullptr;
    fTags.push_back(std::move(t));
    return fTags.back().get();
}

void TContainer::FillMetaMap() {
    // The meta-seek itself is not in fTags, so it never lists itself. Tags not yet written carry
    // position 0.
    for (const auto& t : fTags)
        fMetaSeek.MetaMap()[t->TagId()] = t->Position();
}

void TContainer::Store(TStream& aOutput) {
    aOutput.SetPosition(0);
    // The file header goes out as it stands, with the defaults of a new container or the fields
    // Load read.
    aOutput.WriteBuffer(EncodeRecord(fFileHeaderRec));
    // Final entry count first, so that the header tags land where the second pass says.
    FillMetaMap();
    fMetaSeek.WriteExternal(aOutput);
    TTag* clusters = nullptr;
    for (const auto& t : fTags) {
        // The data-area tag is held back and written after every header tag, whatever its place in
        // fTags.
        if (t->IsClusters())
            clusters = t.get();
        else if (t->IsHeader())
            t->WriteExternal(aOutput);
    }
    if (clusters) clusters->WriteExternal(aOutput);
    // Rewinding to just past the file header overwrites the first meta-seek in place with the
    // positions gathered while writing. The entry count is unchanged, so the size is unchanged.
    aOutput.SetPosition(static_cast<std::int64_t>(TFileHeaderRec::cSize));
    FillMetaMap();
    fMetaSeek.WriteExternal(aOutput);
}

void TContainer::StoreAdditional(TStream& aOutput) {
    // The additional tags go past everything already in the stream. Their recorded positions then
    // reach the meta-seek through Store's FillMetaMap.
    aOutput.Seek(0, TSeekOrigin::soEnd);
    for (const auto& t : fTags)
        if (t->IsAdditional()) t->WriteExternal(aOutput);
    Store(aOutput);
}

void TContainer::Load(TStream& aInput) {
    aInput.SetPosition(0);
    Bytes raw = aInput.ReadBytes(TFileHeaderRec::cSize);
    // Decoding goes ahead on a short read, with the missing bytes zero-filled. A bad sign is
    // therefore reported ahead of the short read.
    const bool complete = raw.size() == TFileHeaderRec::cSize;
    raw.resize(TFileHeaderRec::cSize);
    const auto header = DecodeRecord<TFileHeaderRec>(raw);
    if (!header.SignIsValid()) throw EKestrovaError("File Sign Corrupted");
    if (!complete) throw EStreamError("Stream read error");
    fFileHeaderRec = header;

    aInput.SetPosition(static_cast<std::int64_t>(TFileHeaderRec::cSize));
    fMetaSeek.ReadExternal(aInput);
    // Reading in ascending position order means the stream is left after the last tag read.
    for (const TMetaSeekEntryRec& e : fMetaSeek.EntriesByPosition()) {
        TTag* t = BuildTEG(e.TagId);
        if (!t) continue;
        // The data-area tag marks the header as loaded as soon as it is listed, even at position 0
        // or if its read fails below.
        if (t->IsClusters()) fHeaderIsLoad = true;
        // An entry at position 0 still creates its tag, but the tag stays unread with its
        // defaults.
        if (e.Position == 0) continue;
        try {
            // Each read starts from its own SetPosition, so a failed read does not shift the next
            // tag.
            aInput.SetPosition(e.Position);
            t->ReadExternal(aInput);
        } catch (const std::exception&) {
            // A damaged tag keeps what it had; the others still load.
        }
    }
}

} // namespace kestrova
