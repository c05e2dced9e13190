// The CUPS side of the printer: the destination that prints on the same device as the service
// (named in the start-up log line only: the service's pages never go through the spooler), and
// the raw print of a page on a named destination.
#include <cups/cups.h>

#include <cstdio>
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

int RawDataToPrinter(uint32_t number, const std::string& printer, const std::string& data) {
  char title[64];
  std::snprintf(title, sizeof title, "ZUL Alarm message #%06d", static_cast<int>(number));
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title, 0, nullptr);
  if (job <= 0) return 0;
  bool written = cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, title, CUPS_FORMAT_RAW, 1) ==
                     HTTP_STATUS_CONTINUE &&
                 cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  // The document is finished in any case: a started request must be read to its end.
  bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()) == IPP_STATUS_OK;
  if (written && finished) return 1;
  cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
  return 0;
}

}  // namespace printer
