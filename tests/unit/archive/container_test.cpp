// Tests of NVCFile: header, record stack, relative transfers, creation and
// duplicates, and damaged record lengths.
#include "archive/container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/raw_file.h"
#include "tests/unit/support/archive/archive_fixture.h"

using namespace archive_test;

namespace {

std::string lastTrace;
void RecordTrace(const char* text) { lastTrace = text; }

// Installs a trace hook that keeps the last text, for one test.
struct TraceCapture {
    TraceCapture() {
        lastTrace.clear();
        previous = NVCSetTraceHook(RecordTrace);
    }
    ~TraceCapture() { NVCSetTraceHook(previous); }
    NVCTraceHook previous;
};

// "ファイルヘッダの読み込みに失敗しました。\n"
const char kReadFailed[] =
    "\x83t\x83@\x83" "C\x83\x8B\x83w\x83" "b\x83_\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94s"
    "\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B\n";
// "不正なファイルヘッダです。\n"
const char kInvalid[] = "\x95s\x90\xB3\x82\xC8\x83t\x83@\x83" "C\x83\x8B\x83w\x83" "b\x83_\x82\xC5\x82\xB7\x81" "B\n";

Bytes Filler(std::size_t n, std::uint8_t first = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(NVCFile, InitFileHeaderDescriptions) {
    struct Case {
        std::uint32_t fileId;
        const char* description;
        std::string expected;
    } cases[] = {
        {0x02000400, nullptr, "ORVAS-Archive file"},
        {0x03000100, nullptr, "Ondri Rasterized Image format"},
        {0x03001100, nullptr, "TXG-3D surface attribute file"},
        {0x03001200, nullptr, "TXG-3D model object file"},
        {0x12345678, nullptr, "undefined NVC file"},
        {0x02000400, "short", "short"},
        // 50 characters: only the first 41 are kept, into the root header area.
        {0x02000400, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmno"},
    };
    for (const Case& c : cases) {
        NVCFileHeader header;
        std::memset(&header, 0xCC, sizeof header);
        NVCFile::InitFileHeader(&header, c.fileId, c.description);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
        EXPECT_EQ(0, std::memcmp(bytes, "Ondri\x1A\0\0", 8));
        EXPECT_EQ(c.fileId, header.fileId);
        EXPECT_EQ(0u, header.reserved);
        const std::string text(reinterpret_cast<const char*>(bytes + 16));
        EXPECT_EQ(c.expected, text);
        for (std::size_t i = 16 + text.size(); i < 64; ++i) EXPECT_EQ(0, bytes[i]) << "byte " << i;
    }
}

TEST(NVCFile, OpenRejectsDamagedHeaders) {
    const Bytes good = Container(Filler(16));
    Bytes reserved = good;
    reserved[12] = 1;
    Bytes magic = good;
    magic[5] = 0x1B;
    Bytes lastMagic = good;
    lastMagic[7] = 1;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* trace;
    } cases[] = {
        {"40 bytes", Bytes(good.begin(), good.begin() + 40), kReadFailed},
        {"empty", Bytes(), kReadFailed},
        {"reserved word 1", reserved, kInvalid},
        {"byte 5 not 0x1A", magic, kInvalid},
        {"byte 7 not 0", lastMagic, kInvalid},
    };
    for (const Case& c : cases) {
        TraceCapture capture;
        EMemoryFile file;
        ASSERT_TRUE(Load(file, c.bytes));
        NVCFile container;
        EXPECT_EQ(krtErrorFailed, container.Open(&file)) << c.what;
        EXPECT_EQ(std::string(c.trace), lastTrace) << c.what;
        EXPECT_EQ(0u, container.GetRecordDepth()) << c.what;
        // A container that failed to open refuses every transfer.
        std::uint8_t byte;
        EXPECT_EQ(0u, container.Read(&byte, 1)) << c.what;
        EXPECT_EQ(krtErrorFailed, container.DescendRecord(nullptr)) << c.what;
    }
}

TEST(NVCFile, RootRecordRunsToTheEndOfTheFile) {
    Bytes bytes = Container(Filler(936));
    // The stored root length is not used when reading.
    bytes[56] = 5;
    EMemoryFile file;
    ASSERT_TRUE(Load(file, bytes));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));
    EXPECT_EQ(936u, container.GetLargeLength());
    EXPECT_EQ(0u, container.GetLargePosition());
    // Read mode: the copied attributes lose OpenCreate.
    EXPECT_EQ(std::uint32_t{OpenRead | OpenWrite}, container.attributes);
}

