#pragma once
// The .zar recording container: a 15-byte file header, a meta-seek tag mapping tag
// ids to file positions, header tags, 10,240-byte data blocks, and at the end a cue
// index and the conclusion. Every tag starts with the same 7-byte tag header.
// All layouts are little-endian and packed; texts are fixed-size zero-filled fields.

#include "base/ByteOrder.h"
#include "base/DateTime.h"
#include "base/Stream.h"
#include "base/WireRecord.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kestrova {

// ---------------------------------------------------------------------------
// Ids

inline constexpr std::uint8_t cTagMagic = 38;

// Tag ids (TBsecTagId).
using TBsecTagId = std::uint8_t;
inline constexpr TBsecTagId tiMetaSeek = 2;
inline constexpr TBsecTagId tiDataPresence = 4;
inline constexpr TBsecTagId tiEcgInfo = 5;
inline constexpr TBsecTagId tiRecorderInfo = 6;
inline constexpr TBsecTagId tiExtendedInfo = 7;
inline constexpr TBsecTagId tiPatientInfo = 8;
inline constexpr TBsecTagId tiClusters = 0x20;
inline constexpr TBsecTagId tiMultiDataBlock = 0x21;
inline constexpr TBsecTagId tiCueingData = 0x25;
inline constexpr TBsecTagId tiCues = 0x26;
inline constexpr TBsecTagId tiAdditionalInfo = 0x30;

// Kinds of data items inside a data block.
enum TBsecDataId : std::uint8_t {
    diEcg = 32,
    diResp = 33,
    diBattery = 37,
    diButton = 38,
    diElQuality = 39,
    diBeat = 41,
};

// ECG storage methods of the ECG parameters tag.
inline constexpr std::int32_t rmDirect = 0;
inline constexpr std::int32_t rmIiiAvDrop = 1;
inline constexpr std::int32_t rmAdpcm = 2;

// ---------------------------------------------------------------------------
// Fixed records. Each lists its fields once (Fields(), in layout order), which reads
// and writes it through base/WireRecord.h; its stated size is checked against that list.

struct TFileHeaderRec {
    static constexpr std::size_t cSize = 15;
    std::array<std::uint8_t, 4> Sign{'B', 'S', 'E', 'C'};
    std::uint8_t HeaderSize = 15;
    std::uint16_t Version = 1;
    std::int64_t MetaseekOffset = 15;

    static constexpr auto Fields() {
        using R = TFileHeaderRec;
        return std::tuple{&R::Sign, &R::HeaderSize, &R::Version, &R::MetaseekOffset};
    }
    bool SignIsValid() const { return Sign == std::array<std::uint8_t, 4>{'B', 'S', 'E', 'C'}; }
};
static_assert(RecordSize<TFileHeaderRec>() == TFileHeaderRec::cSize);

struct TTagHeaderRec {
    static constexpr std::size_t cSize = 7;
    std::uint8_t Magic = 0;
    std::uint8_t Tag = 0;
    std::uint8_t Version = 0;
    std::uint32_t Size = 0;

    static constexpr auto Fields() {
        using R = TTagHeaderRec;
        return std::tuple{&R::Magic, &R::Tag, &R::Version, &R::Size};
    }
};
static_assert(RecordSize<TTagHeaderRec>() == TTagHeaderRec::cSize);

struct TMetaSeekEntryRec {
    static constexpr std::size_t cSize = 9;
    std::uint8_t TagId = 0;
    std::int64_t Position = 0;

    static constexpr auto Fields() {
        return std::tuple{&TMetaSeekEntryRec::TagId, &TMetaSeekEntryRec::Position};
    }
};
static_assert(RecordSize<TMetaSeekEntryRec>() == TMetaSeekEntryRec::cSize);

// TDateRec (day, month, year; 4 bytes) is base/DateTime.h's, shared with the recorder's records.

struct TTimeRec {
    static constexpr std::size_t cSize = 5;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint16_t msec = 0;

    static constexpr auto Fields() {
        using R = TTimeRec;
        return std::tuple{&R::hour, &R::minute, &R::second, &R::msec};
    }
};
static_assert(RecordSize<TTimeRec>() == TTimeRec::cSize);

