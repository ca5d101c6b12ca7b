// Small file operations of the transaction, on Shift-JIS paths, each
// failure a Status with the system's reason.
#pragma once
#include <cstdint>
#include <string>

#include "codecs/sha256.h"
#include "foundation/status/status.h"
#include "platform/file.h"

namespace patch {

// The reason of the file call that just failed on this thread.
Status LastFileStatus(StatusCode otherwise);

// A file handle closed when it goes.
class FileHandleOwner {
public:
    FileHandleOwner() = default;
    explicit FileHandleOwner(plat::FileHandle handle) : handle_(handle) {}
    ~FileHandleOwner() { Close(); }
    FileHandleOwner(const FileHandleOwner&) = delete;
    FileHandleOwner& operator=(const FileHandleOwner&) = delete;

    bool IsOpen() const { return handle_ != plat::kInvalidFile; }
    plat::FileHandle Get() const { return handle_; }
    // Takes `handle`, closing the one held before.
    void Reset(plat::FileHandle handle) {
        Close();
        handle_ = handle;
    }
    // False when the system reported a failure closing it.
    bool Close();

private:
    plat::FileHandle handle_ = plat::kInvalidFile;
};

// Writes all of `count` bytes; WriteError/NoSpace/... when any fell short.
Status WriteAll(plat::FileHandle handle, const void* bytes, std::uint32_t count);

// Creates a file that must not exist yet, writes `bytes` and starts making
// them durable (FileFlush); the file is removed again on failure.
Status WriteNewFile(const std::string& path, const std::string& bytes);

// The whole content of a file.
Status ReadWholeFile(const std::string& path, std::string* bytes);

// Reads `file` from where it stands to its end through `buffer` (`size`
// bytes), handing each piece to `piece` (bytes, count -> Status); stops at
// the first failure of either.
template <class Piece>
Status ReadToEnd(plat::FileHandle file, unsigned char* buffer, std::uint32_t size, Piece&& piece) {
    for (;;) {
        std::uint32_t moved = 0;
        if (!plat::FileRead(file, buffer, size, &moved)) return LastFileStatus(StatusCode::ReadError);
        if (moved == 0) return {};
        if (Status status = piece(buffer, moved); !status.Ok()) return status;
    }
}

// The SHA-256 and length of `file` from where it stands to its end.
Status HashToEnd(plat::FileHandle file, unsigned char* buffer, std::uint32_t size, MirelCL::Sha256Digest* digest,
                 std::uint64_t* length);

}  // namespace patch
