// The start command.
#include "app/patch_command.h"

#include "app/install_record.h"
#include "app/texts.h"
#include "app/tree_copy.h"
#include "platform/ansi.h"
#include "platform/message_box.h"
#include "platform/module.h"

PatchReport ReportFor(PatchOutcome outcome) {
    switch (outcome) {
    case PatchOutcome::NotInstalled: return {texts::kNotInstalled, plat::kBoxIconStop, false};
    case PatchOutcome::NoPatchData: return {texts::kNoPatchData, plat::kBoxIconStop, true};
    case PatchOutcome::CopyFailed: return {texts::kCopyFailed, plat::kBoxIconStop, true};
    case PatchOutcome::Applied: break;
    }
    return {texts::kApplied, plat::kBoxIconInformation, true};
}

EString ApplicationTitle() {
    EString path;
    if (!path.AllocString(1025)) return path;
    plat::GetModulePath(path.GetBuffer(), 1024);
    path.ReleaseBuffer(-1);
    // The file name starts after the directory part (Shift-JIS aware) and
    // ends before its last dot.
    EString name = path.Middle(static_cast<int>(path.GetDirectoryPart().GetLength()), -1);
    int dot = -1;
    for (int i = 0; i < static_cast<int>(name.GetLength()); ++i) {
        if (plat::IsLeadByte(static_cast<unsigned char>(name.GetAt(static_cast<std::uint32_t>(i))))) ++i;
        else if (name.GetAt(static_cast<std::uint32_t>(i)) == '.') dot = i;
    }
    return dot < 0 ? name : name.Left(static_cast<std::uint32_t>(dot));
}

int PatchSession::OpenPatchArchive() {
    EString path;
    if (!path.AllocString(1025)) return 1;
    plat::GetModulePath(path.GetBuffer(), 1024);
    path.ReleaseBuffer(-1);
    if (executable_.Open(path.GetText(), OpenRead | OpenShareRead) != krtErrorSuccess) return 1;

    // A PE program carries the archive as a resource; a program of another
    // format carries it appended, behind a trailer.
    KRTFileObject* carried = nullptr;
    if (resource_.OpenPEImageFile(&executable_) == krtErrorSuccess) {
        if (resource_.OpenResource(texts::kArchiveResourceType, texts::kArchiveResourceName, 0) != krtErrorSuccess)
            return 1;
        carried = &resource_;
    } else {
        if (attached_.Open(&executable_) != krtErrorSuccess) return 1;
        carried = &attached_;
    }
    return archive_.Open(carried) == krtErrorSuccess ? 0 : 1;
}

PatchOutcome PatchSession::Start() {
    EString location = ReadInstallLocation();
    if (location.GetLength() == 0) return PatchOutcome::NotInstalled;
    if (OpenPatchArchive() != 0) return PatchOutcome::NoPatchData;
    if (CopyTree(archive_, location) != 0) return PatchOutcome::CopyFailed;
    // The version is stamped after a complete copy; a failure to write it
    // is not reported.
    WriteDisplayVersion(texts::kPatchVersion);
    return PatchOutcome::Applied;
}