// The packed file form of a location; TLocation is its in-memory form.
struct TLocationRec {
    static constexpr std::size_t cSize = 20;
    float Accuracy = 0;
    double Latitude = 0;
    double Longitude = 0;

    static constexpr auto Fields() {
        using R = TLocationRec;
        return std::tuple{&R::Accuracy, &R::Latitude, &R::Longitude};
    }
};
static_assert(RecordSize<TLocationRec>() == TLocationRec::cSize);

// A location in memory. Where a record carries it in this form (the companion library's
// info record) it takes 24 bytes: Accuracy, 4 bytes of alignment, Latitude, Longitude.
struct TLocation {
    static constexpr std::size_t cSize = 24;
    float Accuracy = 0;
    double Latitude = 0;
    double Longitude = 0;

    static constexpr auto Fields() {
        using R = TLocation;
        return std::tuple{&R::Accuracy, cReserved<4>, &R::Latitude, &R::Longitude};
    }
    friend bool operator==(const TLocation&, const TLocation&) = default;
};
static_assert(RecordSize<TLocation>() == TLocation::cSize);

struct TDataPresenceRec {
    static constexpr std::size_t cSize = 10;
    std::uint8_t ECGPresence = 0, BPPresence = 0, ReSpPresence = 0, SpO2Presence = 0, AAPresence = 0,
                 PMPresence = 0, ElectrodesQualityPresence = 0, BatPresence = 0, DicPresence = 0,
                 ButtonPresence = 0;

    static constexpr auto Fields() {
        using R = TDataPresenceRec;
        return std::tuple{&R::ECGPresence,
                          &R::BPPresence,
                          &R::ReSpPresence,
                          &R::SpO2Presence,
                          &R::AAPresence,
                          &R::PMPresence,
                          &R::ElectrodesQualityPresence,
                          &R::BatPresence,
                          &R::DicPresence,
                          &R::ButtonPresence};
    }
};
static_assert(RecordSize<TDataPresenceRec>() == TDataPresenceRec::cSize);

struct TEcgInfoRec {
    static constexpr std::size_t cSize = 115;
    static constexpr std::size_t cMaxChannels = 20;
    std::uint16_t SampleRate = 0;
    std::uint8_t ChannelCount = 0;
    std::uint8_t EncodingMethod = 0;
    std::uint32_t UnitsPermVNumerator = 0;
    std::uint32_t UnitsPermVDenominator = 0;
    std::array<float, cMaxChannels> ChannelAmplification{};
    std::array<std::uint8_t, cMaxChannels> ChannelCodes{};
    std::uint8_t LeadSystem = 0;
    std::uint8_t ReconstructionMethod = 0;
    std::uint8_t CableCode = 0;

    static constexpr auto Fields() {
        using R = TEcgInfoRec;
        return std::tuple{&R::SampleRate,
                          &R::ChannelCount,
                          &R::EncodingMethod,
                          &R::UnitsPermVNumerator,
                          &R::UnitsPermVDenominator,
                          &R::ChannelAmplification,
                          &R::ChannelCodes,
                          &R::LeadSystem,
                          &R::ReconstructionMethod,
                          &R::CableCode};
    }
};
static_assert(RecordSize<TEcgInfoRec>() == TEcgInfoRec::cSize);

struct TRecorderInfoRec {
    static constexpr std::size_t cSize = 172;
    std::array<std::uint8_t, 82> Model{};
    std::array<std::uint8_t, 82> SerialNo{};
    std::int64_t FirmwareVerion = 0;

    static constexpr auto Fields() {
        using R = TRecorderInfoRec;
        return std::tuple{&R::Model, &R::SerialNo, &R::FirmwareVerion};
    }
};
static_assert(RecordSize<TRecorderInfoRec>() == TRecorderInfoRec::cSize);

