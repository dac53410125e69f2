/*
 * Cuts a recording back to its data blocks and writes one block after them. It then reopens the
 * file for update, so its cue data is built again before aUpdate runs and the file is closed.
 */
#include "support/RecorderBlock.h"

#include "base/ByteOrder.h"
#include "base/FileStream.h"

namespace kestrova::test {

void AppendRecorderBlock(const std::filesystem::path& aPath,
                         const std::function<void(TMultiDataBlockHeader&)>& aFill,
                         const std::function<void(TBsecRecordFile&)>& aUpdate) {
    // Drops a partial last block: a 25,000-byte file keeps 20,480 bytes.
    std::filesystem::resize_file(aPath, 10'240 * (std::filesystem::file_size(aPath) / 10'240));
    {
        TFileStream out(aPath, fmOpenReadWrite);
        out.SetPosition(out.GetSize());
        TMultiDataBlockHeader block;
        block.SetRecId(7);
        aFill(block);
        block.WriteExternal(out);
    }
    TBsecRecordFile f(aPath, rfmUpdate);
    f.BuildCueingData();
    if (aUpdate) aUpdate(f);
    f.Close();
}

Bytes Int16Bytes(const TIntArray& aValues) {
    Bytes r(2 * aValues.size());
    for (std::size_t i = 0; i < aValues.size(); ++i)
        put_u16le(r, 2 * i, static_cast<std::uint16_t>(aValues[i]));
    return r;
}

} // namespace kestrova::test
