#include "convert/KV2EcgToEdf.h"

#include "base/FileStream.h"
#include "base/Numeric.h"
#include "convert/EdfPlusRecordFile.h"
#include "convert/NoSignalRuns.h"

#include <algorithm>
#include <map>
#include <optional>

namespace kestrova {

namespace {

constexpr std::int64_t cPortionSamples = 10'000;
constexpr std::int64_t cBeatScanMs = 3'600'000;

// A beat with heart rate 0 only marks a gap in the beats: no QRS.
bool IsGapMark(const TBeat& aBeat) {
    return aBeat.Hr == 0;
}

bool Raise(const TOnProgress& aOnProgress, TProgressEventMode aMode, std::int64_t aValue) {
    bool canceled = false;
    if (aOnProgress) aOnProgress(aMode, static_cast<std::int32_t>(aValue), canceled);
    return canceled;
}

// The percentage of an export that may write its file twice: each step's share is laid
// onto what is left of the bar, so the bar only moves forward, from 0 to 100 once.
class TExportProgress {
public:
    explicit TExportProgress(const TOnProgress& aOnProgress) : fOnProgress(aOnProgress) {}

    // The next step takes the bar from where it stands to aTo percent.
    void NextStep(std::int64_t aTo) {
        fFrom = fShown;
        fTo = std::max(aTo, fShown);
    }
    std::int64_t Shown() const { return fShown; }
    // aDone of the step's aTotal is done; true when the user cancelled. The step's end
    // is shown only once it is final: the last record may still need the file anew.
    bool Step(std::int64_t aDone, std::int64_t aTotal, bool aFinal = false) {
        std::int64_t at =
            aTotal > 0 ? fFrom + (fTo - fFrom) * std::clamp<std::int64_t>(aDone, 0, aTotal) / aTotal : fTo;
        if (!aFinal) at = std::min(at, fTo - 1);
        fShown = std::max(fShown, at);
        return Raise(fOnProgress, pmProgress, fShown);
    }

private:
    const TOnProgress& fOnProgress;
    std::int64_t fFrom = 0;
    std::int64_t fTo = 100;
    std::int64_t fShown = 0;
};

// The most beats that fall into one data record of aDuration seconds, over the beats of
// [aFromMs, aToMs) counted from aFromMs.
std::int32_t MaxBeatsPerRecord(TBsecRecordFile& aSource, std::int64_t aFromMs, std::int64_t aToMs,
                               std::int32_t aDuration) {
    std::map<std::int64_t, std::int32_t> perRecord;
    std::int32_t most = 0;
    for (std::int64_t at = aFromMs; at < aToMs; at += cBeatScanMs) {
        const std::int64_t len = std::min(cBeatScanMs, aToMs - at);
        for (const TBeat& b :
             aSource.GetBeatChannelBuf(CheckedCast<std::int32_t>(at), CheckedCast<std::int32_t>(len))) {
            if (b.Time < at || b.Time >= at + len || IsGapMark(b)) continue;
            const std::int32_t n = ++perRecord[(b.Time - aFromMs) / (aDuration * 1000LL)];
            most = std::max(most, n);
        }
    }
    return most;
}

// Every ECG channel from aPos for at most aEnd - aPos samples (10,000 at most); the
// frames all channels hold, 0 where the source ends.
std::int64_t ReadPortion(TBsecRecordFile& aSource, std::vector<TIntArray>& aData, std::int64_t aPos,
                         std::int64_t aEnd) {
    std::int64_t n = std::min(cPortionSamples, aEnd - aPos);
    for (std::size_t c = 0; c < aData.size(); ++c) {
        aData[c] = aSource.GetEcgChannelBuf(static_cast<std::int32_t>(c), CheckedCast<std::int32_t>(aPos),
                                            static_cast<std::int32_t>(n));
        n = std::min<std::int64_t>(n, static_cast<std::int64_t>(aData[c].size()));
    }
    return n;
}

// The most stretches without signal that begin in one data record of aRecordFrames; none
// when the user cancelled.
std::optional<std::int32_t> MaxGapsPerRecord(TBsecRecordFile& aSource, std::int64_t aStart,
                                             std::int64_t aLength, std::int32_t aChannels,
                                             std::int64_t aRecordFrames, TExportProgress& aProgress) {
    TNoSignalRuns runs;
    std::int64_t record = -1;
    std::int64_t inRecord = 0;
    std::int64_t most = 0;
    const auto count = [&](std::int64_t aFirst, std::int64_t) {
        if (aFirst / aRecordFrames != record) {
            record = aFirst / aRecordFrames;
            inRecord = 0;
        }
        most = std::max(most, ++inRecord);
    };
    std::vector<TIntArray> data(static_cast<std::size_t>(aChannels));
    for (std::int64_t pos = aStart; pos < aStart + aLength;) {
        const std::int64_t n = ReadPortion(aSource, data, pos, aStart + aLength);
        if (n <= 0) break;
        runs.Add(data, 0, n, count);
        pos += n;
        if (aProgress.Step(pos - aStart, aLength)) return std::nullopt;
    }
    runs.Finish(count);
    return CheckedCast<std::int32_t>(most);
}

// Writes aCount samples from sample aFirst; with aCountGaps the annotation signal is laid out for the
// stretches without signal counted beforehand, otherwise for the default number per record.
bool WriteFile(TBsecRecordFile& aSource, TStream& aStream, std::int64_t aFirst, std::int64_t aCount,
               TExportProgress& aProgress, bool aCountGaps, std::int64_t& aRecords) {
    aRecords = 0;
    const std::int32_t rate = aSource.GetEcgMeasFreq();
    const std::int64_t startMs = aFirst * 1000 / rate;

    TEdfPlusRecordFile writer(aStream, true);
    writer.SetEcgMeasFreq(rate);
    writer.SetOneMillivoltValue(aSource.GetOneMillivoltValue());
    writer.SetStartRecordTime(aSource.StartRecordTime() + static_cast<double>(startMs) / cMSecsPerDay);
    writer.SetRecorderModel(aSource.RecorderModel());
    writer.SetRecorderSerialNo(aSource.RecorderSerialNo());
    TEdfPatientInfo patient;
    patient.Name = aSource.PatientInfo().Name();
    patient.BirthDate = aSource.PatientInfo().BirthDate();
    patient.Gender = aSource.PatientInfo().Gender() ? gMale : gFemale;
    patient.Organization = aSource.PatientInfo().Organization();
    writer.SetPatientInfo(patient);
    writer.SetEcgLeadSystem(aSource.GetEcgLeadSystem());
    writer.SetRecordId(aSource.RecordId());
    const std::int32_t channels = aSource.GetEcgChannelCount();
    writer.SetEcgChannelCount(channels);
    writer.CheckConfiguration();

    // The annotation signal is sized once, before the first record, for the busiest
    // record of this recording, the last (padded) one included.
    const std::int64_t recordMs = writer.Duration() * 1000LL;
    const std::int64_t endMs = (aFirst + aCount) * 1000 / rate;
    const std::int64_t scanTo = startMs + (endMs - startMs + recordMs - 1) / recordMs * recordMs;
    writer.SetBeatCapacity(MaxBeatsPerRecord(aSource, startMs, scanTo, writer.Duration()));
    std::int32_t gaps = TEdfPlusRecordFile::cDefaultGapsPerRecord;
    if (aCountGaps) {
        // Counting reads every sample once, as writing does: a third of what is left.
        aProgress.NextStep(aProgress.Shown() + (100 - aProgress.Shown()) / 3);
        const auto most = MaxGapsPerRecord(aSource, aFirst, aCount, channels,
                                           static_cast<std::int64_t>(writer.Duration()) * rate, aProgress);
        if (!most) return false;
        gaps = *most;
    }
    aProgress.NextStep(100);
    writer.SetGapCapacity(gaps);
    writer.CheckConfiguration();
    writer.UpdateHeader();

    std::vector<TIntArray> data(static_cast<std::size_t>(channels));
    std::int64_t pos = aFirst;
    while (pos < aFirst + aCount) {
        const std::int64_t wanted = std::min(cPortionSamples, aFirst + aCount - pos);
        const std::int64_t n = ReadPortion(aSource, data, pos, aFirst + aCount);
        if (n <= 0) break; // the source ends before the length it claims
        const bool last = n < wanted || pos + n >= aFirst + aCount;
        // Beats of exactly the samples added, so none is read twice or skipped; the last
        // portion takes those up to the end of the padded record too.
        const std::int64_t beatFrom = pos * 1000 / rate;
        const std::int64_t beatTo =
            last ? std::max((pos + n) * 1000 / rate, scanTo) : (pos + n) * 1000 / rate;
        for (const TBeat& b : aSource.GetBeatChannelBuf(CheckedCast<std::int32_t>(beatFrom),
                                                        CheckedCast<std::int32_t>(beatTo - beatFrom)))
            if (b.Time >= beatFrom && b.Time < beatTo && !IsGapMark(b))
                writer.addBeatEvent(static_cast<std::int32_t>(b.Time - startMs));
        writer.AddEcgChannelData(data, static_cast<std::int32_t>(pos), static_cast<std::int32_t>(n));
        pos += n;
        aRecords = writer.RecordsWritten();
        if (aProgress.Step(pos - aFirst, aCount)) return false;
        if (last) break;
    }
    writer.Finish();
    aRecords = writer.RecordsWritten();
    // A header with no record is no EDF file a reader opens.
    if (aRecords == 0) throw EKestrovaError("EDF+ export: the recording holds no samples to export");
    aProgress.Step(1, 1, true); // the file is whole: a cancel now comes too late
    return true;
}

bool Export(TBsecRecordFile& aSource, TStream& aStream, std::int32_t aStart, const TOnProgress& aOnProgress,
            std::int32_t aLength, std::int64_t& aRecords) {
    aRecords = 0;
    if (Raise(aOnProgress, pmStart, 0)) return false;
    if (aSource.GetEcgMeasFreq() <= 0)
        throw EKestrovaError("EDF+ export: the recording has no sampling rate");
    const std::int64_t start = std::max<std::int32_t>(aStart, 0);
    const std::int64_t length = std::max<std::int32_t>(aLength, 0);
    // Counting the stretches without signal costs a reading of every sample: done only
    // when one record holds more than the default room, and then the file is written anew.
    TExportProgress progress(aOnProgress);
    try {
        return WriteFile(aSource, aStream, start, length, progress, false, aRecords);
    } catch (const EEdfAnnotationOverflow&) {
    }
    aStream.SetSize(0);
    return WriteFile(aSource, aStream, start, length, progress, true, aRecords);
}

// Export with pmEnd raised whatever happens.
bool RunExport(TBsecRecordFile& aSource, TStream& aStream, std::int32_t aStart,
               const TOnProgress& aOnProgress, std::int32_t aLength, std::int64_t& aRecords) {
    bool done = false;
    try {
        done = Export(aSource, aStream, aStart, aOnProgress, aLength, aRecords);
    } catch (...) {
        Raise(aOnProgress, pmEnd, 0);
        throw;
    }
    Raise(aOnProgress, pmEnd, 0);
    return done;
}

} // namespace

bool EcgToEdf(TBsecRecordFile& aSource, TStream& aStream, std::int32_t aStart, const TOnProgress& aOnProgress,
              std::int32_t aLength) {
    std::int64_t records = 0;
    return RunExport(aSource, aStream, aStart, aOnProgress, aLength, records);
}

std::filesystem::path EdfPartialName(const std::filesystem::path& aFileName) {
    std::filesystem::path p = aFileName;
    p += ".part";
    return p;
}

bool EcgToEdf(TBsecRecordFile& aSource, const std::filesystem::path& aFileName, std::int32_t aStart,
              const TOnProgress& aOnProgress, std::int32_t aLength) {
    const std::filesystem::path partial = EdfPartialName(aFileName);
    std::int64_t records = 0;
    bool done = false;
    auto stream = std::make_unique<TFileStream>(partial, fmCreate);
    try {
        done = RunExport(aSource, *stream, aStart, aOnProgress, aLength, records);
        if (done) stream->Flush();
    } catch (...) {
        stream.reset();
        std::error_code ec;
        if (records == 0) std::filesystem::remove(partial, ec);
        throw;
    }
    stream.reset();
    std::error_code ec;
    if (!done) {
        if (records == 0) std::filesystem::remove(partial, ec);
        return false;
    }
    std::filesystem::rename(partial, aFileName, ec);
    if (ec) throw EFCreateError("Cannot create file \"" + aFileName.string() + "\". " + ec.message());
    return true;
}

} // namespace kestrova
