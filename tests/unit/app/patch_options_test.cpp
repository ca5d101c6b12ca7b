// The patch program's command line and exit codes: the options of both
// systems, the Windows command-line split, and the code of each outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/patch_command.h"

namespace {

// The outcome picks the code, and the status is consulted only for CopyFailed. There, InUse gives
// 4, the statuses from Truncated to BadName share 5, NoSpace gives 6 and Cancelled 7. The
// remaining failures listed give 1, and so does a failure whose status is still Ok.
TEST(PatchExitCode, EachOutcomeAndFailureReasonHasItsCode) {
    struct Case {
        PatchOutcome outcome;
        StatusCode code;
        int want;
    };
    const Case cases[] = {
        {PatchOutcome::Applied, StatusCode::Ok, 0},
        {PatchOutcome::NotInstalled, StatusCode::Ok, 2},
        {PatchOutcome::NoPatchData, StatusCode::Ok, 3},
        {PatchOutcome::AlreadyApplied, StatusCode::Ok, 8},
        {PatchOutcome::WrongRelease, StatusCode::Ok, 9},
        // A status left over from elsewhere does not change a non-failure.
        {PatchOutcome::NotInstalled, StatusCode::InUse, 2},
        {PatchOutcome::CopyFailed, StatusCode::InUse, 4},
        {PatchOutcome::CopyFailed, StatusCode::Truncated, 5},
        {PatchOutcome::CopyFailed, StatusCode::CheckFailed, 5},
        {PatchOutcome::CopyFailed, StatusCode::UnsupportedType, 5},
        {PatchOutcome::CopyFailed, StatusCode::WrongPassword, 5},
        {PatchOutcome::CopyFailed, StatusCode::Malformed, 5},
        {PatchOutcome::CopyFailed, StatusCode::TooDeep, 5},
        {PatchOutcome::CopyFailed, StatusCode::BadName, 5},
        {PatchOutcome::CopyFailed, StatusCode::NoSpace, 6},
        {PatchOutcome::CopyFailed, StatusCode::Cancelled, 7},
        {PatchOutcome::CopyFailed, StatusCode::AccessDenied, 1},
        {PatchOutcome::CopyFailed, StatusCode::ReadError, 1},
        {PatchOutcome::CopyFailed, StatusCode::WriteError, 1},
        {PatchOutcome::CopyFailed, StatusCode::LinkRefused, 1},
        {PatchOutcome::CopyFailed, StatusCode::PathMissing, 1},
        {PatchOutcome::CopyFailed, StatusCode::NoMemory, 1},
        {PatchOutcome::CopyFailed, StatusCode::Ok, 1},  // a failure is never 0
    };
    // The outcome and status go into the message because several rows expect the same code, so the
    // number alone would not identify the row.
    for (const Case& c : cases)
        EXPECT_EQ(ExitCodeFor(c.outcome, Status(c.code)), c.want)
            << "outcome " << static_cast<int>(c.outcome) << ", status " << StatusText(c.code);
}

// The exit code inside the line has to agree with the table above: NoSpace, for example, must show
// as exit 6.
TEST(PatchExitCode, OutcomeLineNamesTheCodeTheFileAndBothReasons) {
    EXPECT_EQ(OutcomeLine(PatchOutcome::Applied), "outcome: applied (exit 0)");
    EXPECT_EQ(OutcomeLine(PatchOutcome::NotInstalled), "outcome: not installed (exit 2)");
    EXPECT_EQ(OutcomeLine(PatchOutcome::AlreadyApplied), "outcome: already applied, nothing written (exit 8)");
    // Only the two versions are set. For WrongRelease they are what follows the colon, and no path
    // or system error appears.
    CopyFailure other;
    other.foundVersion = "2.00";
    other.expectedVersions = "1.00, 1.00a";
    EXPECT_EQ(OutcomeLine(PatchOutcome::WrongRelease, other),
              "outcome: another release, nothing written (exit 9): installed version 2.00, the patch is for 1.00, 1.00a");
    const std::string line =
        OutcomeLine(PatchOutcome::CopyFailed, CopyFailure{Status(StatusCode::NoSpace, 112), EString("C:\\g\\a.bin")});
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text. What follows the dash is left to the next check.
    EXPECT_EQ(line.rfind("outcome: failed, the game unchanged (exit 6): C:\\g\\a.bin: not enough disk space "
                         "(system error 112) - ",
                         0),
              0u)
        << line;
    // This reason is built from a status without the 112, yet it must occur word for word in a
    // line whose own status carries that number.
    EXPECT_NE(line.find(ReasonText(Status(StatusCode::NoSpace))), std::string::npos) << line;
}

TEST(PatchOptions, PosixCommandLines) {
    struct Case {
        // The arguments without the program's name: an empty list is a plain run, and a lone
        // "extra" is already an error.
        std::vector<std::string> args;
        bool silent, help, version;
        std::string log;
        bool error;
    };
    const Case cases[] = {
        {{}, false, false, false, "", false},
        {{"--yes"}, true, false, false, "", false},
        {{"-y", "--log", "/tmp/a b.log"}, true, false, false, "/tmp/a b.log", false},
        {{"--log=x.log", "--yes"}, true, false, false, "x.log", false},
        {{"--help"}, false, true, false, "", false},
        {{"--version"}, false, false, true, "", false},
        {{"--log"}, false, false, false, "", true},
        {{"--log="}, false, false, false, "", true},
        {{"--log", "a", "--log", "b"}, false, false, false, "", true},
        {{"--silent"}, false, false, false, "", true},
        {{"/S"}, false, false, false, "", true},
        {{"extra"}, false, false, false, "", true},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        const PatchOptions o = ParsePosixOptions(c.args);
        EXPECT_EQ(!o.error.empty(), c.error) << joined << o.error;
        // After an error the other fields are not compared, so the false and empty values in those
        // rows promise nothing about them.
        if (c.error) continue;
        EXPECT_EQ(o.silent, c.silent) << joined;
        EXPECT_EQ(o.help, c.help) << joined;
        EXPECT_EQ(o.version, c.version) << joined;
        EXPECT_EQ(o.log, c.log) << joined;
    }
}

// The program's name stays as the first element. In the backslash row, the two backslashes before
// the closing quote of c become one and the quote still closes, while the single one before the
// quote in d"e makes that quote literal. A doubled quote inside quotes yields one quote. In the
// last row the quote closing the program's name ends it without a blank, although a quote inside a
// later argument does not split it.
TEST(PatchOptions, WindowsCommandLineSplitsAsTheRuntimeDoes) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> want;
    };
    const Case cases[] = {
        {L"patch.exe", {L"patch.exe"}},
        {L"\"C:\\Program Files\\patch.exe\" /S", {L"C:\\Program Files\\patch.exe", L"/S"}},
        {L"patch.exe  /S\t/log=C:\\a.log  ", {L"patch.exe", L"/S", L"/log=C:\\a.log"}},
        {L"patch.exe \"/log=C:\\My Logs\\a.log\"", {L"patch.exe", L"/log=C:\\My Logs\\a.log"}},
        {L"patch.exe /log=\"C:\\My Logs\\a.log\"", {L"patch.exe", L"/log=C:\\My Logs\\a.log"}},
        // Backslashes are literal unless they precede a quote.
        {L"patch.exe a\\\\b \"c\\\\\" d\\\"e", {L"patch.exe", L"a\\\\b", L"c\\", L"d\"e"}},
        {L"patch.exe \"\"", {L"patch.exe", L""}},
        {L"patch.exe \"a\"\"b\"", {L"patch.exe", L"a\"b"}},
        {L"\"C:\\p\\ゲーム.exe\"/S", {L"C:\\p\\ゲーム.exe", L"/S"}},
    };
    // Whole vectors are compared, so an empty quoted argument must survive as an element and
    // trailing blanks must not add one.
    for (const Case& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.want);
}

