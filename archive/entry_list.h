// Directory listings of an archive: the listing item EFileName,
// the sorted owning list ArchiveEntryList, and one level of the directory
// stack, ArchiveDirectory.
//
// Order: items are sorted by name with EString::CompareNoCase (the 26 ASCII
// letters folded to upper case, every other byte compared unsigned). Names
// that compare equal ('Data', 'DATA') may both be present, next to each
// other.
#pragma once
#include <cstdint>

#include "archive/entry_info.h"
#include "foundation/array/ptr_array.h"
#include "foundation/string/string.h"

// A listing item: an EString holding the entry's name, with a reference to
// the entry's information (which the owning list frees, not the item).
class EFileName : public EString {
    KRT_CLASS_RECORD(EFileName, EString, EString, "ORVASArchive::EFileName")

public:
    EFileName() = default;
    EFileName(const char* name, ArchiveEntryInfo* entry) : EString(name), info(entry) {}

    // Not owned by the item: the list that holds the item frees it.
    ArchiveEntryInfo* info = nullptr;
};

// A sorted pointer array of EFileName items. It owns its items
// and their ArchiveEntryInfo: deleting the list deletes every item, last to
// first, each with its information.
class ArchiveEntryList : public EPtrArray {
public:
    ArchiveEntryList() = default;
    ~ArchiveEntryList() override;

    EFileName* GetItem(std::uint32_t index) const {
        return static_cast<EFileName*>(GetAt(index));
    }

    // Deletes every item with its information and empties the list.
    void DeleteAll();

    // The information of an item whose name compares equal to `name`, or null.
    ArchiveEntryInfo* FindEntry(const char* name) const;

    // Inserts an item for `info` (whose name it takes), keeping the order:
    // appended when the last item compares below or equal, otherwise placed
    // before the first item that compares equal or above. Takes `info` in
    // every case; on failure it is deleted.
    [[nodiscard]] KRTError InsertSorted(ArchiveEntryInfo* info);

    // Merges a deep copy of `info`: an item that compares equal gets the copy
    // (its old information is deleted, its text kept); otherwise a new item
    // is inserted where the search ends.
    [[nodiscard]] KRTError Merge(const ArchiveEntryInfo& info);
    // Merge of every item of `other` that has information, in order.
    [[nodiscard]] KRTError MergeAll(const ArchiveEntryList& other);

private:
    // Binary search: the index of an item equal to `name` (any of several), or
    // of the position where `name` would be inserted; `found` tells which.
    std::uint32_t Search(const char* name, bool* found) const;
    // The first index whose item compares equal to or above `name`.
    std::uint32_t LowerBound(const char* name) const;
    [[nodiscard]] KRTError InsertItem(std::uint32_t index, ArchiveEntryInfo* info);
};

// One level of an archive's directory stack.
class ArchiveDirectory : public ArchiveEntryList {
public:
    ArchiveDirectory() = default;

    EString name;                        // empty for the root
    ArchiveDirectory* parent = nullptr;  // the level below on the stack
    bool rewrite = false;                // created for writing: listing written again when left
};
