// A program that faults on purpose, for the crash filter's tests.
//
//   crash_child <fault> [script]
//     fault:  access      writes through an unmapped address
//             breakpoint  runs a breakpoint instruction, then prints "resumed"
//     script: answers for the report instead of the system's boxes and save
//             dialog, comma-separated: y, n, c for a box, path=<p> for the
//             save dialog ("path=" cancels it). Without it the system's own
//             boxes ask (on a terminal: standard input).
//
// Before the fault the program prints "function=<hex> local=<hex> bad=<hex>":
// the faulting function, a local of its frame and the address it writes to.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/exception/exception.h"
#include "foundation/startup/startup.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

class ScriptedUI final : public KRTExceptionUI {
public:
    explicit ScriptedUI(const char* script) {
        std::string all = script;
        for (std::size_t at = 0; at <= all.size();) {
            std::size_t end = all.find(',', at);
            if (end == std::string::npos) end = all.size();
            steps_.push_back(all.substr(at, end - at));
            at = end + 1;
        }
    }
    int ShowBox(const char*, const char*, std::uint32_t type) override {
        const std::string step = Next();
        std::printf("box type=%u answer=%s\n", static_cast<unsigned>(type), step.c_str());
        std::fflush(stdout);
        if (step == "y") return 6;
        if (step == "c") return 2;
        return 7;
    }
    bool AskLogPath(plat::CrashPathUnit* path, std::uint32_t size) override {
        const std::string step = Next();
        if (step.compare(0, 5, "path=") != 0 || step.size() == 5) return false;
#if defined(_WIN32)
        // The script comes in the 8-bit code page of the command line.
        return MultiByteToWideChar(CP_ACP, 0, step.c_str() + 5, -1, reinterpret_cast<wchar_t*>(path),
                                   static_cast<int>(size)) > 0;
#else
        std::snprintf(path, size, "%s", step.c_str() + 5);
        return true;
#endif
    }
    void Sleep(std::uint32_t milliseconds) override { plat::CrashSleep(milliseconds); }
    void Exit(int code) override { plat::CrashExit(code); }

private:
    std::string Next() {
        if (steps_.empty()) return "n";
        std::string step = steps_.front();
        steps_.erase(steps_.begin());
        return step;
    }
    std::vector<std::string> steps_;
};

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

NOINLINE void WriteThrough(volatile int* bad) {
    volatile int local = 0;
    std::printf("function=%llX local=%llX bad=%llX\n",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&WriteThrough)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&local)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(bad)));
    std::fflush(stdout);
    *bad = local + 1;
}

NOINLINE void Breakpoint() {
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("int3");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: crash_child access|breakpoint [script]\n");
        return 2;
    }
#if defined(_WIN32)
    // The system's own handling of a crash would show its error box (under
    // wine: start a debugger) and wait for a user; the test wants the end.
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
#endif
    static ScriptedUI* scripted = nullptr;
    if (argc >= 3) {
        scripted = new ScriptedUI(argv[2]);
        krtSetExceptionUI(scripted);
    }
    vktInitializeLibrary();
    if (std::strcmp(argv[1], "access") == 0) {
        // High enough to be dumped (65536 or more), never mapped.
        const std::uintptr_t bad = sizeof(void*) == 8 ? static_cast<std::uintptr_t>(0xDEAD00000000ull) : 0xDEAD0000u;
        WriteThrough(reinterpret_cast<volatile int*>(bad));
    } else if (std::strcmp(argv[1], "breakpoint") == 0) {
        Breakpoint();
        std::printf("resumed\n");
    }
    vktCloseLibrary();
    return 0;
}
