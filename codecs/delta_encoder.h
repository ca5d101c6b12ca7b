// The delta encoder: the difference of a new file from an old one, in the
// format of codecs/delta_format.h.
//
// Matching: the suffix array of the old file finds, for each position of
// the new file, the longest match in the old one; a match is taken when it
// reproduces more bytes than the current alignment (the last match's
// offset) already does, by a margin that grows with its distance from that
// alignment (4 bytes and one per factor of 4). Between two taken matches the bytes
// are split into the forward extension of the previous match (diffed
// against the old file), literal extra bytes and the backward extension of
// the next match, each extension as long as it matches at least half its
// bytes. Diff bytes of such an approximate match are mostly zero and the
// rest repeat (addresses shifted by the same amount), which the diff model
// codes in little.
//
// Memory: the old and new files as given, the suffix array (4 bytes per old
// byte) and its work tables (at most 2.2 bytes per old byte while it is
// built), the diff bytes of the longest copy (at most the new file's size),
// the coded delta and the models (about 3.5 MiB). Old files of up to
// 2^31 - 2 bytes.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/delta_format.h"

namespace Delta {

// Replaces `delta` with the delta that rebuilds `newFile` from `oldFile`.
DeltaResult EncodeDelta(std::span<const std::uint8_t> oldFile, std::span<const std::uint8_t> newFile,
                        std::vector<std::uint8_t>& delta);

}  // namespace Delta
