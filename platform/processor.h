// The processor: feature probes, floating-point state, streaming stores and
// the register layout of a crash report.
//
// Everything that depends on the instruction set lives behind this header;
// the library above it asks, and never tests the processor itself. On x86
// (32- and 64-bit) the probes use the identification instruction; on every
// other processor the probes find nothing and the streaming stores are never
// used.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Feature bits as the library numbers them (its enabled-feature flags).
enum : std::uint32_t {
    kFeatureMMX = 0x02,
    kFeatureSSE = 0x08,
    kFeatureSSE2 = 0x10,
    kFeatureSSE3 = 0x20,
};

// Detects the features that the processor has and that work:
//   32-bit x86: a processor that cannot toggle the alignment-check flag (bit
//     18 of its flags register) is too old and has none. Otherwise leaf 0 of
//     the identification instruction gives the highest leaf; with leaf 1
//     available, MMX (edx bit 23) counts when a byte-wise compare of a
//     register with itself gives all ones, and SSE (edx bit 25) when a
//     compare, a move-high-to-low and a word insert into an MMX register
//     leave the check value 0xFFFF0000; SSE2 (edx bit 26) and SSE3 (ecx bit
//     0) count only with SSE. The probes run under a fault guard: a fault
//     ends detection with the flags found so far. Every vendor gets the same
//     steps.
//   64-bit x86: the same leaves and bits; MMX, SSE and SSE2 are part of the
//     architecture, so no instruction needs probing.
//   Other processors: 0.
std::uint32_t DetectProcessorFeatures();

// Resets the floating-point state of the calling thread: the x87 unit to its
// defaults and, when `sse` is set, the rounding field of the SSE control
// register (bits 13 and 14) to round-to-nearest. Nothing elsewhere.
void ResetFloatingPoint(bool sse);

// Whether this processor has the 16-byte non-temporal stores that the
// streaming fill and move use. The streaming routines may be called only when
// this is true and the SSE feature is enabled.
bool HasStreamingStores();

// Streaming fill of `count` >= 128 bytes: head to a 16-byte boundary in 1-,
// 2- and 4-byte stores, the bulk in 16-byte non-temporal stores and a store
// fence, the tail in 8- and 1-byte steps.
void StreamFill(unsigned char* destination, unsigned char value, std::size_t count);
// Streaming copy of `count` >= 128 bytes in ascending order (destination below
// the source, or disjoint) or descending order (destination above).
void StreamMoveForward(unsigned char* destination, const unsigned char* source, std::size_t count);
void StreamMoveBackward(unsigned char* destination, const unsigned char* source, std::size_t count);

// ---------------------------------------------------------------------------
// The register dump of a crash report.
//
// A crash report lists the instruction pointer with its code segment, the
// general registers in lines of four, then the segment registers. Their names
// and widths come from this layout, so the report is one piece of code:
//
//   32-bit x86 (the product):
//     CS:EIP  = %04X:%08X
//     EAX = %08X, EBX = %08X, ECX = %08X, EDX = %08X
//     ESI = %08X, EDI = %08X, EBP = %08X, ESP = %08X
//     DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X
//   64-bit x86: the same lines with the 64-bit names and full-width values
//   (16 digits), and two more lines of general registers:
//     CS:RIP  = %04X:%016X
//     RAX = ..., RBX = ..., RCX = ..., RDX = ...
//     RSI = ..., RDI = ..., RBP = ..., RSP = ...
//     R8 = ..., R9 = ..., R10 = ..., R11 = ...
//     R12 = ..., R13 = ..., R14 = ..., R15 = ...
//     DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X
//   Other processors: PC and SP, no segment registers.
//
// The data dumps cover every general register except the stack pointer, in
// the order of the dump (EAX, EBX, ECX, EDX, ESI, EDI, EBP on 32-bit x86).
// ---------------------------------------------------------------------------

inline constexpr int kMaxCrashRegisters = 16;

struct CrashRegisterLayout {
    const char* instructionPointer;        // "EIP", "RIP", "PC"
    int digits;                            // hexadecimal digits of a full value
    int generalCount;                      // general registers, in dump order
    const char* general[kMaxCrashRegisters];
    int stackPointer;                      // index of the stack pointer in `general`
    bool segments;                         // whether CS, DS, ES, FS, GS, SS exist
};

const CrashRegisterLayout& GetCrashRegisterLayout();

}  // namespace plat
