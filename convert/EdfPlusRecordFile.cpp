/*
 * Writes ECG, respiration and SpO2 samples as an EDF+ file through a TEDFplusDocEx, or reads one
 * when opened for reading. The setters fix the record duration and signal layout and must all come
 * before the first data record is stored. Incoming samples wait in three circular streams, and
 * CheckBuffers calls StoreData whenever each ring holds a full record's block. StoreData moves the
 * samples into the document's raw record, annotates it with a time-keeping TAL, QRS beats and "No
 * signal" stretches, rewrites the header's record count and appends the record. A stretch still
 * open when its record is written is first stored with the length known so far; RewriteGapRecord
 * later overwrites that record's annotation bytes on disk.
 */
#include "convert/EdfPlusRecordFile.h"

#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrova {

namespace {

// Label suffixes by channel index in the monopolar system; UpdateSignals rejects more channels
// than these 12 names.
constexpr std::array<const char*, 12> cMonopolarLeads{"I",  "II", "III", "aVR", "aVL", "aVF",
                                                      "V1", "V2", "V3",  "V4",  "V5",  "V6"};
// Bipolar channels are labelled "Ch1" up to "Ch14".
constexpr std::int32_t cBipolarLeads = 14;
// Bytes of samples a data record aims at. UpdateDuration derives the record duration from this.
constexpr std::int32_t cRecordBudget = 61'440;

// One letter in both cases and its Latin spelling; the Latin text is lower case and only its first
// letter is raised for an upper-case letter.
struct TTranslit {
    char32_t Lower;
    char32_t Upper;
    const char* Latin;
};

constexpr std::array<TTranslit, 38> cTranslit{{
    {U'а', U'А', "a"},  {U'б', U'Б', "b"},    {U'в', U'В', "v"},  {U'г', U'Г', "g"},  {U'д', U'Д', "d"},
    {U'е', U'Е', "e"},  {U'ё', U'Ё', "yo"},   {U'ж', U'Ж', "zh"}, {U'з', U'З', "z"},  {U'и', U'И', "i"},
    {U'й', U'Й', "y"},  {U'к', U'К', "k"},    {U'л', U'Л', "l"},  {U'м', U'М', "m"},  {U'н', U'Н', "n"},
    {U'о', U'О', "o"},  {U'п', U'П', "p"},    {U'р', U'Р', "r"},  {U'с', U'С', "s"},  {U'т', U'Т', "t"},
    {U'у', U'У', "u"},  {U'ф', U'Ф', "f"},    {U'х', U'Х', "kh"}, {U'ц', U'Ц', "ts"}, {U'ч', U'Ч', "ch"},
    {U'ш', U'Ш', "sh"}, {U'щ', U'Щ', "shch"}, {U'ь', U'Ь', "'"},  {U'ы', U'Ы', "y"},  {U'ъ', U'Ъ', "'"},
    {U'э', U'Э', "e"},  {U'ю', U'Ю', "yu"},   {U'я', U'Я', "ya"}, {U'і', U'І', "i"},  {U'ї', U'Ї', "yi"},
    {U'є', U'Є', "ye"}, {U'ґ', U'Ґ', "g"},    {U'ў', U'Ў', "u"},
}};

// Into the 16 bits the ECG signals declare. The no-signal value becomes the zero level,
// so a gap reads as a flat baseline rather than a peak, and a "No signal" annotation
// tells it from a real one (branch-free, so the copy loop vectorises).
std::int16_t ClampSample(std::int32_t aValue) {
    // The range check is done on the unclamped value, so the no-signal value is recognised even if
    // it lies outside 16 bits.
    const std::int32_t clamped = std::clamp<std::int32_t>(aValue, -32'768, 32'767);
    return static_cast<std::int16_t>(aValue == NoSignalValue ? 0 : clamped);
}

// Round(aValue) kept inside 1..32767 so the declared range stays valid for any
// one-millivolt value.
std::int32_t DigitalLimit(double aValue) {
    // The negated test also sends NaN to 1.
    if (!(aValue >= 1)) return 1;
    if (aValue >= 32'767) return 32'767;
    return RoundToInt32(aValue);
}

// Comment text of the TAL that marks a stretch without signal.
constexpr const char* cNoSignalText = "No signal";

// aFrames in seconds to the 100 ns EDF+ readers keep: exact at rates dividing 10^7.
double FrameSeconds(std::int64_t aFrames, std::int32_t aRate) {
    // Rounded to the nearest tick: 1 frame at 250 Hz is 40000 ticks, 0.004 s exactly; at 300 Hz
    // (10000000 + 150) / 300 = 33333 ticks, 0.0033333 s.
    constexpr std::int64_t cTicksPerSecond = 10'000'000;
    return static_cast<double>((aFrames * cTicksPerSecond + aRate / 2) / aRate) /
           static_cast<double>(cTicksPerSecond);
}

// The full signed 16-bit range for every ECG signal.
constexpr std::int32_t cEcgDigitalMin = -32'768;
constexpr std::int32_t cEcgDigitalMax = 32'767;

// The years the header's two-digit start date holds.
constexpr int cFirstEdfYear = 1985;
constexpr int cLastEdfYear = 2084;

} // namespace

// Decodes one UTF-8 code point at a time and advances by the length the decoder reports. Code
// points up to 126 are copied, letters in cTranslit are spelled out, and anything else becomes "%"
// plus its decimal code point. For example, "Ёж" gives "Yozh" and "é" gives "%233".
std::string TranslitRus2Lat(const std::string& aText) {
    std::string r;
    r.reserve(aText.size());
    std::size_t at = 0;
    while (at < aText.size()) {
        std::size_t len = 1;
        const auto cp = DecodeUtf8CodePoint(aText, at, len);
        // Undecodable bytes become U+FFFD, which is not in the table and so is written as
        // "%65533".
        const char32_t c = cp.value_or(U'\uFFFD');
        if (cp && c <= 126) {
            r += static_cast<char>(c);
        } else {
            const auto it = std::find_if(cTranslit.begin(), cTranslit.end(),
                                         [&](const TTranslit& t) { return t.Lower == c || t.Upper == c; });
            if (it == cTranslit.end()) {
                r += "%" + std::to_string(static_cast<std::uint32_t>(c));
            } else {
                std::string latin = it->Latin;
                // Only the first letter is raised, so "Щ" gives "Shch". An apostrophe spelling is
                // not a letter and stays as it is.
                if (it->Upper == c && latin[0] >= 'a' && latin[0] <= 'z')
                    latin[0] = static_cast<char>(latin[0] - 'a' + 'A');
                r += latin;
            }
        }
        at += len;
    }
    return r;
}

// Converted with Utf8ToAnsi, then cut to its first 255 bytes.
std::string StringToShort(const std::string& aText) {
    std::string r = Utf8ToAnsi(aText);
    if (r.size() > 255) r.resize(255);
    return r;
}

// aWrite picks between reading the existing header and preparing a new file (see Init).
TEdfPlusRecordFile::TEdfPlusRecordFile(TStream& aStream, bool aWrite)
    : fEdfPlusDoc(std::make_unique<TEDFplusDocEx>(aStream)) {
    Init(aWrite);
}

// The file is opened by this object: created when writing, opened read-only otherwise.
TEdfPlusRecordFile::TEdfPlusRecordFile(const std::filesystem::path& aFileName, bool aWrite)
    : fOwnStream(std::make_unique<TFileStream>(aFileName, aWrite ? fmCreate : fmOpenRead)),
      fEdfPlusDoc(std::make_unique<TEDFplusDocEx>(*fOwnStream)) {
    Init(aWrite);
}

// Defaulted, so it does not call Finish. Samples still waiting in the rings are stored only if
// Finish ran before.
TEdfPlusRecordFile::~TEdfPlusRecordFile() = default;

// In read mode no rings are made, which makes Finish return at once. In write mode the header is
// written once here, before any record, and again by StoreData for each record.
void TEdfPlusRecordFile::Init(bool aWrite) {
    if (!aWrite) {
        fEdfPlusDoc->ReadFromStream(fEdfPlusDoc->Stream());
        return;
    }
    fEdfPlusDoc->SetRecordingType(EDF_C);
    fEcgCircularBuffer = std::make_unique<TkvCircularStreamEx>(cRingBytes);
    fRespCircularBuffer = std::make_unique<TkvCircularStreamEx>(cRingBytes);
    fSpo2CircularBuffer = std::make_unique<TkvCircularStreamEx>(cRingBytes);
    UpdatePatient();
    UpdateRecording();
    fEdfPlusDoc->WriteHeader();
}

// Records already on disk use the current layout, so every layout setter throws once one has been
// written.
void TEdfPlusRecordFile::CheckNotStarted() const {
    if (fRecords > 0)
        throw EKestrovaError("EDF+ export: the signal layout cannot change after the first record");
}

// Each rate or channel count setter recomputes the record duration, and through it the whole
// signal layout.
void TEdfPlusRecordFile::SetEcgMeasFreq(std::int32_t aValue) {
    CheckNotStarted();
    fEcgMeasFreq = aValue;
    UpdateDuration();
}

void TEdfPlusRecordFile::SetRespMeasFreq(std::int32_t aValue) {
    CheckNotStarted();
    fRespMeasFreq = aValue;
    UpdateDuration();
}

void TEdfPlusRecordFile::SetSpo2MeasFreq(std::int32_t aValue) {
    CheckNotStarted();
    fSpo2MeasFreq = aValue;
    UpdateDuration();
}

// The count is range-checked against the lead names in UpdateSignals.
void TEdfPlusRecordFile::SetEcgChannelCount(std::int32_t aValue) {
    CheckNotStarted();
    fEcgChannelCount = aValue;
    UpdateDuration();
}

// A present respiration or SpO2 signal is one channel; an absent one has count 0, and its ring's
// block size becomes 0.
void TEdfPlusRecordFile::SetHasRespChannel(bool aValue) {
    CheckNotStarted();
    fRespChannelCount = aValue ? 1 : 0;
    UpdateDuration();
}

void TEdfPlusRecordFile::SetHasSpo2Channel(bool aValue) {
    CheckNotStarted();
    fSpo2ChannelCount = aValue ? 1 : 0;
    UpdateDuration();
}

// While this value is 0, UpdateSignals leaves the layout undone (fLaidOut false).
void TEdfPlusRecordFile::SetOneMillivoltValue(float aValue) {
    CheckNotStarted();
    fOneMillivoltValue = aValue;
    UpdateSignals();
}

void TEdfPlusRecordFile::SetEcgLeadSystem(TEcgLeadSystem aValue) {
    CheckNotStarted();
    fEcgLeadSystem = aValue;
    UpdateSignals();
}

// A negative count is stored as 0, which reserves no room for beats. Only a negative value, which
// this setter never stores, selects the estimate in AnnotationSamples.
void TEdfPlusRecordFile::SetBeatCapacity(std::int32_t aBeatsPerRecord) {
    CheckNotStarted();
    fBeatCapacity = std::max(0, aBeatsPerRecord);
    UpdateSignals();
}

void TEdfPlusRecordFile::SetGapCapacity(std::int32_t aGapsPerRecord) {
    CheckNotStarted();
    fGapCapacity = std::max(0, aGapsPerRecord);
    UpdateSignals();
}

// This setter is not blocked after the first record; the new date reaches the file with the next
// header write. For example, a start in 2090 on 5 March gives the header date "05.03.yy".
void TEdfPlusRecordFile::SetStartRecordTime(TDateTime aValue) {
    fStartRecordTime = aValue;
    // The two-digit year holds 1985 to 2084 only. Later years are "yy", the recording
    // identification carrying the date; an earlier start (an unset one) is unknown there,
    // and the header keeps the clipping date.
    const TDateTimeParts p = DecodeDateTime(aValue);
    if (p.Year > cLastEdfYear) {
        char date[16];
        std::snprintf(date, sizeof date, "%02d.%02d.yy", p.Day, p.Month);
        fEdfPlusDoc->SetStartDate(std::string(date));
    } else if (p.Year < cFirstEdfYear) {
        fEdfPlusDoc->SetStartDate(cEdfClippingDate);
    } else {
        fEdfPlusDoc->SetStartDate(aValue);
    }
    // The time of day is taken from aValue in all three cases.
    fEdfPlusDoc->SetStartTime(aValue);
    UpdateRecording();
}

void TEdfPlusRecordFile::SetPatientInfo(const TEdfPatientInfo& aValue) {
    fPatientInfo = aValue;
    UpdatePatient();
    UpdateRecording();
}

void TEdfPlusRecordFile::SetRecorderModel(const std::string& aValue) {
    fRecorderModel = aValue;
    UpdateRecording();
}

void TEdfPlusRecordFile::SetRecorderSerialNo(const std::string& aValue) {
    fRecorderSerialNo = aValue;
    UpdateRecording();
}

void TEdfPlusRecordFile::SetRecordId(std::uint64_t aValue) {
    fRecordId = aValue;
    UpdateRecording();
}

// Any gender other than female is written as 'M'. The name is transliterated, converted and cut to
// 255 bytes before the document builds the identification.
void TEdfPlusRecordFile::UpdatePatient() {
    TLocalPatRecord p;
    p.HospitalCode = "X";
    p.Sex = fPatientInfo.Gender == gFemale ? 'F' : 'M';
    p.Name = StringToShort(TranslitRus2Lat(fPatientInfo.Name));
    p.UseDateTime = true;
    p.dBirthDate = fPatientInfo.BirthDate;
    fEdfPlusDoc->SetLocalPatID(p);
}

// Equipment is model, "_SN" and serial number; for example, model "ABC" with serial "12" gives
// "ABC_SN12". The record id goes into the hospital administration code as a decimal number.
void TEdfPlusRecordFile::UpdateRecording() {
    TLocalRecRecord r;
    r.dStartDate = fStartRecordTime;
    // A start before the header's first year is unknown ("X"); after its last, this
    // field alone holds the date.
    if (DecodeDateTime(fStartRecordTime).Year < cFirstEdfYear) {
        r.UseDateTime = false;
        r.sStartDate = "X";
    }
    r.HospitalAdminCode = std::to_string(fRecordId);
    r.InvestigatorID = "X";
    // Model and serial number may hold Cyrillic letters, which EDF headers cannot.
    r.Equipment = TranslitRus2Lat(fRecorderModel) + "_SN" + TranslitRus2Lat(fRecorderSerialNo);
    fEdfPlusDoc->SetLocalRecID(r);
}

// b is the bytes per second of all samples plus 100. Example: 3 ECG channels at 250 Hz give b =
// 1600, and (61440 / 1600) / 2 = 19 s. With 12 channels at 2000 Hz, b = 48100 and the duration is
// 0, which CheckConfiguration rejects.
void TEdfPlusRecordFile::UpdateDuration() {
    const std::int64_t b = 2 * (static_cast<std::int64_t>(fEcgChannelCount) * fEcgMeasFreq +
                                static_cast<std::int64_t>(fRespChannelCount) * fRespMeasFreq +
                                static_cast<std::int64_t>(fSpo2ChannelCount) * fSpo2MeasFreq) +
                           100;
    fDuration = b > 0 ? static_cast<std::int32_t>((cRecordBudget / b) / 2) : 0;
    fEdfPlusDoc->SetDurOfData(fDuration);
    UpdateSignals();
}

// The annotation signal gets the larger of a per-second minimum and half the bytes its TALs may
// take, rounded up. The count is capped at 99,999,999, the most an 8-character header field holds.
// Without a beat capacity, the estimate is duration × cDefaultBeatsPerSecond + 1 beats.
std::int32_t TEdfPlusRecordFile::AnnotationSamples() const {
    const std::int64_t minimum = static_cast<std::int64_t>(fDuration) * cAnnotationSamplesPerSecond;
    const std::int64_t beats = fBeatCapacity >= 0
                                   ? fBeatCapacity
                                   : static_cast<std::int64_t>(fDuration) * cDefaultBeatsPerSecond + 1;
    const std::int64_t gaps = fGapCapacity >= 0 ? fGapCapacity : cDefaultGapsPerRecord;
    const std::int64_t bytes = cRecordTalBytes + beats * cBeatTalBytes + gaps * cGapTalBytes;
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(minimum, (bytes + 1) / 2), 99'999'999));
}