struct TExtendedInfoRec {
    static constexpr std::size_t cSize = 878;
    TDateRec RecordDate;
    TTimeRec RecordTime;
    std::array<std::uint8_t, 512> Comment{};
    std::uint64_t RecordId = 0;
    std::uint8_t StopStatus = 0;
    std::int32_t SpecifiedDuration = 0;
    std::uint8_t RecordPriority = 0;
    std::array<std::uint8_t, 320> SenderAddress{};
    TLocationRec Location;
    std::uint8_t StartCode = 0;
    std::uint16_t Flip = 0;

    static constexpr auto Fields() {
        using R = TExtendedInfoRec;
        return std::tuple{&R::RecordDate,     &R::RecordTime,    &R::Comment,
                          &R::RecordId,       &R::StopStatus,    &R::SpecifiedDuration,
                          &R::RecordPriority, &R::SenderAddress, &R::Location,
                          &R::StartCode,      &R::Flip};
    }
};
static_assert(RecordSize<TExtendedInfoRec>() == TExtendedInfoRec::cSize);

// The container's patient record (the recorder protocol has its own of the same name).
struct TPatientInfoRec {
    static constexpr std::size_t cSize = 3653;
    std::array<std::uint8_t, 320> Name{};
    TDateRec BirthDate;
    std::uint8_t Gender = 0;
    std::uint16_t Heigh = 0;
    std::uint16_t Weigh = 0;
    std::array<std::uint8_t, 1024> Note{};
    std::array<std::uint8_t, 100> IdCode{};
    std::array<std::uint8_t, 320> Address{};
    std::array<std::uint8_t, 60> Phone{};
    std::array<std::uint8_t, 160> Doctor{};
    std::array<std::uint8_t, 320> Organization{};
    std::array<std::uint8_t, 320> OrganizationAddress{};
    std::array<std::uint8_t, 60> OrganizationPhone{};
    std::array<std::uint8_t, 320> Extra{};
    std::array<std::uint8_t, 320> Email{};
    std::array<std::uint8_t, 320> OrganizationEmail{};

    static constexpr auto Fields() {
        using R = TPatientInfoRec;
        return std::tuple{&R::Name,
                          &R::BirthDate,
                          &R::Gender,
                          &R::Heigh,
                          &R::Weigh,
                          &R::Note,
                          &R::IdCode,
                          &R::Address,
                          &R::Phone,
                          &R::Doctor,
                          &R::Organization,
                          &R::OrganizationAddress,
                          &R::OrganizationPhone,
                          &R::Extra,
                          &R::Email,
                          &R::OrganizationEmail};
    }
};
static_assert(RecordSize<TPatientInfoRec>() == TPatientInfoRec::cSize);

struct TMultiDataBlockHeaderRec {
    static constexpr std::size_t cSize = 2;
    std::uint16_t RecId = 0;

    static constexpr auto Fields() { return std::tuple{&TMultiDataBlockHeaderRec::RecId}; }
};
static_assert(RecordSize<TMultiDataBlockHeaderRec>() == TMultiDataBlockHeaderRec::cSize);

struct TDataItemHeaderRec {
    static constexpr std::size_t cSize = 7;
    std::uint8_t DataId = 0;
    std::uint32_t DataTime = 0;
    std::uint16_t DataSize = 0;

    static constexpr auto Fields() {
        using R = TDataItemHeaderRec;
        return std::tuple{&R::DataId, &R::DataTime, &R::DataSize};
    }
};
static_assert(RecordSize<TDataItemHeaderRec>() == TDataItemHeaderRec::cSize);

// One beat inside a beat item: milliseconds from the item's DataTime, heart rate.
struct TBeatItemRec {
    static constexpr std::size_t cSize = 6;
    std::uint32_t Offset = 0;
    std::uint16_t Hr = 0;

    static constexpr auto Fields() { return std::tuple{&TBeatItemRec::Offset, &TBeatItemRec::Hr}; }
};
static_assert(RecordSize<TBeatItemRec>() == TBeatItemRec::cSize);

struct TCuesHeaderRec {
    static constexpr std::size_t cSize = 6;
    std::uint8_t Offset = 13; // first entry's offset from the tag start
    std::uint8_t DataType = 0;
    std::uint32_t CuesCount = 0;

