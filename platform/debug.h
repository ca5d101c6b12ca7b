// Debugger output. On Windows the text goes to the debugger; elsewhere to
// standard error, and only when the environment variable KRT_DEBUG_OUTPUT is
// set to a non-empty value. Texts are 8-bit Shift-JIS, as on Windows; on POSIX
// they are converted to UTF-8 before they are written.
#pragma once

namespace plat {

void DebugOutput(const char* text);

// A breakpoint that stops only under a debugger; without one nothing happens.
void DebugBreakIfAttached();

}  // namespace plat
