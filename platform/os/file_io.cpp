/*
 * Wraps descriptor calls so that callers get whole transfers or an error. ReplaceFile fills a
 * temporary file beside the target through WriteAll, then leaves flush, close and rename to
 * CommitReplacement. Failures travel as errno values, saved before a close or unlink that could
 * overwrite them.
 */
#include "platform/os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vos {

FILE* OpenAppend(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) ::close(fd);
  return f;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno; without EIO, ReplaceFile could return a stale 0,
      // which means success.
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ReadWholeFile(const std::string& file, size_t max, std::string* text) {
  text->clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (static_cast<size_t>(st.st_size) > max) {
    ::close(fd);
    return EFBIG;
  }
  text->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  int err = 0;
  while (got < text->size()) {
    ssize_t n = ::read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    // A return of 0 means the file shrank after fstat; the text is then cut to what arrived and
    // err stays 0.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text->resize(got);
  return err;
}

int ReplaceFile(const std::string& file, std::string_view text, mode_t mode) {
  const std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  if (!WriteAll(fd, text.data(), text.size())) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  return CommitReplacement(fd, tmp, file);
}

int CommitReplacement(int fd, const std::string& temp, const std::string& file) {
  int err = 0;
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace vos
