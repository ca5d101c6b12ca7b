// Helpers shared by the string tests: the text of a string as a standard
// string, so that expectations print readably.
#pragma once
#include <string>

#include "foundation/string/string.h"

inline std::string TextOf(const EString& s) {
    return s.GetText() ? std::string(s.GetText(), s.GetLength()) : std::string();
}

inline std::u16string TextOf(const EWideString& s) {
    return s.GetText() ? std::u16string(s.GetText(), s.GetLength()) : std::u16string();
}
