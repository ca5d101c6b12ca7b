// The codecs' debug-trace hook.
#include "codecs/codec_trace.h"

namespace {

// Keeps one program-wide trace hook that is never null, so ORVASTrace can call it without a test.
void DiscardTrace(const char*) {}

ORVASTraceHook traceHook = DiscardTrace;

}  // namespace

ORVASTraceHook ORVASSetTraceHook(ORVASTraceHook hook) {
    ORVASTraceHook previous = traceHook;
    traceHook = hook ? hook : DiscardTrace;
    return previous;
}

void ORVASTrace(const char* text) { traceHook(text); }
