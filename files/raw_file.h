// ERawFile: a file of the operating system as a file object.
//
// Paths are 8-bit Shift-JIS. An open ERawFile holds a system handle, the full
// path name of the file (as the system's full-path call returned it) and the
// index where the file-name part of that path begins. Close keeps the path
// and `attributes`; only Open replaces them.
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"
#include "foundation/status/status.h"
#include "foundation/string/string.h"
#include "platform/file.h"

class ERawFile : public KRTFileObject {
    KRT_CLASS(ERawFile, KRTFileObject)

public:
    ERawFile() = default;
    ~ERawFile() override;

    // Opens `path` with the open-mode flags (closing what was open first).
    // krtErrorFailed for a null or empty path, a drive whose root does not
    // exist (without touching the disk) and any refusal of the system.
    [[nodiscard]] KRTError Open(const char* path, std::uint32_t flags);
    // Closes the handle; harmless when closed.
    void Close();
    bool IsOpen() const { return handle_ != plat::kInvalidFile; }

    // Duplicate: a readable file is opened again by its path and gets a
    // position of its own; otherwise (or when that open is refused) the
    // handle is duplicated and the copy shares the position. Null when
    // neither works or the object cannot be allocated.
    KRTFileObject* Duplicate() override;
    // One system call each; the count the system reports, 0 on failure.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // The 32-bit forms are the low halves of the 64-bit ones. Length and
    // position operations return 0 when the system call fails; a seek to a
    // position before the start fails and does not move.
    std::uint32_t GetLength() override;
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override;
    [[nodiscard]] KRTError SetEndOfFile() override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
    std::uint64_t GetLargePosition() override;
    // Moves to `position` from the start: Ok, or the system's reason (a
    // ReadError with its code when the code names no other). Unlike the
    // seeks above, a failure cannot pass for position 0.
    [[nodiscard]] Status SeekTo(std::uint64_t position);
    // Opens `name` relative to this file's directory (see raw_file.cpp).
    KRTFileObject* OpenRelative(const char16_t* name, std::uint32_t flags) override;

    // The full path name of the file, and where its file-name part begins.
    const EString& GetPath() const { return path_; }
    std::uint32_t GetFileNamePart() const { return fileNamePart_; }
    plat::FileHandle GetHandle() const { return handle_; }

private:
    // Stores the full path name of `path` and its file-name part index.
    void StoreFullPath(const char* path);

    plat::FileHandle handle_ = plat::kInvalidFile;
    EString path_;
    std::uint32_t fileNamePart_ = 0;
};
