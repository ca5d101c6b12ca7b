// The start command: its four outcomes and the steps that lead to them.
#include "app/patch_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/install_record.h"
#include "app/release_check.h"
#include "archive/entry_info.h"
#include "archive/tree_walk.h"
#include "app/texts.h"
#include "app/tree_copy.h"
#include "foundation/string/compare.h"
#include "platform/debug.h"
#include "platform/message_box.h"

// Runs the start command and turns its outcome into a message, an exit code and a log line.
// PatchSession::Start finds the installation, settles an interrupted patch, opens the carried
// archive, checks the installed release if a manifest exists, then applies the tree. CopyFailed
// and WrongRelease leave their details in failure_, which ReportFor and OutcomeLine read, so
// outcome and failure must come from the same run. The option parsers stand apart from the session
// and return a wrong command line as text in PatchOptions::error.
const char* ReasonText(const Status& status) {
    switch (status.code) {
    case StatusCode::Truncated:
    case StatusCode::CheckFailed:
    case StatusCode::UnsupportedType: return texts::kReasonDamaged;
    case StatusCode::WrongPassword: return texts::kReasonWrongPassword;
    case StatusCode::Malformed:
    case StatusCode::TooDeep: return texts::kReasonBadStructure;
    case StatusCode::BadName: return texts::kReasonBadName;
    case StatusCode::InUse: return texts::kReasonInUse;
    case StatusCode::NoSpace: return texts::kReasonNoSpace;
    case StatusCode::AccessDenied: return texts::kReasonNoAccess;
    case StatusCode::NotFound:
    case StatusCode::PathMissing: return texts::kReasonPathMissing;
    case StatusCode::LinkRefused: return texts::kReasonLink;
    case StatusCode::NoMemory: return texts::kReasonNoMemory;
    case StatusCode::Cancelled: return texts::kReasonCancelled;
    // These share the general read/write reason after the switch. With no default label, a
    // compiler that warns about unhandled enum values can point out a new status code here.
    case StatusCode::Ok:
    case StatusCode::ReadError:
    case StatusCode::WriteError: break;
    }
    return texts::kReasonReadWrite;
}

// Only NotInstalled keeps the dialog open. `failure` is read for CopyFailed and WrongRelease
// alone, so the default empty one will do for the other outcomes.
PatchReport ReportFor(PatchOutcome outcome, const CopyFailure& failure) {
    switch (outcome) {
    case PatchOutcome::NotInstalled: return {EString(texts::kNotInstalled), plat::kBoxIconStop, false};
    case PatchOutcome::NoPatchData: return {EString(texts::kNoPatchData), plat::kBoxIconStop, true};
    case PatchOutcome::CopyFailed: {
        EString text(texts::kCopyFailed);
        text += "\n\n";
        // A failure need not belong to a file; without a path the reason follows the blank line
        // directly.
        if (failure.path.GetLength() != 0) {
            text += failure.path;
            text += "\n";
        }
        text += ReasonText(failure.status);
        text += "\n";
        text += texts::kGameUnchanged;
        return {text, plat::kBoxIconStop, true};
    }
    case PatchOutcome::AlreadyApplied: return {EString(texts::kAlreadyApplied), plat::kBoxIconInformation, true};
    case PatchOutcome::WrongRelease: {
        EString text(texts::kWrongRelease);
        text += "\n\n";
        text += texts::kFoundVersion;
        text += failure.foundVersion.empty() ? texts::kUnknownVersion : failure.foundVersion.c_str();
        text += "\n";
        if (!failure.expectedVersions.empty()) {
            text += texts::kExpectedVersion;
            text += failure.expectedVersions.c_str();
            text += "\n";
        }
        // The path is the differing file Start copied from the release check; when it is empty,
        // the heading goes too.
        if (failure.path.GetLength() != 0) {
            text += texts::kDifferingFile;
            text += "\n";
            text += failure.path;
            text += "\n";
        }
        text += "\n";
        text += texts::kGameUnchanged;
        return {text, plat::kBoxIconStop, true};
    }
    case PatchOutcome::Applied: break;
    }
    return {EString(texts::kApplied), plat::kBoxIconInformation, true};
}

