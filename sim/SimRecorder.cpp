/*
 * Models the recorder behind a TSimPort. Attach installs Handle as the port's request handler.
 * Handle holds the single fLock and dispatches each request payload by its first byte to record
 * reads and writes, commands, file listing and portion reads, firmware block collection, or the
 * ECG module exchange carried inside 0xB1. The module exchange expects a setup record (type 1),
 * then start (type 2), then data requests (type 3), which DataBlock answers with samples drawn
 * from TSimEcgWaveform. Tests steer the model through setters that override command results,
 * reject firmware blocks, cut portions, shift the sample counter or fake the clock.
 */
#include "sim/SimRecorder.h"

#include "base/Numeric.h"
#include "base/TextCodec.h"
#include "sim/SimPort.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kestrova::sim {

namespace {

std::string Hex(unsigned value) {
    char text[8];
    // Only the low byte is printed: command 0x0150 is logged as "cmd 50".
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

Bytes Ansi(const std::string& text, std::size_t size) {
    // Longer text is cut and shorter text is zero-padded; a name filling all size bytes has no
    // terminating zero.
    Bytes field(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), field.begin());
    return field;
}

std::string TrimmedName(ByteSpan field) {
    std::string name(field.begin(), field.end());
    // Everything from the first zero byte is dropped, then trailing spaces, so "ABC  " followed by
    // a zero and filler gives "ABC".
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

constexpr std::int64_t cMsPerDay = 86400000;
// Firmware images may not grow past 16 MiB.
constexpr std::size_t cMaxImage = 16 * 1024 * 1024;

} // namespace

// Unlisted codes get a default model with only the code set.
TSimModel SimModel(std::uint16_t code) {
    TSimModel m;
    m.code = code;
    switch (code) {
    case 41040:
        m = {code, true, true, true, true, 134217728};
        break;
    case 41070:
        m = {code, true, true, true, true, 268435456};
        break;
    case 41022:
    case 41034:
    case 41035:
    case 41060:
        m = {code, false, true, true, true, 0};
        break;
    case 41020:
    case 41021:
    case 41033:
        m = {code, false, true, true, false, 0};
        break;
    default:
        break;
    }
    return m;
}

std::uint8_t SimCableCode(std::uint16_t aModel) {
    // Model and the cable code of one cable on its list: 4A (6S), 2A (1S), 3A (6S), 2F (1B), 5A (3B).
    static constexpr std::pair<std::uint16_t, std::uint8_t> cables[] = {
        {4100, 9},   {41020, 9},  {41021, 9},  {41022, 9},  {41040, 9},
        {41033, 14}, {41034, 11}, {41035, 11}, {41060, 13}, {41070, 22}};
    for (const auto& [model, code] : cables)
        if (model == aModel) return code;
    return 5; // 10A (12S), on the list of every other model
}

int SimGain(std::uint8_t aGainCode) {
    static constexpr int gains[] = {1, 2, 3, 4, 6, 8, 12};
    // Gain code 4 gives 6; codes past the table fall back to 2.
    return aGainCode < std::size(gains) ? gains[aGainCode] : 2;
}

Bytes SimPatientBody(int year, int month, int day, std::uint8_t gender, std::uint16_t height,
                     std::uint16_t weight, const std::vector<std::u16string>& texts) {
    // Nine fixed bytes: day, month, little-endian year, gender, then little-endian height and
    // weight.
    Bytes b(9, 0);
    b[0] = static_cast<std::uint8_t>(day);
    b[1] = static_cast<std::uint8_t>(month);
    put_u16le(b, 2, static_cast<std::uint16_t>(year));
    b[4] = gender;
    put_u16le(b, 5, height);
    put_u16le(b, 7, weight);
    for (const auto& text : texts) {
        const std::size_t at = b.size();
        // Each text is a little-endian 16-bit count of UTF-16 units followed by those units
        // big-endian: u"ID-1" adds 2 + 8 bytes, and an empty text adds just its zero count.
        b.resize(at + 2 + 2 * text.size());
        put_u16le(b, at, static_cast<std::uint16_t>(text.size()));
        for (std::size_t i = 0; i < text.size(); ++i)
            put_u16be(b, at + 2 + 2 * i, text[i]);
    }
    return b;
}

TSimRecorder::TSimRecorder(TSimRecorderOptions options)
    : fOptions(std::move(options)), fModel(SimModel(fOptions.model)), fWaveform(fOptions.ecgSeed),
      fClockOffsetMs(fOptions.clockOffsetMs) {
    // Unset hooks fall back to the wall clock, the steady tick and a real sleep, so later code
    // calls them without a check.
    if (!fOptions.now) fOptions.now = [] { return Now(); };
    if (!fOptions.pacedClockMs) fOptions.pacedClockMs = SteadyTickMs;
    if (!fOptions.pacedWait)
        fOptions.pacedWait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };

