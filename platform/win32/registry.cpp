// The registry functions: the "A" forms of the Win32 registry.
#include "platform/registry.h"

#include <windows.h>

// The interface's names are also the names of Win32's ANSI/Unicode macros.
#undef RegOpenKey
#undef RegCreateKey
#undef RegDeleteKey
#undef RegQueryInfoKey
#undef RegQueryValue
#undef RegSetValue

namespace plat {

// The root constants of the interface carry the 32-bit values; on 64-bit
// Windows the predefined handles are those values sign-extended.
static HKEY Handle(RegKey key) {
    if (key == kHKeyLocalMachine) return HKEY_LOCAL_MACHINE;
    if (key == kHKeyCurrentUser) return HKEY_CURRENT_USER;
    return reinterpret_cast<HKEY>(key);
}

std::int32_t RegOpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* key) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(Handle(root), subkey, 0, access, &opened);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(opened);
    return status;
}

std::int32_t RegCloseKey(RegKey key) { return ::RegCloseKey(Handle(key)); }

std::int32_t RegCreateKey(RegKey root, const char* subkey, const char* className, RegKey* key) {
    HKEY created = nullptr;
    LONG status = RegCreateKeyExA(Handle(root), subkey, 0, const_cast<char*>(className), REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(created);
    return status;
}

std::int32_t RegDeleteKey(RegKey root, const char* subkey) { return RegDeleteKeyA(Handle(root), subkey); }

std::int32_t RegQueryInfoKey(RegKey key, char* className, std::uint32_t* classLength,
                             std::uint32_t* maxValueLength) {
    DWORD length = classLength ? *classLength : 0;
    DWORD largest = 0;
    LONG status = RegQueryInfoKeyA(Handle(key), className, classLength ? &length : nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, maxValueLength ? &largest : nullptr,
                                   nullptr, nullptr);
    if (classLength) *classLength = length;
    if (maxValueLength) *maxValueLength = largest;
    return status;
}

std::int32_t RegQueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) {
    DWORD valueType = type ? *type : 0;
    DWORD valueSize = size ? *size : 0;
    LONG status = RegQueryValueExA(Handle(key), name, nullptr, type ? &valueType : nullptr, data,
                                   size ? &valueSize : nullptr);
    if (type) *type = valueType;
    if (size) *size = valueSize;
    return status;
}

std::int32_t RegSetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                         std::uint32_t size) {
    return RegSetValueExA(Handle(key), name, 0, type, data, size);
}

}  // namespace plat