// The order is ECG signals from 0, then respiration and SpO2 when present, and the annotation
// signal always last. fLaidOut is cleared first, so an early return or a throw leaves the layout
// to be redone by CheckConfiguration.
void TEdfPlusRecordFile::UpdateSignals() {
    fLaidOut = false;
    if (fOneMillivoltValue == 0) return;
    const std::int32_t leadNames = fEcgLeadSystem == esMonopolar ? 12 : cBipolarLeads;
    // More monopolar channels than 12 would index past cMonopolarLeads.
    if (fEcgChannelCount > leadNames || fEcgChannelCount < 0) throw ERangeError("Range check error");
    auto& doc = *fEdfPlusDoc;
    const std::int32_t signals = fEcgChannelCount + fRespChannelCount + fSpo2ChannelCount + 1;
    doc.SetNumOfSignals(signals);
    const double mv = fOneMillivoltValue;
    const auto layout = [&](std::int32_t aPos, const std::string& aLabel, const std::string& aDim,
                            std::int32_t aDigMin, std::int32_t aDigMax, double aPhysMin, double aPhysMax,
                            std::int64_t aSamples) {
        doc.SetLabel(aPos, aLabel);
        doc.SetTransducer(aPos, "");
        doc.SetPhysDim(aPos, aDim);
        doc.SetDigMin(aPos, aDigMin);
        doc.SetDigMax(aPos, aDigMax);
        doc.SetPhysMin(aPos, aPhysMin);
        doc.SetPhysMax(aPos, aPhysMax);
        doc.SetPrefilter(aPos, "");
        doc.SetNumOfSamples(aPos, aSamples);
        doc.SetReserved2(aPos, "");
    };
    // The whole 16-bit range, so no stored sample lies outside it; millivolts where the
    // microvolts of a very small one-millivolt value do not fit the 8-character fields.
    const bool inMicrovolts = cEcgDigitalMin * 1000.0 / mv >= static_cast<double>(cEdfMinPhysical);
    const double unit = inMicrovolts ? 1000.0 / mv : 1.0 / mv;
    for (std::int32_t p = 0; p < fEcgChannelCount; ++p) {
        const std::string lead = fEcgLeadSystem == esMonopolar ? cMonopolarLeads[static_cast<std::size_t>(p)]
                                                               : "Ch" + std::to_string(p + 1);
        layout(p, "ECG " + lead, inMicrovolts ? "uV" : "mV", cEcgDigitalMin, cEcgDigitalMax,
               cEcgDigitalMin * unit, cEcgDigitalMax * unit,
               static_cast<std::int64_t>(fDuration) * fEcgMeasFreq);
    }
    fRespChannelInd = fEcgChannelCount;
    if (fRespChannelCount > 0) {
        // Example: a millivolt value of 200 gives digital ±200 and a physical range of ±1000.
        const std::int32_t respMax = DigitalLimit(mv);
        layout(fRespChannelInd, "Resp", "", -respMax, respMax, -respMax * 1000.0 / mv, respMax * 1000.0 / mv,
               static_cast<std::int64_t>(fDuration) * fRespMeasFreq);
    }
    fSpo2ChannelInd = fRespChannelInd + fRespChannelCount;
    if (fSpo2ChannelCount > 0)
        layout(fSpo2ChannelInd, "SaO2", "", -100, 100, -100 * 1000.0 / mv, 100 * 1000.0 / mv,
               static_cast<std::int64_t>(fDuration) * fSpo2MeasFreq);
    // Digital -32768..32767 with physical -1..1 keeps the annotation signal's min and max
    // distinct.
    layout(signals - 1, cEdfAnnotationsLabel, "", -32'768, 32'767, -1, 1, AnnotationSamples());
    // Block sizes are in bytes. Example: 3 channels × 250 Hz × 19 s × 2 gives 28500.
    fEcgBlockSize = fEcgChannelCount * fEcgMeasFreq * fDuration * 2;
    fRespBlockSize = fRespChannelCount * fRespMeasFreq * fDuration * 2;
    fSpO2BlockSize = fSpo2ChannelCount * fSpo2MeasFreq * fDuration * 2;
    fLaidOut = true;
}