    // The info record: a 32-byte name, model at 32, serial at 35, firmware version at 39, 50 bytes
    // in all.
    fRecInfo = Ansi(fOptions.name, 32);
    fRecInfo.resize(50, 0);
    put_u16le(fRecInfo, 32, fOptions.model);
    fRecInfo[34] = 1;
    put_u32le(fRecInfo, 35, fOptions.serial);
    put_u16le(fRecInfo, 39, fOptions.fwVersion);
    fRecInfo[41] = 3;
    fRecInfo[42] = 12;
    fRecInfo[43] = 3;
    put_u16le(fRecInfo, 44, 2023);
    put_u16le(fRecInfo, 46, 0x0102);
    fRecInfo[48] = 2;
    fRecInfo[49] = 7;

    fBattery = {0x3C, 0x0F, 80, 80}; // 3,900 mV, 80 %, status 80: enough for a Holter start
    fRecState = Bytes(12, 0);
    fEcgParams = Bytes(13, 0);
    put_u16le(fEcgParams, 0, 250);
    // Both parameter records carry the same cable byte at offset 2: an explicit cableCode, else
    // the model's.
    const std::uint8_t cable = fOptions.cableCode.value_or(SimCableCode(fOptions.model));
    fEcgParams[2] = cable;
    put_u32le(fEcgParams, 3, 0x0043);
    put_u32le(fEcgParams, 7, 600);
    fEcgParams[11] = 1;
    fHolterParams = Bytes(12, 0);
    put_u16le(fHolterParams, 0, 250);
    fHolterParams[2] = cable;
    put_u32le(fHolterParams, 3, 0x0A03);
    put_u32le(fHolterParams, 7, 86400);
    fHolterParams[11] = 1;
    fPatient = SimPatientBody(1970, 6, 15, 0, 180, 80,
                              {u"\u0406\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u0435\u043d\u043a\u043e",
                               u"", u"ID-1", u"", u"+380", u"", u"a@b.c"});
    // 52 zero bytes, the same length a 0x7A write must supply.
    fIdentification = Bytes(52, 0);
    // Seven bytes that fill offsets 7..13 of the configuration body.
    fConfigTail = {'E', 'N', 1, 10, 1, 30, 0};
}

void TSimRecorder::Attach(TSimPort& port) {
    port.SetHandler([this](ByteSpan request) { return Handle(request); });
}

// Reads fEcgSetup without locking; callers hold fLock, as SampleValue does and DataBlock does
// through Handle.
std::uint16_t TSimRecorder::Value(std::size_t column, std::uint32_t sample, int rate) const {
    // Without a setup record, the sampling byte is taken as 7.
    const std::uint8_t sampling = fEcgSetup.size() > 1 ? fEcgSetup[1] : 7;
    // Eight (0, gain code) pairs from byte 4; columns past them take the first.
    const std::size_t at = 5 + 2 * (column < 8 ? column : 0);
    // The gain code sits at 5 + 2 × column: column 2 reads byte 9 and column 9 reads byte 5; a
    // missing byte means code 1, gain 2.
    const int gain = SimGain(fEcgSetup.size() > at ? fEcgSetup[at] : 1);
    const double mv = fWaveform.Millivolts(TSimEcgWaveform::LeadOfColumn(sampling, column), sample, rate);
    // Counts are rounded, clamped to the signed 16-bit range and offset by 0x8000, so 0 mV is sent
    // as 0x8000.
    const double counts = std::clamp(std::nearbyint(mv * cCountsPerMillivolt * gain), -32768.0, 32767.0);
    return static_cast<std::uint16_t>(0x8000 + static_cast<std::int32_t>(counts));
}

