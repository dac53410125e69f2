#pragma once
// Time-mapped data files: a 32-byte header with the sign "MD", per-channel amplitude
// coefficients, sample data from byte 256, and at the end a time map saying at which
// time each stretch of data begins and where its bytes lie. Writers create a file, add
// items and data, and call UpdateHeader at the end; readers check every offset and
// count the file states against what it holds.

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "base/WireRecord.h"
#include "convert/KV2Factory.h"

#include <array>
#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

namespace kestrova {

struct TMFHeadRec {
    static constexpr std::size_t cSize = 32;
    static constexpr std::uint16_t cSign = 0x444D; // "MD"

    std::uint16_t rSign = 0;
    std::uint8_t rType = 0;
    std::uint8_t rVersion = 0;
    std::uint32_t rTypeVersion = 0;
    std::uint32_t rDataOffset = 0;
    std::uint8_t rChannelCount = 0;
    std::uint8_t rSampleSize = 0;
    std::uint16_t rMeasFreq = 0;
    std::uint32_t rDigits = 0;
    std::uint32_t rMapOffset = 0;
    std::uint32_t rItemsCount = 0;
    std::uint32_t rItemsDataSize = 0;

    static constexpr auto Fields() {
        using R = TMFHeadRec;
        return std::tuple{&R::rSign,       &R::rType,         &R::rVersion,    &R::rTypeVersion,
                          &R::rDataOffset, &R::rChannelCount, &R::rSampleSize, &R::rMeasFreq,
                          &R::rDigits,     &R::rMapOffset,    &R::rItemsCount, &R::rItemsDataSize};
    }
};
static_assert(RecordSize<TMFHeadRec>() == TMFHeadRec::cSize);

struct TTimeMapItemRec {
    static constexpr std::size_t cSize = 8;
    std::uint32_t rDataOffset = 0;
    std::uint32_t rSampleCount = 0;
    static constexpr auto Fields() {
        return std::tuple{&TTimeMapItemRec::rDataOffset, &TTimeMapItemRec::rSampleCount};
    }
};
static_assert(RecordSize<TTimeMapItemRec>() == TTimeMapItemRec::cSize);

enum TMFMode : std::uint8_t { mfmCreate, mfmLoad };

inline constexpr std::uint32_t cMFDataOffset = 256;
inline constexpr std::int32_t cMFMaxAmpCoefs = 17;

class TkvDataFile;

class TTimeMapItem {
public:
    explicit TTimeMapItem(TkvDataFile& aOwner);
    virtual ~TTimeMapItem() = default;

    virtual void WriteToStream(TStream& aStream);
    virtual void LoadFromStream(TStream& aStream);
    std::int32_t GetChannelCount() const;
    std::int32_t GetSampleSize() const;

    TkvDataFile& fOwner;
    bool fIsMapItemRec = true;
    std::uint32_t fDataSize = 0;
    std::uint32_t fTimeCount = 0;
    TMemoryStream fData;
    TTimeMapItemRec fTimeMapItemRec;
    std::int64_t fSamplesSize = 0;
};

class TkvDataFile : public TkvDataObject {
public:
    static const TkvDataClassInfo ClassInfo;

    // mfmCreate creates (truncates) the file, adding "." and the kind's extension to a
    // name without one; mfmLoad opens it read-only and reads its header and time map.
    TkvDataFile(const std::filesystem::path& aFileName, TMFMode aMode, TkvDataClass aClass);
    // Reads a file held in a stream (owned), as mfmLoad does.
    TkvDataFile(std::unique_ptr<TStream> aStream, TkvDataClass aClass);
    ~TkvDataFile() override;

    TkvDataClass ClassType() const override { return fClass; }
    bool CheckTypeVersion() override { return fHeaderRec.rTypeVersion <= TypeCurVersion(); }

    // Header fields, each checked against its width.
    void SetMeasFreq(std::int64_t aValue);
    void SetSampleSize(std::int64_t aValue);
    // Up to 17 channels: the amplitude coefficients' room.
    virtual void SetChannelCount(std::int64_t aValue);
    void SetDigits(std::int64_t aValue);
    void SetDataType(std::int64_t aValue);
    void SetTypeVersion(std::int64_t aValue);
    void SetItemDataSize(std::int64_t aValue);
    void SetAmpCoef(std::int32_t aIndex, float aValue);

