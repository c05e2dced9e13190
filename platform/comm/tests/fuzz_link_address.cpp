// Fuzz target of the link-string parser: any text gives a result and, on refusal, a text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/comm/link_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcomm::LinkAddress address;
  std::string error;
  std::string_view link(reinterpret_cast<const char*>(data), size);
  int r = vcomm::ParseLink(link, &address, &error);
  if (r < 0 && error.empty()) __builtin_trap();
  if (r > 0 && address.kind == vcomm::LinkAddress::kModem && address.phone.size() > vcomm::kPhoneMax) __builtin_trap();
  return 0;
}
