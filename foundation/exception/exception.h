// The exception report: the last handler of processor faults.
//
// Every thread that opens the library installs krtExceptionReport as the
// process's crash filter. For a fault it:
//   - single step: clears the trap flag and resumes;
//   - breakpoint: asks whether to go on; Yes steps over a breakpoint
//     instruction (0xCC) at the instruction pointer and resumes, No lets the
//     system end the process;
//   - in-page error: resumes (the access is tried again);
//   - anything else: the retry rule (KRTExceptionRetryRule) first; a fault
//     that is not retried is reported: a box names its kind and place and
//     offers to save an error log and go on (Yes), go on (No) or end at once
//     with exit code -1 (Cancel). After a save the user decides again.
//
// The error log (Shift-JIS, CR LF): module, thread, code and kind, the
// registers, then dumps of the code around the instruction pointer, of the
// stack, of the memory that the general registers point to and of the memory
// that the words there point to (see report.cpp for the layout).
//
// The report uses no heap and, after a fault on POSIX, only async-signal-safe
// calls. Its boxes, save dialog, sleep and exit go through KRTExceptionUI so
// that tests can answer them.
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"
#include "platform/crash.h"

// The filter given the system's description of a fault (the exception
// pointers on Windows). Returns -1 (continue execution) or 0 (continue
// search); never the third answer.
long PLAT_SYSTEM_CALLBACK krtExceptionReport(void* native);

// The same decisions on a fault already read; the instruction pointer and
// flags of `fault` are changed as the answer needs.
long krtExceptionReportFault(plat::CrashFault& fault);

// The kind name of an exception code (Shift-JIS); "無効例外" for a code not in
// the table.
const char* krtGetExceptionKindName(std::uint32_t code);

// Writes one line per 16 bytes from base+start while below base+end, then
// "\r\n\r\n". A line is its head (the label right-aligned in 9 characters for
// offset 0, else the address as "%08XH"; on 64-bit builds 17 characters and
// 16 digits), " : ", the 16 bytes as "%02X ", four blanks, the 16 bytes as
// characters (below 0x20 shown as '.'), " \r\n". A byte that cannot be read
// is shown as "?? " and '?' (nothing faults).
void krtDumpMemory(KRTFileObject* file, const void* base, const char* label, std::intptr_t start, std::intptr_t end);

// ---------------------------------------------------------------------------
// The retry rule: transient faults are ridden out by retrying the faulting
// instruction. The same fault (address, code and thread) is retried while its
// repeat count is below 8, so a persistent fault is retried nine times and
// reported on its tenth occurrence; any other fault starts a new series and
// is retried. A fault while the filter is reporting (the nesting count is
// not 0) is reported at once. The counters are plain, as the filter runs
// once at a time in practice.
class KRTExceptionRetryRule {
public:
    static constexpr std::uint32_t kRepeatLimit = 8;

    // Enters the filter for a fault. True: retry it (the filter has left
    // again). False: report it; the filter stays entered until EndReport.
    bool ShouldRetry(std::uintptr_t address, std::uint32_t code, std::uint32_t thread);
    void EndReport() { --nesting_; }

    int Nesting() const { return nesting_; }
    std::uint32_t RepeatCount() const { return repeat_; }

private:
    int nesting_ = 0;
    std::uintptr_t lastAddress_ = 0;
    std::uint32_t lastCode_ = 0;
    std::uint32_t lastThread_ = 0;
    std::uint32_t repeat_ = 0;
};

// The process's rule, used by krtExceptionReport.
KRTExceptionRetryRule& krtGetExceptionRetryRule();

// ---------------------------------------------------------------------------
// What the report asks of the user and of the system.
class KRTExceptionUI {
public:
    // A message box; `type` and the answer use the Win32 values (Yes/No 0x04,
    // Yes/No/Cancel 0x03; Yes 6, No 7, Cancel 2).
    virtual int ShowBox(const char* text, const char* caption, std::uint32_t type) = 0;
    // The save dialog of the error log ("ログファイル保存", "error log file
    // (*.log)" with "*.log", default extension "log"); the path, in the
    // system's own form (plat::CrashPathUnit), goes into `path` (`size`
    // units, initially empty). False when cancelled.
    virtual bool AskLogPath(plat::CrashPathUnit* path, std::uint32_t size) = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Ends the process with `code`; a test's version may return.
    virtual void Exit(int code) = 0;

protected:
    ~KRTExceptionUI() = default;
};

// Replaces the report's user interface; null restores the system's. Returns
// the one that was in use.
KRTExceptionUI* krtSetExceptionUI(KRTExceptionUI* ui);
