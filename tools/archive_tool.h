// The archive side of the publisher's tool: building an archive from a
// directory of the host, and listing, extracting and testing an archive that
// is a file of its own or is attached to a patch program.
//
// Host names are UTF-8; archive names are Shift-JIS. A host name that has no
// Shift-JIS form is refused when building, and so are two names of one
// directory that differ only in the case of ASCII letters (the archive finds
// entries with the letters folded, as the game's file system does).
// Extracting refuses entry names that could leave the target directory: an
// empty name, "." and "..", and names holding '/', '\', ':' or control
// characters.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CarriedArchive;
class ORVASArchive;

namespace pack {

// Totals of a walk over an archive.
struct ArchiveTotals {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t bytes = 0;
};

// The encode type of an encode-type keyword ("raw", "orvas_code",
// "bshf_crypt", "orvas_crypt", "crypt32", "orvas_crypt32"); false for others.
bool ParseEncodeType(const std::string& keyword, std::uint32_t* type);

// Matches an archive path ('/' separators) against a glob: '*' is any run of
// characters but '/', '?' one character but '/', "**" any run including
// '/'. A pattern without '/' is matched against the last path component.
bool GlobMatch(const std::string& pattern, const std::string& path);

// How `build` stores files: the first rule whose glob matches a file's path
// gives its encode type, otherwise `defaultType`.
struct EncodeRules {
    std::uint32_t defaultType = 0;  // "raw"
    std::vector<std::pair<std::string, std::uint32_t>> rules;
    std::uint32_t TypeOf(const std::string& path) const;
};

// A password as UTF-8 text of the host, or none. The archive receives it as
// Shift-JIS; a password without a Shift-JIS form is refused.
struct Password {
    bool given = false;
    std::string text;
};

// Builds a new archive at `archivePath` holding the tree below `directory`,
// each file stored with the encode type that `rules` give it, enciphered
// ones with `password` (none: the ciphers' no-password keys).
bool BuildArchive(const std::string& directory, const std::string& archivePath, ArchiveTotals* totals,
                  std::string* error, const EncodeRules& rules = {}, const Password& password = {});

// An archive opened for reading from a host file: an archive file, a PE
// program carrying the archive resource, or a program with an appended
// archive (told apart by their first bytes and trailer).
class ArchiveSource {
public:
    ArchiveSource();
    ~ArchiveSource();
    bool Open(const std::string& path, std::string* error);
    ORVASArchive& Archive();
    // "archive file", "PE resource" or "appended to the program".
    const char* Form() const;

private:
    std::unique_ptr<CarriedArchive> carried_;
};

// One line per entry: size, encode type, stored size (the bytes of its
// record body) and path ('/' separators, UTF-8; directories end in '/').
bool ListArchive(ORVASArchive& archive, std::ostream& out, ArchiveTotals* totals, std::string* error);

// Writes every file of the archive below `directory` (created as needed),
// decoding every encode type, reading each entry to its end and checking it.
bool ExtractArchive(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error, const Password& password = {});

// Opens every entry in verified mode (decoded whole and checked at open).
// Every entry is tried; `error` lists each failure on a line of its own,
// with the entry's path.
bool TestArchive(ORVASArchive& archive, ArchiveTotals* totals, std::string* error, const Password& password = {});

}  // namespace pack
