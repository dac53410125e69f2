#pragma once
// Writes a recording as a continuous EDF+ file: up to 14 ECG signals, an optional
// respiration and SpO2 signal, and the "EDF Annotations" signal with one time-keeping
// TAL per data record, a "QRS" TAL per beat and a "No signal" TAL per stretch without
// signal (see TNoSignalRuns), whose samples are stored as the zero line. Portions of any size are buffered in
// byte rings; whole data records are written as soon as every signal has one, the
// header being rewritten before each, so the file always describes what it holds.
//
// Not thread-safe: one thread feeds an instance.

#include "base/DateTime.h"
#include "base/FileStream.h"
#include "convert/EDFplusDoc.h"
#include "convert/InvestigationInfo.h"
#include "convert/NoSignalRuns.h"
#include "signal/EcgSignal.h"
#include "signal/KV2CircularStream.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// The patient as the EDF+ writer takes it (the recording container has its own
// TPatientInfo tag). The writer uses Name, BirthDate and Gender.
struct TEdfPatientInfo {
    std::string Name;
    TDateTime BirthDate = 0;
    TGender Gender = gMale;
    std::uint16_t Heigh = 0;
    std::uint16_t Weigh = 0;
    std::string Note, IdCode, Address, Phone, Doctor, Organization, OrganizationAddress, OrganizationPhone,
        Extra, Email, OrganizationEmail;
};

// The EDF+ document bound to the stream it is written to (not owned).
class TEDFplusDocEx : public TEDFplusDoc {
public:
    explicit TEDFplusDocEx(TStream& aStream) : fStream(&aStream) {}
    TStream& Stream() { return *fStream; }
    void WriteHeader() { TEDFDoc::WriteHeader(*fStream); }
    void WriteDataRecord() { TEDFDoc::WriteDataRecord(*fStream); }

private:
    TStream* fStream;
};

// The annotations of a data record outgrow the annotation signal laid out for them.
class EEdfAnnotationOverflow : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// Latin letters for Russian, Ukrainian and Belarusian ones; any other character above
// code 126 becomes "%" and its decimal code. Takes and gives UTF-8.
std::string TranslitRus2Lat(const std::string& aText);
// The text in Windows-1251, cut to 255 bytes.
std::string StringToShort(const std::string& aText);

class TEdfPlusRecordFile {
public:
    static constexpr std::int32_t cRingBytes = 2'000'000;
    static constexpr std::int32_t cMaxValuesPerCall = 1'000'001;
    static constexpr std::int32_t cAnnotationSamplesPerSecond = 30;
    // Bytes a beat's TAL and a record's time-keeping TAL take at most (onsets below 2^31 ms).
    static constexpr std::int32_t cBeatTalBytes = 18;
    static constexpr std::int32_t cRecordTalBytes = 14;
    // Beats per second the default annotation signal holds: 300 per minute, the most a
    // beat detector with a 200 ms refractory period reports.
    static constexpr std::int32_t cDefaultBeatsPerSecond = 5;
    // Bytes a "No signal" TAL takes at most: onset and duration below 10^10 s, 7 decimals.
    static constexpr std::int32_t cGapTalBytes = 50;
    // Stretches without signal beginning in one record that the default layout holds.
    static constexpr std::int32_t cDefaultGapsPerRecord = 2;

    // Writing: the initial header goes out at once. Reading: the header is read.
    TEdfPlusRecordFile(TStream& aStream, bool aWrite);
    // Creates the file (or opens it read-only when not writing).
    TEdfPlusRecordFile(const std::filesystem::path& aFileName, bool aWrite);
    ~TEdfPlusRecordFile();
    TEdfPlusRecordFile(const TEdfPlusRecordFile&) = delete;
    TEdfPlusRecordFile& operator=(const TEdfPlusRecordFile&) = delete;

    // --- Configuration; the signal layout is fixed by the first data record written.
    std::int32_t EcgMeasFreq() const { return fEcgMeasFreq; }
    void SetEcgMeasFreq(std::int32_t aValue);
    std::int32_t RespMeasFreq() const { return fRespMeasFreq; }
    void SetRespMeasFreq(std::int32_t aValue);
    std::int32_t Spo2MeasFreq() const { return fSpo2MeasFreq; }
    void SetSpo2MeasFreq(std::int32_t aValue);
    std::int32_t EcgChannelCount() const { return fEcgChannelCount; }
    void SetEcgChannelCount(std::int32_t aValue);
    bool HasRespChannel() const { return fRespChannelCount > 0; }
    void SetHasRespChannel(bool aValue);
    bool HasSpo2Channel() const { return fSpo2ChannelCount > 0; }
    void SetHasSpo2Channel(bool aValue);
    TDateTime StartRecordTime() const { return fStartRecordTime; }
    void SetStartRecordTime(TDateTime aValue);
    const TEdfPatientInfo& PatientInfo() const { return fPatientInfo; }
    void SetPatientInfo(const TEdfPatientInfo& aValue);
    float OneMillivoltValue() const { return fOneMillivoltValue; }
    void SetOneMillivoltValue(float aValue);
    const std::string& RecorderModel() const { return fRecorderModel; }
    void SetRecorderModel(const std::string& aValue);
    const std::string& RecorderSerialNo() const { return fRecorderSerialNo; }
    void SetRecorderSerialNo(const std::string& aValue);
    TEcgLeadSystem EcgLeadSystem() const { return fEcgLeadSystem; }
    void SetEcgLeadSystem(TEcgLeadSystem aValue);
    std::uint64_t RecordId() const { return fRecordId; }
    void SetRecordId(std::uint64_t aValue);
    // The most beats one data record must annotate; the annotation signal is sized for
    // it (never below 30 samples per second of record).
    std::int32_t BeatCapacity() const { return fBeatCapacity; }
    void SetBeatCapacity(std::int32_t aBeatsPerRecord);
    // The most stretches without signal that begin in one data record; room for them is
    // laid out beside the beats'.
    std::int32_t GapCapacity() const { return fGapCapacity; }
    void SetGapCapacity(std::int32_t aGapsPerRecord);