std::uint16_t TSimRecorder::SampleValue(std::size_t column, std::uint32_t sample) const {
    std::lock_guard lock(fLock);
    return Value(column, sample, Rate());
}

bool TSimRecorder::IsBeat(std::uint32_t sample) const {
    // DataRate takes fLock briefly; the waveform guards its own beat table.
    return fWaveform.IsBeat(sample, DataRate());
}

std::uint16_t TSimRecorder::HeartRate(std::uint32_t sample) const {
    return fWaveform.HeartRate(sample, DataRate());
}

// Column count per sampling byte; DataBlock interleaves this many values per sample.
std::size_t TSimRecorder::Columns(std::uint8_t samplingByte) {
    switch (samplingByte) {
    case 0:
        return 8;
    case 1:
        return 9;
    case 2:
        return 3;
    case 3:
        return 4;
    case 4:
        return 1;
    case 9:
        return 2;
    case 11:
        return 3;
    case 13:
        return 5;
    case 15:
        return 1;
    case 16:
        return 3;
    default:
        return 2; // 7 and anything else: two monopolar columns
    }
}

// ---- State ---------------------------------------------------------------------------

std::vector<std::string> TSimRecorder::Log() const {
    std::lock_guard lock(fLock);
    return fLog;
}
void TSimRecorder::ClearLog() {
    std::lock_guard lock(fLock);
    fLog.clear();
}
std::int64_t TSimRecorder::ClockOffsetMs() const {
    std::lock_guard lock(fLock);
    return fClockOffsetMs;
}
void TSimRecorder::SetClockOffsetMs(std::int64_t offset) {
    std::lock_guard lock(fLock);
    fClockOffsetMs = offset;
}

Bytes TSimRecorder::Record(std::uint8_t type) const {
    std::lock_guard lock(fLock);
    // Unknown types return an empty record, and SetRecord ignores them.
    switch (type) {
    case 0xA5:
        return fRecInfo;
    case 0xA6:
        return fBattery;
    case 0xC0:
        return fRecState;
    case 0xC1:
        return fEcgParams;
    case 0xCA:
        return fHolterParams;
    case 0xC3:
        return fPatient;
    case 0x7A:
        return fIdentification;
    default:
        return {};
    }
}

void TSimRecorder::SetRecord(std::uint8_t type, Bytes body) {
    std::lock_guard lock(fLock);
    switch (type) {
    case 0xA5:
        fRecInfo = std::move(body);
        break;
    case 0xA6:
        fBattery = std::move(body);
        break;
    case 0xC0:
        fRecState = std::move(body);
        break;
    case 0xC1:
        fEcgParams = std::move(body);
        break;
    case 0xCA:
        fHolterParams = std::move(body);
        break;
    case 0xC3:
        fPatient = std::move(body);
        break;
    case 0x7A:
        fIdentification = std::move(body);
        break;
    default:
        break;
    }
}

Bytes TSimRecorder::ConfigurationTail() const {
    std::lock_guard lock(fLock);
    return fConfigTail;
}
std::uint8_t TSimRecorder::OperationMode() const {
    std::lock_guard lock(fLock);
    return fOperationMode;
}
void TSimRecorder::SetOperationMode(std::uint8_t mode) {
    std::lock_guard lock(fLock);
    fOperationMode = mode;
}
std::vector<TSimFile> TSimRecorder::Files() const {
    std::lock_guard lock(fLock);
    return fFiles;
}
void TSimRecorder::SetFiles(std::vector<TSimFile> files) {
    std::lock_guard lock(fLock);
    fFiles = std::move(files);
}
void TSimRecorder::SetFileCount(std::optional<std::int32_t> count) {
    std::lock_guard lock(fLock);
    fFileCount = count;
}
std::vector<TSimFirmware> TSimRecorder::Firmware() const {
    std::lock_guard lock(fLock);
    return fFirmware;
}
Bytes TSimRecorder::EcgSetup() const {
    std::lock_guard lock(fLock);
    return fEcgSetup;
}
bool TSimRecorder::Acquiring() const {
    std::lock_guard lock(fLock);
    return fAcquiring;
}
bool TSimRecorder::PoweredOff() const {
    std::lock_guard lock(fLock);
    return fPoweredOff;
}
std::size_t TSimRecorder::BadModuleCrcs() const {
    std::lock_guard lock(fLock);
    return fBadModuleCrcs;
}
void TSimRecorder::SetCableConnected(bool connected) {
    std::lock_guard lock(fLock);
    fCableConnected = connected;
}
void TSimRecorder::SetSetupStatus(std::uint8_t status) {
    std::lock_guard lock(fLock);
    fSetupStatus = status;
}
void TSimRecorder::SetCommandResult(std::uint16_t command, std::uint8_t result) {
    std::lock_guard lock(fLock);
    // Overrides accumulate and are never removed; Command searches newest first, so the latest
    // result for a code wins.
    fCommandResults.emplace_back(command, result);
}
void TSimRecorder::RejectFirmwareBlocks(std::size_t count) {
    std::lock_guard lock(fLock);
    // The next count blocks that pass FirmwareBlock's own checks are refused.
    fRejectBlocks = count;
}
void TSimRecorder::ScriptPortionSizes(std::deque<std::size_t> sizes) {
    std::lock_guard lock(fLock);
    // Each scripted size caps one portion reply, in order.
    fPortionSizes = std::move(sizes);
}
void TSimRecorder::RestartCounterOnStart(bool restart) {
    std::lock_guard lock(fLock);
    fRestartCounter = restart;
}

