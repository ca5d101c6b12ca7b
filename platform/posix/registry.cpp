// The registry functions of the POSIX port, on the plain-text store.
//
// Every call reads the store afresh, so a person editing the file between two
// calls is seen; a write rewrites it whole and atomically. An open key is a
// remembered path. Asking for write access (KEY_SET_VALUE or
// KEY_CREATE_SUB_KEY) on a store whose file or directory we may not write
// fails with kRegAccessDenied, as opening the machine-wide key for all access
// fails for a user without the right on Windows.
#include "platform/registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/registry_store.h"

namespace plat {

namespace {

using posix::RegistryKey;
using posix::RegistryStore;
using posix::RegistryValue;

// Holds the path as text and no pointer into a store, because each call's store is a local that
// dies with the call. The key is looked up again by path every time, so one removed in the
// meantime gives kRegFileNotFound.
struct OpenKey {
    std::string path;
};

// The access bits that count as a wish to write; RegOpenKey ignores the others.
constexpr std::uint32_t kKeySetValue = 0x0002, kKeyCreateSubKey = 0x0004;

// Loads the store; on a malformed store says why on standard error.
bool LoadStore(RegistryStore& store, std::string& fileName) {
    fileName = RegistryStore::DefaultPath();
    std::string error;
    if (store.Load(fileName, error)) return true;
    std::fprintf(stderr, "registry store %s\n", error.c_str());
    return false;
}

// An open key is the address of its OpenKey; the predefined roots are
// exactly their constants (a heap address may have any bit set).
bool IsRoot(RegKey key) { return key == kHKeyLocalMachine || key == kHKeyCurrentUser; }

// Turns a handle into the path that subkeys are appended to. Any value that is neither zero nor a
// predefined root is dereferenced, so it must come from RegOpenKey or RegCreateKey and not have
// been closed yet.
bool RootPath(RegKey root, std::string& path) {
    if (root == kHKeyLocalMachine) path = "HKEY_LOCAL_MACHINE";
    else if (root == kHKeyCurrentUser) path = "HKEY_CURRENT_USER";
    else if (root != 0) path = reinterpret_cast<OpenKey*>(root)->path;
    else return false;
    return true;
}

// Tests the file itself, or its directory when the file does not exist yet and a save would have
// to create it. For "conf/store" that directory is "conf"; for a bare "store" it is empty and "."
// is tested.
bool Writable(const std::string& fileName) {
    if (access(fileName.c_str(), W_OK) == 0) return true;
    // Only a missing file leads on to the directory test; any other error counts as not writable.
    if (errno != ENOENT) return false;
    std::string dir = fileName.substr(0, fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/'));
    return access(dir.empty() ? "." : dir.c_str(), W_OK) == 0;
}

// The result points into the caller's store and must not outlive it. Predefined roots give null,
// so the value functions answer kRegFileNotFound for them.
RegistryKey* Find(RegistryStore& store, RegKey key) {
    if (key == 0 || IsRoot(key)) return nullptr;
    return store.FindKey(reinterpret_cast<OpenKey*>(key)->path);
}

}  // namespace

// Opens an existing key and never adds one. The output handle is written only on success and must
// later go to RegCloseKey.
std::int32_t RegOpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* key) {
    if (!key) return kRegInvalidParameter;
    std::string path;
    if (!RootPath(root, path)) return kRegInvalidParameter;
    // A null or empty subkey opens the root's own path again, under a separate handle. Otherwise
    // "HKEY_CURRENT_USER" and "A\B" join to "HKEY_CURRENT_USER\A\B".
    if (subkey && *subkey) path += std::string("\\") + subkey;
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    RegistryKey* found = store.FindKey(path);
    if (!found) return kRegFileNotFound;
    // Checked after the lookup, so a missing key is reported as missing even on a read-only store.
    // The handle does not remember the access asked for; a later write depends on whether its own
    // save succeeds.
    if ((access & (kKeySetValue | kKeyCreateSubKey)) && !Writable(fileName)) return kRegAccessDenied;
    *key = reinterpret_cast<RegKey>(new OpenKey{found->path});
    return kRegSuccess;
}

// An existing key is simply opened: its class stays as it is, className is ignored and nothing is
// saved.
std::int32_t RegCreateKey(RegKey root, const char* subkey, const char* className, RegKey* key) {
    if (!key) return kRegInvalidParameter;
    std::string path;
    if (!RootPath(root, path)) return kRegInvalidParameter;
    if (subkey && *subkey) path += std::string("\\") + subkey;
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    RegistryKey* found = store.FindKey(path);
    if (!found) {
        RegistryKey& added = store.AddKey(path);
        if (className) {
            added.className = className;
            added.hasClass = true;
        }
        std::string error;
        // The new key must be on disk before a handle is given out, since the next call reads the
        // file again and would not find it otherwise.
        if (!store.Save(fileName, error)) {
            std::fprintf(stderr, "registry store %s\n", error.c_str());
            return kRegAccessDenied;
        }
        found = store.FindKey(path);
    }
    *key = reinterpret_cast<RegKey>(new OpenKey{found->path});
    return kRegSuccess;
}

// Needs a non-empty subkey, so a handle's own key cannot be deleted through that handle alone.
// Handles still open on the deleted path stay allocated and must still be closed.
std::int32_t RegDeleteKey(RegKey root, const char* subkey) {
    std::string path;
    if (!RootPath(root, path) || !subkey || !*subkey) return kRegInvalidParameter;
    path += std::string("\\") + subkey;
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    if (!store.RemoveKey(path)) return kRegFileNotFound;
    std::string error;
    if (!store.Save(fileName, error)) {
        std::fprintf(stderr, "registry store %s\n", error.c_str());
        return kRegAccessDenied;
    }
    return kRegSuccess;
}

// Frees the OpenKey, so each handle may be closed just once and not used afterwards. The
// predefined roots are constants with nothing to free and are refused.
std::int32_t RegCloseKey(RegKey key) {
    if (key == 0 || IsRoot(key)) return kRegInvalidParameter;
    delete reinterpret_cast<OpenKey*>(key);
    return kRegSuccess;
}

std::int32_t RegQueryInfoKey(RegKey key, char* className, std::uint32_t* classLength,
                             std::uint32_t* maxValueLength) {
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    RegistryKey* found = Find(store, key);
    if (!found) return kRegFileNotFound;
    std::int32_t status = kRegSuccess;
    if (classLength) {
        std::uint32_t needed = static_cast<std::uint32_t>(found->className.size());
        // The length excludes the terminator but the buffer must have room for it. A class of 4
        // characters fits a buffer of 5; with 4 nothing is copied and the status is kRegMoreData.
        // In both cases the length returned is 4.
        if (className && *classLength > needed) {
            std::memcpy(className, found->className.data(), needed);
            className[needed] = 0;
        } else if (className) {
            status = kRegMoreData;
        }
        *classLength = needed;
    }
    // Runs even after a class buffer that was too small, so the caller still learns the largest
    // data size in bytes; a key without values gives 0.
    if (maxValueLength) {
        std::uint32_t largest = 0;
        for (const RegistryValue& value : found->values) {
            if (value.data.size() > largest) largest = static_cast<std::uint32_t>(value.data.size());
        }
        *maxValueLength = largest;
    }
    return status;
}

// On entry the size is the buffer's capacity, on return the value's full length. With null data
// the call only asks for type and length.
std::int32_t RegQueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) {
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    RegistryKey* found = Find(store, key);
    if (!found) return kRegFileNotFound;
    RegistryValue* value = RegistryStore::FindValue(*found, name ? name : "");
    if (!value) return kRegFileNotFound;
    if (type) *type = value->type;
    std::uint32_t needed = static_cast<std::uint32_t>(value->data.size());
    // A buffer of unknown capacity is refused; with neither buffer nor size the call just tests
    // that the value exists. The type has already been stored by then.
    if (!size) return data ? kRegInvalidParameter : kRegSuccess;
    // For a value of 10 bytes and a capacity of 4, the size becomes 10 and the buffer is left
    // untouched, so the caller can retry with enough room.
    if (data && *size < needed) {
        *size = needed;
        return kRegMoreData;
    }
    if (data) std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return kRegSuccess;
}

// Adds the value or replaces the type and data of the one with that name. A null name and an empty
// one mean the same value.
std::int32_t RegSetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                         std::uint32_t size) {
    if (!data && size) return kRegInvalidParameter;
    RegistryStore store;
    std::string fileName;
    if (!LoadStore(store, fileName)) return kRegBadStore;
    RegistryKey* found = Find(store, key);
    if (!found) return kRegFileNotFound;
    std::string valueName = name ? name : "";
    RegistryValue* value = RegistryStore::FindValue(*found, valueName);
    if (!value) {
        found->values.push_back(RegistryValue{});
        // Taken only after push_back, which may move the elements of the list.
        value = &found->values.back();
        value->name = valueName;
    }
    value->type = type;
    // The explicit length keeps zero bytes inside the data, and assign drops the old content, so a
    // shorter value leaves no tail.
    value->data.assign(reinterpret_cast<const char*>(data), size);
    std::string error;
    // Up to here only the local copy has changed; if the save fails, the change is dropped with
    // it.
    if (!store.Save(fileName, error)) {
        std::fprintf(stderr, "registry store %s\n", error.c_str());
        return kRegAccessDenied;
    }
    return kRegSuccess;
}

}  // namespace plat
