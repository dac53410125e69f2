/*
 * Serves reads through one window of the source's bytes. A read lies inside the bytes held, or
 * refills the window from this stream's position, or, when longer than the window, goes straight
 * to the source. Each source read or write is preceded by a seek to this stream's own position, so
 * that position, not the source's, decides where bytes come from or land.
 */
#include "link/BufferedStream.h"

#include "base/Errors.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

TBufferedStream::TBufferedStream(TStream& aSrcStream) : fSrcStream(aSrcStream) {
    // rSize starts at 0, so this call always allocates the buffer.
    SetReadBufferSize(cDefaultBufferSize);
}

void TBufferedStream::SetReadBufferSize(std::int32_t aValue) {
    if (aValue <= 0) throw ERangeError("Range check error");
    // The same capacity keeps the bytes held.
    if (aValue == fReadBuffer.rSize) return;
    fReadBuffer.rData.assign(static_cast<std::size_t>(aValue), 0);
    fReadBuffer.rSize = aValue;
    fReadBuffer.rPosition = 0;
    fReadBuffer.rLength = 0;
}

std::int64_t TBufferedStream::Read(void* aBuffer, std::int64_t aCount) {
    if (aCount <= 0) return 0;
    // A negative count from the source neither moves the position nor is returned.
    if (aCount > fReadBuffer.rSize) {
        fSrcStream.Seek(fBufPosition, TSeekOrigin::soBeginning);
        const std::int64_t n = fSrcStream.Read(aBuffer, aCount);
        fBufPosition += std::max<std::int64_t>(n, 0);
        return std::max<std::int64_t>(n, 0);
    }
    auto& buf = fReadBuffer;
    // With rPosition 100 and rLength 50, a read of 10 at 140 ends at 150 and is served from
    // memory; a read of 11 refills.
    const bool held = fBufPosition >= buf.rPosition && fBufPosition + aCount <= buf.rPosition + buf.rLength;
    if (!held) {
        fSrcStream.Seek(fBufPosition, TSeekOrigin::soBeginning);
        buf.rPosition = fBufPosition;
        buf.rLength = 0;
        // A source may hand out less than asked before its end.
        while (buf.rLength < buf.rSize) {
            const std::int64_t n = fSrcStream.Read(buf.rData.data() + buf.rLength, buf.rSize - buf.rLength);
            if (n <= 0) break;
            buf.rLength += n;
        }
    }
    const std::int64_t offset = fBufPosition - buf.rPosition;
    // Near the source's end the window holds fewer bytes than asked, so the answer is short, and
    // zero when the position is past them.
    const std::int64_t n = std::clamp<std::int64_t>(buf.rLength - offset, 0, aCount);
    if (n > 0) std::memcpy(aBuffer, buf.rData.data() + offset, static_cast<std::size_t>(n));
    fBufPosition += n;
    return n;
}

std::int64_t TBufferedStream::Write(const void* aBuffer, std::int64_t aCount) {
    fReadBuffer.rLength = 0;
    fSrcStream.Seek(fBufPosition, TSeekOrigin::soBeginning);
    const std::int64_t n = fSrcStream.Write(aBuffer, aCount);
    // The position follows the source after the write, whatever count it reports.
    fBufPosition = fSrcStream.GetPosition();
    return n;
}

std::int64_t TBufferedStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    fBufPosition = SeekPosition(fBufPosition, aOffset, aOrigin, [this] { return fSrcStream.GetSize(); });
    return fBufPosition;
}

} // namespace kestrova
