// Long and JSON listings of an archive.
#include "tools/list_format.h"

#include <cstdio>
#include <vector>

#include "archive/archive.h"
#include "foundation/memory/byte_order.h"

namespace pack {

namespace {

// One archive entry as both listings show it. Collect fills all rows before any text is written.
// For a directory `stored` stays 0 and `delta` stays null.
struct Row {
    std::string path;
    std::string type;
    bool directory;
    std::uint64_t size;  // of the file the entry makes (a delta's: the file it rebuilds)
    std::uint64_t stored;
    std::string time;
    const patch::ManifestFile* delta = nullptr;  // the manifest's file, when the entry is its delta
    std::uint64_t deltaSize = 0;                 // the delta's own length
};

// The length of the entry's "filedata" body: the header of its record sits at
// the entry's offset in the current directory's record.
bool StoredSize(ORVASArchive& archive, const ArchiveEntryInfo& info, std::uint64_t* stored) {
    std::uint8_t header[16];
    // A position other than the one asked for, or fewer than 16 bytes, means the record cannot be
    // read. The body's length is the second half of the header. The call moves the archive's read
    // position.
    if (archive.SeekLarge(static_cast<std::int64_t>(info.offset), FromBegin) != info.offset ||
        archive.Read(header, sizeof header) != sizeof header) {
        return false;
    }
    *stored = krtLoad64(header + 8);
    return true;
}

// Walks the archive and adds one row per visited entry, in the order of the walk, while counting
// files, directories and bytes into `totals`, which is reset first. After a failure the rows and
// totals gathered so far remain, so callers use them only on success.
bool Collect(ORVASArchive& archive, const patch::Manifest* manifest, std::vector<Row>* rows, ArchiveTotals* totals,
             std::string* error) {
    *totals = ArchiveTotals{};
    const DeltaEntries deltas{manifest, {}};
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string&) {
        // `size` starts as the entry's own length; the type, the stored length and the delta
        // fields are filled in below.
        Row row{path, "", info.IsDirectory(), info.size, 0, FormatTimeStamp(info.timeStamp)};
        if (row.directory) {
            totals->directories++;
            // The trailing slash marks directories in both listings. The lookup in `deltas` uses
            // the plain `path`, not this changed one.
            row.path += "/";
            row.type = "directory";
        } else {
            const char* type = ArchiveEncodeTypeName(info.encodeType);
            // An encode type without a name is listed as "unknown" instead of ending the listing.
            row.type = type ? type : "unknown";
            if ((row.delta = deltas.Find(path)) != nullptr) {
                // A delta's own length moves to `deltaSize`, and `size` becomes that of the
                // rebuilt file. A 300-byte delta that rebuilds 1000 bytes gives deltaSize 300 and
                // size 1000, and adds 1000 to the byte total below.
                row.deltaSize = info.size;
                row.size = row.delta->size;
            }
            totals->files++;
            totals->bytes += row.size;
            if (!StoredSize(archive, info, &row.stored)) {
                *error = path + ": the entry's record cannot be read";
                return false;
            }
        }
        rows->push_back(std::move(row));
        return true;
    };
    return WalkArchive(archive, visit, error);
}

// Stored bytes as a rounded percentage of the size: 250 of 1000 gives "25%". An empty file gives
// "-", which avoids a division by zero. The result can exceed 100% when the stored form is larger
// than the file.
std::string Ratio(std::uint64_t stored, std::uint64_t size) {
    if (size == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", 100.0 * static_cast<double>(stored) / static_cast<double>(size));
    return text;
}

}  // namespace

std::string FormatTimeStamp(const ArchiveTimeStamp& stamp) {
    // Zero padding makes the usual stamp 19 characters long, the width of the time column in
    // ListLong.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{stamp.year}, unsigned{stamp.month},
                  unsigned{stamp.day}, unsigned{stamp.hour}, unsigned{stamp.minute}, unsigned{stamp.second});
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed; without the cast the bytes of a Japanese name could be
        // negative, fall below 0x20 and be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool ListLong(ORVASArchive& archive, std::string* out, ArchiveTotals* totals, std::string* error,
              const patch::Manifest* manifest) {
    std::vector<Row> rows;
    // Nothing has been appended to `out` yet, so a failed walk leaves the caller's text as it was.
    if (!Collect(archive, manifest, &rows, totals, error)) return false;
    // Holds the fixed columns, normally 68 characters, or the totals line. Paths are appended as
    // strings below, so a long one is not cut by this buffer.
    char line[160];
    std::snprintf(line, sizeof line, "%-13s %12s %12s %5s  %-19s  %s\n", "type", "stored", "size", "ratio", "time",
                  "path");
    *out += line;
    std::uint64_t stored = 0;
    for (const Row& row : rows) {
        // Dashes keep a directory from looking like an empty file; it adds nothing to the stored
        // sum.
        if (row.directory) {
            std::snprintf(line, sizeof line, "%-13s %12s %12s %5s  %-19s  ", "dir", "-", "-", "-", row.time.c_str());
        } else {
            stored += row.stored;
            const std::string type = row.delta ? row.type + "+delta" : row.type;
            std::snprintf(line, sizeof line, "%-13s %12llu %12llu %5s  %-19s  ", type.c_str(),
                          static_cast<unsigned long long>(row.stored), static_cast<unsigned long long>(row.size),
                          Ratio(row.stored, row.size).c_str(), row.time.c_str());
        }
        *out += line + row.path + "\n";
    }
    // The last ratio compares all stored bytes with the total of rebuilt sizes, so deltas lower it
    // just as compression does.
    std::snprintf(line, sizeof line, "%llu files, %llu directories, %llu bytes, %llu stored (%s)\n",
                  static_cast<unsigned long long>(totals->files), static_cast<unsigned long long>(totals->directories),
                  static_cast<unsigned long long>(totals->bytes), static_cast<unsigned long long>(stored),
                  Ratio(stored, totals->bytes).c_str());
    *out += line;
    return true;
}

