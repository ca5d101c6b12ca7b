// The listings of the publisher's tool: a long form, one line per entry with
// its encode type, stored size, size, ratio, time stamp and path, and a JSON
// document of the same facts for scripts.
#pragma once
#include <cstdint>
#include <string>

#include "archive/entry_info.h"
#include "patch/manifest.h"
#include "tools/archive_tool.h"

class ORVASArchive;

namespace pack {

// "2024-05-01 12:30:00".
std::string FormatTimeStamp(const ArchiveTimeStamp& stamp);

// The long listing, with a header line and a totals line. With `manifest`,
// a file it stores as a delta shows its type as "<type>+delta", the size of
// the file it rebuilds, and its stored bytes against that size.
bool ListLong(ORVASArchive& archive, std::string* out, ArchiveTotals* totals, std::string* error,
              const patch::Manifest* manifest = nullptr);

// {"archive": ..., "form": ..., "entries": [...], "files": n, "directories": n,
//  "bytes": n, "stored": n}; every entry has "path", "type" ("directory" or
// the encode type), "size", "stored" and "time".
// With `manifest`, every file entry the manifest names gains "sha256" (and
// "old_sha256" when it replaces a file; a delta's entry also "delta": true,
// "delta_size" (its own length; "size" is the rebuilt file's) and
// "against_sha256", the old file it applies to), and the document gains "product",
// "makes", "applies_to", "check", "removals" (each {"path", "directory"},
// with "old_sha256" for a file) and "created_directories".
bool ListJson(ORVASArchive& archive, const std::string& archivePath, const std::string& form, std::string* out,
              ArchiveTotals* totals, std::string* error, const patch::Manifest* manifest = nullptr);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace pack
