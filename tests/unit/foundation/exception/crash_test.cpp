// The crash filter in a real process: a child that faults on purpose, the
// report's questions answered, the error log and the exit checked. Natively
// the child's own terminal prompts are answered on its standard input; the
// Windows build answers through the child's scripted interface (the system's
// boxes there need a user).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/exception/exception.h"
#include "foundation/exception/texts.h"
#include "platform/processor.h"

#if !defined(_WIN32)
#include <sys/wait.h>

#include <csignal>
#endif

namespace {

using namespace krt_exception_texts;

struct Outcome {
    int exitCode = -1000;  // the exit code, or -signal when a signal ended the child
    std::string output;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string SystemPath(std::string path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return path;
}

// Answers one per line: y, n, c for a box, path=<p> for the save dialog.
Outcome RunChild(const std::string& fault, const std::string& answers) {
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "crash_child_in.txt", out = dir + "crash_child_out.txt";
    std::string command = "\"" + SystemPath(CRASH_CHILD) + "\" " + fault;
#if defined(_WIN32)
    std::string script = answers;
    for (char& c : script) {
        if (c == '\n') c = ',';
    }
    if (!script.empty() && script.back() == ',') script.pop_back();
    command += " \"" + script + "\" > \"" + SystemPath(out) + "\" 2>NUL";
    // cmd drops the first and the last quote of a line that starts with one.
    command = "\"" + command + "\"";
#else
    // The terminal's save prompt takes the path alone; an empty line cancels.
    std::string lines = answers;
    for (std::size_t at; (at = lines.find("path=")) != std::string::npos;) lines.erase(at, 5);
    std::ofstream(in) << lines;
    command += " < \"" + in + "\" > \"" + out + "\" 2>/dev/null";
#endif
    Outcome outcome;
    const int status = std::system(command.c_str());
#if defined(_WIN32)
    outcome.exitCode = status;
#else
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.exitCode = -WTERMSIG(status);
#endif
    outcome.output = ReadAll(out);
    return outcome;
}

std::uint64_t Field(const std::string& output, const char* name) {
    const std::size_t at = output.find(std::string(name) + "=");
    return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + std::strlen(name) + 1, nullptr, 16);
}

// The value printed after "<name> = " in the log's register dump.
std::uint64_t Register(const std::string& log, const std::string& name) {
    const std::size_t at = log.find(name + " = ");
    return at == std::string::npos ? 0 : std::strtoull(log.c_str() + at + name.size() + 3, nullptr, 16);
}

bool EndedByDefaultHandling(const Outcome& outcome) {
#if defined(_WIN32)
    return static_cast<unsigned>(outcome.exitCode) == 0xC0000005u;
#else
    // The shell that runs the child reports a signal as 128 + its number.
    return outcome.exitCode == -SIGSEGV || outcome.exitCode == 128 + SIGSEGV;
#endif
}

TEST(CrashReport, AccessViolationSavedLogThenTheSystemEnds) {
    const std::string log = ::testing::TempDir() + "crash_child_access.log";
    std::remove(log.c_str());
    const Outcome outcome = RunChild("access", "y\npath=" + SystemPath(log) + "\nn\n");
    SCOPED_TRACE(outcome.output);
    EXPECT_TRUE(EndedByDefaultHandling(outcome)) << outcome.exitCode;

    const std::string text = ReadAll(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.compare(0, sizeof kLogModule - 1, kLogModule), 0);
    EXPECT_NE(text.find("crash_child"), std::string::npos);
    EXPECT_NE(text.find(std::string(kLogCode) + "C0000005" + kLogKind + krtGetExceptionKindName(0xC0000005) +
                        kLogRegisters),
              std::string::npos);
    std::size_t previous = 0;
    for (const char* section : {kLogCodeDump, kLogStackDump, kLogDataDump}) {
        const std::size_t at = text.find(section);
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, previous);
        previous = at;
    }

    // The registers agree with the fault: the instruction pointer lies in the
    // faulting function, the stack pointer near its local, one register holds
    // the address written to.
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    const std::uint64_t function = Field(outcome.output, "function"), local = Field(outcome.output, "local"),
                        bad = Field(outcome.output, "bad");
    ASSERT_NE(function, 0u);
    const std::size_t ipAt = text.find(std::string("CS:") + layout.instructionPointer + "  = ");
    ASSERT_NE(ipAt, std::string::npos);
    const std::uint64_t ip = std::strtoull(text.c_str() + text.find(':', ipAt + 3) + 1, nullptr, 16);
    EXPECT_GE(ip, function);
    EXPECT_LT(ip, function + 4096);
    const std::uint64_t sp = Register(text, layout.general[layout.stackPointer]);
    EXPECT_LE(sp, local);
    EXPECT_LT(local - sp, 4096u);
    bool holdsBad = false;
    for (int i = 0; i < layout.generalCount; ++i) holdsBad = holdsBad || Register(text, layout.general[i]) == bad;
    EXPECT_TRUE(holdsBad);
    // The labelled line of the code dump shows the faulting instruction.
    EXPECT_NE(text.find(std::string(layout.instructionPointer) + "+0000H : "), std::string::npos);
    std::remove(log.c_str());
}

TEST(CrashReport, BreakpointAnsweredYesResumesAfterTheInstruction) {
    const Outcome outcome = RunChild("breakpoint", "y\n");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("resumed"), std::string::npos) << outcome.output;
}

TEST(CrashReport, CancelEndsWithExitCodeMinusOne) {
    const Outcome outcome = RunChild("access", "c\n");
#if defined(_WIN32)
    EXPECT_EQ(static_cast<unsigned>(outcome.exitCode), 0xFFFFFFFFu) << outcome.output;
#else
    EXPECT_EQ(outcome.exitCode, 255) << outcome.output;
#endif
}

TEST(CrashReport, CancelledSaveDialogLetsTheDefaultHandlingEnd) {
    const Outcome outcome = RunChild("access", "y\npath=\n");
    EXPECT_TRUE(EndedByDefaultHandling(outcome)) << outcome.exitCode << "\n" << outcome.output;
}

}  // namespace