// Runs before any sample enters a ring, so a bad configuration throws before anything is buffered.
void TEdfPlusRecordFile::CheckConfiguration() {
    if (!(fOneMillivoltValue > 0) || !std::isfinite(fOneMillivoltValue))
        throw EKestrovaError("EDF+ export: the value of one millivolt must be above 0");
    if (fEcgChannelCount <= 0 || fEcgMeasFreq <= 0 || fRespMeasFreq < 0 || fSpo2MeasFreq < 0 ||
        (fRespChannelCount > 0 && fRespMeasFreq == 0) || (fSpo2ChannelCount > 0 && fSpo2MeasFreq == 0))
        throw EKestrovaError("EDF+ export: every signal needs a sampling rate and the ECG a channel");
    if (fDuration <= 0)
        throw EKestrovaError("EDF+ export: the sampling rates leave no room for a data record");
    if (!fLaidOut) UpdateSignals();
    if (fEdfPlusDoc->StatusCode() != 0)
        throw EKestrovaError("EDF+ export: a header value is out of range (status " +
                             std::to_string(fEdfPlusDoc->StatusCode()) + ")");
    // A block of at most half a ring leaves at least as much room for the ECG pieces sized in
    // AddEcgChannelData.
    if (fEcgBlockSize > cRingBytes / 2 || fRespBlockSize > cRingBytes / 2 || fSpO2BlockSize > cRingBytes / 2)
        throw EKestrovaError("EDF+ export: a data record is larger than the buffers");
}

