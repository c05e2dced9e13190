// File helpers: line reading from a descriptor, creating a folder path, deleting by a mask.
#pragma once

namespace vcommon {

// Reads one line from `fd`, one byte at a time, at most size - 1 bytes. A CR or LF ends the line
// and is consumed but not stored. Returns the length, or -1 at the end of the file when nothing
// was read (so a CR LF pair gives the line and then an empty line). Size 1 reads nothing: 0.
int ReadStr(int fd, char* buffer, int size);

// Turns every '\' into '/', then creates every folder level of `path` (the last element
// included) where it is missing. A leading drive form ("C:") is not created. Returns 0, or -1
// after logging "CreatePath(): _mkdir(%s) errno=(%d)".
int CreatePath(char* path);

// Deletes every file in the mask's folder whose name matches the mask's last element by the
// Windows wildcard rules (case-insensitive; "*.*" also matches names without a dot). Folders
// match but are kept. Returns the number of files deleted.
int RemoveByMask(const char* mask);

}  // namespace vcommon
