// The fault guard on Windows: a vectored exception handler that sends a fault
// of a guarded thread to a small routine on the faulting stack, which jumps
// back to the guard (__builtin_longjmp restores the stack and frame pointers
// only; nothing is unwound). Debugger notifications (the debug output text,
// breakpoints, single steps) and language exceptions are left alone.
#include <windows.h>

#include "platform/fault_guard.h"

namespace plat {
namespace {

struct Guard {
    void* jump[5];
    Guard* outer;
};

// The thread's innermost guard lives in a system slot: unlike the language's
// thread-local storage here it allocates nothing when first read.
DWORD g_slot = TLS_OUT_OF_INDEXES;

[[noreturn]] void EscapeToGuard() {
    auto* guard = static_cast<Guard*>(TlsGetValue(g_slot));
    __builtin_longjmp(guard->jump, 1);
}

bool IsFault(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u || code == EXCEPTION_GUARD_PAGE ||
           code == EXCEPTION_DATATYPE_MISALIGNMENT;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    if (g_slot == TLS_OUT_OF_INDEXES || !IsFault(pointers->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (!TlsGetValue(g_slot)) return EXCEPTION_CONTINUE_SEARCH;
    // Resume in EscapeToGuard as if it had been called just below the
    // faulting frame, on an aligned stack.
    CONTEXT* context = pointers->ContextRecord;
#if defined(_WIN64)
    context->Rsp = ((context->Rsp - 256) & ~DWORD64{15}) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&EscapeToGuard);
#else
    context->Esp = ((context->Esp - 256) & ~DWORD{15}) - 4;
    context->Eip = reinterpret_cast<DWORD>(&EscapeToGuard);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK Setup(INIT_ONCE*, void*, void**) {
    g_slot = TlsAlloc();
    if (g_slot != TLS_OUT_OF_INDEXES) AddVectoredExceptionHandler(1, &OnException);
    return TRUE;
}

}  // namespace

bool RunGuarded(void (*function)(void*), void* argument) {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, &Setup, nullptr, nullptr);
    if (g_slot == TLS_OUT_OF_INDEXES) {
        function(argument);
        return true;
    }
    Guard guard;
    guard.outer = static_cast<Guard*>(TlsGetValue(g_slot));
    if (__builtin_setjmp(guard.jump) != 0) {
        TlsSetValue(g_slot, guard.outer);
        return false;
    }
    TlsSetValue(g_slot, &guard);
    function(argument);
    TlsSetValue(g_slot, guard.outer);
    return true;
}

bool ReadMemory(void* destination, const void* source, std::size_t count) {
    SIZE_T read = 0;
    return count == 0 ||
           (ReadProcessMemory(GetCurrentProcess(), source, destination, count, &read) && read == count);
}

}  // namespace plat