void TSimRecorder::JumpCounter(std::uint32_t samples) {
    std::lock_guard lock(fLock);
    // Each jump is added once, to the start sample of one data block taken while acquiring.
    fCounterJumps.push_back(samples);
}

// ---- Requests ------------------------------------------------------------------------

Bytes TSimRecorder::Frame(ByteSpan payload) const {
    return SimBuildFrame(payload, {.zeroCrc = fOptions.zeroCrc});
}

Bytes TSimRecorder::Reply(std::uint8_t type, ByteSpan body) const {
    Bytes payload{type};
    payload.insert(payload.end(), body.begin(), body.end());
    return Frame(payload);
}

Bytes TSimRecorder::Result(std::uint8_t code) const {
    const Bytes body{code};
    // Every command result travels as record 0xB3 with the one-byte code.
    return Reply(0xB3, body);
}

std::uint32_t TSimRecorder::ModuleCrc(ByteSpan covered) const {
    return fOptions.zeroCrc ? 0 : SimCrc32(covered);
}

TDateTime TSimRecorder::ClockNow() const {
    // The offset is turned from milliseconds into days: an offset of 3,600,000 adds 1/24.
    return fOptions.now() + static_cast<double>(fClockOffsetMs) / static_cast<double>(cMsPerDay);
}

