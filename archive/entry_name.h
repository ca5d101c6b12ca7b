// The one check of an archive entry's name before anything is written under
// it, by the patch program and the publisher's tool alike.
#pragma once
#include "foundation/status/status.h"

// Ok when `name` (8-bit Shift-JIS, as stored in a listing) is one plain path
// component that every file system this program writes to holds as itself:
//   - after the conversion from Shift-JIS, which turns an invalid pair such
//     as 0x81 0x2F into two characters, the second a real '/': not empty,
//     not "." or "..", no separator, no ':', no control character and none
//     of < > " | ? *;
//   - no trailing dot or blank (Windows drops them, so "x.txt. " would
//     become "x.txt");
//   - not a device name of Windows (CON, PRN, AUX, NUL, COM1-COM9,
//     LPT1-LPT9, CONIN$, CONOUT$, in any case, also with an extension, as in
//     "aux.txt"), which would reach the device instead of a file.
// BadName otherwise.
Status CheckEntryName(const char* name);
