// Workbook kinds by their bytes, and the private temporary files of the editor.
#include "template_editor/storage/template_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/os/installation.h"

namespace tavrin {

namespace {
// Recognises a workbook by its leading bytes, maps the kind to a save format and an extension, and
// hands out temporary files for a session. The file variant only reads the head and passes it to
// the detector that works on bytes in memory. The first temporary name creates the session's
// folder and keeps it in temp_dir; later names reuse it until the folder is removed.
constexpr unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
}

WorkbookKind DetectWorkbook(std::string_view head) {
  if (head.size() >= 8 && std::memcmp(head.data(), kOle, 8) == 0) return WorkbookKind::kXls;
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    // An OpenDocument file stores its type uncompressed as its first entry "mimetype".
    if (head.find("mimetypeapplication/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos) {
      return WorkbookKind::kOds;
    }
    // Another OpenDocument type, such as a text document, is a zip too; without this line it would
    // pass for xlsx.
    if (head.find("mimetypeapplication/") != std::string_view::npos) return WorkbookKind::kUnknown;
    return WorkbookKind::kXlsx;
  }
  return WorkbookKind::kUnknown;
}

WorkbookKind DetectWorkbookFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // 128 bytes reach past the type: a 30-byte zip header, "mimetype" and the 46-character
  // spreadsheet type end at 84.
  char head[128] = {};
  f.read(head, sizeof head);
  // Only the bytes read count, so a missing or empty file gives an empty head and kUnknown.
  return DetectWorkbook(std::string_view(head, static_cast<size_t>(f.gcount())));
}

int SaveFormatOf(WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::kXls: return vsheet::kFormatXls;
    case WorkbookKind::kOds: return vsheet::kFormatOds;
    default: return vsheet::kFormatXlsx;
  }
}

const char* ExtensionOf(WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::kXls: return "xls";
    case WorkbookKind::kOds: return "ods";
    default: return "xlsx";
  }
}

std::string MakeTempTemplateName(EditorSession& session, const char* extension) {
  if (session.temp_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tavrin-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("cannot create a temporary folder: ") + std::strerror(errno));
    }
    session.temp_dir = pattern;
  }
  std::string pattern = session.temp_dir + "/RpXXXXXX." + extension;
  // mkstemps wants the length after the X's, dot included: "xlsx" gives 5.
  const int suffix = static_cast<int>(std::strlen(extension)) + 1;
  int fd = mkstemps(pattern.data(), suffix);
  if (fd < 0) {
    throw std::runtime_error("cannot create a temporary file in " + session.temp_dir + ": " + std::strerror(errno));
  }
  ::close(fd);
  return pattern;
}

void RemoveTempFolder(EditorSession& session) {
  if (session.temp_dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(session.temp_dir, ignored);
  session.temp_dir.clear();
}

}  // namespace tavrin
