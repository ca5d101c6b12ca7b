// The installation against the manifest: hashes of the files it names.
#include "app/release_check.h"

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/encoding/encoding.h"
#include "patch/disk.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace {

constexpr std::uint32_t kHashStep = 1u << 16;

// What stands at a path, as far as the manifest cares.
struct Content {
    bool file = false;  // a plain file (a link or a directory is something else)
    std::uint64_t size = 0;
    patch::Sha256Digest sha256{};
    bool hashed = false;
};

class ContentReader {
public:
    // The content at `path`, hashed only when its size is one of the sizes
    // it could match.
    Status Read(const std::string& path, std::initializer_list<std::uint64_t> sizes, Content* content) {
        *content = Content{};
        plat::PathInfo info;
        if (!plat::PathGetInfo(path.c_str(), &info)) return patch::LastFileStatus(StatusCode::ReadError);
        if (info.kind != plat::PathKind::File) return {};
        content->file = true;
        content->size = info.size;
        if (std::find(sizes.begin(), sizes.end(), info.size) == sizes.end()) return {};
        if (!buffer_) buffer_.reset(new (std::nothrow) unsigned char[kHashStep]);
        if (!buffer_) return {StatusCode::NoMemory};
        patch::FileHandleOwner file(
            plat::FileCreate(path.c_str(), plat::kFileGenericRead, plat::kFileShareRead, plat::kFileOpenExisting));
        if (!file.IsOpen()) return patch::LastFileStatus(StatusCode::ReadError);
        if (Status status = patch::HashToEnd(file.Get(), buffer_.get(), kHashStep, &content->sha256, &content->size);
            !status.Ok())
            return status;
        content->hashed = true;
        return {};
    }

private:
    std::unique_ptr<unsigned char[]> buffer_;
};

bool Holds(const Content& content, std::uint64_t size, const patch::Sha256Digest& sha256) {
    return content.file && content.hashed && content.size == size && content.sha256 == sha256;
}

}  // namespace

std::string ManifestPathOf(const std::string& sjisRelative) {
    const int units = krtShiftJisToUnicode(sjisRelative.data(), static_cast<int>(sjisRelative.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    krtShiftJisToUnicode(sjisRelative.data(), static_cast<int>(sjisRelative.size()), wide.data(), units);
    // After the conversion a backslash is a separator: in Shift-JIS it may
    // be the trail byte of a character.
    std::replace(wide.begin(), wide.end(), u'\\', u'/');
    std::string utf8(krtEncodeUnits(krtEncodingUtf8, wide.data(), wide.size(), nullptr, 0), '\0');
    krtEncodeUnits(krtEncodingUtf8, wide.data(), wide.size(), utf8.data(), utf8.size());
    return utf8;
}

std::string SjisPathOf(const std::string& manifestPath) {
    std::u16string wide(krtDecodedUnitsBound(krtEncodingUtf8, manifestPath.size()), u'\0');
    wide.resize(krtDecodeBytes(krtEncodingUtf8, reinterpret_cast<const unsigned char*>(manifestPath.data()),
                               manifestPath.size(), wide.data()));
    std::replace(wide.begin(), wide.end(), u'/', u'\\');
    const int bytes = krtUnicodeToShiftJis(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    std::string sjis(static_cast<std::size_t>(bytes), '\0');
    krtUnicodeToShiftJis(wide.data(), static_cast<int>(wide.size()), sjis.data(), bytes);
    return sjis;
}

Status CheckRelease(const patch::Manifest& manifest, const EString& install, const std::string& installedVersion,
                    ReleaseCheck* result, std::string* failedPath) {
    *result = ReleaseCheck{};
    failedPath->clear();
    const std::string root = install.GetText() ? install.GetText() : "";
    const bool byHashes = manifest.check == patch::ManifestCheck::Hashes;
    const bool made = !installedVersion.empty() && installedVersion == manifest.makes;
    const bool listed = std::find(manifest.appliesTo.begin(), manifest.appliesTo.end(), installedVersion) !=
                        manifest.appliesTo.end();

    const bool anyDelta = std::any_of(manifest.files.begin(), manifest.files.end(),
                                      [](const patch::ManifestFile& file) { return file.delta; });
    if (!byHashes) {
        if (made) result->state = ReleaseState::AlreadyApplied;
        else if (!manifest.appliesTo.empty() && !listed) result->state = ReleaseState::WrongRelease;
        // A delta needs its old file whatever the publisher chose to check.
        if (result->state != ReleaseState::Applies || !anyDelta) return {};
    }
    // A release the patch names neither way is refused by its version alone:
    // an installation newer than the patch must not be taken back.
    if (!made && !installedVersion.empty() && !manifest.appliesTo.empty() && !listed) {
        result->state = ReleaseState::WrongRelease;
        return {};
    }

    ContentReader reader;
    Content content;
    bool allNew = true;
    for (const patch::ManifestFile& file : manifest.files) {
        if (!byHashes && !file.delta) continue;
        const std::string path = root + SjisPathOf(file.path);
        if (file.oldSha256) {
            if (Status status = reader.Read(path, {file.size, file.oldSize}, &content); !status.Ok()) {
                *failedPath = path;
                return status;
            }
        } else if (Status status = reader.Read(path, {file.size}, &content); !status.Ok()) {
            *failedPath = path;
            return status;
        }
        const bool isNew = Holds(content, file.size, file.sha256);
        allNew = allNew && isNew;
        if (!file.oldSha256 || !(file.checked || file.delta) || isNew) continue;
        if (!Holds(content, file.oldSize, *file.oldSha256) && result->differingFile.empty())
            result->differingFile = path;
    }
    for (const patch::ManifestRemoval& removal : manifest.removals) {
        if (removal.directory || !byHashes) continue;
        const std::string path = root + SjisPathOf(removal.path);
        const std::uint64_t size = removal.oldSha256 ? removal.oldSize : 0;
        if (Status status = reader.Read(path, {size}, &content); !status.Ok()) {
            *failedPath = path;
            return status;
        }
        if (!content.file) continue;  // gone already: as the new release has it
        allNew = false;
        if (!removal.oldSha256 || !removal.checked) continue;
        if (!Holds(content, removal.oldSize, *removal.oldSha256) && result->differingFile.empty())
            result->differingFile = path;
    }

    // Every file already new under another recorded version is applied
    // again: that changes no file and puts the version right.
    if (!byHashes) {
        if (!result->differingFile.empty()) result->state = ReleaseState::WrongRelease;
    } else if (allNew && (made || installedVersion.empty())) {
        result->state = ReleaseState::AlreadyApplied;
    } else if (!result->differingFile.empty()) {
        result->state = ReleaseState::WrongRelease;
    }
    return {};
}
