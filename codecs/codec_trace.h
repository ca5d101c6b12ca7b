// The codecs' debug-trace hook. Decoders pass their warnings to it; the
// installed default discards them, so nothing is ever shown to a user.
#pragma once

using ORVASTraceHook = void (*)(const char* text);

// Installs `hook` (null restores the default) and returns the previous one.
ORVASTraceHook ORVASSetTraceHook(ORVASTraceHook hook);
// Passes a Shift-JIS text to the current hook.
void ORVASTrace(const char* text);
