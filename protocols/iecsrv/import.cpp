// The hand-over of the controlling station's data documents to the XML job entry.
#include "protocols/iecsrv/import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace iecsrv {

int ImportFromMemory(zulxml* doc, mem* buffer) {
  MemReset(buffer);
  if (doc->Save2File(buffer) != 1) {
    DebugMsg("IEC master: the data document cannot be saved: %s", doc->ErrorText());
    return -1;
  }
  return VolmoraXML2(3, buffer, nullptr, nullptr, nullptr, nullptr);
}

int ImportThroughFile(zulxml* doc, const std::string& folder) {
  mem text;
  MemInit(&text);
  if (doc->Save2File(&text) != 1) {
    DebugMsg("IEC master: the data document cannot be saved: %s", doc->ErrorText());
    MemFree(&text);
    return -1;
  }
  std::error_code ec;
  // A failure here is left in ec untested: if the folder is missing, mkostemps fails below and
  // logs the reason.
  std::filesystem::create_directories(folder, ec);
  std::string path = folder + "/IECSRV_XXXXXX.xml";
  // mkostemps overwrites the six X in path itself, so path names the real file for the import and
  // the unlink. The 4 is the length of the suffix ".xml", which must follow the X directly.
  int fd = mkostemps(path.data(), 4, O_CLOEXEC);  // O_EXCL: a new file of our own
  if (fd < 0) {
    DebugMsg("IEC master: no file for the import in %s: %s", folder.c_str(), std::strerror(errno));
    MemFree(&text);
    return -1;
  }
  bool written = true;
  // One write may take fewer bytes than offered, so done advances by what was taken and the rest
  // is offered again.
  for (uint32_t done = 0; done < MemLen(&text);) {
    ssize_t n = ::write(fd, MemPtr(&text) + done, MemLen(&text) - done);
    if (n <= 0) {
      // An interrupted call wrote nothing, so the same remainder is retried. A return of 0 counts
      // as a failure, or the loop could spin forever.
      if (n < 0 && errno == EINTR) continue;
      written = false;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  MemFree(&text);
  // Some file systems report a write error at close, so a failing close also keeps the file from
  // being imported.
  if (::close(fd) != 0) written = false;
  int result = -1;
  if (written) {
    result = VolmoraXML2(3, path.c_str(), nullptr, nullptr, nullptr, nullptr);
  } else {
    DebugMsg("IEC master: %s cannot be written: %s", path.c_str(), std::strerror(errno));
  }
  ::unlink(path.c_str());
  return result;
}

void CheckImport(srv* s, int result) {
  if (result > 0) return;
  if (s != nullptr) s->Error("*** Import error %d", result);
  DebugMsg("IEC master: import error %d", result);
}

std::string PatternsFolder() {
  char path[1024] = {};
  RgGet("PattPath", path, sizeof path);
  return path;
}

}  // namespace iecsrv
