// EAttachedArchiveFile: the trailer's byte layout and the window over an
// archive appended to a program file.
#include "files/attached_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/memory_file.h"

namespace {

// Builds program files in memory, as front text, archive bytes and an encoded trailer in that
// order, and checks how EAttachedArchiveFile opens, reads and seeks over them. The trailer's
// offset and length are passed separately from the archive, so a test can store values that
// disagree with the bytes in front of it. MemoryProgram copies the result into an EMemoryFile,
// whose address goes to Open. The window keeps working through that file, so each test declares
// the program first and the window is destroyed before it.
std::vector<std::uint8_t> Program(const std::string& front, const std::string& archive, std::uint64_t offset,
                                  std::uint64_t length) {
    std::vector<std::uint8_t> bytes(front.begin(), front.end());
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    KRTAttachedTrailer trailer;
    trailer.offset = offset;
    trailer.length = length;
    std::uint8_t encoded[KRTAttachedTrailer::kSize];
    trailer.Encode(encoded);
    bytes.insert(bytes.end(), encoded, encoded + sizeof encoded);
    return bytes;
}

// The checks are EXPECT because gtest's ASSERT macros return from the function, which a
// constructor does not allow. The file is left positioned at its end after the write, so Open must
// not depend on starting at 0.
struct MemoryProgram {
    explicit MemoryProgram(const std::vector<std::uint8_t>& bytes) {
        EXPECT_EQ(file.Create(static_cast<std::uint32_t>(bytes.size())), krtErrorSuccess);
        EXPECT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    }
    EMemoryFile file;
};

TEST(EAttachedArchiveFile, TrailerLayout) {
    KRTAttachedTrailer trailer;
    trailer.offset = 0x0102030405060708ull;
    trailer.length = 0x1112131415161718ull;
    std::uint8_t bytes[KRTAttachedTrailer::kSize];
    trailer.Encode(bytes);
    // The magic fills bytes 0 to 7, the offset 8 to 15 and the length 16 to 23, both low byte
    // first. All sixteen number bytes differ, so swapped fields or a wrong byte order show up.
    const std::uint8_t expected[24] = {'K', 'R', 'T', 'A', 'T', 'T', 'A', '1',  //
                                       8,   7,   6,   5,   4,   3,   2,   1,    //
                                       0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(std::memcmp(bytes, expected, 24), 0);
    KRTAttachedTrailer decoded;
    ASSERT_TRUE(decoded.Decode(bytes));
    EXPECT_EQ(decoded.offset, trailer.offset);
    EXPECT_EQ(decoded.length, trailer.length);
    // Only the last magic byte changes, so a check of the first seven would still accept it.
    bytes[7] = '2';
    EXPECT_FALSE(decoded.Decode(bytes));
}

TEST(EAttachedArchiveFile, WindowCoversExactlyTheArchive) {
    const std::string archive = "ARCHIVE-BYTES-0123456789";
    // The literal is split because E and F are hex digits and would otherwise join the \x7F
    // escape. The front is 1 + 16 = 17 bytes, which is the offset stored in the trailer.
    MemoryProgram program(Program("\x7F" "ELF program text", archive, 17, archive.size()));
    EAttachedArchiveFile window;
    ASSERT_EQ(window.Open(&program.file), krtErrorSuccess);
    EXPECT_EQ(window.attributes, std::uint32_t{OpenRead});
    EXPECT_EQ(window.GetArchiveOffset(), 17u);
    EXPECT_EQ(window.GetLength(), archive.size());
    EXPECT_EQ(window.GetLargeLength(), archive.size());

    // 64 bytes are asked for while 24 archive bytes and a 24-byte trailer follow the offset. The
    // read must stop at 24 and return nothing of the trailer.
    std::string all(64, '\0');
    all.resize(window.Read(all.data(), 64));
    EXPECT_EQ(all, archive);
    char byte;
    EXPECT_EQ(window.Read(&byte, 1), 0u);

    struct Step {
        std::int64_t distance;
        int origin;
        std::uint64_t position;
        std::string next4;
    };
    // The steps share one window, so their order matters: each starts where the previous read
    // stopped. After the read at 8 the position is 12, and -4 leads back to 8. Targets outside 0
    // to 24 are clamped to the nearer end.
    const Step steps[] = {
        {-1, FromBegin, 0, "ARCH"},
        {8, FromBegin, 8, "BYTE"},
        {-4, FromCurrent, 8, "BYTE"},  // back over the four bytes just read
        {-2, FromEnd, 22, "89"},
        {1000, FromCurrent, 24, ""},
        {INT64_MIN, FromEnd, 0, "ARCH"},
        {INT64_MAX, FromBegin, 24, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.distance);
        EXPECT_EQ(window.SeekLarge(s.distance, s.origin), s.position);
        // Whoever moves the underlying file in between does not disturb the window.
        program.file.Seek(0, FromBegin);
        char buffer[4] = {};
        EXPECT_EQ(std::string(buffer, window.Read(buffer, 4)), s.next4);
    }
    // The 32-bit form counts from the window's end too: 24 - 3 = 21.
    EXPECT_EQ(window.Seek(-3, FromEnd), 21u);
    EXPECT_EQ(window.GetPosition(), 21u);

    EXPECT_EQ(window.Write("x", 1), 0u);
    EXPECT_EQ(window.Duplicate(), nullptr);
    EXPECT_TRUE(window.IsKindOf(&KRTFileObject::classRecord));
}

TEST(EAttachedArchiveFile, RefusesMissingOrImpossibleTrailers) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> badMagic = Program("front", "archive", 5, 7);
    // The trailer is the last 24 bytes, so this is the first byte of its magic.
    badMagic[badMagic.size() - 24] = 'k';
    // Front and archive take 5 + 7 = 12 bytes, so the trailer starts at 12 and a valid window ends
    // there at the latest. 5 + 8 = 13 is one too many. In the wrapping case 5 + (2^64 - 3) comes
    // out as 2, which a plain comparison of the sum with 12 would accept.
    const Case cases[] = {
        {"shorter than a trailer", std::vector<std::uint8_t>(23, 'K')},
        {"no trailer", std::vector<std::uint8_t>(100, 0)},
        {"wrong magic", badMagic},
        {"archive runs into the trailer", Program("front", "archive", 5, 8)},
        {"offset past the trailer", Program("front", "archive", 13, 0)},
        {"offset + length wraps 64 bits", Program("front", "archive", 5, ~std::uint64_t{0} - 2)},
        {"offset near 2^64", Program("front", "archive", ~std::uint64_t{0} - 2, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryProgram program(c.bytes);
        // A new window for each case, so the zero attributes and length show what a refused Open
        // leaves behind.
        EAttachedArchiveFile window;
        EXPECT_EQ(window.Open(&program.file), krtErrorFailed);
        EXPECT_EQ(window.attributes, 0u);
        EXPECT_EQ(window.GetLength(), 0u);
        char byte;
        EXPECT_EQ(window.Read(&byte, 1), 0u);
    }
    // An empty archive right before the trailer is valid.
    MemoryProgram empty(Program("front", "", 5, 0));
    EAttachedArchiveFile window;
    EXPECT_EQ(window.Open(&empty.file), krtErrorSuccess);
    EXPECT_EQ(window.GetLength(), 0u);
}

}  // namespace
