// The registry of the POSIX port: a plain-text file a person can read and edit.
//
// Location: the file named by the environment variable VERMORE_REGISTRY, or
// else $XDG_CONFIG_HOME/vermore/registry.txt, or else
// $HOME/.config/vermore/registry.txt. A missing file is an empty registry.
//
// Format (UTF-8, one item per line):
//
//     ; comment lines start with ';' or '#' and are kept on rewrite
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]
//     class=an optional class name
//     "InstallLocation"=sz:C:\Games\ヴェルモア
//     "DisplayVersion"=sz:1.01
//     "Flags"=dword:0000002a
//     "Blob"=hex(3):01,02,ff
//     ""=sz:the key's default value
//
// A key is a bracketed full path; the values follow it. Names compare without
// regard to ASCII case, like the Windows registry. Within a quoted name,
// \" and \\ stand for " and \. `sz:` and `expand_sz:` hold the text up to the
// end of the line (its terminating NUL is implied); `dword:` eight hex
// digits; `hex(<type>):` the bytes of any value (used for every value that
// the text forms cannot hold exactly, and for other types).
//
// The registry keeps the bytes that the 8-bit ("A") registry functions hand
// over: strings in Shift-JIS; the file holds them as UTF-8.
//
// A malformed file is never rewritten: every operation on it fails with
// kRegBadStore and the reason (file, line) goes to standard error. A rewrite
// goes to a temporary file beside the store that is then renamed over it, so
// the store is never seen half written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat::posix {

struct RegistryValue {
    std::vector<std::string> comments;  // the comment lines before it
    std::string name;                   // Shift-JIS
    std::uint32_t type = 0;
    std::string data;                   // the raw bytes
};

struct RegistryKey {
    std::vector<std::string> comments;
    std::string path;       // Shift-JIS, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::string className;  // Shift-JIS
    bool hasClass = false;
    std::vector<RegistryValue> values;
};

class RegistryStore {
public:
    // The store's file name (see above).
    static std::string DefaultPath();

    // Reads the file; a missing file is an empty store. False when the file
    // cannot be read or is malformed; `error` then says why.
    bool Load(const std::string& fileName, std::string& error);
    // Parses a store from its text.
    bool Parse(const std::string& text, std::string& error);
    std::string Serialize() const;
    // Writes the store to a temporary file beside `fileName` and renames it
    // into place. False (and the old file untouched) on any failure.
    bool Save(const std::string& fileName, std::string& error) const;

    RegistryKey* FindKey(const std::string& path);
    RegistryKey& AddKey(const std::string& path);
    bool RemoveKey(const std::string& path);
    static RegistryValue* FindValue(RegistryKey& key, const std::string& name);

    // Compares two Shift-JIS names folding ASCII letters (not trail bytes).
    static bool SameName(const std::string& a, const std::string& b);

private:
    std::vector<RegistryKey> keys_;
    std::vector<std::string> trailingComments_;
};

}  // namespace plat::posix
