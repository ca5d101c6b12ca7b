// Tests of ORVASArchive's entries of every encode type: written through the
// archive's write side and read back in both modes with every kind of
// password, the integrity checks at open and at close, damaged bodies,
// undecoded views, one-byte reads, and the container's position after a
// chain has read the underlying file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/entry_codec.h"
#include "codecs/crc32.h"
#include "codecs/decode_context.h"
#include "foundation/status/status.h"
#include "files/raw_file.h"
#include "tests/unit/support/archive/archive_fixture.h"

using namespace archive_test;

namespace {

constexpr std::uint32_t kTypes[] = {archiveEncodeRaw,    archiveEncodeOrvasCode, archiveEncodeBshfCrypt,
                                    archiveEncodeOrvasCrypt, archiveEncodeCrypt32, archiveEncodeOrvasCrypt32};

std::string Data(std::size_t n) { return archive_test::WordData(n); }

bool Ciphered(std::uint32_t type) {
    return type == archiveEncodeBshfCrypt || type == archiveEncodeOrvasCrypt || type == archiveEncodeCrypt32 ||
           type == archiveEncodeOrvasCrypt32;
}

// Null and empty passwords are the same key for both ciphers.
std::string KeyOf(const char* password) { return password ? password : ""; }

Node TypedFile(const std::string& name, const std::string& data, std::uint32_t type, const char* password) {
    Node node = File(name, data);
    node.encodeType = type;
    node.password = password;
    return node;
}

struct ReadResult {
    KRTError open = krtErrorFailed;
    std::string data;
    KRTError close = krtErrorFailed;
};

ReadResult ReadWith(ORVASArchive& archive, const char* name, const char* password, std::uint32_t streaming,
                    std::uint32_t step = 65536, std::size_t stopAfter = SIZE_MAX) {
    ReadResult r;
    r.open = archive.OpenFile(name, password, streaming);
    if (r.open != krtErrorSuccess) return r;
    std::vector<char> buffer(step);
    while (r.data.size() < stopAfter) {
        const std::uint32_t got = archive.Read(buffer.data(), step);
        if (got == 0) break;
        r.data.append(buffer.data(), got);
    }
    r.close = archive.CloseFile();
    return r;
}

// The position of the first byte of entry `name`'s record body (root entries).
std::size_t BodyStart(ORVASArchive& archive, const char* name) {
    return 64 + archive.GetCurrentDirectory()->FindEntry(name)->offset + 16;
}

// Types x modes x passwords: what opens, what reads, what CloseFile says.
TEST(ORVASArchiveEntryTypes, TypesModesAndPasswords) {
    const std::string data = Data(70000);  // more than one 65536-byte refill
    const char* writePasswords[] = {nullptr, "", "secret"};
    const char* readPasswords[] = {nullptr, "", "secret", "wrong"};
    for (std::uint32_t type : kTypes) {
        for (const char* written : writePasswords) {
            EMemoryFile file;
            ASSERT_TRUE(WriteArchive(file, {TypedFile("f", data, type, written), File("raw", "after")}));
            ORVASArchive archive;
            ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
            const std::uint32_t depth = archive.GetRecordDepth();
            EXPECT_EQ(data.size(), archive.GetCurrentDirectory()->FindEntry("f")->size);
            for (const char* read : readPasswords) {
                const bool right = !Ciphered(type) || KeyOf(read) == KeyOf(written);
                for (std::uint32_t streaming : {1u, 0u}) {
                    SCOPED_TRACE(std::string(ArchiveEncodeTypeName(type)) + " written " +
                                 (written ? '"' + std::string(written) + '"' : "null") + " read " +
                                 (read ? '"' + std::string(read) + '"' : "null") + (streaming ? " streaming" : " verified"));
                    const ReadResult r = ReadWith(archive, "f", read, streaming);
                    if (right) {
                        EXPECT_EQ(krtErrorSuccess, r.open);
                        EXPECT_TRUE(r.data == data);
                        EXPECT_EQ(krtErrorSuccess, r.close);
                    } else if (streaming) {
                        // A wrong key is found only by the check at close.
                        EXPECT_EQ(krtErrorSuccess, r.open);
                        EXPECT_LE(r.data.size(), data.size());
                        EXPECT_FALSE(r.data == data);
                        EXPECT_EQ(krtErrorFailed, r.close);
                    } else {
                        EXPECT_EQ(krtErrorFailed, r.open);
                    }
                    EXPECT_EQ(nullptr, archive.GetOpenEntry());
                    EXPECT_EQ(depth, archive.GetRecordDepth());
                }
            }
            // The archive still reads its raw entry and its listing.
            EXPECT_EQ("after", ReadEntry(archive, "raw"));
            EXPECT_EQ((std::vector<std::string>{"f", "raw"}), ListNames(archive));
        }
    }
}

// Every type read one byte at a time in both modes, and a decoded entry read
// partly, followed by raw entries and directory walks in the same archive:
// the container must not trust its cached position of the file that the
// chains read ahead in.
TEST(ORVASArchiveEntryTypes, OneByteReadsAndRawEntriesAfterChains) {
    const std::string data = Data(3000);
    std::vector<Node> root;
    for (std::uint32_t type : kTypes) root.push_back(TypedFile(ArchiveEncodeTypeName(type), data, type, "pw"));
    root.push_back(Dir("sub", {File("inner", "inner bytes"), TypedFile("packed", data, archiveEncodeOrvasCode, nullptr)}));
    root.push_back(File("z_raw", "raw bytes"));
    const std::string path = testing::TempDir() + "orvas_entry_types.arc";
    {
        EMemoryFile file;
        ASSERT_TRUE(WriteArchive(file, root));
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(file.GetBuffer(), 1, file.GetLength(), out);
        std::fclose(out);
    }
    ERawFile in;
    ASSERT_EQ(krtErrorSuccess, in.Open(path.c_str(), OpenRead | OpenShareRead));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&in));
    for (std::uint32_t type : kTypes) {
        for (std::uint32_t streaming : {1u, 0u}) {
            SCOPED_TRACE(std::string(ArchiveEncodeTypeName(type)) + (streaming ? " streaming" : " verified"));
            const ReadResult r = ReadWith(archive, ArchiveEncodeTypeName(type), "pw", streaming, 1);
            EXPECT_EQ(krtErrorSuccess, r.open);
            EXPECT_TRUE(r.data == data);
            EXPECT_EQ(krtErrorSuccess, r.close);
        }
        // Part of a decoded entry, then raw entries and the tree.
        const ReadResult part = ReadWith(archive, ArchiveEncodeTypeName(type), "pw", 1, 100, 100);
        EXPECT_EQ(type == archiveEncodeRaw ? KRTError{krtErrorSuccess} : KRTError{krtErrorFailed}, part.close);
        EXPECT_EQ("raw bytes", ReadEntry(archive, "z_raw"));
        ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("sub"));
        EXPECT_EQ((std::vector<std::string>{"inner", "packed"}), ListNames(archive));
        EXPECT_EQ(krtErrorSuccess, archive.OpenFile("packed", nullptr, 1));
        char buffer[10];
        EXPECT_EQ(10u, archive.Read(buffer, 10));
        EXPECT_EQ("inner bytes", ReadEntry(archive, "inner"));  // closes "packed" first
        ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
        EXPECT_EQ(8u, ListNames(archive).size());
    }
    archive.Close();
    in.Close();
    std::remove(path.c_str());
}