    static constexpr auto Fields() {
        using R = TCuesHeaderRec;
        return std::tuple{&R::Offset, &R::DataType, &R::CuesCount};
    }
};
static_assert(RecordSize<TCuesHeaderRec>() == TCuesHeaderRec::cSize);

struct TCueEntryRec {
    static constexpr std::size_t cSize = 16;
    std::uint32_t CueTime = 0;
    std::uint32_t CueTimeLength = 0;
    std::int64_t CuePosition = 0;

    static constexpr auto Fields() {
        using R = TCueEntryRec;
        return std::tuple{&R::CueTime, &R::CueTimeLength, &R::CuePosition};
    }
};
static_assert(RecordSize<TCueEntryRec>() == TCueEntryRec::cSize);

// One data item as the cue index and the readers see it. Positions are 64-bit so
// that recordings over 2 GiB keep working.
struct TCuePoint {
    std::int32_t DataType = 0;
    std::int32_t CueTime = 0;
    std::int32_t CueTimeLength = 0;
    std::int64_t CuePosition = 0; // the item's 7-byte header
    std::int32_t DataSize = 0;
    friend bool operator==(const TCuePoint&, const TCuePoint&) = default;
};
using TCuePointList = std::vector<TCuePoint>;

// ---------------------------------------------------------------------------
// Text fields

enum class TFieldEncoding { Utf16Be, Ansi };

// Decodes a fixed field and trims leading and trailing characters up to the space
// (which drops the zero padding). Unpaired surrogates become U+FFFD.
std::string BytesToString(ByteSpan field, TFieldEncoding encoding);
// Zero-fills the field, then copies as much of the encoded text as fits; UTF-16 text
// is never cut between the halves of a surrogate pair.
void StringToBytes(const std::string& text, MutableByteSpan field, TFieldEncoding encoding);

// ---------------------------------------------------------------------------
// Tags

class TTag {
public:
    TTag(const TTag&) = delete;
    TTag& operator=(const TTag&) = delete;
    virtual ~TTag() = default;

    virtual std::uint8_t GetCurVersion() const { return 1; }
    virtual std::int64_t GetSize() const { return fHeaderRec.Size; }
    virtual bool IsHeader() const { return true; }
    virtual bool IsClusters() const { return false; }
    virtual bool IsAdditional() const { return false; }
    virtual TBsecTagId TagId() const = 0;
    // Reads and checks the tag header at the stream's position, then the body. The tag
    // counts as loaded (Position) only once its header checked out.
    virtual void ReadExternal(TStream& aInput);
    // Writes the tag header (Size from GetSize) at the stream's position, then the body.
    virtual void WriteExternal(TStream& aOutput);

    bool GetLoaded() const { return fPosition > 0; }
    bool Loaded() const { return GetLoaded(); }
    std::int64_t GetRecSize() const; // Size - 7; ERangeError below 7
    static constexpr std::int64_t GetTagHeaderSize() { return TTagHeaderRec::cSize; }
    std::int64_t Position() const { return fPosition; }
    const TTagHeaderRec& HeaderRec() const { return fHeaderRec; }

protected:
    explicit TTag(TBsecTagId tagId);
    // Remembers the position, sets Size from GetSize and encodes the header into out.
    void PrepareHeader(TStream& aOutput, MutableByteSpan out);
    // Reads min(Size - 7, body size) bytes over the start of body; the rest stays.
    void ReadBody(TStream& aInput, MutableByteSpan body) const;

    TTagHeaderRec fHeaderRec;
    std::int64_t fPosition = 0;
};

// A header tag with one fixed-size body record.
template <typename Rec, TBsecTagId Id> class TFixedBodyTag : public TTag {
public:
    static constexpr TBsecTagId cTagId = Id;
    TBsecTagId TagId() const override { return Id; }
    std::int64_t GetSize() const override { return TTagHeaderRec::cSize + Rec::cSize; }
    void ReadExternal(TStream& aInput) override {
        TTag::ReadExternal(aInput);
        // A body shorter than the record leaves the rest of the record as it was.
        std::array<std::uint8_t, Rec::cSize> body{};
        EncodeRecord(fRec, body);
        ReadBody(aInput, body);
        fRec = DecodeRecord<Rec>(body);
    }
    void WriteExternal(TStream& aOutput) override {
        TTag::WriteExternal(aOutput);
        aOutput.WriteBuffer(RecordBytes());
    }
    const Rec& Record() const { return fRec; }
    // The body as the file holds it.
    Bytes RecordBytes() const { return EncodeRecord(fRec); }

protected:
    TFixedBodyTag() : TTag(Id) {}
    Rec fRec;
};

