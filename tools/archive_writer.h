// Writing an archive from a list of host files and directories (a whole tree,
// or the plan of a patch from two releases), reproducibly: every listing is
// sorted and the entries' data follow in listing order, time stamps come from
// the files or are all one given time, and the archive is written beside its
// target and renamed into place, so a failure never leaves half an archive.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry_info.h"
#include "tools/archive_tool.h"
#include "tools/tree_diff.h"

namespace pack {

class Progress;

struct BuildOptions {
    // The encode type of each file entry: the first rule whose glob matches
    // its path, else the default ("raw").
    EncodeRules rules;
    // The password of the enciphered types (none: the ciphers' no-password
    // keys).
    Password password;
    // Every time stamp set to this time (seconds since 1970-01-01 00:00 UTC),
    // from --mtime or SOURCE_DATE_EPOCH; otherwise each file's own.
    std::optional<std::int64_t> modified;
    // The ORVAS compression level of the "orvas_*" entries: 1 (fastest) to 9
    // (smallest).
    int level = 6;
    // Files handled at a time by the steps that run in parallel (0: one per
    // processor).
    unsigned jobs = 0;
    // Changed files (by path) that may be stored as their difference from
    // the old file given (codecs/delta_format.h): each is, when that delta
    // is smaller than the whole file stored as its type would store it. A
    // delta entry's type is the asked type without its compression (the
    // delta is coded already): raw, or the cipher alone.
    std::map<std::string, std::filesystem::path> deltaFrom;
};

// The largest old file a delta is made against (the encoder's limit); a
// file whose old release is larger is stored whole.
inline constexpr std::uint64_t kLargestDeltaOld = 0x7FFFFFFE;

// "changed  <path>  (delta 12.0 KiB of 3.4 MiB)": how a delta is reported.
std::string DeltaLine(const DeltaNote& note);

// The choices WriteArchive would make for the candidates of
// `options.deltaFrom` among `entries`, without writing anything (a dry
// run): the deltas it would store, sorted by path. `jobs` files at a time.
bool ChooseDeltas(const std::vector<HostEntry>& entries, const BuildOptions& options, Progress* progress,
                  std::vector<DeltaNote>* deltas, std::string* error);

// Seconds since 1970-01-01 00:00 UTC from "1700000000", "@1700000000",
// "2024-05-01" or "2024-05-01 12:30:00" / "2024-05-01T12:30:00" (UTC).
bool ParseTime(const std::string& text, std::int64_t* seconds);

// The archive's time stamp of a moment (UTC).
ArchiveTimeStamp TimeStampOf(std::int64_t seconds);

// Writes `entries` (parents before their entries; every directory that holds
// an entry is in the list) as the archive at `archivePath`.
bool WriteArchive(const std::vector<HostEntry>& entries, const std::string& archivePath, const BuildOptions& options,
                  Progress* progress, ArchiveTotals* totals, std::string* error);

}  // namespace pack
