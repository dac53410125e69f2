#pragma once
// A .zar recording open for reading, writing or updating. As a writer it stages live
// ECG, respiration and beats and packs them into 10,240-byte data blocks, keeping the
// header tags and the cue index; as a reader it serves every channel through
// TEcgSignal from paged signal tables, built from the cue index or, for a file without
// one (being recorded, cut short, or straight from a recorder), grown block by block.
//
// Not thread-safe: one thread uses an instance at a time. Another instance may follow
// a file that is still being written through StreamUpdated. While a file is open for
// writing it carries the advisory lock of TFileStream (released by Close), which tells
// the archive's scan that it is not complete yet.

#include "signal/EcgSignal.h"
#include "signal/KV2CircularBufferT.h"
#include "signal/KV2CircularStream.h"
#include "signal/RarOzuderArContainerTypes.h"
#include "signal/RecordFile.h"
#include "signal/SignalTable.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

using TReconstructionMethod = std::int32_t; // rmDirect, rmIiiAvDrop, rmAdpcm

class TBsecRecordFile : public TEcgSignal {
public:
    static constexpr std::int32_t cAmpCoef = 50;           // live sample units per stored unit
    static constexpr std::int32_t cStagingBytes = 160'960; // ECG and respiration staging rings
    static constexpr std::int32_t cStagedBeats = 300;
    static constexpr std::int32_t cBeatPage = 10'241; // beats per read of the beat table
    static constexpr std::int32_t cMaxButtons = 102'401;
    static constexpr std::int64_t cMinHeaderBytes = 4'096; // shorter streams serve no data

    TBsecRecordFile(const std::filesystem::path& aFileName, TRecordFileMode aRecordMode);
    // Takes ownership of the stream.
    TBsecRecordFile(std::unique_ptr<TStream> aStream, TRecordFileMode aRecordMode);
    // Completes a file being written or updated when Close was not called or failed
    // (stores what is staged and updates the header); a failure is logged, never thrown.
    ~TBsecRecordFile() override;

    // Stores everything still staged, updates the header and releases the file. Raises
    // on failure, and may then be called again (the destructor does); after it succeeded
    // further calls do nothing.
    void Close();

