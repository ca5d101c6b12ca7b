// Reading a secret from the terminal without showing it.
#pragma once
#include <string>

namespace pack {

// Shows `prompt` on the terminal and reads one line from it with echo off
// (the terminal's echo is restored afterwards). False when there is no
// terminal to read from or the line cannot be read.
bool ReadHiddenLine(const char* prompt, std::string* line);

}  // namespace pack
