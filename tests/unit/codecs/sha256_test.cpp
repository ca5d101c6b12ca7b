// SHA-256 against the published test vectors, split input, and the hex form.
#include "codecs/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MirelCL::ComputeSha256;
using MirelCL::ParseSha256Hex;
using MirelCL::Sha256;
using MirelCL::Sha256Hex;

// The message is a std::string, so its size travels with it and the empty and million-byte
// messages need no separate length.
struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha256, PublishedVectors) {
    // The 56-byte message is the shortest length whose padding spills over: 56 + 1 marker byte + 8
    // length bytes = 65, one more than a block.
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(Sha256Hex(ComputeSha256(v.message.data(), v.message.size())), v.digest)
            << v.message.size() << " bytes";
    }
}

// Every split of the input, across the padding boundaries (55, 56, 63, 64
// bytes), gives the digest of the whole; Finish starts the hash anew.
TEST(Sha256, AnySplitGivesTheSameDigest) {
    std::vector<unsigned char> data(200);
    // The factor 7 is odd, so no value repeats within 200 bytes, and a byte dropped, doubled or
    // misplaced at a split changes the input.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    // 55 + 9 padding bytes fill one block exactly and 119 + 9 fill two; 56 and 120 each need
    // another block.
    for (std::size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        const auto whole = ComputeSha256(data.data(), length);
        // Split 0 makes the first Update empty; at lengths 0 and 65 (5 * 13) the last split leaves
        // the second one empty.
        for (std::size_t split = 0; split <= length; split += 13) {
            Sha256 hash;
            hash.Update(data.data(), split);
            hash.Update(data.data() + split, length - split);
            EXPECT_EQ(hash.Finish(), whole) << length << " split at " << split;
            hash.Update(data.data(), length);
            EXPECT_EQ(hash.Finish(), whole) << "after Finish, " << length;
        }
    }
}

TEST(Sha256, HexRoundTripAndRefusals) {
    const auto digest = ComputeSha256("abc", 3);
    const std::string hex = Sha256Hex(digest);
    // An empty optional never equals a digest, so this also checks that parsing succeeded.
    EXPECT_EQ(ParseSha256Hex(hex), digest);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ParseSha256Hex(upper), digest);
    // The lengths are 0, 63, 65 and 64; the last has the right length, so only its 'g' can get it
    // refused.
    for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", "g" + hex.substr(1)}) {
        EXPECT_FALSE(ParseSha256Hex(bad).has_value()) << bad;
    }
}

}  // namespace
