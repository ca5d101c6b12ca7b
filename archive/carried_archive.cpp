// The archive a patch program carries.
#include "archive/carried_archive.h"

#include "platform/module.h"

EString GetProgramPath() {
    constexpr std::uint32_t kPathCapacity = 1024;
    EString path;
    if (!path.AllocString(kPathCapacity + 1)) return path;
    plat::GetModulePath(path.GetBuffer(), kPathCapacity);
    path.ReleaseBuffer(-1);
    return path;
}

KRTError CarriedArchive::Open(const char* path, bool acceptArchiveFile) {
    Close();
    const KRTError result = OpenStack(path, acceptArchiveFile);
    if (result != krtErrorSuccess) Close();
    return result;
}

void CarriedArchive::Close() {
    archive_.Close();
    attached_.Close();
    resource_.Close();
    file_.Close();
    form_ = Form::None;
}

KRTError CarriedArchive::OpenStack(const char* path, bool acceptArchiveFile) {
    const SystemErrorWatch watch;
    KRTError result = file_.Open(path, OpenRead | OpenShareRead);
    // A path refused before the system was asked names no code.
    if (result != krtErrorSuccess) return Failed(watch.Reason(StatusCode::NotFound), result);

    KRTFileObject* source = nullptr;
    Form form = Form::None;
    if (resource_.OpenPEImageFile(&file_) == krtErrorSuccess) {
        result = resource_.OpenResource(kArchiveResourceType, kArchiveResourceName, 0);
        if (result != krtErrorSuccess) return Failed({StatusCode::NotFound}, result);
        source = &resource_;
        form = Form::PEResource;
    } else if (attached_.Open(&file_) == krtErrorSuccess) {
        source = &attached_;
        form = Form::Appended;
    } else if (acceptArchiveFile) {
        // The searches for a PE header and a trailer moved the file.
        const Status rewound = file_.SeekTo(0);
        if (!rewound.Ok()) return Failed(rewound);
        source = &file_;
        form = Form::ArchiveFile;
    } else {
        return Failed({StatusCode::NotFound});
    }
    result = archive_.Open(source);
    if (result != krtErrorSuccess) return Failed(archive_.GetLastStatus(), result);
    form_ = form;
    status_ = {};
    return krtErrorSuccess;
}

KRTError CarriedArchive::OpenProgram() {
    const EString path = GetProgramPath();
    if (path.IsEmpty()) return Failed({StatusCode::NotFound});
    return Open(path.GetText());
}