std::vector<Bytes> TSimRecorder::Handle(ByteSpan request) {
    // A paced data request waits outside the lock for its first sample to be due.
    if (fOptions.paced && request.size() > 14 && request[0] == 0xB1 && request[7] == 3) {
        std::chrono::milliseconds wait{0};
        {
            std::lock_guard lock(fLock);
            wait = PacedDelay(get_u32le(request, 11));
        }
        if (wait.count() > 0) fOptions.pacedWait(wait);
    }
    // From here the whole request runs under fLock, so requests are handled one at a time.
    std::lock_guard lock(fLock);
    if (request.empty()) return {};
    const std::uint8_t type = request[0];
    const ByteSpan body = request.subspan(1);
    if (type == 0x1A && body.size() >= 2) {
        const std::uint16_t code = get_u16le(body, 0);
        fLog.push_back("cmd " + Hex(code));
        return {Command(code)};
    }
    if (type == 0xB1 && request.size() > 7) {
        fLog.push_back("ecg " + Hex(request[7]));
        // The module record starts at payload byte 7; bytes 1..6 are not read.
        return {Module(request.subspan(7))};
    }
    fLog.push_back(Hex(type));
    switch (type) {
    case 0xA7:
        if (body.size() < 14) return {Result(cRejected)};
        WriteConfiguration(body);
        return {Result(cOk)};
    case 0xC1:
        // Parameter writes are refused when the model lacks the feature; bytes past the record
        // length are ignored.
        if (!fModel.study || body.size() < 13) return {Result(cRejected)};
        fEcgParams.assign(body.begin(), body.begin() + 13);
        return {Result(cOk)};
    case 0xCA:
        if (!fModel.holter || body.size() < 12) return {Result(cRejected)};
        fHolterParams.assign(body.begin(), body.begin() + 12);
        return {Result(cOk)};
    case 0xC3:
        fPatient.assign(body.begin(), body.end());
        return {Result(cOk)};
    case 0xAF:
        if (body.empty()) return {Result(cRejected)};
        fOperationMode = body[0];
        return {Result(cOk)};
    case 0x7A:
        if (body.size() < 52) return {Result(cRejected)};
        fIdentification.assign(body.begin(), body.begin() + 52);
        return {Result(cOk)};
    case 0xCC:
        fRecState = Bytes(12, 0);
        return {Result(cOk)};
    case 0xC9: {
        // The state record is built only with a holter-capable model and a first body byte of 4.
        if (!fModel.holter || body.empty() || body[0] != 4) return {Result(cRejected)};
        const TDateTimeParts p = DecodeDateTime(ClockNow());
        // Day, month, year at 2, hour, minute and second at 4..6, the holter parameters' bytes
        // 7..10 copied to 7..10, and 4 in byte 11, which command 0x5C clears.
        fRecState = {static_cast<std::uint8_t>(p.Day),
                     static_cast<std::uint8_t>(p.Month),
                     0,
                     0,
                     static_cast<std::uint8_t>(p.Hour),
                     static_cast<std::uint8_t>(p.Minute),
                     static_cast<std::uint8_t>(p.Second),
                     0,
                     0,
                     0,
                     0,
                     4};
        put_u16le(fRecState, 2, static_cast<std::uint16_t>(p.Year));
        put_u32le(fRecState, 7, get_u32le(fHolterParams, 7));
        return {Result(cOk)};
    }
    case 0xC8: {
        if (body.size() < 2) return {Result(cRejected)};
        const std::size_t index = get_u16le(body, 0);
        // File indexes are 1-based: 0, or one past the list, is refused.
        if (index < 1 || index > fFiles.size()) return {Result(cRejected)};
        return {FileEntry(fFiles[index - 1])};
    }
    case 0xCB:
        if (fFiles.empty()) return {Result(cRejected)};
        return {FileEntry(fFiles.front())};
    case 0xC6:
        return {Portion(body)};
    case 0xAC:
        return {FirmwareBlock(body)};
    default:
        return {Result(cRejected)};
    }
}

Bytes TSimRecorder::Command(std::uint16_t code) {
    // Scripted results take priority over built-in behaviour and model gating.
    for (auto it = fCommandResults.rbegin(); it != fCommandResults.rend(); ++it)
        if (it->first == code) return Result(it->second);
    switch (code) {
    case 0x50:
        if (!fModel.holter) break;
        return Reply(0xC0, fRecState);
    case 0x51:
        if (!fModel.study) break;
        return Reply(0xC1, fEcgParams);
    case 0x53:
        if (!fModel.saveParams) break;
        return Reply(0xC3, fPatient);
    case 0x55: {
        Bytes fs(20, 0);
        std::int64_t used = 0;
        for (const auto& f : fFiles)
            used += static_cast<std::int64_t>(f.data.size());
        // Without a flash size, the capacity is 64 MiB. Two files of 1,000 bytes give capacity
        // 67,108,864, free 67,106,864 and count 2, unless SetFileCount overrides the count.
        const std::int64_t capacity = fModel.flash > 0 ? fModel.flash : 64 * 1024 * 1024;
        put_i64le(fs, 0, capacity);
        put_i64le(fs, 8, capacity - used);
        put_i32le(fs, 16, fFileCount.value_or(static_cast<std::int32_t>(fFiles.size())));
        return Reply(0xC5, fs);
    }
    case 0x5A:
        fFiles.clear();
        return Result(cOk);
    case 0x5B:
        if (!fModel.holter) break;
        return Reply(0xCA, fHolterParams);
    case 0x5C:
        fRecState[11] = 0;
        return Result(cOk);
    case 0x69:
        return Reply(0xA5, fRecInfo);
    case 0x6A:
        return Reply(0xA6, fBattery);
    case 0x6B:
        if (!fModel.saveParams) break;
        return Reply(0xA7, ConfigurationBody());
    case 0x6C:
        if (!fModel.saveParams) break;
        return Reply(0xAF, Bytes{fOperationMode});
    case 0x71:
        // 0x71 only finishes an image opened by 0x73; otherwise it is refused.
        if (!fReceivingMain) break;
        fReceivingMain = false;
        fFirmware.back().completed = true;
        return Result(cOk);
    case 0x73:
        // 0x73 and 0x79 each open a new image for FirmwareBlock to fill; the two receiving flags
        // exclude each other.
        fFirmware.emplace_back();
        fReceivingMain = true;
        fReceivingEcg = false;
        return Result(cOk);
    case 0x76:
    case 0x77:
        // Accepted without effect.
        return Result(cOk);
    case 0x79:
        fFirmware.emplace_back();
        fFirmware.back().ecgModule = true;
        fReceivingEcg = true;
        fReceivingMain = false;
        return Result(cOk);
    case 0x7B:
        fPoweredOff = true;
        return Result(cOk);
    default:
        break;
    }
    // Unknown codes, and codes the model does not support, end here.
    return Result(cRejected);
}

