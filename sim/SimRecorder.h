#pragma once
// The simulated recorder behind a TSimPort: it answers every request of the packet
// protocol from a model of its own, written from the record tables apart from the
// program's record code (raw offsets, its own frame CRC), so each checks the other.
// It keeps a model with the capabilities of its model code, a clock with an offset,
// parameters, patient, battery, a file system with files, the firmware images it was
// sent, and serves a seeded patient's ECG (SimEcgWaveform) at the gain the program set in its
// data replies. Every
// request is logged. Port-level faults (drop, delay, duplicate, truncate, corrupt) are
// scripted on the port; recorder-level ones here.

#include "base/DateTime.h"
#include "sim/SimEcgWaveform.h"
#include "sim/SimFrame.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {

class TSimPort;

struct TSimModel {
    std::uint16_t code = 0;
    bool holter = false;
    bool study = false;      // ECG parameters
    bool saveParams = false; // configuration, operation mode, patient
    bool compressEcg = false;
    std::int64_t flash = 0;
};
// The capabilities of a model code (none for codes the recorder family does not know).
TSimModel SimModel(std::uint16_t code);

struct TSimFile {
    std::string name;
    Bytes data;
    int year = 2024, month = 5, day = 17, hour = 10, minute = 20, second = 30;
};

struct TSimFirmware {
    bool ecgModule = false;
    std::uint32_t declaredSize = 0; // ECG-module image: from its first block
    Bytes image;
    bool completed = false; // main image: 0x71 came after it
};

struct TSimRecorderOptions {
    std::uint16_t model = 41060;
    std::string name = "Kestrel 60";
    std::uint32_t serial = 600123;
    std::uint16_t fwVersion = 0x0205;
    bool zeroCrc = false;                     // replies and module records carry CRC 0
    std::function<TDateTime()> now = nullptr; // the time the clock runs from; Now() when empty
    std::int64_t clockOffsetMs = 0;
    std::size_t samplesPerBlock = 25;
    bool padDataRecords = true;          // data records of the full 2,396 bytes
    std::size_t maxPortion = 16384 - 12; // a portion reply within the engine's frame bound
    // Paced: a data reply carries only the samples whose time has come since acquisition
    // started (as many as fit), and a request for samples not yet due waits for the first
    // of them, so the ECG runs at true speed. The clock (ms, steady) and the wait are
    // injectable; by default the steady clock and a real sleep.
    bool paced = false;
    std::function<std::int64_t()> pacedClockMs = nullptr;
    std::function<void(std::chrono::milliseconds)> pacedWait = nullptr;
    std::uint64_t ecgSeed = 1; // the patient whose ECG the recorder serves
    // The recorder's cable code in its ECG and Holter parameters; a cable of its model's
    // list when empty.
    std::optional<std::uint8_t> cableCode = std::nullopt;
};

// The cable code a recorder of the model reports out of the box: one its model takes.
std::uint8_t SimCableCode(std::uint16_t aModel);
// The amplification of a gain code of the configuration record (2 for unknown codes).
int SimGain(std::uint8_t aGainCode);

class TSimRecorder {
public:
    static constexpr std::uint8_t cOk = 0x11;
    static constexpr std::uint8_t cRejected = 0x12;
    static constexpr std::size_t cDataRecordSize = 2396;
    static constexpr std::size_t cHrOffset = 18;
    static constexpr std::size_t cMaxBeats = 8;
    static constexpr std::size_t cBaseOffset = cHrOffset + 2 * cMaxBeats;
    static constexpr std::size_t cBaseCount = 12;
    static constexpr std::size_t cEcgOffset = cBaseOffset + 2 * cBaseCount;
    // Raw counts of one millivolt at gain 1: the program scales by 100 / gain to 204,800 a millivolt.
    static constexpr double cCountsPerMillivolt = 2048;

    explicit TSimRecorder(TSimRecorderOptions options = {});

    void Attach(TSimPort& port);
    // The wire bytes answering one request payload.
    std::vector<Bytes> Handle(ByteSpan request);

    // What the data replies carry under the last configuration record (layout, rate and
    // gains): the raw 16-bit value of a column at a sample (0x8000 is zero, the ADC's range
    // clips), whether an R peak falls on a sample, and the heart rate reported there.
    std::uint16_t SampleValue(std::size_t column, std::uint32_t sample) const;
    bool IsBeat(std::uint32_t sample) const;
    std::uint16_t HeartRate(std::uint32_t sample) const;
    int DataRate() const;
    const TSimEcgWaveform& Waveform() const { return fWaveform; }
    // Data columns per frame for a sampling byte of the configuration record.
    static std::size_t Columns(std::uint8_t samplingByte);

