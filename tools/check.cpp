// Comparing an archive with an installed game.
#include "tools/check.h"

#include <cstring>
#include <fstream>

#include "archive/archive.h"
#include "tools/archive_tool.h"
#include "tools/host.h"
#include "tools/manifest_builder.h"
#include "tools/progress.h"
#include "tools/reasons.h"

namespace fs = std::filesystem;
using MirelCL::Sha256Digest;

namespace pack {

namespace {

// Compares an installed game with what a patch would leave there, in two independent ways.
// CheckGame walks the archive's listing and sorts each file into add, replace or identical,
// reading contents only when the sizes agree. CheckGameWithManifest reads no archive: it gives
// each manifest item two flags, one per release, and the verdict is what all items agree on. Both
// first require the game directory to exist and reset their results, and both report failures
// through the error text and a false return.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

}  // namespace

const char* CheckActionName(CheckAction action) {
    switch (action) {
    case CheckAction::Add: return "add";
    case CheckAction::Replace: return "replace";
    case CheckAction::Identical: return "identical";
    }
    return "";
}

bool CheckGame(ORVASArchive& archive, const fs::path& game, Progress* progress, std::vector<CheckItem>* items,
               CheckTotals* totals, std::string* error, const Password& password, const DeltaEntries& deltas) {
    items->clear();
    *totals = CheckTotals{};
    std::error_code code;
    // The overloads taking an error code are used so that a file system failure is reported here,
    // not thrown as an exception.
    if (!fs::is_directory(game, code)) return Fail(error, PathText(game) + ": not a directory");

    if (progress) {
        // The totals for the bar: one walk over the listings only.
        std::uint64_t files = 0, bytes = 0;
        // Counts files only, as the visit below reports progress for files and leaves directories
        // before reaching it.
        auto count = [&](const ArchiveEntryInfo& info, const std::string&, const std::string&) {
            if (!info.IsDirectory()) {
                files++;
                bytes += info.size;
            }
            return true;
        };
        if (!WalkArchive(archive, count, error)) return false;
        progress->Start("checking", files, bytes);
    }

    std::vector<char> expected;
    auto visit = [&](const ArchiveEntryInfo& info, const std::string& path, const std::string& name) {
        const fs::path target = game / HostPath(path);
        const fs::file_status status = fs::status(target, code);
        if (info.IsDirectory()) {
            // A missing directory counts as an addition, so it alone keeps CheckTotals::Patched()
            // false. It adds nothing to the byte total.
            if (!fs::is_directory(status)) {
                items->push_back({path + "/", CheckAction::Add,
                                  fs::exists(status) ? "a file stands where the directory goes"
                                                     : "directory missing: the patch creates it"});
                totals->add++;
            }
            return true;
        }
        CheckItem item{path, CheckAction::Identical, ""};
        bool read = false;
        if (!fs::exists(status)) {
            item.action = CheckAction::Add;
        } else if (!fs::is_regular_file(status)) {
            item.action = CheckAction::Replace;
            item.note = "not a file in the game";
        } else if (const patch::ManifestFile* file = deltas.Find(path)) {
            // The entry holds a difference: the file it rebuilds is known
            // by its hash alone.
            Sha256Digest digest{};
            std::uint64_t size = 0;
            if (!HashHostFile(target, &digest, &size, error)) return false;
            if (size != file->size || digest != file->sha256) item.action = CheckAction::Replace;
        } else if (fs::file_size(target, code) != info.size || code) {
            item.action = CheckAction::Replace;
        } else {
            // Same size: compare the bytes as the entry delivers them.
            errno = 0;
            std::ifstream in(target, std::ios::binary);
            if (!in) return Fail(error, PathText(target) + ": cannot be read: " + RuntimeReason(errno));
            int readError = 0;
            bool same = true;
            // The sink below reports this file's bytes as they arrive. The flag stops the full
            // size from being added a second time after the comparison.
            read = true;
            auto sink = [&](const char* bytes, std::uint32_t count) {
                if (progress) progress->AddBytes(count);
                // After the first difference the rest of the entry is still delivered and counted,
                // which keeps the progress bar right, but the host file is read no further.
                if (!same) return true;
                expected.resize(count);
                errno = 0;
                in.read(expected.data(), count);
                // Keeps the first error number, with EIO when the library set none, because later
                // calls may change errno before the message is built.
                if (in.bad() && !readError) readError = errno ? errno : EIO;
                // A short read is a difference too, for instance when the file shrank after its
                // size was taken. For an empty file with no blocks to compare, the result stays
                // identical.
                if (in.gcount() != static_cast<std::streamsize>(count) ||
                    std::memcmp(expected.data(), bytes, count) != 0) {
                    same = false;
                }
                return true;
            };
            if (!ReadArchiveEntry(archive, info, path, sink, error, password)) return false;
            // A failed read also clears the flag `same`, so this test has to come first, or an
            // unreadable file would be reported as one to replace.
            if (in.bad()) return Fail(error, PathText(target) + ": cannot be read: " + RuntimeReason(readError));
            if (!same) item.action = CheckAction::Replace;
        }
        if (progress && !read) progress->AddBytes(info.size);
        if (progress) progress->AddFile();
        switch (item.action) {
        case CheckAction::Add: totals->add++; break;
        case CheckAction::Replace: totals->replace++; break;
        case CheckAction::Identical: totals->identical++; break;
        }
        if (item.action != CheckAction::Identical) totals->bytes += info.size;
        items->push_back(std::move(item));
        return true;
    };
    const bool done = WalkArchive(archive, visit, error);
    if (progress) progress->Finish();
    return done;
}

namespace {

// The SHA-256 of the file at `target` when it is a regular file; `present`
// false when nothing is there, `regular` false for anything else.
bool Inspect(const fs::path& target, bool* present, bool* regular, Sha256Digest* digest, std::uint64_t* size,
             std::string* error) {
    std::error_code code;
    // Presence is judged on the link itself and regularity on what it points to. A dangling link
    // is therefore present but not regular, and ends up as "differs" rather than "missing".
    const fs::file_status status = fs::symlink_status(target, code);
    *present = fs::exists(status);
    *regular = fs::is_regular_file(fs::status(target, code));
    // Digest and size are left untouched here, so callers must test `regular` before they compare
    // them.
    if (!*present || !*regular) return true;
    return HashHostFile(target, digest, size, error);
}

}  // namespace

bool CheckGameWithManifest(const patch::Manifest& manifest, const fs::path& game, Progress* progress,
                           ManifestCheckResult* result, std::string* error) {
    *result = ManifestCheckResult{};
    std::error_code code;
    if (!fs::is_directory(game, code)) return Fail(error, PathText(game) + ": not a directory");
    std::uint64_t bytes = 0;
    for (const patch::ManifestFile& file : manifest.files) bytes += file.size;
    // Created directories are not in the total, and their loop reports no progress either.
    if (progress) progress->Start("checking", manifest.files.size() + manifest.removals.size(), bytes);

    auto add = [&](const std::string& path, const char* state, bool asPatched, bool asUnpatched) {
        result->items.push_back({path, state, asPatched, asUnpatched});
    };
    for (const patch::ManifestFile& file : manifest.files) {
        bool present = false, regular = false;
        Sha256Digest digest{};
        std::uint64_t size = 0;
        if (!Inspect(game / HostPath(file.path), &present, &regular, &digest, &size, error)) return false;
        if (progress) {
            progress->AddBytes(file.size);
            progress->AddFile();
        }
        // A delta applies to its old content alone: unchecked or not, any
        // other content stops the patch.
        if (!file.checked && !file.delta) {
            // Both flags true makes the item neutral: it can spoil neither verdict.
            add(file.path, "unchecked", true, true);
            continue;
        }
        const bool isNew = regular && size == file.size && digest == file.sha256;
        const bool isOld = regular && file.oldSha256 && size == file.oldSize && digest == *file.oldSha256;
        // A missing file fits the unpatched release only if the manifest gives no old hash, which
        // means the patch adds it. With an old hash it fits neither release.
        if (!present) add(file.path, "missing", false, !file.oldSha256);
        else if (isNew) add(file.path, "new", true, false);
        else if (isOld) add(file.path, "old", false, true);
        else add(file.path, "differs", false, false);
    }
    for (const patch::ManifestRemoval& removal : manifest.removals) {
        const fs::path target = game / HostPath(removal.path);
        if (progress) progress->AddFile();
        if (removal.directory) {
            // The link itself is examined, so a symbolic link standing in the directory's place is
            // "differs" even when it leads to a directory.
            const bool directory = fs::is_directory(fs::symlink_status(target, code));
            // Emptiness is asked only of a real directory. If it cannot be determined the result
            // is false, and the directory is taken as "kept".
            const bool empty = directory && fs::is_empty(target, code);
            if (!fs::exists(fs::symlink_status(target, code))) add(removal.path + "/", "gone", true, true);
            else if (!directory) add(removal.path + "/", "differs", false, false);
            else if (empty) add(removal.path + "/", "present", false, true);
            else add(removal.path + "/", "kept", true, true);
            continue;
        }
        bool present = false, regular = false;
        Sha256Digest digest{};
        std::uint64_t size = 0;
        if (!Inspect(target, &present, &regular, &digest, &size, error)) return false;
        if (!removal.checked) {
            // Without a checked hash only presence decides, and the content found has no influence
            // on the state.
            add(removal.path, present ? "unchecked" : "gone", !present, true);
            continue;
        }
        const bool isOld = regular && removal.oldSha256 && size == removal.oldSize && digest == *removal.oldSha256;
        if (!present) add(removal.path, "gone", true, false);
        else if (isOld) add(removal.path, "old", false, true);
        else add(removal.path, "differs", false, false);
    }
    for (const std::string& path : manifest.createdDirectories) {
        const fs::file_status status = fs::symlink_status(game / HostPath(path), code);
        if (fs::is_directory(status)) add(path + "/", "present", true, true);
        else if (fs::exists(status)) add(path + "/", "differs", false, false);
        else add(path + "/", "missing", false, true);
    }
    if (progress) progress->Finish();

    // Each verdict holds until one item contradicts it. A single "new" file beside a single "old"
    // one clears both, giving Neither.
    bool patched = true, unpatched = true;
    for (const ManifestCheckItem& item : result->items) {
        patched = patched && item.asPatched;
        unpatched = unpatched && item.asUnpatched;
    }
    // Patched is tested first, so it wins when both verdicts survive, as with an empty manifest or
    // one where every item is neutral.
    result->installation = patched ? Installation::Patched : unpatched ? Installation::Unpatched : Installation::Neither;
    if (result->installation == Installation::Neither) {
        // Items that fit only the unpatched release go in neither list. In a half-patched game
        // with one "new" and one "old" file, `differing` stays empty and `alreadyPatched` names
        // the new one.
        for (const ManifestCheckItem& item : result->items)
            if (!item.asPatched && !item.asUnpatched) result->differing.push_back(item.path);
        for (const ManifestCheckItem& item : result->items)
            if (item.asPatched && !item.asUnpatched) result->alreadyPatched.push_back(item.path);
    }
    return true;
}

}  // namespace pack
