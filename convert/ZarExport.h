#pragma once
// Exports of one .zar recording for an external Holter analysis program: normal-to-
// normal intervals as text (".nn"), RR intervals as binary (".rr") and the patient and
// recording header as text (".imp"). Each file is written under a temporary name and
// renamed when complete. Dates, times and numbers use fixed formats ("dd.mm.yyyy",
// "hh:mm:ss", "." as decimal separator) whatever the user's settings.

#include "base/ByteOrder.h"
#include "base/DateTime.h"
#include "signal/BsecRecordFile.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

// One random byte, 0 to 254.
using TRandomByteSource = std::function<std::uint8_t()>;

inline constexpr std::int64_t cIntervalChunkMs = 600'000;
inline constexpr std::size_t cRrIdBlockBytes = 13;
inline constexpr std::size_t cMaxImpLineBytes = 255;

// Writes the ".nn" file for a window of the recording (aLengthMs 0: the first ten
// minutes, or the whole recording when shorter). False on any error.
bool ZarToTxtNnFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder,
                    std::int32_t aStartMs, std::int32_t aLengthMs);
// Writes the ".imp" file, then the ".rr" file of the whole recording. True when both
// were written.
bool ZarToTxtRrFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder,
                    const TRandomByteSource& aRandom = {});
bool ExportHeaderFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder);

// The file contents, for a recording open for reading.
std::string NnFileText(TBsecRecordFile& aSource, std::int64_t aStartMs, std::int64_t aLengthMs);
Bytes RrFileBytes(TBsecRecordFile& aSource, const TRandomByteSource& aRandom);
Bytes ImpFileBytes(TBsecRecordFile& aSource);
// The output name shared by the three files: folder, patient name and start, extension.
std::filesystem::path ExportFileName(TBsecRecordFile& aSource, const std::filesystem::path& aOutFolder,
                                     const std::string& aExtension);

// RR intervals (ms) of the beats in [aFromMs, aToMs), read in chunks of ten minutes;
// beats with heart rate 0 (gaps) are skipped.
std::vector<std::int64_t> BeatIntervals(TEcgSignal& aSource, std::int64_t aFromMs, std::int64_t aToMs);
// The identification block of a ".rr" file.
std::array<std::uint8_t, cRrIdBlockBytes> RrIdBlock(const std::string& aSerialNo, int aDay,
                                                    const std::array<std::uint8_t, 5>& aRandom);

std::string ReplaceInvalidFileNameChars(const std::string& aText, char aReplacement = '_');
// Blanks and characters file names cannot hold become "_".
std::string FixFileName(const std::string& aText);
std::string DTtoStr(TDateTime aValue);   // "dd.mm.yyyy hh:mm:ss"
std::string DateToStr(TDateTime aValue); // "dd.mm.yyyy"
std::string HourToStr(TDateTime aValue); // "hh:mm:ss"
std::string GenderRusStr(bool aMale);
// The rightmost aCount characters of aCount copies of aChar followed by aText.
std::string LeftPad(const std::string& aText, std::size_t aCount, char aChar);
// Windows-1251 to the DOS Cyrillic code page.
std::uint8_t CharANSI2ASCII(std::uint8_t aChar);
Bytes StrANSI2ASCII(ByteSpan aText);

} // namespace kestrova
