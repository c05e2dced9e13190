// Receive processing of an IP-T connection: the identification of a client by its text header,
// the scan of the receive buffer into relayed data and messages (with ESC doubling and the
// scrambling of logged-in modems), and the hand-over of the data to the partner.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/thread_log.h"
#include "host/ipt/ipt.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr char kProt[] = "<PROT:";
constexpr char kTelnb[] = "TELNB:";
constexpr char kModem[] = "Modem=";

// The position of `text` in p[0..n), or -1.
int Find(const uint8_t* p, int n, const char* text) {
  const void* at = ::memmem(p, static_cast<size_t>(n), text, std::strlen(text));
  return at != nullptr ? static_cast<int>(static_cast<const uint8_t*>(at) - p) : -1;
}

// Removes every occurrence of `text` from the node's data buffer; returns how many.
int RemoveAll(_lnk* n, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  int count = 0;
  for (int at; (at = Find(n->data, n->ndata, text)) >= 0; ++count) {
    std::memmove(n->data + at, n->data + at + len, static_cast<size_t>(n->ndata - at - len));
    n->ndata -= len;
  }
  return count;
}

// A client's identity may not be an account of the table: the account's modem logs in with its
// password, and a client of that name would receive the connections meant for the modem.
bool ClientIdentity(_lnk* n, const char* account, int kind) {
  ipts* c = n->conn;
  if (IptIsAccount(account)) {
    c->Log('<', "identity '%s' is a modem account: refused", account);
    c->Drop();
    return false;
  }
  std::snprintf(c->account, sizeof c->account, "%s", account);
  c->kind = kind;
  n->state = kLnkIdentified;
  return true;
}

// A text header of a client at the start of the buffer: the bytes it took, 0 when it waits for
// more, -1 when the buffer does not start with a complete header of a known form.
int Identify(_lnk* n, const uint8_t* p, int avail) {
  ipts* c = n->conn;
  const std::string_view head(reinterpret_cast<const char*>(p), static_cast<size_t>(std::max(avail, 0)));
  if (vos::StartsWith(head, kProt)) {
    int end = -1;
    for (int i = 0; i < avail && end < 0; ++i) {
      if (p[i] == '>') end = i;
    }
    if (end < 0) return avail < kIptBuffer ? 0 : -1;
    int at = Find(p, end, kTelnb);
    if (at < 0) return -1;
    char number[sizeof c->account] = {};
    int len = 0;
    for (int i = at + 6; i < end && p[i] >= '0' && p[i] <= '9' && len < 63; ++i)
      number[len++] = static_cast<char>(p[i]);
    if (!ClientIdentity(n, number, kIptTelnbClient)) return avail;
    c->Log('<', "TELNB '%s'", c->account);
    return end + 1;
  }
  if (vos::StartsWith(head, kModem)) {
    // The rest of the text is the name (up to a line end), bounded to the account's room.
    char name[sizeof c->account] = "ERG";
    int len = 3;
    for (int i = 6; i < avail && p[i] != '\r' && p[i] != '\n' && p[i] != '\0' && len < 63; ++i) {
      name[len++] = p[i] < 0x20 ? '.' : static_cast<char>(p[i]);
    }
    if (!ClientIdentity(n, name, kIptRawClient)) return avail;
    c->Log('<', "Login");
    c->Put(reinterpret_cast<const uint8_t*>("OK"), 2);
    c->ToServer();
    c->Log('>', "Login OK");
    return avail;
  }
  return -1;
}

// Checks the message candidate that starts at rx[at] (its first byte at key position `counter`),
// unscrambled into `msg`: IsMsg's result.
int Candidate(ipts* c, int at, uint32_t counter, uint8_t* msg) {
  int avail = c->nrx - at;
  if (avail > kIptCandidate) avail = kIptCandidate;
  std::memcpy(msg, c->rx + at, static_cast<size_t>(avail));
  if (c->scrambling && c->kind == kIptNewModem && c->key_length > 0) {
    for (int i = 0; i < avail; ++i)
      msg[i] ^= c->key[(counter + static_cast<uint32_t>(i)) % static_cast<uint32_t>(c->key_length)];
  }
  return IsMsg(msg, avail);
}

void IntegrityError(ipts* c) {
  ThreadLog("OnCANREAD(): msg integrity error. Flush input bufer");
  c->Log('<', "msg integrity error: %d bytes dropped", c->nrx);
}

}  // namespace

