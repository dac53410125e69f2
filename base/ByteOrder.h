/*
 * Every getter and setter goes through one of four templates in bytes_detail, which first call
 * Check against the span's size and only then touch bytes, so a bad offset raises before any
 * partial read or write. Signed and floating-point accessors read or write the unsigned bit
 * pattern of the same width and reinterpret it with static_cast or bit_cast. TByteReader adds a
 * cursor that moves only after a read has succeeded. TByteWriter grows its vector by the value's
 * size first and then stores through the same put functions, so its bounds checks always pass.
 */
#pragma once
// Explicit little- and big-endian access to wire and file layouts over byte spans.
// Every access is bounds-checked: a layout that runs past its buffer raises
// EStreamError instead of reading or writing outside it.

#include "base/Errors.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

namespace bytes_detail {

// Kept out of line and marked cold so that the inlined Check stays small. The message carries the
// offset, the count and the buffer size.
[[noreturn, gnu::noinline, gnu::cold]] inline void ThrowPastEnd(std::size_t size, std::size_t offset,
                                                                std::size_t n) {
    throw EStreamError("Byte layout access past the end (offset " + std::to_string(offset) + ", " +
                       std::to_string(n) + " bytes of " + std::to_string(size) + ")");
}

// Testing offset > size first lets size - offset never underflow, and offset + n is never formed,
// so it cannot overflow. Example: size 4, offset 2, n 3 raises because 3 > 2. Offset 4 with n 0
// passes, so the end position itself is allowed.
inline void Check(std::size_t size, std::size_t offset, std::size_t n) {
    if (offset > size || n > size - offset) [[unlikely]]
        ThrowPastEnd(size, offset, n);
}

// Byte i lands in bits 8*i upward whatever the host's byte order. Example: bytes 34 12 (hex) give
// 0x1234.
template <typename U> U LoadLe(ByteSpan b, std::size_t off) {
    Check(b.size(), off, sizeof(U));
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        v = static_cast<U>(v | (static_cast<U>(b[off + i]) << (8 * i)));
    return v;
}

// Each step shifts what was gathered up by one byte, so the first byte ends up most significant.
// Example: bytes 12 34 (hex) give 0x1234.
template <typename U> U LoadBe(ByteSpan b, std::size_t off) {
    Check(b.size(), off, sizeof(U));
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        v = static_cast<U>((v << 8) | static_cast<U>(b[off + i]));
    return v;
}

// Byte i takes bits 8*i to 8*i+7 of v; the cast to uint8_t drops the higher bits.
template <typename U> void StoreLe(MutableByteSpan b, std::size_t off, U v) {
    Check(b.size(), off, sizeof(U));
    for (std::size_t i = 0; i < sizeof(U); ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The mirror of StoreLe: the first byte gets the top 8 bits.
template <typename U> void StoreBe(MutableByteSpan b, std::size_t off, U v) {
    Check(b.size(), off, sizeof(U));
    for (std::size_t i = 0; i < sizeof(U); ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(U) - 1 - i)));
}

} // namespace bytes_detail

// A single byte has no order; the little-endian loader is used for its bounds check.
inline std::uint8_t get_u8(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadLe<std::uint8_t>(b, off);
}
inline std::int8_t get_i8(ByteSpan b, std::size_t off) {
    return static_cast<std::int8_t>(get_u8(b, off));
}
inline std::uint16_t get_u16le(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadLe<std::uint16_t>(b, off);
}
// The signed value is the unsigned pattern converted modulo 2^16, so 0xFFFF reads as -1.
inline std::int16_t get_i16le(ByteSpan b, std::size_t off) {
    return static_cast<std::int16_t>(get_u16le(b, off));
}
inline std::uint32_t get_u32le(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadLe<std::uint32_t>(b, off);
}
inline std::int32_t get_i32le(ByteSpan b, std::size_t off) {
    return static_cast<std::int32_t>(get_u32le(b, off));
}
inline std::uint64_t get_u64le(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadLe<std::uint64_t>(b, off);
}
inline std::int64_t get_i64le(ByteSpan b, std::size_t off) {
    return static_cast<std::int64_t>(get_u64le(b, off));
}
// The bits are reinterpreted as they are, with no numeric conversion, so a NaN pattern comes back
// unchanged.
inline float get_f32le(ByteSpan b, std::size_t off) {
    return std::bit_cast<float>(get_u32le(b, off));
}
inline double get_f64le(ByteSpan b, std::size_t off) {
    return std::bit_cast<double>(get_u64le(b, off));
}

