// IP-T connections: their events, the output side (messages, relayed data, the write), the log
// lines on the task's console, and the pairing of link nodes.
#include "host/ipt/ipt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/memory/heap.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"

using namespace vcommon;

namespace vhost {

int IptPort = 6000;
int IptMaxUsr = 100;
ccb IptCCB;
zulque IptQueue;
_lnk* IptLinks = nullptr;
IptKeys IptKey;
std::atomic<uint32_t> IptListenRetryMs{5000};
std::atomic<uint32_t> IptFailedListens{0};

namespace {

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

ipts::~ipts() {
  delete link;
  link = nullptr;
  if (node > 0) MyRegDelKey(node, 0);
}

void ipts::PostQQ(uint32_t code, void* block, const void* data, int length) {
  if (!IptQueue.Post(code, reinterpret_cast<uintptr_t>(this), block, data, length)) Free(block);
}

void ipts::OnCONNECT() {
  // Relayed bytes go out as they come: without this a block written while the one before is
  // not yet acknowledged waits for the peer's delayed acknowledgement.
  int one = 1;
  ::setsockopt(WatchSocket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connect_time = last_activity = Now();
  seq = 0;
  PostQQ(KX_CONNECT, nullptr, nullptr, 0);
}

void ipts::OnCANREAD() {
  last_activity = Now();
  if (dropped) nrx = 0;  // read only to see the end of the connection
  int room = kIptBuffer - nrx;
  if (room <= 0 || dead) return;  // read again once the buffer has been handled
  Received(Vread(rx + nrx, room));
}

void ipts::Received(int n) {
  if (n <= 0) return;
  nrx += n;
  if (link != nullptr) link->bytes_in += static_cast<uint64_t>(n);
  int32_t count = nrx;
  PostQQ(KX_STILLREAD, nullptr, &count, sizeof count);
}

void ipts::ReadReady() {
  if (!(flags & kVConnected) || dead || dropped || nrx >= kIptBuffer) {
    _Processing(0, 1);
    return;
  }
  // The usual case in one receive; an end, an error or an empty read go the link's own way.
  ssize_t n =
      ::recv(accepted_socket, rx + nrx, static_cast<size_t>(kIptBuffer - nrx), MSG_DONTWAIT);
  if (n <= 0) {
    _Processing(0, 1);
    return;
  }
  last_activity = Now();
  bytes_received += static_cast<uint64_t>(n);
  Received(static_cast<int>(n));
}

// An error ends the connection: besides its text, the disconnect event removes its node (a
// connection closed by an error would otherwise hold its place in the list for good).
void ipts::OnERROR() {
  if (dead) return;
  dead = true;
  Vclose();
  auto* text = static_cast<char*>(_Malloc_dbg(256, __FILE__, __LINE__));
  if (text != nullptr) Verror(text);
  PostQQ(KX_ERROR, text, nullptr, 0);
  PostQQ(KX_DISCONNECT, nullptr, nullptr, 0);
}

void ipts::OnDISCONNECT() {
  if (dead) return;
  dead = true;
  last_activity = Now();
  Vclose();
  PostQQ(KX_DISCONNECT, nullptr, nullptr, 0);
}

void ipts::Drop() {
  dropped = true;
  if (!Gone()) Vctl(V_DISCONNECT, 0);
}

// The key stream runs over every byte of the direction while scrambling is on, so that both
// ends count the same positions whichever bytes are XORed.
uint8_t ipts::Cipher(uint8_t byte, bool apply) {
  if (!scrambling || key_length <= 0) return byte;
  uint8_t k = key[out_count % static_cast<uint32_t>(key_length)];
  ++out_count;
  return apply ? static_cast<uint8_t>(byte ^ k) : byte;
}

// On kind 1 every byte goes through the key. On kind 0 only bytes outside an ESC sequence do:
// the ESC itself, but not its second byte nor a message. Bytes after an ESC are read back by the
// same rule (IptReceive), which is what keeps a doubled 0x1B apart from a message on both kinds.
bool ipts::Append(const uint8_t* bytes, int length, bool sequence, int limit) {
  if (nout + length > limit) return false;
  bool apply = !sequence || kind == kIptNewModem;
  for (int i = 0; i < length; ++i) out[nout++] = Cipher(bytes[i], apply);
  return true;
}

int ipts::Send(uint16_t code, const uint8_t* data, int length, bool esc) {
  if (Gone() || length < 0 || length > kIptMaxData) return 0;
  char name[64];
  const cmddef* row = CmdName(code, name, sizeof name);
  uint8_t wire[kIptMaxLength];
  if (row->kind == 0) {
    IptPutHeader(wire, code, kIptMarkK, kIptMarkN, static_cast<uint32_t>(length + kIptHeader));
  } else {
    IptPutHeader(wire, code, seq++, 0, static_cast<uint32_t>(length + kIptHeader));
  }
  if (length > 0) std::memcpy(wire + kIptHeader, data, static_cast<size_t>(length));
  Log('>', "%-25s", name);
  int needed = (esc ? 1 : 0) + kIptHeader + length;
  if (nout + needed > kIptOutRoom) {
    // The peer has not read for a long while: a message cannot be dropped from the stream, so
    // the connection ends instead.
    Log('>', "output overflow: the connection is closed");
    Drop();
    return 0;
  }
  if (esc) Append(&kIptEsc, 1, false, kIptOutRoom);
  Append(wire, kIptHeader + length, true, kIptOutRoom);
  return ToServer() >= 0 ? 1 : 0;
}

int ipts::Put(const uint8_t* data, int length) {
  if (!scrambling) return PutClear(data, length);
  int taken = 0;
  for (; taken < length; ++taken) {
    uint8_t b = data[taken];
    if (b == kIptEsc && kind != kIptRawClient) {
      if (nout + 2 > kIptBuffer) break;
      Append(&b, 1, false, kIptBuffer);
      Append(&b, 1, true, kIptBuffer);
    } else if (!Append(&b, 1, false, kIptBuffer)) {
      break;
    }
  }
  return taken;
}

// Put without a key: runs between ESC bytes are copied whole.
int ipts::PutClear(const uint8_t* data, int length) {
  int taken = 0;
  while (taken < length) {
    int room = kIptBuffer - nout;
    int left = length - taken;
    if (kind == kIptRawClient) {
      int take = std::min(left, room);
      std::memcpy(out + nout, data + taken, static_cast<size_t>(take));
      nout += take;
      return taken + take;
    }
    const void* esc = std::memchr(data + taken, kIptEsc, static_cast<size_t>(left));
    int run =
        esc != nullptr ? static_cast<int>(static_cast<const uint8_t*>(esc) - (data + taken)) : left;
    int take = std::min(run, room);
    std::memcpy(out + nout, data + taken, static_cast<size_t>(take));
    nout += take;
    taken += take;
    if (take < run || taken == length) break;
    if (nout + 2 > kIptBuffer) break;
    out[nout++] = kIptEsc;
    out[nout++] = kIptEsc;
    ++taken;
  }
  return taken;
}

int ipts::ToServer() {
  if (nout == 0) return 0;
  if (Gone()) {  // the peer is gone or going: nothing more reaches it
    nout = 0;
    return kVNotConnected;
  }
  int n = Vwrite(out, nout);
  if (n < 0) {
    ThreadLog("Vwrite() error %d. Flush output bufer", n);
    nout = 0;
    return n;
  }
  if (n > 0) {
    std::memmove(out, out + n, static_cast<size_t>(nout - n));
    nout -= n;
    if (link != nullptr) link->bytes_out += static_cast<uint64_t>(n);
  }
  return n;
}

void ipts::Log(char direction, const char* fmt, ...) {
  _task* task = GetCurTask();
  if (task == nullptr) return;
  uint32_t tick = TickCount();
  char line[1024];
  // Seconds and hundredths of the tick counter.
  int n =
      std::snprintf(line, sizeof line, "%03u.%02u %s%-10s ", tick / 1000 % 1000, tick / 10 % 100,
                    direction == '>'   ? "->"
                    : direction == '<' ? "<-"
                                       : "  ",
                    account);
  if (n < 0 || n >= static_cast<int>(sizeof line) - 2) n = 0;
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, ap);
  va_end(ap);
  size_t end = m < 0 ? static_cast<size_t>(n) : std::strlen(line);
  line[end] = '\n';
  line[end + 1] = '\0';
  CCputs(task, line);
}

void IptPair(_lnk* a, _lnk* b) {
  a->partner = b;
  b->partner = a;
}

void IptUnpair(_lnk* a) {
  if (_lnk* p = a->partner) {
    p->partner = nullptr;
    if (p->state == kLnkRelaying) p->state = kLnkIdentified;
  }
  a->partner = nullptr;
  if (a->state == kLnkRelaying) a->state = kLnkIdentified;
}

_lnk* IptFindAccount(const char* number, const _lnk* except) {
  if (number == nullptr || number[0] == '\0') return nullptr;
  for (_lnk* n = IptLinks; n != nullptr; n = n->next) {
    if (n != except && !n->closing && strcasecmp(n->conn->account, number) == 0) return n;
  }
  return nullptr;
}

uint16_t IptCloseCode(int kind) {
  if (kind == kIptOldModem) return 0x8008;
  if (kind == kIptNewModem) return 0x9004;
  return 0;
}

}  // namespace vhost
