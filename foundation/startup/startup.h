// Library start-up: the engine is brought up once per process and once per
// thread that uses it, and closed in reverse.
//
// Process: the first vktInitializeLibrary detects the processor features,
// resets the calling thread's floating-point state, creates the global heap
// and the image heap (zero-filled), opens the calling thread's task and
// raises the timer resolution; nested calls only count. The last
// vktCloseLibrary closes the calling thread's task, dumps blocks never freed
// to the debugger output and destroys both heaps; a fault while it does so is
// reported to the debugger output ("vktCloseLibrary 内で例外エラーが発生しました。")
// and the close completes.
//
// Thread: a task record on the global heap (a use count and an optional
// clean-up object) in a thread-local slot; the first vktInitializeTask of a
// thread resets its floating-point state and installs the exception report
// (krtExceptionReport) as the process's crash filter.
#pragma once
#include <cstdint>

#include "foundation/heap/heap.h"
#include "platform/export.h"

extern "C" {

KRT_EXPORT std::int32_t vktInitializeLibrary(void);
KRT_EXPORT void vktCloseLibrary(void);
KRT_EXPORT void vktInitializeTask(void);
KRT_EXPORT void vktCloseTask(void);
// 0 detects the features; any other value enables exactly those flags.
KRT_EXPORT void vktEnableProcessorType(std::uint32_t flags);
KRT_EXPORT void vktDisableProcessorType(std::uint32_t flags);
KRT_EXPORT std::uint32_t vktGetEnabledProcessorType(void);
KRT_EXPORT KRTHeap* vktGetImageGlobalHeap(void);
KRT_EXPORT std::uint32_t vktGetLibraryVersion(void);

}  // extern "C"

// The calling thread's task record; null when the thread has none. For tests.
struct VKTTaskRecord {
    volatile std::int32_t useCount;
    void* cleanup;  // an object whose first member is a function called with the object
};
VKTTaskRecord* vktGetTaskRecord();
