// String micro benchmarks: appending and case-insensitive comparison of
// EString, side by side with std::string doing the same work.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <string>

#include "foundation/string/string.h"

namespace {

// ---------------------------------------------------------------------------
// Append one unit at a time (the growth rule's amortised cost).

void EStringAppendUnit(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new string in each iteration makes every run pay for the growth from empty, and for
        // freeing the text as well.
        EString s;
        // The mask cycles through the 16 letters 'a' to 'p'.
        for (int i = 0; i < count; ++i) s += static_cast<char>('a' + (i & 15));
        // Hands the text pointer to something the compiler must treat as a use, so that the
        // appends are not dropped as dead work.
        benchmark::DoNotOptimize(s.GetText());
    }
    // One item is one append. If the rate holds from 64 to 1048576 units, the cost of growth is
    // spread evenly over the appends.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(EStringAppendUnit)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The same loop, letters and counts as EStringAppendUnit, so that the two rates differ by the
// string class alone.
void StdStringAppendUnit(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < count; ++i) s += static_cast<char>('a' + (i & 15));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(StdStringAppendUnit)->Arg(64)->Arg(4096)->Arg(1 << 20);

// ---------------------------------------------------------------------------
// Append path pieces (texts of a dozen bytes).

const char kPiece[] = "Graphics\\Chr";

void EStringAppendText(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const char* piece = kPiece;  // a text of unknown length, as in real use
        // After this the compiler can no longer assume where piece points, so it cannot replace
        // the length scan by the constant 12.
        benchmark::DoNotOptimize(piece);
        EString s;
        for (int i = 0; i < count; ++i) s += piece;
        benchmark::DoNotOptimize(s.GetText());
    }
    // sizeof counts the closing zero, hence the 1 taken off: 12 bytes for each append, or 192 in
    // an iteration of 16.
    state.SetBytesProcessed(state.iterations() * count * (sizeof(kPiece) - 1));
}
BENCHMARK(EStringAppendText)->Arg(16)->Arg(4096);

void StdStringAppendText(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const char* piece = kPiece;
        // Needed here too, or std::string would get a length known at compile time and the
        // comparison would be uneven.
        benchmark::DoNotOptimize(piece);
        std::string s;
        for (int i = 0; i < count; ++i) s += piece;
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * count * (sizeof(kPiece) - 1));
}
BENCHMARK(StdStringAppendText)->Arg(16)->Arg(4096);

// ---------------------------------------------------------------------------
// Case-insensitive comparison of two names equal but for case (a full scan).

std::string MakeName(std::size_t length, bool upper) {
    // The 43 characters are repeated up to the wanted length: 64 gives the whole path and its
    // first 21 characters again.
    const char letters[] = "Data\\Graphics\\Character\\Chapter01_Scene.bin";
    std::string name;
    while (name.size() < length) name += letters[name.size() % (sizeof(letters) - 1)];
    for (char& c : name) {
        // Only 'a' to 'z' change, so digits, backslashes and the underscore are the same in both
        // names.
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return name;
}

// The names differ in case alone, so no comparison can stop early at a difference. Both are built
// before the loop, and only the comparison is timed.
void EStringCompareNoCase(benchmark::State& state) {
    std::string a = MakeName(static_cast<std::size_t>(state.range(0)), false);
    std::string b = MakeName(static_cast<std::size_t>(state.range(0)), true);
    EString s(a.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(s.CompareNoCase(b.c_str()));
    // Counts the length of one name, not of both; the other comparison benchmarks count the same
    // way, so their rates can be set side by side.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EStringCompareNoCase)->Arg(16)->Arg(64)->Arg(4096);

// Here both sides are plain zero-terminated texts, with no string object holding a length.
void KrtCompareNoCase(benchmark::State& state) {
    std::string a = MakeName(static_cast<std::size_t>(state.range(0)), false);
    std::string b = MakeName(static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(krtCompareNoCase(a.c_str(), b.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(KrtCompareNoCase)->Arg(16)->Arg(64)->Arg(4096);

// The same ASCII fold written over std::string, and the C library's.
int StdStringCompareNoCase(const std::string& a, const std::string& b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned x = static_cast<unsigned char>(a[i]);
        unsigned y = static_cast<unsigned char>(b[i]);
        // Equal bytes need no folding, so the fold is paid for only where the case differs.
        if (x != y) {
            // Unsigned subtraction wraps below 'a', so one test checks both ends of the range: 'b'
            // gives 1 and is folded to 'B', while '_' (95) wraps to a huge value and stays.
            if (x - 'a' < 26u) x -= 32;
            if (y - 'a' < 26u) y -= 32;
            // The sign follows the upper-case values: 'b' against 'A' gives 66 - 65 = 1, and '_'
            // sorts after the letters.
            if (x != y) return static_cast<int>(x) - static_cast<int>(y);
        }
    }
    // With the common part equal, the shorter text comes first: "ab" against "abcd" gives -2, and
    // equal lengths give 0.
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

void StdStringCompareNoCaseLoop(benchmark::State& state) {
    std::string a = MakeName(static_cast<std::size_t>(state.range(0)), false);
    std::string b = MakeName(static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(StdStringCompareNoCase(a, b));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StdStringCompareNoCaseLoop)->Arg(16)->Arg(64)->Arg(4096);

// strcasecmp folds by the current locale. This program does not set one, so the "C" locale applies
// and only ASCII letters are folded.
void Strcasecmp(benchmark::State& state) {
    std::string a = MakeName(static_cast<std::size_t>(state.range(0)), false);
    std::string b = MakeName(static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Strcasecmp)->Arg(16)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
