/*
 * Tests conversion of doubles to integers, by rounding half to even or by truncating. It also
 * covers checked integer casts and arithmetic, which raise ERangeError on overflow and EZeroDivide
 * on a zero divisor instead of wrapping.
 */
#include "base/Numeric.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrova;

TEST(Numeric, RoundIsTiesToEven) {
    const struct {
        double In;
        std::int64_t Out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}};
    // Halves go to the even neighbour for either sign, so 2.5 gives 2 and -1.5 gives -2.
    for (const auto& c : cases)
        EXPECT_EQ(RoundTo(c.In), c.Out) << c.In;
}

TEST(Numeric, RoundAndTruncRaiseOutsideTheTargetRange) {
    EXPECT_EQ(RoundToInt32(2147483647.4), 2147483647);
    EXPECT_THROW(RoundToInt32(2147483647.5), ERangeError); // ties to even: 2147483648
    EXPECT_EQ(RoundToInt32(-2147483648.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_THROW(RoundToInt32(-2147483649.0), ERangeError);
    // 9.3e18 exceeds the int64 maximum of about 9.22e18.
    EXPECT_THROW(RoundTo<std::int64_t>(9.3e18), ERangeError);
    EXPECT_THROW(RoundTo<std::uint8_t>(-1.0), ERangeError);
    EXPECT_THROW(RoundToInt32(std::numeric_limits<double>::quiet_NaN()), ERangeError);
    EXPECT_EQ(TruncTo<std::int32_t>(-2.9), -2);
    EXPECT_EQ(TruncTo<std::int32_t>(2.9), 2);
}

TEST(Numeric, CheckedArithmeticRaisesInsteadOfWrapping) {
    EXPECT_EQ(CheckedCast<std::int16_t>(std::int64_t{-32768}), -32768);
    EXPECT_THROW(CheckedCast<std::int16_t>(32768), ERangeError);
    EXPECT_THROW(CheckedCast<std::uint32_t>(-1), ERangeError);
    EXPECT_THROW(CheckedAdd<std::int32_t>(std::numeric_limits<std::int32_t>::max(), 1), ERangeError);
    EXPECT_THROW(CheckedSub<std::int64_t>(std::numeric_limits<std::int64_t>::min(), 1), ERangeError);
    // 65536 times 32768 is 2^31, one past the int32 maximum.
    EXPECT_THROW(CheckedMul<std::int32_t>(65536, 32768), ERangeError);
    EXPECT_EQ(CheckedDiv(-7, 2), -3); // toward zero, like div
    EXPECT_EQ(CheckedMod(-7, 2), -1);
    EXPECT_THROW(CheckedDiv(1, 0), EZeroDivide);
    // The int32 minimum divided by -1 would be 2^31, which int32 cannot hold.
    EXPECT_THROW(CheckedDiv(std::numeric_limits<std::int32_t>::min(), -1), ERangeError);
    EXPECT_THROW(CheckedFDiv(1.0, 0.0), EZeroDivide);
}