void IptReceive(_lnk* n) {
  ipts* c = n->conn;
  int pos = 0;
  while (pos < c->nrx && !c->dropped) {
    if (n->state < kLnkIdentified) {
      // Not identified: a client's text header, else a message without ESC (a login).
      int taken = Identify(n, c->rx + pos, c->nrx - pos);
      if (taken > 0) {
        pos += taken;
        continue;
      }
      if (taken == 0) break;
      uint8_t msg[kIptCandidate];
      int r = Candidate(c, pos, c->in_count, msg);
      if (r < 0) {
        IntegrityError(c);
        pos = c->nrx;
        break;
      }
      if (r == 0) break;
      pos += r;
      c->in_count += static_cast<uint32_t>(r);
      Execute(n, msg, r);
      continue;
    }
    if (c->kind == kIptRawClient) {
      int take = std::min(c->nrx - pos, kIptBuffer - n->ndata);
      if (take <= 0) break;
      std::memcpy(n->data + n->ndata, c->rx + pos, static_cast<size_t>(take));
      n->ndata += take;
      pos += take;
      continue;
    }
    // Identified: data bytes, a doubled ESC, or an ESC that starts a message.
    bool keyed = c->scrambling && c->key_length > 0;
    if (!keyed && c->rx[pos] != kIptEsc) {
      // A run of data up to the next ESC, in one piece.
      int avail = c->nrx - pos;
      const void* esc = std::memchr(c->rx + pos, kIptEsc, static_cast<size_t>(avail));
      int run = esc != nullptr ? static_cast<int>(static_cast<const uint8_t*>(esc) - (c->rx + pos))
                               : avail;
      int take = std::min(run, kIptBuffer - n->ndata);
      if (take <= 0) break;
      std::memcpy(n->data + n->ndata, c->rx + pos, static_cast<size_t>(take));
      n->ndata += take;
      pos += take;
      c->in_count += static_cast<uint32_t>(take);
      continue;
    }
    uint32_t kl = keyed ? static_cast<uint32_t>(c->key_length) : 1;
    uint8_t b = c->rx[pos];
    if (keyed) b ^= c->key[c->in_count % kl];
    if (b != kIptEsc) {
      if (n->ndata >= kIptBuffer) break;
      n->data[n->ndata++] = b;
      ++pos;
      ++c->in_count;
      continue;
    }
    if (pos + 1 >= c->nrx) break;  // the byte after the ESC is still to come
    uint8_t second = c->rx[pos + 1];
    if (keyed && c->kind == kIptNewModem) second ^= c->key[(c->in_count + 1) % kl];
    if (second == kIptEsc) {
      if (n->ndata >= kIptBuffer) break;
      n->data[n->ndata++] = kIptEsc;
      pos += 2;
      c->in_count += 2;
      continue;
    }
    uint8_t msg[kIptCandidate];
    int r = Candidate(c, pos + 1, c->in_count + 1, msg);
    if (r < 0) {
      IntegrityError(c);
      pos = c->nrx;
      break;
    }
    if (r == 0) break;
    pos += 1 + r;
    c->in_count += 1 + static_cast<uint32_t>(r);
    Execute(n, msg, r);
  }
  if (c->dropped) pos = c->nrx;
  std::memmove(c->rx, c->rx + pos, static_cast<size_t>(c->nrx - pos));
  c->nrx -= pos;
  IptDeliver(n);
}

void IptDeliver(_lnk* n) {
  ipts* c = n->conn;
  if (c->kind == kIptTelnbClient) RemoveAll(n, "<ALIVE>");
  if (c->kind == kIptRawClient) {
    for (int i = RemoveAll(n, "CheckServer"); i > 0; --i) {
      c->Log('<', "CheckServer");
      c->Put(reinterpret_cast<const uint8_t*>("OK"), 2);
      c->ToServer();
      c->Log('>', "CheckServer OK");
    }
  }
  if (n->ndata == 0) return;
  if (n->partner == nullptr) {
    std::string hex;
    char two[4];
    for (int i = 0; i < n->ndata && i < 16; ++i) {
      std::snprintf(two, sizeof two, "%02X ", n->data[i]);
      hex += two;
    }
    if (n->ndata > 16) hex += "...";
    c->Log('<', "Ignore %d bytes %s", n->ndata, hex.c_str());
    n->ndata = 0;
    return;
  }
  ipts* to = n->partner->conn;
  int taken = to->Put(n->data, n->ndata);
  if (taken > 0) {
    int pending = to->nout;
    int written = to->ToServer();
    if (written < 0) {
      to->Log('>', "Send %d bytes...Vwrite() error %d", taken, written);
    } else if (written < pending) {
      to->Log('>', "Send %d bytes...NOT COMPLETE, %dbyted left!", taken, pending - written);
    } else {
      to->Log('>', "Send %d bytes...OK", taken);
    }
  }
  // What the partner cannot take yet waits here; it goes on once the partner has written.
  std::memmove(n->data, n->data + taken, static_cast<size_t>(n->ndata - taken));
  n->ndata -= taken;
}

}  // namespace vhost