Bytes TSimRecorder::ConfigurationBody() const {
    // Bytes 0..6 carry the recorder's own clock, so an offset set by an earlier configuration
    // write shows up here.
    const TDateTimeParts p = DecodeDateTime(ClockNow());
    Bytes b(14, 0);
    b[0] = static_cast<std::uint8_t>(p.Day);
    b[1] = static_cast<std::uint8_t>(p.Month);
    put_u16le(b, 2, static_cast<std::uint16_t>(p.Year));
    b[4] = static_cast<std::uint8_t>(p.Hour);
    b[5] = static_cast<std::uint8_t>(p.Minute);
    b[6] = static_cast<std::uint8_t>(p.Second);
    std::copy(fConfigTail.begin(), fConfigTail.end(), b.begin() + 7);
    return b;
}

// Handle has checked that body holds at least 14 bytes.
void TSimRecorder::WriteConfiguration(ByteSpan body) {
    TDateTimeParts p;
    p.Day = body[0];
    p.Month = body[1];
    p.Year = get_u16le(body, 2);
    p.Hour = body[4];
    p.Minute = body[5];
    p.Second = body[6];
    TDateTime date = 0;
    TDateTime time = 0;
    // The offset is the written date and time minus now(): writing a time one hour ahead stores
    // 3,600,000 ms. An invalid date leaves the offset unchanged, but the tail is still stored.
    if (TryEncodeDate(p.Year, p.Month, p.Day, date) && TryEncodeTime(p.Hour, p.Minute, p.Second, 0, time))
        fClockOffsetMs =
            RoundTo<std::int64_t>((date + time - fOptions.now()) * static_cast<double>(cMsPerDay));
    fConfigTail.assign(body.begin() + 7, body.begin() + 14);
}

Bytes TSimRecorder::FileEntry(const TSimFile& file) const {
    // A 43-byte entry: 32-byte name, size at 32, day, month, year at 38, then hour, minute and
    // second.
    Bytes b = Ansi(file.name, 32);
    b.resize(43, 0);
    put_u32le(b, 32, static_cast<std::uint32_t>(file.data.size()));
    b[36] = static_cast<std::uint8_t>(file.day);
    b[37] = static_cast<std::uint8_t>(file.month);
    put_u16le(b, 38, static_cast<std::uint16_t>(file.year));
    b[40] = static_cast<std::uint8_t>(file.hour);
    b[41] = static_cast<std::uint8_t>(file.minute);
    b[42] = static_cast<std::uint8_t>(file.second);
    return Reply(0xAB, b);
}

Bytes TSimRecorder::Portion(ByteSpan body) {
    if (body.size() < 40) return Result(cRejected);
    const std::string name = TrimmedName(body.first(32));
    const std::uint32_t start = get_u32le(body, 32);
    const std::uint32_t count = get_u32le(body, 36);
    Bytes payload{0xAE};
    const auto file =
        std::find_if(fFiles.begin(), fFiles.end(), [&](const TSimFile& f) { return f.name == name; });
    // An unknown name, or a start at or past the end, yields 0xAE with no data.
    if (file == fFiles.end() || start >= file->data.size()) return Frame(payload);
    // Reading a 1,000-byte file from 900 with count 500 gives at most 100 bytes, fewer if
    // maxPortion or the next scripted size is smaller.
    std::size_t n = std::min<std::size_t>({count, file->data.size() - start, fOptions.maxPortion});
    if (!fPortionSizes.empty()) {
        n = std::min(n, fPortionSizes.front());
        fPortionSizes.pop_front();
    }
    payload.insert(payload.end(), file->data.begin() + start,
                   file->data.begin() + static_cast<std::ptrdiff_t>(start + n));
    return Frame(payload);
}