TEST(ORVASArchiveEntryTypes, HalfReadStreamingEntriesFailTheirCheck) {
    const std::string data = Data(5000);
    for (std::uint32_t type : kTypes) {
        if (type == archiveEncodeRaw) continue;
        SCOPED_TRACE(ArchiveEncodeTypeName(type));
        EMemoryFile file;
        ASSERT_TRUE(WriteArchive(file, {TypedFile("f", data, type, nullptr)}));
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
        const ReadResult half = ReadWith(archive, "f", nullptr, 1, 2500, 2500);
        EXPECT_EQ(data.substr(0, 2500), half.data);
        EXPECT_EQ(krtErrorFailed, half.close);
        const ReadResult whole = ReadWith(archive, "f", nullptr, 1);
        EXPECT_TRUE(whole.data == data);
        EXPECT_EQ(krtErrorSuccess, whole.close);
        // After the end every read gives 0; a seek that would move fails and
        // moves nothing.
        ASSERT_EQ(krtErrorSuccess, archive.OpenFile("f", nullptr, 1));
        std::vector<char> buffer(6000);
        EXPECT_EQ(0u, archive.Seek(100, FromBegin));
        EXPECT_EQ(0u, archive.GetPosition());
        EXPECT_EQ(data.size(), archive.Read(buffer.data(), 6000));
        EXPECT_EQ(0u, archive.Read(buffer.data(), 6000));
        EXPECT_EQ(0u, archive.SeekLarge(-10, FromEnd));
        EXPECT_EQ(data.size(), archive.GetLargePosition());
        EXPECT_EQ(data.size(), archive.GetLargeLength());
        EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    }
}

