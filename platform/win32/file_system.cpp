// File-system operations on Windows (see platform/file_system.h), in the "W"
// forms of the calls.
#include "platform/file_system.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace plat {

bool PathGetInfo(const char* path, PathInfo* info) {
    *info = PathInfo{};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32::SjisToWide(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        return false;
    }
    // A reparse point (symbolic link, junction, mount point) is reported as
    // what it is, not as what it leads to.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) info->kind = PathKind::Link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) info->kind = PathKind::Directory;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) info->kind = PathKind::Other;
    else info->kind = PathKind::File;
    info->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool PathRename(const char* from, const char* to) {
    return MoveFileExW(win32::SjisToWide(from).c_str(), win32::SjisToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool PathLink(const char* existing, const char* newPath) {
    return CreateHardLinkW(win32::SjisToWide(newPath).c_str(), win32::SjisToWide(existing).c_str(), nullptr) != 0;
}

bool FileDelete(const char* path) {
    const std::wstring wide = win32::SjisToWide(path);
    if (DeleteFileW(wide.c_str())) return true;
    // A read-only file goes too: its attribute is taken off first.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    if (!SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    return DeleteFileW(wide.c_str()) != 0;
}

bool DirectoryCreate(const char* path) { return CreateDirectoryW(win32::SjisToWide(path).c_str(), nullptr) != 0; }

bool DirectoryRemove(const char* path) { return RemoveDirectoryW(win32::SjisToWide(path).c_str()) != 0; }

bool FileFlush(FileHandle handle) { return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0; }

bool FlushFileSystem(const char*) { return true; }  // each file and rename was written through already

bool VolumeFreeSpace(const char* directory, std::uint64_t* bytes) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win32::SjisToWide(directory).c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

}  // namespace plat
