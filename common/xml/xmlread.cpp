// Reading XML documents with the options every reader shares.
#include "common/xml/xmlread.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vcommon {

int XmlReadOptions() { return XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT; }

xmlDocPtr XmlParseMemory(const char* data, size_t size, std::string* error) {
  if (size > static_cast<size_t>(INT_MAX)) {
    if (error != nullptr) *error = "document of " + std::to_string(size) + " bytes is too large";
    return nullptr;
  }
  return xmlReadMemory(data, static_cast<int>(size), nullptr, nullptr, XmlReadOptions());
}

xmlDocPtr XmlParseFile(const char* path, std::string* error) {
  // Opened here rather than by libxml2, so the name is a plain path and never a URL.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = std::string(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  xmlDocPtr doc = xmlReadFd(fd, nullptr, nullptr, XmlReadOptions());
  ::close(fd);
  return doc;
}

}  // namespace vcommon
