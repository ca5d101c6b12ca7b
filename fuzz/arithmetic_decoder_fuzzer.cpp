// Fuzz target: the input bytes as an ORVAS code stream, decoded by both
// carriers (ORVASDecodeContext over a memory file, MGLORVASNDecodeContext
// over a bit stream) in steps chosen by the first input byte, and read as
// bits through a context chained to a decoding context. Every call must stay
// within what was asked; the output is bounded the way the archive bounds it
// (by an entry size), here 1 MiB per decoder.
//
// Seeds in tests/fuzz/arithmetic_decoder_fuzzer/: the seed_* streams were
// written from scripts of coding steps (tests/unit/codecs/orvas_test_encoder.h
// over the library's coder; an end code alone; literals with a run and a copy; repeated text with a
// copy; noise without an end code); seed_hand_worked_end is the empty stream
// worked out by hand in the arithmetic decoder's unit test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/bit_stream.h"
#include "codecs/decode_context.h"
#include "files/memory_file.h"
#include "foundation/heap/heap.h"

namespace {

constexpr std::uint32_t kOutputLimit = 1u << 20;

void Check(bool condition) {
    if (!condition) std::abort();
}

class ByteSource : public MBase::SInputStream {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        std::size_t n = size_ - at_;
        if (n > count) n = count;
        if (n) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

template <class Read>
void Drain(Read read, std::uint32_t step) {
    std::vector<std::uint8_t> buffer(step);
    std::uint32_t total = 0;
    int zeros = 0;
    while (total < kOutputLimit && zeros < 2) {
        const std::uint32_t got = read(buffer.data(), step);
        Check(got <= step);
        total += got;
        zeros = got == 0 ? zeros + 1 : 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    krtGetGlobalHeap();
    const std::uint32_t step = size ? 1u + data[0] * 97u : 4096u;

    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(size) + 1) != krtErrorSuccess) return 0;
    if (size) file.Write(data, static_cast<std::uint32_t>(size));
    file.Seek(0, FromBegin);
    ORVASDecodeContext a(65536);
    a.SetSourceFile(&file);
    if (a.BeginOrvasDecoding() == krtErrorSuccess) {
        Drain([&](void* buffer, std::uint32_t n) { return a.DecodeOrvasBytes(buffer, n); }, step);
    }

    ByteSource source(data, size);
    ORVAS::MGLDecodeBitStream bits(&source, 65536);
    MGLORVASNDecodeContext b(&bits);
    if (b.BeginDecoding() == krtErrorSuccess) {
        Drain([&](void* buffer, std::uint32_t n) { return b.Read(buffer, n); }, step);
    }

    file.Seek(0, FromBegin);
    ORVASDecodeContext inner(4096);
    inner.SetSourceFile(&file);
    ORVASDecodeContext outer(4096);
    outer.SetSourceContext(&inner);
    if (inner.BeginOrvasDecoding() == krtErrorSuccess) {
        for (std::uint32_t k = 0; k < 4096; ++k) outer.ReadBits(k % 32 + 1);
    }
    return 0;
}
