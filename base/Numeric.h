#pragma once
// Integer arithmetic as the recordings and the recorder rely on it: rounding ties to
// even, truncation toward zero, and conversions that raise instead of wrapping.

#include "base/Errors.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace kestrova {

// Nearest integer, ties to even. Raises ERangeError when the
// result leaves the range of T or the value is not finite.
template <std::integral T = std::int64_t> T RoundTo(double value) {
    if (!std::isfinite(value)) throw ERangeError("Range check error");
    const double r = std::nearbyint(value); // default rounding mode: to nearest, ties to even
    const double lo = static_cast<double>(std::numeric_limits<T>::min()); // exact: 0 or -2^(n-1)
    const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);    // exclusive, exact
    if (r < lo || r >= hi) throw ERangeError("Range check error");
    return static_cast<T>(r);
}

inline std::int32_t RoundToInt32(double value) {
    return RoundTo<std::int32_t>(value);
}

// Toward zero, with the same range check.
template <std::integral T = std::int64_t> T TruncTo(double value) {
    if (!std::isfinite(value)) throw ERangeError("Range check error");
    return RoundTo<T>(std::trunc(value));
}

// Conversion between integer types that raises when the value does not fit.
template <std::integral To, std::integral From> constexpr To CheckedCast(From value) {
    if (!std::in_range<To>(value)) throw ERangeError("Range check error");
    return static_cast<To>(value);
}

template <std::integral T> constexpr T CheckedAdd(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

template <std::integral T> constexpr T CheckedSub(T a, T b) {
    T r{};
    if (__builtin_sub_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

template <std::integral T> constexpr T CheckedMul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

// Integer division that raises on a zero divisor (and on INT_MIN / -1) instead of trapping.
template <std::integral T> constexpr T CheckedDiv(T a, T b) {
    if (b == 0) throw EZeroDivide("Division by zero");
    if constexpr (std::is_signed_v<T>)
        if (a == std::numeric_limits<T>::min() && b == -1) throw ERangeError("Integer overflow");
    return a / b;
}

template <std::integral T> constexpr T CheckedMod(T a, T b) {
    if (b == 0) throw EZeroDivide("Division by zero");
    if constexpr (std::is_signed_v<T>)
        if (b == -1) return 0;
    return a % b;
}

// Floating-point division that raises on a zero divisor instead of giving infinity.
inline double CheckedFDiv(double a, double b) {
    if (b == 0.0) throw EZeroDivide("Floating point division by zero");
    return a / b;
}

} // namespace kestrova
