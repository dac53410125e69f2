/*
 * Converts a recording that may still be growing into the base converter's Holter data plus an
 * electrode-quality side file. Prepare converts every field of fInvInfo before creating the
 * quality file under a temporary name, then sets fPrepared. DecodePortion waits in cWait steps for
 * samples up to fMax, appends ECG portions, and after each one converts the battery and quality
 * values that lie far enough behind. Complete flushes those fully and writes the header and button
 * presses; PublishSideFiles then gives the quality file its final name. Three counters hold the
 * next ECG sample, battery value and quality second.
 */
#include "convert/KV2ZarStreamConverter.h"

#include "base/Errors.h"
#include "base/Numeric.h"
#include "signal/BsecRecordFile.h"

#include <algorithm>
#include <thread>

namespace kestrova {

namespace {

// The recorder model's number: five characters from the third; the base model adds the
// two-digit suffix after its point. An unreadable model is the base model.
std::uint16_t StreamModelCode(const std::string& aModel) {
    // Example: in a text like "ab04100.25", characters 2–6 read 4100 and characters 8–9 read 25,
    // which gives 4125. Any other model takes no suffix.
    constexpr std::int64_t cBaseModel = 4'100;
    std::int64_t n = 0;
    // Two characters or fewer, unreadable digits, or a negative number all give the base model
    // code.
    if (aModel.size() <= 2 || !TryReadDecimal(aModel.substr(2, 5), n) || n < 0) return cBaseModelCode;
    std::int64_t suffix = 0;
    if (n == cBaseModel && aModel.size() > 8 && TryReadDecimal(aModel.substr(8, 2), suffix)) n += suffix;
    try {
        return EncodeRecorderModel(n);
    } catch (const ERangeError&) {
        return cBaseModelCode;
    }
}

} // namespace

TEcgHdsConverter::TEcgHdsConverter()
    : fSleep([](std::chrono::milliseconds aTime) { std::this_thread::sleep_for(aTime); }) {}

TEcgHdsConverter::~TEcgHdsConverter() {
    fEcgSignalFilter.SetEcgSignal(nullptr);
}

TEcgSignal* TEcgHdsConverter::Source() {
    return fInputSignal;
}

void TEcgHdsConverter::SourceUpdated() {
    // Refreshes the recording so that newly arrived samples become visible; a null recording is
    // ignored here.
    if (fInputSignal != nullptr) fInputSignal->StreamUpdated();
}

std::int64_t TEcgHdsConverter::SourceFwVersionCode() {
    return fInputSignal != nullptr ? fInputSignal->RecorderFwVersionCode() : 0;
}

void TEcgHdsConverter::Wait() {
    if (fSleep) fSleep(cWait);
}

std::int64_t TEcgHdsConverter::Prepare() {
    // Cleared first, so that a Complete after a failed Prepare takes its short path and touches no
    // quality file.
    fPrepared = false;
    SetBaseDefaults();
    TEcgSignal* source = Source();
    if (source == nullptr) throw EKestrovaError("No recording to convert");
    const TInvInfo& inv = fInvInfo;

    // Everything that can fail comes before the electrode-quality file exists.
    const auto rate = CheckedCast<std::uint16_t>(inv.EcgMeasFreq);
    const auto channels = CheckedCast<std::uint8_t>(inv.EcgChannelCount);
    const std::uint16_t swVersion = EncodeSWVersion(SourceFwVersionCode());
    // The length in samples is seconds times rate: 86 400 s at 250 Hz give 21 600 000.
    const std::int64_t length = CheckedMul<std::int64_t>(inv.EcgLength, rate);
    const auto timeUsed = CheckedCast<std::uint32_t>(length);
    const auto measOc = CheckedCast<std::uint16_t>(inv.SpecifiedDuration / 3'600);
    const TDateRec curDate = ConvertDateTime2TDate(inv.StartRecordTime);
    const THdsTimeRec curTime = ConvertDateTime2TTime(inv.StartRecordTime);
    const TDateRec birth = ConvertDateTime2TDate(inv.PatientBirthDate);
    const auto height = CheckedCast<std::uint16_t>(inv.PatientHeight);
    const auto weight = CheckedCast<std::uint16_t>(inv.PatientWeight);
    std::int64_t serial = 0;
    // Unlike the file converter, an unreadable or out-of-range serial number becomes 0 instead of
    // raising.
    if (!TryReadDecimal(inv.RecorderSerialNo, serial) || !std::in_range<std::int32_t>(serial)) serial = 0;

    // The filter is attached only after every check above has passed.
    fEcgSignalFilter.SetEcgSignal(source);
    fEcgStartTimeCount = 0;
    fBatteryStartTimeCount = 0;
    fElQualityStartTimeCount = 0;

    SetRecorderInfo(StreamModelCode(inv.RecorderModel), rate, channels, static_cast<std::int32_t>(serial),
                    swVersion);

    TkvPatientCardRec& card = fPatientCard;
    card.rCurDate = curDate;
    card.rCurTime = curTime;
    StoreShortString(card.rName, inv.PatientName);
    card.rBirth = birth;
    card.rHeight = height;
    card.rWeight = weight;
    StoreShortString(card.rAddress, inv.PatientAddress);
    StoreShortString(card.rDoctor, inv.Doctor);
    StoreShortString(card.rHospital, inv.Organization);
    StoreShortString(card.rNotes, inv.PatientNote);
    // Only gMale gives "m"; every other value gives "f", the opposite default of the .zar file
    // converter.
    StoreShortString(card.rSex, inv.PatientGender == gMale ? "m" : "f");
    card.rROTimeUsed = timeUsed;
    card.rMeasOc = measOc;
    card.rROStopStatus = StopStatusCode(static_cast<std::int8_t>(inv.StopStatus), true);
    card.rLeadType = inv.EcgChannelCount > 1 && inv.EcgLeadSystem == esMonopolar ? 1 : 0;
    card.rLeadCodes.fill(0);

    CreateChannelBuffers(channels);

    fEQualityFileName = fDestFileName;
    // The quality file takes the destination's name with its extension swapped.
    fEQualityFileName.replace_extension(std::string(".") +
                                        TkvElectrodesQualityDataFile::ClassInfo.FileExtension);
    fEQualityDataFile =
        std::make_unique<TkvElectrodesQualityDataFile>(TempFileName(fEQualityFileName), mfmCreate);
    // One quality frame per second, starting at time 0, matching the seconds counted in
    // ConvertElQualityPortion.
    fEQualityDataFile->SetMeasFreq(1);
    fEQualityDataFile->AddTime(0);
    fEQualityDataFile->SetIsBipolar(inv.EcgLeadSystem == esBipolar);
    // From here on, Complete flushes and closes the quality file.
    fPrepared = true;

    // The total is capped by the specified duration: 90 000 s recorded, 86 400 s specified and 250
    // Hz return 21 600 000, not 22 500 000.
    if (inv.SpecifiedDuration > 0) return std::min(length, std::int64_t{inv.SpecifiedDuration} * rate);
    return length;
}

void TEcgHdsConverter::DecodePortion() {
    std::int64_t n = 0;
    // Waits until a full portion is there or the recording holds fMax samples. After
    // cWaitsPerPortion pauses (about 10 s at 100 ms each) it returns having read nothing.
    for (std::int32_t waits = 0;;) {
        // Cancellation is checked on both sides of the refresh, so a cancel during it returns
        // without reading.
        if (fCanceled) return;
        SourceUpdated();
        if (fCanceled) return;
        const std::int64_t recorded = EcgSampleCount(*Source());
        // Samples past fMax are never read, even when the recording holds more.
        const std::int64_t available = std::min(fMax, recorded);
        n = std::min<std::int64_t>(available - fEcgStartTimeCount, cPortionSamples);
        // Once the recording reaches fMax, a last portion shorter than cPortionSamples is taken.
        if (n >= cPortionSamples || recorded >= fMax) break;
        Wait();
        if (++waits >= cWaitsPerPortion) return; // the loop calls again
        RaiseProgress(pmProgress, fPos * 100 / fMax);
    }
    // No new samples: nothing to append.
    if (n <= 0) return;

    std::vector<TIntArray> data(fSignalBuf.size());
    const auto from = CheckedCast<std::int32_t>(fEcgStartTimeCount);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] =
            fEcgSignal->GetEcgChannelBuf(static_cast<std::int32_t>(i), from, static_cast<std::int32_t>(n));
    const std::int64_t got = AppendFrames(data);

    ConvertBatteryPortion(false);
    ConvertElQualityPortion();

    if (got > 0) {
        fEcgStartTimeCount += got;
    } else if (fMax - fEcgStartTimeCount <= cSkipTail) {
        fEcgStartTimeCount += n; // the tail the reader cannot give is skipped
    } else {
        Wait(); // read the same place again, after a pause
    }
    fPos = fEcgStartTimeCount;
}

void TEcgHdsConverter::ConvertBatteryPortion(bool aFinal) {
    const std::int64_t rate = fRegistratorInfo.rMeasFreq;
    if (rate <= 0) return;
    // One battery value per ten seconds, with the last cBatteryLag held back unless aFinal. At
    // position 3 000 000 and 250 Hz that is 1 200 values, so the end is 1 080.
    const std::int64_t end = fEcgStartTimeCount / (rate * 10) - (aFinal ? 0 : cBatteryLag);
    if (end <= fBatteryStartTimeCount) return;
    const TIntArray values = ReadBattery(*fEcgSignal, fBatteryStartTimeCount, end - fBatteryStartTimeCount);
    StoreBatteryValues(values, fBatteryStartTimeCount, true);
    // Advances by the values actually returned, so a short read is asked for again next time.
    fBatteryStartTimeCount += static_cast<std::int64_t>(values.size());
}

void TEcgHdsConverter::ConvertElQualityPortion() {
    const std::int64_t rate = fRegistratorInfo.rMeasFreq;
    if (rate <= 0 || !fEQualityDataFile) return;
    // Whole seconds up to the ECG position, less cQualityLag until the position reaches fMax. 250
    // 000 samples at 250 Hz give 1 000 s, so the end is 990.
    const std::int64_t end = fEcgStartTimeCount / rate - (fEcgStartTimeCount == fMax ? 0 : cQualityLag);
    if (end <= fElQualityStartTimeCount) return;
    const auto from = CheckedCast<std::int32_t>(fElQualityStartTimeCount);
    const auto count = CheckedCast<std::int32_t>(end - fElQualityStartTimeCount);
    constexpr std::size_t cFrame = TkvElectrodesQualityDataFile::cChannels;
    std::size_t frames = static_cast<std::size_t>(count);
    Bytes out;
    // Bipolar: one flag per ECG channel; a set flag writes 255 at byte 2·i of the frame, and every
    // other byte stays 0.
    if (fInvInfo.EcgLeadSystem == esBipolar) {
        std::vector<TBoolArray> flags;
        for (std::int32_t i = 0; i < 3; ++i) {
            flags.push_back(fEcgSignal->GetElQualityChannelBufByEcgChannel(i, from, count));
            // The frame count shrinks to the shortest channel returned.
            frames = std::min(frames, flags.back().size());
        }
        out.assign(frames * cFrame, 0);
        for (std::size_t s = 0; s < frames; ++s)
            for (std::size_t i = 0; i < 3; ++i)
                if (flags[i][s]) out[s * cFrame + 2 * i] = 255;
    } else {
        std::vector<TIntArray> values;
        for (std::int32_t e = 0; e < static_cast<std::int32_t>(cFrame); ++e) {
            // Byte 0 holds electrode channel 1 and byte 1 channel 0.
            const std::int32_t channel = e == 0 ? 1 : e == 1 ? 0 : e;
            values.push_back(fEcgSignal->GetElQualityChannelBuf(channel, from, count));
            frames = std::min(frames, values.back().size());
        }
        out.assign(frames * cFrame, 0);
        for (std::size_t s = 0; s < frames; ++s)
            for (std::size_t e = 0; e < cFrame; ++e) {
                const std::int32_t v = values[e][s];
                // The no-signal value is stored as 0; any other value keeps its low byte, so 300
                // is stored as 44.
                out[s * cFrame + e] = v == NoSignalValue ? 0 : static_cast<std::uint8_t>(v & 0xFF);
            }
    }
    // Only the seconds every channel gave go in; the rest is read again next time.
    if (frames == 0) return;
    fEQualityDataFile->WriteData(out.data(), static_cast<std::int64_t>(out.size()));
    fElQualityStartTimeCount += static_cast<std::int64_t>(frames);
}

void TEcgHdsConverter::PublishSideFiles() {
    std::error_code ec;
    // The error-code overload turns a failed rename into EFCreateError carrying the system's
    // message.
    std::filesystem::rename(TempFileName(fEQualityFileName), fEQualityFileName, ec);
    if (ec) throw EFCreateError("Cannot create file " + fEQualityFileName.string() + ": " + ec.message());
}

void TEcgHdsConverter::Complete() {
    TkvBaseConverter::Complete();
    // Without a successful Prepare no quality data is written; only the file and the filter are
    // released.
    if (!fPrepared) {
        fEQualityDataFile.reset();
        fEcgSignalFilter.SetEcgSignal(nullptr);
        return;
    }
    fPrepared = false;
    // The destructor releases the quality file and the filter even when a step below throws.
    struct TRelease {
        TEcgHdsConverter& fOwner;
        ~TRelease() {
            fOwner.fEQualityDataFile.reset();
            fOwner.fEcgSignalFilter.SetEcgSignal(nullptr);
        }
    } release{*this};
    ConvertBatteryPortion(true);
    ConvertElQualityPortion();
    // The header is updated only after the last data is written.
    fEQualityDataFile->UpdateHeader();
    // Uses the full EcgLength in seconds rather than the capped duration; the clamp also turns a
    // negative value into 0.
    const std::int64_t ms = std::int64_t{fInvInfo.EcgLength} * 1'000;
    // Press times are 32-bit: a longer window ends where they do.
    StoreButtonPresses(fEcgSignal->GetButtonChannelBuf(
        0, static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, INT32_MAX))));
}

} // namespace kestrova
