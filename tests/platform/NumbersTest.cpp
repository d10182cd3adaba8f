// 32-bit C-library conversions and wrapping arithmetic.
#include "platform/Numbers.h"

#include <climits>
#include <gtest/gtest.h>

using namespace veltane;

// Each case gives the expected value and the offset where parsing stops. Out-of-range text clamps
// to INT32_MAX or INT32_MIN, yet the end still covers every digit: "-2147483649" gives INT32_MIN
// with end 11. "0x" in base 16 stops after the "0" (end 1). Text with no digits leaves the end at
// 0, and base 0 reads a leading "0" as octal, so "010" gives 8.
TEST(Numbers, StrtolBehavesLikeThe32BitLibrary) {
    struct Case {
        const char *text;
        int base;
        int32_t value;
        size_t end;
    } cases[] = {
        {"  42abc", 10, 42, 4},         {"-17", 10, -17, 3},
        {"2147483648", 10, INT32_MAX, 10}, {"-2147483649", 10, INT32_MIN, 11},
        {"99999999999999999999", 10, INT32_MAX, 20}, {"0x1F", 16, 31, 4},
        {"0x", 16, 0, 1},                {"ff", 16, 255, 2},
        {"", 10, 0, 0},                  {"abc", 10, 0, 0},
        {"+7", 10, 7, 2},                {"010", 0, 8, 3},
    };
    for (const Case &c : cases) {
        // The end starts at 123, so a call that never writes it fails the check.
        size_t end = 123;
        EXPECT_EQ(strtol32(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
    // atoi32 stops at the first character that is not a digit, so "12.5" gives 12.
    EXPECT_EQ(atoi32("12.5"), 12);
    EXPECT_EQ(atoi32(""), 0);
}

TEST(Numbers, StrtoulWrapsNegativesAndClamps) {
    // "-1" wraps to the all-ones value, and anything past 32 bits clamps to that same value.
    EXPECT_EQ(strtoul32("-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(strtoul32("4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(strtoul32("FFFFFFFF", nullptr, 16), 0xFFFFFFFFu);
}

// Results wrap modulo 2^32: 65536 * 65536 is 2^32, which gives 0. INT32_MIN / -1 gives INT32_MIN
// and its remainder gives 0, with no trap.
TEST(Numbers, WrappingArithmeticHasNoTraps) {
    EXPECT_EQ(wrapAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrapMul(65536, 65536), 0);
    EXPECT_EQ(wrapDiv(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(wrapMod(INT32_MIN, -1), 0);
    EXPECT_EQ(wrapNeg(INT32_MIN), INT32_MIN);
}

// A half goes to its even neighbour, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Out-of-range
// values and NaN both give INT32_MIN.
TEST(Numbers, LuaNumbersRoundHalfToEven) {
    EXPECT_EQ(luaNumberToInt32(2.5), 2);
    EXPECT_EQ(luaNumberToInt32(3.5), 4);
    EXPECT_EQ(luaNumberToInt32(-2.5), -2);
    EXPECT_EQ(luaNumberToInt32(1e10), INT32_MIN);
    EXPECT_EQ(luaNumberToInt32(0.0 / 0.0), INT32_MIN);
}

TEST(Numbers, DoubleTextIgnoresTheLocale) {
    EXPECT_EQ(formatDouble(0.5, 9), "0.5");
    double d = 0;
    size_t end = 0;
    // parseDouble stops at the 'x', so the end is 4.
    ASSERT_TRUE(parseDouble("1.25x", d, &end));
    EXPECT_DOUBLE_EQ(d, 1.25);
    EXPECT_EQ(end, 4u);
}
