/*
 * Provides commands on a recording file for the windows: opening it for reading, the message for a
 * failed open, the beat-display check, writing the flip flag to the header, converting samples to
 * milliseconds, interval export, printing and the archive window.
 */
#include "app/RecordingCommands.h"

#include "app/AppServices.h"
#include "app/ArchiveMessages.h"
#include "app/IntervalExport.h"
#include "app/KV2ASel.h"
#include "base/Errors.h"
#include "signal/BsecRecordFile.h"
#include "ui/DialogServices.h"
#include "ui/Report.h"
#include "ui/yLocl.h"

#include <QFileInfo>

namespace kestrova {

std::unique_ptr<TBsecRecordFile> OpenRecording(const QString& aFileName) {
    return std::make_unique<TBsecRecordFile>(std::filesystem::path(aFileName.toStdString()), rfmRead);
}

QString RecordingOpenError(const QString& aFileName, const std::exception& aError) {
    // A failure to open the file shows the file name and then the error text. Any other error
    // shows the constant-list row cNotARecordingRow and then the name, or an empty first line when
    // the list lacks that row.
    if (dynamic_cast<const EFOpenError*>(&aError))
        return aFileName + QStringLiteral("\n") + QString::fromUtf8(aError.what());
    const TConstList& rows = ConstList();
    const QString text = cNotARecordingRow < rows.Count() ? rows.GetItems(cNotARecordingRow) : QString();
    return text + QStringLiteral("\n") + aFileName;
}

bool RecordingShowsBeats(TBsecRecordFile& aRecording) {
    return CheckShowBeats(aRecording.RecorderModel(), aRecording.RecorderFwVersionCode());
}

bool WriteRecordingFlip(TBsecRecordFile& aRecording, bool aFlip) {
    const bool previous = aRecording.GetFlip();
    // An unchanged flag writes nothing; the result tells whether the header was rewritten.
    if (previous == aFlip) return false;
    aRecording.SetFlip(aFlip);
    try {
        aRecording.UpdateHeader();
    } catch (...) {
        // Restores the flag in memory so the object matches the file again, then rethrows.
        aRecording.SetFlip(previous);
        throw;
    }
    return true;
}

std::int64_t SampleToMs(std::int64_t aSample, std::int64_t aRate) {
    // Integer division truncates: 1500 samples at 500 give 3000 ms, and 1 sample at 3 gives 333. A
    // rate of 0 or less gives 0.
    return aRate > 0 ? aSample * 1000 / aRate : 0;
}

void ExportRecordingIntervals(QWidget* aParent, const QString& aFileName, std::int64_t aStartMs) {
    // An empty or missing file returns quietly without asking for a folder.
    if (aFileName.isEmpty() || !QFileInfo::exists(aFileName)) return;
    const QString folder = SelDir(aParent, QString());
    if (folder.isEmpty()) return;
    // Exports one file starting at aStartMs, over a window of cExportWindowMs.
    ShowIntervalExportResult(RunIntervalExport(aParent, {{aFileName, aStartMs, cExportWindowMs}}, folder));
}

void PrintRecording(QWidget* aParent, TBsecRecordFile& aRecording, std::int32_t aMarker) {
    TReportForm report(aParent);
    report.SetEcgProcessor(&aRecording);
    // The marker becomes the report's start count.
    report.SetStartTimeCount(aMarker);
    LocalizeForm(&report);
    ExecDialog(report);
}

QString RunArchiveWindow(IMainThreadDispatcher& aDispatcher, QWidget* aParent,
                         const TArchiveFormOptions& aOptions) {
    TArchiveForm archive(aDispatcher, aParent, aOptions);
    // The view mode and palette are set before ShowArchive, and the selected file name is read
    // after it returns.
    archive.SetViewMode(vmQeb);
    archive.SetPaletteCode(0);
    archive.ShowArchive();
    return archive.SelectedFileName();
}

} // namespace kestrova