TEST(NVCFile, DescendRecordFindsRecordsById) {
    const Bytes body = Join({Record("DirEntry", Filler(10)), Record("filedata", Filler(20, 100)),
                             Record("filedata", Filler(5, 200))});
    EMemoryFile file;
    ASSERT_TRUE(Load(file, Container(body)));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));

    // By id: the "DirEntry" body is skipped.
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord("filedata"));
    EXPECT_EQ(2u, container.GetRecordDepth());
    EXPECT_EQ(0, std::memcmp(container.GetRecordId(), "filedata", 8));
    EXPECT_EQ(20u, container.GetLargeLength());
    std::uint8_t byte = 0;
    EXPECT_EQ(1u, container.Read(&byte, 1));
    EXPECT_EQ(100, byte);
    // Ascending puts the position just past the body, in the root record.
    EXPECT_EQ(krtErrorSuccess, container.AscendRecord());
    EXPECT_EQ(1u, container.GetRecordDepth());
    EXPECT_EQ(26u + 36u, container.GetLargePosition());

    // With null the next record is entered whatever its id.
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord(nullptr));
    EXPECT_EQ(5u, container.GetLargeLength());
    EXPECT_EQ(1u, container.Read(&byte, 1));
    EXPECT_EQ(200, byte);
    EXPECT_EQ(krtErrorSuccess, container.AscendRecord());

    // An id that no record has: the search ends at the end of the root.
    container.Seek(0, FromBegin);
    EXPECT_EQ(krtErrorFailed, container.DescendRecord("nothing!"));
    EXPECT_EQ(1u, container.GetRecordDepth());
}

TEST(NVCFile, ReadsAndSeeksStayInsideTheRecord) {
    const Bytes body = Join({Record("filedata", Filler(100)), Record("trailer!", Filler(50, 0xA0))});
    EMemoryFile file;
    ASSERT_TRUE(Load(file, Container(body)));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord(nullptr));

    std::uint8_t buffer[64];
    EXPECT_EQ(90u, container.Seek(90, FromBegin));
    EXPECT_EQ(10u, container.Read(buffer, 50));
    EXPECT_EQ(99, buffer[9]);
    EXPECT_EQ(0u, container.Read(buffer, 50));
    // A reading seek stops at the end of the record, and never goes back
    // before its start.
    EXPECT_EQ(100u, container.Seek(150, FromBegin));
    EXPECT_EQ(100u, container.Seek(7, FromEnd));
    EXPECT_EQ(0u, container.Seek(-5, FromBegin));
    EXPECT_EQ(0u, container.SeekLarge(-1000, FromCurrent));
    EXPECT_EQ(95u, container.Seek(-5, FromEnd));
    EXPECT_EQ(97u, container.Seek(2, FromCurrent));
    // A write inside a record that is read is cut at the record's end.
    EXPECT_EQ(3u, container.Write(buffer, 10));
    EXPECT_EQ(100u, container.GetLargePosition());
}

TEST(NVCFile, LengthAllOnesRunsToTheEndOfTheFile) {
    const Bytes body = Join({Record("first!!!", Filler(4)), Record("filedata", Filler(30), ~std::uint64_t{0})});
    EMemoryFile file;
    ASSERT_TRUE(Load(file, Container(body)));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord("filedata"));
    EXPECT_EQ(30u, container.GetLargeLength());
    EXPECT_FALSE(container.IsRecordCut());  // all ones claims no length
    EXPECT_EQ(krtErrorSuccess, container.AscendRecord());
    // Skipped while searching, such a record ends the search.
    container.Seek(20, FromBegin);
    EXPECT_EQ(krtErrorFailed, container.DescendRecord("other!!!"));
}