TEST(ORVASArchiveEntryTypes, OneAlteredBitInTheFirstBshfBlock) {
    const std::string data = Data(100);
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {TypedFile("f", data, archiveEncodeBshfCrypt, nullptr)}));
    std::size_t body = 0;
    {
        ORVASArchive probe;
        ASSERT_EQ(krtErrorSuccess, probe.Open(&file));
        body = BodyStart(probe, "f");
    }
    file.Seek(static_cast<std::int32_t>(body + 5), FromBegin);
    std::uint8_t byte = 0;
    ASSERT_EQ(1u, file.Read(&byte, 1));
    byte ^= 0x10;
    file.Seek(static_cast<std::int32_t>(body + 5), FromBegin);
    ASSERT_EQ(1u, file.Write(&byte, 1));
    file.Seek(0, FromBegin);

    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    EXPECT_EQ(krtErrorFailed, archive.OpenFile("f", nullptr, 0));
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
    const ReadResult r = ReadWith(archive, "f", nullptr, 1);
    EXPECT_EQ(krtErrorSuccess, r.open);
    ASSERT_EQ(data.size(), r.data.size());
    int differing = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        differing += __builtin_popcount(static_cast<unsigned char>(data[i] ^ r.data[i]));
    EXPECT_EQ(1, differing);
    EXPECT_EQ(krtErrorFailed, r.close);
}

// What a hand-edited listing can hold: a crypt32 entry with less than 8
// bytes of extra information, and a decoded entry too large to hold in
// memory. Both fail to open, cleanly.
TEST(ORVASArchiveEntryTypes, EntriesThatCannotBeDecoded) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {TypedFile("c", "crypt", archiveEncodeCrypt32, nullptr),
                                    TypedFile("o", "orvas", archiveEncodeOrvasCode, nullptr)}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    ArchiveEntryInfo* crypt = archive.GetCurrentDirectory()->FindEntry("c");
    ASSERT_EQ(8u, crypt->extraLength);
    ASSERT_TRUE(crypt->SetExtra(crypt->extra, 7));
    archive.GetCurrentDirectory()->FindEntry("o")->size = (std::uint64_t{1} << 32) + 5;
    const std::uint32_t depth = archive.GetRecordDepth();
    for (std::uint32_t streaming : {1u, 0u}) {
        EXPECT_EQ(krtErrorFailed, archive.OpenFile("c", nullptr, streaming));
        EXPECT_EQ(depth, archive.GetRecordDepth());
    }
    EXPECT_EQ(krtErrorFailed, archive.OpenFile("o", nullptr, 0));
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
    EXPECT_EQ(depth, archive.GetRecordDepth());
    // Streaming decodes what there is; the stream ends long before the size.
    const ReadResult r = ReadWith(archive, "o", nullptr, 1);
    EXPECT_EQ("orvas", r.data);
    EXPECT_EQ(krtErrorSuccess, r.close);
}

// The first failure met in opening entry `name`, reading it to its listed
// size and closing it, as the archive names it; success when there is none.
Status FirstFailure(ORVASArchive& archive, const char* name, const char* password, std::uint32_t streaming) {
    if (archive.OpenFile(name, password, streaming) != krtErrorSuccess) return archive.GetLastStatus();
    std::uint64_t left = archive.GetOpenEntry()->size;
    std::vector<char> buffer(4096);
    Status failure;
    while (left > 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer.size()));
        const std::uint32_t got = archive.Read(buffer.data(), want);
        if (got < want) {
            failure = archive.GetLastStatus();
            break;
        }
        left -= got;
    }
    const KRTError closed = archive.CloseFile();
    if (!failure.Ok()) return failure;
    return closed == krtErrorSuccess ? Status{} : archive.GetLastStatus();
}

Bytes WithByteFlipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x5A;
    return bytes;
}

