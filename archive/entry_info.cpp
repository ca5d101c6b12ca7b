// ArchiveEntryInfo: deep copies and owned buffers of directory entries.
#include "archive/entry_info.h"

#include <cstring>
#include <new>

// Names the encode types and manages the two heap blocks an entry owns. SetExtra and SetName build
// the new block before freeing the old one, so a failed allocation leaves the entry unchanged, and
// Clone makes its deep copy through both.
const char* ArchiveEncodeTypeName(std::uint32_t encodeType) {
    switch (encodeType) {
    case archiveEncodeRaw: return "raw";
    case archiveEncodeOrvasCode: return "orvas_code";
    case archiveEncodeBshfCrypt: return "bshf_crypt";
    case archiveEncodeOrvasCrypt: return "orvas_crypt";
    case archiveEncodeCrypt32: return "crypt32";
    case archiveEncodeOrvasCrypt32: return "orvas_crypt32";
    default: return nullptr;
    }
}

ArchiveEntryInfo::~ArchiveEntryInfo() {
    delete[] extra;
    delete[] name;
}

ArchiveEntryInfo* ArchiveEntryInfo::Clone() const {
    ArchiveEntryInfo* copy = new (std::nothrow) ArchiveEntryInfo;
    if (!copy) return nullptr;
    copy->size = size;
    copy->attribute = attribute;
    copy->encodeType = encodeType;
    copy->offset = offset;
    copy->timeStamp = timeStamp;
    // The copy starts with null pointers, so deleting it is correct whichever of the two calls
    // fails.
    if (!copy->SetExtra(extra, extraLength) || !copy->SetName(name, nameLength)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

bool ArchiveEntryInfo::SetExtra(const void* bytes, std::uint32_t length) {
    std::uint8_t* block = nullptr;
    if (length != 0) {
        block = new (std::nothrow) std::uint8_t[length];
        if (!block) return false;
        if (bytes)
            std::memcpy(block, bytes, length);
        else
            std::memset(block, 0, length);
    }
    // Freed only after the copying, so `bytes` may point into the current block.
    delete[] extra;
    extra = block;
    extraLength = length;
    return true;
}

bool ArchiveEntryInfo::SetName(const char* text, std::uint32_t length) {
    // Counts the text without its NUL, so a length that includes the NUL works too: Clone passes 4
    // for "abc", the scan stops at 3, and nameLength becomes 4 again.
    std::uint32_t used = 0;
    if (text)
        while (used < length && text[used] != '\0') ++used;
    char* block = nullptr;
    if (used != 0) {
        block = new (std::nothrow) char[used + 1];
        if (!block) return false;
        std::memcpy(block, text, used);
        block[used] = '\0';
    }
    delete[] name;
    name = block;
    nameLength = used != 0 ? used + 1 : 0;
    return true;
}
