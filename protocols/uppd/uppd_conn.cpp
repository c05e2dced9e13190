// The UPPD connection: start, the step, the link's events, the session reset and the traces.
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/os/ascii_text.h"
#include "protocols/uppd/uppd.h"

namespace vuppd {
namespace {

// The proxy's user id of SOCKS4 requests.
constexpr char kSocksUser[] = "QFWKZLURGIM";

void Fill(void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got <= 0) continue;  // interrupted: the pool is always there once the system runs
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace

uppd::uppd() {
  for (int i = 0; i < kChannels; ++i) {
    vs[i].Link2Mother(this, i);
    vr[i].Link2Mother(this, i);
  }
  uint32_t seed;
  Fill(&seed, sizeof seed);
  pad_random_.seed(seed);
}

uppd::~uppd() {
  Vclose();
  if (CCB() == &listeners_) SetCCB(nullptr);  // an owner's list takes the object out itself
  CloseCCB(&listeners_);
  for (int i = 0; i < kChannels; ++i) {
    vs[i].reset(-1);
    vr[i].reset(-1);
  }
  for (vuppd::que* q : {&tx_packets_, &rx_packets_, &rx_messages_, &tx_messages_}) q->Clear(-1);
}

uint64_t uppd::SilenceEnd() const {
  if (state_ == kUppdConstructed || state_ == kUppdDisconnected) return kNoLimit;
  if (state_ == kUppdStarted) return start_tick_ + kStartLimitMs;
  // A listening link past its start limit keeps listening without one; a held logon waits for
  // the owner.
  if (!HasPeer() || held_) return kNoLimit;
  return last_rx_tick_ + kSilenceLimitMs;
}

uint64_t uppd::LogonEnd() const {
  if (!server_ || state_ != kUppdConnected || authenticated_ || held_ || logon_limit_ms_ == 0) return kNoLimit;
  return logon_tick_ + logon_limit_ms_;
}

int uppd::DueMs() {
  if (shut_ || WorkPending()) return 0;
  uint64_t end = std::min(SilenceEnd(), LogonEnd());
  if (end == kNoLimit) return -1;
  // A limit ends the connection once more than its time has passed.
  uint64_t now = Now();
  return now > end ? 0 : static_cast<int>(std::min<uint64_t>(end - now + 1, INT_MAX));
}

uint64_t uppd::Now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t uppd::DrawId() {
  uint64_t id;
  Fill(&id, sizeof id);
  return id;
}

void uppd::DrawChallenge(unsigned char* challenge) { Fill(challenge, kChallenge); }

int uppd::Start(const char* host, int port, const char* user, const char* password) {
  proxy_type_ = -1;
  return Open(host, port, user, password);
}

int uppd::Open(const char* host, int port, const char* user, const char* password) {
  for (const char* text : {host, user, password}) {
    if (text == nullptr || std::strlen(text) > static_cast<size_t>(kNameMax)) {
      print("ERR: Start(): host, user name or password missing or longer than %d characters\n", kNameMax);
      return -1;
    }
  }
  bool listen = host[0] == '*';
  if (listen && CCB() == nullptr) {
    InitCCB(&listeners_, 1);
    SetCCB(&listeners_);
  }
  if (CCB() != nullptr && (!listen || port != port_ || host_ != host)) CloseCCB(&listeners_);
  if (!listen) SetCCB(nullptr);
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  server_ = listen;
  // Without a proxy the link goes to the host itself.
  const char* to = proxy_type_ >= 0 ? proxy_host_.c_str() : host;
  int to_port = proxy_type_ >= 0 ? proxy_port_ : port;
  char link[400];
  std::snprintf(link, sizeof link, "TRACE:\"%s\"/%s:%d/SOCKET:%s", "c:/uppd.log", "TCP", to_port, to);
  int result = Vopen(link);
  state_ = kUppdStarted;
  start_tick_ = last_rx_tick_ = Now();
  return result;
}

int uppd::Start(const char* host, int port, const char* user, const char* password, const char* proxy) {
  const char* slash = proxy != nullptr ? std::strchr(proxy, '/') : nullptr;
  const char* colon = slash != nullptr ? std::strrchr(slash, ':') : nullptr;
  if (slash == nullptr || colon == nullptr || colon == slash + 1 ||
      static_cast<size_t>(colon - slash - 1) > static_cast<size_t>(kNameMax)) {
    print("syntax error\n");
    return -1;
  }
  std::string type = vos::UpperAscii(std::string_view(proxy, static_cast<size_t>(slash - proxy)));
  int kind = type == "SOCKS4" ? 0 : type == "HTTPCONNECT" ? 1 : -1;
  if (kind < 0) {
    print("unsupported proxy type\n");
    return -1;
  }
  proxy_type_ = kind;
  proxy_host_.assign(slash + 1, colon);
  proxy_port_ = std::atoi(colon + 1);
  return Open(host, port, user, password);
}

void uppd::ChangeKey() { std::memcpy(key_, new_key_, sizeof key_); }

void uppd::SendMessage(_data* message) { tx_messages_.Add(message); }

bool uppd::WorkPending() const {
  if (stage_pos_ < stage_len_ || rx_packets_.Count() > 0 || rx_messages_.Count() > 0) return true;
  if (tx_messages_.Count() == 0) return false;
  for (const uap_vschan_t& c : vs) {
    if (c.GetState() == VSDEF) return true;
  }
  return false;
}

void uppd::Shut() {
  int s = DataSocket();
  if (s < 0) return;
  ::shutdown(s, SHUT_RDWR);
  shut_ = true;
}

void uppd::Process(int wait_ms) {
  if (shut_) {
    // Bytes the peer sent before the shutdown may still be counted as pending, but none can be
    // read any more: the link would never see its end, so it is reported here.
    shut_ = false;
    if (state_ != kUppdDisconnected) OnDISCONNECT();
    return;
  }
  Processing(WorkPending() ? 0 : wait_ms, 1);
  while (stage_pos_ < stage_len_) Frame();

  // What has come is handled before the time limits are looked at: an acknowledgement that
  // completes a logon, or a fragment, that waited here while the process was busy counts.
  bool handled = false;
  for (; _data* p = rx_packets_.Get(); handled = true) Dispatch(p);
  for (; _data* m = rx_messages_.Get(); handled = true) HandleMessage(m);
  // The peer waits while what it sent is handled (an import into a busy database can take long):
  // its silence counts from the end of that.
  if (handled) last_rx_tick_ = Now();

  // No time-out once the link has gone: the state must keep saying so, or its owner would never
  // see the disconnect.
  uint64_t now = Now();
  if (now > SilenceEnd()) {
    Shut();
    state_ = kUppdError;
    return;
  }
  if (now > LogonEnd()) {
    print("ERR: no logon within %llu ms of the connect\n", static_cast<unsigned long long>(logon_limit_ms_));
    Shut();
    state_ = kUppdError;
    return;
  }
  while (_data* m = tx_messages_.Get()) {
    uap_vschan_t* idle = nullptr;
    for (uap_vschan_t& c : vs) {
      if (c.GetState() == VSDEF) {
        idle = &c;
        break;
      }
    }
    if (idle == nullptr) {
      tx_messages_.PutBack(m);
      break;
    }
    PrintMsg(m, "SEND");
    idle->put_data(m);
  }
  CheckWrite();
}

void uppd::ResetSession() {
  for (int i = 0; i < kChannels; ++i) {
    vs[i].reset(-1);
    vr[i].reset(-1);
  }
  for (vuppd::que* q : {&tx_packets_, &rx_packets_, &rx_messages_, &tx_messages_}) q->Clear(-1);
  rcv_state_ = rcv_count_ = 0;
  stage_pos_ = stage_len_ = 0;
  write_done_ = 0;
  std::memset(key_, 0, sizeof key_);
  std::memset(new_key_, 0, sizeof new_key_);
  authenticated_ = false;
  held_ = admitted_ = false;
  shut_ = false;
}

void uppd::OnCONNECT() {
  char peer[64] = "";
  GetPeer(peer, nullptr, nullptr, nullptr);
  print("---- CONNECTED to %s\n", peer);
  last_rx_tick_ = logon_tick_ = Now();
  ResetSession();
  if (proxy_type_ >= 0) {
    int r = proxy_type_ == 0 ? VSOCKS4(1, port_, host_.c_str(), kSocksUser) : VHTTPCONNECT(port_, host_.c_str());
    if (r != 1) {
      print("---- ERROR: %s\n", error_text);
      state_ = kUppdError;
      return;
    }
  }
  state_ = kUppdConnected;
  if (!server_) return;  // the client waits for the server's first message
  srv_id_ = DrawId();
  DrawChallenge(srv_chal_);
  _data* m = DatAlloc(64);
  if (m == nullptr || AddDW2(m, GEN_DTYPE_AUTHSRVINFO) < 0 || !AddDDW2(m, srv_id_) ||
      AddDW2(m, kChallenge) < 0 || !Add(m, srv_chal_, kChallenge) || !AddAdj(m)) {
    print("ERR: GEN_DTYPE_AUTHSRVINFO not enougt memory\n");
    DatFree(m, -1);
    return;
  }
  SendMessage(m);
}

void uppd::OnDISCONNECT() {
  Vclose();
  print("---- DISCONNECTED\n");
  state_ = kUppdDisconnected;
}

void uppd::OnERROR() {
  char text[256];
  Verror(text);
  print("---- ERROR: %s\n", text);
  state_ = kUppdError;
}

void uppd::print(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fputs(text, stdout);
}

int uppd::CheckUser(const char*, char* password) {
  password[0] = '\0';
  return 1;
}

}  // namespace vuppd
