// A fixed-size text buffer for the report's messages and log lines.
//
// The report runs after a fault, on POSIX inside a signal handler: it must not
// use the heap, nor printf (which is not async-signal-safe), so its texts are
// put together here with the few conversions they need. Text beyond the
// capacity is dropped; the buffer stays NUL-terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class KRTReportText {
public:
    static constexpr std::size_t kCapacity = 2048;  // the longest text, the report box, is under 700 bytes

    void Clear() {
        length_ = 0;
        text_[0] = 0;
    }
    KRTReportText& Append(const char* text) {
        while (*text) Put(*text++);
        return *this;
    }
    KRTReportText& Append(const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Put(text[i]);
        return *this;
    }
    // `value` as `digits` upper-case hexadecimal digits ("%0*X").
    KRTReportText& AppendHex(std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) Put("0123456789ABCDEF"[(value >> (4 * i)) & 15]);
        return *this;
    }
    // `text` right-aligned in `width` characters ("%*s"); never cut.
    KRTReportText& AppendRight(const char* text, int width) {
        for (int pad = width - static_cast<int>(std::strlen(text)); pad > 0; --pad) Put(' ');
        return Append(text);
    }
    const char* Text() const { return text_; }
    std::size_t Length() const { return length_; }

private:
    void Put(char c) {
        if (length_ + 1 >= kCapacity) return;
        text_[length_++] = c;
        text_[length_] = 0;
    }

    char text_[kCapacity] = {};
    std::size_t length_ = 0;
};
