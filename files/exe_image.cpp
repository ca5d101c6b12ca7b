// EXEImageFileObject: parsing of a PE image's headers and resource directory,
// resource lookup in the image copy, and the read-only window on the
// selected resource's data.
#include "files/exe_image.h"

#include <cstring>
#include <unordered_set>

#include "foundation/heap/heap.h"
#include "foundation/memory/byte_order.h"
#include "foundation/string/string.h"

namespace {

// "有効な PE イメージファイルではありません。"
const char kNotPEImage[] =
    "\x97L\x8C\xF8\x82\xC8 PE \x83" "C\x83\x81\x81[\x83W\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xCD\x82\xA0\x82"
    "\xE8\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// "OpenPEImageFile 関数でイメージファイルが開かれていません。"
const char kNotOpened[] =
    "OpenPEImageFile \x8A\xD6\x90\x94\x82\xC5\x83" "C\x83\x81\x81[\x83W\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8A"
    "J\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// "リソースセクションがありません。"
const char kNoResourceSection[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83Z\x83N\x83V\x83\x87\x83\x93\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x81" "B";
// "リソースタイプが見つかりません。"
const char kTypeNotFound[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83^\x83" "C\x83v\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x81" "B";
// "リソース識別子が見つかりません。"
const char kNameNotFound[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x8E\xAF\x95\xCA\x8Eq\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82"
    "\xF1\x81" "B";
// "言語識別子が見つかりません。"
const char kLanguageNotFound[] =
    "\x8C\xBE\x8C\xEA\x8E\xAF\x95\xCA\x8Eq\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";
// "データエントリが不正です。"
const char kBadDataEntry[] = "\x83" "f\x81[\x83^\x83G\x83\x93\x83g\x83\x8A\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7\x81" "B";
// "リソースデータが見つかりませんでした。"
const char kOutsideImage[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83" "f\x81[\x83^\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x82\xC5\x82\xB5\x82\xBD\x81" "B";

KRTError Message(const char* text) { return reinterpret_cast<KRTError>(text); }

constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kSignatureOffsetField = 0x3C;
// The smallest image that can hold a signature, a file header and a
// standard optional header behind the signature offset.
constexpr std::uint32_t kMinimumTail = 228;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kDirectorySize = 16;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

// Bounds of the directory walk in OpenPEImageFile. A real resource tree has
// at most some thousands of entries; the walk visits every distinct
// directory once per level, and gives up (the image is refused) after this
// many entries, so that a crafted tree of shared subdirectories cannot make
// it run for ever.
constexpr std::uint32_t kWalkEntryBudget = 1u << 16;
// Bytes fetched per read of the underlying file during the walk.
constexpr std::uint32_t kReadAheadSize = 4096;

std::uint16_t Get16(const std::uint8_t* p) { return krtLoad16(p); }
std::uint32_t Get32(const std::uint8_t* p) { return krtLoad32(p); }

// Reads structures of the image at absolute file offsets through one small
// read-ahead block, so that a directory and its entries cost one read of the
// underlying file.
class ImageReader {
public:
    ImageReader(KRTFileObject* file, std::uint32_t length) : file_(file), length_(length) {}

    // Copies `size` bytes at `offset` into `out`; false when they do not lie
    // within the file in full. Bytes outside the block are fetched with read
    // ahead (what follows a directory header is its entries), or exactly
    // (a data entry, which may lie anywhere).
    bool ReadAt(std::uint64_t offset, std::uint32_t size, std::uint8_t* out, bool readAhead = true) {
        if (offset + size > length_) return false;
        if (offset < blockStart_ || offset + size > blockStart_ + blockLength_) {
            if (!readAhead) return ReadExactly(offset, size, out);
            if (!Fill(offset, size)) return false;
        }
        std::memcpy(out, block_ + (offset - blockStart_), size);
        return true;
    }

private:
    bool ReadExactly(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) {
        return file_->SeekLarge(static_cast<std::int64_t>(offset), FromBegin) == offset &&
               file_->Read(out, size) == size;
    }

    bool Fill(std::uint64_t offset, std::uint32_t size) {
        std::uint32_t want = size > kReadAheadSize ? size : kReadAheadSize;
        if (want > length_ - offset) want = static_cast<std::uint32_t>(length_ - offset);
        if (want > sizeof block_) return false;
        blockLength_ = 0;
        if (file_->SeekLarge(static_cast<std::int64_t>(offset), FromBegin) != offset) return false;
        std::uint32_t got = file_->Read(block_, want);
        if (got < size) return false;
        blockStart_ = offset;
        blockLength_ = got;
        return true;
    }

    KRTFileObject* file_;
    std::uint64_t length_;
    std::uint64_t blockStart_ = 0;
    std::uint32_t blockLength_ = 0;
    std::uint8_t block_[kReadAheadSize];
};

// Walks the resource directory tree of a section whose raw data begins at
// `base`, and finds the smallest file offset of any resource's data. A
// structure that cannot be read in full is skipped with everything below it.
class ResourceWalk {
public:
    ResourceWalk(ImageReader& reader, std::uint64_t base, std::uint32_t sectionAddress)
        : reader_(reader), base_(base), sectionAddress_(sectionAddress) {}

    // False when the walk ran over its budget.
    bool Run() {
        Directory(0, 0);
        return !overBudget_;
    }
    bool Found() const { return found_; }
    std::uint64_t Smallest() const { return smallest_; }

private:
    // level 0: types, 1: names, 2: languages (their targets are data entries).
    void Directory(std::uint32_t offset, int level) {
        if (!visited_[level].insert(offset).second) return;  // same subtree, same data
        std::uint8_t header[kDirectorySize];
        if (!reader_.ReadAt(base_ + offset, kDirectorySize, header)) return;
        std::uint32_t count = static_cast<std::uint32_t>(Get16(header + 12)) + Get16(header + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (budget_ == 0) {
                overBudget_ = true;
                return;
            }
            --budget_;
            std::uint8_t entry[kEntrySize];
            std::uint64_t at = base_ + offset + kDirectorySize + static_cast<std::uint64_t>(i) * kEntrySize;
            if (!reader_.ReadAt(at, kEntrySize, entry)) return;  // the rest lies past the end too
            std::uint32_t target = Get32(entry + 4) & ~kHighBit;
            if (level < 2) {
                Directory(target, level + 1);
                if (overBudget_) return;
            } else {
                DataEntry(target);
            }
        }
    }

    void DataEntry(std::uint32_t offset) {
        std::uint8_t entry[kDataEntrySize];
        if (!reader_.ReadAt(base_ + offset, kDataEntrySize, entry, false)) return;
        // Data that would begin before the start of the file is no resource
        // of this image; it cannot be the front of the image copy.
        std::int64_t at = static_cast<std::int64_t>(Get32(entry)) - sectionAddress_ + static_cast<std::int64_t>(base_);
        if (at < 0) return;
        if (!found_ || static_cast<std::uint64_t>(at) < smallest_) smallest_ = static_cast<std::uint64_t>(at);
        found_ = true;
    }

    ImageReader& reader_;
    std::uint64_t base_;
    std::uint32_t sectionAddress_;
    std::unordered_set<std::uint32_t> visited_[3];
    std::uint32_t budget_ = kWalkEntryBudget;
    bool overBudget_ = false;
    bool found_ = false;
    std::uint64_t smallest_ = 0;
};

}  // namespace

EXEImageFileObject::~EXEImageFileObject() { Close(); }

void EXEImageFileObject::Close() {
    if (image_ != nullptr) krtHeapFree(nullptr, image_, 0);
    image_ = nullptr;
    imageSize_ = 0;
    underlying_ = nullptr;
    fileHeader_ = optionalHeader_ = sectionTable_ = 0;
    resourceSection_ = nullptr;
    windowOffset_ = windowSize_ = 0;
}

KRTError EXEImageFileObject::OpenPEImageFile(KRTFileObject* file) {
    Close();
    attributes = OpenRead;
    underlying_ = file;
    if (file == nullptr) return Message(kNotPEImage);
    imageLength_ = file->GetLength();

    // The DOS header is read from the start of the file: every later offset
    // of the image is counted from there.
    std::uint8_t dos[kDosHeaderSize];
    if (file->SeekLarge(0, FromBegin) != 0 || file->Read(dos, kDosHeaderSize) != kDosHeaderSize) {
        return Message(kNotPEImage);
    }
    const std::uint32_t signature = Get32(dos + kSignatureOffsetField);
    if (static_cast<std::uint64_t>(signature) + kMinimumTail > imageLength_) return Message(kNotPEImage);

    ImageReader reader(file, imageLength_);
    std::uint8_t head[4 + kFileHeaderSize];
    if (!reader.ReadAt(signature, sizeof head, head)) return Message(kNotPEImage);
    if (std::memcmp(head, "PE\0\0", 4) != 0) return Message(kNotPEImage);
    const std::uint32_t sectionCount = Get16(head + 4 + 2);
    const std::uint32_t optionalSize = Get16(head + 4 + 16);
    if (sectionCount == 0) return Message(kNotPEImage);
    const std::uint64_t table = static_cast<std::uint64_t>(signature) + 4 + kFileHeaderSize + optionalSize;

    std::uint8_t section[kSectionHeaderSize];
    std::uint64_t sectionAt = 0;
    bool haveSection = false;
    for (std::uint32_t i = 0; i < sectionCount && !haveSection; ++i) {
        sectionAt = table + static_cast<std::uint64_t>(i) * kSectionHeaderSize;
        if (!reader.ReadAt(sectionAt, kSectionHeaderSize, section)) return Message(kNotPEImage);
        haveSection = std::memcmp(section, ".rsrc\0\0\0", 8) == 0;
    }
    if (!haveSection) return Message(kNotPEImage);

    const std::uint32_t sectionAddress = Get32(section + 12);
    const std::uint32_t rawPointer = Get32(section + 20);
    ResourceWalk walk(reader, rawPointer, sectionAddress);
    if (!walk.Run() || !walk.Found()) return Message(kNotPEImage);

    // The image copy must hold every header that is referred to inside it,
    // and must be readable in full.
    const std::uint64_t size = walk.Smallest();
    if (size > imageLength_ || sectionAt + kSectionHeaderSize > size) return Message(kNotPEImage);
    auto* copy = static_cast<std::uint8_t*>(krtHeapAllocate(nullptr, size ? static_cast<std::size_t>(size) : 1, 0));
    if (copy == nullptr) return Message(kNotPEImage);
    if (file->SeekLarge(0, FromBegin) != 0 ||
        file->Read(copy, static_cast<std::uint32_t>(size)) != static_cast<std::uint32_t>(size)) {
        krtHeapFree(nullptr, copy, 0);
        return Message(kNotPEImage);
    }
    image_ = copy;
    imageSize_ = static_cast<std::uint32_t>(size);
    fileHeader_ = signature + 4;
    optionalHeader_ = fileHeader_ + kFileHeaderSize;
    sectionTable_ = static_cast<std::uint32_t>(table);
    resourceSection_ = image_ + sectionAt;
    return krtErrorSuccess;
}

// ---------------------------------------------------------------------------
// Lookup in the image copy

namespace {

enum class Lookup { Found, Missing, Outside };

// The resource section's directory tree as it lies in the image copy.
struct ResourceTree {
    const std::uint8_t* image;
    std::uint32_t imageSize;
    std::uint64_t base;  // file offset of the section's raw data

    bool Holds(std::uint64_t offset, std::uint64_t size) const { return offset + size <= imageSize; }

    // Finds the entry for `key` (a text as UTF-16 units, or an id when
    // `text` is null) in the directory at `directory`; its target, with the
    // high bit removed, goes to `target`.
    Lookup Find(std::uint32_t directory, const char16_t* text, std::uint32_t textLength, std::uint32_t id,
                std::uint32_t* target) const {
        const std::uint64_t at = base + directory;
        if (!Holds(at, kDirectorySize)) return Lookup::Outside;
        const std::uint32_t count = static_cast<std::uint32_t>(Get16(image + at + 12)) + Get16(image + at + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = at + kDirectorySize + static_cast<std::uint64_t>(i) * kEntrySize;
            if (!Holds(entry, kEntrySize)) return Lookup::Outside;
            const std::uint32_t name = Get32(image + entry);
            bool match;
            if (text == nullptr) {
                match = (name & kHighBit) == 0 && name == id;
            } else if ((name & kHighBit) == 0) {
                match = false;
            } else {
                Lookup compared = CompareName(name & ~kHighBit, text, textLength);
                if (compared == Lookup::Outside) return Lookup::Outside;
                match = compared == Lookup::Found;
            }
            if (match) {
                *target = Get32(image + entry + 4) & ~kHighBit;
                return Lookup::Found;
            }
        }
        return Lookup::Missing;
    }

    // The language entry: the first one for language 0, else the first whose
    // id equals `language`.
    Lookup FindLanguage(std::uint32_t directory, std::uint16_t language, std::uint32_t* target) const {
        if (language != 0) return Find(directory, nullptr, 0, language, target);
        const std::uint64_t at = base + directory;
        if (!Holds(at, kDirectorySize)) return Lookup::Outside;
        if (Get16(image + at + 12) == 0 && Get16(image + at + 14) == 0) return Lookup::Missing;
        if (!Holds(at + kDirectorySize, kEntrySize)) return Lookup::Outside;
        *target = Get32(image + at + kDirectorySize + 4) & ~kHighBit;
        return Lookup::Found;
    }

    // Compares the counted name string at `offset` with the text, unit by
    // unit and case-sensitively.
    Lookup CompareName(std::uint32_t offset, const char16_t* text, std::uint32_t textLength) const {
        const std::uint64_t at = base + offset;
        if (!Holds(at, 2)) return Lookup::Outside;
        const std::uint32_t count = Get16(image + at);
        if (!Holds(at + 2, static_cast<std::uint64_t>(count) * 2)) return Lookup::Outside;
        if (count != textLength) return Lookup::Missing;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (Get16(image + at + 2 + 2 * i) != static_cast<std::uint16_t>(text[i])) return Lookup::Missing;
        }
        return Lookup::Found;
    }
};

bool IsId(const char* key) { return reinterpret_cast<std::uintptr_t>(key) < 0x10000; }

}  // namespace

bool EXEImageFileObject::IsMissingResource(KRTError error) {
    return error == Message(kTypeNotFound) || error == Message(kNameNotFound) || error == Message(kLanguageNotFound);
}

KRTError EXEImageFileObject::OpenResource(const char* type, const char* name, std::uint16_t language) {
    if (underlying_ == nullptr) return Message(kNotOpened);
    if (resourceSection_ == nullptr) return Message(kNoResourceSection);
    windowOffset_ = windowSize_ = 0;

    const std::uint32_t sectionAddress = Get32(resourceSection_ + 12);
    const std::uint32_t rawSize = Get32(resourceSection_ + 16);
    const ResourceTree tree{image_, imageSize_, Get32(resourceSection_ + 20)};

    // Texts are compared as UTF-16, converted from the 8-bit form.
    auto find = [&tree](std::uint32_t directory, const char* key, std::uint32_t* target) {
        if (IsId(key)) {
            return tree.Find(directory, nullptr, 0, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)),
                             target);
        }
        EWideString wide(key);
        return tree.Find(directory, wide.GetText() ? wide.GetText() : u"", wide.GetLength(), 0, target);
    };

    std::uint32_t names = 0;
    switch (find(0, type, &names)) {
        case Lookup::Outside: return Message(kOutsideImage);
        case Lookup::Missing: return Message(kTypeNotFound);
        case Lookup::Found: break;
    }
    std::uint32_t languages = 0;
    switch (find(names, name, &languages)) {
        case Lookup::Outside: return Message(kOutsideImage);
        case Lookup::Missing: return Message(kNameNotFound);
        case Lookup::Found: break;
    }
    std::uint32_t data = 0;
    switch (tree.FindLanguage(languages, language, &data)) {
        case Lookup::Outside: return Message(kOutsideImage);
        case Lookup::Missing: return Message(kLanguageNotFound);
        case Lookup::Found: break;
    }
    const std::uint64_t entry = tree.base + data;
    if (!tree.Holds(entry, kDataEntrySize)) return Message(kOutsideImage);
    const std::uint32_t address = Get32(image_ + entry);
    const std::uint32_t size = Get32(image_ + entry + 4);

    // The data must lie within the section's raw data, and the window must be
    // addressable with 32-bit offsets.
    if (address < sectionAddress) return Message(kBadDataEntry);
    const std::uint64_t start = static_cast<std::uint64_t>(address) - sectionAddress;
    if (start + size > rawSize) return Message(kBadDataEntry);
    const std::uint64_t offset = tree.base + start;
    if (offset + size > 0xFFFFFFFFu) return Message(kBadDataEntry);

    windowOffset_ = static_cast<std::uint32_t>(offset);
    windowSize_ = size;
    underlying_->SeekLarge(static_cast<std::int64_t>(offset), FromBegin);
    return krtErrorSuccess;
}

// ---------------------------------------------------------------------------
// The window

KRTFileObject* EXEImageFileObject::Duplicate() { return nullptr; }

std::uint32_t EXEImageFileObject::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EXEImageFileObject::GetLength() { return HasWindow() ? windowSize_ : 0; }

std::uint32_t EXEImageFileObject::GetPosition() {
    if (!HasWindow()) return 0;
    return static_cast<std::uint32_t>(underlying_->GetLargePosition() - windowOffset_);
}

std::uint32_t EXEImageFileObject::Read(void* buffer, std::uint32_t count) {
    if (!HasWindow()) return 0;
    Lock();
    underlying_->Lock();
    const std::uint64_t at = underlying_->GetLargePosition();
    std::uint32_t got = 0;
    // Someone else moved the underlying file outside the window: nothing of
    // the resource lies there.
    if (at >= windowOffset_ && at <= static_cast<std::uint64_t>(windowOffset_) + windowSize_) {
        const std::uint32_t position = static_cast<std::uint32_t>(at - windowOffset_);
        if (count > windowSize_ - position) count = windowSize_ - position;
        got = count ? underlying_->Read(buffer, count) : 0;
    }
    underlying_->Unlock();
    Unlock();
    return got;
}

std::uint32_t EXEImageFileObject::Seek(std::int32_t distance, int origin) {
    if (!HasWindow()) return 0;
    Lock();
    underlying_->Lock();
    std::int64_t target = distance;
    if (origin == FromCurrent) {
        target += static_cast<std::int64_t>(underlying_->GetLargePosition()) - windowOffset_;
    } else if (origin == FromEnd) {
        target += windowSize_;
    }
    if (target < 0) target = 0;
    if (target > windowSize_) target = windowSize_;
    const std::uint64_t reached = underlying_->SeekLarge(windowOffset_ + target, FromBegin);
    underlying_->Unlock();
    Unlock();
    return static_cast<std::uint32_t>(reached - windowOffset_);
}
