// The crash hook and the fault guard on POSIX: one signal handler for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP, on an alternate stack per
// thread.
//
// A fault inside RunGuarded jumps back to the guard (siglongjmp); any other
// signal goes to the installed filter. The handler runs with SA_NODEFER, so a
// fault while the filter runs reaches the filter again (which reports it at
// once) instead of killing the process. Between the fault and the answer only
// async-signal-safe calls are made, and nothing touches the heap: the texts
// are converted and written from stack buffers, the module path is taken
// when the hook is installed, memory is probed with process_vm_readv.
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/ansi.h"
#include "platform/crash.h"
#include "platform/fault_guard.h"
#include "platform/module.h"

namespace plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t kAltStackSize = 128 * 1024;  // the report formats in stack buffers

std::atomic<CrashFilter> g_filter{nullptr};
char g_modulePath[1024];
thread_local sigjmp_buf* t_guard = nullptr;

// The thread's alternate signal stack, released when the thread ends.
struct AltStack {
    void* base = nullptr;
    ~AltStack() {
        if (!base) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(base, kAltStackSize);
    }
};
thread_local AltStack t_altStack;

void EnsureAltStack() {
    if (t_altStack.base) return;
    void* base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, kAltStackSize);
        return;
    }
    t_altStack.base = base;
}

void OnSignal(int signal, siginfo_t* info, void* context);

void EnsureHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action{};
        action.sa_sigaction = &OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int s : kSignals) sigaction(s, &action, nullptr);
    });
}

// Lets the system's default action end the process: a fault re-executes the
// faulting instruction and meets it; a signal sent by someone is sent again.
void UseDefaultAction(int signal, const siginfo_t* info) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    if (info->si_code <= 0) raise(signal);
}

#if defined(__x86_64__)
auto& InstructionPointer(ucontext_t* uc) { return uc->uc_mcontext.gregs[REG_RIP]; }
auto& FlagsRegister(ucontext_t* uc) { return uc->uc_mcontext.gregs[REG_EFL]; }
std::uintptr_t StackPointer(const ucontext_t* uc) { return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]); }
#elif defined(__i386__)
auto& InstructionPointer(ucontext_t* uc) { return uc->uc_mcontext.gregs[REG_EIP]; }
auto& FlagsRegister(ucontext_t* uc) { return uc->uc_mcontext.gregs[REG_EFL]; }
std::uintptr_t StackPointer(const ucontext_t* uc) { return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_UESP]); }
#elif defined(__aarch64__)
auto& InstructionPointer(ucontext_t* uc) { return uc->uc_mcontext.pc; }
auto& FlagsRegister(ucontext_t* uc) { return uc->uc_mcontext.pstate; }
std::uintptr_t StackPointer(const ucontext_t* uc) { return static_cast<std::uintptr_t>(uc->uc_mcontext.sp); }
#else
std::uintptr_t g_noRegister;
auto& InstructionPointer(ucontext_t*) { return g_noRegister = 0; }
auto& FlagsRegister(ucontext_t*) { return g_noRegister = 0; }
std::uintptr_t StackPointer(const ucontext_t*) { return 0; }
#endif

void OnSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (signal != SIGTRAP && t_guard) siglongjmp(*t_guard, 1);
    auto* uc = static_cast<ucontext_t*>(context);
    if (signal == SIGTRAP && info->si_code != TRAP_TRACE) {
        // After a breakpoint instruction the processor points past it; step
        // back onto it, as Windows reports it.
        auto& ip = InstructionPointer(uc);  // the register's own type
        const auto at = static_cast<std::uintptr_t>(ip);
        unsigned char previous = 0;
        if (at && ReadMemory(&previous, reinterpret_cast<const void*>(at - 1), 1) && previous == 0xCC) ip -= 1;
    }
    long answer = kCrashContinueSearch;
    if (CrashFilter filter = g_filter.load()) {
        CrashNative native{signal, info, uc};
        answer = filter(&native);
    }
    if (answer != kCrashContinueExecution) UseDefaultAction(signal, info);
    errno = savedErrno;
}