// Each value takes 2 bytes in the ring, in the machine's byte order.
void TEdfPlusRecordFile::AppendInt16(TkvCircularStreamEx& aRing, const std::int16_t* aData,
                                     std::int64_t aCount) {
    aRing.SetMode(csWrite);
    aRing.WriteBuffer(aData, aCount * 2);
}

// aDataList holds one vector per ECG channel, and aLength is the number of frames to take from
// each. A call with the wrong channel count or no frames is ignored, and aTime is unused.
void TEdfPlusRecordFile::AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t /*aTime*/,
                                           std::int32_t aLength) {
    if (static_cast<std::int32_t>(aDataList.size()) != fEcgChannelCount || aLength <= 0) return;
    CheckConfiguration();
    for (const auto& channel : aDataList)
        if (static_cast<std::int64_t>(channel.size()) < aLength)
            throw ERangeError("EDF+ export: a channel holds fewer values than the length given");
    // Portions go through the ring in pieces small enough that it never overwrites
    // bytes not yet stored.
    const std::int64_t ringFrames = (cRingBytes - fEcgBlockSize) / (2 * fEcgChannelCount);
    const std::int64_t frames = std::min<std::int64_t>(cMaxValuesPerCall / fEcgChannelCount, ringFrames);
    fValuesBuff.resize(static_cast<std::size_t>(frames * fEcgChannelCount));
    const auto channels = static_cast<std::size_t>(fEcgChannelCount);
    const auto onRun = [this](std::int64_t aFirst, std::int64_t aRunLength) {
        OnNoSignalRun(aFirst, aRunLength);
    };
    // Frames are interleaved channel by channel, with channel c at positions c, c + channels, and
    // so on.
    for (std::int64_t from = 0; from < aLength; from += frames) {
        const std::int64_t n = std::min<std::int64_t>(frames, aLength - from);
        // The stretches are known before any record of these frames is written.
        fNoSignal.Add(aDataList, from, n, onRun);
        for (std::size_t c = 0; c < channels; ++c) {
            const std::int32_t* in = aDataList[c].data() + from;
            std::int16_t* out = fValuesBuff.data() + c;
            for (std::int64_t j = 0; j < n; ++j, out += channels)
                *out = ClampSample(in[j]);
        }
        AppendInt16(*fEcgCircularBuffer, fValuesBuff.data(), n * fEcgChannelCount);
        CheckBuffers();
    }
}

