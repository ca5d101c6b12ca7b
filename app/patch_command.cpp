// The start command: its four outcomes and the steps that lead to them.
#include "app/patch_command.h"

#include "app/install_record.h"
#include "app/texts.h"
#include "app/tree_copy.h"
#include "foundation/string/compare.h"
#include "platform/message_box.h"

PatchReport ReportFor(PatchOutcome outcome) {
    switch (outcome) {
    case PatchOutcome::NotInstalled: return {texts::kNotInstalled, plat::kBoxIconStop, false};
    case PatchOutcome::NoPatchData: return {texts::kNoPatchData, plat::kBoxIconStop, true};
    case PatchOutcome::CopyFailed: return {texts::kCopyFailed, plat::kBoxIconStop, true};
    case PatchOutcome::Applied: break;
    }
    return {texts::kApplied, plat::kBoxIconInformation, true};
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

PatchOutcome PatchSession::Start(CopyProgress* progress) {
    EString location = ReadInstallLocation();
    if (location.GetLength() == 0) return PatchOutcome::NotInstalled;
    if (OpenPatchArchive() != 0) return PatchOutcome::NoPatchData;
    if (progress) progress->Start(MeasureTree(carried_.Archive()));
    if (CopyTree(carried_.Archive(), location, progress) != 0) return PatchOutcome::CopyFailed;
    // The version is stamped after a complete copy; a failure to write it
    // is not reported.
    WriteDisplayVersion(texts::kPatchVersion);
    return PatchOutcome::Applied;
}
