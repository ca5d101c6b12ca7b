// The exception report: memory dumps, the retry rule, and the filter's
// decisions with its boxes and save dialog answered by a test interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exception/exception.h"
#include "foundation/exception/texts.h"
#include "platform/processor.h"

namespace {

using namespace krt_exception_texts;

// Eight digits in a 32-bit build, sixteen in a 64-bit one. The expected columns are derived from
// it, so the same tests hold for both.
constexpr int kDigits = 2 * static_cast<int>(sizeof(void*));

// A file object that keeps what is written.
class CaptureFile final : public KRTFileObject {
public:
    // Only Write changes it; the length and the position are both its size, so the position stays
    // at the end and Seek moves nothing.
    std::string bytes;
    KRTFileObject* Duplicate() override { return nullptr; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        bytes.append(static_cast<const char*>(buffer), count);
        return count;
    }
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(bytes.size()); }
    std::uint32_t Seek(std::int32_t, int) override { return 0; }
    std::uint32_t GetPosition() override { return GetLength(); }
};

// `digits` is a minimum width filled with zeros: Hex(0x1000, 8) gives "00001000", and a wider
// value is not cut.
std::string Hex(std::uintptr_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Right-aligns to the width of an address plus its "H", so the colons of labelled and address
// lines share a column. "EAX+0000H" has nine characters: it fills the field in a 32-bit build and
// gets eight leading blanks in a 64-bit one.
std::string Label(const char* label) {
    char text[64];
    std::snprintf(text, sizeof text, "%*s", kDigits + 1, label);
    return text;
}

// ---------------------------------------------------------------------------

TEST(DumpMemory, LineOfKnownBytesIsExact) {
    alignas(16) unsigned char buffer[32];
    // Two letters, a zero and 0xFF cover the character column's cases: the zero must come out as a
    // dot, while 0xFF must pass through as a raw byte.
    const unsigned char head[4] = {0x41, 0x42, 0x00, 0xFF};
    std::memcpy(buffer, head, 4);
    std::memset(buffer + 4, 0x20, 12);
    for (int i = 16; i < 32; ++i) buffer[i] = static_cast<unsigned char>(0x30 + i - 16);

    CaptureFile file;
    krtDumpMemory(&file, buffer, "EAX+0000H", 0, 32);
    const std::string expected =
        Label("EAX+0000H") + " : 41 42 00 FF 20 20 20 20 20 20 20 20 20 20 20 20     AB.\xFF" + std::string(12, ' ') +
        " \r\n" + Hex(reinterpret_cast<std::uintptr_t>(buffer + 16), kDigits) +
        "H : 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F     0123456789:;<=>? \r\n\r\n\r\n";
    EXPECT_EQ(file.bytes, expected);
}

TEST(DumpMemory, OffsetsBeforeTheBaseAndLineCounts) {
    alignas(16) static unsigned char area[512];
    // The cast wraps at 256, so area[256] is 0 again and the line at the base starts with 00 01,
    // the next with 10 11.
    for (int i = 0; i < 512; ++i) area[i] = static_cast<unsigned char>(i);
    const unsigned char* base = area + 256;

    CaptureFile file;
    // The end offset is exclusive: -256 to 256 is 512 bytes, or 32 lines of 16, which puts offset
    // 0 on lines[16].
    krtDumpMemory(&file, base, "EIP+0000H", -256, 256);
    std::vector<std::string> lines;
    std::string all = file.bytes;
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.substr(all.size() - 4), "\r\n\r\n");
    // Each line ends with its own line break and two more close the dump. After the last line `at`
    // is size - 4, which stops the loop before the closing breaks count as lines.
    for (std::size_t at = 0; at + 4 < all.size();) {
        std::size_t end = all.find("\r\n", at);
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 32u);
    // The first line is the address base-256; the labelled line sits at offset 0.
    EXPECT_EQ(lines[0].substr(0, kDigits + 4), Hex(reinterpret_cast<std::uintptr_t>(area), kDigits) + "H : ");
    EXPECT_EQ(lines[16].substr(0, kDigits + 4), Label("EIP+0000H") + " : ");
    EXPECT_EQ(lines[16].substr(kDigits + 4, 6), "00 01 ");
    EXPECT_EQ(lines[17].substr(kDigits + 4, 6), "10 11 ");
    // 16 bytes, four blanks, 16 characters, a blank.
    EXPECT_EQ(lines[16].size(), static_cast<std::size_t>(kDigits + 4 + 48 + 4 + 16 + 1));

    // An empty range writes no line but still writes the two closing breaks.
    CaptureFile empty;
    krtDumpMemory(&empty, base, "ESP+0000H", 0, 0);
    EXPECT_EQ(empty.bytes, "\r\n\r\n");
}

