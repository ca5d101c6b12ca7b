// Attaching an archive to a patch program in either of its two forms.
#include "tools/attach.h"

#include "files/attached_archive.h"
#include "tools/pe_resources.h"

namespace pack {

// Puts an archive, and a manifest when given, into a program held in memory, editing the byte
// vector in place. AttachArchive chooses the form by the first two bytes: "MZ" goes to the PE
// resource code, anything else to AttachAppended. The appended layout is program, manifest,
// manifest trailer, archive, archive trailer, so an older set is peeled off from the end backwards
// before the new one is written.
ProgramKind KindOfProgram(const std::vector<std::uint8_t>& program) {
    return program.size() >= 2 && program[0] == 'M' && program[1] == 'Z' ? ProgramKind::PE : ProgramKind::Appended;
}

void AttachAppended(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive,
                    const std::vector<std::uint8_t>* manifest) {
    constexpr std::uint32_t size = KRTAttachedTrailer::kSize;
    if (program->size() >= size) {
        KRTAttachedTrailer old;
        const std::uint64_t trailerAt = program->size() - size;
        // The offset test comes first because the subtraction is unsigned and would wrap. A
        // 1000-byte program with a 300-byte archive has its trailer at 1300, and 1300 - 1000
        // matches the length 300.
        if (old.Decode(program->data() + trailerAt) && old.offset <= trailerAt &&
            old.length == trailerAt - old.offset) {
            program->resize(old.offset);
            // The manifest block in front of the old archive goes with it.
            constexpr std::uint32_t manifestSize = KRTAttachedManifestTrailer::kSize;
            KRTAttachedManifestTrailer oldManifest;
            if (program->size() >= manifestSize) {
                const std::uint64_t manifestTrailerAt = program->size() - manifestSize;
                // Looked for only after the archive is cut off, since the manifest trailer then
                // ends the program.
                if (oldManifest.Decode(program->data() + manifestTrailerAt) &&
                    oldManifest.offset <= manifestTrailerAt &&
                    oldManifest.length == manifestTrailerAt - oldManifest.offset) {
                    program->resize(oldManifest.offset);
                }
            }
        }
    }
    if (manifest) {
        KRTAttachedManifestTrailer trailer;
        // Taken before the insert, while the size is still where the manifest will start.
        trailer.offset = program->size();
        trailer.length = manifest->size();
        program->insert(program->end(), manifest->begin(), manifest->end());
        std::uint8_t bytes[KRTAttachedManifestTrailer::kSize];
        trailer.Encode(bytes);
        program->insert(program->end(), bytes, bytes + sizeof bytes);
    }
    KRTAttachedTrailer trailer;
    trailer.offset = program->size();
    trailer.length = archive.size();
    program->insert(program->end(), archive.begin(), archive.end());
    std::uint8_t bytes[size];
    trailer.Encode(bytes);
    program->insert(program->end(), bytes, bytes + size);
}

bool AttachArchive(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive,
                   std::uint16_t language, std::string* error, const std::vector<std::uint8_t>* manifest) {
    if (KindOfProgram(*program) == ProgramKind::PE) {
        return AttachArchiveToPE(program, archive, language, error, manifest);
    }
    AttachAppended(program, archive, manifest);
    return true;
}

}  // namespace pack
