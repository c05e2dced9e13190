// Spawn attributes of the children that this layer starts: the default signal mask and signal
// dispositions, whatever the starting process has blocked or ignored (its control signals are
// handled by a thread of its own, so every other thread blocks them).
#pragma once

#include <signal.h>
#include <spawn.h>

namespace vos {

struct ChildSpawnAttr {
  posix_spawnattr_t attr;
  ChildSpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~ChildSpawnAttr() { posix_spawnattr_destroy(&attr); }
  ChildSpawnAttr(const ChildSpawnAttr&) = delete;
  ChildSpawnAttr& operator=(const ChildSpawnAttr&) = delete;
};

}  // namespace vos
