#pragma once
// The Holter data file (.hds) writer: header records, the conversion loop and the
// packing of the ECG into checked blocks of eight frames. Converters of particular
// sources derive from TkvBaseConverter and fill the records and the channel buffers.
//
// A conversion runs on the calling thread, OnProgress is raised there; only the writes
// of the data blocks go to a writer thread, joined before the conversion returns. One
// converter may run several conversions in turn.

#include "base/DateTime.h"
#include "base/Progress.h" // TOnProgress and TProgressEventMode of the conversions
#include "base/Stream.h"
#include "convert/KV2ParsTypes.h"
#include "signal/EcgSignal.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

class TFileStream;
template <class TItem> class TQueuedStreamWriter;

// Button bitmap and battery block sizes: 72 hours (version 514) and 31 days (515).
inline constexpr std::int32_t cHdsVersionShort = 514;
inline constexpr std::int32_t cHdsVersionLong = 515;
inline constexpr std::int64_t cHdsShortSeconds = 259'200;
inline constexpr std::size_t cButtonBytesShort = 6'480;
inline constexpr std::size_t cButtonBytesLong = 66'960;
inline constexpr std::size_t cPowerBytesShort = 4'320;
inline constexpr std::size_t cPowerBytesLong = 44'640;
inline constexpr std::int64_t cButtonBits = static_cast<std::int64_t>(cButtonBytesLong) * 8;
inline constexpr std::int32_t cButtonIntervalMs = 5'000;
inline constexpr std::int32_t cPortionSamples = 4'096;
// The recorder whose code stands for an unreadable model.
inline constexpr std::uint16_t cBaseModelCode = 0x6404;

TDateRec ConvertDateTime2TDate(TDateTime aDateTime);
// sec100 gets hundredths of a second.
THdsTimeRec ConvertDateTime2TTime(TDateTime aDateTime);

// ((x and 255) shl 8) or (x shr 8) or (n div 1000) with x = n mod 1000; ERangeError when
// n is negative or the code does not fit 16 bits.
std::uint16_t EncodeRecorderModel(std::int64_t aModel);
// From the high 32 bits h of the firmware version code: ((h shr 16) shl 8) or
// (h and 0xFFFF); ERangeError when that does not fit 16 bits.
std::uint16_t EncodeSWVersion(std::int64_t aFwVersionCode);
// The whole text as a decimal integer (optional sign, no blanks); false otherwise.
bool TryReadDecimal(const std::string& aText, std::int64_t& aValue);
// The card's stop status: 1..8 as the bit 1 shl (s - 1); 9..15, and with aMarkAll every
// other status, as (s and 0x7F) + 0x80; otherwise 0.
std::uint8_t StopStatusCode(std::int32_t aStatus, bool aMarkAll);
// Samples a reader holds: its last sample's index + 1, 0 when it holds none.
std::int64_t EcgSampleCount(TEcgSignal& aSignal);

class TkvBaseConverter {
public:
    TkvBaseConverter();
    TkvBaseConverter(const TkvBaseConverter&) = delete;
    TkvBaseConverter& operator=(const TkvBaseConverter&) = delete;
    virtual ~TkvBaseConverter();

    // Sets the names and converts; an empty target becomes the source's name with the
    // extension ".hds" in the source's folder. Returns what the conversion returns, and false
    // without converting when the source name is empty.
    bool Convert2HDS(const std::filesystem::path& aFile, const std::filesystem::path& aHDSFile);
    // Converts the source into the target. The file is written under a temporary name
    // (the target's name plus ".tmp") and gets the target's name only when the whole
    // recording is converted. Returns false when cancelled through OnProgress; errors
    // raise, after OnProgress pmEnd when the temporary file was created. A cancelled or
    // failed conversion leaves the temporary file with a header describing what it holds.
    bool Convert2HDS();

    // Source extensions read, each followed by "|".
    virtual std::string GetExtensions() { return {}; }