// Damaged lengths never let a record reach outside the one that holds it,
// and never make a search go backwards or loop.
TEST(NVCFile, DamagedRecordLengthsAreContained) {
    struct Case {
        const char* what;
        std::uint64_t innerLength;
    } cases[] = {
        {"past the end", 1000},
        {"just past the end", 41},
        {"top bit set", 0x8000000000000000ull},
        {"low word negative", 0xFFFFFFF0ull},
        {"over 4 GiB", 0x100000010ull},
    };
    for (const Case& c : cases) {
        // outer (56 bytes of body) holds inner, which claims innerLength; a
        // sibling record follows outer.
        const Bytes outer = Record("outer!!!", Join({Record("inner!!!", Filler(40), c.innerLength)}));
        const Bytes body = Join({outer, Record("sibling!", Filler(8, 0xEE))});
        EMemoryFile file;
        ASSERT_TRUE(Load(file, Container(body)));
        NVCFile container;
        ASSERT_EQ(krtErrorSuccess, container.Open(&file));
        ASSERT_EQ(krtErrorSuccess, container.DescendRecord("outer!!!"));
        EXPECT_FALSE(container.IsRecordCut()) << c.what;
        ASSERT_EQ(krtErrorSuccess, container.DescendRecord(nullptr)) << c.what;
        EXPECT_EQ(40u, container.GetLargeLength()) << c.what;
        EXPECT_TRUE(container.IsRecordCut()) << c.what;
        std::uint8_t buffer[64];
        EXPECT_EQ(40u, container.Read(buffer, sizeof buffer)) << c.what;
        EXPECT_EQ(krtErrorSuccess, container.AscendRecord());
        // Skipping the damaged body ends the search inside "outer".
        container.Seek(0, FromBegin);
        EXPECT_EQ(krtErrorFailed, container.DescendRecord("sibling!")) << c.what;
        EXPECT_EQ(krtErrorSuccess, container.AscendRecord());
        EXPECT_EQ(krtErrorSuccess, container.DescendRecord("sibling!")) << c.what;
    }
}

TEST(NVCFile, CreatingWritesRecordLengthsBack) {
    EMemoryFile file;
    ASSERT_EQ(krtErrorSuccess, file.Create(0));
    {
        NVCFileHeader header;
        NVCFile::InitFileHeader(&header, nvcFileArchive, nullptr);
        NVCFile container;
        ASSERT_EQ(krtErrorSuccess, container.Open(&file, &header));
        EXPECT_TRUE(container.attributes & OpenCreate);
        ASSERT_EQ(krtErrorSuccess, container.DescendRecord("filedata"));
        const Bytes data = Filler(100);
        EXPECT_EQ(100u, container.Write(data.data(), 100));
        // The recorded length follows the writes only at a seek.
        EXPECT_EQ(0u, container.GetLargeLength());
        EXPECT_EQ(100u, container.GetLargePosition());
        EXPECT_EQ(krtErrorSuccess, container.AscendRecord());
        container.Close();
    }
    const Bytes bytes = Contents(file);
    ASSERT_EQ(64u + 16u + 100u, bytes.size());
    EXPECT_EQ("ORVAS-Archive file", std::string(reinterpret_cast<const char*>(bytes.data() + 16)));
    EXPECT_EQ(0u, GetU64(bytes, 48));
    EXPECT_EQ(116u, GetU64(bytes, 56));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 64, "filedata", 8));
    EXPECT_EQ(100u, GetU64(bytes, 72));
}

