// The registry functions: the "W" forms of the Win32 registry, with the
// names, class names and string data converted at the boundary (code page
// 932), so that every result is what the "A" forms give on a Japanese
// system, whatever code page the system runs with:
//   - string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are stored as
//     UTF-16 and read back as Shift-JIS, the size counted in Shift-JIS
//     bytes ("1.01" and its NUL are five bytes);
//   - every other type is stored and read as its bytes, unchanged.
#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/text.h"

// The interface's names are also the names of Win32's ANSI/Unicode macros.
#undef RegOpenKey
#undef RegCreateKey
#undef RegDeleteKey
#undef RegQueryInfoKey
#undef RegQueryValue
#undef RegSetValue

namespace plat {

using win32::SjisToWide;
using win32::WideToSjis;

namespace {

// The root constants of the interface carry the 32-bit values; on 64-bit
// Windows the predefined handles are those values sign-extended.
HKEY Handle(RegKey key) {
    if (key == kHKeyLocalMachine) return HKEY_LOCAL_MACHINE;
    if (key == kHKeyCurrentUser) return HKEY_CURRENT_USER;
    return reinterpret_cast<HKEY>(key);
}

// A name for a "W" function: null stays null (the default value, no subkey).
struct WideName {
    explicit WideName(const char* name) : text(SjisToWide(name)), given(name != nullptr) {}
    const wchar_t* get() const { return given ? text.c_str() : nullptr; }
    std::wstring text;
    bool given;
};

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Hands `bytes` to a caller's buffer with the "A" functions' contract: the
// size needed always comes back; a buffer too small gets nothing and
// ERROR_MORE_DATA.
std::int32_t Deliver(const std::string& bytes, std::uint8_t* data, std::uint32_t* size) {
    std::uint32_t needed = static_cast<std::uint32_t>(bytes.size());
    std::int32_t status = ERROR_SUCCESS;
    if (data) {
        if (!size || *size < needed) {
            status = ERROR_MORE_DATA;
        } else if (needed) {
            std::memcpy(data, bytes.data(), needed);
        }
    }
    if (size) *size = needed;
    return status;
}

}  // namespace

std::int32_t RegOpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* key) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(Handle(root), WideName(subkey).get(), 0, access, &opened);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(opened);
    return status;
}

std::int32_t RegCloseKey(RegKey key) { return ::RegCloseKey(Handle(key)); }

std::int32_t RegCreateKey(RegKey root, const char* subkey, const char* className, RegKey* key) {
    HKEY created = nullptr;
    WideName wideClass(className);
    LONG status = RegCreateKeyExW(Handle(root), WideName(subkey).get(), 0, const_cast<wchar_t*>(wideClass.get()),
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(created);
    return status;
}

std::int32_t RegDeleteKey(RegKey root, const char* subkey) {
    return RegDeleteKeyW(Handle(root), WideName(subkey).get());
}

std::int32_t RegQueryInfoKey(RegKey key, char* className, std::uint32_t* classLength,
                             std::uint32_t* maxValueLength) {
    // The whole class name is fetched in UTF-16 (a class name has at most
    // 32767 units), then measured and handed over in Shift-JIS.
    std::vector<wchar_t> wide(257);
    DWORD largest = 0;
    LONG status;
    for (;;) {
        DWORD length = static_cast<DWORD>(wide.size());
        status = RegQueryInfoKeyW(Handle(key), wide.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &largest, nullptr, nullptr);
        // A class name that does not fit is "more data" on Windows and
        // "insufficient buffer" under some other implementations.
        if ((status != ERROR_MORE_DATA && status != ERROR_INSUFFICIENT_BUFFER) || wide.size() > 32768) break;
        wide.resize(length + 1 > wide.size() ? length + 1 : wide.size() * 2);
    }
    if (status != ERROR_SUCCESS) return status;
    wide.back() = 0;
    std::string name = WideToSjis(wide.data());
    if (maxValueLength) *maxValueLength = largest;  // UTF-16 sizes: never less than the Shift-JIS ones
    if (!classLength) return ERROR_SUCCESS;
    std::uint32_t room = *classLength;
    *classLength = static_cast<std::uint32_t>(name.size());
    if (!className) return ERROR_SUCCESS;
    if (name.size() + 1 > room) return ERROR_MORE_DATA;
    std::memcpy(className, name.c_str(), name.size() + 1);
    return ERROR_SUCCESS;
}

std::int32_t RegQueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) {
    WideName wideName(name);
    DWORD valueType = REG_NONE;
    std::vector<BYTE> raw(256);
    LONG status;
    for (int tries = 0;; ++tries) {
        DWORD rawSize = static_cast<DWORD>(raw.size());
        status = RegQueryValueExW(Handle(key), wideName.get(), nullptr, &valueType, raw.data(), &rawSize);
        if (status == ERROR_SUCCESS) {
            raw.resize(rawSize);
            break;
        }
        // The value may grow between two calls: ask again a few times.
        if (status != ERROR_MORE_DATA || tries == 8) return status;
        raw.resize(static_cast<std::size_t>(rawSize) + 2);
    }
    if (type) *type = valueType;
    std::string bytes;
    if (IsStringType(valueType)) {
        // Every unit stored, including the NULs that end the text (or the
        // texts of a REG_MULTI_SZ), converts; an odd last byte is dropped.
        bytes = WideToSjis(std::wstring_view(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2));
    } else {
        bytes.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
    return Deliver(bytes, data, size);
}

std::int32_t RegSetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                         std::uint32_t size) {
    if (IsStringType(type) && data) {
        // All `size` bytes convert, the terminating NUL among them, as the
        // "A" function does it.
        std::wstring wide = SjisToWide(std::string_view(reinterpret_cast<const char*>(data), size));
        return RegSetValueExW(Handle(key), WideName(name).get(), 0, type, reinterpret_cast<const BYTE*>(wide.data()),
                              static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
    }
    return RegSetValueExW(Handle(key), WideName(name).get(), 0, type, data, size);
}

}  // namespace plat
