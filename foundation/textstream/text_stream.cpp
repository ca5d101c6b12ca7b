// EStreamWideString: loading text from file objects and the tokenizer.
#include "foundation/textstream/text_stream.h"

#include "foundation/file/file_object.h"
#include "foundation/encoding/text_encoding.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace {

// Loads text from a file object into the string and reads words, tokens and numbers from it at a
// moving position. A successful load replaces the contents and puts the position back to 0. Most
// readers first skip blanks through AtEnd, remember the start, let another scanning method move
// the position, and cut out the units passed over with Slice. For numbers, DetectRadix looks ahead
// and restores the position, then ReadInteger64 or ReadReal goes over the same digits again to
// compute the value.
constexpr std::uint32_t kBlockSize = 4096;
// A byte count that could not be held with its terminator in a 32-bit
// capacity, nor passed as a positive int count.
constexpr std::uint32_t kMaxTextBytes = 0x7FFFFFF0u;

int HexValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
}

bool IsDecimal(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// B is also a hexadecimal digit. In radix 16 the digit loops consume it as 11, while in radix 2 it
// stops them and is then taken as the suffix.
bool IsRadixLetter(char16_t unit) {
    switch (unit) {
        case u'B': case u'b': case u'H': case u'h': case u'O': case u'o': case u'T': case u't':
            return true;
        default:
            return false;
    }
}

// Two bytes must be present, so callers test for a count of 2 first. The casts matter where plain
// char is signed, since 0xFF would otherwise compare as -1.
bool IsByteOrderMark(const char* bytes) {
    return static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
}

}  // namespace

EStreamWideString::EStreamWideString() = default;

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) {}

EStreamWideString::EStreamWideString(const EStreamWideString& other) : EWideString(other) {
    position = other.position;
    for (int i = 0; i < 4; ++i) {
        delimiterSet[i] = other.delimiterSet[i];
        symbolSet[i] = other.symbolSet[i];
    }
    // The position is clamped against the length this copy really has, which keeps position <=
    // length even if the base copy came out shorter.
    SetPosition(position);
}

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& other) {
    if (this == &other) return *this;
    EWideString::operator=(other);
    for (int i = 0; i < 4; ++i) {
        delimiterSet[i] = other.delimiterSet[i];
        symbolSet[i] = other.symbolSet[i];
    }
    SetPosition(other.position);
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const char* text) {
    EWideString::operator=(text);
    position = 0;
    return *this;
}

EWideString EStreamWideString::Slice(std::uint32_t start) const {
    // Clamping the end and rejecting start >= end keeps the unsigned subtraction below from
    // wrapping.
    std::uint32_t end = position < length ? position : length;
    if (start >= end) return EWideString();
    return EWideString(buffer + start, static_cast<int>(end - start));
}

void EStreamWideString::AssignAnsi(const char* bytes, std::uint32_t count) {
    if (count == 0) {
        EWideString::operator=(u"");
    } else {
        // The count must stay a positive int, because the converting constructor reads a negative
        // one as NUL-terminated text. The loaders ensure this with kMaxTextBytes.
        EWideString::operator=(EWideString(bytes, static_cast<int>(count)));
    }
    position = 0;
}

// ---------------------------------------------------------------------------
// Loading

KRTError EStreamWideString::ClearStream() {
    length = 0;
    if (AllocString(15)) {
        buffer[0] = 0;
        buffer[1] = 0;
        length = 1;
    }
    position = 0;
    return krtErrorSuccess;
}

