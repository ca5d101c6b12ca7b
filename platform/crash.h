// The crash hook: the process's last handler of processor faults, and the
// services the crash report uses while a fault is being handled.
//
// Windows: the unhandled-exception filter (SetUnhandledExceptionFilter); the
// filter is given the system's exception pointers.
// POSIX: handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP that run on
// an alternate signal stack of each thread that installed the hook. The
// handler hands the filter a CrashNative (signal, its information and the
// interrupted context) and applies the answer: "continue execution" resumes
// the thread with the context (as the filter left it); "continue search"
// restores the system's default action and lets it end the process.
//
// Signals are given the Win32 exception codes, so that the report is one
// piece of code:
//   SIGSEGV                      0xC0000005 (0xC00000FD when the faulting
//                                address lies in the 64 KiB below the stack
//                                pointer or at it: a stack overflow)
//   SIGBUS BUS_ADRALN            0x80000002   other SIGBUS   0xC0000006
//   SIGFPE FPE_INTDIV 0xC0000094, FPE_INTOVF 0xC0000095, FPE_FLTDIV
//          0xC000008E, FPE_FLTOVF 0xC0000091, FPE_FLTUND 0xC0000093,
//          FPE_FLTRES 0xC000008F, FPE_FLTINV 0xC0000090, FPE_FLTSUB 0xC000008C
//   SIGILL ILL_PRVOPC, ILL_PRVREG 0xC0000096     other SIGILL 0xC000001D
//   SIGTRAP TRAP_TRACE           0x80000004   other SIGTRAP 0x80000003
// After a breakpoint instruction the processor reports the address after it;
// the POSIX hook moves the instruction pointer back onto the 0xCC, as Windows
// does, so that the same rule steps over it.
//
// Everything declared here that runs after the fault is async-signal-safe on
// POSIX and uses no heap.
#pragma once
#include <cstdint>

#include "platform/file.h"
#include "platform/processor.h"

// The calling convention of the system's callbacks (the filter is one).
#if defined(_WIN32) && defined(__i386__)
#define PLAT_SYSTEM_CALLBACK __attribute__((stdcall))
#else
#define PLAT_SYSTEM_CALLBACK
#endif

namespace plat {

// Exception codes, with the Win32 values on every system.
enum : std::uint32_t {
    kCrashGuardPage = 0x80000001,
    kCrashAlignment = 0x80000002,
    kCrashBreakpoint = 0x80000003,
    kCrashSingleStep = 0x80000004,
    kCrashAccessViolation = 0xC0000005,
    kCrashInPageError = 0xC0000006,
    kCrashIllegalInstruction = 0xC000001D,
    kCrashStackOverflow = 0xC00000FD,
};

// The filter's answers (Win32 values).
enum : long {
    kCrashContinueExecution = -1,  // resume with the context
    kCrashContinueSearch = 0,      // the system's default handling: the process ends
};

// A fault as the report reads it. `ip` and `flags` may be changed and written
// back; everything else is for reading.
struct CrashFault {
    std::uint32_t code = 0;
    std::uintptr_t address = 0;  // the exception address
    std::uint32_t thread = 0;    // the faulting thread's identifier
    std::uintptr_t ip = 0;       // instruction pointer of the context
    std::uintptr_t flags = 0;    // flags register of the context (trap flag: bit 8)
    std::uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
    std::uintptr_t general[kMaxCrashRegisters] = {};  // in the order of GetCrashRegisterLayout
};

// The system's description of a fault: EXCEPTION_POINTERS on Windows,
// CrashNative on POSIX.
void ReadCrashFault(const void* native, CrashFault* fault);
// Writes `ip` and `flags` back into the context of `native`.
void WriteCrashFault(void* native, const CrashFault& fault);

using CrashFilter = long(PLAT_SYSTEM_CALLBACK*)(void* native);

// Installs `filter` as the process's last fault handler; on POSIX also gives
// the calling thread its alternate signal stack (once per thread). The module
// path is taken now, so that the report need not ask for it after a fault.
void InstallCrashFilter(CrashFilter filter);
// The filter installed last; null when none is.
CrashFilter GetCrashFilter();

// A message box of the report: no owner, brought to the foreground. Types and
// answers are those of message_box.h (Yes/No/Cancel is 0x03). On POSIX it is
// printed to standard output as
//     [MessageBox type=0x03 caption=<caption>] <text>
// (UTF-8), and the answer is read from standard input: "y" or an empty line
// for Yes, "n" for No, "c" for Cancel; end of input answers Cancel (No in a
// Yes/No box).
int CrashMessageBox(const char* text, const char* caption, std::uint32_t type);

// The error log's path in the system's own form, from the save dialog to the
// file's creation: UTF-16 units on Windows, so that a name outside the 8-bit
// code page reaches the file system whole; the file system's bytes (UTF-8)
// on POSIX.
#if defined(_WIN32)
using CrashPathUnit = char16_t;
#else
using CrashPathUnit = char;
#endif

// The save dialog of the error log: title, the filter's name and pattern, the
// default extension (added when the chosen name has none); overwriting is
// confirmed, the read-only box is hidden and the directory must exist. The
// path (at most `size` units with its NUL) goes into `path`, which holds the
// initial name. False when the user cancels.
// On POSIX the dialog is a prompt on standard output,
//     [SaveDialog title=<title> filter=<name>|<pattern>] 
// answered by a line of standard input: the path (UTF-8); an empty line or
// end of input cancels. An existing file is only overwritten after a "y" to
// the question that follows; a missing directory asks again.
bool CrashSaveDialog(CrashPathUnit* path, std::uint32_t size, const char* title, const char* filterName,
                     const char* pattern, const char* extension);

// The error log file: created (replacing any existing file) for writing,
// shared with nobody; the path is the dialog's.
FileHandle CrashFileCreate(const CrashPathUnit* path);
bool CrashFileWrite(FileHandle file, const void* data, std::uint32_t count);
void CrashFileClose(FileHandle file);

// The module path taken by InstallCrashFilter (Shift-JIS, backslashes; at
// most 1024 bytes with the NUL); empty before.
const char* CrashModulePath();
std::uint32_t CrashThreadId();
void CrashSleep(std::uint32_t milliseconds);
// Ends the process at once with `code` (−1 is seen as 255 by a POSIX parent).
[[noreturn]] void CrashExit(int code);

// ---------------------------------------------------------------------------
// POSIX only: what the signal handler hands to the filter.
struct CrashNative {
    int signal;
    void* info;     // siginfo_t*
    void* context;  // ucontext_t*
};

}  // namespace plat
