/*
 * Builds recordings for the converter tests and reads back the files the converters produce.
 * WriteZar sets a record file's header from a TZarSpec. It then writes ECG samples and beats in
 * chunks of 1,000 samples, and each chunk's beats are the ones before that chunk's end time.
 * RawSamples reads the stored 16-bit values with the project's own EDF document. TEdfLibFile opens
 * the same files with EDFlib and holds the handle until it is destroyed.
 */
#include "ConvertFixture.h"

#include "base/FileStream.h"
#include "convert/EDFDoc.h"

namespace kestrova::test {

void WriteZar(const std::filesystem::path& aPath, const TZarSpec& aSpec) {
    TBsecRecordFile f(aPath, rfmWrite);
    f.SetEcgLeadSystem(aSpec.Leads);
    f.SetEcgChannelCount(aSpec.Channels);
    f.SetEcgMeasFreq(aSpec.Rate);
    f.SetOneMillivoltValue(aSpec.OneMillivolt);
    f.SetStartRecordTime(aSpec.Start);
    f.SetRecorderModel(aSpec.Model);
    f.SetRecorderSerialNo(aSpec.Serial);
    f.SetRecordId(aSpec.RecordId);
    f.PatientInfo().SetName(aSpec.Name);
    f.PatientInfo().SetGender(aSpec.Male);
    f.PatientInfo().SetBirthDate(aSpec.BirthDate);
    if (aSpec.Patient) aSpec.Patient(f.PatientInfo());
    // Runs after every header field is set, including those the Patient hook changes, and before
    // the first samples.
    f.UpdateHeader();
    const std::int64_t chunk = 1'000;
    std::size_t beat = 0;
    for (std::int64_t start = 0; start < aSpec.Samples; start += chunk) {
        const std::int64_t n = std::min(chunk, aSpec.Samples - start);
        std::vector<TIntArray> data(static_cast<std::size_t>(aSpec.Channels));
        // For each sample, NoSignal takes precedence, then Value, then a default pattern. Example:
        // channel 0, sample 10 gives (10·3·37 % 4000 − 2000)·50 = (1110 − 2000)·50 = −44,500.
        for (std::int32_t c = 0; c < aSpec.Channels; ++c)
            for (std::int64_t i = 0; i < n; ++i)
                data[static_cast<std::size_t>(c)].push_back(
                    aSpec.NoSignal && aSpec.NoSignal(c, start + i) ? NoSignalValue
                    : aSpec.Value
                        ? aSpec.Value(c, start + i)
                        : static_cast<std::int32_t>(((start + i) * (c + 3) * 37 % 4000 - 2000) * 50));
        f.AddEcgChannelData(data, static_cast<std::int32_t>(start), static_cast<std::int32_t>(n));
        TBeatArray beats;
        // The last chunk takes every remaining beat. At 250 Hz, the chunk from sample 1,000 to
        // 2,000 ends at 8,000 ms.
        const std::int64_t endMs = start + n >= aSpec.Samples ? INT32_MAX : (start + n) * 1000 / aSpec.Rate;
        // beat carries over between chunks, so each beat is written once. This requires Beats to
        // be sorted by Time.
        for (; beat < aSpec.Beats.size() && aSpec.Beats[beat].Time < endMs; ++beat)
            beats.push_back(aSpec.Beats[beat]);
        f.AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
    }
    f.Close();
}

// Heart rate is 60,000 / period, so 800 ms gives 75. aPeriodMs must be positive, or the loop never
// advances.
TBeatArray RegularBeats(std::int32_t aFirstMs, std::int32_t aPeriodMs, std::int32_t aEndMs) {
    TBeatArray r;
    for (std::int32_t t = aFirstMs; t < aEndMs; t += aPeriodMs)
        r.push_back(TBeat::Create(t, 60'000 / aPeriodMs));
    return r;
}

std::vector<int> RawSamples(const std::filesystem::path& aPath, std::int32_t aSignal) {
    TFileStream in(aPath, fmOpenRead);
    TEDFDoc doc;
    doc.ReadFromStream(in);
    std::vector<int> r;
    // Appends the chosen signal from each data record, stopping at the first record ReadDataRecord
    // cannot read.
    for (std::int64_t rec = 0; doc.ReadDataRecord(in, rec); ++rec)
        for (const std::int16_t v : doc.RawDataRecord()[static_cast<std::size_t>(aSignal)])
            r.push_back(v);
    return r;
}

TEdfLibFile::TEdfLibFile(const std::filesystem::path& aPath) : fHdr(std::make_unique<edf_hdr_struct>()) {
    // fHandle stays −1 unless the open succeeds. On failure, EDFlib leaves its error code in
    // filetype, which OpenError returns.
    if (edfopen_file_readonly(aPath.c_str(), fHdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) == 0)
        fHandle = fHdr->handle;
}

TEdfLibFile::~TEdfLibFile() {
    if (fHandle >= 0) edfclose_file(fHandle);
}

std::vector<int> TEdfLibFile::Digital(int aSignal) {
    // edfrewind runs first because earlier reads move the read position. The result is shrunk to
    // the count EDFlib actually read, and emptied when it returns an error.
    std::vector<int> r(static_cast<std::size_t>(fHdr->signalparam[aSignal].smp_in_file));
    edfrewind(fHandle, aSignal);
    const int n = edfread_digital_samples(fHandle, aSignal, static_cast<int>(r.size()), r.data());
    r.resize(static_cast<std::size_t>(std::max(n, 0)));
    return r;
}

std::vector<edf_annotation_struct> TEdfLibFile::Annotations() {
    // Sized from the header's annotation count, then filled one annotation at a time by index.
    std::vector<edf_annotation_struct> r(static_cast<std::size_t>(fHdr->annotations_in_file));
    for (std::size_t i = 0; i < r.size(); ++i)
        edf_get_annotation(fHandle, static_cast<int>(i), &r[i]);
    return r;
}

} // namespace kestrova::test
