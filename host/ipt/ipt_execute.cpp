// The IP-T server's answer to one received message: logins (checked against the account table),
// connecting and closing links between clients and modems, logouts, and the modems' answers to
// the server's own requests, which are only logged. Every command checks the length of its data
// before it reads it.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/ipt/ipt.h"
#include "host/tasks/taskserv.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int kText = 64;  // room of the account and password texts (63 characters)

struct Received {
  uint16_t code;
  const uint8_t* data;
  int length;
  char name[64];
};

// A text of the data from *pos up to its zero (at most 63 characters), each byte XORed with
// key[i mod key_length] counted from the text's start when a key is given. False when no zero
// ends it within that room.
bool TakeText(const Received& m, int* pos, char* out, const uint8_t* key = nullptr,
              int key_length = 0) {
  for (int i = 0; i < kText && *pos + i < m.length; ++i) {
    uint8_t ch = m.data[*pos + i];
    if (key != nullptr) ch ^= key[i % key_length];
    if (ch == 0) {
      out[i] = '\0';
      *pos += i + 1;
      return true;
    }
    if (i == kText - 1) break;
    out[i] = static_cast<char>(ch);
  }
  out[0] = '\0';
  return false;
}

// The data as a text for the log: up to a zero, at most 63 characters, control bytes as '.'.
std::string Printable(const Received& m, int from = 0) {
  std::string text;
  for (int i = from; i < m.length && m.data[i] != 0 && text.size() < kText - 1; ++i) {
    text += m.data[i] < 0x20 ? '.' : static_cast<char>(m.data[i]);
  }
  return text;
}

using vos::Get16;
using vos::Get32;
using vos::Put16;

// The code of a message to `to`: the old protocol's or the new one's by its kind; a client
// identified by its header gets the one it asks in. Raw clients take no messages: 0.
uint16_t ByKind(const ipts* to, uint16_t old_code, uint16_t new_code) {
  if (to->kind == kIptOldModem) return old_code;
  if (to->kind == kIptNewModem) return new_code;
  if (to->kind == kIptTelnbClient) return to->proto == 1 ? new_code : old_code;
  return 0;
}

void SendIf(ipts* c, uint16_t code, const uint8_t* data, int length) {
  if (code != 0) c->Send(code, data, length, true);
}

bool Short(ipts* c, const Received& m, int needed) {
  if (m.length >= needed) return false;
  c->Log('<', "%-25s  %d data bytes, %d needed: ignored", m.name, m.length, needed);
  return true;
}

// The common part of the three logins: the log line (never the password), the check against the
// account table, and the end of an older connection of the same account. A refused login gets
// `answer` with the refusal data and its connection ends.
bool Admit(_lnk* n, const Received& m, const char* account, const char* password, bool well_formed,
           uint16_t answer, const uint8_t refusal[4]) {
  ipts* c = n->conn;
  std::string shown = account;
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = '.';
  }
  c->Log('<', "%-25s  Account='%s' Password=<hidden>", m.name, shown.c_str());
  if (!well_formed || !IptCheckLogin(account, password)) {
    c->Log('<', "%-25s  login refused", m.name);
    c->Send(answer, refusal, 4, false);
    c->Drop();
    return false;
  }
  for (_lnk* other = IptLinks; other != nullptr; other = other->next) {
    ipts* o = other->conn;
    if (other != n && (o->kind == kIptOldModem || o->kind == kIptNewModem) && !o->Gone() &&
        strcasecmp(o->account, account) == 0) {
      o->Log('<', "replaced by a new login from %s", n->peer);
      o->Drop();
    }
  }
  std::snprintf(c->account, sizeof c->account, "%s", account);
  return true;
}

void OldLogin(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  char account[kText] = {}, password[kText] = {};
  int pos = 0;
  // Each part is unscrambled with the key from its own start.
  bool ok = TakeText(m, &pos, account, IptKey.tsc, IptKey.tsc_length) &&
            TakeText(m, &pos, password, IptKey.tsc, IptKey.tsc_length);
  uint8_t key[32] = {};
  for (int i = 0; ok && i < 32 && pos + i < m.length; ++i) {
    key[i] = static_cast<uint8_t>(m.data[pos + i] ^ IptKey.tsc[i % IptKey.tsc_length]);
  }
  static const uint8_t kRefused[4] = {1, 0, 0, 0};
  bool admitted = Admit(n, m, account, password, ok, 0x0001, kRefused);
  explicit_bzero(password, sizeof password);
  if (!admitted) return;
  std::memcpy(c->key, key, sizeof key);
  c->key_length = 20;
  c->scrambling = true;
  c->kind = kIptOldModem;
  n->state = kLnkIdentified;
  static const uint8_t kAccepted[4] = {0, 0, 0, 0};
  c->Send(0x0001, kAccepted, 4, false);
  c->in_count = c->out_count = 0;
  for (uint16_t code : {0x800B, 0x8014, 0x800A}) c->Send(code, nullptr, 0, true);
}

