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

class CarriedArchive;
class ORVASArchive;

namespace pack {

// Totals of a walk over an archive.
struct ArchiveTotals {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t bytes = 0;
};

// Builds a new archive at `archivePath` holding the tree below `directory`,
// every entry stored "raw".
bool BuildArchive(const std::string& directory, const std::string& archivePath, ArchiveTotals* totals,
                  std::string* error);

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

// One line per entry: size, encode type and path ('/' separators, UTF-8;
// directories end in '/').
bool ListArchive(ORVASArchive& archive, std::ostream& out, ArchiveTotals* totals, std::string* error);

// Writes every file of the archive below `directory` (created as needed).
bool ExtractArchive(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error);

// Reads every entry to its end and checks it at close.
bool TestArchive(ORVASArchive& archive, ArchiveTotals* totals, std::string* error);

}  // namespace pack
