// Operating-system files on Windows: the kernel file calls themselves.
#include "platform/file.h"

#include <windows.h>

namespace plat {

static HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint32_t FileGetDriveType(const char* rootName) { return GetDriveTypeA(rootName); }

std::uint32_t FileSetFailCriticalErrors() { return SetErrorMode(SEM_FAILCRITICALERRORS); }

void FileRestoreErrorMode(std::uint32_t previous) { SetErrorMode(previous); }

FileHandle FileCreate(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return reinterpret_cast<FileHandle>(handle);
}

bool FileClose(FileHandle handle) { return CloseHandle(ToHandle(handle)) != 0; }

bool FileRead(FileHandle handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
    DWORD done = 0;
    BOOL ok = ReadFile(ToHandle(handle), buffer, count, &done, nullptr);
    *moved = ok ? done : 0;
    return ok != 0;
}

bool FileWrite(FileHandle handle, const void* buffer, std::uint32_t count, std::uint32_t* moved) {
    DWORD done = 0;
    BOOL ok = WriteFile(ToHandle(handle), buffer, count, &done, nullptr);
    *moved = ok ? done : 0;
    return ok != 0;
}

std::uint32_t FileGetSize(FileHandle handle, std::uint32_t* high) {
    DWORD upper = *high;
    DWORD low = GetFileSize(ToHandle(handle), &upper);
    *high = upper;
    return low;
}

std::uint32_t FileSetPointer(FileHandle handle, std::int32_t low, std::int32_t* high, int origin) {
    LONG upper = *high;
    DWORD result = SetFilePointer(ToHandle(handle), low, &upper, static_cast<DWORD>(origin));
    *high = upper;
    return result;
}

bool FileSetEnd(FileHandle handle) { return SetEndOfFile(ToHandle(handle)) != 0; }

std::uint32_t FileGetFullPathName(const char* path, std::uint32_t size, char* buffer, char** filePart) {
    LPSTR part = nullptr;
    DWORD result = GetFullPathNameA(path, size, buffer, &part);
    if (filePart) *filePart = part;
    return result;
}

FileHandle FileDuplicate(FileHandle handle) {
    HANDLE process = GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(process, ToHandle(handle), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return kInvalidFile;
    }
    return reinterpret_cast<FileHandle>(copy);
}

std::uint32_t FileGetLastError() { return GetLastError(); }

void FileSetLastError(std::uint32_t error) { SetLastError(error); }

}  // namespace plat
