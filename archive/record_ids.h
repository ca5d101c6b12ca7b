// The identifiers of the archive's records inside its container: the listing
// of a directory and the record of one entry (a file's stored bytes, or a
// subdirectory's listing and entries).
#pragma once

inline constexpr char kDirEntryId[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
inline constexpr char kFileDataId[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};
