// The delta encoder (codecs/delta_encoder.h).
#include "codecs/delta_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/crc32.h"
#include "codecs/delta_model.h"
#include "codecs/suffix_array.h"

namespace Delta {

namespace {

// Comparisons stop here: on long repeats (runs of one byte, a file against
// itself) an unbounded comparison at every step of the search would make
// the matching quadratic. A match found this long is continued by the
// alignment check of the scan, so nothing is lost but a little time.
constexpr std::int64_t kMaxCompare = 1 << 14;

std::int64_t MatchLength(const std::uint8_t* a, std::int64_t aSize, const std::uint8_t* b, std::int64_t bSize) {
    const std::int64_t n = std::min({aSize, bSize, kMaxCompare});
    std::int64_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

class MatchFinder {
public:
    MatchFinder(const std::int32_t* sa, const std::uint8_t* old, std::int64_t oldSize)
        : sa_(sa), old_(old), oldSize_(oldSize) {}

    // The longest match of `target` (size bytes) in the old file: its
    // length, and its position in *position.
    std::int64_t Longest(const std::uint8_t* target, std::int64_t size, std::int64_t* position) const {
        std::int64_t low = 0;
        std::int64_t high = oldSize_;
        while (high - low >= 2) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::int64_t at = sa_[middle];
            const auto n = static_cast<std::size_t>(std::min({oldSize_ - at, size, kMaxCompare}));
            if (std::memcmp(old_ + at, target, n) < 0)
                low = middle;
            else
                high = middle;
        }
        const std::int64_t x = MatchLength(old_ + sa_[low], oldSize_ - sa_[low], target, size);
        const std::int64_t y = MatchLength(old_ + sa_[high], oldSize_ - sa_[high], target, size);
        if (x > y) {
            *position = sa_[low];
            return x;
        }
        *position = sa_[high];
        return y;
    }

private:
    const std::int32_t* sa_;
    const std::uint8_t* old_;
    std::int64_t oldSize_;
};

// Whether bytes look like they do not compress: their order-0 entropy is
// what uniformly random bytes of that length measure (short of 8 bits a
// byte by about 184 / n for n bytes: the bias of a count from a sample),
// with a margin. Text and machine code measure far less.
bool Incompressible(const std::uint8_t* bytes, std::int64_t n) {
    std::uint64_t counts[256] = {};
    for (std::int64_t i = 0; i < n; ++i) ++counts[bytes[i]];
    double bits = 0;
    for (const std::uint64_t c : counts)
        if (c != 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(n));
    const double expected = std::max(8.0 - 240.0 / static_cast<double>(n) - 0.03, 6.9);
    return bits >= expected * static_cast<double>(n);
}

// Codes commands, keeping the decoder's old position.
class CommandWriter {
public:
    CommandWriter(const std::uint8_t* old, const std::uint8_t* fresh, DeltaModel& model, RangeEncoder& coder)
        : old_(old), new_(fresh), model_(model), coder_(coder) {}