// The whole of aData, up to aLength values, goes into the ring in one write, followed by storing
// any full records.
void TEdfPlusRecordFile::AddShortData(TkvCircularStreamEx& aRing, const std::vector<std::int16_t>& aData,
                                      std::int32_t aLength) {
    const std::int64_t n = std::min<std::int64_t>(aLength, static_cast<std::int64_t>(aData.size()));
    if (n <= 0) return;
    CheckConfiguration();
    AppendInt16(aRing, aData.data(), n);
    CheckBuffers();
}

void TEdfPlusRecordFile::AddRespChannelData(const std::vector<std::int16_t>& aData, std::int32_t /*aTime*/,
                                            std::int32_t aLength) {
    AddShortData(*fRespCircularBuffer, aData, aLength);
}

void TEdfPlusRecordFile::AddSpo2ChannelData(const std::vector<std::int16_t>& aData, std::int32_t /*aTime*/,
                                            std::int32_t aLength) {
    AddShortData(*fSpo2CircularBuffer, aData, aLength);
}

// Times are milliseconds from the start. A beat is annotated only if it arrives before its record
// is stored; later ones are skipped and dropped by AnnotateRecord.
void TEdfPlusRecordFile::addBeatEvent(std::int32_t aTime) {
    fBeats.push_back(aTime);
}

