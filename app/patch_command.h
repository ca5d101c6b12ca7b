// The start command of the patch program, shared by both front ends.
//
// A front end owns one PatchSession for the life of its main dialog. Its
// start button runs Start(); the front end then shows the outcome's message
// in a message box whose caption is ApplicationTitle(), and ends the dialog
// unless the outcome says it stays open.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/copy_progress.h"
#include "app/tree_copy.h"
#include "archive/carried_archive.h"
#include "patch/manifest.h"
#include "foundation/string/string.h"

enum class PatchOutcome {
    NotInstalled,  // no install location: the dialog stays open
    NoPatchData,   // the carried archive could not be opened
    CopyFailed,    // the patch did not complete: the game is as it was, the version not stamped
    Applied,       // every file was written and the version stamped
    AlreadyApplied,  // the installation is already the release the patch makes: nothing written
    WrongRelease,    // the installation is a release the patch is not for: nothing written
};

struct PatchReport {
    EString text;           // Shift-JIS
    std::uint32_t boxType;  // message box type (icon)
    bool endsDialog;
};

// The message, box type and what follows for each outcome. A failed patch
// names, under its message, the file and the reason of `failure` and that
// the game is unchanged.
PatchReport ReportFor(PatchOutcome outcome, const CopyFailure& failure = CopyFailure{});

// The Japanese reason of a failure, for the message box.
const char* ReasonText(const Status& status);

// The text of the question asked when a file to replace is in use.
EString InUseQuestion(const std::string& path);

// The exit status of the program, the same in the interactive and the
// silent mode and on both systems (a launcher or an administrator tells the
// outcomes apart by it alone):
//   0  applied (or the program ended before any patch was run)
//   1  failed for another reason (a read-only file, a read or write error);
//      the game is unchanged; also a command line the program does not know
//   2  the game is not installed
//   3  the patch data are missing (the program carries no archive)
//   4  a file to replace is in use by another program; the game is unchanged
//   5  the patch data are damaged (a short entry, a check value, a name no
//      file system can hold, a structure the program refuses)
//   6  the disk has no room for the new files; the game is unchanged
//   7  the patch was cancelled; the game is unchanged
//   8  the patch is already applied; nothing was written
//   9  the installation is a release the patch is not for; nothing written
// `failure` is the status of PatchSession::Failure() for CopyFailed.
enum ExitCode : int {
    kExitApplied = 0,
    kExitFailed = 1,
    kExitNotInstalled = 2,
    kExitNoPatchData = 3,
    kExitInUse = 4,
    kExitDamaged = 5,
    kExitNoSpace = 6,
    kExitCancelled = 7,
    kExitAlreadyApplied = 8,
    kExitWrongRelease = 9,
};
int ExitCodeFor(PatchOutcome outcome, const Status& failure = Status{});

// Where the log of a run goes: one line at a time, Shift-JIS, without its
// line end. The front end converts each line to UTF-8 and writes it out.
class PatchLog {
public:
    virtual ~PatchLog() = default;
    virtual void Line(const std::string& sjis) = 0;
};

// The log's last line for an outcome: "outcome: applied (exit 0)", or
// "outcome: failed (exit 4): <file>: <reason>" with the English and the
// Japanese reason.
std::string OutcomeLine(PatchOutcome outcome, const CopyFailure& failure = CopyFailure{});

// The options of the patch program's command line. With none the program
// runs its dialog exactly as without a command line.
struct PatchOptions {
    bool silent = false;   // no window, no question; the outcome is the exit code
    bool help = false;     // show the usage and end (exit 0)
    bool version = false;  // show the version and end (exit 0)
    std::string log;       // the log file (as given: UTF-8 on Linux, UTF-8 from UTF-16 on Windows); empty: none
    std::string error;     // not empty: the command line is wrong, and why
};

// The terminal port's options: --yes, --log <file> (or --log=<file>),
// --help, --version.
PatchOptions ParsePosixOptions(const std::vector<std::string>& args);
std::string PosixUsage(const std::string& program);

// The Windows program's command line as GetCommandLineW gives it, split the
// way the C runtime splits it (quotes group, backslashes escape a quote
// only), the program's own name first.
std::vector<std::wstring> SplitWindowsCommandLine(const wchar_t* commandLine);
// The Windows options, case-insensitive: /S or /silent, /log=<file>, /?.
// `args` without the program's name; the log path stays UTF-16.
PatchOptions ParseWindowsOptions(const std::vector<std::wstring>& args, std::wstring* logPath);
std::string WindowsUsage(const std::string& program);

// The executable's file name without its extension: the caption of every
// message box of the program.
EString ApplicationTitle();
// The same for a given program path. Only ".exe" (in any letter case) is an
// executable's extension: a program without one (on Linux) keeps its whole
// name, so that "VermorePatch-1.01" is not cut to "VermorePatch-1".
EString ApplicationTitleOf(const EString& programPath);

// A dialog template's text as the dialog shows it: every "%APP%" replaced by
// the product name.
EString ExpandTemplateText(const char* text);

class PatchSession {
public:
    PatchSession() = default;
    PatchSession(const PatchSession&) = delete;
    PatchSession& operator=(const PatchSession&) = delete;

    // The start command up to its message: reads the install location,
    // completes or undoes a patch that was stopped there, opens the carried
    // archive and its manifest, when it carries one compares the
    // installation with it (already applied, another release), applies the
    // archive as one transaction, which stamps the version after a complete
    // patch. A `progress`, when given, gets the archive's totals
    // before the copy, follows it, and is asked about files in use.
    PatchOutcome Start(CopyProgress* progress = nullptr);

    // At program start: a patch stopped in the installed game (killed, power
    // lost) is completed or undone before anything else. Ok also when the
    // game is not installed or nothing was left unfinished.
    Status RecoverAtStart();

    // A log, when set, gets the install location found, each file written
    // (after the patch committed, in the archive's order) and the outcome.
    void SetLog(PatchLog* log) { log_ = log; }

    // Why the last Start failed (CopyFailed).
    const CopyFailure& Failure() const { return failure_; }

    // Opens the program's own executable and the archive it carries; 0 on
    // success. The objects stay open for the life of the session.
    int OpenPatchArchive();

private:
    CarriedArchive carried_;
    CopyFailure failure_;
    PatchLog* log_ = nullptr;

    PatchOutcome Finish(PatchOutcome outcome);
    // The carried manifest: false with `failure_` set when it is there but
    // cannot be used; `*present` says whether there is one.
    bool LoadManifest(patch::Manifest* manifest, bool* present);
};