class TMetaSeek : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiMetaSeek;
    static constexpr std::size_t cMaxEntries = 255;
    TMetaSeek() : TTag(cTagId) {}
    TBsecTagId TagId() const override { return cTagId; }
    std::int64_t GetSize() const override;
    void ReadExternal(TStream& aInput) override;
    // Entries go out in ascending order of position.
    void WriteExternal(TStream& aOutput) override;

    std::map<std::uint8_t, std::int64_t>& MetaMap() { return fMetaMap; }
    const std::map<std::uint8_t, std::int64_t>& MetaMap() const { return fMetaMap; }
    // The map's entries in ascending order of position (then id).
    std::vector<TMetaSeekEntryRec> EntriesByPosition() const;

private:
    std::map<std::uint8_t, std::int64_t> fMetaMap;
};

class TDataPresence : public TFixedBodyTag<TDataPresenceRec, tiDataPresence> {
public:
    bool ECGPresence() const { return fRec.ECGPresence != 0; }
    bool ReSpPresence() const { return fRec.ReSpPresence != 0; }
    bool AAPresence() const { return fRec.AAPresence != 0; }
    void SetECGPresence(bool v) { fRec.ECGPresence = v ? 1 : 0; }
    void SetReSpPresence(bool v) { fRec.ReSpPresence = v ? 1 : 0; }
    void SetAAPresence(bool v) { fRec.AAPresence = v ? 1 : 0; }
};

class TEcgInfo : public TFixedBodyTag<TEcgInfoRec, tiEcgInfo> {
public:
    static constexpr std::int32_t MaxChannelCount() { return TEcgInfoRec::cMaxChannels; }

    std::int32_t ChannelCount() const { return fRec.ChannelCount; }
    std::int32_t SampleRate() const { return fRec.SampleRate; }
    std::int32_t EncodingMethod() const { return fRec.EncodingMethod; }
    std::uint32_t UnitsPermVNumerator() const { return fRec.UnitsPermVNumerator; }
    std::uint32_t UnitsPermVDenominator() const { return fRec.UnitsPermVDenominator; }
    std::int32_t LeadSystem() const { return fRec.LeadSystem; }
    std::int32_t ReconstructionMethod() const { return fRec.ReconstructionMethod; }
    std::int32_t CableCode() const { return fRec.CableCode; }
    // ERangeError when the value does not fit its byte or word field.
    void SetChannelCount(std::int32_t v);
    void SetSampleRate(std::int32_t v);
    void SetEncodingMethod(std::int32_t v);
    void SetUnitsPermVNumerator(std::uint32_t v) { fRec.UnitsPermVNumerator = v; }
    void SetUnitsPermVDenominator(std::uint32_t v) { fRec.UnitsPermVDenominator = v; }
    void SetLeadSystem(std::int32_t v);
    void SetReconstructionMethod(std::int32_t v);
    void SetCableCode(std::int32_t v);
    // Indexes 0..19; ERangeError outside.
    float GetChannelAmplification(std::int32_t index) const;
    void SetChannelAmplification(std::int32_t index, float value);
    std::uint8_t GetChannelCodes(std::int32_t index) const;
    void SetChannelCodes(std::int32_t index, std::uint8_t value);
};

class TRecorderInfo : public TFixedBodyTag<TRecorderInfoRec, tiRecorderInfo> {
public:
    std::string Model() const;
    std::string SerialNo() const;
    std::int64_t FirmwareVersion() const { return fRec.FirmwareVerion; }
    // Windows-1251 text; an empty text leaves the field as it is.
    void SetModel(const std::string& text);
    void SetSerialNo(const std::string& text);
    void SetFirmwareVersion(std::int64_t v) { fRec.FirmwareVerion = v; }
};