EString InUseQuestion(const std::string& path) {
    EString text(texts::kInUseQuestion);
    text += "\n\n";
    text += path.c_str();
    text += "\n\n";
    text += texts::kInUseAdvice;
    return text;
}

// The outcome decides first, and the status counts only for CopyFailed: InUse gives 4 with
// CopyFailed, but 0 with Applied. These numbers are also printed in both usage texts, so a change
// has to be made there as well.
int ExitCodeFor(PatchOutcome outcome, const Status& failure) {
    switch (outcome) {
    case PatchOutcome::Applied: return kExitApplied;
    case PatchOutcome::NotInstalled: return kExitNotInstalled;
    case PatchOutcome::NoPatchData: return kExitNoPatchData;
    case PatchOutcome::AlreadyApplied: return kExitAlreadyApplied;
    case PatchOutcome::WrongRelease: return kExitWrongRelease;
    case PatchOutcome::CopyFailed: break;
    }
    switch (failure.code) {
    case StatusCode::InUse: return kExitInUse;
    case StatusCode::Truncated:
    case StatusCode::CheckFailed:
    case StatusCode::UnsupportedType:
    case StatusCode::WrongPassword:  // the password is the program's own: its data are at fault
    case StatusCode::Malformed:
    case StatusCode::TooDeep:
    case StatusCode::BadName: return kExitDamaged;
    case StatusCode::NoSpace: return kExitNoSpace;
    case StatusCode::Cancelled: return kExitCancelled;
    case StatusCode::Ok:  // a failure without a status is still a failure
    case StatusCode::NotFound:
    case StatusCode::NoMemory:
    case StatusCode::ReadError:
    case StatusCode::WriteError:
    case StatusCode::AccessDenied:
    case StatusCode::PathMissing:
    case StatusCode::LinkRefused: break;
    }
    return kExitFailed;
}

// Builds the line from left to right: CopyFailed with InUse and a path gives "outcome: failed, the
// game unchanged (exit 4): ", then the path, the English status text, " - " and the Japanese
// reason. A system error number appears only when it is not 0.
std::string OutcomeLine(PatchOutcome outcome, const CopyFailure& failure) {
    const int code = ExitCodeFor(outcome, failure.status);
    std::string line = "outcome: ";
    switch (outcome) {
    case PatchOutcome::Applied: line += "applied"; break;
    case PatchOutcome::NotInstalled: line += "not installed"; break;
    case PatchOutcome::NoPatchData: line += "no patch data"; break;
    case PatchOutcome::CopyFailed: line += "failed, the game unchanged"; break;
    case PatchOutcome::AlreadyApplied: line += "already applied, nothing written"; break;
    case PatchOutcome::WrongRelease: line += "another release, nothing written"; break;
    }
    line += " (exit " + std::to_string(code) + ")";
    if (outcome == PatchOutcome::WrongRelease) {
        line += ": installed version " + (failure.foundVersion.empty() ? std::string("unknown") : failure.foundVersion);
        if (!failure.expectedVersions.empty()) line += ", the patch is for " + failure.expectedVersions;
        if (failure.path.GetLength() != 0) line += std::string(", differs: ") + failure.path.GetText();
    }
    if (outcome == PatchOutcome::CopyFailed) {
        line += ": ";
        if (failure.path.GetLength() != 0) {
            line += failure.path.GetText();
            line += ": ";
        }
        line += StatusText(failure.status.code);
        if (failure.status.systemError != 0) line += " (system error " + std::to_string(failure.status.systemError) + ")";
        line += " - ";
        line += ReasonText(failure.status);
    }
    return line;
}