KRTError EStreamWideString::ReadText(KRTFileObject* file, const char* encodingName) {
    EString bytes;
    if (file) {
        std::uint32_t filePosition = file->GetPosition();
        std::uint32_t fileLength = file->GetLength();
        if (filePosition < fileLength) {
            // The rest in one piece: room for the bytes and a terminator.
            std::uint32_t rest = fileLength - filePosition;
            if (rest <= kMaxTextBytes && bytes.AllocString(rest + 1)) {
                char* data = bytes.GetBuffer();
                // The first two bytes are read separately to look for a mark. A one-byte file asks
                // for 1 and so cannot match.
                std::uint32_t got = file->Read(data, 2 < rest ? 2 : rest);
                if (got == 2 && !encodingName && IsByteOrderMark(data)) {
                    encodingName = "utf-16";
                    got = 0;  // the mark is read over
                }
                // With 10 bytes left and no mark, this asks for 8 more at offset 2. After a mark,
                // got is 0, so the text overwrites the mark in memory and the read comes back
                // short by 2.
                got += file->Read(data + got, rest - got);
                bytes.ReleaseBuffer(static_cast<int>(got < rest ? got : rest));
            }
        } else {
            // No usable length: gather blocks until one comes back short.
            EStreamBuffer chunks;
            char mark[2];
            std::uint32_t got = file->Read(mark, 2);
            if (got == 2 && !encodingName && IsByteOrderMark(mark)) {
                encodingName = "utf-16";
            } else if (void* room = got ? chunks.GetWriteBuffer(got) : nullptr) {
                // These bytes have already left the file, so they go to the front of the gathered
                // data when they are not a mark.
                std::uint8_t* out = static_cast<std::uint8_t*>(room);
                for (std::uint32_t i = 0; i < got; ++i) out[i] = static_cast<std::uint8_t>(mark[i]);
                chunks.CommitWrite(got);
            }
            for (;;) {
                void* room = chunks.GetWriteBuffer(kBlockSize);
                if (!room || chunks.GetLength() > kMaxTextBytes - kBlockSize) break;
                std::uint32_t n = file->Read(room, kBlockSize);
                chunks.CommitWrite(n < kBlockSize ? n : kBlockSize);
                // A short block is the only sign of the end here. If 4998 bytes remain after the
                // mark test, the loop commits 4096, then 902, and stops.
                if (n < kBlockSize) break;
            }
            std::uint32_t count = 0;
            const void* view = chunks.GetReadBuffer(0, &count);
            if (view && count) bytes = EString(static_cast<const char*>(view), static_cast<int>(count));
        }
    }

    int index = encodingName ? krtEncodingIndexFromName(encodingName) : krtGuessEncoding(bytes);
    bool decoded = false;
    if (index != -1) {
        FreeString();  // some decodings append
        decoded = krtDecodeText(*this, bytes, index) == krtErrorSuccess;
    }
    // An unknown encoding name, a guess of -1 or a failed decoding all end here, with the raw
    // bytes taken as ANSI text. A null file also passes through this method, with empty bytes.
    if (!decoded) AssignAnsi(bytes.GetText(), bytes.GetLength());
    position = 0;
    return krtErrorSuccess;
}

KRTError EStreamWideString::ReadAnsiText(KRTFileObject* file) {
    if (!file) return krtErrorInvalidParameter;
    std::uint32_t filePosition = file->GetPosition();
    std::uint32_t fileLength = file->GetLength();
    std::uint32_t rest = filePosition < fileLength ? fileLength - filePosition : 0;
    EString bytes;
    if (rest > kMaxTextBytes || !bytes.AllocString(rest)) return krtErrorFailed;
    std::uint32_t got = rest ? file->Read(bytes.GetBuffer(), rest) : 0;
    // Returning before AssignAnsi leaves the previous text and position as they were after a short
    // read.
    if (got < rest) return krtErrorFailed;
    AssignAnsi(bytes.GetBuffer(), rest);
    return krtErrorSuccess;
}

KRTError EStreamWideString::ReadUtf16Text(KRTFileObject* file) {
    if (!file) return krtErrorInvalidParameter;
    std::uint32_t filePosition = file->GetPosition();
    std::uint32_t fileLength = file->GetLength();
    // An odd last byte is dropped: 7 remaining bytes give 3 units. A position at or past the end
    // gives 0 instead of a wrapped difference.
    std::uint32_t units = filePosition < fileLength ? (fileLength - filePosition) / 2 : 0;
    position = 0;
    if (units > kMaxTextBytes / 2 || !AllocString(units)) {
        length = 0;
        return krtErrorFailed;
    }
    std::uint32_t bytes = units * 2;
    std::uint32_t got = bytes ? file->Read(buffer, bytes) : 0;
    if (got < bytes) {
        // Keep only the whole units that arrived; report the shortfall.
        ReleaseBuffer(static_cast<int>(got / 2));
        return krtErrorFailed;
    }
    ReleaseBuffer(static_cast<int>(units));
    return krtErrorSuccess;
}