TEST(DumpMemory, UnreadableBytesAreShownNotTouched) {
    CaptureFile file;
    // Base 16 with offset -16 starts the dump at address 0, which an ordinary process cannot read.
    // A dump that read it directly would end the test program here.
    krtDumpMemory(&file, reinterpret_cast<const void*>(std::uintptr_t{16}), "EAX+0000H", -16, 16);
    EXPECT_NE(file.bytes.find(Hex(0, kDigits) + "H : ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??     ????????????????"),
              std::string::npos)
        << file.bytes;
}

// ---------------------------------------------------------------------------

TEST(RetryRule, NineRetriesThenTheReportAndAnotherFaultRestarts) {
    KRTExceptionRetryRule rule;
    // The first fault and eight repeats are retried. The tenth call returns false, which also
    // opens a report and raises the nesting to 1 until EndReport.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(rule.ShouldRetry(0x401000, 0xC0000005, 7)) << i;
    EXPECT_FALSE(rule.ShouldRetry(0x401000, 0xC0000005, 7));
    EXPECT_EQ(rule.Nesting(), 1);
    rule.EndReport();
    EXPECT_EQ(rule.Nesting(), 0);
    EXPECT_EQ(rule.RepeatCount(), 0u);

    // A different fault in between starts a new series: by address, code or thread.
    struct Fault {
        std::uintptr_t address;
        std::uint32_t code;
        std::uint32_t thread;
    };
    // Each entry differs from the repeated fault 0x401000, 0xC0000005, 7 in exactly one field, so
    // each field is shown to matter by itself.
    const Fault others[] = {{0x401004, 0xC0000005, 7}, {0x401000, 0xC0000094, 7}, {0x401000, 0xC0000005, 8}};
    for (const Fault& other : others) {
        KRTExceptionRetryRule series;
        // Five calls leave the series half used. If the other fault did not reset the count, the
        // nine retries expected below would run out early.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(series.ShouldRetry(0x401000, 0xC0000005, 7));
        EXPECT_TRUE(series.ShouldRetry(other.address, other.code, other.thread));
        EXPECT_EQ(series.RepeatCount(), 0u);
        for (int i = 0; i < 9; ++i) EXPECT_TRUE(series.ShouldRetry(0x401000, 0xC0000005, 7)) << i;
        EXPECT_FALSE(series.ShouldRetry(0x401000, 0xC0000005, 7));
    }
}

TEST(RetryRule, FaultDuringAReportIsReportedAtOnce) {
    KRTExceptionRetryRule rule;
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(rule.ShouldRetry(0x1000, 0xC0000005, 1));
    ASSERT_FALSE(rule.ShouldRetry(0x1000, 0xC0000005, 1));  // reporting
    EXPECT_FALSE(rule.ShouldRetry(0x2000, 0xC0000005, 1));  // new fault inside the report
    // Both refused calls opened a report, so two EndReport calls are needed before retries are
    // granted again.
    EXPECT_EQ(rule.Nesting(), 2);
    rule.EndReport();
    rule.EndReport();
    EXPECT_TRUE(rule.ShouldRetry(0x2000, 0xC0000005, 1));
}

// ---------------------------------------------------------------------------

// Answers the report's questions from a script and records them.
class ScriptedUI final : public KRTExceptionUI {
public:
    // Taken from the front, one per box, with the Windows button codes: 6 is Yes, 7 is No, 2 is
    // Cancel.
    std::vector<int> answers;
    std::string path;           // empty: the save dialog is cancelled
    std::vector<std::string> texts;
    std::vector<std::uint32_t> types;
    int sleeps = 0;
    int exitCode = 0;
    bool exited = false;

