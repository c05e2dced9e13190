// Feeds the MIME splitter of the SOAP page: the first line of the input is the Content-Type
// value (its boundary), the rest the body. Every part must lie inside the body, and the answer
// framing of what was split must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/soap/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string content_type = eol == std::string::npos ? "" : input.substr(0, eol);
  std::string body = eol == std::string::npos ? input : input.substr(eol + 1);
  std::string boundary = vsoap::BoundaryOf(content_type.c_str());
  vsoap::soapblk parts[vsoap::kMaxParts];
  int count = 0;
  try {
    count = vsoap::SplitParts(body.data(), body.size(), boundary, parts);
  } catch (const vsoap::Failure&) {
    return 0;
  }
  if (count < 0 || count > vsoap::kMaxParts) std::abort();
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].data.size();
  if (total > body.size()) std::abort();
  std::string joined = vsoap::JoinParts(parts, count, boundary);
  if (joined.size() < total) std::abort();
  return 0;
}
