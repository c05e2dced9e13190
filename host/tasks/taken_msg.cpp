// The release of a taken message (see taken_msg.h).
#include "host/tasks/taken_msg.h"

#include <cstdlib>

#include "common/memory/heap.h"

using namespace vcommon;

namespace vhost {

void FreeMsg::operator()(_msgque* node) const {
  if (node == nullptr) return;
  Free(node->pointer);
  std::free(node);
}

}  // namespace vhost
