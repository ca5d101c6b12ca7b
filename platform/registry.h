// The system registry, with the status codes of the Win32 registry functions.
//
// On POSIX the registry is a plain-text store (see posix/registry_store.h for
// the format and location); keys below HKEY_LOCAL_MACHINE are kept there.
#pragma once
#include <cstdint>

namespace plat {

using RegKey = std::uintptr_t;

// Root keys, with their Win32 values.
constexpr RegKey kHKeyLocalMachine = 0x80000002u;
constexpr RegKey kHKeyCurrentUser = 0x80000001u;

enum : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

enum : std::int32_t {
    kRegSuccess = 0,
    kRegFileNotFound = 2,
    kRegAccessDenied = 5,
    kRegInvalidParameter = 87,
    kRegMoreData = 234,
    kRegBadStore = 1009,  // ERROR_BADDB: the store cannot be read
};

constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Names are 8-bit Shift-JIS, as with the "A" functions of Win32.
std::int32_t RegOpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* key);
std::int32_t RegCloseKey(RegKey key);
// Creates a key (with its class name, which may be null) or opens it when it
// exists; for installers, tools and tests. Deletes a key without subkeys.
std::int32_t RegCreateKey(RegKey root, const char* subkey, const char* className, RegKey* key);
std::int32_t RegDeleteKey(RegKey root, const char* subkey);
// The class name (`className` of `*classLength` bytes; on return the class
// length without the NUL) and the size of the largest value data.
std::int32_t RegQueryInfoKey(RegKey key, char* className, std::uint32_t* classLength,
                             std::uint32_t* maxValueLength);
std::int32_t RegQueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size);
std::int32_t RegSetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                         std::uint32_t size);

}  // namespace plat
