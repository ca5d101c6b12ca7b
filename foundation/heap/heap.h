// The engine's memory heap: exported C interface.
//
// A heap is a chain of segments obtained from the system's virtual memory,
// carved into blocks with an 8-byte header each. A null heap argument means
// the global heap. The stack heap beside it is a bump allocator in 16-byte
// units with release back to a mark.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/export.h"

extern "C" {

struct KRTHeap;
struct KRTStackHeap;

enum : std::uint32_t {
    krtHeapZeroFill = 1,  // new memory is filled with zero bytes
    krtHeapNoLock = 2,    // the call does not take the heap's lock
    krtHeapNoRetry = 4,   // fail at once when no memory can be obtained
};

// Called with the retry count (0, 1, 2, ...) when a segment cannot be
// obtained; 0 or 6 retries, anything else gives up.
typedef int (*KRTHeapNoMemoryHook)(int retryCount);

KRT_EXPORT KRTHeap* krtHeapCreate(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags,
                                  KRTHeap* parent);
KRT_EXPORT void krtHeapDestroy(KRTHeap* heap);
KRT_EXPORT void* krtHeapAllocate(KRTHeap* heap, std::size_t size, std::uint32_t flags);
KRT_EXPORT void krtHeapFree(KRTHeap* heap, void* pointer, std::uint32_t flags);
KRT_EXPORT void* krtHeapReallocate(KRTHeap* heap, void* pointer, std::size_t size, std::uint32_t flags);
KRT_EXPORT std::intptr_t krtHeapGetLength(KRTHeap* heap, const void* pointer);
KRT_EXPORT void krtHeapLock(KRTHeap* heap);
KRT_EXPORT void krtHeapUnlock(KRTHeap* heap);
KRT_EXPORT void krtHeapDump(KRTHeap* heap, int maxLines);
KRT_EXPORT std::uint32_t krtHeapSetGlobalFlag(std::uint32_t flags);
KRT_EXPORT std::uint32_t krtHeapGetGlobalFlag(void);
KRT_EXPORT KRTHeapNoMemoryHook krtHeapHookNoMemory(KRTHeapNoMemoryHook hook);
KRT_EXPORT KRTHeap* krtGetGlobalHeap(void);
KRT_EXPORT void krtFreeGlobalHeap(void);
KRT_EXPORT int krtVerifyHeapChain(KRTHeap* heap);

KRT_EXPORT KRTStackHeap* krtStackHeapCreate(std::uint32_t initialSize, std::uint32_t growSize);
KRT_EXPORT void* krtStackHeapAllocate(KRTStackHeap* heap, std::size_t size);
KRT_EXPORT void krtStackHeapLeave(KRTStackHeap* heap, void* mark);
KRT_EXPORT void krtStackHeapFree(KRTStackHeap* heap);
KRT_EXPORT void krtStackHeapDestroy(KRTStackHeap* heap);

}  // extern "C"
