// The start command of the patch program, shared by both front ends.
//
// A front end owns one PatchSession for the life of its main dialog. Its
// start button runs Start(); the front end then shows the outcome's message
// in a message box whose caption is ApplicationTitle(), and ends the dialog
// unless the outcome says it stays open.
#pragma once
#include <cstdint>

#include "app/copy_progress.h"
#include "archive/carried_archive.h"
#include "foundation/string/string.h"

enum class PatchOutcome {
    NotInstalled,  // no install location: the dialog stays open
    NoPatchData,   // the carried archive could not be opened
    CopyFailed,    // the copy did not complete; the version was not stamped
    Applied,       // every file was written and the version stamped
};

struct PatchReport {
    const char* text;       // Shift-JIS
    std::uint32_t boxType;  // message box type (icon)
    bool endsDialog;
};

// The message, box type and what follows for each outcome.
PatchReport ReportFor(PatchOutcome outcome);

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

    // The start command up to its message: reads the install location, opens
    // the carried archive, copies, and stamps the version after a complete
    // copy. A `progress`, when given, gets the archive's totals before the
    // copy and follows it.
    PatchOutcome Start(CopyProgress* progress = nullptr);

    // Opens the program's own executable and the archive it carries; 0 on
    // success. The objects stay open for the life of the session.
    int OpenPatchArchive();

private:
    CarriedArchive carried_;
};
