// The archive a patch program carries.
#include "archive/carried_archive.h"

#include <algorithm>

#include "platform/module.h"

EString GetProgramPath() {
    constexpr std::uint32_t kPathCapacity = 1024;
    EString path;
    if (!path.AllocString(kPathCapacity + 1)) return path;
    plat::GetModulePath(path.GetBuffer(), kPathCapacity);
    path.ReleaseBuffer(-1);
    return path;
}

// Closing first drops whatever an earlier call opened. OpenStack returns on failure with its lower
// layers still open, so they are closed here; Close leaves status_ alone, which keeps the reason
// readable through GetLastStatus.
KRTError CarriedArchive::Open(const char* path, bool acceptArchiveFile) {
    Close();
    const KRTError result = OpenStack(path, acceptArchiveFile);
    if (result != krtErrorSuccess) Close();
    return result;
}

void CarriedArchive::Close() {
    // From the top down: the archive reads through a window, and the window through file_, so each
    // layer goes before the one it rests on.
    archive_.Close();
    attached_.Close();
    resource_.Close();
    file_.Close();
    form_ = Form::None;
    manifest_.clear();
    manifestPresent_ = false;
    manifestStatus_ = {};
}

Status CarriedArchive::ReadManifest(std::string* text, bool* present) const {
    text->clear();
    *present = false;
    // On this path `present` stays false although a manifest is carried, so callers must look at
    // the status before the flag.
    if (!manifestStatus_.Ok()) return manifestStatus_;
    *present = manifestPresent_;
    if (manifestPresent_) *text = manifest_;
    return {};
}

Status CarriedArchive::LoadManifest(std::uint64_t offset, std::uint64_t length) {
    // Set before anything can fail, so that a failure reads as a manifest that is carried but
    // unreadable, not as none.
    manifestPresent_ = true;
    // Checked before the resize, so a damaged length cannot demand a huge buffer; exactly 64 MiB
    // still passes.
    if (length > kMaxManifestSize) return manifestStatus_ = {StatusCode::Malformed};
    const SystemErrorWatch watch;
    if (file_.SeekLarge(static_cast<std::int64_t>(offset), FromBegin) != offset) {
        return manifestStatus_ = watch.Reason(StatusCode::Truncated);
    }
    manifest_.resize(static_cast<std::size_t>(length));
    std::uint64_t done = 0;
    while (done < length) {
        // At most 1 MiB per call: 2.5 MiB takes reads of 1, 1 and 0.5 MiB if each is filled, and a
        // shorter read just means another round. A length of 0 skips the loop and gives an empty
        // manifest with an Ok status.
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, 1u << 20));
        const std::uint32_t got = file_.Read(manifest_.data() + done, want);
        if (got == 0) {
            manifest_.clear();
            return manifestStatus_ = watch.Reason(StatusCode::Truncated);
        }
        done += got;
    }
    return manifestStatus_ = {};
}

KRTError CarriedArchive::OpenStack(const char* path, bool acceptArchiveFile) {
    const SystemErrorWatch watch;
    KRTError result = file_.Open(path, OpenRead | OpenShareRead);
    // A path refused before the system was asked names no code.
    if (result != krtErrorSuccess) return Failed(watch.Reason(StatusCode::NotFound), result);

    KRTFileObject* source = nullptr;
    Form form = Form::None;
    if (resource_.OpenPEImageFile(&file_) == krtErrorSuccess) {
        // The manifest first: selecting the archive afterwards leaves the
        // file where the archive's window expects it.
        const KRTError manifest = resource_.OpenResource(kArchiveResourceType, kManifestResourceName, 0);
        // A manifest that fails to load does not fail the open; its status waits for ReadManifest.
        // A missing resource leaves the fields as Close reset them.
        if (manifest == krtErrorSuccess) {
            (void)LoadManifest(resource_.GetWindowOffset(), resource_.GetLength());
        } else if (!EXEImageFileObject::IsMissingResource(manifest)) {
            manifestPresent_ = true;
            manifestStatus_ = {StatusCode::Malformed};
        }
        result = resource_.OpenResource(kArchiveResourceType, kArchiveResourceName, 0);
        // A PE image without the archive resource ends here, even with acceptArchiveFile; the
        // other forms are not tried.
        if (result != krtErrorSuccess) return Failed({StatusCode::NotFound}, result);
        source = &resource_;
        form = Form::PEResource;
    } else if (attached_.Open(&file_) == krtErrorSuccess) {
        std::uint64_t offset = 0, length = 0;
        bool present = false;
        if (attached_.FindManifest(&offset, &length, &present) != krtErrorSuccess) {
            manifestPresent_ = true;
            manifestStatus_ = {StatusCode::Malformed};
        } else if (present) {
            (void)LoadManifest(offset, length);
        }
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
    // Set only once the archive has opened, so GetForm gives None after a failure.
    form_ = form;
    status_ = {};
    return krtErrorSuccess;
}

KRTError CarriedArchive::OpenProgram() {
    const EString path = GetProgramPath();
    if (path.IsEmpty()) return Failed({StatusCode::NotFound});
    return Open(path.GetText());
}