    const TOnProgress& OnProgress() const { return fOnProgress; }
    void SetOnProgress(TOnProgress aValue) { fOnProgress = std::move(aValue); }
    const std::filesystem::path& SrcFileName() const { return fSrcFileName; }
    void SetSrcFileName(const std::filesystem::path& aValue) { fSrcFileName = aValue; }
    const std::filesystem::path& DestFileName() const { return fDestFileName; }
    void SetDestFileName(const std::filesystem::path& aValue) { fDestFileName = aValue; }
    TStream* SrcStream() const { return fSrcStream; }
    void SetSrcStream(TStream* aValue) { fSrcStream = aValue; }

    // The header records of the last conversion.
    const TkvPatientCardRec& PatientCard() const { return fPatientCard; }
    const TkvRegistratorInfoRec& RegistratorInfo() const { return fRegistratorInfo; }
    const TkvRegBPParams& BPParams() const { return fBPParams; }

    // The temporary name a conversion writes to.
    static std::filesystem::path TempFileName(const std::filesystem::path& aDestFileName);

protected:
    // Reads the next portion of every channel into the channel buffers and advances fPos.
    virtual void DecodePortion() {}
    // Fills the header records, creates the channel buffers, returns the total sample count.
    virtual std::int64_t Prepare();
    // End of a conversion, also after an error: frees the channel buffers.
    virtual void Complete();
    // A conversion has succeeded: files written beside the target take their final names,
    // just before the target takes its own.
    virtual void PublishSideFiles() {}

    // Registrator record and card set to the defaults, battery unknown, no presses.
    void SetBaseDefaults();
    // The registrator record of a recording made by one of our recorders: its name and
    // modes, 16-bit samples, and the recorder's own figures.
    void SetRecorderInfo(std::uint16_t aModel, std::uint16_t aRate, std::uint8_t aChannels,
                         std::int32_t aSerial, std::uint16_t aSWVersion);
    void CreateChannelBuffers(std::int32_t aChannelCount);
    // Appends the frames every channel holds (the shortest channel's count); returns that
    // count. No-signal values are kept: the data blocks store them as 0.
    std::int64_t AppendFrames(std::vector<TIntArray>& aChannels);
    // Battery values (10-second steps from aFirstIndex on) into the per-minute block;
    // 0x7FFF, and with aSkipZero 0, leave a minute as it is.
    void StoreBatteryValues(const TIntArray& aValues, std::int64_t aFirstIndex, bool aSkipZero);
    // Press times (ms) into the bitmap; times below 0 or past the bitmap are skipped.
    void StoreButtonPresses(const TIntArray& aTimes);
    // Raises OnProgress; a handler's cancel sets fCanceled.
    void RaiseProgress(TProgressEventMode aMode, std::int64_t aValue);
    // Reads the battery channel of aSignal from aFrom for aCount values, in reads the
    // readers can serve.
    static TIntArray ReadBattery(TEcgSignal& aSignal, std::int64_t aFrom, std::int64_t aCount);

    TOnProgress fOnProgress;
    std::unique_ptr<TFileStream> fExportFile;
    TkvPatientCardRec fPatientCard;
    TkvRegBPParams fBPParams;
    TkvRegistratorInfoRec fRegistratorInfo;
    // Frames not yet written, one array per ECG channel, all of one length.
    std::vector<TIntArray> fSignalBuf;
    std::vector<std::uint8_t> fButtonArray;
    std::vector<std::uint8_t> fPowerArray;
    std::uint32_t fRecordLength = 0; // frames written
    std::filesystem::path fSrcFileName;
    std::filesystem::path fDestFileName;
    std::int64_t fReadPos = 0; // next frame to write
    TStream* fSrcStream = nullptr;
    std::int64_t fMax = 0;
    std::int64_t fPos = 0;
    bool fCanceled = false;

private:
    std::int32_t Version() const;
    Bytes HeaderBytes();
    void WriteHeader();
    void WriteDataBlocks();

    // Data blocks are written on a thread of their own while the next portion is read
    // and filtered; the header is written on the calling thread before and after.
    using TBlockWriter = TQueuedStreamWriter<std::vector<TIntArray>>;
    static constexpr std::size_t cQueuedPortions = 4;
    static constexpr std::size_t cHandOverFrames = 16 * cPortionSamples;
    std::unique_ptr<TBlockWriter> fBlockWriter;
};

} // namespace kestrova
