// krtHeapDump and the chain check: diagnostics written to the debugger output.
#include <cstdio>

#include "foundation/heap/heap.h"
#include "foundation/heap/heap_core.h"
#include "foundation/heap/segment_table.h"
#include "platform/debug.h"

using namespace krt::heap;

namespace {

// "KRT の解放されていないメモリブロックがあります\n"
const char kDumpHeading[] =
    "KRT \x82\xCC\x89\xF0\x95\xFA\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83\x81\x83\x82\x83\x8A\x83\x75"
    "\x83\x8D\x83\x62\x83\x4E\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\n";

// Upper-case hex of at least `digits` digits.
char* PutHex(char* out, std::uintptr_t value, int digits) {
    char buffer[2 * sizeof(value)];
    int n = 0;
    do {
        buffer[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value || n < digits);
    while (n) *out++ = buffer[--n];
    return out;
}

// Whether the block at `offset` has a header that can be followed without
// leaving the segment.
bool Walkable(KRTHeap* s, std::uint32_t offset) {
    if (offset > s->segmentSize - 2 * kBlockHeaderSize) return false;
    const std::uint32_t payload = PayloadSize(BlockAt(s, offset));
    return payload >= 8 && payload <= s->segmentSize - offset - kBlockHeaderSize;
}

}  // namespace

// One line per allocated block: "block %08XH (%d bytes) :" and " %02X" for
// each of the first 16 payload bytes. The address is the full payload
// address (more than 8 digits on 64-bit builds). Bytes past the end of the
// segment are not read: the line is cut short there, and a damaged header
// ends the walk of its segment.
void krtHeapDump(KRTHeap* heap, int maxLines) {
    heap = heap ? heap : g_globalHeap.load(std::memory_order_acquire);
    if (!heap || maxLines <= 0) return;
    HeapGuard guard(heap, EffectiveFlags(heap, 0));
    int lines = 0;
    for (KRTHeap* s = heap; s && lines < maxLines; s = s->next) {
        std::uint32_t offset = kFirstBlockOffset;
        while (lines < maxLines && Walkable(s, offset)) {
            Block* block = BlockAt(s, offset);
            const std::uint32_t payload = PayloadSize(block);
            if (!(block->word & kBlockFree)) {
                if (lines == 0) plat::DebugOutput(kDumpHeading);
                char line[160];
                char* out = line;
                for (const char* t = "block "; *t;) *out++ = *t++;
                out = PutHex(out, reinterpret_cast<std::uintptr_t>(PayloadOf(block)), 8);
                out += std::snprintf(out, 40, "H (%d bytes) :", static_cast<int>(payload));
                const std::uint32_t start = offset + kBlockHeaderSize;
                const std::uint32_t shown = s->segmentSize - start < 16 ? s->segmentSize - start : 16;
                const auto* bytes = reinterpret_cast<const unsigned char*>(SegmentBase(s) + start);
                for (std::uint32_t i = 0; i < shown; ++i) {
                    *out++ = ' ';
                    out = PutHex(out, bytes[i], 2);
                }
                *out++ = '\n';
                *out = '\0';
                plat::DebugOutput(line);
                ++lines;
            }
            if (block->word & kBlockLast) break;
            offset += kBlockHeaderSize + payload;
        }
    }
}

// Checks the links of the chain only. A segment pointer is followed only
// when it is one of the heap's own segments, so a damaged chain is reported
// instead of being read.
int krtVerifyHeapChain(KRTHeap* heap) {
    heap = heap ? heap : g_globalHeap.load(std::memory_order_acquire);
    if (!heap) return 0;
    HeapGuard guard(heap, EffectiveFlags(heap, 0));
    const std::uint32_t limit = heap->side ? heap->side->count : 1;
    bool sound = heap->previous == nullptr;
    KRTHeap* s = heap;
    for (std::uint32_t steps = 1; sound && s->next; ++steps) {
        KRTHeap* next = s->next;
        if (steps >= limit || FindSegment(heap, next) != next || next->previous != s) {
            sound = false;
            break;
        }
        s = next;
    }
    if (sound) sound = s == heap->lastSegment || s == heap;
    if (sound) return 0;
    plat::DebugBreakIfAttached();
    return 1;
}
