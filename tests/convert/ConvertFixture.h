#pragma once
// Recordings for the converter tests and an EDFlib reader of the files they write.

#include "signal/BsecRecordFile.h"

#include <edflib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

struct TZarSpec {
    std::int32_t Channels = 3;
    std::int32_t Rate = 250;
    TEcgLeadSystem Leads = esMonopolar;
    std::int64_t Samples = 0;
    float OneMillivolt = 10'000.0F;
    TBeatArray Beats;
    std::string Name = "Петренко Ольга";
    bool Male = false;
    TDateTime Start = 0;
    TDateTime BirthDate = 0;
    std::string Model = "KR-3";
    std::string Serial = "123";
    std::uint64_t RecordId = 4711;
    // Live value of channel c at sample i (stored divided by 50).
    std::function<std::int32_t(std::int32_t, std::int64_t)> Value;
    // Samples without signal (channel c, sample i), handed to the writer as the live view does.
    std::function<bool(std::int32_t, std::int64_t)> NoSignal;
    std::function<void(TPatientInfo&)> Patient;
};

// Writes the recording and closes it.
void WriteZar(const std::filesystem::path& aPath, const TZarSpec& aSpec);
// Beats every aPeriodMs from aFirstMs to below aEndMs, heart rate from the period.
TBeatArray RegularBeats(std::int32_t aFirstMs, std::int32_t aPeriodMs, std::int32_t aEndMs);

// The stored 16-bit samples of one signal in every data record, read with our own
// document (EDFlib clips values outside the declared range).
std::vector<int> RawSamples(const std::filesystem::path& aPath, std::int32_t aSignal);

// An EDF+ file opened with EDFlib, closed with the object.
class TEdfLibFile {
public:
    explicit TEdfLibFile(const std::filesystem::path& aPath);
    ~TEdfLibFile();
    TEdfLibFile(const TEdfLibFile&) = delete;
    TEdfLibFile& operator=(const TEdfLibFile&) = delete;

    bool Opened() const { return fHandle >= 0; }
    int OpenError() const { return fHdr->filetype; }
    const edf_hdr_struct& Hdr() const { return *fHdr; }
    std::vector<int> Digital(int aSignal);
    std::vector<edf_annotation_struct> Annotations();

private:
    std::unique_ptr<edf_hdr_struct> fHdr;
    int fHandle = -1;
};

} // namespace kestrova::test
