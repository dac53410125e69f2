#pragma once
// Writes the recorder window's live ECG to a file while the user records: a new .zar
// recording with the recorder's identity, the patient and doctor, the samples and the
// detected beats; in the phase-graph edition an in-memory capture of the first channel,
// saved later as "F_1.mrx". Main thread only; the processor raises its data there.

#include "archive/ZuArchiveDbModel.h"
#include "link/DataProcessor.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrova {

class TBsecRecordFile;
class TMrxRecordFile;

class TFileRecorder {
public:
    // Seconds of a phase-graph capture left out at its start.
    static constexpr std::int64_t cMrxSkipSeconds = 6;
    static constexpr const char* cMrxFileName = "F_1.mrx";

    explicit TFileRecorder(bool aMrxMode);
    // Completes an open .zar file and discards a pending capture.
    ~TFileRecorder();
    TFileRecorder(const TFileRecorder&) = delete;
    TFileRecorder& operator=(const TFileRecorder&) = delete;

    bool Recording() const { return fRecording; }
    std::int64_t RecStartTime() const { return fRecStartTime; }
    QString RecPath() const { return fRecPath; }
    // With or without a trailing "/".
    void SetRecPath(const QString& aFolder);
    QString RecFileName() const { return fRecFileName; }
    TDataProcessor* EcgProcessor() const { return fEcgProcessor; }
    void SetEcgProcessor(TDataProcessor* aProcessor) { fEcgProcessor = aProcessor; }
    bool MrxMode() const { return fMrxMode; }
    QString MrxFileName() const { return fMrxFileName; }
    bool HasMrxFile() const;

    // Starts a recording of the processor's data; nothing without a processor. A file that
    // cannot be created raises, leaving no file and the recorder idle.
    void StartRecording(const TDoctor& aDoctor, const TPatient& aPatient);
    // Ends the recording and completes its file; detaches from the processor's events. A
    // file that cannot be completed raises after all that.
    void StopRecording();
    // Detaches from the processor's data events and forgets it; a .zar recording is ended
    // (raising as StopRecording does), a pending capture stays.
    void Detach();
    void SaveMrx();
    void ClearMrx();
    void HEcgData(TDataProcessor& aSender, const std::vector<TIntArray>& aDataList, std::int32_t aTime,
                  std::int32_t aLength);
    void HRespData(TDataProcessor& aSender, const TIntArray& aData, std::int32_t aTime, std::int32_t aLength);
    void SetPatientInfo(const TDoctor& aDoctor, const TPatient& aPatient);

    // The open writer, for the tests.
    TBsecRecordFile* RecordFile() const { return fRecordFile.get(); }
    // The monotonic clock in ms; the local wall time comes from the program's clock.
    std::function<std::int64_t()> fTickMs;

private:
    void Hook();
    void Unhook();
    // Creates a file of the recording's name, or of the next free millisecond, new.
    std::int64_t CreateRecordingFile(std::int64_t aT);

    bool fRecording = false;
    std::int64_t fRecStartTime = 0;
    TDataProcessor* fEcgProcessor = nullptr;
    TDataProcessor* fHooked = nullptr;
    QString fRecPath;
    QString fRecFileName;
    bool fMrxMode = false;
    std::unique_ptr<TBsecRecordFile> fRecordFile;
    std::unique_ptr<TMrxRecordFile> fMrxFile;
    QString fMrxFileName;
    std::int64_t fEndBeatTime = 0;
    std::int32_t fStartEcgTime = -1;
};

// The whole milliseconds from 1970-01-01 00:00 to the local date and time, both local.
std::int64_t LocalMsSince1970(const QDateTime& aLocal);
// The recording's file name for a time: at least 8 upper-case hexadecimal digits + ".zar".
QString RecordingFileName(std::int64_t aT);

} // namespace kestrova
