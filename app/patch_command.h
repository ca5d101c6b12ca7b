// The start command of the patch program, shared by both front ends.
//
// A front end owns one PatchSession for the life of its main dialog. Its
// start button runs Start(); the front end then shows the outcome's message
// in a message box whose caption is ApplicationTitle(), and ends the dialog
// unless the outcome says it stays open.
#pragma once
#include <cstdint>

#include "app/copy_progress.h"
#include "app/tree_copy.h"
#include "archive/carried_archive.h"
#include "foundation/string/string.h"

enum class PatchOutcome {
    NotInstalled,  // no install location: the dialog stays open
    NoPatchData,   // the carried archive could not be opened
    CopyFailed,    // the patch did not complete: the game is as it was, the version not stamped
    Applied,       // every file was written and the version stamped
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

// The exit status of the program for an outcome (the terminal port's, and
// the Windows program's): 0 applied (or ended before any patch was run),
// 1 failed with the game unchanged, 2 not installed, 3 no patch data.
int ExitCodeFor(PatchOutcome outcome);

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
    // archive, applies it as one transaction, which stamps the version after
    // a complete patch. A `progress`, when given, gets the archive's totals
    // before the copy, follows it, and is asked about files in use.
    PatchOutcome Start(CopyProgress* progress = nullptr);

    // At program start: a patch stopped in the installed game (killed, power
    // lost) is completed or undone before anything else. Ok also when the
    // game is not installed or nothing was left unfinished.
    Status RecoverAtStart();

    // Why the last Start failed (CopyFailed).
    const CopyFailure& Failure() const { return failure_; }

    // Opens the program's own executable and the archive it carries; 0 on
    // success. The objects stay open for the life of the session.
    int OpenPatchArchive();

private:
    CarriedArchive carried_;
    CopyFailure failure_;
};