class TExtendedInfo : public TFixedBodyTag<TExtendedInfoRec, tiExtendedInfo> {
public:
    // EConvertError when the stored date or time is not valid.
    TDateTime StartDateTime() const;
    void SetStartDateTime(TDateTime v);
    std::uint64_t RecordId() const { return fRec.RecordId; }
    void SetRecordId(std::uint64_t v) { fRec.RecordId = v; }
    std::string Comment() const;
    void SetComment(const std::string& text);
    std::uint8_t StopStatus() const { return fRec.StopStatus; }
    void SetStopStatus(std::uint8_t v) { fRec.StopStatus = v; }
    std::int32_t SpecifiedDuration() const { return fRec.SpecifiedDuration; }
    void SetSpecifiedDuration(std::int32_t v) { fRec.SpecifiedDuration = v; }
    std::int32_t RecordPriority() const { return fRec.RecordPriority; }
    void SetRecordPriority(std::int32_t v);
    std::string SenderAddress() const;
    void SetSenderAddress(const std::string& text);
    TLocation Location() const;
    void SetLocation(const TLocation& v);
    std::int32_t StartCode() const { return fRec.StartCode; }
    void SetStartCode(std::int32_t v);
    bool Flip() const { return fRec.Flip != 0; }
    void SetFlip(bool v) { fRec.Flip = v ? 0xFFFF : 0; }
};

class TPatientInfo : public TFixedBodyTag<TPatientInfoRec, tiPatientInfo> {
public:
    std::string Name() const;
    void SetName(const std::string& v);
    // 1 January 1900 when the stored day, month and year are not a valid date.
    TDateTime BirthDate() const;
    void SetBirthDate(TDateTime v);
    bool Gender() const { return fRec.Gender == 0; } // True for male
    void SetGender(bool male) { fRec.Gender = male ? 0 : 1; }
    std::int32_t Height() const { return fRec.Heigh; }
    void SetHeight(std::int32_t v);
    std::int32_t Weight() const { return fRec.Weigh; }
    void SetWeight(std::int32_t v);
    std::string Address() const;
    void SetAddress(const std::string& v);
    std::string Note() const;
    void SetNote(const std::string& v);
    std::string Doctor() const;
    void SetDoctor(const std::string& v);
    std::string Organization() const;
    void SetOrganization(const std::string& v);
    std::string OrganizationAddress() const;
    void SetOrganizationAddress(const std::string& v);
    std::string OrganizationPhone() const;
    void SetOrganizationPhone(const std::string& v);
    std::string Phone() const;
    void SetPhone(const std::string& v);
    std::string Email() const;
    void SetEmail(const std::string& v);
    std::string OrganizationEmail() const;
    void SetOrganizationEmail(const std::string& v);
    std::string IdCode() const;
    void SetIdCode(const std::string& v);
    std::string Extra() const;
    void SetExtra(const std::string& v);
};

// The size of the data area: header Size carries the low 32 bits of 7 + the area
// size, the 4-byte body the high 32 bits.
class TClusters : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiClusters;
    TClusters() : TTag(cTagId) {}
    TBsecTagId TagId() const override { return cTagId; }
    std::int64_t GetSize() const override { return fSize; }
    bool IsClusters() const override { return true; }
    void ReadExternal(TStream& aInput) override;
    void WriteExternal(TStream& aOutput) override;

    // ERangeError for a negative amount or past the 64-bit range.
    void ExtendSize(std::int64_t aSize);
    std::int64_t DataAreaSize() const { return fSize - GetTagHeaderSize(); }

private:
    std::int64_t fSize = GetTagHeaderSize();
};

// One queued data item of a block.
struct TDataBlock {
    std::int32_t DataId = 0;
    std::int64_t DataTime = 0;
    std::int32_t DataTimeLength = 0;
    Bytes Data;
    std::int32_t DataSize() const { return static_cast<std::int32_t>(Data.size()); }
};

