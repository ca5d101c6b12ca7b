// Debugger output, converted from Shift-JIS for OutputDebugStringW.
#include "platform/debug.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace plat {

void DebugOutput(const char* text) {
    if (text) OutputDebugStringW(win32::SjisToWide(text).c_str());
}

void DebugBreakIfAttached() {
    if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace plat