// Expects the arguments without the program's name, which would be refused as an unknown option.
// Parsing stops at the first error, and options read before it stay set.
PatchOptions ParsePosixOptions(const std::vector<std::string>& args) {
    PatchOptions options;
    for (std::size_t i = 0; i < args.size() && options.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--yes" || arg == "-y") {
            options.silent = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            options.version = true;
        } else if (arg == "--log" || arg.rfind("--log=", 0) == 0) {
            std::string path;
            if (arg == "--log") {
                if (i + 1 == args.size()) {
                    options.error = "--log needs a file name";
                    break;
                }
                // Takes the next argument whatever it looks like: "--log --yes" names a file
                // "--yes" and leaves silent off. The increment keeps the loop from reading the
                // name as an option.
                path = args[++i];
            } else {
                // 6 is the length of "--log=".
                path = arg.substr(6);
            }
            if (path.empty()) options.error = "--log needs a file name";
            else if (!options.log.empty()) options.error = "--log given twice";
            // Set even when an error was just recorded, so a caller has to look at error before it
            // uses log.
            options.log = path;
        } else {
            options.error = "unknown option: " + arg;
        }
    }
    return options;
}

std::string PosixUsage(const std::string& program) {
    return "usage: " + program + " [--yes] [--log <file>]\n"
           "       " + program + " --help | --version\n"
           "\n"
           "Applies the patch it carries to the installed game. Without options it\n"
           "shows its dialog and waits for keys.\n"
           "\n"
           "  --yes, -y     silent: no dialog, no question; a file in use fails the patch\n"
           "  --log <file>  writes a plain-text UTF-8 log: the install location found,\n"
           "                each file written, the outcome and its reason\n"
           "  --help, -h    this text\n"
           "  --version     the program's version\n"
           "\n"
           "Exit status: 0 applied, 1 failed (other reason; the game unchanged),\n"
           "2 not installed, 3 no patch data, 4 a file in use, 5 damaged patch data,\n"
           "6 no disk space, 7 cancelled, 8 already applied (nothing written),\n"
           "9 the installed release is not one the patch is for (nothing written).\n";
}

