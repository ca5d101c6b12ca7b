// The patch as a transaction: every file of the game is, after any run and
// any stop, either all of its old release or all of its new one.
//
// Phases, and what a stop in each leaves (see the design notes):
//   plan     the caller adds every directory and file the patch writes, in
//            the walk's order; nothing is touched.
//   check    what stands at each target (no link, no read-only file, no
//            directory where a file goes) and the free space; nothing is
//            touched. Every failure names its path.
//   begin    the journal (patch/journal.h) is written: from here on a stop
//            is undone at the next start (roll-back), until commit.
//   stage    missing directories are created; the new content of each file
//            is written and checked beside its target under a name of the
//            transaction's own; the game's files are untouched.
//   commit   every file to replace is tried for use by another program
//            (the listener may let the player close it and retry); the
//            journal turns to "commit": from here on a stop is completed at
//            the next start (roll-forward), since every new file is durable
//            beside its target. Each target is renamed to its kept name and
//            the new file to the target's name; the version is stamped; the
//            kept files and the journal are removed. A failure of a rename
//            turns the journal to "rollback" and undoes everything.
// Undoing and completing are idempotent: each step looks at what is on disk
// and does only what is left, so a stop while undoing or completing is
// handled by doing it again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/status/status.h"
#include "patch/disk.h"
#include "patch/journal.h"

namespace patch {

// Hears how the patch goes, and answers its one question.
class PatchListener {
public:
    virtual ~PatchListener() = default;
    // `bytes` more bytes of new content were written.
    virtual void BytesWritten(std::uint32_t bytes) {}
    // A file's new content was written whole.
    virtual void FileDone() {}
    // The file at `path` (Shift-JIS, full path) is in use by another program
    // and cannot be replaced: true to try again (the player closed it), false
    // to give up, leaving the game unchanged.
    virtual bool RetryInUse(const std::string& path) { return false; }
};

// Stamps the version into the install record (called once, after every
// file was replaced, also when a stopped patch is completed at a start).
using VersionWriter = void (*)(const char* version);

class Transaction {
public:
    // `installDirectory` ends in a backslash; `version` is what the patch
    // stamps.
    Transaction(std::string installDirectory, std::string version);
    // A transaction begun and not committed is undone.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Plan. `directory` is relative to the install directory and ends in a
    // backslash, or is empty for the install directory itself; `name` is one
    // component. A directory is added before anything inside it. Each returns
    // the item's number for the stage calls.
    std::uint32_t AddDirectory(const std::string& directory, const std::string& name);
    std::uint32_t AddFile(const std::string& directory, const std::string& name, std::uint64_t size);
    // A file, or a directory, the new release no longer has. Directory
    // removals are added after the file removals, children before their
    // parents. A file is moved aside while the
    // transaction runs and deleted at its end; a directory is removed at
    // the end when that left it empty. Nothing is done where the game has
    // nothing of that name or kind.
    std::uint32_t AddRemoval(const std::string& directory, const std::string& name, bool isDirectory);

    // Check: Ok, or the first refusal with the full path it concerns.
    Status Check(std::string* failedPath);
    // Whether item `item` turned out to be a directory the patch creates
    // (after Check).
    bool CreatesDirectory(std::uint32_t item) const;
    // Whether removal `item` found something to remove (after Check).
    bool Removes(std::uint32_t item) const;

    // Begin: writes the journal.
    Status Begin();

    // Stage. A directory item: created when missing. A file item: its new
    // content written through `file` (opened here, to be handed back to
    // FinishFile), or given whole to StageBytes.
    Status StageDirectory(std::uint32_t item);
    Status OpenFile(std::uint32_t item, FileHandleOwner* file);
    Status FinishFile(std::uint32_t item, FileHandleOwner* file);
    Status StageBytes(std::uint32_t item, const std::string& bytes);

    // Commit, or an undone game with the reason. `listener` may be null
    // (a file in use then fails the patch at once).
    Status Commit(PatchListener* listener, VersionWriter writeVersion, std::string* failedPath);

    // Undoes whatever was done; harmless at any point.
    void RollBack();

    // The full path of item `item`.
    std::string PathOf(std::uint32_t item) const;

private:
    enum class ItemKind : std::uint8_t { Directory, File, RemoveFile, RemoveDirectory };
    struct Item {
        ItemKind kind = ItemKind::File;
        std::string relativeDirectory;
        std::string name;
        std::uint64_t size = 0;
        int op = -1;  // its op in the journal; -1: nothing to do (an existing directory)
    };

    Status InUseCheck(PatchListener* listener, std::string* failedPath);
    Status CheckDirectories(std::string* failedPath) const;
    Status CheckAncestors(std::uint32_t item, bool* present, std::string* failedPath) const;

    std::string install_;
    std::vector<Item> items_;
    Journal journal_;
    bool begun_ = false;
    bool finished_ = false;
};

// Completes or undoes a patch that stopped in `installDirectory`, as its
// journal says; Ok also when there is nothing to do. What cannot be done
// now (a file in use) leaves the journal for the next start.
Status RecoverPatch(const std::string& installDirectory, VersionWriter writeVersion, std::string* failedPath);

// True for the names the transaction gives its own files (the journal, the
// staged and the kept files), in any letter case: no entry may have one.
bool IsTransactionName(const char* name);

}  // namespace patch