    // Record duration in whole seconds (0 when the rates leave no room for a record).
    std::int32_t Duration() const { return fDuration; }
    std::int32_t AnnotationSamples() const;
    std::int64_t RecordsWritten() const { return fRecords; }
    TEDFplusDocEx& Doc() { return *fEdfPlusDoc; }

    // Raises EKestrovaError when no valid data record can be laid out: a one-millivolt
    // value not above 0, no ECG channel or rate, rates too high for a record, or a
    // header value the document marked invalid.
    void CheckConfiguration();

    // --- Data
    // One array per ECG channel (a list of another size is ignored); values outside 16
    // bits are clamped to -32768..32767, the no-signal value 32767 is stored as 0 and each
    // stretch of it annotated in the record where it begins (a record whose annotations
    // outgrow the layout raises EEdfAnnotationOverflow).
    void AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
    void AddRespChannelData(const std::vector<std::int16_t>& aData, std::int32_t aTime, std::int32_t aLength);
    void AddSpo2ChannelData(const std::vector<std::int16_t>& aData, std::int32_t aTime, std::int32_t aLength);
    // A beat in milliseconds from the start of the file.
    void addBeatEvent(std::int32_t aTime);
    // Writes the header at the start of the stream.
    void UpdateHeader();
    // Writes what is buffered beyond the last whole record as one more record, padded
    // with 0, the zero level. A stretch without signal still open ends with the data.
    void Finish();

private:
    void Init(bool aWrite);
    void UpdateDuration();
    void UpdateSignals();
    void UpdatePatient();
    void UpdateRecording();
    void CheckNotStarted() const;
    void AppendInt16(TkvCircularStreamEx& aRing, const std::int16_t* aData, std::int64_t aCount);
    void AddShortData(TkvCircularStreamEx& aRing, const std::vector<std::int16_t>& aData,
                      std::int32_t aLength);
    void CheckBuffers();
    bool RecordReady();
    void StoreData();
    void TakeBlock(TkvCircularStreamEx& aRing, std::int32_t aChannels, std::int32_t aSamples,
                   std::int32_t aFirstSignal);
    std::int64_t RecordFrames() const { return static_cast<std::int64_t>(fEcgMeasFreq) * fDuration; }
    TTALRecord GapTal(std::int64_t aFirst, std::int64_t aLength) const;
    void OnNoSignalRun(std::int64_t aFirst, std::int64_t aLength);
    void AnnotateRecord(std::int32_t aRecord, std::int64_t aStartSeconds);
    void RewriteGapRecord(std::int64_t aLength);

    struct TRun {
        std::int64_t First;
        std::int64_t Length;
    };

    std::unique_ptr<TFileStream> fOwnStream;
    std::unique_ptr<TEDFplusDocEx> fEdfPlusDoc;
    std::int32_t fEcgMeasFreq = 0;
    std::int32_t fRespMeasFreq = 0;
    std::int32_t fSpo2MeasFreq = 0;
    std::int32_t fEcgChannelCount = 0;
    std::int32_t fRespChannelCount = 0;
    std::int32_t fSpo2ChannelCount = 0;
    std::int32_t fRespChannelInd = 0;
    std::int32_t fSpo2ChannelInd = 0;
    TDateTime fStartRecordTime = 0;
    TEdfPatientInfo fPatientInfo;
    float fOneMillivoltValue = 0;
    std::string fRecorderModel;
    std::string fRecorderSerialNo;
    TEcgLeadSystem fEcgLeadSystem = esMonopolar;
    std::uint64_t fRecordId = 0;
    std::int32_t fDuration = 0;
    std::int32_t fBeatCapacity = -1; // -1: the default rate
    std::int32_t fGapCapacity = -1;  // -1: the default
    std::int32_t fEcgBlockSize = 0;
    std::int32_t fRespBlockSize = 0;
    std::int32_t fSpO2BlockSize = 0;
    bool fLaidOut = false;
    std::int64_t fRecords = 0;
    std::unique_ptr<TkvCircularStreamEx> fEcgCircularBuffer;
    std::unique_ptr<TkvCircularStreamEx> fRespCircularBuffer;
    std::unique_ptr<TkvCircularStreamEx> fSpo2CircularBuffer;
    std::vector<std::int16_t> fReadBuff;
    std::vector<std::int16_t> fValuesBuff;
    std::deque<std::int32_t> fBeats; // beat times (ms) not yet annotated
    TNoSignalRuns fNoSignal;
    std::deque<TRun> fGaps; // ended stretches whose record is not written yet
    // The stretch still open when the record it begins in was written: that record is
    // written again with the duration known so far as more records follow, and with the
    // whole duration once it ends.
    std::int64_t fGapRecord = -1;
    std::int64_t fGapFirst = 0;
    std::vector<TTALRecord> fGapRecordTals;
    std::size_t fGapTal = 0;
};

} // namespace kestrova