// A null line gives an empty list; any other gives at least the program's name, which may be
// empty. Two scans do the work, because backslashes and quotes follow simpler rules in the name
// than in the arguments.
std::vector<std::wstring> SplitWindowsCommandLine(const wchar_t* line) {
    std::vector<std::wstring> args;
    if (!line) return args;
    const wchar_t* at = line;
    // The program's name: up to the next blank, or within quotes (no escapes).
    std::wstring name;
    if (*at == L'"') {
        for (++at; *at && *at != L'"'; ++at) name += *at;
        // Steps over the closing quote; if there is none, the name ran to the end of the line and
        // the terminator must not be passed.
        if (*at) ++at;
    } else {
        for (; *at && *at != L' ' && *at != L'\t'; ++at) name += *at;
    }
    args.push_back(name);
    // Each turn skips blanks, stops at the end of the line, or collects one argument.
    for (;;) {
        while (*at == L' ' || *at == L'\t') ++at;
        if (!*at) break;
        std::wstring arg;
        bool quoted = false;
        // Blanks end an argument only outside quotes, so an unclosed quote takes in the rest of
        // the line.
        while (*at && (quoted || (*at != L' ' && *at != L'\t'))) {
            if (*at == L'\\') {
                // The run is counted before anything is appended, because its meaning depends on
                // whether a quote follows.
                std::size_t slashes = 0;
                while (*at == L'\\') {
                    ++slashes;
                    ++at;
                }
                if (*at == L'"') {
                    // 2n backslashes and a quote: n backslashes, the quote
                    // toggles; 2n+1: n backslashes and a literal quote.
                    arg.append(slashes / 2, L'\\');
                    // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote,
                    // consumed here. With two, one backslash is added and the quote is left for
                    // the next turn, which toggles `quoted`.
                    if (slashes % 2) {
                        arg += L'"';
                        ++at;
                    }
                } else {
                    // Without a quote after them backslashes are plain characters, so C:\dir\file
                    // comes through unchanged.
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (*at == L'"') {
                // The quoted state stays on: "a""b" becomes a"b as one argument.
                if (quoted && at[1] == L'"') {  // "" inside quotes: a literal quote
                    arg += L'"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            arg += *at++;
        }
        // Pushed even when empty, so a lone pair of quotes yields an empty argument.
        args.push_back(arg);
    }
    return args;
}

namespace {

// Changes A to Z only, one character for one, so the result does not depend on the locale and
// positions in it also fit the original text.
std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// For error messages only, as it loses text: each unit outside 1 to 0x7F becomes '?'. The lower
// bound matters where wchar_t is signed.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

// `logPath` must not be null; it is cleared first and receives the path, while options.log is left
// untouched here. The first error ends the loop, and a second /log= keeps the first path.
PatchOptions ParseWindowsOptions(const std::vector<std::wstring>& args, std::wstring* logPath) {
    PatchOptions options;
    logPath->clear();
    for (const std::wstring& arg : args) {
        // Used for matching only; the log path and the error text are cut from `arg`, which keeps
        // its letter case.
        const std::wstring lower = AsciiLower(arg);
        if (lower == L"/s" || lower == L"/silent") {
            options.silent = true;
        } else if (lower == L"/?" || lower == L"/help") {
            options.help = true;
        } else if (lower.rfind(L"/log=", 0) == 0) {
            // 5 is the length of "/log=", so nothing follows the equals sign.
            if (arg.size() == 5) {
                options.error = "/log= needs a file name";
            } else if (!logPath->empty()) {
                options.error = "/log given twice";
            } else {
                *logPath = arg.substr(5);
            }
        } else {
            options.error = "unknown option: " + Narrow(arg);
        }
        if (!options.error.empty()) break;
    }
    return options;
}

std::string WindowsUsage(const std::string& program) {
    return program + " [/S] [/log=<file>]\n"
           "\n"
           "Applies the patch it carries to the installed game.\n"
           "\n"
           "/S, /silent\tno window, no question; a file in use fails the patch\n"
           "/log=<file>\ta plain-text UTF-8 log: the install location found,\n"
           "\teach file written, the outcome and its reason\n"
           "/?\tthis text\n"
           "\n"
           "Exit code: 0 applied, 1 failed (other reason; the game unchanged),\n"
           "2 not installed, 3 no patch data, 4 a file in use, 5 damaged patch data,\n"
           "6 no disk space, 7 cancelled, 8 already applied (nothing written),\n"
           "9 the installed release is not one the patch is for (nothing written).";
}

EString ApplicationTitle() { return ApplicationTitleOf(GetProgramPath()); }

EString ApplicationTitleOf(const EString& path) {
    // The file name starts after the directory part and ends before its
    // last dot (both found Shift-JIS aware) when what follows is "exe".
    EString name = path.Middle(path.GetDirectoryPart().GetLength());
    const int dot = name.FindLastChar('.');
    // The comparison runs from the last dot to the end: "Patch.EXE" gives "Patch" and "a.b.exe"
    // gives "a.b", while a name without a dot is returned whole.
    if (dot < 0 || krtCompareNoCase(name.Middle(static_cast<std::uint32_t>(dot)).GetText(), ".exe") != 0) return name;
    return name.Left(static_cast<std::uint32_t>(dot));
}

// Copies the stretches between placeholders and puts the product name in each gap. The search runs
// over `source`, not `result`, so inserted text is not expanded again. In "A%APP%B" the match is
// at 1, `from` becomes 1 + 5 = 6, and "B" is added after the loop.
EString ExpandTemplateText(const char* text) {
    const EString source(text);
    // sizeof counts the terminating zero, hence the - 1. This holds only while the placeholder is
    // declared as an array; for a pointer it would give the pointer's size.
    constexpr std::uint32_t kPlaceholderLength = sizeof texts::kAppPlaceholder - 1;
    EString result;
    std::uint32_t from = 0;
    for (int at = source.Find(texts::kAppPlaceholder); at >= 0;
         at = source.Find(texts::kAppPlaceholder, static_cast<int>(from))) {
        result += source.Middle(from, static_cast<std::uint32_t>(at) - from);
        result += texts::kProductName;
        from = static_cast<std::uint32_t>(at) + kPlaceholderLength;
    }
    result += source.Middle(from);
    return result;
}

int PatchSession::OpenPatchArchive() { return carried_.OpenProgram() == krtErrorSuccess ? 0 : 1; }

// A failure goes to the debug output and the returned status, not to failure_ or the log. Start
// runs the same recovery again, so a file in use now can be settled then.
Status PatchSession::RecoverAtStart() {
    EString location = ReadInstallLocation();
    if (location.GetLength() == 0) return {};
    std::string path;
    Status status = patch::RecoverPatch(location.GetText(), WriteDisplayVersion, &path);
    if (!status.Ok()) {
        EString message("patch: an unfinished patch could not be completed or undone now: ");
        message += path.c_str();
        message += "\n";
        plat::DebugOutput(message.GetText());
    }
    return status;
}

namespace {

// Logs every file of the archive below the install location, in the
// archive's order.
class WrittenFiles : public ArchiveTreeVisitor {
public:
    // Keeps references, so the log and the location must outlive the visitor.
    WrittenFiles(PatchLog& log, const EString& location) : log_(log), location_(location) {}
    // The two parts are joined without a separator, which relies on ReadInstallLocation returning
    // a location that ends in one.
    Status VisitFile(const ArchiveWalkItem& item) override {
        std::string line = "written: ";
        line += location_.GetText();
        line += item.path.GetText();
        log_.Line(line);
        return {};
    }

private:
    PatchLog& log_;
    const EString& location_;
};

}  // namespace

namespace {

// The threads that decode the entries: one per processor, or as many as
// VERMORE_JOBS says (1 to 256), for tests and for a player who wants the
// patch to leave processors free.
unsigned DecodeWorkers() {
    const char* text = std::getenv("VERMORE_JOBS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long count = std::strtoul(text, &end, 10);
    // The whole text must be a number in range: "8" gives 8, but "8x" and "300" give 0, the same
    // as an unset variable, which stands for one thread per processor.
    return *end == '\0' && count >= 1 && count <= 256 ? static_cast<unsigned>(count) : 0;
}

// One more reader of the program's own archive, for a decoding thread.
std::unique_ptr<ArchiveReader> OpenProgramArchive() {
    // The reader owns its own opened archive rather than sharing the session's carried_, and the
    // caller owns the reader. Null means the program could not be opened again.
    auto reader = std::make_unique<HeldArchiveReader<CarriedArchive>>();
    if (reader->holder.OpenProgram() != krtErrorSuccess) return nullptr;
    return reader;
}

}  // namespace

// Each return in Start passes through here, so a logged run ends with one outcome line. failure_
// has to be filled before the call, because the line is built from it.
PatchOutcome PatchSession::Finish(PatchOutcome outcome) {
    if (log_) log_->Line(OutcomeLine(outcome, failure_));
    return outcome;
}

// True with `*present` false means no manifest, which is no error: Start then skips the release
// check. True with `*present` true means `manifest` is filled and makes this program's version.
bool PatchSession::LoadManifest(patch::Manifest* manifest, bool* present) {
    std::string text;
    const Status status = carried_.ReadManifest(&text, present);
    std::string error;
    if (status.Ok() && !*present) return true;
    if (status.Ok() && patch::ReadManifest(text.data(), text.size(), manifest, &error)) {
        // The manifest was made for the version this program stamps; another
        // one means the program and its data were put together wrongly.
        if (manifest->makes == texts::kPatchVersion) return true;
        error = "it makes version " + manifest->makes + ", the program stamps " + texts::kPatchVersion;
    }
    if (!status.Ok()) error = StatusText(status.code);
    plat::DebugOutput(("patch: the manifest cannot be used: " + error + "\n").c_str());
    if (log_) log_->Line("manifest: cannot be used: " + error);
    // A manifest that was read but does not parse, or makes another version, still has an Ok
    // status here. CheckFailed replaces it so that the user gets the damaged-data reason and exit
    // code 5, with the program itself as the file named.
    failure_ = CopyFailure{status.Ok() ? Status(StatusCode::CheckFailed) : status, GetProgramPath()};
    return false;
}

PatchOutcome PatchSession::Start(CopyProgress* progress) {
    // The dialog stays open after NotInstalled and Start may run again, so details of an earlier
    // run must not reach the new report.
    failure_ = CopyFailure{};
    EString location = ReadInstallLocation();
    if (location.GetLength() == 0) {
        if (log_) log_->Line("install location: none (no install record)");
        return Finish(PatchOutcome::NotInstalled);
    }
    if (log_) log_->Line(std::string("install location: ") + location.GetText());
    // A patch stopped earlier is settled first; one that cannot be settled
    // now (a file of it in use) stops this one too.
    std::string path;
    if (Status recovered = patch::RecoverPatch(location.GetText(), WriteDisplayVersion, &path); !recovered.Ok()) {
        failure_ = CopyFailure{recovered, EString(path.c_str())};
        return Finish(PatchOutcome::CopyFailed);
    }
    // Comes after the recovery, so an interrupted patch is settled even when this program's own
    // archive cannot be opened.
    if (OpenPatchArchive() != 0) return Finish(PatchOutcome::NoPatchData);

    // A patch that knows what it is for looks at the installation first.
    patch::Manifest manifest;
    bool hasManifest = false;
    if (!LoadManifest(&manifest, &hasManifest)) return Finish(PatchOutcome::CopyFailed);
    if (hasManifest) {
        const EString installed = ReadDisplayVersion();
        // A std::string must not be built from a null pointer, so null becomes the empty text,
        // which is logged as "none".
        const std::string found = installed.GetText() ? installed.GetText() : "";
        if (log_) log_->Line("installed version: " + (found.empty() ? std::string("none") : found));
        ReleaseCheck release;
        std::string path;
        // Runs before the totals are measured and ApplyTree is called, so the refusals below
        // return with no file of this patch written.
        if (Status status = CheckRelease(manifest, location, found, &release, &path); !status.Ok()) {
            failure_ = CopyFailure{status, EString(path.c_str())};
            return Finish(PatchOutcome::CopyFailed);
        }
        if (release.state == ReleaseState::AlreadyApplied) return Finish(PatchOutcome::AlreadyApplied);
        if (release.state == ReleaseState::WrongRelease) {
            failure_.foundVersion = found;
            // Joins the accepted versions for the message: two entries "A" and "B" become "A, B".
            for (const std::string& version : manifest.appliesTo) {
                if (!failure_.expectedVersions.empty()) failure_.expectedVersions += ", ";
                failure_.expectedVersions += version;
            }
            failure_.path = EString(release.differingFile.c_str());
            return Finish(PatchOutcome::WrongRelease);
        }
    }

    // Measuring walks the whole archive, so it is done only for a listener. It leaves the current
    // directory as it was, and ApplyTree below starts from the same place.
    if (progress) progress->Start(MeasureTree(carried_.Archive()));
    // The version is stamped inside the transaction, after every file was
    // replaced; a failure to write it is not reported.
    ApplyOptions options;
    options.workers = DecodeWorkers();
    options.openReader = OpenProgramArchive;
    // Points at the local manifest, which lives until Start returns; null tells ApplyTree there is
    // none.
    options.manifest = hasManifest ? &manifest : nullptr;
    if (!ApplyTree(carried_.Archive(), location, texts::kPatchVersion, WriteDisplayVersion, progress, &failure_, options)
             .Ok())
        return Finish(PatchOutcome::CopyFailed);
    // Written only after ApplyTree succeeded, so a failed patch leaves no "written" or "removed"
    // lines in the log.
    if (log_) {
        // The patch committed whole: every file of the archive was written.
        WrittenFiles files(*log_, location);
        (void)WalkArchiveTree(carried_.Archive(), files);
        if (hasManifest) {
            for (const patch::ManifestRemoval& removal : manifest.removals) {
                // Removed directories are left out. The path is converted because the log takes
                // Shift-JIS lines.
                if (!removal.directory) log_->Line("removed: " + std::string(location.GetText()) + SjisPathOf(removal.path));
            }
        }
        log_->Line(std::string("version: ") + texts::kPatchVersion);
    }
    return Finish(PatchOutcome::Applied);
}