    virtual std::int32_t GetChannelCount() const {
        return fClass->FixedChannels > 0 ? fClass->FixedChannels : fHeaderRec.rChannelCount;
    }
    virtual std::int32_t GetVisibleChannelCount() const { return GetChannelCount(); }
    virtual bool GetHasGraph() const { return false; }
    std::int32_t SampleSize() const { return fHeaderRec.rSampleSize; }
    std::int32_t MeasFreq() const { return fHeaderRec.rMeasFreq; }
    std::uint32_t ItemDataSize() const { return fHeaderRec.rItemsDataSize; }
    const TMFHeadRec& HeaderRec() const { return fHeaderRec; }
    const std::filesystem::path& FileName() const { return fFileName; }
    std::int32_t ItemCount() const { return static_cast<std::int32_t>(fMapList.size()); }
    const TTimeMapItem& Item(std::int32_t aIndex) const;
    // Bytes of one frame: channel count x sample size.
    std::int64_t FrameSize() const { return std::int64_t{GetChannelCount()} * SampleSize(); }

    // Ends the previous item and starts one at aTimeCount whose data begins at the
    // current end of the data.
    TTimeMapItem& AddTime(std::uint32_t aTimeCount);
    // Appends data to the last item; EListError when there is none.
    void WriteData(const void* aBuffer, std::int64_t aCount);
    void CopyFrom(TStream& aSource, std::int64_t aCount);
    // Writes the time map after the data, then the header and the coefficients.
    virtual void UpdateHeader();

    // Frames [aPosTimeCount, aPosTimeCount + aSizeTimeCount) into aBuffer, 255 where no
    // item holds data; 0 when no item overlaps the range, else aSizeTimeCount.
    // ERangeError when the buffer cannot hold the frames.
    std::int64_t ReadFileData(MutableByteSpan aBuffer, std::int64_t aPosTimeCount,
                              std::int64_t aSizeTimeCount);
    std::int64_t ReadData(MutableByteSpan aBuffer, std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount) {
        return ReadFileData(aBuffer, aPosTimeCount, aSizeTimeCount);
    }
    // The range in milliseconds, converted at the file's rate (rounded).
    std::int64_t ReadDataByMS(MutableByteSpan aBuffer, std::int64_t aPosMs, std::int64_t aSizeMs);
    // The first item that holds aStart or starts inside the range; -1 when none.
    virtual std::int32_t SearchMapItemByRangeTimeCount(std::int64_t aStart, std::int64_t aRange) const;

protected:
    virtual void InitNewFile();
    virtual void LoadFile();
    void LoadFromStream();
    virtual std::unique_ptr<TTimeMapItem> CreateMapItem();
    // The stream, for the kinds' own header fields.
    TStream& Stream() { return *fFileStrm; }

    bool fHeaderUpdate = false;
    TMFHeadRec fHeaderRec;
    std::array<float, cMFMaxAmpCoefs> fAmpCoef{};
    std::vector<std::unique_ptr<TTimeMapItem>> fMapList;
    std::filesystem::path fFileName;
    std::unique_ptr<TStream> fFileStrm;

private:
    void CloseLastItem();
    TkvDataClass fClass;
    std::int64_t fDataEnd = cMFDataOffset;
};

class TGeneralDataFile : public TkvDataFile {
public:
    static const TkvDataClassInfo ClassInfo;
    using TkvDataFile::TkvDataFile;

    // The rate of the recording the file belongs to; 0: the file's own.
    std::int32_t fBaseMeasFreq = 0;
    double GetMeasCoef() const;
    std::int64_t BaseTimeCountToDataTimeCount(std::int64_t aTimeCount) const;
    std::int64_t DataTimeCountToBaseTimeCount(std::int64_t aTimeCount) const;
    std::int64_t MSToDataTimeCount(std::int64_t aMs) const;
    // The item's start in base time; 0 when there is no such item.
    std::int64_t GetItemBaseTimeCount(std::int32_t aIndex) const;
    // The end of the last item.
    std::int64_t GetRangeTimeCount() const;
    // 1 where the stored coefficient is 0.
    float GetAmpCoef(std::int32_t aIndex) const;
};

class TSignedDataFile : public TGeneralDataFile {
public:
    static const TkvDataClassInfo ClassInfo;
    using TGeneralDataFile::TGeneralDataFile;

    virtual std::int32_t GraphPriority() const { return 200; }
    // Every channel's bytes of the frames of the range.
    Bytes GetChannelsBuf(std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount);
    virtual Bytes GetChannelBuf(std::int32_t aChanel, std::int64_t aPosTimeCount,
                                std::int64_t aSizeTimeCount);
    virtual void SaveSignalSlice(const std::filesystem::path& aFileName, std::int64_t aStartTimeCount,
                                 std::int64_t aRangeTimeCount);

    std::int32_t fStartChannelIndex = 0;
};

} // namespace kestrova
