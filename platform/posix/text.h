// Shift-JIS <-> UTF-8 for the POSIX side of the platform layer: terminal
// output, file names and the registry store are UTF-8 on these systems.
#pragma once
#include <string>
#include <string_view>

namespace plat::posix {

// Shift-JIS (code page 932) to UTF-8; unmappable bytes become U+30FB as the
// code page conversion decides.
std::string SjisToUtf8(std::string_view sjis);

// UTF-8 to Shift-JIS. Returns false when the text is not valid UTF-8 or holds
// a character that code page 932 cannot represent (`out` then holds no usable text).
bool Utf8ToSjis(std::string_view utf8, std::string& out);

}  // namespace plat::posix