// Receives the stream standing at an item's data, and the item's cue point, which it
// may change before the block keeps it.
using TOnDataReadProcedure = std::function<void(TStream& aInput, TCuePoint& aCuePoint)>;

// One 10,240-byte data block. Block k of a file lies at 10,240 x (k + 1).
class TMultiDataBlockHeader : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiMultiDataBlock;
    static constexpr std::int32_t cBlockSize = 10'240;
    static constexpr std::int32_t cBlockHeaderSize =
        static_cast<std::int32_t>(TTagHeaderRec::cSize + TMultiDataBlockHeaderRec::cSize);

    TMultiDataBlockHeader() : TTag(cTagId) {}
    TBsecTagId TagId() const override { return cTagId; }
    std::int64_t GetSize() const override { return fCapacity; }
    bool IsHeader() const override { return false; }
    // Validates every queued item first, so a bad item raises before any byte is written.
    void WriteExternal(TStream& aOutput) override;
    void ReadExternal(TStream& aInput) override;

    // Queues a copy of the data. ERangeError when the item does not fit the room left
    // (GetAvailable), before anything is queued.
    void AddData(std::int32_t aDataId, std::int64_t aDataTime, std::int32_t aDataTimeLength, ByteSpan aData);
    // Bytes an item queued next may carry (its 7-byte header already taken off).
    std::int32_t GetAvailable() const;
    // Bytes the queued items take, item headers included.
    std::int32_t GetDataSize() const;
    std::int32_t GetBlockSize() const { return fCapacity; }
    std::int32_t BlockSize() const { return fCapacity; }
    const TCuePointList& GetCueList() const { return fCuesList; }
    void Clear();
    std::uint16_t GetRecId() const { return fMultiDataBlockHeaderRec.RecId; }
    void SetRecId(std::uint16_t v) { fMultiDataBlockHeaderRec.RecId = v; }
    void SetOnDataRead(TOnDataReadProcedure cb) { fOnDataRead = std::move(cb); }
    const TOnDataReadProcedure& OnDataRead() const { return fOnDataRead; }

private:
    std::int32_t fCapacity = cBlockSize;
    TMultiDataBlockHeaderRec fMultiDataBlockHeaderRec;
    TCuePointList fCuesList;
    std::deque<TDataBlock> fDataQueue;
    TOnDataReadProcedure fOnDataRead;
};

// Time length of one item on its kind's axis as readers derive it: ECG frames (or
// ADPCM samples with method 2), 16-bit samples, electrode-quality seconds, 1 for a
// button press. 0 for other kinds, for no channels (a file still being recorded) and
// for an ADPCM item shorter than its block headers. Beats need their data:
// see ReadDataItemTimeLength.
std::int32_t DataItemTimeLength(std::int32_t aDataId, std::int32_t aDataSize, std::int32_t aChannelCount,
                                std::int32_t aReconstructionMethod);
// As DataItemTimeLength; for a beat item reads its last entry from aInput, which
// stands at the item's data, and returns that offset + 1 (ERangeError past Int32).
std::int32_t ReadDataItemTimeLength(TStream& aInput, const TCuePoint& aCuePoint, std::int32_t aChannelCount,
                                    std::int32_t aReconstructionMethod);

// The cue list of one data kind.
class TCues : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiCues;
    TCues() : TTag(cTagId) {}
    explicit TCues(std::int32_t aDataType);
    TBsecTagId TagId() const override { return cTagId; }
    std::int64_t GetSize() const override;
    bool IsHeader() const override { return false; }
    void ReadExternal(TStream& aInput) override;
    void WriteExternal(TStream& aOutput) override;

    void Clear() { fCuesList.clear(); }
    // Appends and returns true when the point is of this list's kind.
    bool AddCue(const TCuePoint& aCuePoint);
    const TCuePointList& CuesList() const { return fCuesList; }
    std::int32_t DataType() const { return fCuesHeaderRec.DataType; }

private:
    friend class TCueingData;
    // The body after the tag header; ERangeError for a value that does not fit.
    Bytes EncodeBody() const;
    void WriteEncoded(TStream& aOutput, ByteSpan body);

    TCuePointList fCuesList;
    TCuesHeaderRec fCuesHeaderRec;
};

