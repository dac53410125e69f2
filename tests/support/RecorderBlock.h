#pragma once
// A data block of what only recorders write (button presses, battery values, electrode
// quality) appended to a recording written by our writer, which is then indexed again
// as a downloaded recording is.

#include "signal/BsecRecordFile.h"

#include <filesystem>
#include <functional>

namespace kestrova::test {

// Drops the recording's cue index and conclusion, appends one block filled by aFill
// after its last block, rebuilds the index, lets aUpdate change the header and closes it.
void AppendRecorderBlock(const std::filesystem::path& aPath,
                         const std::function<void(TMultiDataBlockHeader&)>& aFill,
                         const std::function<void(TBsecRecordFile&)>& aUpdate = {});

// Battery or quality values as the block stores them: 16-bit little-endian.
Bytes Int16Bytes(const TIntArray& aValues);

} // namespace kestrova::test
