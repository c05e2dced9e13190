// Fuzz target: the IP-T server's receive processing of one connection, in pieces the input
// chooses, starting in the state, kind and scrambling the input chooses. The connection has no
// socket: what the server would send fails and ends it, as a peer that went away does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/memory/heap.h"
#include "host/ipt/ipt.h"

using namespace vcommon;

using namespace vhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  auto* c = new ipts;
  auto* n = new _lnk;
  n->conn = c;
  c->link = n;
  IptLinks = n;
  n->state = data[0] % 2 == 0 ? kLnkConnected : kLnkIdentified;
  c->kind = data[1] % 5 - 1;
  if (data[0] & 2) {
    c->scrambling = true;
    c->key_length = data[0] & 4 ? 32 : 20;
    for (int i = 0; i < 32; ++i) c->key[i] = static_cast<uint8_t>(i * 37 + data[1]);
  }
  size_t step = data[2] % 300 + 1;
  for (size_t i = 3; i < size && !c->dropped; i += step) {
    size_t take = size - i < step ? size - i : step;
    int room = kIptBuffer - c->nrx;
    if (static_cast<int>(take) > room) take = static_cast<size_t>(room);
    std::memcpy(c->rx + c->nrx, data + i, take);
    c->nrx += static_cast<int>(take);
    IptReceive(n);
    if (c->nrx > kIptBuffer || n->ndata > kIptBuffer || c->nout > kIptOutRoom) __builtin_trap();
  }
  while (_msgque* m = IptQueue._get(-1)) {
    Free(m->pointer);
    std::free(m);
  }
  IptLinks = nullptr;
  delete c;
  return 0;
}
