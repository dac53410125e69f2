/*
 * Writes the live recording from a TDataProcessor either to a new recording file or, in the other
 * mode, to a capture file. StartRecording makes the file or the capture, then hooks the
 * processor's ECG and respiration callbacks, which append samples and beats while recording.
 * StopRecording unhooks first, then stores and closes the file and saves any capture, releasing
 * both even when one fails. Detach drops the processor.
 */
#include "app/FileRecorder.h"

#include "app/AppServices.h"
#include "archive/PatientInfoFields.h"
#include "base/DateTime.h"
#include "base/Debug.h"
#include "base/Errors.h"
#include "convert/MrxRecordFile.h"
#include "signal/BsecRecordFile.h"
#include "ui/KV2SigView.h"
#include "ui/UserFormats.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {

std::filesystem::path FsPath(const QString& aFile) {
    return std::filesystem::path(QFile::encodeName(aFile).toStdString());
}

// How many following milliseconds are tried when a recording's name is taken.
constexpr int cNameTries = 1000;

} // namespace

// The local wall-clock date and time are read as UTC, so the count follows the local clock fields
// and no zone offset enters it.
std::int64_t LocalMsSince1970(const QDateTime& aLocal) {
    return QDateTime(aLocal.date(), aLocal.time(), Qt::UTC).toMSecsSinceEpoch();
}

// Upper-case hexadecimal padded to at least eight digits, e.g. 0x1A2B gives "00001A2B.zar".
QString RecordingFileName(std::int64_t aT) {
    return QString::number(static_cast<qulonglong>(aT), 16).toUpper().rightJustified(8, '0') +
           QStringLiteral(".zar");
}

TFileRecorder::TFileRecorder(bool aMrxMode) : fTickMs(SteadyTickMs), fMrxMode(aMrxMode) {}

TFileRecorder::~TFileRecorder() {
    Unhook();
    // The writer's own destructor completes the file and logs a failure.
    fRecordFile.reset();
}

void TFileRecorder::SetRecPath(const QString& aFolder) {
    // Adds a trailing slash so a name can be appended directly, e.g. "rec" becomes "rec/"; an
    // empty folder stays empty.
    fRecPath = aFolder.isEmpty() || aFolder.endsWith('/') ? aFolder : aFolder + '/';
}

// A capture without bytes counts as no capture.
bool TFileRecorder::HasMrxFile() const {
    return fMrxFile && !fMrxFile->FileBytes().empty();
}

void TFileRecorder::Hook() {
    // Unhooking first means a second Hook never leaves an earlier processor calling into this
    // object.
    Unhook();
    fHooked = fEcgProcessor;
    // A write that fails here leaves the data staged for the next store; the failure is
    // logged, and one that persists is raised by StopRecording, never into the processor.
    fHooked->SetOnEcgData([this](TDataProcessor& aSender, const std::vector<TIntArray>& aData,
                                 std::int32_t aTime, std::int32_t aLength) {
        try {
            HEcgData(aSender, aData, aTime, aLength);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Recording: ") + e.what());
        }
    });
    fHooked->SetOnRespData([this](TDataProcessor& aSender, const TIntArray& aData, std::int32_t aTime,
                                  std::int32_t aLength) { HRespData(aSender, aData, aTime, aLength); });
}

void TFileRecorder::Unhook() {
    if (!fHooked) return;
    fHooked->SetOnEcgData(nullptr);
    fHooked->SetOnRespData(nullptr);
    fHooked = nullptr;
}

// O_EXCL makes the open fail on an existing name. On EEXIST the next millisecond is tried, up to
// cNameTries names, and the millisecond used is returned; any other error is raised with the
// system reason.
std::int64_t TFileRecorder::CreateRecordingFile(std::int64_t aT) {
    // Created new: an existing recording is never truncated.
    for (int i = 0; i < cNameTries; ++i, ++aT) {
        const QString name = fRecPath + RecordingFileName(aT);
        const QByteArray path = QFile::encodeName(name);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            fRecFileName = name;
            return aT;
        }
        if (errno != EEXIST)
            throw EKestrovaError("Cannot create file " + name.toStdString() + ": " + std::strerror(errno));
    }
    throw EKestrovaError("Cannot create file in " + fRecPath.toStdString() + ": every name is taken");
}