    // Text and type are recorded before an answer is looked up, so a box the script did not
    // foresee still shows in `texts`; it is answered No.
    int ShowBox(const char* text, const char* caption, std::uint32_t type) override {
        EXPECT_STREQ(caption, kCaption);
        texts.emplace_back(text);
        types.push_back(type);
        if (answers.empty()) return 7;
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    bool AskLogPath(plat::CrashPathUnit* buffer, std::uint32_t size) override {
        EXPECT_EQ(size, 1024u);
        EXPECT_EQ(buffer[0], 0);
        // `size` counts units, not bytes. A path of exactly `size` characters is refused because
        // its terminating zero would not fit; the copy below includes that zero.
        if (path.empty() || path.size() >= size) return false;
        // The test's paths are ASCII: each byte is one unit of either form.
        for (std::size_t i = 0; i <= path.size(); ++i) buffer[i] = static_cast<unsigned char>(path.c_str()[i]);
        return true;
    }
    // Counts without waiting, so the retries cost the tests no time.
    void Sleep(std::uint32_t milliseconds) override {
        EXPECT_EQ(milliseconds, 10u);
        ++sleeps;
    }
    // Returns instead of ending the process, so after a Cancel control comes back through the
    // filter to the test.
    void Exit(int code) override {
        exited = true;
        exitCode = code;
    }
};

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        // The filter's rule outlives a single test; a count left by an earlier one would move the
        // tenth fault.
        krtGetExceptionRetryRule() = KRTExceptionRetryRule{};
        previous_ = krtSetExceptionUI(&ui);
    }
    // `ui` is destroyed with the fixture, so the filter must stop pointing to it first.
    void TearDown() override { krtSetExceptionUI(previous_); }

    // The fault address and the instruction pointer are the same here. Flags and general registers
    // keep their defaults unless a test sets them.
    plat::CrashFault Fault(std::uint32_t code, std::uintptr_t ip) {
        plat::CrashFault fault;
        fault.code = code;
        fault.address = ip;
        fault.ip = ip;
        fault.thread = 0x1234;
        fault.cs = 0x23;
        return fault;
    }

    ScriptedUI ui;
    KRTExceptionUI* previous_ = nullptr;
};

TEST_F(Report, SingleStepClearsTheTrapFlagSilently) {
    plat::CrashFault fault = Fault(0x80000004, 0x1000);
    // The trap flag is bit 0x100: 0x346 without it is 0x246, and the other bits must survive.
    fault.flags = 0x346;
    EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);
    EXPECT_EQ(fault.flags, 0x246u);
    EXPECT_TRUE(ui.texts.empty());
}

TEST_F(Report, BreakpointStepsOverOnlyABreakpointInstruction) {
    // 0xCC is the one-byte int3 and 0x90 a nop. The filter has to look at the byte itself, so the
    // addresses must be readable.
    static unsigned char code[] = {0xCC, 0x90};
    const auto at = reinterpret_cast<std::uintptr_t>(code);
    struct Case {
        std::uintptr_t ip;
        int answer;
        long result;
        std::uintptr_t ipAfter;
    } cases[] = {
        {at, 6, plat::kCrashContinueExecution, at + 1},
        {at + 1, 6, plat::kCrashContinueExecution, at + 1},  // not 0xCC: unchanged
        {at, 7, plat::kCrashContinueSearch, at},
    };
    for (const Case& c : cases) {
        ui.texts.clear();
        ui.answers = {c.answer};
        plat::CrashFault fault = Fault(0x80000003, c.ip);
        EXPECT_EQ(krtExceptionReportFault(fault), c.result);
        EXPECT_EQ(fault.ip, c.ipAfter);
        ASSERT_EQ(ui.texts.size(), 1u);
        // 0x04 is the Yes/No box; there is no Cancel for a breakpoint.
        EXPECT_EQ(ui.types.back(), 0x04u);
        EXPECT_EQ(ui.texts[0], std::string(kBreakpointHead) + Hex(c.ip, kDigits) + kBreakpointTail);
    }
}

TEST_F(Report, InPageErrorIsRetriedWithoutAsking) {
    plat::CrashFault fault = Fault(0xC0000006, 0x1000);
    // Twenty goes well past the tenth fault, where an access violation would be reported.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);
    EXPECT_TRUE(ui.texts.empty());
    EXPECT_EQ(ui.sleeps, 0);
}