// Switches match in either letter case but only as a whole: /Sx is an error, not /S with something
// after it. The POSIX spelling --yes is refused, just as /S is on the other side.
TEST(PatchOptions, WindowsSwitches) {
    struct Case {
        std::vector<std::wstring> args;
        bool silent, help;
        std::wstring log;
        bool error;
    };
    const Case cases[] = {
        {{}, false, false, L"", false},
        {{L"/S"}, true, false, L"", false},
        {{L"/s"}, true, false, L"", false},
        {{L"/SILENT", L"/LOG=C:\\ログ\\a.log"}, true, false, L"C:\\ログ\\a.log", false},
        {{L"/silent", L"/log=a.log"}, true, false, L"a.log", false},
        {{L"/?"}, false, true, L"", false},
        {{L"/log="}, false, false, L"", true},
        {{L"/log=a", L"/log=b"}, false, false, L"", true},
        {{L"/yes"}, false, false, L"", true},
        {{L"--yes"}, false, false, L"", true},
        {{L"/Sx"}, false, false, L"", true},
    };
    for (const Case& c : cases) {
        // The path comes back through this pointer as wide text, whereas the POSIX test reads it
        // from the options' own log field.
        std::wstring log;
        const PatchOptions o = ParseWindowsOptions(c.args, &log);
        EXPECT_EQ(!o.error.empty(), c.error) << c.args.size() << o.error;
        if (c.error) continue;
        EXPECT_EQ(o.silent, c.silent);
        EXPECT_EQ(o.help, c.help);
        EXPECT_TRUE(log == c.log);
    }
}

}  // namespace
