// Debugger output.
#include "platform/debug.h"

#include <windows.h>

namespace plat {

void DebugOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

void DebugBreakIfAttached() {
    if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace plat
