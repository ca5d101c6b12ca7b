// MakeHex, MakeDecimal and MakeReal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

// Pins the texts and capacities produced by MakeHex, MakeDecimal and MakeReal. Expected texts are
// written once as narrow ASCII, and Widen turns them into 16-bit units by a plain cast, which is
// enough for digits, letters, sign and point. Small results come in a buffer of 32 units, and
// longer requests raise the capacity.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (; *text; ++text) out += static_cast<char16_t>(*text);
    return out;
}

TEST(StringFormat, MakeHex) {
    struct Case {
        std::uint32_t value;
        int digits;
        const char* expected;
    };
    // A positive count keeps exactly that many low digits, padding or cutting on the left: 0x12345
    // with 2 gives "45". Zero or a negative count writes as many as the value needs, and at least
    // one.
    const Case cases[] = {
        {255, 0, "FF"},          {255, 4, "00FF"},     {0x12345, 2, "45"},      {0, 0, "0"},
        {0, -3, "0"},            {0xFFFFFFFFu, 0, "FFFFFFFF"}, {0xABCDEF01u, 0, "ABCDEF01"},
        {0xA, 10, "000000000A"}, {0x1234, 1, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EString narrow = EString::MakeHex(c.value, c.digits);
        EXPECT_EQ(TextOf(narrow), c.expected);
        EXPECT_EQ(narrow.GetCapacity(), 32u);
        EXPECT_EQ(TextOf(EWideString::MakeHex(c.value, c.digits)), Widen(c.expected));
    }
    EString wide = EString::MakeHex(1, 40);
    // Beyond 32 the capacity equals the digit count; the terminator is not part of it.
    EXPECT_EQ(wide.GetCapacity(), 40u);
    EXPECT_EQ(TextOf(wide), std::string(39, '0') + "1");
}

TEST(StringFormat, MakeDecimal) {
    struct Case {
        std::int32_t value;
        int width;
        const char* expected;
    };
    // The width includes the sign: -5 in 3 is "-05", and -7 in 1 has room for the sign alone. Too
    // small a width drops the high digits. The lowest value is written as a subtraction because
    // 2147483648 does not fit the 32-bit int.
    const Case cases[] = {
        {-5, 3, "-05"},
        {0, 0, "0"},
        {12345, 0, "12345"},
        {12345, 3, "345"},
        {-12345, 0, "-12345"},
        {7, 4, "0007"},
        {-7, 1, "-"},
        {2147483647, 0, "2147483647"},
        {-2147483647 - 1, 0, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EWideString s = EWideString::MakeDecimal(c.value, c.width);
        EXPECT_EQ(TextOf(s), Widen(c.expected));
        EXPECT_EQ(s.GetCapacity(), 32u);
    }
    EXPECT_EQ(EWideString::MakeDecimal(5, 40).GetCapacity(), 40u);
    EXPECT_EQ(EWideString::MakeDecimal(5, 40).GetLength(), 40u);
}

TEST(StringFormat, MakeReal) {
    struct Case {
        double value;
        int fractionDigits;
        const char* expected;
    };
    // With a count of 0 trailing zeros are dropped but the point stays, so 5.0 gives "5.". A
    // positive count fixes the number of places and rounds: -1.25 with 1 place becomes "-1.3".
    // Values too large to scale, and NaN, come out as "0.0", with the sign kept for -1e300.
    const Case cases[] = {
        {2.5, 0, "2.5"},
        {5.0, 0, "5."},
        {-1.25, 1, "-1.3"},
        {0.0, 0, "0."},
        {0.125, 0, "0.125"},
        {1.5, 3, "1.500"},
        {3.14159, 2, "3.14"},
        {2.9999999999, 0, "3."},  // the whole part carries the rounding
        {-0.5, 0, "-0.5"},
        {123456789.0, 0, "123456789."},
        {1e300, 0, "0.0"},  // value x 10^9 does not fit 64 bits
        {-1e300, 2, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "0.0"},
        {1.0, 20, "1.00000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TextOf(EString::MakeReal(c.value, c.fractionDigits)), c.expected);
        EXPECT_EQ(TextOf(EWideString::MakeReal(c.value, c.fractionDigits)), Widen(c.expected));
    }
    EXPECT_EQ(EString::MakeReal(1.0, 0).GetCapacity(), 32u);
    // "1." and 40 places do not fit 32 units: the string grows to exactly 42.
    EString large = EString::MakeReal(1.0, 40);
    EXPECT_EQ(large.GetLength(), 42u);
    EXPECT_EQ(large.GetCapacity(), large.GetLength());
}

}  // namespace
