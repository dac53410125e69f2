#pragma once
// Recordings with what only recorders write: button presses, battery values and
// electrode quality, in a data block appended after those of our writer. The file is
// then indexed again by the recording file, as a downloaded recording is.

#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"

#include <filesystem>
#include <string>

namespace kestrova::test {

struct TRecorderItems {
    TIntArray Presses;              // ms
    TIntArray Battery;              // one per 10 s from 0
    std::vector<TIntArray> Quality; // per electrode, one per second from 0
};

// Appends the items to the recording at aPath, sets its cable code and conclusion, and
// rebuilds its cue index. Returns what was added.
TRecorderItems AddRecorderItems(const std::filesystem::path& aPath, std::int32_t aCableCode,
                                const std::string& aConclusion);

// The path as the library takes it.
std::u16string LibraryPath(const std::filesystem::path& aPath);

} // namespace kestrova::test