// Each kind of failure is told by its reason, in both modes, and the
// reason's text names it: what a message about the entry shows.
TEST(ORVASArchiveEntryTypes, FailuresNameTheirReason) {
    const std::string data = Data(20000);
    // Every crypt32 multiplier written is odd; a key whose CRC-32 differs
    // from the writer's in the lowest bit makes it even, and is known wrong.
    // A key whose CRC-32 agrees there cannot be told from damaged data.
    const auto keyCrc = [](const char* key) { return MirelCL::ComputeCRC32(key, key ? std::strlen(key) : 0); };
    const char* written = "secret";
    const char* knownWrong = nullptr;
    const char* unknowableWrong = nullptr;
    for (const char* candidate : {"wrong", "guess", "letmein", "hunter2", "password", "opensesame"}) {
        const bool parityDiffers = ((keyCrc(candidate) ^ keyCrc(written)) & 1u) != 0;
        if (parityDiffers && !knownWrong) knownWrong = candidate;
        if (!parityDiffers && !unknowableWrong) unknowableWrong = candidate;
    }
    ASSERT_NE(nullptr, knownWrong);
    ASSERT_NE(nullptr, unknowableWrong);

    struct Case {
        const char* what;
        std::uint32_t type;
        const char* password;                         // read with
        std::function<Bytes(ORVASArchive&, Bytes)> damage;  // of the stored archive
        const char* name;                             // entry opened
        StatusCode reason;
        const char* text;                             // part of the reason's text
        std::uint64_t longer = 0;                     // added to the listed size
    };
    const auto cutInBody = [](ORVASArchive& probe, Bytes bytes) {
        // The file ends halfway through the entry's body ("f" is the last
        // record of the archive).
        const std::size_t body = BodyStart(probe, "f");
        bytes.resize(body + (bytes.size() - body) / 2);
        return bytes;
    };
    const auto flipInBody = [](ORVASArchive& probe, Bytes bytes) {
        const std::size_t body = BodyStart(probe, "f");
        const std::size_t length = static_cast<std::size_t>(GetU64(bytes, body - 8));
        return WithByteFlipped(std::move(bytes), body + length / 2);
    };
    const auto unchanged = [](ORVASArchive&, Bytes bytes) { return bytes; };
    const Case cases[] = {
        {"truncated raw entry", archiveEncodeRaw, nullptr, cutInBody, "f", StatusCode::Truncated, "end early"},
        {"truncated compressed entry", archiveEncodeOrvasCode, nullptr, cutInBody, "f", StatusCode::Truncated,
         "end early"},
        {"truncated crypt32 entry", archiveEncodeCrypt32, written, cutInBody, "f", StatusCode::Truncated, "end early"},
        {"damaged compressed entry", archiveEncodeOrvasCode, nullptr, flipInBody, "f", StatusCode::CheckFailed,
         "damaged"},
        {"damaged crypt32 entry", archiveEncodeCrypt32, written, flipInBody, "f", StatusCode::CheckFailed, "damaged"},
        {"damaged orvas_crypt32 entry", archiveEncodeOrvasCrypt32, written, flipInBody, "f", StatusCode::CheckFailed,
         "damaged"},
        {"wrong password", archiveEncodeCrypt32, knownWrong, unchanged, "f", StatusCode::WrongPassword,
         "wrong password"},
        {"wrong password, compressed", archiveEncodeOrvasCrypt32, knownWrong, unchanged, "f",
         StatusCode::WrongPassword, "wrong password"},
        {"wrong password that cannot be told from damage", archiveEncodeCrypt32, unknowableWrong, unchanged, "f",
         StatusCode::CheckFailed, "damaged"},
        // Data that run out before the listed size in a record the file
        // holds whole are damaged, not cut.
        {"compressed entry listed longer than it is", archiveEncodeOrvasCode, nullptr, unchanged, "f",
         StatusCode::CheckFailed, "damaged", 1000},
        {"raw entry listed longer than its record", archiveEncodeRaw, nullptr, unchanged, "f", StatusCode::Malformed,
         "malformed", 1000},
        {"unknown encode type", 0x00000010, nullptr, unchanged, "f", StatusCode::UnsupportedType, "unsupported"},
        {"missing entry", archiveEncodeOrvasCode, nullptr, unchanged, "absent", StatusCode::NotFound, "not found"},
    };
    for (const Case& c : cases) {
        // The entry is written as a known type; an unknown one is set in the
        // listing afterwards.
        const std::uint32_t writtenType = ArchiveEncodeTypeName(c.type) ? c.type : archiveEncodeOrvasCode;
        EMemoryFile file;
        ASSERT_TRUE(WriteArchive(file, {File("a_before", "raw"), TypedFile("f", data, writtenType, written)}));
        Bytes stored = Contents(file);
        {
            ORVASArchive probe;
            ASSERT_EQ(krtErrorSuccess, probe.Open(&file));
            stored = c.damage(probe, std::move(stored));
        }
        EMemoryFile damaged;
        ASSERT_TRUE(Load(damaged, stored));
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&damaged));
        archive.GetCurrentDirectory()->FindEntry("f")->encodeType = c.type;
        archive.GetCurrentDirectory()->FindEntry("f")->size += c.longer;
        for (std::uint32_t streaming : {1u, 0u}) {
            SCOPED_TRACE(std::string(c.what) + (streaming ? " streaming" : " verified"));
            const Status reason = FirstFailure(archive, c.name, c.password, streaming);
            EXPECT_EQ(c.reason, reason.code) << StatusText(reason.code);
            EXPECT_NE(nullptr, std::strstr(StatusText(reason.code), c.text)) << StatusText(reason.code);
            // The archive reads on: its other entry is whole.
            EXPECT_EQ("raw", ReadEntry(archive, "a_before"));
        }
    }

    // Calls that succeed keep the last failure's reason, and so does the
    // dropped check of an entry half read when another entry is opened.
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("a_before", "raw"), TypedFile("f", data, archiveEncodeOrvasCode, nullptr)}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    EXPECT_TRUE(archive.GetLastStatus().Ok());
    EXPECT_EQ(krtErrorFailed, archive.OpenFile("absent", nullptr, 1));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("f", nullptr, 1));
    char half[100];
    ASSERT_EQ(sizeof half, archive.Read(half, sizeof half));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("a_before", nullptr, 1));
    EXPECT_EQ(StatusCode::NotFound, archive.GetLastStatus().code);
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("f", nullptr, 1));
    ASSERT_EQ(sizeof half, archive.Read(half, sizeof half));
    EXPECT_EQ(krtErrorFailed, archive.CloseFile());
    EXPECT_EQ(StatusCode::CheckFailed, archive.GetLastStatus().code);
}