    // ---- State (any thread) ----
    std::vector<std::string> Log() const; // "cmd 69", "ecg 03", "A7", ...
    void ClearLog();
    std::int64_t ClockOffsetMs() const;
    void SetClockOffsetMs(std::int64_t offset);
    // Record bodies (after the type byte) as kept: A5, A6, C0, C1, CA, C3, 7A.
    Bytes Record(std::uint8_t type) const;
    void SetRecord(std::uint8_t type, Bytes body);
    Bytes ConfigurationTail() const; // configuration bytes 7 to 13
    std::uint8_t OperationMode() const;
    void SetOperationMode(std::uint8_t mode);
    std::vector<TSimFile> Files() const;
    void SetFiles(std::vector<TSimFile> files);
    void SetFileCount(std::optional<std::int32_t> count); // what 0x55 reports
    std::vector<TSimFirmware> Firmware() const;
    Bytes EcgSetup() const; // the last configuration record
    bool Acquiring() const;
    bool PoweredOff() const;
    std::size_t BadModuleCrcs() const;

    // ---- Recorder-level faults ----
    void SetCableConnected(bool connected);
    void SetSetupStatus(std::uint8_t status);
    void SetCommandResult(std::uint16_t command, std::uint8_t result);
    void RejectFirmwareBlocks(std::size_t count);
    void ScriptPortionSizes(std::deque<std::size_t> sizes);
    void RestartCounterOnStart(bool restart);
    // The next data blocks each start this many samples after the one requested, as
    // after samples the recorder lost (one jump per block, in order).
    void JumpCounter(std::uint32_t samples);

private:
    Bytes Frame(ByteSpan payload) const;
    Bytes Result(std::uint8_t code) const;
    Bytes Reply(std::uint8_t type, ByteSpan body) const;
    Bytes Command(std::uint16_t code);
    Bytes Module(ByteSpan record);
    Bytes DataBlock(std::uint32_t requested);
    Bytes ConfigurationBody() const;
    void WriteConfiguration(ByteSpan body);
    Bytes FileEntry(const TSimFile& file) const;
    Bytes Portion(ByteSpan request);
    Bytes FirmwareBlock(ByteSpan request);
    std::uint32_t ModuleCrc(ByteSpan covered) const;
    // Paced mode: how long a data request for this sample must wait for its first sample.
    std::chrono::milliseconds PacedDelay(std::uint32_t requested);
    int Rate() const;                                                              // under the lock
    std::uint16_t Value(std::size_t column, std::uint32_t sample, int rate) const; // under the lock
    TDateTime ClockNow() const;

    TSimRecorderOptions fOptions;
    TSimModel fModel;
    TSimEcgWaveform fWaveform;
    mutable std::mutex fLock;
    std::vector<std::string> fLog;
    std::int64_t fClockOffsetMs;
    Bytes fRecInfo, fBattery, fRecState, fEcgParams, fHolterParams, fPatient, fIdentification;
    Bytes fConfigTail;
    std::uint8_t fOperationMode = 1;
    std::vector<TSimFile> fFiles;
    std::optional<std::int32_t> fFileCount;
    std::vector<TSimFirmware> fFirmware;
    bool fReceivingMain = false;
    bool fReceivingEcg = false;
    Bytes fEcgSetup;
    bool fAcquiring = false;
    bool fCableConnected = true;
    bool fRestartCounter = false;
    bool fRestartPending = false;
    std::deque<std::uint32_t> fCounterJumps;
    std::int64_t fPacedStartMs = 0;          // acquisition start on the paced clock
    std::optional<std::uint32_t> fPacedBase; // first sample requested since that start
    std::uint8_t fSetupStatus = 0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> fCommandResults;
    std::size_t fRejectBlocks = 0;
    std::deque<std::size_t> fPortionSizes;
    bool fPoweredOff = false;
    std::size_t fBadModuleCrcs = 0;
};

// A patient body as the recorder keeps it: birth date, gender byte, height, weight and
// the seven counted UTF-16BE texts.
Bytes SimPatientBody(int year, int month, int day, std::uint8_t gender, std::uint16_t height,
                     std::uint16_t weight, const std::vector<std::u16string>& texts);

} // namespace kestrova::sim