// Rewrites the header, for example after identifications changed.
void TEdfPlusRecordFile::UpdateHeader() {
    fEdfPlusDoc->WriteHeader();
}

// An absent signal has block size 0, so its ring is always ready and only the present signals
// decide.
bool TEdfPlusRecordFile::RecordReady() {
    const auto ready = [](TkvCircularStreamEx& aRing, std::int32_t aBlock) {
        aRing.SetMode(csRead);
        return aRing.Available() >= aBlock;
    };
    return ready(*fEcgCircularBuffer, fEcgBlockSize) && ready(*fRespCircularBuffer, fRespBlockSize) &&
           ready(*fSpo2CircularBuffer, fSpO2BlockSize);
}

void TEdfPlusRecordFile::CheckBuffers() {
    while (RecordReady())
        StoreData();
}

// In read mode there are no rings and this returns at once. Otherwise the open stretch is closed
// first, so the last record's annotations carry its final length. Full records are stored, then
// what is left goes out as one zero-padded record.
void TEdfPlusRecordFile::Finish() {
    if (!fEcgCircularBuffer) return;
    fNoSignal.Finish([this](std::int64_t aFirst, std::int64_t aLength) { OnNoSignalRun(aFirst, aLength); });
    fEcgCircularBuffer->SetMode(csRead);
    fRespCircularBuffer->SetMode(csRead);
    fSpo2CircularBuffer->SetMode(csRead);
    if (fEcgCircularBuffer->Available() + fRespCircularBuffer->Available() +
            fSpo2CircularBuffer->Available() ==
        0)
        return;
    CheckConfiguration();
    CheckBuffers();
    if (fEcgCircularBuffer->Available() + fRespCircularBuffer->Available() +
            fSpo2CircularBuffer->Available() >
        0)
        StoreData();
}

