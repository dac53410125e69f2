#pragma once
// Fixed wire and file records, read and written from one field list. A record lists
// its fields once, in layout order, in a static Fields() that returns a tuple of member
// pointers:
//
//     struct TBatteryRec {
//         static constexpr std::size_t cSize = 4;
//         std::uint16_t rVoltage = 0;
//         std::uint8_t rCharged = 0;
//         std::uint8_t rBattaryStatus = 0;
//         static constexpr auto Fields() {
//             using R = TBatteryRec;
//             return std::tuple{&R::rVoltage, &R::rCharged, &R::rBattaryStatus};
//         }
//     };
//     static_assert(RecordSize<TBatteryRec>() == TBatteryRec::cSize);
//
// That list decodes and encodes the record, packed and little-endian, one field after
// the other, and gives its size at compile time; the stated cSize must agree with it.
// Field kinds: 8-, 16-, 32- and 64-bit integers, float and double (through the byte
// helpers of ByteOrder.h); std::array of a field kind (std::array<std::uint8_t, N> is
// taken as raw bytes, e.g. a fixed text); a nested record with its own Fields(); and
// cReserved<N> in the list for N bytes the layout leaves unused (written as zeros,
// skipped when read).

#include "base/ByteOrder.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace kestrova {

// Reserved bytes of a layout, as an entry of a field list.
template <std::size_t N> struct TReservedBytes {};
template <std::size_t N> inline constexpr TReservedBytes<N> cReserved{};

namespace wire_detail {

template <class T> struct TIsArray : std::false_type {};
template <class E, std::size_t N> struct TIsArray<std::array<E, N>> : std::true_type {};

template <class T>
concept WireNumber = std::same_as<T, std::uint8_t> || std::same_as<T, std::int8_t> ||
    std::same_as<T, std::uint16_t> || std::same_as<T, std::int16_t> || std::same_as<T, std::uint32_t> ||
    std::same_as<T, std::int32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, std::int64_t> ||
    std::same_as<T, float> || std::same_as<T, double>;

template <class T>
concept HasFieldList = requires {
    T::Fields();
};

template <class T> inline constexpr bool cUnsupported = false;

template <class F> struct TFieldSize;
template <class Tuple> struct TListSize;

template <class T> constexpr std::size_t ValueSize() {
    if constexpr (WireNumber<T>)
        return sizeof(T);
    else if constexpr (TIsArray<T>::value)
        return std::tuple_size_v<T> * ValueSize<typename T::value_type>();
    else if constexpr (HasFieldList<T>)
        return TListSize<decltype(T::Fields())>::cSize;
    else
        static_assert(cUnsupported<T>, "not a field kind of a wire record");
}

template <class C, class M> struct TFieldSize<M C::*> {
    static constexpr std::size_t cSize = ValueSize<M>();
};
template <std::size_t N> struct TFieldSize<TReservedBytes<N>> { static constexpr std::size_t cSize = N; };
template <class... F> struct TListSize<std::tuple<F...>> {
    static constexpr std::size_t cSize = (std::size_t{0} + ... + TFieldSize<F>::cSize);
};

// Values at a checked offset; the caller moves on by ValueSize.
template <class T> void ReadValue(ByteSpan aData, std::size_t aOffset, T& aValue);
template <class T> void WriteValue(MutableByteSpan aData, std::size_t aOffset, const T& aValue);

// One entry of a field list at the running offset, which it moves on.
template <class R, class C, class M>
void ReadField(ByteSpan aData, std::size_t& aOffset, R& aRec, M C::*aField) {
    ReadValue(aData, aOffset, aRec.*aField);
    aOffset += ValueSize<M>();
}
template <class R, std::size_t N> void ReadField(ByteSpan, std::size_t& aOffset, R&, TReservedBytes<N>) {
    aOffset += N;
}
template <class R, class C, class M>
void WriteField(MutableByteSpan aData, std::size_t& aOffset, const R& aRec, M C::*aField) {
    WriteValue(aData, aOffset, aRec.*aField);
    aOffset += ValueSize<M>();
}
template <class R, std::size_t N>
void WriteField(MutableByteSpan aData, std::size_t& aOffset, const R&, TReservedBytes<N>) {
    bytes_detail::Check(aData.size(), aOffset, N);
    std::fill_n(aData.begin() + static_cast<std::ptrdiff_t>(aOffset), N, std::uint8_t{0});
    aOffset += N;
}

// The fields in list order; the fold over the comma runs them left to right.
template <class R> void ReadFields(ByteSpan aData, std::size_t aOffset, R& aRec) {
    std::apply([&](auto... aField) { (ReadField(aData, aOffset, aRec, aField), ...); }, R::Fields());
}
template <class R> void WriteFields(MutableByteSpan aData, std::size_t aOffset, const R& aRec) {
    std::apply([&](auto... aField) { (WriteField(aData, aOffset, aRec, aField), ...); }, R::Fields());
}

template <class T> void ReadValue(ByteSpan aData, std::size_t aOffset, T& aValue) {
    if constexpr (std::same_as<T, std::uint8_t>)
        aValue = get_u8(aData, aOffset);
    else if constexpr (std::same_as<T, std::int8_t>)
        aValue = get_i8(aData, aOffset);
    else if constexpr (std::same_as<T, std::uint16_t>)
        aValue = get_u16le(aData, aOffset);
    else if constexpr (std::same_as<T, std::int16_t>)
        aValue = get_i16le(aData, aOffset);
    else if constexpr (std::same_as<T, std::uint32_t>)
        aValue = get_u32le(aData, aOffset);
    else if constexpr (std::same_as<T, std::int32_t>)
        aValue = get_i32le(aData, aOffset);
    else if constexpr (std::same_as<T, std::uint64_t>)
        aValue = get_u64le(aData, aOffset);
    else if constexpr (std::same_as<T, std::int64_t>)
        aValue = get_i64le(aData, aOffset);
    else if constexpr (std::same_as<T, float>)
        aValue = get_f32le(aData, aOffset);
    else if constexpr (std::same_as<T, double>)
        aValue = get_f64le(aData, aOffset);
    else if constexpr (TIsArray<T>::value) {
        using E = typename T::value_type;
        if constexpr (std::same_as<E, std::uint8_t>) {
            bytes_detail::Check(aData.size(), aOffset, aValue.size());
            std::copy_n(aData.begin() + static_cast<std::ptrdiff_t>(aOffset), aValue.size(), aValue.begin());
        } else {
            for (std::size_t i = 0; i < aValue.size(); ++i)
                ReadValue(aData, aOffset + i * ValueSize<E>(), aValue[i]);
        }
    } else if constexpr (HasFieldList<T>) {
        ReadFields(aData, aOffset, aValue);
    } else {
        static_assert(cUnsupported<T>, "not a field kind of a wire record");
    }
}

template <class T> void WriteValue(MutableByteSpan aData, std::size_t aOffset, const T& aValue) {
    if constexpr (std::same_as<T, std::uint8_t>)
        put_u8(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::int8_t>)
        put_i8(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::uint16_t>)
        put_u16le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::int16_t>)
        put_i16le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::uint32_t>)
        put_u32le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::int32_t>)
        put_i32le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::uint64_t>)
        put_u64le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, std::int64_t>)
        put_i64le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, float>)
        put_f32le(aData, aOffset, aValue);
    else if constexpr (std::same_as<T, double>)
        put_f64le(aData, aOffset, aValue);
    else if constexpr (TIsArray<T>::value) {
        using E = typename T::value_type;
        if constexpr (std::same_as<E, std::uint8_t>) {
            bytes_detail::Check(aData.size(), aOffset, aValue.size());
            std::copy(aValue.begin(), aValue.end(), aData.begin() + static_cast<std::ptrdiff_t>(aOffset));
        } else {
            for (std::size_t i = 0; i < aValue.size(); ++i)
                WriteValue(aData, aOffset + i * ValueSize<E>(), aValue[i]);
        }
    } else if constexpr (HasFieldList<T>) {
        WriteFields(aData, aOffset, aValue);
    } else {
        static_assert(cUnsupported<T>, "not a field kind of a wire record");
    }
}

} // namespace wire_detail

