/*
 * Turns a window of a recording's beats into RR intervals and opens the heart-rate-variability
 * window on them. ShowHrvForm sizes the window, reads its beats, derives the intervals, and builds
 * the form only when at least two intervals exist.
 */
#include "ui/Hrv.h"

#include "base/DateTime.h"

#include <algorithm>

namespace kestrova {

std::vector<std::int32_t> RrListOfBeats(const TBeatArray& aBeats) {
    std::vector<std::int32_t> list;
    bool hasPrevious = false;
    std::int32_t previous = 0;
    for (const TBeat& beat : aBeats) {
        if (beat.Hr == 0) continue;
        // The subtraction runs in 64 bits. A beat with Hr 0 is skipped, so beats at 1000, 1800 (Hr
        // 0) and 2600 ms give one interval of 1600.
        if (hasPrevious) list.push_back(static_cast<std::int32_t>(std::int64_t{beat.Time} - previous));
        previous = beat.Time;
        hasPrevious = true;
    }
    return list;
}

std::int32_t HrvWindowLength(TEcgSignal& aSignal, std::int32_t aLength) {
    // A nonzero length is used as given, without the cap.
    if (aLength != 0) return aLength;
    const std::int32_t rate = aSignal.EcgMeasFreq();
    if (rate <= 0) return 0;
    // For example, 150000 samples at 500 Hz give 300000 ms.
    const std::int64_t ms = std::int64_t{aSignal.EcgLength()} * 1000 / rate;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, cHrvMaxWindow));
}

std::unique_ptr<THrvForm> ShowHrvForm(TEcgSignal& aSignal, const TPatInfoRec& aPatient, std::int32_t aStart,
                                      std::int32_t aLength, TDateTime aStartTime) {
    const TBeatArray beats = aSignal.GetBeatChannelBuf(aStart, HrvWindowLength(aSignal, aLength));
    const std::vector<std::int32_t> rrList = RrListOfBeats(beats);
    if (rrList.size() < 2) return nullptr;

    auto form = std::make_unique<THrvForm>();
    TPatietnt patient;
    // Two intervals need three valid beats, so front() exists. TDateTime counts days, so a first
    // beat 43200000 ms in adds half a day.
    patient.Date = aStartTime + static_cast<double>(beats.front().Time) / static_cast<double>(cMSecsPerDay);
    patient.Name = aPatient.Name;
    patient.Comment = aPatient.Note;
    patient.Sex = aPatient.Gender != 0 ? stFemale : stMale;
    // The age at the recording's start, as every export of the recording states it.
    patient.Age = AgeInYears(aPatient.Birthdate, aStartTime);
    // SetRrList opens and calculates at once, so the patient goes in first.
    form->SetPatient(patient);
    form->SetRrList(rrList);
    return form;
}

} // namespace kestrova
