#pragma once
// The simulated recorder's side of the packet frame, written apart from the engine so
// that each checks the other: a bit-by-bit CRC, a frame builder with knobs for wrong
// frames, and a reader that picks request frames out of the bytes the program sent.

#include "base/ByteOrder.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace kestrova::sim {

// Register 0xFFFFFFFF, polynomial 0x04C11DB7, each little-endian 32-bit word shifted in
// bit by bit; a short tail is a word with zero high bytes.
std::uint32_t SimCrc32(ByteSpan data);

struct TSimFrameOptions {
    std::uint8_t classMode = 0x2A;
    std::uint8_t headerLength = 7; // bytes past 7 are zero filler
    bool zeroCrc = false;          // the investigation reader's mode: CRC field 0
};

Bytes SimBuildFrame(ByteSpan payload, const TSimFrameOptions& options = {});

class TSimFrameReader {
public:
    explicit TSimFrameReader(bool zeroCrc = false) : fZeroCrc(zeroCrc) {}

    void Feed(ByteSpan bytes);
    // The payload of the next complete, valid frame; bytes that start no valid frame are
    // skipped one at a time.
    std::optional<Bytes> Next();
    std::size_t Rejected() const { return fRejected; }

private:
    std::deque<std::uint8_t> fPending;
    bool fZeroCrc;
    std::size_t fRejected = 0;
};

} // namespace kestrova::sim
