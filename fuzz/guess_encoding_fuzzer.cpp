// Fuzz target: krtGuessEncoding. The guess is one of −1, 0, 1, 2, 3, the
// string form agrees with the buffer form, and a guess of ISO-2022-JP
// implies a text of 7-bit bytes holding ESC $ B.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/encoding/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    int guess = krtGuessEncoding(bytes, size);
    if (guess < -1 || guess > 3) std::abort();
    EString text(bytes, static_cast<int>(size));
    if (krtGuessEncoding(text) != guess) std::abort();
    if (guess == krtEncodingIso2022Jp) {
        bool escape = false;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] >= 0x80) std::abort();
            if (i + 2 < size && std::memcmp(data + i, "\x1B$B", 3) == 0) escape = true;
        }
        if (!escape) std::abort();
    }
    return 0;
}