// The big-endian set covers 16-, 32- and 64-bit unsigned values and 16- and 32-bit signed ones
// only; it has no floating-point form.
inline std::uint16_t get_u16be(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadBe<std::uint16_t>(b, off);
}
inline std::int16_t get_i16be(ByteSpan b, std::size_t off) {
    return static_cast<std::int16_t>(get_u16be(b, off));
}
inline std::uint32_t get_u32be(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadBe<std::uint32_t>(b, off);
}
inline std::int32_t get_i32be(ByteSpan b, std::size_t off) {
    return static_cast<std::int32_t>(get_u32be(b, off));
}
inline std::uint64_t get_u64be(ByteSpan b, std::size_t off) {
    return bytes_detail::LoadBe<std::uint64_t>(b, off);
}

inline void put_u8(MutableByteSpan b, std::size_t off, std::uint8_t v) {
    bytes_detail::StoreLe(b, off, v);
}
inline void put_i8(MutableByteSpan b, std::size_t off, std::int8_t v) {
    put_u8(b, off, static_cast<std::uint8_t>(v));
}
inline void put_u16le(MutableByteSpan b, std::size_t off, std::uint16_t v) {
    bytes_detail::StoreLe(b, off, v);
}
inline void put_i16le(MutableByteSpan b, std::size_t off, std::int16_t v) {
    put_u16le(b, off, static_cast<std::uint16_t>(v));
}
inline void put_u32le(MutableByteSpan b, std::size_t off, std::uint32_t v) {
    bytes_detail::StoreLe(b, off, v);
}
inline void put_i32le(MutableByteSpan b, std::size_t off, std::int32_t v) {
    put_u32le(b, off, static_cast<std::uint32_t>(v));
}
inline void put_u64le(MutableByteSpan b, std::size_t off, std::uint64_t v) {
    bytes_detail::StoreLe(b, off, v);
}
inline void put_i64le(MutableByteSpan b, std::size_t off, std::int64_t v) {
    put_u64le(b, off, static_cast<std::uint64_t>(v));
}
// Stores the float's raw bit pattern little-endian, the inverse of get_f32le.
inline void put_f32le(MutableByteSpan b, std::size_t off, float v) {
    put_u32le(b, off, std::bit_cast<std::uint32_t>(v));
}
inline void put_f64le(MutableByteSpan b, std::size_t off, double v) {
    put_u64le(b, off, std::bit_cast<std::uint64_t>(v));
}

inline void put_u16be(MutableByteSpan b, std::size_t off, std::uint16_t v) {
    bytes_detail::StoreBe(b, off, v);
}
inline void put_i16be(MutableByteSpan b, std::size_t off, std::int16_t v) {
    put_u16be(b, off, static_cast<std::uint16_t>(v));
}
inline void put_u32be(MutableByteSpan b, std::size_t off, std::uint32_t v) {
    bytes_detail::StoreBe(b, off, v);
}
inline void put_i32be(MutableByteSpan b, std::size_t off, std::int32_t v) {
    put_u32be(b, off, static_cast<std::uint32_t>(v));
}
inline void put_u64be(MutableByteSpan b, std::size_t off, std::uint64_t v) {
    bytes_detail::StoreBe(b, off, v);
}

// A sequential reader over a byte span: each call reads at the cursor and moves it on.
class TByteReader {
public:
    // The start position is not checked here. A position past the end makes Remaining return 0,
    // and the first read from there raises.
    explicit TByteReader(ByteSpan data, std::size_t pos = 0) : fData(data), fPos(pos) {}

