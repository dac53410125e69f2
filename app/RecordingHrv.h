#pragma once
// The heart-rate-variability command of both windows: a window of at most five minutes of
// the open recording, from the strip editor's marker, analysed and shown modally.

#include "base/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

namespace kestrova {

class TBsecRecordFile;
class TEcgSignal;

// Recordings shorter than this are not analysed (text row 451).
inline constexpr std::int64_t cHrvShortestMs = 170'000;
inline constexpr std::int64_t cHrvWindowMs = 300'000;

struct THrvSpan {
    std::int64_t RecordingMs = 0; // the recording's whole length
    std::int64_t StartMs = 0;
    std::int64_t LengthMs = 0;

    bool operator==(const THrvSpan&) const = default;
};

// The analysed window of a recording of aLengthSamples at aRate with the marker at
// aMarkerSample, all in 64 bits; nothing without a usable rate. The caller refuses a
// recording shorter than cHrvShortestMs.
std::optional<THrvSpan> HrvSpan(std::int64_t aLengthSamples, std::int64_t aRate, std::int64_t aMarkerSample);

// The patient the analysis names (kept apart from the database's patient types, which
// both windows see under one name).
struct THrvPatient {
    std::string Name;
    std::int32_t Gender = 0; // 0 male, 1 otherwise
    TDateTime Birthdate = 0;
    std::string Note;
};

// Name, gender, birth date and note of the recording's patient tag.
THrvPatient HrvPatientOfRecording(TBsecRecordFile& aRecording);

// The whole command over any recording: row 451 for a short one, else the window shown
// modally when the span holds enough beats (nothing otherwise).
void ShowRecordingHrv(QWidget* aParent, TEcgSignal& aRecording, const THrvPatient& aPatient,
                      TDateTime aStartTime, std::int64_t aMarkerSample);
// The same over a recording file, its patient from its patient tag.
void ShowRecordingHrv(QWidget* aParent, TBsecRecordFile& aRecording, std::int64_t aMarkerSample);

} // namespace kestrova