// Reads up to aChannels × aSamples values and de-interleaves them into the signals from
// aFirstSignal on. For example, a0 b0 a1 b1 gives signal a0 a1 and signal b0 b1. With no channels
// the signal is left as it was.
void TEdfPlusRecordFile::TakeBlock(TkvCircularStreamEx& aRing, std::int32_t aChannels, std::int32_t aSamples,
                                   std::int32_t aFirstSignal) {
    if (aChannels == 0) return;
    const std::int64_t values = static_cast<std::int64_t>(aChannels) * aSamples;
    fReadBuff.resize(static_cast<std::size_t>(values));
    aRing.SetMode(csRead);
    // Read returns bytes, so halving gives the number of values.
    const std::int64_t got = aRing.Read(fReadBuff.data(), values * 2) / 2;
    // A tail record is padded with the zero level, which every signal's range holds.
    std::fill(fReadBuff.begin() + got, fReadBuff.end(), std::int16_t{0});
    auto& raw = fEdfPlusDoc->RawDataRecord();
    for (std::int32_t c = 0; c < aChannels; ++c) {
        auto& signal = raw[static_cast<std::size_t>(aFirstSignal + c)];
        signal.resize(static_cast<std::size_t>(aSamples));
        const std::int16_t* in = fReadBuff.data() + c;
        for (std::int32_t j = 0; j < aSamples; ++j, in += aChannels)
            signal[static_cast<std::size_t>(j)] = *in;
    }
}

void TEdfPlusRecordFile::StoreData() {
    auto& doc = *fEdfPlusDoc;
    TakeBlock(*fEcgCircularBuffer, fEcgChannelCount, fEcgMeasFreq * fDuration, 0);
    TakeBlock(*fRespCircularBuffer, fRespChannelCount, fRespMeasFreq * fDuration, fRespChannelInd);
    TakeBlock(*fSpo2CircularBuffer, fSpo2ChannelCount, fSpo2MeasFreq * fDuration, fSpo2ChannelInd);

    // Record index and start: with 19-s records, index 2 starts at 38 s.
    const auto record = static_cast<std::int32_t>(fRecords);
    const std::int64_t recordStart = static_cast<std::int64_t>(fDuration) * fRecords;
    // Taken before AnnotateRecord, which may open a stretch in this very record; only a stretch
    // opened in an earlier record is extended below.
    const bool gapWritten = fGapRecord >= 0;
    AnnotateRecord(record, recordStart);

    // The header describes the record about to be appended.
    doc.SetNumOfDataRecs(fRecords + 1);
    if (doc.StatusCode() != 0)
        throw EKestrovaError("EDF+ export: a header value is out of range (status " +
                             std::to_string(doc.StatusCode()) + ")");
    // The header is written before the record, so the count on disk already covers it.
    doc.WriteHeader();
    ++fRecords;
    doc.WriteDataRecord();
    if (doc.StatusCode() != 0)
        throw EKestrovaError("EDF+ export: the data record could not be written (status " +
                             std::to_string(doc.StatusCode()) + ")");
    // A stretch open since an earlier record lasts at least as long as the records written,
    // so a file cut short here still tells where its signal is missing.
    if (gapWritten && fGapRecord >= 0)
        RewriteGapRecord(std::min(fNoSignal.Frames(), fRecords * RecordFrames()) - fGapFirst);
}

// Onset and duration come from ECG frames; for example, frame 5000 at 250 Hz is onset 20 s.
TTALRecord TEdfPlusRecordFile::GapTal(std::int64_t aFirst, std::int64_t aLength) const {
    return TTALRecord{
        FrameSeconds(aFirst, fEcgMeasFreq), FrameSeconds(aLength, fEcgMeasFreq), {cNoSignalText}};
}

// Called for each closed stretch. When it is the stretch already written as open, that record is
// rewritten with the final length and forgotten. Otherwise it is queued for the record it begins
// in.
void TEdfPlusRecordFile::OnNoSignalRun(std::int64_t aFirst, std::int64_t aLength) {
    if (fGapRecord >= 0 && aFirst == fGapFirst) {
        RewriteGapRecord(aLength);
        fGapRecord = -1;
        fGapRecordTals.clear();
    } else {
        fGaps.push_back({aFirst, aLength});
    }
}

