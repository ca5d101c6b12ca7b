// The game's uninstall record: where it is installed, and the version stamp.
#pragma once
#include "foundation/string/string.h"

// The install directory ending in a backslash, or an empty string when the
// game is not installed (no record, no value, an empty value, or the record
// may not be opened with all access).
EString ReadInstallLocation();

// The "DisplayVersion" the record holds; empty when it holds none (or the
// record cannot be opened).
EString ReadDisplayVersion();

// Writes "DisplayVersion" = `version` (REG_SZ); failures are silent.
void WriteDisplayVersion(const char* version);
