// Workbook formats of files and names.
#include "report_generator/spreadsheet/file_formats.h"

#include <cstring>
#include <fstream>

#include "platform/os/ascii_text.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace vsheet {

// Tells a workbook's format either from its leading bytes, of which FileFormatOfFile reads at most
// 128, or from its name alone, without comparing the two answers.
int FileFormatOfBytes(std::string_view head) {
  static const unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (head.size() >= 8 && std::memcmp(head.data(), kOle, 8) == 0) return kFormatXls;
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    // An OpenDocument zip stores its `mimetype` entry first and uncompressed, so entry name and
    // content stand side by side in the head.
    if (head.find("mimetypeapplication/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos) {
      return kFormatOds;
    }
    return kFormatXlsx;
  }
  return 0;
}

int FileFormatOfFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char head[128] = {};
  f.read(head, sizeof head);
  // gcount() limits the view to the bytes really read; an unreadable or empty file gives 0.
  return FileFormatOfBytes(std::string_view(head, static_cast<size_t>(f.gcount())));
}

int FileFormatOfName(std::string_view path) {
  const std::string low = vos::LowerAscii(path);
  auto ends = [&](std::string_view e) { return low.size() >= e.size() && low.compare(low.size() - e.size(), e.size(), e) == 0; };
  if (ends(".xlsx")) return kFormatXlsx;
  if (ends(".ods")) return kFormatOds;
  return kFormatXls;
}

}  // namespace vsheet