    std::size_t Position() const { return fPos; }
    std::size_t Remaining() const { return fPos <= fData.size() ? fData.size() - fPos : 0; }
    // Seeking to exactly the data's size is allowed, which leaves nothing to read; any position
    // beyond it raises.
    void Seek(std::size_t pos) {
        bytes_detail::Check(fData.size(), pos, 0);
        fPos = pos;
    }
    // Checked from the cursor, so skipping past the end raises and leaves the position unchanged.
    void Skip(std::size_t n) {
        bytes_detail::Check(fData.size(), fPos, n);
        fPos += n;
    }

    // The get runs as Take's argument before the cursor moves, so a read that raises leaves
    // Position unchanged.
    std::uint8_t u8() { return Take(get_u8(fData, fPos), 1); }
    std::int8_t i8() { return Take(get_i8(fData, fPos), 1); }
    std::uint16_t u16le() { return Take(get_u16le(fData, fPos), 2); }
    std::int16_t i16le() { return Take(get_i16le(fData, fPos), 2); }
    std::uint32_t u32le() { return Take(get_u32le(fData, fPos), 4); }
    std::int32_t i32le() { return Take(get_i32le(fData, fPos), 4); }
    std::uint64_t u64le() { return Take(get_u64le(fData, fPos), 8); }
    std::int64_t i64le() { return Take(get_i64le(fData, fPos), 8); }
    float f32le() { return Take(get_f32le(fData, fPos), 4); }
    double f64le() { return Take(get_f64le(fData, fPos), 8); }
    std::uint16_t u16be() { return Take(get_u16be(fData, fPos), 2); }
    std::uint32_t u32be() { return Take(get_u32be(fData, fPos), 4); }

    // The returned span is a view into the same data, with no copy, and is valid only while the
    // underlying buffer lives.
    ByteSpan span(std::size_t n) {
        bytes_detail::Check(fData.size(), fPos, n);
        ByteSpan s = fData.subspan(fPos, n);
        fPos += n;
        return s;
    }

private:
    template <typename V> V Take(V v, std::size_t n) {
        fPos += n;
        return v;
    }

    ByteSpan fData;
    std::size_t fPos;
};

// A sequential writer that appends to a growing byte vector.
class TByteWriter {
public:
    // Only a reference is held, so the vector must outlive the writer. Writing appends after
    // whatever the vector already holds.
    explicit TByteWriter(Bytes& out) : fOut(out) {}

    void u8(std::uint8_t v) { fOut.push_back(v); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void u16le(std::uint16_t v) { Put(v, put_u16le); }
    void i16le(std::int16_t v) { Put(v, put_i16le); }
    void u32le(std::uint32_t v) { Put(v, put_u32le); }
    void i32le(std::int32_t v) { Put(v, put_i32le); }
    void u64le(std::uint64_t v) { Put(v, put_u64le); }
    void i64le(std::int64_t v) { Put(v, put_i64le); }
    void f32le(float v) { Put(v, put_f32le); }
    void f64le(double v) { Put(v, put_f64le); }
    void u16be(std::uint16_t v) { Put(v, put_u16be); }
    void u32be(std::uint32_t v) { Put(v, put_u32be); }
    void bytes(ByteSpan s) { fOut.insert(fOut.end(), s.begin(), s.end()); }
    void zeros(std::size_t n) { fOut.insert(fOut.end(), n, 0); }
    // Counts the whole vector, including bytes that were there before the writer was made.
    std::size_t Size() const { return fOut.size(); }

private:
    // Resizing first gives the put function room, so its check passes. Example: with 3 bytes
    // present, a u32le resizes to 7 and writes bytes 3 to 6.
    template <typename V> void Put(V v, void (*put)(MutableByteSpan, std::size_t, V)) {
        const std::size_t at = fOut.size();
        fOut.resize(at + sizeof(V));
        put(fOut, at, v);
    }

    Bytes& fOut;
};

} // namespace kestrova
