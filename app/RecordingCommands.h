#pragma once
// The recorder window's commands over a recording file: opening it for the strip editor,
// writing the editor's polarity back, the RR/NN interval export from the marker, the
// print preview, the records folder choice and the archive window that may hand back a
// recording to open.

#include "app/ArchiveFrm.h"
#include "base/MainThread.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>

class QWidget;

namespace kestrova {

class TBsecRecordFile;

// The recording opened read-only; the file's error propagates when it is none.
std::unique_ptr<TBsecRecordFile> OpenRecording(const QString& aFileName);
// The text row saying that a file is not a recording or is damaged.
inline constexpr int cNotARecordingRow = 84;
// What the user is told when a recording cannot be opened: the file system's own error
// when the file could not be opened at all, else that it is not a recording or is damaged.
QString RecordingOpenError(const QString& aFileName, const std::exception& aError);
// Whether the editor shows the recording's beat markers (by its recorder and firmware).
bool RecordingShowsBeats(TBsecRecordFile& aRecording);
// Writes a changed polarity into the recording's header; on an error the recording keeps
// its previous polarity and the error propagates. False when nothing needed writing.
bool WriteRecordingFlip(TBsecRecordFile& aRecording, bool aFlip);

// A sample position in ms at a rate, in 64 bits (0 without a usable rate).
std::int64_t SampleToMs(std::int64_t aSample, std::int64_t aRate);
// The export's window: five minutes of NN intervals from the marker.
inline constexpr std::int64_t cExportWindowMs = 300'000;
// The whole export: a folder chosen by the user, the export with its progress window,
// then its result. Nothing when the file is gone or the user cancels.
void ExportRecordingIntervals(QWidget* aParent, const QString& aFileName, std::int64_t aStartMs);

// The report of the recording from the marker, shown modally.
void PrintRecording(QWidget* aParent, TBsecRecordFile& aRecording, std::int32_t aMarker);

// The archive window in its recorder mode with the light palette, shown modally; the
// recording the user chose to open there, empty when none.
QString RunArchiveWindow(IMainThreadDispatcher& aDispatcher, QWidget* aParent,
                         const TArchiveFormOptions& aOptions);

} // namespace kestrova
