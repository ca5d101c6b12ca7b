// Attaching an archive to a patch program, in the form its system reads:
// a PE image gets the resource "IDR_ARCHIVE" of the type named "RT_RCDATA"
// (tools/pe_resources.h); any other program gets the archive appended and
// the trailer of files/attached_archive.h after it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

enum class ProgramKind { PE, Appended };

// PE when the program starts with "MZ"; otherwise the appended form.
ProgramKind KindOfProgram(const std::vector<std::uint8_t>& program);

// Appends `archive` and a trailer. An archive attached before that ends right
// at its trailer is removed first, so that attaching again replaces it.
void AttachAppended(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive);

// Attaches in the form that fits the program. `language` is used for PE
// images only (0: keep the existing language, or 1033).
bool AttachArchive(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& archive,
                   std::uint16_t language, std::string* error);

}  // namespace pack
