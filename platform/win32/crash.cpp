// The crash hook on Windows: the unhandled-exception filter, the boxes and
// the save dialog of the report (the W forms, with texts converted from code
// page 932), and the error log file. The log's path stays in UTF-16 from the
// dialog to CreateFileW: a name the 8-bit code page cannot spell ("ü" under
// code page 932) would otherwise turn into '?' and the log be lost.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <atomic>

#include "platform/ansi.h"
#include "platform/crash.h"
#include "platform/module.h"

namespace plat {
namespace {

// The filter given to InstallCrashFilter is kept in an atomic and registered with the system. Once
// it runs, ReadCrashFault unpacks the system's exception record into a CrashFault, and
// WriteCrashFault puts the instruction pointer and flags back. The remaining functions serve the
// report: message box, save dialog, log file, sleep and exit. The module path is filled at
// installation, so CrashModulePath gives an empty string before that.
std::atomic<CrashFilter> g_filter{nullptr};
char g_modulePath[1024];

// Code page 932 text to UTF-16 in a caller's buffer; empty when it does not fit.
const wchar_t* Wide(const char* text, wchar_t* buffer, int capacity) {
    // The length -1 makes the conversion count the NUL, so a nonzero result is always terminated.
    // On failure part of the text may already be in the buffer, hence the reset.
    if (AnsiToWide(text, -1, reinterpret_cast<char16_t*>(buffer), capacity) == 0) buffer[0] = 0;
    return buffer;
}

}  // namespace

void ReadCrashFault(const void* native, CrashFault* fault) {
    const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(native);
    const CONTEXT* c = pointers->ContextRecord;
    *fault = CrashFault{};
    fault->code = pointers->ExceptionRecord->ExceptionCode;
    fault->address = reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
    // The exception record holds no thread id, so this must run on the thread that faulted.
    fault->thread = GetCurrentThreadId();
    fault->flags = c->EFlags;
    fault->cs = static_cast<std::uint16_t>(c->SegCs);
    fault->ds = static_cast<std::uint16_t>(c->SegDs);
    fault->es = static_cast<std::uint16_t>(c->SegEs);
    fault->fs = static_cast<std::uint16_t>(c->SegFs);
    fault->gs = static_cast<std::uint16_t>(c->SegGs);
    fault->ss = static_cast<std::uint16_t>(c->SegSs);
#if defined(_WIN64)
    fault->ip = c->Rip;
    // The order must match the names in CrashRegisterLayout, not the field order of CONTEXT; the
    // stack pointer sits at index 7 in both builds.
    const DWORD64 general[] = {c->Rax, c->Rbx, c->Rcx, c->Rdx, c->Rsi, c->Rdi, c->Rbp, c->Rsp,
                               c->R8,  c->R9,  c->R10, c->R11, c->R12, c->R13, c->R14, c->R15};
#else
    fault->ip = c->Eip;
    const DWORD general[] = {c->Eax, c->Ebx, c->Ecx, c->Edx, c->Esi, c->Edi, c->Ebp, c->Esp};
#endif
    int i = 0;
    for (auto value : general) fault->general[i++] = static_cast<std::uintptr_t>(value);
}

// Changes to the other registers in `fault` are dropped. The new values take effect only if the
// filter tells the system to continue execution.
void WriteCrashFault(void* native, const CrashFault& fault) {
    CONTEXT* c = static_cast<EXCEPTION_POINTERS*>(native)->ContextRecord;
#if defined(_WIN64)
    c->Rip = fault.ip;
#else
    c->Eip = static_cast<DWORD>(fault.ip);
#endif
    c->EFlags = static_cast<DWORD>(fault.flags);
}

void InstallCrashFilter(CrashFilter filter) {
    if (!g_modulePath[0]) GetModulePath(g_modulePath, sizeof g_modulePath);
    g_filter.store(filter);
    // The system calls the filter directly, so its signature must match the system's type. A null
    // filter restores default handling.
    SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(filter));
}

CrashFilter GetCrashFilter() { return g_filter.load(); }

int CrashMessageBox(const char* text, const char* caption, std::uint32_t type) {
    // A text that needs more than 2048 units with its NUL shows as empty, not cut short.
    wchar_t wideText[2048], wideCaption[256];
    return MessageBoxW(nullptr, Wide(text, wideText, 2048), Wide(caption, wideCaption, 256),
                       type | MB_SETFOREGROUND);
}

bool CrashSaveDialog(CrashPathUnit* path, std::uint32_t size, const char* title, const char* filterName,
                     const char* pattern, const char* extension) {
    InitCommonControls();
    // The filter: name NUL pattern NUL NUL.
    wchar_t filter[256] = {};
    int at = AnsiToWide(filterName, -1, reinterpret_cast<char16_t*>(filter), 120);
    if (at <= 0) return false;
    // `at` includes the first NUL, so the pattern starts right behind it: "Log" gives 4, "*.txt"
    // fills 4 to 9, and the closing NUL lands at 10. Two parts of at most 120 units leave room for
    // it in 256.
    int more = AnsiToWide(pattern, -1, reinterpret_cast<char16_t*>(filter + at), 120);
    if (more <= 0) return false;
    filter[at + more] = 0;
    wchar_t wideTitle[256], wideExtension[16];

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = filter;
    // The buffer is input as well as output: it must hold a terminated string on entry, which the
    // dialog offers as the initial name. `size` counts UTF-16 units, not bytes.
    dialog.lpstrFile = reinterpret_cast<wchar_t*>(path);
    dialog.nMaxFile = size;
    dialog.lpstrTitle = Wide(title, wideTitle, 256);
    dialog.lpstrDefExt = Wide(extension, wideExtension, 16);
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    return GetSaveFileNameW(&dialog) && path[0] != 0;
}

FileHandle CrashFileCreate(const CrashPathUnit* path) {
    // An existing file is emptied, and no other open succeeds while the log is being written.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(file);
}

bool CrashFileWrite(FileHandle file, const void* data, std::uint32_t count) {
    DWORD written = 0;
    // A short write counts as a failure.
    return WriteFile(reinterpret_cast<HANDLE>(file), data, count, &written, nullptr) && written == count;
}

void CrashFileClose(FileHandle file) {
    if (file != kInvalidFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

const char* CrashModulePath() { return g_modulePath; }

std::uint32_t CrashThreadId() { return GetCurrentThreadId(); }

void CrashSleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

void CrashExit(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace plat
