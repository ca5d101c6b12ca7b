// EBasicString: storage, growth, append, access and comparison, shared by
// both widths (instantiated here for char and char16_t).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/heap/heap.h"
#include "foundation/string/string.h"

namespace {

// The value of a unit in Compare: 8-bit units are signed bytes, 16-bit units
// unsigned.
inline int CompareValue(char unit) { return static_cast<signed char>(unit); }
inline int CompareValue(char16_t unit) { return unit; }

template <class T>
std::size_t TextLength(const T* text) {
    return std::char_traits<T>::length(text);
}

// The zero check lets a null source or destination through, as when an empty string without a
// buffer is copied; memmove must not get null even for no bytes.
template <class T>
void CopyUnits(T* destination, const T* source, std::size_t count) {
    if (count != 0) std::memmove(destination, source, count * sizeof(T));
}

// The growth rule: L + L/2 + 1, computed wide so that it cannot wrap.
inline std::uint64_t GrowthCapacity(std::uint64_t length) { return length + length / 2 + 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

template <class T>
EBasicString<T>::EBasicString(const T* text) {
    // The clamp never cuts a text short: a length of 0xFFFFFFFF makes the growth rule exceed 32
    // bits, so Grow refuses it and the string stays empty.
    if (text) AssignUnits(text, static_cast<std::uint32_t>(std::min<std::size_t>(TextLength(text), 0xFFFFFFFFu)));
}

template <class T>
EBasicString<T>::EBasicString(const T* text, int count) {
    if (!text || count == 0) return;
    std::size_t n = count < 0 ? TextLength(text) : static_cast<std::size_t>(count);
    AssignUnits(text, static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)));
}

template <class T>
EBasicString<T>::EBasicString(const EBasicString& other) : KRTObject() {
    std::uint32_t n = other.length;
    // An empty source still gets a block of capacity 1, because capacity 0 would mark the buffer
    // as borrowed. A borrowed source is copied into an owned block here.
    if (!Grow(n == 0 ? 1 : n)) return;
    CopyUnits(buffer, other.buffer, n);
    length = n;
    buffer[n] = 0;
}

template <class T>
EBasicString<T>::EBasicString(EBasicString&& other) noexcept
    : KRTObject(), buffer(other.buffer), length(other.length), capacity(other.capacity) {
    // With its capacity at 0, the source's destructor frees nothing, so the block has one owner.
    other.buffer = nullptr;
    other.length = 0;
    other.capacity = 0;
}

template <class T>
EBasicString<T>::~EBasicString() {
    ReleaseStorage();
}

template <class T>
void EBasicString<T>::ReleaseStorage() {
    // Capacity doubles as the ownership flag, so it has to be tested before the fields are reset.
    if (capacity != 0) krtHeapFree(nullptr, buffer, 0);
    buffer = nullptr;
    length = 0;
    capacity = 0;
}

template <class T>
bool EBasicString<T>::PointsIntoOwnBuffer(const T* text) const {
    // A borrowed buffer counts as not owned: growing copies it and leaves the original in place,
    // so pointers into it stay valid.
    if (capacity == 0 || !text) return false;
    // std::less_equal orders even unrelated pointers, which the built-in operator does not
    // promise. The upper bound is inclusive because the terminator's place, buffer + capacity,
    // belongs to the block.
    std::less_equal<const T*> le;
    return le(buffer, text) && le(text, buffer + capacity);
}

// ---------------------------------------------------------------------------
// Assignment

template <class T>
EBasicString<T>& EBasicString<T>::operator=(const EBasicString& other) {
    if (&other == this) return *this;
    std::uint32_t n = other.length;
    // An owned block is kept at its present size when the source is empty; without one, the code
    // below allocates a small block.
    if (n == 0 && capacity != 0) {
        length = 0;
        buffer[0] = 0;
        return *this;
    }
    if (PointsIntoOwnBuffer(other.buffer)) {
        // The source borrows from this string's own block, which may move.
        EBasicString copy;
        copy.AssignUnits(other.buffer, n);
        // The copy has a block of its own, so the second pass cannot come back to this branch. If
        // the copy could not be allocated it is empty, and this string becomes empty too.
        return *this = copy;
    }
    if (!Grow(std::uint64_t(n) + 1)) return *this;
    CopyUnits(buffer, other.buffer, n);
    length = n;
    buffer[n] = 0;
    return *this;
}

