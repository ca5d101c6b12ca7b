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
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/string/string.h"

class CarriedArchive;
class ORVASArchive;
struct ArchiveEntryInfo;

namespace pack {

class Progress;

// UTF-8 host text to Shift-JIS; false when some character has no Shift-JIS
// form.
bool HostToAnsi(const std::string& utf8, EString* ansi);
// Shift-JIS to UTF-8 host text.
std::string AnsiToHost(const char* ansi);
// True for entry names that stay inside the directory they are written to.
bool IsSafeName(const std::string& name);

// Totals of a walk over an archive.
struct ArchiveTotals {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t bytes = 0;
};

// Builds a new archive at `archivePath` holding the tree below `directory`,
// every entry stored "raw" (tools/archive_writer.h has the options).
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
// `progress`, when given, counts the bytes and files written.
bool ExtractArchive(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error, Progress* progress = nullptr);

// Reads every entry to its end and checks it at close.
bool TestArchive(ORVASArchive& archive, ArchiveTotals* totals, std::string* error, Progress* progress = nullptr);

// Calls `visit(info, path, name)` for every entry, depth first, parents
// before their entries, with the archive positioned in the entry's directory.
// `path` is UTF-8 with '/' separators, `name` its last part. A visit that
// returns false stops the walk (and sets `error` itself).
using EntryVisitor = std::function<bool(const ArchiveEntryInfo& info, const std::string& path, const std::string& name)>;
bool WalkArchive(ORVASArchive& archive, const EntryVisitor& visit, std::string* error);

// Opens the file entry `info` of the current directory and hands its bytes
// to `sink` in chunks until its recorded size is delivered; fails when the
// entry ends early, fails its check, or `sink` returns false.
using ByteSink = std::function<bool(const char* bytes, std::uint32_t count)>;
bool ReadArchiveEntry(ORVASArchive& archive, const ArchiveEntryInfo& info, const std::string& path,
                      const ByteSink& sink, std::string* error);

}  // namespace pack
