// SHA-256 (FIPS 180-4): the check value of whole files in a patch's
// manifest. Incremental: Update with any split of the input gives the digest
// of the whole.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace MirelCL {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256() { Reset(); }
    void Reset();
    void Update(const void* bytes, std::size_t count);
    // The digest of everything given since the last Reset; the state is
    // reset afterwards.
    Sha256Digest Finish();

private:
    void Compress(const std::uint8_t block[64]);

    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes
};

Sha256Digest ComputeSha256(const void* bytes, std::size_t count);

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const Sha256Digest& digest);
// The digest spelt by 64 hexadecimal digits (either case); nothing otherwise.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);

}  // namespace MirelCL
