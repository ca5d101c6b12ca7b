// Fuzz target: the input as stored cipher data. The first byte chooses the
// read step and the length of a password taken from the following bytes;
// the rest is deciphered as a BSHF stream by ORVASDecodeContext (its input
// handed over in pieces by a context whose source is the data) and as a
// crypt32 stream by MGLDecrypt32InputStream. Every call must stay within
// what was asked; BSHF may deliver only whole blocks, crypt32 only the
// stored length rounded up to whole words. Then the data is enciphered by
// both encipherers and must decipher to itself.
//
// Seeds in tests/fuzz/bshf_fuzzer/: seed_empty (no bytes), seed_one_block
// (a 1-byte password selector, then 32 bytes), seed_cut_block (a 3-byte
// password, then 42 bytes: one block and a cut one), seed_long_password
// (a 40-byte password, then 100 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/crypt32_stream.h"
#include "codecs/decode_context.h"
#include "codecs/encode_context.h"
#include "files/memory_file.h"
#include "foundation/heap/heap.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Hands out the data at most `step` bytes per fetch.
class PieceContext : public ORVASDecodeContext {
public:
    PieceContext(const std::uint8_t* data, std::size_t size, std::uint32_t step, std::uint32_t bufferSize)
        : ORVASDecodeContext(bufferSize), data_(data), size_(size), step_(step) {}
    std::uint32_t ReadNextData(void* buffer, std::uint32_t size) override {
        std::size_t n = size_ - at_;
        if (n > size) n = size;
        if (n > step_) n = step_;
        if (n) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::uint32_t step_;
};

class ByteSource : public MBase::SInputStream {
public:
    ByteSource(const std::uint8_t* data, std::size_t size, std::uint32_t step) : data_(data), size_(size), step_(step) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        std::size_t n = size_ - at_;
        if (n > count) n = count;
        if (n > step_) n = step_;
        if (n) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::uint32_t step_;
};

class ByteSink : public MBase::SOutputStream {
public:
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::vector<std::uint8_t> bytes;
};

template <class Read>
std::vector<std::uint8_t> Drain(Read read, std::uint32_t step) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(step);
    int zeros = 0;
    while (zeros < 2 && out.size() < (1u << 21)) {
        const std::uint32_t got = read(buffer.data(), step);
        Check(got <= step);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        zeros = got == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    krtGetGlobalHeap();
    const std::uint32_t selector = size ? data[0] : 0;
    const std::uint32_t step = 1u + selector * 13u;
    std::size_t at = size ? 1 : 0;
    // The password: up to 63 bytes after the selector, stopping at a NUL.
    std::string password;
    for (std::uint32_t i = 0; i < (selector & 63u) && at < size && data[at] != 0; ++i) password += static_cast<char>(data[at++]);
    const char* key = (selector & 64u) ? nullptr : password.c_str();
    const std::uint8_t* body = data + at;
    const std::size_t length = size - at;

    // BSHF: only whole blocks come out.
    PieceContext bshf(body, length, step, 64);
    if (bshf.BeginBshfDecoding(key) == krtErrorSuccess) {
        const auto out = Drain([&](void* b, std::uint32_t n) { return bshf.DecodeBytes(b, n); }, step);
        Check(out.size() == length / 32 * 32);
    }

    // crypt32: the stored length rounded up to whole words.
    std::u16string key16(password.begin(), password.end());
    ByteSource source(body, length, step);
    ORVAS::MGLDecrypt32InputStream decrypt(&source);
    if (decrypt.SetKey(key16.c_str()) == krtErrorSuccess) {
        decrypt.SetStoredMultiplier(selector * 0x9E3779B9u);
        const auto out = Drain([&](void* b, std::uint32_t n) { return decrypt.Read(b, n); }, step);
        Check(out.size() == (length + 3) / 4 * 4);
    }

    // Round trips of the body through both encipherers.
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(length) + 64) != krtErrorSuccess) return 0;
    ORVASEncodeContext encode(48);
    encode.SetSinkFile(&file);
    if (encode.BeginBshfEncoding(key) == krtErrorSuccess) {
        for (std::size_t done = 0; done < length; done += step) {
            const auto n = static_cast<std::uint32_t>(length - done < step ? length - done : step);
            Check(encode.EncodeBytes(body + done, n) == n);
        }
        Check(encode.FinishEncoding() == krtErrorSuccess);
        std::vector<std::uint8_t> stored(file.GetLength());
        file.Seek(0, FromBegin);
        if (!stored.empty()) Check(file.Read(stored.data(), static_cast<std::uint32_t>(stored.size())) == stored.size());
        Check(stored.size() == (length + 31) / 32 * 32);
        PieceContext back(stored.data(), stored.size(), step, 64);
        Check(back.BeginBshfDecoding(key) == krtErrorSuccess);
        const auto plain = Drain([&](void* b, std::uint32_t n) { return back.DecodeBytes(b, n); }, step);
        Check(plain.size() == stored.size() && (length == 0 || std::memcmp(plain.data(), body, length) == 0));
    }

    ByteSink sink;
    ORVAS::MGLEncrypt32OutputStream encrypt(&sink);
    if (encrypt.SetKey(key16.c_str()) == krtErrorSuccess) {
        const std::uint32_t stored = encrypt.GenerateMultiplier();
        if (length) Check(encrypt.Write(body, static_cast<std::uint32_t>(length)) == length);
        Check(encrypt.Flush() == krtErrorSuccess);
        Check(sink.bytes.size() == (length + 3) / 4 * 4);
        ByteSource again(sink.bytes.data(), sink.bytes.size(), step);
        ORVAS::MGLDecrypt32InputStream reader(&again);
        Check(reader.SetKey(key16.c_str()) == krtErrorSuccess);
        reader.SetStoredMultiplier(stored);
        const auto plain = Drain([&](void* b, std::uint32_t n) { return reader.Read(b, n); }, step);
        Check(plain.size() == sink.bytes.size() && (length == 0 || std::memcmp(plain.data(), body, length) == 0));
    }
    return 0;
}
