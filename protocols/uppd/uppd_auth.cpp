// The handshake and the handling of received messages. Every field of a received message is
// checked against the message's length before it is read.
#include <cstring>
#include <string>

#include "common/codec/md5.h"
#include "protocols/uppd/uppd.h"

using namespace vcommon;

namespace vuppd {
namespace {

// HMAC-MD5 under K of the 8 big-endian bytes of id + 1.
void IdDigest(const unsigned char* key, uint64_t id, unsigned char* digest) {
  unsigned char bytes[8];
  uint64_t next = id + 1;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(next >> (56 - 8 * i));
  hmac_md5(bytes, 8, key, 16, digest);
}

bool SameDigest(const unsigned char* a, const unsigned char* b) {
  unsigned char diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void uppd::SetKey(const char* user, const char* password) {
  std::string input(user);
  input.push_back('\0');
  input.append(reinterpret_cast<const char*>(srv_chal_), kChallenge);
  input.append(reinterpret_cast<const char*>(clnt_chal_), kChallenge);
  input.append(password);
  input.push_back('\0');
  md5(input.data(), static_cast<int32_t>(input.size()), new_key_);
  std::memset(input.data(), 0, input.size());
}

void uppd::HandleMessage(_data* m) {
  PrintMsg(m, "RECV");
  const unsigned char* b = DatBytes(m);
  uint32_t n = m->length;
  uint32_t type = n >= 4 ? GetDW2(b) : 0;
  switch (type) {
    case kStdDataQuery:
      if (server_ && !authenticated_) print("ERR: not authenticated\n");
      break;
    case kStdData:
      if (server_ && !authenticated_) {
        print("ERR: not authenticated\n");
      } else {
        ParserStdData(b + 4, n - 4);
      }
      break;
    case GEN_DTYPE_AUTHSRVINFO:
      if (!server_) {
        OnSrvInfo(b, n);
      } else {
        print("Unsupported type %d\n", static_cast<int>(type));
      }
      break;
    case GEN_DTYPE_AUTHCLNTREQ:
      if (server_) {
        OnClntReq(b, n);
      } else {
        print("Unsupported type %d\n", static_cast<int>(type));
      }
      break;
    case GEN_DTYPE_AUTHSRVRESP:
      if (!server_) {
        OnSrvResp(b, n);
      } else {
        print("Unsupported type %d\n", static_cast<int>(type));
      }
      break;
    default:
      print("Unsupported type %d\n", static_cast<int>(type));
      break;
  }
  DatFree(m, 1);
}

// Client: the server's id and challenge; the answer with the client's and the proof of K.
void uppd::OnSrvInfo(const unsigned char* m, uint32_t n) {
  if (n < 32 || GetDW2(m + 12) != static_cast<uint32_t>(kChallenge)) {
    print("ERR: GEN_DTYPE_AUTHSRVINFO bad length\n");
    state_ = kUppdRefused;
    return;
  }
  srv_id_ = GetDDW2(m + 4);
  std::memcpy(srv_chal_, m + 16, kChallenge);
  clnt_id_ = DrawId();
  DrawChallenge(clnt_chal_);
  SetKey(user_.c_str(), password_.c_str());
  unsigned char digest[16];
  IdDigest(new_key_, srv_id_, digest);
  _data* r = DatAlloc(static_cast<uint32_t>(64 + user_.size()));
  if (r == nullptr || AddDW2(r, GEN_DTYPE_AUTHCLNTREQ) < 0 ||
      AddDW2(r, static_cast<uint32_t>(user_.size() + 1)) < 0 || !Add(r, user_.c_str(), user_.size() + 1) ||
      !AddDDW2(r, clnt_id_) || AddDW2(r, kChallenge) < 0 || !Add(r, clnt_chal_, kChallenge) ||
      AddDW2(r, 16) < 0 || !Add(r, digest, 16) || !AddAdj(r)) {
    print("ERR: GEN_DTYPE_AUTHSRVINFO not enougt memory\n");
    DatFree(r, -1);
    return;
  }
  SendMessage(r);
}

// Server: the client's name, id, challenge and proof. The answer refuses (255) an unknown user,
// a wrong proof and any field that does not fit the message.
void uppd::OnClntReq(const unsigned char* m, uint32_t n) {
  authenticated_ = false;
  uint8_t status = 0;
  uint32_t name_len = n >= 8 ? GetDW2(m + 4) : 0;
  // type, name length, name, client id, challenge length, challenge, digest length, digest
  if (n < 8 || name_len < 1 || name_len > static_cast<uint32_t>(kNameMax + 1) || n < 56 + name_len ||
      m[8 + name_len - 1] != '\0' || std::strlen(reinterpret_cast<const char*>(m + 8)) != name_len - 1) {
    print("ERR: GEN_DTYPE_AUTHCLNTREQ bad length\n");
    SendSrvResp(255);
    return;
  }
  const char* name = reinterpret_cast<const char*>(m + 8);
  char password[kNameMax + 1] = "";
  if (!CheckUser(name, password)) {
    print("ERR: User %s not exist\n", name);
    status = 255;
  }
  password[kNameMax] = '\0';
  const unsigned char* p = m + 8 + name_len;
  clnt_id_ = GetDDW2(p);
  if (GetDW2(p + 8) != static_cast<uint32_t>(kChallenge)) {
    print("ERR: GEN_DTYPE_AUTHCLNTREQ bad challenge length\n");
    status = 255;
  }
  std::memcpy(clnt_chal_, p + 12, kChallenge);
  SetKey(name, password);
  std::memset(password, 0, sizeof password);
  if (GetDW2(p + 28) != 16) {
    print("ERR: GEN_DTYPE_AUTHCLNTREQ bad hk_len\n");
    status = 255;
  } else {
    unsigned char digest[16];
    IdDigest(new_key_, srv_id_, digest);
    if (!SameDigest(digest, p + 32)) {
      print("ERR: GEN_DTYPE_AUTHCLNTREQ bad hmac_md5 (probably, bad password)\n");
      status = 255;
    }
  }
  if (status == 0 && hold_logons_ && !admitted_) {
    held_ = true;
    held_tick_ = Now();
    return;
  }
  SendSrvResp(status);
}

void uppd::Admit() {
  if (!held_) return;
  held_ = false;
  admitted_ = true;
  logon_tick_ = last_rx_tick_ = Now();
  SendSrvResp(0);
}

void uppd::SendSrvResp(uint8_t status) {
  _data* r = DatAllocFnk(32, cbf1, this);
  bool ok = r != nullptr && AddDW2(r, GEN_DTYPE_AUTHSRVRESP) >= 0 && AddChar(r, status);
  if (ok && status == 0) {
    unsigned char digest[16];
    IdDigest(new_key_, clnt_id_, digest);
    ok = AddDW2(r, 16) >= 0 && Add(r, digest, 16);
  }
  if (!ok || !AddAdj(r)) {
    print("ERR: GEN_DTYPE_AUTHSRVRESP not enougt memory\n");
    if (r != nullptr) r->callback = nullptr;
    DatFree(r, -1);
    return;
  }
  SendMessage(r);
}

// The server's answer has been delivered (its last fragment acknowledged): an accepting answer
// switches the session key to K and lets the peer's data in; a refusing one ends the connection
// with the key still zero.
int uppd::cbf1(_data* message) {
  if (message->status != 0) return 0;  // dropped, not delivered
  auto* c = static_cast<uppd*>(message->context);
  if (message->length >= 5 && DatBytes(message)[4] == 0) {
    c->ChangeKey();
    c->authenticated_ = true;
  } else {
    c->Shut();
  }
  return 0;
}

// Client: the server's verdict and its proof of K.
void uppd::OnSrvResp(const unsigned char* m, uint32_t n) {
  if (n < 5) {
    print("ERR: GEN_DTYPE_AUTHSRVRESP bad length\n");
    state_ = kUppdRefused;
    return;
  }
  if (m[4] != 0) {
    print("ERR: GEN_DTYPE_AUTHSRVRESP stat=0x%02X, bad User/Password?\n", m[4]);
    state_ = kUppdRefused;
    return;
  }
  if (n < 25 || GetDW2(m + 5) != 16) {
    print("ERR: GEN_DTYPE_AUTHSRVRESP bad hk_len\n");
    state_ = kUppdRefused;
    return;
  }
  unsigned char digest[16];
  IdDigest(new_key_, clnt_id_, digest);
  if (!SameDigest(digest, m + 9)) {
    print("ERR: GEN_DTYPE_AUTHSRVRESP bad hmac_md5\n");
    state_ = kUppdRefused;
    return;
  }
  ChangeKey();
  print("---- CLIENT: LINKED\n");
  state_ = kUppdLinked;
}

}  // namespace vuppd
