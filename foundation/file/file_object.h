// KRTFileObject: the abstract seekable byte stream through which all input and
// output of the system goes.
//
// Virtual slots after those of KRTObject, in this order and never reordered:
//   5 Duplicate  6 Read  7 Write  8 GetLength  9 Seek  10 GetPosition
//   11 SetEndOfFile  12 GetLargeLength  13 SeekLarge  14 GetLargePosition
//   15 OpenRelative
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "platform/lock.h"

// Open-mode flags: the flags argument of ERawFile::Open and the value of
// `attributes`. Other bits are kept in `attributes` and otherwise ignored.
enum : std::uint32_t {
    OpenCreate = 0x01,      // create, replacing any existing file
    OpenRead = 0x02,
    OpenWrite = 0x04,
    OpenShareRead = 0x10,   // others may read meanwhile
    OpenShareWrite = 0x20,  // others may write meanwhile
};

// Seek origins, equal to the Win32 values.
enum : int {
    FromBegin = 0,
    FromCurrent = 1,
    FromEnd = 2,
};

class KRTFileObject : public KRTObject {
    KRT_CLASS(KRTFileObject, KRTObject)

public:
    KRTFileObject() = default;
    ~KRTFileObject() override = default;

    virtual KRTFileObject* Duplicate() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t GetLength() = 0;
    virtual std::uint32_t Seek(std::int32_t distance, int origin) = 0;
    virtual std::uint32_t GetPosition() = 0;
    [[nodiscard]] virtual KRTError SetEndOfFile() { return krtErrorFailed; }
    virtual std::uint64_t GetLargeLength() { return GetLength(); }
    virtual std::uint64_t SeekLarge(std::int64_t distance, int origin) {
        return Seek(static_cast<std::int32_t>(distance), origin);
    }
    virtual std::uint64_t GetLargePosition() { return GetPosition(); }
    virtual KRTFileObject* OpenRelative(const char16_t* name, std::uint32_t flags) { return nullptr; }

    // The object's re-entrant lock.
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }

    // The open-mode flags the object was opened with; 0 when nothing is open.
    std::uint32_t attributes = 0;

private:
    plat::RecursiveLock lock_;
};

// Holds a file object's lock for the lifetime of a scope.
class KRTFileLock {
public:
    explicit KRTFileLock(KRTFileObject& file) : file_(file) { file_.Lock(); }
    ~KRTFileLock() { file_.Unlock(); }
    KRTFileLock(const KRTFileLock&) = delete;
    KRTFileLock& operator=(const KRTFileLock&) = delete;

private:
    KRTFileObject& file_;
};