std::uint32_t CodeOf(int signal, const siginfo_t* info, const ucontext_t* uc) {
    switch (signal) {
    case SIGSEGV: {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        const std::uintptr_t sp = StackPointer(uc);
        if (sp && address <= sp && sp - address <= 65536) return kCrashStackOverflow;
        return kCrashAccessViolation;
    }
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? kCrashAlignment : kCrashInPageError;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;  // FPE_FLTINV and anything else
        }
    case SIGILL:
        return (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? 0xC0000096 : kCrashIllegalInstruction;
    case SIGTRAP:
        return info->si_code == TRAP_TRACE ? kCrashSingleStep : kCrashBreakpoint;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Terminal input and output without stdio (async-signal-safe).

void WriteAll(int fd, const char* data, std::size_t count) {
    while (count) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void WriteText(const char* text) { WriteAll(1, text, std::strlen(text)); }

// Writes Shift-JIS text as UTF-8, in pieces through a stack buffer.
void WriteSjis(const char* text) {
    char16_t wide[512];
    char out[512 * 3 + 4];
    std::size_t length = std::strlen(text);
    std::size_t at = 0;
    while (at < length) {
        // Cut at a character boundary: never between a lead byte and its trail.
        std::size_t piece = length - at < 500 ? length - at : 500;
        if (piece < length - at) {
            std::size_t i = 0;
            std::size_t cut = 0;
            while (i < piece) {
                std::size_t step = IsLeadByte(static_cast<unsigned char>(text[at + i])) ? 2 : 1;
                if (i + step > piece) break;
                i += step;
                cut = i;
            }
            piece = cut ? cut : piece;
        }
        int units = AnsiToWide(text + at, static_cast<int>(piece), wide, 512);
        std::size_t o = 0;
        for (int i = 0; i < units; ++i) {
            char32_t c = wide[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            }
            if (c < 0x80) {
                out[o++] = static_cast<char>(c);
            } else if (c < 0x800) {
                out[o++] = static_cast<char>(0xC0 | (c >> 6));
                out[o++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out[o++] = static_cast<char>(0xE0 | (c >> 12));
                out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[o++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out[o++] = static_cast<char>(0xF0 | (c >> 18));
                out[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[o++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        WriteAll(1, out, o);
        at += piece;
    }
}

// The terminal in line mode with echo while a prompt is read: the front end
// may have left it reading single keys without echo, in which the answer
// would not be seen and Backspace would be stored as a byte. The mode found
// is restored afterwards, so the program goes on with the terminal it had.
// tcgetattr and tcsetattr are async-signal-safe.
class LineMode {
public:
    LineMode() {
        if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
        const tcflag_t wanted = ICANON | ECHO | ECHOE | ECHOK;
        if ((saved_.c_lflag & wanted) == wanted && (saved_.c_iflag & ICRNL)) return;
        termios lines = saved_;
        lines.c_lflag |= wanted;
        lines.c_iflag |= ICRNL;  // Enter ends the line
        changed_ = tcsetattr(0, TCSANOW, &lines) == 0;
    }
    ~LineMode() {
        if (changed_) tcsetattr(0, TCSANOW, &saved_);
    }
    LineMode(const LineMode&) = delete;
    LineMode& operator=(const LineMode&) = delete;

private:
    termios saved_{};
    bool changed_ = false;
};

// Reads one line of standard input (without its end) into `line`, a
// terminal in line mode with echo; false at the end of input with nothing
// read.
bool ReadLine(char* line, std::size_t size) {
    LineMode mode;
    std::size_t n = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        if (c == '\n') break;
        if (c != '\r' && n + 1 < size) line[n++] = c;
    }
    line[n] = 0;
    return any;
}

void WriteHex2(std::uint32_t value) {
    const char digits[] = "0123456789ABCDEF";
    char text[9];
    int n = 0;
    char reversed[8];
    do {
        reversed[n++] = digits[value & 15];
        value >>= 4;
    } while (value);
    if (n < 2) reversed[n++] = '0';
    for (int i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    WriteAll(1, text, static_cast<std::size_t>(n));
}

}  // namespace

// ---------------------------------------------------------------------------

bool RunGuarded(void (*function)(void*), void* argument) {
    EnsureHandlers();
    sigjmp_buf jump;
    sigjmp_buf* const outer = t_guard;
    if (sigsetjmp(jump, 1) != 0) {
        t_guard = outer;
        return false;
    }
    t_guard = &jump;
    function(argument);
    t_guard = outer;
    return true;
}

bool ReadMemory(void* destination, const void* source, std::size_t count) {
    if (count == 0) return true;
    iovec local{destination, count};
    iovec remote{const_cast<void*>(source), count};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(count)) return true;
    if (n >= 0 || errno == EFAULT) return false;
    // process_vm_readv refused (a sandbox): a pipe tells readable memory
    // from unreadable without faulting.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool readable = true;
    const char* s = static_cast<const char*>(source);
    char* d = static_cast<char*>(destination);
    while (count && readable) {
        std::size_t piece = count < 4096 ? count : 4096;
        ssize_t written = write(pipeEnds[1], s, piece);
        if (written <= 0 || read(pipeEnds[0], d, static_cast<std::size_t>(written)) != written) {
            readable = false;
            break;
        }
        s += written;
        d += written;
        count -= static_cast<std::size_t>(written);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return readable;
}

void ReadCrashFault(const void* nativeFault, CrashFault* fault) {
    const auto* native = static_cast<const CrashNative*>(nativeFault);
    auto* info = static_cast<const siginfo_t*>(native->info);
    auto* uc = static_cast<ucontext_t*>(native->context);
    *fault = CrashFault{};
    fault->code = CodeOf(native->signal, info, uc);
    fault->thread = static_cast<std::uint32_t>(syscall(SYS_gettid));
    fault->ip = static_cast<std::uintptr_t>(InstructionPointer(uc));
    fault->flags = static_cast<std::uintptr_t>(FlagsRegister(uc));
    fault->address = fault->ip;
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i) fault->general[i] = static_cast<std::uintptr_t>(g[order[i]]);
    // CS, GS, FS and SS in 16-bit fields of one slot; DS and ES are not saved
    // (they do not change in 64-bit mode) and are read as they are.
    const auto segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    fault->cs = static_cast<std::uint16_t>(segments);
    fault->gs = static_cast<std::uint16_t>(segments >> 16);
    fault->fs = static_cast<std::uint16_t>(segments >> 32);
    fault->ss = static_cast<std::uint16_t>(segments >> 48);
    std::uint16_t ds, es;
    asm("movw %%ds, %0" : "=r"(ds));
    asm("movw %%es, %0" : "=r"(es));
    fault->ds = ds;
    fault->es = es;
#elif defined(__i386__)
    const greg_t* g = uc->uc_mcontext.gregs;
    const int order[] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP, REG_UESP};
    for (int i = 0; i < 8; ++i) fault->general[i] = static_cast<std::uintptr_t>(g[order[i]]);
    fault->cs = static_cast<std::uint16_t>(g[REG_CS]);
    fault->ds = static_cast<std::uint16_t>(g[REG_DS]);
    fault->es = static_cast<std::uint16_t>(g[REG_ES]);
    fault->fs = static_cast<std::uint16_t>(g[REG_FS]);
    fault->gs = static_cast<std::uint16_t>(g[REG_GS]);
    fault->ss = static_cast<std::uint16_t>(g[REG_SS]);
#else
    fault->general[0] = StackPointer(uc);
#endif
}

void WriteCrashFault(void* nativeFault, const CrashFault& fault) {
    auto* uc = static_cast<ucontext_t*>(static_cast<CrashNative*>(nativeFault)->context);
    InstructionPointer(uc) = fault.ip;
    FlagsRegister(uc) = fault.flags;
}

void InstallCrashFilter(CrashFilter filter) {
    static std::once_flag once;
    std::call_once(once, [] { GetModulePath(g_modulePath, sizeof g_modulePath); });
    g_filter.store(filter);
    EnsureHandlers();
    EnsureAltStack();
}

CrashFilter GetCrashFilter() { return g_filter.load(); }

int CrashMessageBox(const char* text, const char* caption, std::uint32_t type) {
    WriteText("[MessageBox type=0x");
    WriteHex2(type & 0xFFFF);
    WriteText(" caption=");
    WriteSjis(caption);
    WriteText("] ");
    WriteSjis(text);
    WriteText("\n");
    const std::uint32_t buttons = type & 0x0F;
    char line[64];
    if (!ReadLine(line, sizeof line)) return buttons == 0x04 ? 7 : 2;
    switch (line[0]) {
    case 'n': case 'N': return 7;
    case 'c': case 'C': return buttons == 0x04 ? 7 : 2;
    default: return 6;
    }
}

bool CrashSaveDialog(CrashPathUnit* path, std::uint32_t size, const char* title, const char* filterName,
                     const char* pattern, const char* extension) {
    for (;;) {
        WriteText("[SaveDialog title=");
        WriteSjis(title);
        WriteText(" filter=");
        WriteSjis(filterName);
        WriteText("|");
        WriteSjis(pattern);
        WriteText("] ");
        char line[1024];
        if (!ReadLine(line, sizeof line) || line[0] == 0) return false;
        std::size_t length = std::strlen(line);
        // The default extension joins a name that has none.
        const char* name = std::strrchr(line, '/');
        name = name ? name + 1 : line;
        const std::size_t extensionLength = std::strlen(extension);
        if (!std::strchr(name, '.') && length + 1 + extensionLength < sizeof line) {
            line[length++] = '.';
            std::memcpy(line + length, extension, extensionLength + 1);
            length += extensionLength;
        }
        if (length + 1 > size) continue;
        // The directory must exist.
        char directory[1024];
        std::memcpy(directory, line, length + 1);
        char* slash = std::strrchr(directory, '/');
        if (slash) {
            slash[slash == directory ? 1 : 0] = 0;
            struct stat status;
            if (stat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) {
                WriteText(directory);
                WriteText(": no such directory\n");
                continue;
            }
        }
        // Overwriting is confirmed.
        struct stat status;
        if (stat(line, &status) == 0) {
            WriteText(line);
            WriteText(" exists. Overwrite? [y/n] ");
            char answer[16];
            if (!ReadLine(answer, sizeof answer) || (answer[0] != 'y' && answer[0] != 'Y')) continue;
        }
        std::memcpy(path, line, length + 1);
        return true;
    }
}

FileHandle CrashFileCreate(const CrashPathUnit* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? kInvalidFile : fd;
}

bool CrashFileWrite(FileHandle file, const void* data, std::uint32_t count) {
    const char* p = static_cast<const char*>(data);
    while (count) {
        ssize_t n = write(static_cast<int>(file), p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::uint32_t>(n);
    }
    return true;
}

void CrashFileClose(FileHandle file) {
    if (file != kInvalidFile) close(static_cast<int>(file));
}

const char* CrashModulePath() { return g_modulePath; }

std::uint32_t CrashThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

void CrashSleep(std::uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void CrashExit(int code) { _exit(code); }

}  // namespace plat
