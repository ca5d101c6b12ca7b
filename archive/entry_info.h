// ArchiveEntryInfo: one entry of an archive directory in memory, with the
// attribute bits and encode types that give its fields meaning.
#pragma once
#include <cstdint>

// Attribute bits with a meaning here; every other bit is carried unchanged.
enum : std::uint32_t {
    attrDirectory = 0x00000010,  // the entry is a subdirectory
    attrUTF8Name = 0x01000000,   // the stored name is UTF-8 (every written entry has it)
};

// How an entry's "filedata" body holds its bytes. Values are compared whole.
enum : std::uint32_t {
    archiveEncodeRaw = 0x00000000,
    archiveEncodeOrvasCode = 0x80000010,
    archiveEncodeBshfCrypt = 0x40000000,
    archiveEncodeOrvasCrypt = 0xC0000010,
    archiveEncodeCrypt32 = 0x20000000,
    archiveEncodeOrvasCrypt32 = 0xA0000010,
};

// The keyword of an encode type ("raw", "orvas_code", ...); null for a value
// that is none of the six.
const char* ArchiveEncodeTypeName(std::uint32_t encodeType);

// 8 bytes on disk; stored and copied, never interpreted.
struct ArchiveTimeStamp {
    std::uint8_t second;
    std::uint8_t minute;
    std::uint8_t hour;
    std::uint8_t dayOfWeek;  // 0 = Sunday
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
};
static_assert(sizeof(ArchiveTimeStamp) == 8, "a time stamp is 8 bytes on disk");

// A plain record on the ordinary allocator. It owns its extra information and
// its name; copies are deep. Invariants: `extra` is null exactly when
// `extraLength` is 0; `name` is null exactly when `nameLength` is 0, and
// otherwise holds nameLength bytes, the last of them NUL.
struct ArchiveEntryInfo {
    std::uint64_t size = 0;        // decoded length of the entry's content
    std::uint32_t attribute = 0;
    std::uint32_t encodeType = 0;
    std::uint64_t offset = 0;      // of the "filedata" record header, relative to the listing's record body
    ArchiveTimeStamp timeStamp{};
    std::uint32_t extraLength = 0;
    std::uint8_t* extra = nullptr;
    std::uint32_t nameLength = 0;  // including the terminating NUL
    char* name = nullptr;          // 8-bit Shift-JIS

    ArchiveEntryInfo() = default;
    ~ArchiveEntryInfo();
    ArchiveEntryInfo(const ArchiveEntryInfo&) = delete;
    ArchiveEntryInfo& operator=(const ArchiveEntryInfo&) = delete;

    // A deep copy on the ordinary allocator; null when memory runs out.
    ArchiveEntryInfo* Clone() const;
    // Replace the extra information with `length` bytes (zeros when `bytes` is
    // null). False when memory runs out; the old bytes are then kept.
    [[nodiscard]] bool SetExtra(const void* bytes, std::uint32_t length);
    // Replace the name with the first `length` bytes of `text` (cut at a NUL
    // inside them) plus a terminating NUL; an empty text clears it.
    [[nodiscard]] bool SetName(const char* text, std::uint32_t length);
    // The name, or "" when there is none.
    const char* GetName() const { return name ? name : ""; }
    bool IsDirectory() const { return (attribute & attrDirectory) != 0; }
};