// Verified mode reports progress per 16384 bytes; a non-zero answer stops
// the open with that value. The memory copy is positioned at 0 and its
// duplicate is an independent deep copy.
class ProgressArchive : public ORVASArchive {
public:
    KRTError OnDecodeProgress(std::uint32_t done, std::uint32_t total) override {
        calls.push_back(done);
        lastTotal = total;
        return done >= stopAt ? KRTError{77} : KRTError{krtErrorSuccess};
    }
    std::vector<std::uint32_t> calls;
    std::uint32_t lastTotal = 0;
    std::uint32_t stopAt = 0xFFFFFFFFu;
};

TEST(ORVASArchiveEntryTypes, VerifiedModeProgressAndMemoryCopy) {
    const std::string data = Data(40000);
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {TypedFile("f", data, archiveEncodeOrvasCrypt32, "k")}));
    ProgressArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("f", "k", 0));
    EXPECT_EQ((std::vector<std::uint32_t>{16384, 32768, 40000}), archive.calls);
    EXPECT_EQ(40000u, archive.lastTotal);
    EXPECT_EQ(0u, archive.GetPosition());
    EXPECT_EQ(40000u, archive.GetLength());
    EXPECT_EQ(100u, archive.Seek(100, FromBegin));
    KRTFileObject* copy = archive.Duplicate();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0u, copy->GetPosition());
    std::string head(10, '\0');
    EXPECT_EQ(10u, copy->Read(head.data(), 10));
    EXPECT_EQ(data.substr(0, 10), head);
    EXPECT_EQ(10u, archive.Read(head.data(), 10));
    EXPECT_EQ(data.substr(100, 10), head);
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    EXPECT_EQ(10u, copy->Read(head.data(), 10));  // outlives the entry
    EXPECT_EQ(data.substr(10, 10), head);
    delete copy;

    archive.calls.clear();
    archive.stopAt = 20000;
    EXPECT_EQ(77, archive.OpenFile("f", "k", 0));
    EXPECT_EQ((std::vector<std::uint32_t>{16384, 32768}), archive.calls);
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
    EXPECT_EQ(1u, archive.GetRecordDepth());  // the root record alone
}