template <class T>
EBasicString<T>& EBasicString<T>::operator=(const T* text) {
    if (text == buffer) return *this;
    if (!text) {
        if (length == 0) return *this;
        // Zeroed before the allocation, since AllocString keeps up to one unit of the old text and
        // would otherwise leave length at 1 over a NUL.
        length = 0;
        if (AllocString(1)) buffer[0] = 0;
        return *this;
    }
    std::size_t n = TextLength(text);
    if (PointsIntoOwnBuffer(text)) {
        // A tail of this string's own text: take it out before the block moves.
        EBasicString copy;
        copy.AssignUnits(text, static_cast<std::uint32_t>(n));
        // Passing the pointer rather than the string selects the other overload, so the capacity
        // follows the growth rule instead of n + 1.
        return *this = copy.buffer;
    }
    if (!Grow(GrowthCapacity(n))) return *this;
    CopyUnits(buffer, text, n);
    length = static_cast<std::uint32_t>(n);
    buffer[n] = 0;
    return *this;
}

template <class T>
void EBasicString<T>::AssignUnits(const T* text, std::uint32_t count) {
    // For 10 units this asks for 10 + 5 + 1 = 16, for none 1. The text must not lie in this
    // string's own block, which may move here.
    if (!Grow(GrowthCapacity(count))) return;
    CopyUnits(buffer, text, count);
    length = count;
    buffer[count] = 0;
}

// ---------------------------------------------------------------------------
// Growth and buffer control

template <class T>
bool EBasicString<T>::Grow(std::uint64_t request) {
    if (request >= 0xFFFFFFFFu) {
        // Beyond what the 32-bit fields can describe: fail as the heap would.
        ReleaseStorage();
        return false;
    }
    return AllocString(static_cast<std::uint32_t>(request));
}

template <class T>
bool EBasicString<T>::AllocString(std::uint32_t newCapacity) {
    // A heap block recorded with capacity 0 would pass for a borrowed buffer and never be freed.
    if (newCapacity == 0) newCapacity = 1;
    // One unit more for the terminator, computed in 64 bits because the byte count can exceed 32
    // bits; the check below matters where size_t is narrower.
    std::uint64_t bytes = (std::uint64_t(newCapacity) + 1) * sizeof(T);
    T* block = nullptr;
    if (bytes <= SIZE_MAX) {
        if (!buffer) {
            block = static_cast<T*>(krtHeapAllocate(nullptr, static_cast<std::size_t>(bytes), 0));
            if (block) block[0] = 0;
        } else if (capacity != 0) {
            block = static_cast<T*>(krtHeapReallocate(nullptr, buffer, static_cast<std::size_t>(bytes), 0));
            // A failed move leaves the old block valid; the text is lost
            // either way, so give the block back instead of leaking it.
            if (!block) krtHeapFree(nullptr, buffer, 0);
        } else {
            block = static_cast<T*>(krtHeapAllocate(nullptr, static_cast<std::size_t>(bytes), 0));
            if (block) {
                // The borrowed text is cut to the new capacity and its original block is left
                // alone. With length 10 and newCapacity 4, four units are kept and the NUL goes to
                // index 4.
                std::uint32_t keep = length < newCapacity ? length : newCapacity;
                CopyUnits(block, buffer, keep);
                block[keep] = 0;
                length = keep;
            }
        }
    } else if (capacity != 0) {
        krtHeapFree(nullptr, buffer, 0);
    }
    if (!block) {
        buffer = nullptr;
        length = 0;
        capacity = 0;
        return false;
    }
    buffer = block;
    capacity = newCapacity;
    if (length > capacity) {
        // A shrink below the text cuts it at the new end.
        length = capacity;
        buffer[length] = 0;
    }
    return true;
}

template <class T>
void EBasicString<T>::FreeString() {
    ReleaseStorage();
}

template <class T>
int EBasicString<T>::ReleaseBuffer(int newLength) {
    if (!buffer) return 0;
    if (capacity == 0) {
        // Borrowed: its size is not known beyond the current text.
        std::uint32_t limit = length;
        if (newLength < 0) {
            std::uint32_t i = 0;
            while (i < limit && buffer[i] != 0) ++i;
            length = i;
        } else if (static_cast<std::uint32_t>(newLength) < limit) {
            // Only a shorter length writes a terminator into the borrowed text; a longer request
            // leaves the length unchanged.
            length = static_cast<std::uint32_t>(newLength);
            buffer[length] = 0;
        }
        return static_cast<int>(length);
    }
    if (newLength >= 0) {
        std::uint32_t n = static_cast<std::uint32_t>(newLength);
        length = n < capacity ? n : capacity;
        buffer[length] = 0;
        return static_cast<int>(length);
    }
    std::uint32_t i = 0;
    while (i < capacity && buffer[i] != 0) ++i;
    // No NUL within the capacity costs the last unit: 8 units filling a capacity of 8 give length
    // 7. A caller that fills the buffer completely has to pass the length.
    if (i == capacity) {
        i = capacity - 1;
        buffer[i] = 0;
    }
    length = i;
    return static_cast<int>(length);
}