// The record's time-keeping TAL, then its beats and the stretches without signal that
// begin in it, in time order.
void TEdfPlusRecordFile::AnnotateRecord(std::int32_t aRecord, std::int64_t aStartSeconds) {
    auto& doc = *fEdfPlusDoc;
    // The raw record is shared by all records, so clearing the current list zeroes its annotation
    // bytes left from the previous record.
    if (aRecord > 0) doc.ClearAnnotation(aRecord - 1);
    doc.ClearAnnotation(aRecord);
    // The time-keeping TAL has the record start as onset, no duration and no comment; it comes
    // first in every record.
    doc.AddAnnotation(aRecord, TTALRecord{static_cast<double>(aStartSeconds), std::nan(""), {}});
    const std::int64_t fromMs = aStartSeconds * 1000;
    const std::int64_t toMs = (aStartSeconds + fDuration) * 1000;
    // First ECG frame of the next record.
    const std::int64_t toFrame = (aRecord + 1LL) * RecordFrames();
    const std::int64_t open = fNoSignal.OpenStart();
    const bool opensHere = open >= aRecord * RecordFrames() && open < toFrame;
    bool openAdded = false;
    std::int64_t openBytes = 0;
    // Frames and milliseconds compared exactly: frame x 1000 <= ms x rate.
    const auto gapsUpTo = [&](std::int64_t aMs) {
        while (!fGaps.empty() && fGaps.front().First < toFrame &&
               fGaps.front().First * 1000 <= aMs * fEcgMeasFreq) {
            doc.AddAnnotation(aRecord, GapTal(fGaps.front().First, fGaps.front().Length));
            fGaps.pop_front();
        }
        if (opensHere && !openAdded && open * 1000 <= aMs * fEcgMeasFreq) {
            // Annotated with what is known of it; room is kept for its longest duration.
            openAdded = true;
            fGapFirst = open;
            fGapTal = static_cast<std::size_t>(doc.AnnotationCount(aRecord));
            // Its duration so far runs to the last frame seen, but not past this record.
            const TTALRecord tal = GapTal(open, std::min(fNoSignal.Frames(), toFrame) - open);
            doc.AddAnnotation(aRecord, tal);
            // openBytes is the room still reserved for this TAL, since a later rewrite with a
            // longer duration encodes to more bytes.
            openBytes = cGapTalBytes - static_cast<std::int64_t>(EncodeTAL(tal, false).size());
        }
    };
    for (const std::int32_t t : fBeats) {
        if (t < fromMs || t >= toMs) continue;
        gapsUpTo(t);
        doc.AddAnnotation(aRecord, TTALRecord{t / 1000.0, std::nan(""), {"QRS"}});
    }
    gapsUpTo(toMs);
    // The annotation signal holds 2 bytes per sample; the check also counts the reserved room of
    // an open stretch.
    if (doc.AnnotationBytes(aRecord) + openBytes > 2 * static_cast<std::int64_t>(AnnotationSamples()))
        throw EEdfAnnotationOverflow(
            "EDF+ export: the annotations of a data record do not fit its annotation signal");
    // A copy of the list, so RewriteGapRecord can re-encode this record after the document has
    // cleared it.
    if (opensHere) {
        fGapRecord = aRecord;
        fGapRecordTals.clear();
        for (std::int32_t i = 0; i < doc.AnnotationCount(aRecord); ++i)
            fGapRecordTals.push_back(doc.GetAnnotation(aRecord, i));
    }
    // Beats before the end of this record can no longer be annotated.
    std::erase_if(fBeats, [&](std::int32_t t) { return t < toMs; });
}

// Writes the annotation signal of the record holding the open stretch again, with
// aLength frames as the stretch's duration.
void TEdfPlusRecordFile::RewriteGapRecord(std::int64_t aLength) {
    auto& doc = *fEdfPlusDoc;
    // Only the open stretch's duration changes; the other TALs are the ones written before.
    fGapRecordTals[fGapTal].duration = FrameSeconds(aLength, fEcgMeasFreq);
    std::string text;
    for (std::size_t i = 0; i < fGapRecordTals.size(); ++i)
        text += EncodeTAL(fGapRecordTals[i], i == 0);
    const std::int64_t signalBytes = 2 * static_cast<std::int64_t>(AnnotationSamples());
    if (static_cast<std::int64_t>(text.size()) > signalBytes)
        throw EEdfAnnotationOverflow(
            "EDF+ export: the annotations of a data record do not fit its annotation signal");
    // Padded with zeros to the full signal, replacing every byte of the old text.
    text.resize(static_cast<std::size_t>(signalBytes), '\0');
    const std::int64_t recordBytes = doc.DataRecordBytes();
    TStream& stream = doc.Stream();
    // The annotation signal is last in a record, so its bytes end where the record does. Example:
    // header 1536, record 30000, signal 1000, record 2 gives 1536 + 90000 - 1000 = 90536.
    stream.Seek(static_cast<std::int64_t>(doc.HeaderText().size()) + (fGapRecord + 1) * recordBytes -
                    signalBytes,
                TSeekOrigin::soBeginning);
    stream.WriteBuffer(text.data(), signalBytes);
}

} // namespace kestrova
