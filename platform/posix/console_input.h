// The one input path of the terminal front end: the dialog's keys and the
// answers of message boxes are read through it, straight from the descriptor
// with no buffering of its own, so a key typed in the same burst as the one
// that closes a box is still there for the next reader.
#pragma once

namespace plat::posix {

// The next key from standard input. On a terminal in non-canonical mode each
// byte is a key. Otherwise (a pipe, a file, a terminal in line mode) each
// line is a key: its first byte, or '\n' for an empty line; the rest of the
// line is consumed. -1 at the end of input.
int ReadConsoleKey();

// True when standard input is a terminal in non-canonical mode (keys are
// bytes).
bool KeysAreBytes();

}  // namespace plat::posix
