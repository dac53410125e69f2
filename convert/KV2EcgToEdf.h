#pragma once
// Copies a .zar recording into a continuous EDF+ file: every ECG channel, a "QRS"
// annotation per beat.

#include "base/Progress.h"
#include "base/Stream.h"
#include "signal/BsecRecordFile.h"

#include <filesystem>

namespace kestrova {

// Writes aLength samples (a count, not the last index) from sample aStart on. The file's
// start time and the beat annotations count from sample aStart; beats that only mark a
// gap (heart rate 0) get no annotation. Raises OnProgress (pmStart, pmProgress per
// portion, pmEnd always); returns false when the handler cancelled, true when the whole
// range (to the source's real end, if it is shorter) was written, including a last
// shorter record padded with 0. Raises on invalid configurations, on stream errors and
// when not one sample could be written.
bool EcgToEdf(TBsecRecordFile& aSource, TStream& aStream, std::int32_t aStart, const TOnProgress& aOnProgress,
              std::int32_t aLength);
// Writes under EdfPartialName(aFileName) and renames it to aFileName on success. A
// cancelled or failed export keeps the partial file when it holds a data record, and
// removes it otherwise; an export that fails with no record leaves no file.
bool EcgToEdf(TBsecRecordFile& aSource, const std::filesystem::path& aFileName, std::int32_t aStart,
              const TOnProgress& aOnProgress, std::int32_t aLength);

std::filesystem::path EdfPartialName(const std::filesystem::path& aFileName);

} // namespace kestrova