void TFileRecorder::StartRecording(const TDoctor& aDoctor, const TPatient& aPatient) {
    if (!fEcgProcessor) return;
    if (!fRecPath.isEmpty()) QDir().mkpath(fRecPath);
    const QDateTime now = Clock().Now();
    std::int64_t t = LocalMsSince1970(now);
    // Beat tracking restarts at each recording; fStartEcgTime of -1 lets the first ECG block fix
    // the start.
    fEndBeatTime = 0;
    fStartEcgTime = -1;
    TDataProcessor& proc = *fEcgProcessor;
    if (!fMrxMode) {
        fRecFileName.clear();
        try {
            t = CreateRecordingFile(t);
            auto file = std::make_unique<TBsecRecordFile>(FsPath(fRecFileName), rfmWrite);
            // The name's millisecond also becomes the record id, cut to 32 bits.
            file->SetRecordId(static_cast<std::uint32_t>(t));
            file->SetEcgChannelCount(proc.GetEcgChannelCount());
            file->SetEcgMeasFreq(proc.GetEcgMeasFreq());
            file->SetOneMillivoltValue(proc.GetOneMillivoltValue());
            file->SetEcgLeadSystem(proc.GetEcgLeadSystem());
            if (proc.GetEcgLeadSystem() == esMonopolar) file->SetReconstructionMethod(rmIiiAvDrop);
            file->SetStartRecordTime(QDateTimeToDateTime(now));
            file->SetRecorderModel(proc.GetRecorderModel());
            file->SetRecorderSerialNo(proc.GetRecorderSerialNo());
            file->SetRecorderFwVersionCode(proc.GetRecorderFwVersionCode());
            fRecordFile = std::move(file);
            SetPatientInfo(aDoctor, aPatient);
            fRecordFile->UpdateHeader();
        } catch (...) {
            // Nothing half made stays behind: no writer, no file, not recording.
            if (fRecordFile) {
                try {
                    fRecordFile->Close();
                } catch (...) {
                }
                fRecordFile.reset();
            }
            if (!fRecFileName.isEmpty()) QFile::remove(fRecFileName);
            fRecFileName.clear();
            throw;
        }
    } else {
        fMrxFile.reset();
        auto capture = std::make_unique<TMrxRecordFile>(FsPath(fRecPath + QLatin1String(cMrxFileName)), true);
        capture->SetEcgMeasFreq(proc.GetEcgMeasFreq());
        capture->SetOneMillivoltValue(proc.GetOneMillivoltValue());
        capture->SetStartRecordTime(QDateTimeToDateTime(now));
        fMrxFile = std::move(capture);
    }
    // The callbacks are hooked only after the file or capture exists, so no block arrives before
    // there is somewhere to write it.
    Hook();
    fRecording = true;
    fRecStartTime = fTickMs();
}

void TFileRecorder::StopRecording() {
    // Unhooking before storing keeps new blocks from arriving while the file is closed.
    fRecording = false;
    Unhook();
    std::exception_ptr failure;
    if (fRecordFile) {
        try {
            fRecordFile->StoreData();
            fRecordFile->Close();
        } catch (...) {
            failure = std::current_exception();
        }
        fRecordFile.reset();
    }
    if (fMrxFile) {
        try {
            SaveMrx();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        fMrxFile.reset();
    }
    // Only the first failure is raised, after both writers have been released.
    if (failure) std::rethrow_exception(failure);
}

void TFileRecorder::Detach() {
    Unhook();
    fEcgProcessor = nullptr;
    if (fRecordFile) StopRecording();
}

void TFileRecorder::SaveMrx() {
    if (!fMrxFile) return;
    // Moved out first, so the capture is gone even if Save throws; the name is kept only after a
    // successful save.
    std::unique_ptr<TMrxRecordFile> capture = std::move(fMrxFile);
    capture->Save();
    fMrxFileName = fRecPath + QLatin1String(cMrxFileName);
}

void TFileRecorder::ClearMrx() {
    fMrxFile.reset();
}

void TFileRecorder::HEcgData(TDataProcessor& aSender, const std::vector<TIntArray>& aDataList,
                             std::int32_t aTime, std::int32_t aLength) {
    const std::int32_t rate = aSender.GetEcgMeasFreq();
    if (rate <= 0) return;
    // The first block fixes both the sample count of the start and the millisecond from which
    // beats are read.
    if (fStartEcgTime < 0) {
        fStartEcgTime = aTime;
        fEndBeatTime = TimeCountToMs(aTime, rate);
    }
    const std::int64_t elapsed = (fTickMs() - fRecStartTime) / 1000;
    if (fRecordFile) {
        const std::int64_t end = TimeCountToMs(aSender.GetEcgLength(), rate);
        // Beats are read from fEndBeatTime to the ECG's end. The next start is set past the last
        // beat before the times are shifted to the recording's start, so no beat is written twice.
        // Example: from 2000 to 5000 with a last beat at 4800 gives a next start of 4801; with a
        // shift of 1000 that beat is stored at 3800.
        if (end > fEndBeatTime && fEndBeatTime <= INT32_MAX) {
            TBeatArray beats = aSender.GetBeatChannelBuf(
                static_cast<std::int32_t>(fEndBeatTime),
                static_cast<std::int32_t>(std::min<std::int64_t>(end - fEndBeatTime, INT32_MAX)));
            if (!beats.empty()) {
                fEndBeatTime = std::int64_t{beats.back().Time} + 1;
                const std::int64_t shift = TimeCountToMs(fStartEcgTime, rate);
                for (TBeat& b : beats)
                    b.Time = static_cast<std::int32_t>(b.Time - shift);
                fRecordFile->AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
            }
        }
        fRecordFile->AddEcgChannelData(aDataList, aTime, aLength);
    }
    // In capture mode the first cMrxSkipSeconds seconds after the start are left out.
    if (fMrxFile && !aDataList.empty() && (!fMrxMode || elapsed >= cMrxSkipSeconds))
        fMrxFile->AddEcgChannelData(aDataList, aTime, aLength);
}

void TFileRecorder::HRespData(TDataProcessor&, const TIntArray& aData, std::int32_t aTime,
                              std::int32_t aLength) {
    if (fRecordFile) fRecordFile->AddRespChannelData(aData, aTime, aLength);
}

// Doctor and institution fields come from aDoctor, and the remaining patient fields come from
// SetPatientInfoFields.
void TFileRecorder::SetPatientInfo(const TDoctor& aDoctor, const TPatient& aPatient) {
    if (!fRecordFile) return;
    TPatientInfo& info = fRecordFile->PatientInfo();
    info.SetDoctor(aDoctor.DoctorName);
    info.SetOrganization(aDoctor.Organization);
    info.SetOrganizationAddress(aDoctor.Address);
    info.SetOrganizationPhone(aDoctor.Telephone);
    info.SetOrganizationEmail(aDoctor.Email);
    SetPatientInfoFields(info, aPatient);
}

} // namespace kestrova