    // --- TEcgSignal
    std::int32_t GetEcgChannelCount() override { return fEcgChannelCount; }
    std::int32_t GetEcgStartTime() override;
    std::int32_t GetEcgLength() override;
    float GetOneMillivoltValue() override { return fOneMillivoltValue; }
    std::int32_t GetEcgMeasFreq() override { return fEcgMeasFreq; }
    TEcgLeadSystem GetEcgLeadSystem() override { return fEcgLeadSystem; }
    bool GetRespEnable() override { return fRespPresence; }
    bool GetFlip() override;
    std::int32_t GetCableCode() override;
    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override;
    TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                     std::int32_t aTimeLength) override;
    // A file opened by name for reading opens again; one being written or on a stream does not.
    TEcgSignalOpener ReaderOpener() override;

    // The same reads into a caller's buffer of aBufferLength values; return the count.
    std::int32_t GetChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aTimeLength,
                               std::int16_t* aBuffer, std::int32_t aBufferLength);
    std::int32_t GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int16_t* aBuffer,
                               std::int32_t aBufferLength);
    std::int32_t GetElQualityBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aTimeLength,
                                 std::int16_t* aBuffer, std::int32_t aBufferLength);
    std::int32_t GetButtonBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int32_t* aBuffer,
                              std::int32_t aBufferLength);
    std::int32_t GetBeatBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, TBeat* aBuffer,
                            std::int32_t aBufferLength);

    // --- Properties
    void SetEcgMeasFreq(std::int32_t aValue);
    // Served channels; the stored count is 4 fewer when monopolar leads are rebuilt.
    void SetEcgChannelCount(std::int32_t aValue);
    TReconstructionMethod ReconstructionMethod() const { return fReconstructionMethod; }
    void SetReconstructionMethod(TReconstructionMethod aValue);
    // Live units per millivolt; stored divided by 50.
    void SetOneMillivoltValue(float aValue);
    void SetEcgLeadSystem(TEcgLeadSystem aValue);
    void SetCableCode(std::int32_t aValue);
    // Marks respiration present; the value is not used.
    void SetRespEnable(bool aValue);
    std::int16_t OutOfSignal() const { return fOutOfSignal; }
    void SetOutOfSignal(std::int32_t aValue);
    std::int32_t StoredChannelCount() const { return fChannelCount; }

    TDateTime StartRecordTime() const { return fExtendedInfo->StartDateTime(); }
    void SetStartRecordTime(TDateTime aValue) { fExtendedInfo->SetStartDateTime(aValue); }
    std::uint64_t RecordId() const { return fExtendedInfo->RecordId(); }
    void SetRecordId(std::uint64_t aValue) { fExtendedInfo->SetRecordId(aValue); }
    std::string Comment() const { return fExtendedInfo->Comment(); }
    void SetComment(const std::string& aValue) { fExtendedInfo->SetComment(aValue); }
    std::string RecorderModel() const { return fRecorderInfo->Model(); }
    void SetRecorderModel(const std::string& aValue) { fRecorderInfo->SetModel(aValue); }
    std::string RecorderSerialNo() const { return fRecorderInfo->SerialNo(); }
    void SetRecorderSerialNo(const std::string& aValue) { fRecorderInfo->SetSerialNo(aValue); }
    std::int64_t RecorderFwVersionCode() const { return fRecorderInfo->FirmwareVersion(); }
    void SetRecorderFwVersionCode(std::int64_t aValue) { fRecorderInfo->SetFirmwareVersion(aValue); }
    std::int32_t RecordPriority() const { return fExtendedInfo->RecordPriority(); }
    void SetRecordPriority(std::int32_t aValue) { fExtendedInfo->SetRecordPriority(aValue); }
    std::string SenderAddress() const { return fExtendedInfo->SenderAddress(); }
    void SetSenderAddress(const std::string& aValue) { fExtendedInfo->SetSenderAddress(aValue); }
    TLocation Location() const { return fExtendedInfo->Location(); }
    void SetLocation(const TLocation& aValue) { fExtendedInfo->SetLocation(aValue); }
    std::int32_t StartCode() const { return fExtendedInfo->StartCode(); }
    void SetStartCode(std::int32_t aValue) { fExtendedInfo->SetStartCode(aValue); }
    void SetFlip(bool aValue) { fExtendedInfo->SetFlip(aValue); }
    std::string Conclusion() const { return fAdditionalInfo->Conclusion(); }
    void SetConclusion(const std::string& aValue) { fAdditionalInfo->SetConclusion(aValue); }
    TPatientInfo& PatientInfo() { return *fPatientInfo; }
    std::int32_t StopStatus() const { return fExtendedInfo->StopStatus(); }
    std::int32_t SpecifiedDuration() const { return fExtendedInfo->SpecifiedDuration(); }
    TRecordFileMode RecordMode() const { return fRecordMode; }
    const std::filesystem::path& FileName() const { return fFileName; }
    // The data-area size the header states (or will state).
    std::int64_t DataAreaSize() const { return fClusters->DataAreaSize(); }

    // --- Writing
    // Each call stages all it is given, storing blocks as the staging fills; a store that
    // fails is raised once the rest is staged. What is staged stays there until a block
    // holding it is written; should writes fail for so long that the staging overflows,
    // the oldest staged beats are dropped, and the oldest samples too, which are then
    // stored as no-signal (32767) so that the samples after them keep their times.
    // One array per served channel; the first aLength values of each are stored.
    void AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
    void AddRespChannelData(const TIntArray& aData, std::int32_t aTime, std::int32_t aLength);
    void AddBeatsData(const TBeatArray& aData, std::int32_t aLength);
    // Packs what is staged into one data block and appends it. A write that fails raises
    // and leaves the block's data staged; the next store writes it at the same place.
    void StoreData();
    // Writes the header tags, the cue index and the conclusion.
    void UpdateHeader();

    // --- Reading a file that grows, or rebuilding its index
    void StreamUpdated();
    void BuildCueingData();

    // Whole data blocks found in a file read without cue index.
    std::int32_t BlockCount() const { return fBlockCount; }
    // True when the tables came from a cue index the file carried.
    bool HasCueIndex() const { return fCueIndexRead; }
    // The ECG table, for a look at what it holds.
    const TEcgSignalTable& EcgSignalTable() const { return fEcgSignalTable; }