// ---------------------------------------------------------------------------
// Scanning

bool EStreamWideString::AtEnd() {
    while (position < length && buffer[position] <= 0x20) ++position;
    return position >= length;
}

bool EStreamWideString::SkipLine() {
    while (position < length) {
        char16_t unit = buffer[position++];
        if (unit == u'\n' || unit == u'\r') {
            // Only the opposite unit completes a pair, so CR LF is one break while LF LF is two
            // and the blank line between them survives.
            char16_t other = unit == u'\n' ? u'\r' : u'\n';
            if (position < length && buffer[position] == other) ++position;
            return position >= length;
        }
    }
    return true;
}

void EStreamWideString::SkipToBlank() {
    while (position < length && buffer[position] > 0x20) ++position;
}

void EStreamWideString::SkipTo(char16_t unit, int) {
    while (position < length && buffer[position] != unit) ++position;
}

void EStreamWideString::ReadToken(int* kind) {
    char16_t unit = Next();
    int found;
    // Symbols are tested first because the default ones are delimiters too. In "a+=(b" the tokens
    // are "a", "+=", "(" and "b"; the run of delimiters stops before the parenthesis.
    if (IsSymbol(unit)) {
        found = 2;
    } else if (IsDelimiter(unit)) {
        found = 1;
        while (position < length) {
            char16_t next = buffer[position];
            if (next <= 0x20 || next >= 0x80 || !IsDelimiter(next) || IsSymbol(next)) break;
            ++position;
        }
    } else {
        found = 0;
        while (position < length && (buffer[position] >= 0x80 || !IsDelimiter(buffer[position]))) ++position;
    }
    if (kind) *kind = found;
}

void EStreamWideString::SkipToken() { ReadToken(nullptr); }

EWideString EStreamWideString::ReadWord() {
    if (AtEnd()) return EWideString();
    std::uint32_t start = position;
    SkipToBlank();
    return Slice(start);
}

EWideString EStreamWideString::ReadQuoted(char16_t unit, int mode) {
    // The opening quote must already be consumed, or the result is empty. From just after it in
    // "ab", the result is ab and the position ends past the closing quote. Without a closing unit,
    // the rest of the text is returned.
    std::uint32_t start = position;
    SkipTo(unit, mode);
    SetPosition(position);  // an override may not leave it past the end
    EWideString result = Slice(start);
    if (position < length && buffer[position] == unit) ++position;
    return result;
}

EWideString EStreamWideString::ReadName(int* kind) {
    if (kind) *kind = -1;
    if (AtEnd()) return EWideString();
    std::uint32_t start = position;
    ReadToken(kind);
    SetPosition(position);
    return Slice(start);
}

char16_t EStreamWideString::CheckChar(const char16_t* set) {
    if (AtEnd() || !set) return 0;
    char16_t unit = buffer[position];
    for (const char16_t* p = set; *p; ++p) {
        if (*p == unit) {
            ++position;
            return unit;
        }
    }
    // The skipped blanks stay skipped after a mismatch, but the unit itself remains, so a caller
    // can try another set.
    return 0;
}

// ---------------------------------------------------------------------------
// Numbers

