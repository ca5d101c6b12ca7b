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
// Every level keeps the "uninst.log" of its directory (app/uninstall_log.h):
// each file written is recorded there, and the log is written back when the
// level completed. Entry names that are not one plain component a file
// system can hold (checked before and after the conversion from Shift-JIS)
// fail the copy before anything of theirs is written.
// A `listener`, when given, hears of every write and every finished file.
int CopyTree(ORVASArchive& archive, EString directory, CopyListener* listener = nullptr);
