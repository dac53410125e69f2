#pragma once
// A read cache in front of any stream: reads of up to the buffer's capacity are served
// from memory, longer ones go straight to the source. The source is not owned.

#include "base/Stream.h"

#include <cstdint>

namespace kestrova {

class TBufferedStream : public TStream {
public:
    static constexpr std::int32_t cDefaultBufferSize = 10240;

    explicit TBufferedStream(TStream& aSrcStream);

    // A new capacity empties the buffer.
    void SetReadBufferSize(std::int32_t aValue);
    std::int32_t ReadBufferSize() const { return fReadBuffer.rSize; }

    std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
    // Writes straight to the source at this stream's position; the read buffer is emptied,
    // so no later read serves bytes from before the write.
    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t GetSize() override { return fSrcStream.GetSize(); }

private:
    struct TBufferRec {
        Bytes rData;
        std::int64_t rPosition = 0; // source offset of the first byte held
        std::int64_t rLength = 0;   // bytes held
        std::int32_t rSize = 0;     // capacity
    };

    TStream& fSrcStream;
    TBufferRec fReadBuffer;
    std::int64_t fBufPosition = 0;
};

} // namespace kestrova
