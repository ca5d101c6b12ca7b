// ERegistryKey: opening a key, reading and writing its string values.
#include "app/registry_key.h"

#include <cstring>
#include <vector>

ERegistryKey::~ERegistryKey() { Close(); }

int ERegistryKey::Open(plat::RegKey root, const char* subkey, std::uint32_t access) {
    if (open_) Close();
    plat::RegKey opened = 0;
    if (plat::RegOpenKey(root, subkey, access, &opened) != plat::kRegSuccess) return 1;
    key_ = opened;
    open_ = 1;
    return 0;
}

std::int32_t ERegistryKey::Close() {
    if (!open_) return 0;
    std::int32_t status = plat::RegCloseKey(key_);
    if (status == plat::kRegSuccess) open_ = 0;
    return status;
}

EString ERegistryKey::QueryString(const char* name, const char* defaultText) {
    if (!open_) return EString(defaultText);

    // The key's class name is asked for together with the largest value
    // size; a class name longer than the first buffer makes the call fail
    // with "more data", and it is asked again with a buffer that fits the
    // reported length. Some systems report only what the buffer held rather
    // than what is needed, so the buffer keeps growing (doubling, up to the
    // registry's limit for class names) until the class fits.
    constexpr std::uint32_t kLargestClass = 65536;
    std::vector<char> className(257);
    std::uint32_t classLength = 256;
    std::uint32_t largest = 0;
    std::int32_t status = plat::RegQueryInfoKey(key_, className.data(), &classLength, &largest);
    while (status == plat::kRegMoreData && className.size() <= kLargestClass) {
        std::size_t grown = static_cast<std::size_t>(classLength) + 1;
        if (grown <= className.size()) grown = className.size() * 2;
        className.resize(grown);
        classLength = static_cast<std::uint32_t>(className.size());
        status = plat::RegQueryInfoKey(key_, className.data(), &classLength, &largest);
    }
    if (status != plat::kRegSuccess) return EString(defaultText);

    // Two spare zero bytes past the largest value: the text is always cut at
    // a zero byte inside the buffer, whatever the value holds.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(largest) + 2, 0);
    std::uint32_t type = plat::kRegSz;
    std::uint32_t size = largest;
    status = plat::RegQueryValue(key_, name, &type, data.data(), &size);
    if (status != plat::kRegSuccess) return EString(defaultText);
    const char* text = reinterpret_cast<const char*>(data.data());
    return EString(text, static_cast<int>(strnlen(text, data.size())));
}

int ERegistryKey::SetString(const char* name, const char* text) {
    if (!open_ || !text) return 1;
    std::uint32_t size = static_cast<std::uint32_t>(std::strlen(text)) + 1;
    return plat::RegSetValue(key_, name, plat::kRegSz, reinterpret_cast<const std::uint8_t*>(text), size) ==
                   plat::kRegSuccess
               ? 0
               : 1;
}
