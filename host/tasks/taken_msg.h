// The owner of a message taken from a queue: the receiver of a node releases the block of its
// pointer with Free and the node itself with free(), and TakenMsg does both when it goes out of
// scope, whichever way the receiver's loop is left. Move-only: exactly one owner frees a node.
//
//   while (TakenMsg m = TakeMsg(queue, -1)) {
//     switch (m->code) { ... }
//   }
#pragma once

#include <memory>

#include "host/tasks/zulque.h"

namespace vhost {

// Releases a taken node and the block of its pointer; NULL is accepted.
struct FreeMsg {
  void operator()(_msgque* node) const;
};

using TakenMsg = std::unique_ptr<_msgque, FreeMsg>;

// Takes the oldest message of `queue` as zulque::_get(ms) does; an empty owner when none came.
inline TakenMsg TakeMsg(zulque& queue, int ms) { return TakenMsg(queue._get(ms)); }

}  // namespace vhost
