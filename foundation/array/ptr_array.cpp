// EPtrArray: the element block, its growth rule and the element moves.
#include "foundation/array/ptr_array.h"

#include <cstddef>
#include <cstring>

#include "foundation/heap/heap.h"

EPtrArray::~EPtrArray() {
    // Not through the virtual slot: the derived part is already gone.
    krtHeapFree(nullptr, items_, 0);
    items_ = nullptr;
}

KRTError EPtrArray::AllocArray(std::uint32_t capacity) {
    // A block of more than SIZE_MAX bytes cannot be asked for (32-bit builds).
    std::size_t bytes;
    if (__builtin_mul_overflow(static_cast<std::size_t>(capacity), sizeof(void*), &bytes)) return krtErrorFailed;
    void* block = krtHeapReallocate(nullptr, items_, bytes, 0);
    if (!block) return krtErrorFailed;  // the old block is still valid
    items_ = static_cast<void**>(block);
    capacity_ = capacity;
    return krtErrorSuccess;
}

void EPtrArray::FreeArray() {
    krtHeapFree(nullptr, items_, 0);
    items_ = nullptr;
    capacity_ = 0;
}

KRTError EPtrArray::SetSize(std::uint32_t n, std::uint32_t grow) {
    std::uint32_t step;
    if (grow != 0) {
        growBy_ = grow;
        step = grow;
    } else {
        step = growBy_ != 0 ? growBy_ : count_ / 2;
        if (step == 0) step = 1;
    }
    if (!items_ || n > capacity_) {
        // The next multiple of the step above n (one step more on a multiple).
        std::uint64_t want = static_cast<std::uint64_t>(n) - n % step + step;
        if (want > UINT32_MAX) want = n;  // the step would overshoot 32 bits: exact fit
        if (AllocArray(static_cast<std::uint32_t>(want)) != krtErrorSuccess) return krtErrorFailed;
        // A derived AllocArray must leave room for n elements.
        if (capacity_ < n || !items_) return krtErrorFailed;
    }
    for (std::uint32_t i = count_; i < n; ++i) items_[i] = nullptr;
    count_ = n;
    return krtErrorSuccess;
}

KRTError EPtrArray::SetCapacity(std::uint32_t n, std::uint32_t grow) {
    if (grow != 0) growBy_ = grow;
    if (count_ > n) return krtErrorSuccess;
    return AllocArray(n);
}

KRTError EPtrArray::SetAt(std::uint32_t index, void* pointer) {
    if (index >= count_) {
        if (index == UINT32_MAX) return krtErrorFailed;  // index + 1 would wrap
        if (SetSize(index + 1, 0) != krtErrorSuccess) return krtErrorFailed;
    }
    items_[index] = pointer;
    return krtErrorSuccess;
}

KRTError EPtrArray::InsertAt(std::uint32_t index, void* pointer) {
    return InsertArrayOf(index, &pointer, 1);
}

KRTError EPtrArray::InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t first,
                                std::int32_t n) {
    if (first >= other.count_) return krtErrorSuccess;
    std::uint32_t left = other.count_ - first;
    std::uint32_t take = (n < 0 || static_cast<std::uint32_t>(n) > left) ? left : static_cast<std::uint32_t>(n);
    if (take == 0) return krtErrorSuccess;
    if (&other != this) return InsertArrayOf(index, other.items_ + first, take);

    // Inserting a part of this array into itself: open the gap first, then
    // copy each source element from where the move put it. The gap
    // [index, index + take) holds no source element after the move.
    if (OpenGap(index, take) != krtErrorSuccess) return krtErrorFailed;
    for (std::uint32_t i = 0; i < take; ++i) {
        std::uint32_t source = first + i;
        if (source >= index) source += take;
        items_[index + i] = items_[source];
    }
    return krtErrorSuccess;
}

KRTError EPtrArray::InsertArrayOf(std::uint32_t index, void* const* source, std::uint32_t n) {
    if (OpenGap(index, n) != krtErrorSuccess) return krtErrorFailed;
    std::memcpy(items_ + index, source, static_cast<std::size_t>(n) * sizeof(void*));
    return krtErrorSuccess;
}

KRTError EPtrArray::OpenGap(std::uint32_t index, std::uint32_t n) {
    std::uint32_t oldCount = count_;
    // Beyond the end the array grows to index + n; inside, by n.
    std::uint64_t newCount = static_cast<std::uint64_t>(index >= oldCount ? index : oldCount) + n;
    if (newCount > UINT32_MAX) return krtErrorFailed;
    if (SetSize(static_cast<std::uint32_t>(newCount), 0) != krtErrorSuccess) return krtErrorFailed;
    if (index < oldCount) {
        std::memmove(items_ + index + n, items_ + index, static_cast<std::size_t>(oldCount - index) * sizeof(void*));
    }
    return krtErrorSuccess;
}

void EPtrArray::RemoveAt(std::uint32_t index, std::uint32_t n) {
    if (index >= count_) return;
    if (n > count_ - index) n = count_ - index;
    std::uint32_t after = count_ - index - n;
    if (after) std::memmove(items_ + index, items_ + index + n, static_cast<std::size_t>(after) * sizeof(void*));
    (void)SetSize(count_ - n, 0);  // shrinking never allocates
}

void EPtrArray::RemoveAll() {
    count_ = 0;
    FreeArray();
}

std::int32_t EPtrArray::FindIndex(const void* pointer) const {
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == pointer) return static_cast<std::int32_t>(i);
    }
    return -1;
}
