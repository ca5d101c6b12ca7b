// ERegistryKey: one open key of the system registry.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "foundation/string/string.h"
#include "platform/registry.h"

class ERegistryKey : public KRTObject {
    KRT_CLASS(ERegistryKey, KRTObject)

public:
    ERegistryKey() = default;
    ~ERegistryKey() override;
    ERegistryKey(const ERegistryKey&) = delete;
    ERegistryKey& operator=(const ERegistryKey&) = delete;

    // Opens `subkey` below `root` with the access mask; an open key is closed
    // first. 0 on success, 1 on failure (the key is then not open).
    int Open(plat::RegKey root, const char* subkey, std::uint32_t access);
    // Closes the key if it is open; the status of the close (0 when nothing
    // was open). A key whose close failed stays open.
    std::int32_t Close();
    // The named value as 8-bit text up to its first zero byte, whatever its
    // type; a copy of `defaultText` when it cannot be read.
    EString QueryString(const char* name, const char* defaultText);
    // Writes the named value as REG_SZ with its terminating zero. 0 on
    // success, 1 on failure.
    int SetString(const char* name, const char* text);

    bool IsOpen() const { return open_ != 0; }

private:
    plat::RegKey key_ = 0;
    std::int32_t open_ = 0;
};