private:
    void Init(std::unique_ptr<TStream> aStream);
    void ReadHeader();
    void SetupTables();
    bool CueIndexIntact();
    // Whole, well-formed data blocks from block aFrom on; stops at anything else.
    std::int32_t CountDataBlocks(std::int32_t aFrom);
    void LoadBlockByIndex(std::int32_t aIndex);
    void HOnDataRead(TStream& aInput, TCuePoint& aCuePoint);
    template <typename T> void ExplorePlaceholder(TSignalTable<T>& aTable, std::int64_t aTimePos, bool aEcg);
    std::int32_t NearestUnreadBlock(std::int32_t aGuess, std::int32_t aLow, std::int32_t aHigh) const;
    void CheckBuffers();
    std::int64_t StagedEcgBytes();
    bool AnythingStaged();
    // Appends aBytes of whole frames to a staging ring, then stores what is due; a failed
    // store is kept in aFailure (the first one) for the caller to raise.
    void Stage(TkvCircularStreamEx& aStaging, ByteSpan aBytes, std::int64_t aFrameSize, std::int64_t& aLost,
               std::exception_ptr& aFailure);
    // Queues one item of whole frames: the frames lost from the staging first, as no-signal.
    void AddDataToMultiDataBlock(TkvCircularStreamEx& aStaging, std::int32_t aDataId, std::int32_t aFrameSize,
                                 std::int64_t& aLost);
    void AddBeatsDataToMultiDataBlock();
    void CheckWritable() const;
    void PadToBlockBoundary();
    void WriteHeaderTags();
    void RecomputeStoredChannelCount();
    void ReopenStream(bool aForWriting);
    void PointTablesAt(TStream* aStream);
    static std::int16_t StoredValue(std::int32_t aSample, std::int32_t aDivisor);

    TRecordFileMode fRecordMode;
    std::filesystem::path fFileName;
    std::unique_ptr<TStream> fRecordStream;
    TkvCircularStreamEx fEcgCircularBuffer{cStagingBytes};
    TkvCircularStreamEx fRespCircularBuffer{cStagingBytes};
    TCircularBufferEx<TBeat> fBeatsCircularBuffer{cStagedBeats};
    TContainer fContainer;
    TMultiDataBlockHeader fMultiDataBlock;
    TEcgInfo* fEcgInfo = nullptr;
    TRecorderInfo* fRecorderInfo = nullptr;
    TExtendedInfo* fExtendedInfo = nullptr;
    TPatientInfo* fPatientInfo = nullptr;
    TDataPresence* fDataPresence = nullptr;
    TClusters* fClusters = nullptr;
    TCueingData* fCueingData = nullptr;
    TAdditionalInfo* fAdditionalInfo = nullptr;
    std::uint16_t fRecId = 0;

    TEcgSignalTable fEcgSignalTable;
    TSignalTableD fRespSignalTable;
    TSignalTableD fBatterySignalTable;
    TElQualitySignalTable fElQualitySignalTable;
    TButtonTable fButtonSignalTable;
    TBeatTable fBeatSignalTable;

    bool fRespPresence = false;
    std::int32_t fEcgChannelCount = 0;
    std::int32_t fChannelCount = 0;
    std::int32_t fEcgMeasFreq = 250;
    float fOneMillivoltValue = 0.0001F;
    TEcgLeadSystem fEcgLeadSystem = esMonopolar;
    TReconstructionMethod fReconstructionMethod = rmDirect;
    std::int16_t fOutOfSignal = NoSignalValue;
    std::int32_t fCurrentStreamBlockIndex = 0;
    std::int32_t fBlockCount = 0;
    std::int64_t fEcgLength = 0;
    std::vector<bool> fBlockRead; // blocks of a file without index already read

    bool fHeaderRead = false;       // the container of a read or updated file was loaded
    bool fCueIndexRead = false;     // the tables came from the file's own index
    bool fCueIndexComplete = false; // the index in memory covers every block
    bool fEcgParamsChanged = false; // a setter changed what the ECG parameters tag holds
    bool fBlocksWritten = false;    // a data block was written since the file was opened
    bool fBlockAreaPadded = false;  // the padding in front of this session's first block is written
    // Bytes dropped from the front of a staging ring while writes failed, not yet stored
    // as no-signal; they lie just before the ring's read position.
    std::int64_t fEcgLostBytes = 0;
    std::int64_t fRespLostBytes = 0;
    std::int64_t fNextBlockPos = 0; // where StoreData appends its block
    bool fClosing = false;          // Close was called
    bool fClosed = false;           // Close succeeded
};

} // namespace kestrova
