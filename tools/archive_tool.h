// The archive side of the publisher's tool: building an archive from a
// directory of the host, and listing, extracting and testing an archive that
// is a file of its own or is attached to a patch program.
//
// Host names are UTF-8; archive names are Shift-JIS. A host name that has no
// Shift-JIS form is refused when building, and so are two names of one
// directory that differ only in the case of ASCII letters (the archive finds
// entries with the letters folded, as the game's file system does).
// Every walk but the listing refuses what the archive tree walk refuses
// (archive/tree_walk.h): entry names that are not one plain component a
// file system holds as itself, twins differing only in case, directories
// nested too deeply or reached twice.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/parallel_decode.h"
#include "foundation/string/string.h"
#include "patch/manifest.h"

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

// A file stored as a delta: its path, the bytes its entry stores and the
// size of the file it rebuilds.
struct DeltaNote {
    std::string path;
    std::uint64_t stored = 0;
    std::uint64_t size = 0;
};

// Totals of a walk over an archive.
struct ArchiveTotals {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t bytes = 0;
    // build: the entries stored without compression because compressing did
    // not make them smaller ("<path>: <type asked> -> <type stored>").
    std::vector<std::string> notCompressed;
    // build: the files stored as deltas, in writing order.
    std::vector<DeltaNote> deltas;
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
// tools/archive_writer.h has the further options.
bool BuildArchive(const std::string& directory, const std::string& archivePath, ArchiveTotals* totals,
                  std::string* error, const EncodeRules& rules = {}, const Password& password = {});

// An archive opened for reading from a host file: an archive file, a PE
// program carrying the archive resource, or a program with an appended
// archive (told apart by their first bytes and trailer).
class ArchiveSource {
public:
    // Reads raw bytes of a stream: the count read, 0 at its end, -1 on an
    // error (errno says why).
    using StreamReader = std::function<long long(char* buffer, std::size_t size)>;

    ArchiveSource();
    ~ArchiveSource();
    bool Open(const std::string& path, std::string* error);
    // Opens the archive or program that `read` delivers (standard input),
    // read whole into a temporary file first: an archive may be larger
    // than memory, and the engine reads it from a file by offsets (the
    // directory records, a program's trailer or resource). The file is
    // removed as soon as it is open where the system allows that (POSIX),
    // else when the source is destroyed. Messages name it `name`.
    bool OpenStream(const StreamReader& read, const std::string& name, std::string* error);
    ORVASArchive& Archive();
    // "archive file", "PE resource" or "appended to the program".
    const char* Form() const;
    // The manifest the program carries (bytes, unparsed): `present` false
    // when it carries none; false with `error` when it cannot be read.
    bool ReadManifest(std::string* text, bool* present, std::string* error) const;
    // Opens the same archive once more (at its root), for another thread.
    ArchiveReaderFactory Readers() const;

private:
    std::unique_ptr<CarriedArchive> carried_;
    std::string spool_;  // the temporary file of OpenStream still to remove
    EString path_;               // Shift-JIS, as opened
    bool acceptArchiveFile_ = false;
};

// One line per entry: size, encode type, stored size (the bytes of its
// record body) and path ('/' separators, UTF-8; directories end in '/').
bool ListArchive(ORVASArchive& archive, std::ostream& out, ArchiveTotals* totals, std::string* error);

// Which entries of an archive hold deltas (codecs/delta_format.h): the
// files the manifest marks so. Reading one whole checks it (its CRCs, and
// that it rebuilds the size the manifest gives); with the old release at
// hand the file is rebuilt from the old one, whose SHA-256 must be the
// manifest's old one, and the result must have the manifest's SHA-256.
struct DeltaEntries {
    const patch::Manifest* manifest = nullptr;  // null: no entry is a delta
    std::string from;                            // the old release's directory (host path); empty: none
    // The manifest's file of `path` when it is a delta, else null.
    const patch::ManifestFile* Find(const std::string& path) const;
};

// Writes every file of the archive below `directory` (created as needed),
// decoding every encode type, reading each entry to its end and checking it.
// Nothing below `directory` is followed if it is a link (such a link is
// refused); each file is written beside its place and renamed over it, so an
// existing file is replaced, never written through, and `source` (the
// archive's own file, when given) is never overwritten.
// `progress`, when given, counts the bytes and files written. Delta entries
// (`deltas`) are rebuilt from the old release; without one, the archive is
// refused before anything is written, naming them.
// The entries are decoded on `decoding.workers` threads (0: one per
// processor) when `decoding.readers` opens more readers of the archive, on
// the calling thread otherwise (and always for an archive with deltas);
// either way the files are renamed into place in listing order, and a
// failure leaves exactly what one thread would have left: the files of the
// entries before it, none after it.
struct DecodeWorkers {
    unsigned workers = 1;
    ArchiveReaderFactory readers;
};
bool ExtractArchive(ORVASArchive& archive, const std::string& directory, ArchiveTotals* totals,
                    std::string* error, const Password& password = {}, Progress* progress = nullptr,
                    const std::string& source = std::string(), const DeltaEntries& deltas = {},
                    const DecodeWorkers& decoding = {});

// Called by TestArchive for each intact file entry with the size and SHA-256
// of the file it holds: the decoded content, or for a delta the file it
// rebuilds (its size from the delta's header; the SHA-256 only when it was
// rebuilt from the old release, else null). `path` as WalkArchive gives it.
using EntryDigestVisitor = std::function<void(const ArchiveEntryInfo& info, const std::string& path,
                                              std::uint64_t size, const std::array<std::uint8_t, 32>* sha256)>;

// Decodes every entry whole and checks it, as the patch program reads it.
// Every entry is tried; `error` lists each failure on a line of its own,
// with the entry's path, in listing order. `digests`, when given, receives
// the SHA-256 of the content of every intact file entry (from the same
// decoding). Delta entries (`deltas`) are checked, and rebuilt when the old
// release is given. `decoding` as for extracting (one thread with digests or
// deltas).
bool TestArchive(ORVASArchive& archive, ArchiveTotals* totals, std::string* error, const Password& password = {},
                 Progress* progress = nullptr, const EntryDigestVisitor& digests = {},
                 const DeltaEntries& deltas = {}, const DecodeWorkers& decoding = {});

// The password as the archive takes it: Shift-JIS text, or null for none.
bool AnsiPassword(const Password& password, EString* ansi, const char** text, std::string* error);

// Calls `visit(info, path, name)` for every entry, depth first, parents
// before their entries, with the archive positioned in the entry's directory
// (the archive tree walk, names checked).
// `path` is UTF-8 with '/' separators, `name` its last part. A visit that
// returns false stops the walk (and sets `error` itself).
using EntryVisitor = std::function<bool(const ArchiveEntryInfo& info, const std::string& path, const std::string& name)>;
bool WalkArchive(ORVASArchive& archive, const EntryVisitor& visit, std::string* error);

// Opens the file entry `info` of the current directory (streaming, with
// `password`) and hands its bytes to `sink` in chunks until its recorded size
// is delivered; fails when the entry ends early, fails its check, or `sink`
// returns false.
using ByteSink = std::function<bool(const char* bytes, std::uint32_t count)>;
bool ReadArchiveEntry(ORVASArchive& archive, const ArchiveEntryInfo& info, const std::string& path,
                      const ByteSink& sink, std::string* error, const Password& password = {});

}  // namespace pack
