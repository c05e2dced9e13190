// Thread names through pthread_setname_np.
#include "platform/os/thread_name.h"

#include <pthread.h>

namespace vos {

std::string ThreadName(std::string_view name) {
  constexpr size_t kMax = 15;  // the system's limit without the terminating NUL
  if (name.size() <= kMax) return std::string(name);
  size_t end = kMax;
  // Step back over continuation bytes (10xxxxxx) so the last character stays whole.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

bool NameThisThread(std::string_view name) {
  return pthread_setname_np(pthread_self(), ThreadName(name).c_str()) == 0;
}

}  // namespace vos