TEST_F(Report, PersistentFaultIsReportedOnTheTenthAndCancelEnds) {
    plat::CrashFault fault = Fault(0xC0000005, 0x401000);
    // Can be set before the nine retries, because they show no box and so leave the answer in
    // place.
    ui.answers = {2};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);
    EXPECT_EQ(ui.sleeps, 9);
    EXPECT_TRUE(ui.texts.empty());
    // The result is not checked: with the real interface Exit would not return, so only the
    // recorded exit counts.
    krtExceptionReportFault(fault);
    ASSERT_EQ(ui.texts.size(), 1u);
    // 0x03 is the Yes/No/Cancel box.
    EXPECT_EQ(ui.types[0], 0x03u);
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    // The literal is split before "A" because A is a hex digit and would otherwise be read as part
    // of the \x83 escape.
    EXPECT_EQ(ui.texts[0], std::string(kReportHead) + "\x83y\x81[\x83W\x83" "A\x83N\x83Z\x83X\x97\xE1\x8AO" +
                               kReportMiddle + layout.instructionPointer + " = 0023:" + Hex(0x401000, kDigits) +
                               kReportTail);
    EXPECT_TRUE(ui.exited);
    EXPECT_EQ(ui.exitCode, -1);
    // The report must be closed on the Cancel path too, or the next fault would count as one
    // inside a report.
    EXPECT_EQ(krtGetExceptionRetryRule().Nesting(), 0);
}

TEST_F(Report, NoGoesOnAndACancelledSaveDialogLetsTheSystemEnd) {
    krtGetExceptionRetryRule() = KRTExceptionRetryRule{};
    plat::CrashFault fault = Fault(0xC0000094, 0x2000);
    for (int i = 0; i < 9; ++i) krtExceptionReportFault(fault);
    ui.answers = {7};
    EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);

    // The count starts again at 0 after a report: eight more retries.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);
    // Still the one box from before. The fault is remembered across the report, so these eight
    // calls count 1 to 8 and the next one, the ninth, is reported.
    EXPECT_EQ(ui.texts.size(), 1u);
    ui.answers = {6};
    ui.path.clear();
    EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueSearch);
    EXPECT_FALSE(ui.exited);
    EXPECT_EQ(ui.texts.size(), 2u);
}

