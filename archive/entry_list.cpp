// ArchiveEntryList: sorted insertion, search and merge of listing items.
#include "archive/entry_list.h"

// Keeps items in name order so that lookups can halve the range, and frees each item together with
// its information. InsertSorted lets names that compare equal stand side by side, while Merge
// replaces the information of an equal item and inserts only when there is none.
ArchiveEntryList::~ArchiveEntryList() { DeleteAll(); }

void ArchiveEntryList::DeleteAll() {
    // Testing before the decrement ends the loop at 0 without wrapping the unsigned index; an
    // empty list skips it.
    for (std::uint32_t index = GetCount(); index-- > 0;) {
        EFileName* item = GetItem(index);
        if (!item) continue;
        delete item->info;
        delete item;
    }
    RemoveAll();
}

std::uint32_t ArchiveEntryList::Search(const char* name, bool* found) const {
    std::uint32_t low = 0;
    std::uint32_t high = GetCount();
    // Items before `low` sort below `name`, those from `high` on above it. Searching D in A, C, E
    // moves `low` to 2, then `high` to 2, and 2 is where D belongs.
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const int order = GetItem(middle)->CompareNoCase(name);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *found = false;
    return low;
}

// Goes on past an equal item, unlike Search, to reach the first of a run: for B in A, B, b, C,
// `high` drops to 2, then 1, and the result is 1.
std::uint32_t ArchiveEntryList::LowerBound(const char* name) const {
    std::uint32_t low = 0;
    std::uint32_t high = GetCount();
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (GetItem(middle)->CompareNoCase(name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

ArchiveEntryInfo* ArchiveEntryList::FindEntry(const char* name) const {
    bool found = false;
    const std::uint32_t index = Search(name, &found);
    return found ? GetItem(index)->info : nullptr;
}

KRTError ArchiveEntryList::InsertItem(std::uint32_t index, ArchiveEntryInfo* info) {
    EFileName* item = new EFileName(info->GetName(), info);
    // A name that could not be stored leaves the item without text.
    if (!item || (info->nameLength != 0 && item->GetText() == nullptr) || InsertAt(index, item) != krtErrorSuccess) {
        // Deleting the item does not free `info`, so both are deleted here.
        delete item;
        delete info;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

KRTError ArchiveEntryList::InsertSorted(ArchiveEntryInfo* info) {
    if (!info) return krtErrorFailed;
    const std::uint32_t count = GetCount();
    // Listings stored in ascending order load by appending, without a search.
    if (count == 0 || GetItem(count - 1)->CompareNoCase(info->GetName()) <= 0) return InsertItem(count, info);
    return InsertItem(LowerBound(info->GetName()), info);
}

KRTError ArchiveEntryList::Merge(const ArchiveEntryInfo& info) {
    // Cloned before the list is touched: a failed copy changes nothing, and `info` may belong to
    // the very item replaced below.
    ArchiveEntryInfo* copy = info.Clone();
    if (!copy) return krtErrorFailed;
    bool found = false;
    const std::uint32_t index = Search(copy->GetName(), &found);
    if (found) {
        EFileName* item = GetItem(index);
        delete item->info;
        item->info = copy;
        return krtErrorSuccess;
    }
    return InsertItem(index, copy);
}

// Stops at the first failure, keeping what was merged so far. If `other` holds both 'Data' and
// 'DATA', the later one's information replaces the earlier one's.
KRTError ArchiveEntryList::MergeAll(const ArchiveEntryList& other) {
    for (std::uint32_t index = 0; index < other.GetCount(); ++index) {
        const EFileName* item = other.GetItem(index);
        if (!item || !item->info) continue;
        if (Merge(*item->info) != krtErrorSuccess) return krtErrorFailed;
    }
    return krtErrorSuccess;
}
