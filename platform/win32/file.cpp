// Operating-system files on Windows: the kernel file calls themselves, in
// their "W" forms; paths are converted from and to Shift-JIS (code page 932)
// at this boundary, so Japanese names work whatever code page the system
// runs with.
#include "platform/file.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace plat {

// Kernel handles travel through the interface as FileHandle values, and ToHandle turns them back
// for each system call. Sizes and positions are split into a low and a high half. After a failed
// system call the reason is in the calling thread's last error, so FileGetLastError must be called
// before another call replaces it.
static HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint32_t FileGetDriveType(const char* rootName) {
    return rootName ? GetDriveTypeW(win32::SjisToWide(rootName).c_str()) : GetDriveTypeW(nullptr);
}

// Returns the previous mode, which the caller hands to FileRestoreErrorMode. The mode belongs to
// the whole process, not to one thread.
std::uint32_t FileSetFailCriticalErrors() { return SetErrorMode(SEM_FAILCRITICALERRORS); }

void FileRestoreErrorMode(std::uint32_t previous) { SetErrorMode(previous); }

FileHandle FileCreate(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidFile;
    }
    HANDLE handle = CreateFileW(win32::SjisToWide(path).c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return reinterpret_cast<FileHandle>(handle);
}

bool FileClose(FileHandle handle) { return CloseHandle(ToHandle(handle)) != 0; }

bool FileRead(FileHandle handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
    DWORD done = 0;
    // At the end of a disk file the read succeeds with no bytes, so true with `*moved` 0 means the
    // end, not an error.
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
    // A low half of 0xFFFFFFFF can be a real size or a failure; only the last error tells them
    // apart.
    DWORD low = GetFileSize(ToHandle(handle), &upper);
    *high = upper;
    return low;
}

std::uint32_t FileSetPointer(FileHandle handle, std::int32_t low, std::int32_t* high, int origin) {
    // The two halves form one signed 64-bit distance: moving back 10 bytes takes low -10 and high
    // -1, while high 0 would move almost 4 GiB forward.
    LONG upper = *high;
    DWORD result = SetFilePointer(ToHandle(handle), low, &upper, static_cast<DWORD>(origin));
    *high = upper;
    return result;
}

// Cuts or extends the file at its current position, so FileSetPointer comes first.
bool FileSetEnd(FileHandle handle) { return SetEndOfFile(ToHandle(handle)) != 0; }

std::uint32_t FileGetFullPathName(const char* path, std::uint32_t size, char* buffer, char** filePart) {
    if (filePart) *filePart = nullptr;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring widePath = win32::SjisToWide(path);
    std::vector<wchar_t> full(MAX_PATH + 1);
    LPWSTR part = nullptr;
    DWORD length = 0;
    for (;;) {
        length = GetFullPathNameW(widePath.c_str(), static_cast<DWORD>(full.size()), full.data(), &part);
        if (length == 0) return 0;
        if (length < full.size()) break;
        // A path of 300 units first returns 301; the buffer grows to 302, and the second pass
        // returns 300 and leaves the loop.
        full.resize(length + 1);  // `length` is the size needed, its NUL included
    }
    std::string text = win32::WideToSjis(std::wstring_view(full.data(), length));
    // The "A" contract: the length without the NUL when it fits, else the
    // size needed with the NUL.
    if (!buffer || text.size() + 1 > size) return static_cast<std::uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (filePart && part) {
        // `part` counts UTF-16 units, but a Shift-JIS character may take two bytes, so the prefix
        // is converted to measure it: a prefix of 5 units with one kanji gives offset 6.
        std::size_t offset = win32::WideToSjis(std::wstring_view(full.data(), part - full.data())).size();
        *filePart = buffer + offset;
    }
    return static_cast<std::uint32_t>(text.size());
}

FileHandle FileDuplicate(FileHandle handle) {
    HANDLE process = GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    // The copy is inheritable by child processes, shares the file position with the original and
    // needs its own FileClose.
    if (!DuplicateHandle(process, ToHandle(handle), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return kInvalidFile;
    }
    return reinterpret_cast<FileHandle>(copy);
}

std::uint32_t FileGetLastError() { return GetLastError(); }

void FileSetLastError(std::uint32_t error) { SetLastError(error); }

}  // namespace plat
