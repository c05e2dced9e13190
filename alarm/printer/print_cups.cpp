// The CUPS destination that prints on the same device as the service: named in the start-up log
// line only, pages never go through the spooler.
#include <cups/cups.h>

#include <cstring>

#include "alarm/printer/printer.h"

namespace printer {

namespace {

// The path a device URI names: "file:///dev/usb/lp0", "parallel:/dev/lp0", "serial:/dev/ttyS0?baud=9600".
std::string UriPath(const char* uri) {
  const char* colon = std::strchr(uri, ':');
  if (colon == nullptr) return "";
  const char* p = colon + 1;
  if (std::strncmp(p, "//", 2) == 0) p += 2;
  std::string path(p);
  if (size_t q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

}  // namespace

std::string CupsDestinationFor(const std::string& device) {
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::string name;
  for (int i = 0; i < n && name.empty(); ++i) {
    const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
    if (uri != nullptr && UriPath(uri) == device) name = dests[i].name;
  }
  cupsFreeDests(n, dests);
  return name;
}

}  // namespace printer