Bytes TSimRecorder::FirmwareBlock(ByteSpan body) {
    if (body.size() < 8) return Result(cRejected);
    std::uint32_t position = get_u32le(body, 0);
    const std::uint32_t n = get_u32le(body, 4);
    // A block is a position and a length, 8 bytes in all, followed by up to 1,024 data bytes. It
    // is refused unless 0x73 or 0x79 opened an image.
    if (n > 1024 || body.size() < 8 + static_cast<std::size_t>(n) || (!fReceivingMain && !fReceivingEcg))
        return Result(cRejected);
    // A scripted rejection uses up a block only after it passed the checks above.
    if (fRejectBlocks > 0) {
        --fRejectBlocks;
        return Result(cRejected);
    }
    TSimFirmware& image = fFirmware.back();
    // For an ECG module image, the high position bit marks a size announcement: position
    // 0x80001000 records a declared size of 4,096 and writes the data at 0.
    if (image.ecgModule && (position & 0x80000000u)) {
        image.declaredSize = position & 0x7FFFFFFFu;
        position = 0;
    }
    if (position + n > cMaxImage) return Result(cRejected);
    // The image grows to cover the block; gaps left by out-of-order positions are zero-filled.
    if (image.image.size() < position + n) image.image.resize(position + n);
    std::copy_n(body.begin() + 8, n, image.image.begin() + position);
    return Result(cOk);
}

Bytes TSimRecorder::Module(ByteSpan record) {
    // A record needs a type byte plus its 4-byte CRC.
    if (record.size() < 5) return Result(cRejected);
    const std::size_t covered = record.size() - 4;
    // A bad CRC is only counted; the record is still acted on.
    if (ModuleCrc(record.first(covered)) != get_u32le(record, covered)) ++fBadModuleCrcs;
    Bytes reply;
    switch (record[0]) {
    case 1:
        // The whole record, type byte and CRC included, becomes the setup that Rate, Value and
        // DataBlock read at fixed offsets.
        fEcgSetup.assign(record.begin(), record.end());
        reply = {0x81, fSetupStatus, 0, 0};
        break;
    case 2: {
        const bool start = record.size() > 1 && record[1] == 1;
        std::uint8_t status = 0;
        // A start without the cable answers status 3 and leaves acquisition as it was; any byte 1
        // other than 1 stops.
        if (start && !fCableConnected)
            status = 3;
        else {
            fAcquiring = start;
            if (start && fRestartCounter) fRestartPending = true;
            if (start) {
                // Starting resets the pacing origin, so the next paced request or data block sets
                // a new base sample.
                fPacedStartMs = fOptions.pacedClockMs();
                fPacedBase.reset();
            }
        }
        reply = {0x82, status, 0, 0};
        break;
    }
    case 3:
        // A short request asks for sample 0. DataBlock's last four bytes are cut because the
        // module CRC is recomputed below.
        reply = DataBlock(record.size() >= 8 ? get_u32le(record, 4) : 0);
        reply.resize(reply.size() - 4); // the CRC is appended below
        break;
    default:
        reply = {0x81, 0xFF, 0, 0};
        break;
    }
    // The CRC covers every reply byte before it.
    reply.resize(reply.size() + 4);
    put_u32le(reply, reply.size() - 4, ModuleCrc(ByteSpan(reply).first(reply.size() - 4)));
    Bytes payload = {0xB1, 0x02, 0x00};
    payload.insert(payload.end(), reply.begin(), reply.end());
    return Frame(payload);
}

int TSimRecorder::DataRate() const {
    std::lock_guard lock(fLock);
    return Rate();
}

int TSimRecorder::Rate() const {
    const std::uint8_t rateCode = fEcgSetup.size() > 20 ? fEcgSetup[20] : 2;
    // Rate code 4 gives 1000, 1 or 3 give 500, anything else 250; with no setup the code is 2, so
    // 250.
    return rateCode == 4 ? 1000 : (rateCode == 1 || rateCode == 3) ? 500 : 250;
}