// OpenRelative gives the stored body: the entry itself for "raw", the
// encoded body with its trailing XOR checksum for the ORVAS and BSHF types.
TEST(ORVASArchiveEntryTypes, OpenRelativeGivesTheStoredBody) {
    const std::string data = Data(1000);
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {TypedFile("o", data, archiveEncodeOrvasCode, nullptr), File("r", data)}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    KRTFileObject* raw = archive.OpenRelative(u"r", 0);
    ASSERT_NE(nullptr, raw);
    std::string stored(2000, '\0');
    stored.resize(raw->Read(stored.data(), 2000));
    EXPECT_EQ(data, stored);
    delete raw;

    KRTFileObject* view = archive.OpenRelative(u"o", 0);
    ASSERT_NE(nullptr, view);
    std::vector<std::uint8_t> body(static_cast<std::size_t>(view->GetLargeLength()));
    ASSERT_GT(body.size(), 4u);
    EXPECT_EQ(body.size(), view->Read(body.data(), static_cast<std::uint32_t>(body.size())));
    delete view;
    std::uint8_t checksum[4] = {};
    for (std::size_t i = 0; i < data.size(); ++i) checksum[i % 4] ^= static_cast<std::uint8_t>(data[i]);
    EXPECT_EQ(0, std::memcmp(checksum, body.data() + body.size() - 4, 4));
    EXPECT_LT(body.size(), data.size());  // compressed
    // The body less its checksum is an ORVAS stream of the entry.
    EMemoryFile stream;
    ASSERT_TRUE(Load(stream, Bytes(body.begin(), body.end() - 4)));
    ORVASDecodeContext decoder(65536);
    decoder.SetSourceFile(&stream);
    ASSERT_EQ(krtErrorSuccess, decoder.BeginOrvasDecoding());
    std::string decoded(data.size() + 1, '\0');
    decoded.resize(decoder.DecodeOrvasBytes(decoded.data(), static_cast<std::uint32_t>(decoded.size())));
    EXPECT_EQ(data, decoded);
}

// Writing: each encoded type's size comes from the bytes accepted; crypt32
// entries get 8 bytes of extra information, and two entries written alike
// get different multipliers.
TEST(ORVASArchiveEntryTypes, WrittenEntriesRecordSizeAndExtraInformation) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {TypedFile("a", "same", archiveEncodeCrypt32, "k"),
                                    TypedFile("b", "same", archiveEncodeCrypt32, "k"),
                                    TypedFile("e", "", archiveEncodeOrvasCrypt, nullptr)}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    const ArchiveEntryInfo* a = archive.GetCurrentDirectory()->FindEntry("a");
    const ArchiveEntryInfo* b = archive.GetCurrentDirectory()->FindEntry("b");
    ASSERT_EQ(8u, a->extraLength);
    ASSERT_EQ(8u, b->extraLength);
    EXPECT_EQ(0, std::memcmp(a->extra, b->extra, 4));  // the same CRC-32
    EXPECT_NE(0, std::memcmp(a->extra + 4, b->extra + 4, 4));
    EXPECT_EQ(4u, a->size);
    EXPECT_EQ("same", ReadWith(archive, "b", "k", 0).data);
    const ReadResult empty = ReadWith(archive, "e", nullptr, 0);
    EXPECT_EQ(krtErrorSuccess, empty.open);
    EXPECT_EQ("", empty.data);
}

