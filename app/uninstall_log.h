// The uninstall logs "uninst.log": every file the tree copy writes is added
// to the log of its directory, so that the game's uninstaller removes it too.
//
// The log is a description document: a root element "setup" holding
// "directory" elements named by their "path" attribute (absolute for a
// top-level one, the rest below the parent for a nested one), which hold
// "file" elements named by their "path" attribute. Only "file" elements are
// ever added; "setup" and "directory" elements come from the installer.
//
// One UninstallLog per level of the tree copy: the level's own directory's
// log, open read-write and unshared from LoadUninstallLog until the level
// ends (a parent's log stays open while its subdirectories run).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "description/tag_tree.h"
#include "foundation/file/file_object.h"
#include "foundation/string/string.h"

// The log's file name in every directory.
inline constexpr char kUninstallLogName[] = "uninst.log";

// The "path" values of a directory element's "file" children, with the
// letters a-z folded as krtCompareNoCase folds them; built at the first added
// file, so a long log is not searched once per file.
//
// The index holds no copies: each slot points at the value of a "path"
// attribute in the tree (its text and length) beside the value's hash. The
// tree only grows while an index lives (files and directories are appended,
// never changed or removed), so every pointer stays valid as long as the
// document that holds the directory element. An open-addressed table of
// 16-byte slots, at most two thirds full, on the engine's heap: a failure to
// allocate is an error value, never an exception.
class FileIndex {
public:
    FileIndex() = default;
    ~FileIndex();
    FileIndex(const FileIndex&) = delete;
    FileIndex& operator=(const FileIndex&) = delete;

    bool Built() const { return built_; }
    // Empties the index (unbuilt), as when the children it points into change.
    void Reset();
    // Every "file" child of `directory` with a "path"; krtErrorFailed (and
    // the index left unbuilt) when memory ran out.
    [[nodiscard]] KRTError Build(const EDescription& directory);
    // Whether a listed path equals `text` (`length` units) with a-z folded.
    bool Contains(const char16_t* text, std::uint32_t length) const;
    // Lists `text`, which must stay in place as long as the index (a value
    // in the tree); krtErrorFailed when the table could not grow.
    [[nodiscard]] KRTError Insert(const char16_t* text, std::uint32_t length);
    std::uint32_t Count() const { return count_; }

private:
    struct Slot {
        const char16_t* text;  // null: the slot is free
        std::uint32_t length;
        std::uint32_t hash;
    };
    static std::uint32_t Hash(const char16_t* text, std::uint32_t length);
    // The slot that holds `text`, or the free slot where it would go.
    Slot* Probe(const char16_t* text, std::uint32_t length, std::uint32_t hash) const;
    [[nodiscard]] KRTError Reserve(std::uint32_t count);

    Slot* slots_ = nullptr;
    std::uint32_t mask_ = 0;  // slot count - 1 (a power of two), 0 without a table
    std::uint32_t count_ = 0;
    bool built_ = false;
};

struct UninstallLog {
    UninstallLog() = default;
    UninstallLog(const UninstallLog&) = delete;
    UninstallLog& operator=(const UninstallLog&) = delete;

    std::unique_ptr<KRTFileObject> file;  // the open log; null when not loaded
    bool loaded = false;                  // the file was opened
    bool complete = false;                // the whole text was read, without a syntax error and without loss
    EDescription document;
    EDescription* directoryNode = nullptr;  // the "directory" element of this level, or null
    std::uint32_t originalLength = 0;       // of the bytes as they were read (the file keeps them)
    bool outOfMemory = false;               // memory ran out reading the log or building its new text
    FileIndex files;                        // of the directory node
};

// Opens CombinePath(directory, "uninst.log") read-write and unshared (flags
// 6); when that fails the level has no log. Otherwise reads the whole file,
// parses it (detect mode, UTF-8 unless declared otherwise), marks it loaded
// whatever the parse gave, and finds the directory node for `directory`
// (8-bit, a trailing backslash dropped).
void LoadUninstallLog(UninstallLog& log, const EString& directory);
// The same on a file object already open (taken over by the log).
void LoadUninstallLog(UninstallLog& log, std::unique_ptr<KRTFileObject> file, const EString& directory);

// The directory node for a UTF-16 path: the document's first child tagged
// "setup" (a-z folded), searched with FindDirectoryNode; null without one.
EDescription* FindSetupDirectory(const EDescription& document, const char16_t* path);
// The child "directory" (exact tag) whose "path" equals `path`, or the hit of
// the search below a child whose "path" is a prefix of it (one backslash
// after the prefix skipped); "path" values compare with a-z folded. A child
// without "path" is a prefix of every path.
EDescription* FindDirectoryNode(const EDescription& node, const char16_t* path);

// Records one copied file (its 8-bit archive name) under the directory node,
// unless a "file" child already names it in any letter case. Nothing without
// a directory node. krtErrorFailed when memory ran out.
[[nodiscard]] KRTError AddFileEntry(UninstallLog& log, const char* name);

// For a directory the patch creates below a level: the nested "directory"
// element named `name` under `parent` (a directory node of this log's
// document), added after the existing children as the installer lists its
// own subdirectories; an existing one of that path (a-z folded) is reused.
// Null without a parent, or when memory ran out.
EDescription* AddDirectoryEntry(EDescription* parent, const char* name);
// Records a file under `directory` (any directory element; nothing when
// null) unless a "file" child already names it in any letter case; `index`
// belongs to that element. AddFileEntry is this for the log's directory node.
[[nodiscard]] KRTError AddFileTo(EDescription* directory, FileIndex& index, const char* name);

// Takes out of `directory` (any directory element; nothing when null) the
// "file" children that name `name` (8-bit) in any letter case, for a file
// the patch removes; `index` belongs to that element. True when one was
// there.
bool RemoveFileFrom(EDescription* directory, FileIndex& index, const char* name);

// For a directory the patch removes: its nested "directory" element taken
// out of its parent element when it lists nothing any more. True when it
// was.
bool RemoveEmptyDirectoryElement(EDescription* directory);

// The text the log is to hold after the patch: the declaration naming UTF-8
// and every node, lines ended by CR LF. False (and no text) when the log is
// to stay exactly as it is: not loaded, or not read completely; and when the
// new text is the old one.
[[nodiscard]] bool BuildUninstallLogText(UninstallLog& log, std::string* text);

// Writes the document back over the log, after a level that completed: the
// declaration naming UTF-8 and every node, lines ended by CR LF. The whole
// text is built first and written in one pass, then the file ends after it.
// A log that was not read completely is left exactly as it was. When the
// write falls short the old bytes are written back and the failure is
// reported on the debug output. Nothing happens for a log not loaded.
// krtErrorSuccess when the log holds the new text or was left alone on
// purpose, krtErrorFailed otherwise.
[[nodiscard]] KRTError SaveUninstallLog(UninstallLog& log);