std::chrono::milliseconds TSimRecorder::PacedDelay(std::uint32_t requested) {
    if (!fAcquiring) return std::chrono::milliseconds(0);
    // Whichever comes first, this or DataBlock, fixes the base sample from which elapsed time is
    // counted.
    if (!fPacedBase) fPacedBase = requested;
    const std::int64_t rate = Rate();
    const std::int64_t elapsed = fOptions.pacedClockMs() - fPacedStartMs;
    const std::int64_t due = static_cast<std::int64_t>(*fPacedBase) + elapsed * rate / 1000;
    const std::int64_t wanted = static_cast<std::int64_t>(requested) + 1;
    if (due >= wanted) return std::chrono::milliseconds(0);
    // Never longer than a second: a request far ahead is answered then, with what is due.
    const std::int64_t ms = (wanted - *fPacedBase) * 1000 / rate - elapsed + 1;
    return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 1, 1000));
}

Bytes TSimRecorder::DataBlock(std::uint32_t requested) {
    const std::uint8_t sampling = fEcgSetup.size() > 1 ? fEcgSetup[1] : 7;
    const int rate = Rate();
    const std::size_t cols = Columns(sampling);
    // A restart scheduled by the last start makes this block begin at sample 0, whatever was
    // asked.
    std::uint32_t start = fRestartPending ? 0 : requested;
    fRestartPending = false;
    if (fAcquiring && !fCounterJumps.empty()) {
        start += fCounterJumps.front();
        fCounterJumps.pop_front();
    }
    // The most samples that fit between the ECG offset and the 4 CRC bytes of a full record, at 2
    // bytes per column.
    const std::size_t fits = (cDataRecordSize - 4 - cEcgOffset) / (2 * cols);
    std::size_t n = fAcquiring ? std::min(fOptions.samplesPerBlock, fits) : 0;
    // Paced, the block holds exactly the samples due since the base, up to what fits;
    // samplesPerBlock is not used.
    if (fAcquiring && fOptions.paced) {
        if (!fPacedBase) fPacedBase = start;
        const std::int64_t elapsed = fOptions.pacedClockMs() - fPacedStartMs;
        const std::int64_t due = static_cast<std::int64_t>(*fPacedBase) + elapsed * rate / 1000;
        n = static_cast<std::size_t>(std::clamp<std::int64_t>(due - static_cast<std::int64_t>(start), 0,
                                                              static_cast<std::int64_t>(fits)));
    }
    // Unpadded records end right after the samples plus the 4 CRC bytes that Module replaces.
    const std::size_t size = fOptions.padDataRecords ? cDataRecordSize : cEcgOffset + 2 * cols * n + 4;
    Bytes r(size, 0);
    r[0] = 0x83;
    put_u32le(r, 1, start);
    // The heart rate reported is that of the block's last sample, or of start for an empty block.
    put_u16le(r, 7, fWaveform.HeartRate(static_cast<std::uint32_t>(start + (n > 0 ? n - 1 : 0)), rate));
    r[9] = static_cast<std::uint8_t>(cHrOffset);
    r[13] = static_cast<std::uint8_t>(cEcgOffset);
    put_u16le(r, 14, static_cast<std::uint16_t>(n));
    r[16] = static_cast<std::uint8_t>(cBaseOffset);
    r[17] = static_cast<std::uint8_t>(cBaseCount);
    std::size_t beats = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto sample = static_cast<std::uint32_t>(start + i);
        // Beat positions are sample indexes within the block, at most cMaxBeats of them; byte 10
        // gets their count.
        if (fWaveform.IsBeat(sample, rate) && beats < cMaxBeats)
            put_i16le(r, cHrOffset + 2 * beats++, static_cast<std::int16_t>(i));
        // Samples are interleaved by column: with 2 columns, sample 3 of column 1 lands at
        // cEcgOffset + 14.
        for (std::size_t c = 0; c < cols; ++c)
            put_u16le(r, cEcgOffset + 2 * (i * cols + c), Value(c, sample, rate));
    }
    r[10] = static_cast<std::uint8_t>(beats);
    // The base values are fixed at 100, 101 and so on, whatever the signal.
    for (std::size_t k = 0; k < cBaseCount; ++k)
        put_i16le(r, cBaseOffset + 2 * k, static_cast<std::int16_t>(100 + k));
    return r;
}

} // namespace kestrova::sim
