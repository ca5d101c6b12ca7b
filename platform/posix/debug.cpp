// Debugger output on POSIX: standard error, only when KRT_DEBUG_OUTPUT is set.
#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/text.h"

namespace plat {

void DebugOutput(const char* text) {
    static const bool enabled = [] {
        const char* value = std::getenv("KRT_DEBUG_OUTPUT");
        return value && *value;
    }();
    if (!enabled || !text) return;
    std::string utf8 = posix::SjisToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

void DebugBreakIfAttached() {
    // Without a debugger a breakpoint would end the process; the callers want
    // nothing to happen then, and no portable test for a debugger exists.
}

}  // namespace plat