// The cue index: one cue list per data kind. Its header Size is not maintained (the
// value last read, 0 for an index built in memory); readers do not use it.
class TCueingData : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiCueingData;
    TCueingData() : TTag(cTagId) {}
    TBsecTagId TagId() const override { return cTagId; }
    bool IsHeader() const override { return false; }
    bool IsAdditional() const override { return true; }
    void ReadExternal(TStream& aInput) override;
    // Cue lists go out in ascending order of kind.
    void WriteExternal(TStream& aOutput) override;

    void Clear() { fCuesMap.clear(); }
    void AddCues(const TCuePointList& aCues);
    TCues* CuesByType(std::int32_t aType) const;
    std::size_t CuesCount() const { return fCuesMap.size(); }

private:
    std::map<std::uint8_t, std::unique_ptr<TCues>> fCuesMap;
};

// The conclusion text.
class TAdditionalInfo : public TTag {
public:
    static constexpr TBsecTagId cTagId = tiAdditionalInfo;
    TAdditionalInfo() : TTag(cTagId) {}
    TBsecTagId TagId() const override { return cTagId; }
    std::int64_t GetSize() const override;
    bool IsHeader() const override { return false; }
    bool IsAdditional() const override { return true; }
    void ReadExternal(TStream& aInput) override;
    void WriteExternal(TStream& aOutput) override;

    void Clear() { fConclusion.clear(); }
    const std::string& Conclusion() const { return fConclusion; }
    void SetConclusion(const std::string& v) { fConclusion = v; }

private:
    std::string fConclusion;
};

// ---------------------------------------------------------------------------
// Factory and container

using TTagClass = std::unique_ptr<TTag> (*)();

class TTagFactory {
public:
    // Registers T under its id, replacing an earlier class of that id.
    template <typename T> void AddTag() {
        AddTag(T::cTagId, [] { return std::unique_ptr<TTag>(std::make_unique<T>()); });
    }
    void AddTag(TBsecTagId aTagId, TTagClass aTagClass) { fTagsClasses[aTagId] = aTagClass; }
    // A new tag of the class registered for the id, or null for an unknown id.
    std::unique_ptr<TTag> BuildTag(TBsecTagId aTagId) const;

private:
    std::map<TBsecTagId, TTagClass> fTagsClasses;
};

// The program's factory, holding every tag kind a container may build.
TTagFactory& TagFactory();

class TContainer {
public:
    TContainer() = default;
    TContainer(const TContainer&) = delete;
    TContainer& operator=(const TContainer&) = delete;

    void Clear();
    TTag* FindTag(TBsecTagId aTagId) const;
    // FindTag, else a new tag from the factory appended to the list; null for an id
    // the factory does not know.
    TTag* BuildTEG(TBsecTagId aTagId);
    template <typename T> T* BuildTEGAs() { return dynamic_cast<T*>(BuildTEG(T::cTagId)); }

    // Rewrites the start of the stream: file header, meta-seek, header tags, data-area tag.
    // Leaves the stream after the meta-seek.
    void Store(TStream& aOutput);
    // Appends the additional tags at the end, then Store.
    void StoreAdditional(TStream& aOutput);
    // "File Sign Corrupted" for a stream that does not start with "BSEC"; a tag that
    // fails to read keeps what it had. Tags are read in ascending order of position,
    // so the stream ends after the last tag of the file.
    void Load(TStream& aInput);

    bool HeaderIsLoad() const { return fHeaderIsLoad; }
    const TFileHeaderRec& FileHeader() const { return fFileHeaderRec; }
    const TMetaSeek& MetaSeek() const { return fMetaSeek; }
    const std::vector<std::unique_ptr<TTag>>& Tags() const { return fTags; }

private:
    void FillMetaMap();

    TFileHeaderRec fFileHeaderRec;
    std::vector<std::unique_ptr<TTag>> fTags;
    TMetaSeek fMetaSeek;
    bool fHeaderIsLoad = false;
};

} // namespace kestrova