TEST(NVCFile, WritingSeeksGrowTheRecord) {
    EMemoryFile file;
    ASSERT_EQ(krtErrorSuccess, file.Create(0));
    NVCFileHeader header;
    NVCFile::InitFileHeader(&header, 0, nullptr);
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file, &header));
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord("filedata"));
    EXPECT_EQ(10u, container.Write("0123456789", 10));
    // Seeking brings the length up to date; past the end it extends it.
    EXPECT_EQ(4u, container.Seek(4, FromBegin));
    EXPECT_EQ(10u, container.GetLargeLength());
    EXPECT_EQ(25u, container.Seek(15, FromEnd));
    EXPECT_EQ(25u, container.GetLargeLength());
    // SetEndOfFile cuts the record at the position.
    container.Seek(6, FromBegin);
    EXPECT_EQ(krtErrorSuccess, container.SetEndOfFile());
    EXPECT_EQ(6u, container.GetLargeLength());
    EXPECT_EQ(krtErrorFailed, container.DescendRecord(nullptr));  // writing needs an id
    container.Close();
    const Bytes bytes = Contents(file);
    EXPECT_EQ(6u, GetU64(bytes, 72));
    EXPECT_EQ(22u, GetU64(bytes, 56));
}

TEST(NVCFile, DuplicateKeepsRecordAndPositionIndependently) {
    const Bytes body = Join({Record("DirEntry", Filler(8)), Record("filedata", Filler(64, 10))});
    const std::string path = testing::TempDir() + "nvc_duplicate.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    const Bytes bytes = Container(body);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);

    ERawFile raw;
    ASSERT_EQ(krtErrorSuccess, raw.Open(path.c_str(), OpenRead | OpenShareRead));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&raw));
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord("filedata"));
    container.Seek(5, FromBegin);

    KRTFileObject* copy = container.Duplicate();
    ASSERT_NE(nullptr, copy);
    NVCFile* view = krtDynamicCast<NVCFile>(copy);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(2u, view->GetRecordDepth());
    EXPECT_EQ(64u, view->GetLargeLength());
    EXPECT_EQ(5u, view->GetLargePosition());
    std::uint8_t buffer[10];
    EXPECT_EQ(10u, view->Read(buffer, 10));
    EXPECT_EQ(15, buffer[0]);
    EXPECT_EQ(5u, container.GetLargePosition());
    EXPECT_EQ(1u, container.Read(buffer, 1));
    EXPECT_EQ(15, buffer[0]);
    delete copy;  // closes the duplicate of the raw file it owns
    // The original is untouched by the copy's close.
    EXPECT_EQ(6u, container.GetLargePosition());
    container.Close();
    raw.Close();
    std::remove(path.c_str());
}

// A memory file that, like the executable-resource view, cannot be copied.
class UncopyableFile : public EMemoryFile {
public:
    KRTFileObject* Duplicate() override { return nullptr; }
};

TEST(NVCFile, DuplicateFailsWhenTheUnderlyingObjectCannotBeCopied) {
    NVCFile closed;
    EXPECT_EQ(nullptr, closed.Duplicate());
    UncopyableFile file;
    ASSERT_TRUE(Load(file, Container(Record("filedata", Filler(4)))));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));
    EXPECT_EQ(nullptr, container.Duplicate());
}

// A container that is read keeps track of where it left the underlying
// object; after someone else moved it, ForgetUnderlyingPosition makes the
// container follow.
TEST(NVCFile, ForgottenPositionIsAskedAgain) {
    EMemoryFile file;
    ASSERT_TRUE(Load(file, Container(Record("filedata", Filler(100)))));
    NVCFile container;
    ASSERT_EQ(krtErrorSuccess, container.Open(&file));
    ASSERT_EQ(krtErrorSuccess, container.DescendRecord(nullptr));
    std::uint8_t buffer[8];
    EXPECT_EQ(8u, container.Read(buffer, 8));
    EXPECT_EQ(8u, container.GetLargePosition());
    file.Seek(64 + 16 + 95, FromBegin);  // moved behind the container's back
    container.ForgetUnderlyingPosition();
    EXPECT_EQ(95u, container.GetLargePosition());
    EXPECT_EQ(5u, container.Read(buffer, 8));
    EXPECT_EQ(99, buffer[4]);
}
