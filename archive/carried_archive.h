// CarriedArchive: the archive a patch program carries, opened for reading.
//
// A PE program carries the archive as the resource "IDR_ARCHIVE" of the type
// named "RT_RCDATA"; a program of another format carries it appended behind a
// trailer (files/attached_archive.h). The publisher's tool also reads an
// archive that is a file of its own. The holder owns the whole stack: the
// program's file, the window on the archive's bytes, and the archive.
#pragma once
#include "archive/archive.h"
#include "files/attached_archive.h"
#include "files/exe_image.h"
#include "files/raw_file.h"
#include "foundation/status/status.h"
#include "foundation/string/string.h"

// The resource that holds the archive inside a PE program: type and name are
// both names.
inline constexpr char kArchiveResourceType[] = "RT_RCDATA";
inline constexpr char kArchiveResourceName[] = "IDR_ARCHIVE";

// The full path of the running program (Shift-JIS); empty when the system
// cannot tell it.
EString GetProgramPath();

class CarriedArchive {
public:
    enum class Form {
        None,         // nothing open
        PEResource,   // the resource of a PE program
        Appended,     // appended to a program of another format
        ArchiveFile,  // a file that is itself the archive
    };

    CarriedArchive() = default;
    CarriedArchive(const CarriedArchive&) = delete;
    CarriedArchive& operator=(const CarriedArchive&) = delete;

    // Opens the program file at `path` (Shift-JIS) with flags 0x12 and the
    // archive it carries; on failure everything is closed again. With `acceptArchiveFile`, a file that carries no
    // archive is opened as an archive itself. A PE program whose resource
    // cannot be selected fails with the resource lookup's error.
    [[nodiscard]] KRTError Open(const char* path, bool acceptArchiveFile = false);

    // Opens the running program's own archive.
    [[nodiscard]] KRTError OpenProgram();

    // Closes the archive, the windows and the file; harmless when closed.
    void Close();

    ORVASArchive& Archive() { return archive_; }
    Form GetForm() const { return form_; }
    // The reason the last Open failed: the system's for the program file,
    // NotFound when it carries no archive, the archive's own otherwise.
    Status GetLastStatus() const { return status_; }

private:
    [[nodiscard]] KRTError OpenStack(const char* path, bool acceptArchiveFile);
    KRTError Failed(Status status, KRTError error = krtErrorFailed) {
        status_ = status;
        return error;
    }

    // Declared in the order they are opened: the archive is destroyed (and
    // closed) first, then the windows, then the file beneath them.
    ERawFile file_;
    EXEImageFileObject resource_;
    EAttachedArchiveFile attached_;
    ORVASArchive archive_;
    Form form_ = Form::None;
    Status status_;
};