// Every compression level writes entries that both carriers read back; the
// smallest level stores no more than the fastest.
TEST(ORVASArchiveEntryTypes, CompressionLevelsReadBack) {
    const std::string data = Data(200000);
    const std::uint32_t orvasTypes[] = {archiveEncodeOrvasCode, archiveEncodeOrvasCrypt, archiveEncodeOrvasCrypt32};
    std::map<int, std::uint64_t> stored;
    for (int level : {0, 1, 5, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        EMemoryFile file;
        std::vector<Node> root;
        for (std::uint32_t type : orvasTypes) root.push_back(TypedFile("t" + std::to_string(type), data, type, "k"));
        ASSERT_TRUE(WriteArchive(file, root, level));
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
        for (std::uint32_t type : orvasTypes) {
            const std::string name = "t" + std::to_string(type);
            for (std::uint32_t streaming : {0u, 1u}) {
                const ReadResult r = ReadWith(archive, name.c_str(), "k", streaming);
                EXPECT_EQ(krtErrorSuccess, r.open) << name;
                EXPECT_TRUE(r.data == data) << name << " streaming " << streaming;
                EXPECT_EQ(krtErrorSuccess, r.close) << name;
            }
        }
        stored[level] = file.GetLargeLength();
    }
    EXPECT_LE(stored[9], stored[1]);
}

// An entry encoded beforehand by an EntryEncoder (as a writer encoding on
// several threads does) and stored with WriteEncodedFile gives the archive
// that OpenFile, Write and CloseFile give, byte for byte, every type; the
// entry must be listed with that type and not be a directory.
TEST(ORVASArchiveEntryTypes, EntriesEncodedBeforehandAreStoredAlike) {
    const std::string data = Data(70000);
    std::vector<Node> root;
    for (std::uint32_t type : kTypes) root.push_back(TypedFile("t" + std::to_string(type), data, type, "k"));
    root.push_back(Dir("d", {}));
    auto write = [&](EMemoryFile& file, bool beforehand) {
        ASSERT_EQ(krtErrorSuccess, file.Create(0));
        ArchiveEntryList list;
        ASSERT_TRUE(MakeList(root, list));
        ORVASArchive archive;
        archive.SetCompressionLevel(3);
        archive.SetMultiplierSeed(1700000000);
        ASSERT_EQ(krtErrorSuccess, archive.Open(&file, &list));
        for (const Node& node : root) {
            if (node.directory) continue;
            if (!beforehand) {
                ASSERT_EQ(krtErrorSuccess, archive.OpenFile(node.name.c_str(), "k", 1));
                ASSERT_EQ(data.size(), archive.Write(data.data(), static_cast<std::uint32_t>(data.size())));
                ASSERT_EQ(krtErrorSuccess, archive.CloseFile());
                continue;
            }
            ArchiveEntryInfo info;
            info.encodeType = node.encodeType;
            EMemoryFile stored;
            ASSERT_EQ(krtErrorSuccess, stored.Create(0));
            std::uint64_t seed = 0;
            ASSERT_TRUE(archive.GetEntryMultiplierSeed(archive.GetNextEntryOrdinal(), &seed));
            if (node.encodeType == archiveEncodeRaw) {
                ASSERT_EQ(data.size(), stored.Write(data.data(), static_cast<std::uint32_t>(data.size())));
            } else {
                EntryEncoder encoder;
                ASSERT_EQ(krtErrorSuccess, encoder.Start(info, &stored, "k", 3, &seed));
                ASSERT_EQ(data.size(), encoder.Write(data.data(), static_cast<std::uint32_t>(data.size())));
                ASSERT_EQ(krtErrorSuccess, encoder.Finish(info));
                EXPECT_EQ(data.size(), info.size);
            }
            stored.Seek(0, FromBegin);
            ASSERT_EQ(krtErrorSuccess, archive.WriteEncodedFile(node.name.c_str(), info, &stored));
        }
        // Refused: an unlisted name, a directory, another encode type.
        ArchiveEntryInfo raw;
        EMemoryFile nothing;
        ASSERT_EQ(krtErrorSuccess, nothing.Create(0));
        const std::string crc = "t" + std::to_string(archiveEncodeCrypt32);
        EXPECT_EQ(krtErrorFailed, archive.WriteEncodedFile("missing", raw, &nothing));
        EXPECT_EQ(krtErrorFailed, archive.WriteEncodedFile("d", raw, &nothing));
        EXPECT_EQ(krtErrorFailed, archive.WriteEncodedFile(crc.c_str(), raw, &nothing));
        archive.Close();
        file.Seek(0, FromBegin);
    };
    EMemoryFile direct, beforehand;
    write(direct, false);
    write(beforehand, true);
    EXPECT_TRUE(Contents(direct) == Contents(beforehand));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&beforehand));
    for (const Node& node : root) {
        if (node.directory) continue;
        const ReadResult r = ReadWith(archive, node.name.c_str(), "k", 0);
        EXPECT_EQ(krtErrorSuccess, r.open) << node.name;
        EXPECT_TRUE(r.data == data) << node.name;
    }
}

}  // namespace
