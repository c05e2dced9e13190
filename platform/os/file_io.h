// Whole files and whole writes: a bounded read of a file, a file replaced at once (written beside
// it, flushed to disk and renamed over it, so a reader sees the old text or the new, never part),
// and a write that goes on after interruptions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vos {

// Mode of the files an installation's programs create (databases, logs, the pid file): for the
// service's user and its group only.
inline constexpr mode_t kDataFileMode = 0640;

// Opens `file` for appending (close-on-exec), creating it with kDataFileMode; nullptr (errno set)
// when that fails. Every log of the installation is opened through it.
FILE* OpenAppend(const std::string& file);

// Writes all `n` bytes to `fd`; false (errno set) when that fails.
bool WriteAll(int fd, const void* data, size_t n);

// Reads the whole of `file` into `text`. 0, EFBIG when the file holds more than `max` bytes (then
// nothing is read), or the errno of the failed open or read (ENOENT: no such file).
int ReadWholeFile(const std::string& file, size_t max, std::string* text);

// Replaces `file` by `text` through "<file>.tmp" created with `mode`. 0, or the errno of the step
// that failed (the temporary file is then removed and `file` is as it was).
int ReplaceFile(const std::string& file, std::string_view text, mode_t mode);

// The last steps of every replacement: `temp`, written whole through `fd`, is flushed to disk,
// closed and renamed over `file`. 0, or the errno of the step that failed (`temp` is then
// removed and `file` is as it was). `fd` is closed in every case.
int CommitReplacement(int fd, const std::string& temp, const std::string& file);

}  // namespace vos
