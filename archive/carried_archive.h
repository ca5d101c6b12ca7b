// CarriedArchive: the archive a patch program carries, opened for reading.
//
// A PE program carries the archive as the resource "IDR_ARCHIVE" of the type
// named "RT_RCDATA"; a program of another format carries it appended behind a
// trailer (files/attached_archive.h). The publisher's tool also reads an
// archive that is a file of its own. The holder owns the whole stack: the
// program's file, the window on the archive's bytes, and the archive.
//
// Beside the archive a program may carry the patch's manifest: the resource
// "IDR_MANIFEST" of the same type in a PE program, the block in front of the
// appended archive otherwise (files/attached_archive.h). It is read whole
// when the program is opened (it is small, and reading it later would move
// the file beneath the archive's window); the holder hands out its bytes and
// leaves the parsing to the patch's own code.
#pragma once
#include <string>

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
inline constexpr char kManifestResourceName[] = "IDR_MANIFEST";
// A larger manifest is taken for damage: one line per file of a release
// stays far below it.
inline constexpr std::uint64_t kMaxManifestSize = 64u << 20;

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

    // The manifest the open program carries. Ok with `present` false when it
    // carries none (and always for an archive file); Ok with `present` and
    // the manifest's bytes in `text`; a failure (Malformed, Truncated, the
    // system's read error) when a manifest is carried but cannot be read.
    Status ReadManifest(std::string* text, bool* present) const;

private:
    [[nodiscard]] KRTError OpenStack(const char* path, bool acceptArchiveFile);
    // Reads the manifest's bytes [offset, offset + length) of the program
    // file into manifest_.
    Status LoadManifest(std::uint64_t offset, std::uint64_t length);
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
    // The carried manifest: its bytes when manifestPresent_ and the status
    // is Ok; the status says why a carried one could not be read.
    std::string manifest_;
    bool manifestPresent_ = false;
    Status manifestStatus_;
};
