// Attaching an archive to a patch program, in the form its system reads:
// a PE image gets the resource "IDR_ARCHIVE" of the type named "RT_RCDATA"
// (tools/pe_resources.h), and the manifest as "IDR_MANIFEST" beside it; any
// other program gets the manifest block, the archive and the trailers of
// files/attached_archive.h appended.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

enum class ProgramKind { PE, Appended };

// PE when the program starts with "MZ"; otherwise the appended form.
ProgramKind KindOfProgram(const std::vector<std::uint8_t>& program);

// Appends `manifest` (when given) and its trailer, then `archive` and its
// trailer. An archive attached before that ends right at its trailer is
// removed first, with the manifest block that ends where it starts, so that
// attaching again replaces both (and attaching without a manifest leaves
// none).
void AttachAppended(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive,
                    const std::vector<std::uint8_t>* manifest = nullptr);

// Attaches in the form that fits the program, with the manifest when given
// (and removing an old one otherwise). `language` is used for PE images only
// (0: keep the existing language, or 1033).
bool AttachArchive(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive,
                   std::uint16_t language, std::string* error,
                   const std::vector<std::uint8_t>* manifest = nullptr);

}  // namespace pack
