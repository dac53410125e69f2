/*
 * Converts one .zar recording into the base converter's Holter data. Prepare opens the recording,
 * attaches the signal filter to it, fills the recorder info and patient card and returns the
 * sample count. DecodePortion then reads filtered portions onward from fStartTimeCount, and
 * Complete lets the base class finish before dropping the recording. The filter keeps a pointer to
 * the recording, so it is detached before the recording is replaced or destroyed: in Prepare,
 * Complete and the destructor. Doctor and hospital names may come from an optional
 * string-parameter reader, with the recording's own values as the fallback.
 */
#include "convert/KV2ZarConverter.h"

#include "base/Errors.h"
#include "base/Numeric.h"
#include "convert/KV2HDSUtils.h"
#include "platform/vadazo/VadAzoSignal.h"

#include <algorithm>

namespace kestrova {

std::string GetStrParamFromRegistry(IStrParamReader* aReader, TRegistryRoot aRoot, const std::string& aKey,
                                    const std::string& aName, const std::string& aDefault) {
    // With no reader the result is the same as an empty value: the default.
    if (aReader == nullptr) return aDefault;
    try {
        std::string value = aReader->ReadStrParam(aRoot, aKey, aName);
        return value.empty() ? aDefault : value;
    } catch (...) {
        return aDefault;
    }
}

std::string GetSafeStrParamFromRegistry(IStrParamReader* aReader, const std::string& aKey,
                                        const std::string& aName, const std::string& aDefault) {
    // The local-machine result becomes the default of the current-user read. For example, machine
    // "A" and an empty user value give "A"; a non-empty user value wins over both.
    const std::string machine = GetStrParamFromRegistry(aReader, rrLocalMachine, aKey, aName, aDefault);
    return GetStrParamFromRegistry(aReader, rrCurrentUser, aKey, aName, machine);
}

TkvZarConverter::TkvZarConverter() = default;

TkvZarConverter::~TkvZarConverter() {
    // Leaves the filter holding no pointer to the recording while members are destroyed.
    fEcgSignalFilter.SetEcgSignal(nullptr);
}

std::int64_t TkvZarConverter::Prepare() {
    SetBaseDefaults();
    // Detached first, so the filter never points at the previous recording while the next line
    // replaces it.
    fEcgSignalFilter.SetEcgSignal(nullptr);
    fVadAzoSignal = std::make_unique<TVadAzoSignal>(fSrcFileName);
    fEcgSignalFilter.SetEcgSignal(fVadAzoSignal.get());
    fStartTimeCount = 0;
    const TFileInfo& info = fVadAzoSignal->Info();

    std::int64_t model = 0;
    const std::string modelText = info.RecorderModel();
    std::uint16_t modelCode = cBaseModelCode;
    // The number is read from the third character on. Text of two characters or fewer, a
    // non-decimal tail, a negative number, or a number EncodeRecorderModel rejects with
    // ERangeError all keep the base model code.
    if (modelText.size() > 2 && TryReadDecimal(modelText.substr(2), model) && model >= 0) {
        try {
            modelCode = EncodeRecorderModel(model);
        } catch (const ERangeError&) {
            modelCode = cBaseModelCode;
        }
    }
    const auto rate = CheckedCast<std::uint16_t>(info.EcgMeasFreq());
    const auto channels = CheckedCast<std::uint8_t>(info.EcgChannelCount());
    std::int64_t serial = 0;
    // Unlike the model, an unreadable serial number stops the conversion with EConvertError.
    if (!TryReadDecimal(info.RecorderSerialNo(), serial))
        throw EConvertError("'" + info.RecorderSerialNo() + "' is not a valid integer value");
    SetRecorderInfo(modelCode, rate, channels, CheckedCast<std::int32_t>(serial),
                    EncodeSWVersion(info.RecorderFwVersionCode()));

    TkvPatientCardRec& card = fPatientCard;
    card.rCurDate = ConvertDateTime2TDate(info.StartRecordTime());
    card.rCurTime = ConvertDateTime2TTime(info.StartRecordTime());
    StoreShortString(card.rName, info.Name());
    card.rBirth = ConvertDateTime2TDate(info.BirthDate());
    card.rHeight = CheckedCast<std::uint16_t>(info.Height());
    card.rWeight = CheckedCast<std::uint16_t>(info.Weight());
    StoreShortString(card.rAddress, info.Address());
    // Only gender 1 is stored as "f"; every other value is stored as "m".
    StoreShortString(card.rSex, info.Gender() == 1 ? "f" : "m");
    StoreShortString(card.rNotes, info.Note());
    StoreShortString(card.rDoctor,
                     GetSafeStrParamFromRegistry(fParamReader.get(), cHolterOwnerKey, "User", info.Doctor()));
    StoreShortString(card.rHospital, GetSafeStrParamFromRegistry(fParamReader.get(), cHolterOwnerKey,
                                                                 "Hospital", info.Organization()));

    const std::int64_t length = EcgSampleCount(*fVadAzoSignal);
    card.rROTimeUsed = CheckedCast<std::uint32_t>(length);
    // Seconds become whole hours, truncated: 86 399 gives 23.
    card.rMeasOc = CheckedCast<std::uint16_t>(info.SpecifiedDuration() / 3'600);
    card.rROStopStatus = StopStatusCode(info.StopStatus(), false);
    // Lead type 1 needs both a monopolar lead system and more than one channel.
    card.rLeadType = fVadAzoSignal->EcgLeadSystem() == esMonopolar && info.EcgChannelCount() > 1 ? 1 : 0;

    CreateChannelBuffers(info.EcgChannelCount());

    // A zero rate skips battery values and button presses, which both divide by it.
    if (rate > 0) {
        // One battery value per ten seconds of samples: 2 160 000 samples at 250 Hz ask for 864.
        StoreBatteryValues(ReadBattery(*fVadAzoSignal, 0, length / (rate * 10)), 0, false);
        // Whole seconds only: 2 160 001 samples at 250 Hz give 8 640 000 ms, with the partial
        // second dropped.
        const std::int64_t ms = length / rate * 1'000;
        // Press times are 32-bit: a longer window ends where they do.
        StoreButtonPresses(fVadAzoSignal->GetButtonChannelBuf(
            0, static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX))));
    }
    return length;
}

void TkvZarConverter::DecodePortion() {
    std::vector<TIntArray> data(fSignalBuf.size());
    const auto from = CheckedCast<std::int32_t>(fStartTimeCount);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = fEcgSignal->GetEcgChannelBuf(static_cast<std::int32_t>(i), from, cPortionSamples);
    const std::int64_t n = AppendFrames(data);
    // Raising here keeps the position from standing still when the recording ends short of its
    // stated length.
    if (n <= 0) throw EStreamError("The recording holds fewer samples than its length states");
    fStartTimeCount += n;
    fPos = fStartTimeCount;
}

void TkvZarConverter::Complete() {
    // The base class finishes first, while the recording is still attached; only then are the
    // filter and the recording released.
    TkvBaseConverter::Complete();
    fEcgSignalFilter.SetEcgSignal(nullptr);
    fVadAzoSignal.reset();
}

} // namespace kestrova
