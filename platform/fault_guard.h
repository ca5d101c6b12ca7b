// Running code that may fault, and reading memory that may be unreadable.
//
// A fault here is a processor exception of the running thread: an access
// violation, an instruction the processor does not have, a division fault and
// the like (Windows: every exception whose code has the error severity, plus
// guard-page and alignment faults; POSIX: SIGSEGV, SIGBUS, SIGFPE, SIGILL).
// Debugger notifications and language exceptions are not faults.
#pragma once
#include <cstddef>

namespace plat {

// Runs `function(argument)`. A fault inside it ends the call where it happened
// (nothing after the faulting instruction runs, no destructor of the guarded
// code runs) and this returns false; otherwise true. Guards nest per thread.
// The guarded code must not hold locks or own resources that a fault would
// leave behind.
bool RunGuarded(void (*function)(void*), void* argument);

// Copies `count` bytes from `source`; false, and nothing faults, when any of
// them cannot be read. Async-signal-safe on POSIX.
bool ReadMemory(void* destination, const void* source, std::size_t count);

}  // namespace plat