template <class T>
void EBasicString<T>::BorrowBuffer(T* text, int count) {
    // This frees the owned block first, so `text` must not point into it. Capacity stays 0
    // afterwards, which marks the new buffer as borrowed.
    ReleaseStorage();
    if (!text) return;
    std::size_t n = count < 0 ? TextLength(text) : static_cast<std::size_t>(count);
    buffer = text;
    length = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------
// Append

template <class T>
EBasicString<T>& EBasicString<T>::Append(const T* text, std::uint32_t count) {
    if (!text) count = 0;
    std::uint64_t n = std::uint64_t(length) + count;
    // Capacity 0 always enters here, so a missing or borrowed buffer is replaced by an owned block
    // before anything is written. With length 10 and capacity 16, appending 6 units gives n = 16
    // and grows to 16 + 8 + 1 = 25.
    if (n >= capacity) {
        std::size_t offset = 0;
        bool own = PointsIntoOwnBuffer(text);
        // The offset is taken before growing, because the old pointer is no longer usable once the
        // block has moved.
        if (own) offset = static_cast<std::size_t>(text - buffer);
        if (!Grow(GrowthCapacity(n))) return *this;
        // Growing keeps the old contents, so an own text is still there.
        if (own) text = buffer + offset;
    }
    CopyUnits(buffer + length, text, count);
    length = static_cast<std::uint32_t>(n);
    buffer[length] = 0;
    return *this;
}

template <class T>
EBasicString<T>& EBasicString<T>::operator+=(const T* text) {
    return Append(text, text ? static_cast<std::uint32_t>(std::min<std::size_t>(TextLength(text), 0xFFFFFFFFu)) : 0);
}

template <class T>
EBasicString<T>& EBasicString<T>::operator+=(const EBasicString& other) {
    return Append(other.buffer, other.length);
}

// ---------------------------------------------------------------------------
// Access and comparison

template <class T>
T EBasicString<T>::GetAt(std::uint32_t index) const {
    return buffer && index < length ? buffer[index] : T(0);
}

template <class T>
int EBasicString<T>::Compare(const T* text) const {
    // An empty string compares as a lone NUL: against "A" the result is -65. An 8-bit unit 0x83
    // counts as -125, so the result there is 125 and the empty string sorts after it.
    if (length == 0) return text ? -CompareValue(text[0]) : 0;
    if (!text) return CompareValue(buffer[0]);
    for (std::uint32_t i = 0; i < length; ++i) {
        int a = CompareValue(buffer[i]);
        int b = CompareValue(text[i]);
        if (a != b) return a - b;
        // Both hold a NUL: the text ends here and so does the C text of an
        // own buffer with an embedded NUL; never read past `text`.
        if (b == 0) return 0;
    }
    // The loop met no NUL in `text`, so index `length` is still readable. It gives 0 when both end
    // here, and otherwise `text` is the longer one.
    return -CompareValue(text[length]);
}

template <class T>
int EBasicString<T>::Find(T unit, int start) const {
    // A negative start becomes a huge unsigned value, so -1 fails the range check instead of
    // searching from the front.
    std::uint32_t from = static_cast<std::uint32_t>(start);
    if (from >= length) return -1;
    for (std::uint32_t i = from; i < length; ++i) {
        if (buffer[i] == unit) return static_cast<int>(i);
    }
    return -1;
}

template <class T>
bool EBasicString<T>::operator==(const EBasicString& other) const {
    if (length != other.length) return false;
    // Empty strings may have null buffers, which must not reach memcmp. Unlike Compare, this also
    // looks at units behind an embedded NUL.
    return length == 0 || std::memcmp(buffer, other.buffer, length * sizeof(T)) == 0;
}

// The member bodies are visible only here and the header declares both widths extern, so these two
// lines supply the code that other sources link against.
template class EBasicString<char>;
template class EBasicString<char16_t>;