int EStreamWideString::DetectRadix() {
    if (AtEnd()) return -1;
    // Taken after AtEnd, so restoring it undoes the look at the number but not the skipping of
    // blanks.
    std::uint32_t start = position;
    char16_t unit = Next();
    if (unit == u'+' || unit == u'-') {
        if (AtEnd()) {
            position = start;
            return -1;
        }
        unit = Next();
    }
    // A number must start with a decimal digit or a point, which keeps words apart from
    // hexadecimal: "FFh" gives -1, "0FFh" gives 16.
    if (!IsDecimal(unit) && unit != u'.') {
        position = start;
        return -1;
    }
    // The run of hexadecimal digits and at most one point. M is the largest
    // digit value of the run without its last unit (a point counting -1),
    // L the last unit, T the unit that ended the run (L at the end of text).
    bool anyDigit = HexValue(unit) >= 0;
    bool point = unit == u'.';
    int largest = -1;
    char16_t last = unit;
    char16_t terminator = 0;
    for (;;) {
        if (position >= length) {
            // At the end of text the last unit is a digit or a point, so it cannot match the O, T
            // or H tests below. It can still match B, which is tested through last.
            terminator = last;
            break;
        }
        char16_t next = buffer[position];
        bool digit = HexValue(next) >= 0;
        if (!digit && !(next == u'.' && !point)) {
            terminator = next;
            break;
        }
        int lastValue = last == u'.' ? -1 : HexValue(last);
        // The last unit is left out of the maximum so that a binary suffix does not count as digit
        // 11: "101b" ends with largest 1 and last b, giving 2.
        if (lastValue > largest) largest = lastValue;
        if (next == u'.') point = true;
        anyDigit = anyDigit || digit;
        last = next;
        ++position;
    }
    position = start;
    if (!anyDigit) return -1;
    if (largest < 8 && (terminator == u'O' || terminator == u'o')) return 8;
    if (largest < 10 && (terminator == u'T' || terminator == u't')) return 10;
    // This must come before the binary test. In "1bh" the last unit is b and largest is 1, but the
    // terminating h makes it hexadecimal.
    if (largest < 16 && (terminator == u'H' || terminator == u'h')) return 16;
    if (largest < 2 && (last == u'B' || last == u'b')) return 2;
    if ((IsDecimal(last) || last == u'.') && largest < 10) return 0;
    return -1;
}

std::int64_t EStreamWideString::ReadInteger64(int radix) {
    if (radix == 0) radix = DetectRadix();
    if (radix < 0) return 0;
    // DetectRadix answers 0 for a plain decimal number, which becomes 10 here. Its -1 has already
    // returned 0 above without consuming the number.
    if (radix == 0) radix = 10;
    if (AtEnd()) return 0;
    bool negative = false;
    if (Peek() == u'+' || Peek() == u'-') {
        negative = Next() == u'-';
        if (AtEnd()) return 0;
    }
    std::uint64_t value = 0;  // wraps in 64 bits
    while (position < length) {
        int digit = HexValue(buffer[position]);
        // A digit too large for the radix ends the number. For "101b" in radix 2 the value goes 1,
        // 2, 5, then b is 11 and stops the loop.
        if (digit < 0 || digit >= radix) break;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        ++position;
    }
    if (IsRadixLetter(Peek())) ++position;
    // Negating in unsigned arithmetic avoids signed overflow, so the most negative 64-bit number
    // can be read as well.
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

std::int32_t EStreamWideString::ReadInteger(int radix) {
    // Keeps the low 32 bits instead of saturating: "0FFFFFFFFh" gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadInteger64(radix)));
}

double EStreamWideString::ReadReal(int radix) {
    if (radix == 0) radix = DetectRadix();
    if (radix < 0) return 0.0;
    if (radix == 0) radix = 10;
    if (AtEnd()) return 0.0;
    bool negative = false;
    if (Peek() == u'+' || Peek() == u'-') {
        negative = Next() == u'-';
        if (AtEnd()) return 0.0;
    }
    double value = 0.0;
    double weight = 1.0;
    bool fraction = false;
    while (position < length) {
        char16_t unit = buffer[position];
        if (unit == u'.' && !fraction) {
            fraction = true;
            // The first place after the point is worth 1 / radix and each later one radix times
            // less. "0.8h" is detected as radix 16 and gives 8 * 1/16 = 0.5. A second point falls
            // through to HexValue, gets -1 and ends the number.
            weight = 1.0 / radix;
            ++position;
            continue;
        }
        int digit = HexValue(unit);
        if (digit < 0 || digit >= radix) break;
        if (fraction) {
            value += digit * weight;
            weight /= radix;
        } else {
            value = value * radix + digit;
        }
        ++position;
    }
    if (IsRadixLetter(Peek())) ++position;
    return negative ? -value : value;
}
