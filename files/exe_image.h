// EXEImageFileObject: a read-only file object over one resource of a Windows
// executable (a PE image), found by the program's own reading of the image's
// headers and resource directory rather than by the system's resource loader.
//
// Use: OpenPEImageFile(file) parses the headers and the resource directory
// tree of the image in `file`; OpenResource(type, name, language) selects one
// resource; from then on Read, Seek, GetPosition and GetLength work within
// exactly that resource's bytes, reading through `file`'s own position.
//
// PE structures read (little-endian, offsets within each structure):
//   DOS header (64 bytes at 0)   0x3C: u32 file offset of the signature
//   signature (4 bytes)          "PE\0\0"
//   COFF file header (20 bytes)  2: u16 number of sections; 16: u16 size of
//                                the optional header
//   section header (40 bytes)    0: name[8]; 12: u32 virtual address;
//                                16: u32 size of raw data; 20: u32 pointer to
//                                raw data
//   resource directory (16)      12: u16 named entries; 14: u16 id entries;
//                                the 8-byte entries follow
//   directory entry (8 bytes)    0: u32 name (high bit: offset of a name
//                                string, else an id); 4: u32 target (high
//                                bit: offset of a subdirectory, else of a
//                                data entry); offsets relative to the
//                                resource section's raw data
//   name string                  u16 count of UTF-16 units, then the units
//   data entry (16 bytes)        0: u32 virtual address; 4: u32 size
//
// Invariants once OpenPEImageFile succeeded:
//   imageSize = smallest file offset of any resource's data
//            <= the image length,
//   the signature, file header, optional header and the section table up to
//   and including the ".rsrc" header lie within the image copy,
//   the image copy holds the file's bytes [0, imageSize).
// Every structure that OpenResource reads is checked against imageSize
// before it is read.
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"

class EXEImageFileObject : public KRTFileObject {
    KRT_CLASS(EXEImageFileObject, KRTFileObject)

public:
    EXEImageFileObject() = default;
    ~EXEImageFileObject() override;
    EXEImageFileObject(const EXEImageFileObject&) = delete;
    EXEImageFileObject& operator=(const EXEImageFileObject&) = delete;

    // A numeric type or name, passed in place of a text to OpenResource: any
    // value below 0x10000 is taken as an id.
    static const char* ResourceId(std::uint16_t id) {
        return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
    }

    // Parses the image in `file` (opened for reading). Success or the message
    // "有効な PE イメージファイルではありません。"; after a failure `file`
    // stays remembered and `attributes` is OpenRead, but no resource can be
    // selected.
    [[nodiscard]] KRTError OpenPEImageFile(KRTFileObject* file);

    // Selects the resource of `type` and `name` (Shift-JIS texts, compared
    // case-sensitively, or ResourceId values) in `language` (0: the first
    // language listed). Seeks `file` to the resource's first byte.
    [[nodiscard]] KRTError OpenResource(const char* type, const char* name, std::uint16_t language);

    // True for the errors of OpenResource that say the image lacks the
    // resource (its type, name or language), as opposed to a damaged image.
    static bool IsMissingResource(KRTError error);

    // Frees the image copy and forgets the file, the headers and the window.
    void Close();

    KRTFileObject* Duplicate() override;  // always null: not supported
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;  // always 0
    std::uint32_t GetLength() override;
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override;

    // Slot 16: an operation of five arguments that has no use in this system;
    // returns 0 and does nothing.
    virtual std::uint32_t Reserved(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                   std::uintptr_t) {
        return 0;
    }

    // The window of the selected resource: its file offset and size, 0 and 0
    // when none is selected.
    std::uint32_t GetWindowOffset() const { return windowOffset_; }

private:
    bool HasWindow() const { return underlying_ != nullptr && (windowOffset_ != 0 || windowSize_ != 0); }

    KRTFileObject* underlying_ = nullptr;  // not owned
    std::uint32_t imageLength_ = 0;        // underlying GetLength at open
    std::uint8_t* image_ = nullptr;        // global heap block of imageSize_ bytes
    std::uint32_t imageSize_ = 0;
    // Offsets of the headers within the image copy; valid while image_ is set.
    std::uint32_t fileHeader_ = 0;
    std::uint32_t optionalHeader_ = 0;
    std::uint32_t sectionTable_ = 0;
    const std::uint8_t* resourceSection_ = nullptr;  // the ".rsrc" section header
    std::uint32_t windowOffset_ = 0;
    std::uint32_t windowSize_ = 0;
};
