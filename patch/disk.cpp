// Small file operations of the transaction.
#include "patch/disk.h"

#include "platform/file_system.h"

namespace patch {

// Wraps the platform's file calls so that a failure comes back as a Status holding the system's
// own error code. LastFileStatus has to run straight after the failed call, before another file
// call can replace that code, and the functions here keep to that order. Reading goes through
// ReadToEnd, to which ReadWholeFile and HashToEnd each pass a lambda that takes the pieces.
Status LastFileStatus(StatusCode otherwise) { return StatusFromSystemError(plat::FileGetLastError(), otherwise); }

bool FileHandleOwner::Close() {
    if (handle_ == plat::kInvalidFile) return true;
    const bool closed = plat::FileClose(handle_);
    handle_ = plat::kInvalidFile;
    return closed;
}

Status WriteAll(plat::FileHandle handle, const void* bytes, std::uint32_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        std::uint32_t moved = 0;
        if (!plat::FileWrite(handle, at, count, &moved)) return LastFileStatus(StatusCode::WriteError);
        // A write that succeeds but moves nothing is treated as a full disk; without this the loop
        // would not end.
        if (moved == 0) return {StatusCode::NoSpace, plat::kFileErrorDiskFull};
        at += moved;
        count -= moved;
    }
    return {};
}

Status WriteNewFile(const std::string& path, const std::string& bytes) {
    FileHandleOwner file(plat::FileCreate(path.c_str(), plat::kFileGenericWrite, 0, plat::kFileCreateNew));
    // With create-new an existing file makes the open fail, and returning here keeps the delete
    // below away from a file this call did not make.
    if (!file.IsOpen()) return LastFileStatus(StatusCode::WriteError);
    Status status = WriteAll(file.Get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (status.Ok() && !plat::FileFlush(file.Get())) status = LastFileStatus(StatusCode::WriteError);
    if (!file.Close() && status.Ok()) status = LastFileStatus(StatusCode::WriteError);
    if (!status.Ok()) (void)plat::FileDelete(path.c_str());
    return status;
}

Status ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    FileHandleOwner file(plat::FileCreate(path.c_str(), plat::kFileGenericRead, plat::kFileShareRead,
                                          plat::kFileOpenExisting));
    if (!file.IsOpen()) return LastFileStatus(StatusCode::ReadError);
    unsigned char buffer[65536];
    return ReadToEnd(file.Get(), buffer, sizeof buffer, [&](const unsigned char* piece, std::uint32_t count) {
        bytes->append(reinterpret_cast<const char*>(piece), count);
        return Status();
    });
}

Status HashToEnd(plat::FileHandle file, unsigned char* buffer, std::uint32_t size, MirelCL::Sha256Digest* digest,
                 std::uint64_t* length) {
    MirelCL::Sha256 hash;
    *length = 0;
    // The digest is finished even when a read fails and then covers just the bytes read so far, so
    // the status has to be checked before it is used.
    const Status status = ReadToEnd(file, buffer, size, [&](const unsigned char* piece, std::uint32_t count) {
        hash.Update(piece, count);
        *length += count;
        return Status();
    });
    *digest = hash.Finish();
    return status;
}

}  // namespace patch