    // new[at, at + copy) diffed against old[from, from + copy), then
    // new[at + copy, at + copy + extra) as it is.
    void Command(std::int64_t from, std::int64_t at, std::int64_t copy, std::int64_t extra) {
        if (copy == 0 && extra == 0) return;
        const std::int64_t seek = copy != 0 ? from - oldPosition_ : 0;
        model_.CodeSeek(coder_, seek);
        model_.CodeNumber(coder_, kCopyField, static_cast<std::uint64_t>(copy));
        model_.StartCopy();
        if (copy != 0) {
            diffs_.resize(static_cast<std::size_t>(copy));
            for (std::int64_t i = 0; i < copy; ++i)
                diffs_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(new_[at + i] - old_[from + i]);
            model_.CodeDiffs(coder_, diffs_.data(), old_ + from, static_cast<std::size_t>(copy));
        }
        if (copy != 0) oldPosition_ = from + copy;
        model_.CodeNumber(coder_, kExtraField, static_cast<std::uint64_t>(extra));
        const std::uint8_t* bytes = new_ + at + copy;
        const bool raw = static_cast<std::uint64_t>(extra) >= DeltaModel::kRawMinimum &&
                         model_.CodeRawFlag(coder_, Incompressible(bytes, extra));
        for (std::int64_t i = 0; i < extra; ++i) {
            if (raw)
                model_.CodeRawExtra(coder_, bytes[i]);
            else
                model_.CodeExtra(coder_, bytes[i]);
        }
    }

private:
    const std::uint8_t* old_;
    const std::uint8_t* new_;
    DeltaModel& model_;
    RangeEncoder& coder_;
    std::int64_t oldPosition_ = 0;
    std::vector<std::uint8_t> diffs_;
};

// How many more bytes a match elsewhere must reproduce than the current
// alignment before the scan moves to it: the seek there (and usually back)
// costs about a bit per doubling of the distance, so far matches must pay
// for more.
std::int64_t SwitchMargin(std::int64_t distance) {
    std::uint64_t d = distance < 0 ? 0 - static_cast<std::uint64_t>(distance) : static_cast<std::uint64_t>(distance);
    std::int64_t bits = 0;
    for (; d != 0; d >>= 1) ++bits;
    return 4 + bits / 2;
}

// The scan of the new file: where matches are taken and how the bytes
// between them are split (see the header).
void Scan(const MatchFinder& finder, const std::uint8_t* old, std::int64_t oldSize, const std::uint8_t* fresh,
          std::int64_t newSize, CommandWriter& writer) {
    std::int64_t scan = 0;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::int64_t lastScan = 0;
    std::int64_t lastPosition = 0;
    std::int64_t lastOffset = 0;
    while (scan < newSize) {
        std::int64_t oldScore = 0;
        scan += length;
        for (std::int64_t counted = scan; scan < newSize; ++scan) {
            length = finder.Longest(fresh + scan, newSize - scan, &position);
            for (; counted < scan + length; ++counted)
                if (counted + lastOffset >= 0 && counted + lastOffset < oldSize &&
                    old[counted + lastOffset] == fresh[counted])
                    ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + SwitchMargin(position - (scan + lastOffset)))
                break;
            if (scan + lastOffset >= 0 && scan + lastOffset < oldSize && old[scan + lastOffset] == fresh[scan])
                --oldScore;
        }
        if (length == oldScore && scan != newSize) continue;

        // Forward extension of the last match.
        std::int64_t forward = 0;
        {
            std::int64_t score = 0;
            std::int64_t best = 0;
            for (std::int64_t i = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
                if (old[lastPosition + i] == fresh[lastScan + i]) ++score;
                ++i;
                if (score * 2 - i > best * 2 - forward) {
                    best = score;
                    forward = i;
                }
            }
        }
        // Backward extension of the new one.
        std::int64_t backward = 0;
        if (scan < newSize) {
            std::int64_t score = 0;
            std::int64_t best = 0;
            for (std::int64_t i = 1; scan >= lastScan + i && position >= i; ++i) {
                if (old[position - i] == fresh[scan - i]) ++score;
                if (score * 2 - i > best * 2 - backward) {
                    best = score;
                    backward = i;
                }
            }
        }
        // Where they overlap, the split that matches most.
        if (lastScan + forward > scan - backward) {
            const std::int64_t overlap = (lastScan + forward) - (scan - backward);
            std::int64_t score = 0;
            std::int64_t best = 0;
            std::int64_t split = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                if (fresh[lastScan + forward - overlap + i] == old[lastPosition + forward - overlap + i]) ++score;
                if (fresh[scan - backward + i] == old[position - backward + i]) --score;
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        writer.Command(lastPosition, lastScan, forward, (scan - backward) - (lastScan + forward));
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
}

}  // namespace

DeltaResult EncodeDelta(std::span<const std::uint8_t> oldFile, std::span<const std::uint8_t> newFile,
                        std::vector<std::uint8_t>& delta) {
    if (oldFile.size() > kMaxSuffixArrayInput)
        return DeltaResult::Fail(StatusCode::Malformed, "the old file is too large for a delta (2 GiB at most)");
    if (newFile.size() > kMaxFileSize)
        return DeltaResult::Fail(StatusCode::Malformed, "the new file is too large for a delta (256 TiB at most)");
    const auto oldSize = static_cast<std::int64_t>(oldFile.size());
    const auto newSize = static_cast<std::int64_t>(newFile.size());
    try {
        std::vector<std::uint8_t> payload;
        {
            std::unique_ptr<std::int32_t[]> sa(new (std::nothrow) std::int32_t[oldFile.size() + 1]);
            if (!sa || !BuildSuffixArray(oldFile.data(), oldFile.size(), sa.get()))
                return DeltaResult::Fail(StatusCode::NoMemory, "no memory for the suffix array of the old file");
            auto model = std::make_unique<DeltaModel>();
            if (!model->Ok()) return DeltaResult::Fail(StatusCode::NoMemory, "no memory for the delta models");
            payload.reserve(static_cast<std::size_t>(newSize / 16) + 64);
            RangeEncoder coder(&payload);
            MatchFinder finder(sa.get(), oldFile.data(), oldSize);
            CommandWriter writer(oldFile.data(), newFile.data(), *model, coder);
            Scan(finder, oldFile.data(), oldSize, newFile.data(), newSize, writer);
            coder.Flush();
        }
        DeltaInfo info;
        info.oldSize = oldFile.size();
        info.newSize = newFile.size();
        info.oldCrc = MirelCL::ComputeCRC32(oldFile.data(), oldFile.size());
        info.newCrc = MirelCL::ComputeCRC32(newFile.data(), newFile.size());
        info.payloadSize = payload.size();
        info.payloadCrc = MirelCL::ComputeCRC32(payload.data(), payload.size());
        std::uint8_t header[kHeaderSize];
        WriteDeltaHeader(info, header);
        delta.assign(header, header + kHeaderSize);
        delta.insert(delta.end(), payload.begin(), payload.end());
    } catch (const std::bad_alloc&) {
        return DeltaResult::Fail(StatusCode::NoMemory, "no memory for the delta");
    }
    return {};
}

}  // namespace Delta
