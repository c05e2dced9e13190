// Fuzz target of the link-string parser: any text gives a result and, on refusal, a text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/comm/link_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcomm::LinkSpec spec;
  std::string error;
  std::string_view link(reinterpret_cast<const char*>(data), size);
  int r = vcomm::ParseLink(link, &spec, &error);
  if (r < 0 && error.empty()) __builtin_trap();
  if (r > 0 && spec.kind == vcomm::LinkSpec::kModem && spec.phone.size() > vcomm::kPhoneMax) __builtin_trap();
  return 0;
}
