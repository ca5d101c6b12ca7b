// Number formatting: MakeHex and MakeReal of both widths, MakeDecimal of
// EWideString. The 16-bit forms of MakeHex and MakeReal build the 8-bit text
// and convert it, as every 8-bit text becomes 16-bit.
#include <cstdint>

#include "foundation/string/string.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Decimal digits of `value` (at least 1).
std::uint32_t DecimalDigitCount(std::uint64_t value) {
    std::uint32_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// Writes the decimal digits of `value` into exactly `count` places ending
// before `end`, zero-filled on the left; higher digits are dropped.
template <class T>
void WriteDecimal(T* end, std::uint64_t value, std::uint32_t count) {
    while (count-- > 0) {
        *--end = static_cast<T>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

EString EString::MakeHex(std::uint32_t value, int digits) {
    EString result;
    if (!result.AllocString(digits > 31 ? static_cast<std::uint32_t>(digits) : 32)) return result;
    std::uint32_t count = 1;
    if (digits > 0) {
        count = static_cast<std::uint32_t>(digits);
    } else {
        for (std::uint32_t rest = value >> 4; rest != 0; rest >>= 4) ++count;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t place = count - 1 - i;  // 0 for the least significant digit
        result.buffer[i] = place < 8 ? kHexDigits[(value >> (4 * place)) & 15] : '0';
    }
    result.length = count;
    result.buffer[count] = 0;
    return result;
}

EString EString::MakeReal(double value, int fractionDigits) {
    EString result;
    if (!result.AllocString(32)) return result;
    std::uint32_t n = 0;
    if (value < 0) {
        result.buffer[n++] = '-';
        value = -value;
    }
    std::uint32_t places = fractionDigits > 0 ? static_cast<std::uint32_t>(fractionDigits) : 9;
    // 10^18 is the largest power of ten a signed 64-bit scale holds; places
    // beyond it are written as zeros (a double carries no such precision).
    std::uint32_t scaledPlaces = places < 18 ? places : 18;
    std::int64_t scale = 1;
    for (std::uint32_t i = 0; i < scaledPlaces; ++i) scale *= 10;

    double scaled = value * static_cast<double>(scale) + 0.5;
    if (!(scaled < 9223372036854775808.0)) {
        // The product does not fit 64 bits (or is not a number).
        result.buffer[n++] = '0';
        result.buffer[n++] = '.';
        result.buffer[n++] = '0';
        result.length = n;
        result.buffer[n] = 0;
        return result;
    }
    std::int64_t whole = static_cast<std::int64_t>(scaled) / scale;

    std::uint32_t digits = DecimalDigitCount(static_cast<std::uint64_t>(whole));
    WriteDecimal(result.buffer + n + digits, static_cast<std::uint64_t>(whole), digits);
    n += digits;
    result.buffer[n++] = '.';
    result.length = n;
    result.buffer[n] = 0;
    if (std::uint64_t(n) + places > result.capacity) {
        if (!result.Grow(std::uint64_t(n) + places)) return result;
    }

    double fraction = (value - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5;
    std::int64_t rest = fraction < 1.0 ? 0 : static_cast<std::int64_t>(fraction);
    if (rest >= scale) rest = scale - 1;  // rounding noise; the whole part already rounded
    for (std::uint32_t i = 0; i < scaledPlaces; ++i) {
        if (rest == 0 && fractionDigits <= 0) break;
        scale /= 10;
        std::int64_t digit = rest / scale;
        rest -= digit * scale;
        result.buffer[n++] = static_cast<char>('0' + digit);
    }
    for (std::uint32_t i = scaledPlaces; i < places; ++i) result.buffer[n++] = '0';
    result.length = n;
    result.buffer[n] = 0;
    return result;
}

EWideString EWideString::MakeHex(std::uint32_t value, int digits) {
    return EWideString(EString::MakeHex(value, digits).GetText());
}

EWideString EWideString::MakeReal(double value, int fractionDigits) {
    return EWideString(EString::MakeReal(value, fractionDigits).GetText());
}

EWideString EWideString::MakeDecimal(std::int32_t value, int width) {
    EWideString result;
    if (!result.AllocString(width >= 32 ? static_cast<std::uint32_t>(width) : 32)) return result;
    bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint64_t>(value);
    std::uint32_t sign = negative ? 1 : 0;
    std::uint32_t digits;
    if (width > 0) {
        digits = static_cast<std::uint32_t>(width) > sign ? static_cast<std::uint32_t>(width) - sign : 0;
    } else {
        digits = DecimalDigitCount(magnitude);
    }
    if (negative) result.buffer[0] = u'-';
    WriteDecimal(result.buffer + sign + digits, magnitude, digits);
    result.length = sign + digits;
    result.buffer[result.length] = 0;
    return result;
}
