// The plain-text registry store of the POSIX port.
#include "platform/posix/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/ansi.h"
#include "platform/posix/text.h"

namespace plat::posix {

namespace {

// Keeps registry keys and their values in memory as Shift-JIS bytes and moves them to and from a
// UTF-8 text file. Load reads the file and hands its text to Parse, which fills keys_ in file
// order; Save writes what Serialize builds from the same list. Parse and Serialize mirror each
// other, so a new value form or escape has to be added to both. Lookups go through SameName, and
// the pointers and references they return point into the vectors, so they last only until the
// vector concerned changes.
constexpr std::uint32_t kSz = 1, kExpandSz = 2, kDword = 4;

// Folds ASCII letters alone. A Shift-JIS trail byte can have the value of a letter, so SameName
// steps over double-byte characters before it calls this.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes UTF-8, not Shift-JIS: bytes of a multi-byte UTF-8 character are all 0x80 or above, so none
// can pass for a quote or backslash, while a Shift-JIS trail byte can be 0x5C.
std::string QuoteName(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool IsTextForm(const std::string& data) {
    // Text forms hold exactly one terminating NUL, no other NUL and no line
    // breaks, and must survive the trip through UTF-8 unchanged.
    if (data.empty() || data.back() != '\0') return false;
    std::string text = data.substr(0, data.size() - 1);
    // The explicit length 3 keeps the leading NUL in the search set; without it the literal would
    // end there and the set would be empty.
    if (text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return false;
    std::string back;
    return Utf8ToSjis(SjisToUtf8(text), back) && back == text;
}

std::string HexBytes(const std::string& data) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast stops sign extension: byte 0xFF prints as "ff" and not "ffffffff", which would
        // not fit buf.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i) out += ',';
        out += buf;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts pairs of hex digits with one comma between them, so "01,ab" gives the bytes 01 AB, while
// "1", "01ab" and "01," fail. Empty text succeeds with no bytes, which lets a value without data
// make the round trip.
bool ParseHexBytes(const std::string& text, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 1 >= text.size()) return false;
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        if (i < text.size()) {
            if (text[i] != ',') return false;
            ++i;
            if (i == text.size()) return false;
        }
    }
    return true;
}

std::string Fail(int line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

}  // namespace

std::string RegistryStore::DefaultPath() {
    // A variable that is set but empty counts as unset here and below. Without a usable HOME the
    // path becomes relative to the working directory.
    if (const char* env = std::getenv("VERMORE_REGISTRY"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/vermore/registry.txt";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/vermore/registry.txt";
}

bool RegistryStore::SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Both bytes of a double-byte character must match exactly: 83 41 and 83 61 are different
        // characters, though folding the second byte would make them equal. A lead byte at the
        // very end has no partner and is compared as a single byte.
        if (IsLeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// The store is emptied before the file is opened, so a failed call does not bring back the earlier
// contents. After a parse error the keys read before the bad line are still in keys_; use the
// store only when this returns true.
bool RegistryStore::Load(const std::string& fileName, std::string& error) {
    keys_.clear();
    trailingComments_.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return true;  // no store yet: an empty registry
        error = fileName + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = fileName + ": read error";
        return false;
    }
    if (!Parse(text.str(), error)) {
        error = fileName + ": " + error;
        return false;
    }
    return true;
}

bool RegistryStore::Parse(const std::string& text, std::string& error) {
    keys_.clear();
    trailingComments_.clear();
    // Comment lines wait here until the next key or value takes them; what is left at the end of
    // the text becomes trailingComments_.
    std::vector<std::string> pending;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Files with CRLF line ends are accepted; Serialize writes plain LF. Empty lines are not
        // stored, so they vanish on a rewrite.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == ';' || line[0] == '#') {
            pending.push_back(line);
            continue;
        }
        if (line[0] == '[') {
            // The size test refuses "[]", an empty path. The comma expression in these returns
            // sets the error text and then yields false.
            if (line.back() != ']' || line.size() < 3) return error = Fail(number, "a key needs [path]"), false;
            std::string path;
            if (!Utf8ToSjis(line.substr(1, line.size() - 2), path))
                return error = Fail(number, "key path is not UTF-8 text of code page 932"), false;
            if (FindKey(path)) return error = Fail(number, "key listed twice"), false;
            RegistryKey& key = AddKey(path);
            key.comments = std::move(pending);
            pending.clear();
            continue;
        }
        if (keys_.empty()) return error = Fail(number, "a value or class before the first [key]"), false;
        // Fetched anew for each line, because AddKey may move the keys when the vector grows.
        RegistryKey& key = keys_.back();
        if (line.compare(0, 6, "class=") == 0) {
            if (key.hasClass) return error = Fail(number, "class given twice"), false;
            if (!Utf8ToSjis(line.substr(6), key.className))
                return error = Fail(number, "class is not UTF-8 text of code page 932"), false;
            key.hasClass = true;
            continue;
        }
        if (line[0] != '"') return error = Fail(number, "expected [key], class= or \"name\"=type:data"), false;
        std::string nameUtf8;
        std::size_t i = 1;
        for (; i < line.size() && line[i] != '"'; ++i) {
            // A backslash makes the next character literal, so \" does not end the name. If the
            // backslash is the last character, i ends at line.size() and the check after the loop
            // refuses the line.
            if (line[i] == '\\') {
                if (++i == line.size()) break;
            }
            nameUtf8 += line[i];
        }
        if (i >= line.size() || i + 1 >= line.size() || line[i + 1] != '=')
            return error = Fail(number, "a value needs \"name\"=type:data"), false;
        std::string rest = line.substr(i + 2);
        RegistryValue value;
        if (!Utf8ToSjis(nameUtf8, value.name))
            return error = Fail(number, "value name is not UTF-8 text of code page 932"), false;
        if (FindValue(key, value.name)) return error = Fail(number, "value listed twice"), false;
        if (rest.compare(0, 3, "sz:") == 0 || rest.compare(0, 10, "expand_sz:") == 0) {
            bool expand = rest[0] == 'e';
            std::string sjis;
            if (!Utf8ToSjis(rest.substr(expand ? 10 : 3), sjis))
                return error = Fail(number, "text is not UTF-8 text of code page 932"), false;
            value.type = expand ? kExpandSz : kSz;
            // The terminating NUL is not in the file and is added back here; Serialize strips it
            // again.
            value.data = sjis + std::string(1, '\0');
        } else if (rest.compare(0, 6, "dword:") == 0) {
            std::string digits = rest.substr(6);
            if (digits.size() != 8) return error = Fail(number, "dword needs eight hex digits"), false;
            std::uint32_t v = 0;
            for (char c : digits) {
                int d = HexDigit(c);
                if (d < 0) return error = Fail(number, "dword needs eight hex digits"), false;
                v = v * 16 + static_cast<std::uint32_t>(d);
            }
            value.type = kDword;
            // Stored low byte first, whatever the host's byte order: 0000002a becomes 2A 00 00 00.
            for (int k = 0; k < 4; ++k) value.data += static_cast<char>((v >> (8 * k)) & 0xFF);
        } else if (rest.compare(0, 4, "hex(") == 0) {
            std::size_t close = rest.find("):");
            // A close of 4 means nothing stands between the parentheses.
            if (close == std::string::npos || close == 4) return error = Fail(number, "hex needs hex(type):bytes"), false;
            std::string typeText = rest.substr(4, close - 4);
            char* end = nullptr;
            unsigned long type = std::strtoul(typeText.c_str(), &end, 10);
            // A character left over after the number makes *end non-zero. The range test matters
            // where unsigned long has 64 bits, since the cast below would cut the type short.
            if (*end || type > 0xFFFFFFFFul) return error = Fail(number, "hex needs a decimal type"), false;
            value.type = static_cast<std::uint32_t>(type);
            if (!ParseHexBytes(rest.substr(close + 2), value.data))
                return error = Fail(number, "hex bytes must read like 01,ab,ff"), false;
        } else {
            return error = Fail(number, "unknown value type (sz:, expand_sz:, dword:, hex(n):)"), false;
        }
        value.comments = std::move(pending);
        pending.clear();
        key.values.push_back(std::move(value));
    }
    trailingComments_ = std::move(pending);
    return true;
}

std::string RegistryStore::Serialize() const {
    std::string out;
    for (const RegistryKey& key : keys_) {
        for (const std::string& c : key.comments) out += c + "\n";
        out += "[" + SjisToUtf8(key.path) + "]\n";
        if (key.hasClass) out += "class=" + SjisToUtf8(key.className) + "\n";
        for (const RegistryValue& value : key.values) {
            for (const std::string& c : value.comments) out += c + "\n";
            out += QuoteName(SjisToUtf8(value.name)) + "=";
            // The short forms are chosen only when Parse would rebuild the same bytes from them. A
            // string of type 1 with the bytes 41 42 and no NUL is written as hex(1):41,42 instead.
            if ((value.type == kSz || value.type == kExpandSz) && IsTextForm(value.data)) {
                out += value.type == kSz ? "sz:" : "expand_sz:";
                out += SjisToUtf8(value.data.substr(0, value.data.size() - 1));
            } else if (value.type == kDword && value.data.size() == 4) {
                std::uint32_t v = 0;
                // Rebuilds the number from the highest byte down, the reverse of the loop in
                // Parse: 2A 00 00 00 gives 0000002a.
                for (int k = 3; k >= 0; --k) v = v * 256 + static_cast<unsigned char>(value.data[static_cast<std::size_t>(k)]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
                out += buf;
            } else {
                out += "hex(" + std::to_string(value.type) + "):" + HexBytes(value.data);
            }
            out += "\n";
        }
    }
    for (const std::string& c : trailingComments_) out += c + "\n";
    return out;
}

namespace {

// Temporary files of earlier saves whose process is gone (a kill between
// the write and the rename) are removed: "<file>.tmp.<pid>".
void RemoveStaleTemporaries(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    // For "/a/r.txt" this is "/a", for "/r.txt" it is "/", and a name without a slash lies in the
    // current directory.
    const std::string directory = slash == std::string::npos ? "." : fileName.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = fileName.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // Only the prefix followed by one or more digits qualifies, so a file such as
        // "registry.txt.tmp.old" is left alone.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 sends nothing and only tests whether the process exists. Any error but ESRCH,
        // such as EPERM for another user's process, keeps the file. Zero and negative numbers
        // would address process groups, so they are excluded.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlink((directory + "/" + name).c_str());
    }
    closedir(listing);
}

}  // namespace

bool RegistryStore::Save(const std::string& fileName, std::string& error) const {
    std::string text = Serialize();
    // The first write makes the store's directory (e.g. ~/.config/vermore).
    for (std::size_t slash = fileName.find('/', 1); slash != std::string::npos; slash = fileName.find('/', slash + 1))
        mkdir(fileName.substr(0, slash).c_str(), 0755);
    RemoveStaleTemporaries(fileName);
    std::string temp = fileName + ".tmp." + std::to_string(getpid());
    struct stat old {};
    // The rename puts a new file in place of the old one, so the old permission bits are requested
    // for it.
    mode_t mode = stat(fileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also counts as failure, as the loop would otherwise never end. A short
        // write is normal and continues from done.
        if (n <= 0) {
            error = temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete contents.
    if (fsync(fd) != 0 || close(fd) != 0) {
        error = temp + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), fileName.c_str()) != 0) {
        error = fileName + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    // The rename itself is made durable: a version stamped is not lost.
    const std::size_t slash = fileName.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : fileName.substr(0, slash == 0 ? 1 : slash);
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure to open or sync the directory is not reported, since the new file is already in
    // place.
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return true;
}

RegistryKey* RegistryStore::FindKey(const std::string& path) {
    for (RegistryKey& key : keys_) {
        if (SameName(key.path, path)) return &key;
    }
    return nullptr;
}

// Does not look for an existing key of that name; Parse calls FindKey first. The reference is good
// until keys are next added or removed.
RegistryKey& RegistryStore::AddKey(const std::string& path) {
    keys_.push_back(RegistryKey{});
    keys_.back().path = path;
    return keys_.back();
}

// Removes the one key with this path; keys whose paths lie below it are separate entries and stay.
bool RegistryStore::RemoveKey(const std::string& path) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (SameName(it->path, path)) {
            keys_.erase(it);
            return true;
        }
    }
    return false;
}

RegistryValue* RegistryStore::FindValue(RegistryKey& key, const std::string& name) {
    for (RegistryValue& value : key.values) {
        if (SameName(value.name, name)) return &value;
    }
    return nullptr;
}

}  // namespace plat::posix
