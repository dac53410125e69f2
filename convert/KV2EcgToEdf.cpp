#include "convert/KV2EcgToEdf.h"

#include "base/FileStream.h"
#include "base/Numeric.h"
#include "convert/EdfPlusRecordFile.h"

#include <algorithm>
#include <map>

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

bool Export(TBsecRecordFile& aSource, TStream& aStream, std::int32_t aStart, const TOnProgress& aOnProgress,
            std::int32_t aLength, std::int64_t& aRecords) {
    aRecords = 0;
    if (Raise(aOnProgress, pmStart, 0)) return false;
    const std::int32_t rate = aSource.GetEcgMeasFreq();
    if (rate <= 0) throw EKestrovaError("EDF+ export: the recording has no sampling rate");
    const std::int64_t start = std::max<std::int32_t>(aStart, 0);
    const std::int64_t length = std::max<std::int32_t>(aLength, 0);
    const std::int64_t startMs = start * 1000 / rate;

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
    const std::int64_t endMs = (start + length) * 1000 / rate;
    const std::int64_t scanTo = startMs + (endMs - startMs + recordMs - 1) / recordMs * recordMs;
    writer.SetBeatCapacity(MaxBeatsPerRecord(aSource, startMs, scanTo, writer.Duration()));
    writer.CheckConfiguration();
    writer.UpdateHeader();

    std::vector<TIntArray> data(static_cast<std::size_t>(channels));
    std::int64_t pos = start;
    while (pos < start + length) {
        const std::int64_t wanted = std::min(cPortionSamples, start + length - pos);
        std::int64_t n = wanted;
        for (std::int32_t c = 0; c < channels; ++c) {
            auto& channel = data[static_cast<std::size_t>(c)];
            channel =
                aSource.GetEcgChannelBuf(c, CheckedCast<std::int32_t>(pos), static_cast<std::int32_t>(n));
            n = std::min<std::int64_t>(n, static_cast<std::int64_t>(channel.size()));
        }
        if (n <= 0) break; // the source ends before the length it claims
        const bool last = n < wanted || pos + n >= start + length;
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
        if (Raise(aOnProgress, pmProgress, length > 0 ? (pos - start) * 100 / length : 100)) return false;
        if (last) break;
    }
    writer.Finish();
    aRecords = writer.RecordsWritten();
    // A header with no record is no EDF file a reader opens.
    if (aRecords == 0) throw EKestrovaError("EDF+ export: the recording holds no samples to export");
    return true;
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