// A record type: a field list and the size the layout states.
template <class R>
concept WireRecord = wire_detail::HasFieldList<R> && requires {
    { R::cSize } -> std::convertible_to<std::size_t>;
};

// The size the record's field list adds up to.
template <class R>
requires wire_detail::HasFieldList<R>
constexpr std::size_t RecordSize() {
    return wire_detail::ValueSize<R>();
}

// Reads the record at aOffset. The cSize bytes must be there: EStreamError otherwise,
// before any field is read, as the byte readers raise it.
template <WireRecord R> R DecodeRecord(ByteSpan aData, std::size_t aOffset = 0) {
    static_assert(RecordSize<R>() == R::cSize, "the field list does not add up to the stated size");
    bytes_detail::Check(aData.size(), aOffset, R::cSize);
    R rec{};
    wire_detail::ReadFields(aData, aOffset, rec);
    return rec;
}

// Reads the record from whatever part of it aData holds, as the recorder's replies are
// read: bytes missing at the end count as zero, bytes past the record are ignored.
template <WireRecord R> R DecodeRecordZeroFilled(ByteSpan aData) {
    std::array<std::uint8_t, R::cSize> image{};
    std::copy_n(aData.begin(), std::min(aData.size(), R::cSize), image.begin());
    return DecodeRecord<R>(image);
}

// Writes the record's cSize bytes at aOffset; EStreamError, before any byte is written,
// when they do not fit.
template <WireRecord R> void EncodeRecord(const R& aRec, MutableByteSpan aData, std::size_t aOffset = 0) {
    static_assert(RecordSize<R>() == R::cSize, "the field list does not add up to the stated size");
    bytes_detail::Check(aData.size(), aOffset, R::cSize);
    wire_detail::WriteFields(aData, aOffset, aRec);
}

// The record's cSize bytes.
template <WireRecord R> Bytes EncodeRecord(const R& aRec) {
    Bytes data(R::cSize);
    EncodeRecord(aRec, data);
    return data;
}

} // namespace kestrova
