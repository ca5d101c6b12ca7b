// The start command: its four outcomes and the steps that lead to them.
#include "app/patch_command.h"

#include "app/install_record.h"
#include "app/texts.h"
#include "app/tree_copy.h"
#include "foundation/string/compare.h"
#include "platform/debug.h"
#include "platform/message_box.h"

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
    case StatusCode::Ok:
    case StatusCode::ReadError:
    case StatusCode::WriteError: break;
    }
    return texts::kReasonReadWrite;
}

PatchReport ReportFor(PatchOutcome outcome, const CopyFailure& failure) {
    switch (outcome) {
    case PatchOutcome::NotInstalled: return {EString(texts::kNotInstalled), plat::kBoxIconStop, false};
    case PatchOutcome::NoPatchData: return {EString(texts::kNoPatchData), plat::kBoxIconStop, true};
    case PatchOutcome::CopyFailed: {
        EString text(texts::kCopyFailed);
        text += "\n\n";
        if (failure.path.GetLength() != 0) {
            text += failure.path;
            text += "\n";
        }
        text += ReasonText(failure.status);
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

int ExitCodeFor(PatchOutcome outcome) {
    switch (outcome) {
    case PatchOutcome::Applied: return 0;
    case PatchOutcome::CopyFailed: return 1;
    case PatchOutcome::NotInstalled: return 2;
    case PatchOutcome::NoPatchData: return 3;
    }
    return 1;
}

EString ApplicationTitle() { return ApplicationTitleOf(GetProgramPath()); }

EString ApplicationTitleOf(const EString& path) {
    // The file name starts after the directory part and ends before its
    // last dot (both found Shift-JIS aware) when what follows is "exe".
    EString name = path.Middle(path.GetDirectoryPart().GetLength());
    const int dot = name.FindLastChar('.');
    if (dot < 0 || krtCompareNoCase(name.Middle(static_cast<std::uint32_t>(dot)).GetText(), ".exe") != 0) return name;
    return name.Left(static_cast<std::uint32_t>(dot));
}

EString ExpandTemplateText(const char* text) {
    const EString source(text);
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

PatchOutcome PatchSession::Start(CopyProgress* progress) {
    failure_ = CopyFailure{};
    EString location = ReadInstallLocation();
    if (location.GetLength() == 0) return PatchOutcome::NotInstalled;
    // A patch stopped earlier is settled first; one that cannot be settled
    // now (a file of it in use) stops this one too.
    std::string path;
    if (Status recovered = patch::RecoverPatch(location.GetText(), WriteDisplayVersion, &path); !recovered.Ok()) {
        failure_ = CopyFailure{recovered, EString(path.c_str())};
        return PatchOutcome::CopyFailed;
    }
    if (OpenPatchArchive() != 0) return PatchOutcome::NoPatchData;
    if (progress) progress->Start(MeasureTree(carried_.Archive()));
    // The version is stamped inside the transaction, after every file was
    // replaced; a failure to write it is not reported.
    if (!ApplyTree(carried_.Archive(), location, texts::kPatchVersion, WriteDisplayVersion, progress, &failure_).Ok())
        return PatchOutcome::CopyFailed;
    return PatchOutcome::Applied;
}
