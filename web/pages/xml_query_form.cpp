// Reading the XMLQUERY form from its multipart body.
#include "web/pages/xml_query_form.h"

#include <cstdlib>
#include <cstring>

namespace webpages {
namespace {

bool Printable(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 32 && b <= 127;
}

}  // namespace

bool ReadXmlQueryForm(const char* content_type, std::string body, XmlQueryForm* form) {
  *form = XmlQueryForm();
  if (content_type == nullptr) return false;
  const char* b = std::strstr(content_type, "boundary=");
  if (b == nullptr || b[9] == '\0') return false;
  const std::string boundary = b + 9;
  body.resize(std::strlen(body.c_str()));  // the body is a text
  size_t pos = 0, part_start = 0;
  size_t file_start = std::string::npos;
  for (;;) {
    size_t at = body.find(boundary, pos);
    if (at == std::string::npos) break;
    // The delimiter line's printable bytes ("--" and the boundary's first byte) become NULs, so
    // that the part before it ends with its CR LF; never past the start of that part.
    for (size_t i = at + 1; i-- > part_start && Printable(body[i]);) body[i] = '\0';
    size_t after = at + boundary.size();
    if (body.compare(after, 2, "\r\n") != 0) break;
    size_t part = after + 2;
    size_t next = body.find(boundary, part);
    if (next == std::string::npos) next = body.size();
    size_t name = body.find("name=\"", part);
    size_t head_end = body.find("\r\n\r\n", part);
    if (name == std::string::npos || head_end == std::string::npos || name >= next || head_end >= next) return false;
    name += 6;
    size_t value = head_end + 4;
    size_t line_end = body.find("\r\n", value);
    if (body.compare(name, 6, "Action") == 0) {
      form->action = std::atoi(body.c_str() + value);
    } else if (body.compare(name, 6, "Option") == 0) {
      if (line_end != std::string::npos) {
        form->option = body.substr(value, std::min(line_end - value, kOptionChars));
      }
    } else if (body.compare(name, 4, "file") == 0) {
      bool first_line_empty = line_end == value || value >= body.size();
      if (!first_line_empty) file_start = value;
    }
    pos = value;
    part_start = value;
  }
  if (file_start != std::string::npos) {
    form->has_file = true;
    form->file = std::string(body.c_str() + file_start);
  }
  return true;
}

}  // namespace webpages