void PublicLogin(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  char account[kText] = {}, password[kText] = {};
  int pos = 0;
  bool ok = TakeText(m, &pos, account) && TakeText(m, &pos, password);
  static const uint8_t kRefused[4] = {0, 0, 0, 0};
  bool admitted = Admit(n, m, account, password, ok, 0x4001, kRefused);
  explicit_bzero(password, sizeof password);
  if (!admitted) return;
  if (c->node > 0) MyRegCrKey(c->node, nullptr, 1, "%s", c->account);
  c->kind = kIptNewModem;
  n->state = kLnkIdentified;
  static const uint8_t kAccepted[4] = {1, 0, 0, 0};
  c->Send(0x4001, kAccepted, 4, false);
  for (uint16_t code : {0xA001, 0xA003, 0xA000, 0xA004}) c->Send(code, nullptr, 0, true);
}

void ScrambledLogin(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  uint8_t clear[kIptMaxData];
  Scramble(clear, m.data, m.length, IptKey.ipt, sizeof IptKey.ipt);
  Received plain = m;
  plain.data = clear;
  char account[kText] = {}, password[kText] = {};
  int pos = 0;
  bool ok =
      TakeText(plain, &pos, account) && TakeText(plain, &pos, password) && m.length - pos >= 32;
  static const uint8_t kRefused[4] = {0, 0, 0, 0};
  bool admitted = Admit(n, m, account, password, ok, 0x4002, kRefused);
  explicit_bzero(password, sizeof password);
  if (admitted) std::memcpy(c->key, clear + pos, 32);
  explicit_bzero(clear, sizeof clear);
  if (!admitted) return;
  c->key_length = 32;
  c->scrambling = true;
  c->kind = kIptNewModem;
  n->state = kLnkIdentified;
  c->in_count = c->out_count = 0;
  static const uint8_t kAccepted[4] = {1, 0, 0, 0};
  c->Send(0x4002, kAccepted, 4, false);
  for (uint16_t code : {0xA001, 0xA003, 0xA000}) c->Send(code, nullptr, 0, true);
}

void ConnectRequest(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  std::string number = Printable(m);
  c->Log('<', "%-25s  number='%s'", m.name, number.c_str());
  uint8_t answer;
  _lnk* target = IptFindAccount(number.c_str(), n);
  if (target == nullptr) {
    answer = 4;
  } else if (target->partner == n) {
    CCprintf(GetCurTask(), "** Клиент %s ранее уже был подключен к %s\n", c->account,
             target->conn->account);
    answer = 1;
  } else if (target->partner != nullptr || n->partner != nullptr) {
    // A requester that relays to another already is busy too: pairing it again would leave that
    // other node pointing at it.
    CCprintf(GetCurTask(), "** Клиент %s занят\n", number.c_str());
    answer = 2;
  } else {
    IptPair(n, target);
    int kind = target->conn->kind;
    if (kind == kIptOldModem || kind == kIptNewModem) {
      target->conn->Send(kind == kIptOldModem ? 0x8007 : 0x9003, m.data, m.length, true);
      return;  // the modem's answer comes back to the requester
    }
    n->state = target->state = kLnkRelaying;
    answer = 1;
  }
  uint16_t code = ByKind(c, 0x0007, 0x1003);
  if (code == 0) code = m.code == 0x9003 ? 0x1003 : 0x0007;  // not identified yet: as it asked
  c->Send(code, &answer, 1, true);
}

void CloseRequest(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  c->Log('<', "%-25s", m.name);
  if (_lnk* p = n->partner) {
    uint16_t code = ByKind(p->conn, 0x8008, 0x9004);
    if (code != 0) {
      p->conn->Send(code, m.data, m.length, true);
      return;
    }
    IptUnpair(n);  // a raw client cannot be asked: the link ends here
  }
  static const uint8_t kDone = 1;
  uint16_t code = ByKind(c, 0x0008, 0x1004);
  if (code == 0) code = m.code == 0x9004 ? 0x1004 : 0x0008;
  c->Send(code, &kDone, 1, true);
}

void LogoutRequest(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  c->Log('<', "%-25s  logoutReason=0x%02X", m.name, m.length > 0 ? m.data[0] : 0);
  if (_lnk* p = n->partner) {
    if (p->conn->kind != kIptRawClient) p->conn->Send(0x9004, nullptr, 0, true);
    IptUnpair(n);
  }
  static const uint8_t kDone = 1;
  c->Send(0x4004, &kDone, 1, true);
}