// Binary mode keeps the \r\n pairs the log checks rely on. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST_F(Report, SavedLogHasTheLayoutAndTheFinalQuestion) {
    alignas(16) static unsigned char target[128];
    for (int i = 0; i < 128; ++i) target[i] = static_cast<unsigned char>(0x40 + (i & 31));
    alignas(16) static std::uintptr_t words[8] = {};
    // Builds a chain for the two dump levels: the first general register points to `words`, whose
    // first word points to `target`.
    words[0] = reinterpret_cast<std::uintptr_t>(target);
    words[1] = 0xFFFF;  // below 65536: no dump
    alignas(16) static unsigned char stack[512];

    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    // A real function's address, so the code dump has readable bytes around the instruction
    // pointer.
    plat::CrashFault fault = Fault(0xC0000005, reinterpret_cast<std::uintptr_t>(&ReadFile));
    // Small distinct values, all below 65536, so a register gets a data dump only if it is
    // overwritten below.
    for (int i = 0; i < layout.generalCount; ++i) fault.general[i] = 0x100 + i;
    fault.general[0] = reinterpret_cast<std::uintptr_t>(words);  // EAX / RAX
    fault.general[1] = 0x0000FFFF;                               // EBX: no dump
    fault.general[2] = 0x00010000;                               // ECX: dumped
    // `stack` is static and therefore zero, which the "00 00 00" after the stack label checks.
    fault.general[layout.stackPointer] = reinterpret_cast<std::uintptr_t>(stack);
    fault.ds = 0x2B;
    fault.ss = 0x2B;

    const std::string path = ::testing::TempDir() + "exception_report_test.log";
    // A log left by an earlier run must not pass for this one's.
    std::remove(path.c_str());
    ui.path = path;
    for (int i = 0; i < 9; ++i) krtExceptionReportFault(fault);
    // The first Yes asks for the log, the second answers the question after saving and lets the
    // program go on.
    ui.answers = {6, 6};
    EXPECT_EQ(krtExceptionReportFault(fault), plat::kCrashContinueExecution);
    ASSERT_EQ(ui.texts.size(), 2u);
    EXPECT_EQ(ui.texts[1], kSavedText);
    EXPECT_EQ(ui.types[1], 0x04u);

    const std::string log = ReadFile(path);
    std::string header = std::string(kLogModule) + plat::CrashModulePath() + kLogThread + "00001234" + kLogCode +
                         "C0000005" + kLogKind + krtGetExceptionKindName(0xC0000005) + kLogRegisters + "CS:" +
                         layout.instructionPointer + "  = 0023:" + Hex(fault.ip, kDigits) + "\r\n" +
                         layout.general[0] + " = " + Hex(fault.general[0], kDigits) + ", " + layout.general[1] +
                         " = " + Hex(0xFFFF, kDigits) + ", ";
    ASSERT_EQ(log.substr(0, header.size()), header);
    EXPECT_NE(log.find("DS = 002B, ES = 0000, FS = 0000, GS = 0000, SS = 002B\r\n\r\n\r\n" + std::string(kLogCodeDump)),
              std::string::npos);
    const std::string ipLabel = Label((std::string(layout.instructionPointer) + "+0000H").c_str()) + " : ";
    const std::string spLabel = Label((std::string(layout.general[layout.stackPointer]) + "+0000H").c_str()) + " : ";
    std::size_t code = log.find(kLogCodeDump), stackDump = log.find(kLogStackDump), data = log.find(kLogDataDump);
    ASSERT_NE(code, std::string::npos);
    ASSERT_NE(stackDump, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    EXPECT_LT(code, stackDump);
    EXPECT_LT(stackDump, data);
    EXPECT_NE(log.find(ipLabel, code), std::string::npos);
    EXPECT_LT(log.find(ipLabel, code), stackDump);
    EXPECT_NE(log.find("\r\n" + spLabel + "00 00 00", stackDump), std::string::npos);
    // Data dumps: EAX and ECX (65536 or more), not EBX (0xFFFF) nor the small ones.
    EXPECT_NE(log.find(Label((std::string(layout.general[0]) + "+0000H").c_str()), data), std::string::npos);
    EXPECT_EQ(log.find(Label((std::string(layout.general[1]) + "+0000H").c_str()), data), std::string::npos);
    EXPECT_NE(log.find(Label((std::string(layout.general[2]) + "+0000H").c_str()) + " : ", data), std::string::npos);
    // Second level: the word in EAX's memory that points to `target`, 8 lines.
    // (Its label reads like an address line; it starts a dump of its own.)
    const std::string second = "\r\n\r\n" + Label((Hex(words[0], kDigits) + "H").c_str()) + " : 40 41 42";
    // The two line breaks in front tell the start of a dump from an ordinary address line, which
    // follows only one.
    std::size_t at = log.find(second, data);
    ASSERT_NE(at, std::string::npos) << log.substr(data);
    // Skips those two breaks, so the count starts on the dump's first line.
    at += 4;
    EXPECT_EQ(log.find(Label((Hex(0xFFFF, kDigits) + "H").c_str())), std::string::npos);
    std::size_t lines = 0;
    // Steps from line start to line start until two breaks stand together. The 128 bytes of
    // `target` make 8 lines of 16.
    for (std::size_t p = at; p < log.size() && log.compare(p, 4, "\r\n\r\n") != 0; p = log.find("\r\n", p) + 2) ++lines;
    EXPECT_EQ(lines, 8u);
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    std::remove(path.c_str());
}

TEST(ExceptionKinds, TableAndUnknownCodes) {
    EXPECT_STREQ(krtGetExceptionKindName(0xC0000094), "\x83[\x83\x8D\x8F\x9C\x8EZ\x97\xE1\x8AO");  // ゼロ除算例外
    EXPECT_STREQ(krtGetExceptionKindName(0x80000001), "\x95\xDB\x8C\xEC\x83y\x81[\x83W\x97\xE1\x8AO");  // 保護ページ例外
    // A code without an entry, 0 included, gets the fallback text and not a null pointer, so
    // callers can append the result directly.
    EXPECT_STREQ(krtGetExceptionKindName(0x12345678), kUnknownKind);
    EXPECT_STREQ(krtGetExceptionKindName(0), kUnknownKind);
}

}  // namespace