bool ListJson(ORVASArchive& archive, const std::string& archivePath, const std::string& form, std::string* out,
              ArchiveTotals* totals, std::string* error, const patch::Manifest* manifest) {
    std::vector<Row> rows;
    if (!Collect(archive, manifest, &rows, totals, error)) return false;
    std::uint64_t stored = 0;
    *out += "{\n  \"archive\": " + JsonString(archivePath) + ",\n  \"form\": " + JsonString(form) +
            ",\n  \"entries\": [";
    // The comma goes before each element except the first, so the array has no trailing comma; the
    // removals below do the same.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Directories carry 0 here, so they need no test.
        stored += row.stored;
        *out += std::string(i ? "," : "") + "\n    {\"path\": " + JsonString(row.path) +
                ", \"type\": " + JsonString(row.type) + ", \"size\": " + std::to_string(row.size) +
                ", \"stored\": " + std::to_string(row.stored) + ", \"time\": " + JsonString(row.time);
        // The condition covers the whole `manifest && !row.directory`. Directory rows are left
        // out, as their path has gained a slash and the manifest's files are not directories. A
        // file the manifest does not name simply gets no hash.
        if (const patch::ManifestFile* file = manifest && !row.directory ? manifest->FindFile(row.path) : nullptr) {
            *out += ", \"sha256\": " + JsonString(MirelCL::Sha256Hex(file->sha256));
            if (file->oldSha256) *out += ", \"old_sha256\": " + JsonString(MirelCL::Sha256Hex(*file->oldSha256));
        }
        // The old hash is dereferenced without a test, so a file reported as a delta must have
        // one.
        if (row.delta) {
            *out += ", \"delta\": true, \"delta_size\": " + std::to_string(row.deltaSize) +
                    ", \"against_sha256\": " + JsonString(MirelCL::Sha256Hex(*row.delta->oldSha256));
        }
        *out += "}";
    }
    *out += std::string(rows.empty() ? "" : "\n  ") + "],\n  \"files\": " + std::to_string(totals->files) +
            ",\n  \"directories\": " + std::to_string(totals->directories) +
            ",\n  \"bytes\": " + std::to_string(totals->bytes) + ",\n  \"stored\": " + std::to_string(stored);
    // Without a manifest these keys are absent altogether rather than empty, so a script can tell
    // the two cases apart.
    if (manifest) {
        std::string list;
        for (const std::string& version : manifest->appliesTo) list += (list.empty() ? "" : ", ") + JsonString(version);
        *out += ",\n  \"product\": " + JsonString(manifest->product) + ",\n  \"makes\": " +
                JsonString(manifest->makes) + ",\n  \"applies_to\": [" + list + "],\n  \"check\": " +
                JsonString(manifest->check == patch::ManifestCheck::Hashes ? "hashes" : "version") +
                ",\n  \"removals\": [";
        for (std::size_t i = 0; i < manifest->removals.size(); ++i) {
            const patch::ManifestRemoval& removal = manifest->removals[i];
            *out += std::string(i ? "," : "") + "\n    {\"path\": " + JsonString(removal.path) +
                    ", \"directory\": " + (removal.directory ? "true" : "false");
            // The key is left out when no old hash is recorded, as for the directories that
            // ManifestOfDiff adds.
            if (removal.oldSha256) *out += ", \"old_sha256\": " + JsonString(MirelCL::Sha256Hex(*removal.oldSha256));
            *out += "}";
        }
        *out += std::string(manifest->removals.empty() ? "" : "\n  ") + "],\n  \"created_directories\": [";
        for (std::size_t i = 0; i < manifest->createdDirectories.size(); ++i) {
            *out += (i ? ", " : "") + JsonString(manifest->createdDirectories[i]);
        }
        *out += "]";
    }
    *out += "\n}\n";
    return true;
}

}  // namespace pack
