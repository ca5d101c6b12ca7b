// The tree copy: every file of the patch archive written over the installed
// game, one archive directory at a time.
#pragma once
#include "foundation/string/string.h"

class CopyListener;
class ORVASArchive;

// Copies the archive's current directory, and recursively its
// subdirectories, into `directory` (8-bit, ending in a backslash). Returns 0
// when every entry was copied; non-zero at the first failure, after which
// nothing more is written. Directories are expected to exist; none is made.
// The archive's current directory is the same before and after the call.
// A `listener`, when given, hears of every write and every finished file.
int CopyTree(ORVASArchive& archive, EString directory, CopyListener* listener = nullptr);
