// SA-IS (codecs/suffix_array.h). The string is taken with a unique smallest
// sentinel after it, so that every level works on a string whose last
// symbol is its unique smallest: at level 0 the symbol of position i is
// bytes[i] + 1 and that of position n is 0.
//
// Terms: a position is S-type when its suffix is smaller than the next
// one, L-type otherwise; the sentinel is S. An LMS position is an S position
// after an L position. Sorting the LMS substrings, naming them, sorting the
// reduced string of names (recursively when names repeat) and inducing
// from the sorted LMS suffixes gives the whole array.
#include "codecs/suffix_array.h"

#include <memory>
#include <new>
#include <vector>

namespace Delta {

namespace {

struct ByteText {
    const std::uint8_t* bytes;
    std::int32_t n;  // length with the sentinel
    std::int32_t operator[](std::int32_t i) const { return i == n - 1 ? 0 : bytes[i] + 1; }
};

struct IntText {
    const std::int32_t* symbols;
    std::int32_t operator[](std::int32_t i) const { return symbols[i]; }
};

class TypeBits {
public:
    explicit TypeBits(std::int32_t n) : bits_(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(n) / 8 + 1]) {}
    bool Ok() const { return bits_ != nullptr; }
    bool S(std::int32_t i) const { return (bits_[i >> 3] >> (i & 7)) & 1; }
    void Set(std::int32_t i, bool s) {
        if (s)
            bits_[i >> 3] = static_cast<std::uint8_t>(bits_[i >> 3] | (1u << (i & 7)));
        else
            bits_[i >> 3] = static_cast<std::uint8_t>(bits_[i >> 3] & ~(1u << (i & 7)));
    }
    bool Lms(std::int32_t i) const { return i > 0 && S(i) && !S(i - 1); }

private:
    std::unique_ptr<std::uint8_t[]> bits_;
};

// bucket[c] = the start (or end) of symbol c's bucket in sa.
template <class Text>
void Buckets(const Text& s, std::int32_t n, std::int32_t k, std::int32_t* bucket, bool ends) {
    for (std::int32_t c = 0; c <= k; ++c) bucket[c] = 0;
    for (std::int32_t i = 0; i < n; ++i) ++bucket[s[i]];
    std::int32_t sum = 0;
    for (std::int32_t c = 0; c <= k; ++c) {
        sum += bucket[c];
        bucket[c] = ends ? sum : sum - bucket[c];
    }
}

template <class Text>
void Induce(const Text& s, const TypeBits& t, std::int32_t* sa, std::int32_t n, std::int32_t k, std::int32_t* bucket) {
    Buckets(s, n, k, bucket, false);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !t.S(j)) sa[bucket[s[j]]++] = j;
    }
    Buckets(s, n, k, bucket, true);
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && t.S(j)) sa[--bucket[s[j]]] = j;
    }
}

// s has n symbols in 0..k, the last the unique 0.
template <class Text>
bool Sort(const Text& s, std::int32_t* sa, std::int32_t n, std::int32_t k) {
    TypeBits t(n);
    std::unique_ptr<std::int32_t[]> bucket(new (std::nothrow) std::int32_t[static_cast<std::size_t>(k) + 1]);
    if (!t.Ok() || !bucket) return false;
    t.Set(n - 1, true);
    if (n >= 2) t.Set(n - 2, false);
    for (std::int32_t i = n - 3; i >= 0; --i) t.Set(i, s[i] < s[i + 1] || (s[i] == s[i + 1] && t.S(i + 1)));

    // Stage 1: sort the LMS substrings.
    Buckets(s, n, k, bucket.get(), true);
    for (std::int32_t i = 0; i < n; ++i) sa[i] = -1;
    for (std::int32_t i = 1; i < n; ++i)
        if (t.Lms(i)) sa[--bucket[s[i]]] = i;
    Induce(s, t, sa, n, k, bucket.get());

    // Compact the sorted LMS positions to the front and name them.
    std::int32_t n1 = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (t.Lms(sa[i])) sa[n1++] = sa[i];
    for (std::int32_t i = n1; i < n; ++i) sa[i] = -1;
    std::int32_t names = 0;
    std::int32_t previous = -1;
    for (std::int32_t i = 0; i < n1; ++i) {
        const std::int32_t position = sa[i];
        bool differs = false;
        for (std::int32_t d = 0; d < n; ++d) {
            if (previous == -1 || s[position + d] != s[previous + d] || t.S(position + d) != t.S(previous + d)) {
                differs = true;
                break;
            }
            if (d > 0 && (t.Lms(position + d) || t.Lms(previous + d))) break;
        }
        if (differs) {
            ++names;
            previous = position;
        }
        sa[n1 + position / 2] = names - 1;
    }
    for (std::int32_t i = n - 1, j = n - 1; i >= n1; --i)
        if (sa[i] >= 0) sa[j--] = sa[i];

    // Stage 2: sort the reduced string (its names are in the top n1 slots).
    std::int32_t* sa1 = sa;
    std::int32_t* s1 = sa + n - n1;
    if (names < n1) {
        if (!Sort(IntText{s1}, sa1, n1, names - 1)) return false;
    } else {
        for (std::int32_t i = 0; i < n1; ++i) sa1[s1[i]] = i;
    }

    // Stage 3: induce the whole array from the sorted LMS suffixes.
    Buckets(s, n, k, bucket.get(), true);
    for (std::int32_t i = 1, j = 0; i < n; ++i)
        if (t.Lms(i)) s1[j++] = i;
    for (std::int32_t i = 0; i < n1; ++i) sa1[i] = s1[sa1[i]];
    for (std::int32_t i = n1; i < n; ++i) sa[i] = -1;
    for (std::int32_t i = n1 - 1; i >= 0; --i) {
        const std::int32_t j = sa[i];
        sa[i] = -1;
        sa[--bucket[s[j]]] = j;
    }
    Induce(s, t, sa, n, k, bucket.get());
    return true;
}

}  // namespace

bool BuildSuffixArray(const std::uint8_t* bytes, std::size_t n, std::int32_t* sa) {
    if (n > kMaxSuffixArrayInput) return false;
    const auto length = static_cast<std::int32_t>(n + 1);
    if (length == 1) {
        sa[0] = 0;
        return true;
    }
    return Sort(ByteText{bytes, length}, sa, length, 256);
}

}  // namespace Delta
