// EPtrArray and EOwningPtrArray: growable arrays of untyped pointers.
//
// The element block lives on the global heap and holds `capacity` pointers;
// elements [0, count) are valid and the block is never shorter than count.
// Invariant: count <= capacity whenever a block exists. Shrinking the count
// never releases memory; only SetCapacity, FreeArray and RemoveAll do.
// EOwningPtrArray owns its elements and deletes them through their virtual
// destructors; the plain array never touches what its elements point to.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"

class EPtrArray : public KRTObject {
    KRT_CLASS(EPtrArray, KRTObject)

public:
    EPtrArray() = default;
    ~EPtrArray() override;
    EPtrArray(const EPtrArray&) = delete;
    EPtrArray& operator=(const EPtrArray&) = delete;

    // Slot 5: resizes the block (allocating it when there is none) to hold
    // exactly `capacity` pointers. On failure the old block and capacity stay.
    [[nodiscard]] virtual KRTError AllocArray(std::uint32_t capacity);
    // Slot 6: frees the block; the count is left alone.
    virtual void FreeArray();

    std::uint32_t GetCount() const { return count_; }
    std::uint32_t GetCapacity() const { return capacity_; }
    std::uint32_t GetGrowBy() const { return growBy_; }
    void** GetData() const { return items_; }

    // The element at `index`, or null when the index is not below the count.
    void* GetAt(std::uint32_t index) const { return index < count_ ? items_[index] : nullptr; }

    // Sets the count to `n`; new elements are null. A non-zero `grow` becomes
    // the stored grow step. Fails (count unchanged) when the block cannot grow.
    [[nodiscard]] KRTError SetSize(std::uint32_t n, std::uint32_t grow = 0);
    // Makes the capacity exactly `n` unless the count is above `n`.
    [[nodiscard]] KRTError SetCapacity(std::uint32_t n, std::uint32_t grow = 0);
    [[nodiscard]] KRTError SetAt(std::uint32_t index, void* pointer);
    [[nodiscard]] KRTError InsertAt(std::uint32_t index, void* pointer);
    // Inserts `n` elements of `other` from its element `first` (n = -1: all
    // the rest); `other` may be this array.
    [[nodiscard]] KRTError InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t first, std::int32_t n = -1);
    [[nodiscard]] KRTError Add(void* pointer) { return InsertAt(count_, pointer); }
    void RemoveAt(std::uint32_t index, std::uint32_t n = 1);
    void RemoveAll();
    std::int32_t FindIndex(const void* pointer) const;

private:
    // Makes room for n elements at `index` (growing the count to index + n
    // when the index is beyond the end) and copies them from `source`.
    [[nodiscard]] KRTError InsertArrayOf(std::uint32_t index, void* const* source, std::uint32_t n);
    [[nodiscard]] KRTError OpenGap(std::uint32_t index, std::uint32_t n);

    void** items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t growBy_ = 0;
};

// An array that owns its elements. T must be deletable through a virtual
// destructor (a KRTObject class or any class with one).
template <class T>
class EOwningPtrArray : public EPtrArray {
public:
    EOwningPtrArray() = default;
    ~EOwningPtrArray() override { DeleteAll(); }

    T* GetAt(std::uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }

    // Deletes every element from the last down to the first. An element's
    // destructor may remove elements of this array, so the count is read
    // again after each deletion: when the current index is still inside, go
    // on downwards; otherwise continue from the new last index.
    void DeleteAll() {
        std::int64_t index = static_cast<std::int64_t>(GetCount()) - 1;
        while (index >= 0) {
            T* element = static_cast<T*>(GetData()[index]);
            if (element) delete element;  // its destructor may look itself up here
            std::int64_t count = GetCount();
            index = index < count ? index - 1 : count - 1;
        }
        RemoveAll();
    }
};

// A typed view of EPtrArray for elements it does not own.
template <class T>
class ETypedPtrArray : public EPtrArray {
public:
    T* GetAt(std::uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
};