// A modem's answer to a connect request: the requester learns it. A refusal ends the pairing
// made for the request, so that the requester is free to ask again.
void ConnectAnswer(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  if (Short(c, m, 1)) return;
  c->Log('<', "%-25s  response=%d", m.name, m.data[0]);
  _lnk* p = n->partner;
  if (p == nullptr) return;
  SendIf(p->conn, ByKind(p->conn, 0x0007, 0x1003), m.data, m.length);
  if (m.data[0] == 1) {
    n->state = p->state = kLnkRelaying;
  } else {
    IptUnpair(n);
  }
}

void CloseAnswer(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  if (Short(c, m, 1)) return;
  c->Log('<', "%-25s  response=%d", m.name, m.data[0]);
  if (_lnk* p = n->partner) {
    SendIf(p->conn, ByKind(p->conn, 0x0008, 0x1004), m.data, m.length);
    IptUnpair(n);
  }
}

void LogoutAnswer(_lnk* n, const Received& m) {
  ipts* c = n->conn;
  if (Short(c, m, 1)) return;
  c->Log('<', "%-25s  response=0x%02X", m.name, m.data[0]);
  n->state = kLnkConnected;
  n->state2_since = static_cast<uint32_t>(std::time(nullptr));
  c->account[0] = '\0';
  if (_lnk* p = n->partner) {
    if (p->conn->kind != kIptRawClient) p->conn->Send(0x9004, nullptr, 0, true);
    IptUnpair(n);
  }
}

}  // namespace

void Execute(_lnk* n, const uint8_t* msg, int length) {
  ipts* c = n->conn;
  Received m;
  m.code = IptCode(msg);
  m.data = msg + kIptHeader;
  m.length = length - kIptHeader;
  CmdName(m.code, m.name, sizeof m.name);
  if (c->kind == kIptTelnbClient) {
    if (m.code == 0x8007 || m.code == 0x8008) c->proto = 0;
    if (m.code == 0x9003 || m.code == 0x9004) c->proto = 1;
  }
  switch (m.code) {
    case 0x8101: OldLogin(n, m); return;
    case 0xC001: PublicLogin(n, m); return;
    case 0xC002: ScrambledLogin(n, m); return;
    case 0x8007:
    case 0x9003: ConnectRequest(n, m); return;
    case 0x8008:
    case 0x9004: CloseRequest(n, m); return;
    case 0xC004: LogoutRequest(n, m); return;
    case 0x0007:
    case 0x1003: ConnectAnswer(n, m); return;
    case 0x0008:
    case 0x1004: CloseAnswer(n, m); return;
    case 0x4004: LogoutAnswer(n, m); return;
    case 0x1000:
      if (!Short(c, m, 5)) {
        c->Log('<', "%-25s  response=%d PushChannelNumber=%d", m.name, m.data[0],
               static_cast<int32_t>(Get32(m.data + 1)));
      }
      return;
    case 0x000A:
    case 0x2000:
      if (!Short(c, m, 1)) c->Log('<', "%-25s  response=0x%02X", m.name, m.data[0]);
      return;
    case 0x000B:
    case 0x2001: c->Log('<', "%-25s  Version='%s'", m.name, Printable(m).c_str()); return;
    case 0x0014:
    case 0x2003: c->Log('<', "%-25s  DeviceID='%s'", m.name, Printable(m).c_str()); return;
    case 0x2004:
      if (Short(c, m, 1)) return;
      if (m.data[0] == 0) {
        if (!Short(c, m, 13))
          c->Log('<', "%-25s  GPRS RSSI=%d", m.name, static_cast<int32_t>(Get32(m.data + 9)));
      } else if (m.data[0] == 1) {
        c->Log('<', "%-25s  LAN", m.name);
      } else {
        c->Log('<', "%-25s", m.name);
      }
      return;
    case 0x2006: c->Log('<', "%-25s  Account='%s'", m.name, Printable(m).c_str()); return;
    case 0x2008: c->Log('<', "%-25s", m.name); return;
    case 0x7FFF:
      if (!Short(c, m, 2))
        c->Log('<', "%-25s  unknownRequestCommand=0x%04X", m.name, Get16(m.data));
      return;
    default: {
      c->Log('<', "%-25s  NOT SUPPORTED!", m.name);
      uint8_t code[2];
      Put16(code, m.code);
      c->Send(0x7FFF, code, 2, true);
      return;
    }
  }
}

}  // namespace vhost
