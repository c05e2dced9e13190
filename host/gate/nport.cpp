// The NPort emulator's client side (the emulated port's link, the AT modem of mode 3) and its
// line side (the allocated port), with their event slots. The client's slots run on the task
// thread, the port's on the communications library's thread; both send to the client through
// Send, which keeps the data socket from being closed under a sender.
#include "host/gate/nport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/memory/heap.h"
#include "host/gate/gate_dump.h"
#include "host/gate/gate_io.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int kSendWaitMs = 1000;  // longest wait for room in the client's socket

}  // namespace

void NPortLog(int n, int level, const char* fmt, ...) {
  char text[1024];
  int head = std::snprintf(text, sizeof text, "[NPort#%d] ", n);
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text + head, sizeof text - static_cast<size_t>(head), fmt, ap);
  va_end(ap);
  Log(level, text);
}

// ---- Client side ----------------------------------------------------------------------------

np_moxa::np_moxa(int mode_, int number_, _task* owner) : mode(mode_), number(number_), task(owner) {}

np_moxa::~np_moxa() {
  if (port != nullptr) port->moxa = nullptr;
  CloseLink();
}

void np_moxa::SetClient(np_port* p) {
  port = p;
  p->moxa = this;
}

void np_moxa::Print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  CCvprintf(task, fmt, ap);
  va_end(ap);
}

void np_moxa::Print(const char* prefix, const void* data, int length) {
  if (length <= 0) return;
  std::string dump;
  AppendDump(&dump, (std::string(prefix) + "   ").c_str(), data, static_cast<size_t>(length), DumpChars::kNPort);
  CCputs(task, dump.c_str());
}

int np_moxa::Send(const void* data, int length) {
  if (client_state != kNpConnected) return -1;
  int done = 0;
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    int sock = DataSocket();
    if (sock < 0) return -1;
    const auto* p = static_cast<const char*>(data);
    uint64_t deadline = GateTick() + kSendWaitMs;
    while (done < length) {
      ssize_t n = ::send(sock, p + done, static_cast<size_t>(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      uint64_t now = GateTick();
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || now >= deadline) break;
      pollfd w{sock, POLLOUT, 0};
      ::poll(&w, 1, static_cast<int>(deadline - now));
    }
  }
  sent += static_cast<uint32_t>(done);
  Print("data>", data, done);
  return done;
}

void np_moxa::Disconnect() {
  client_state = kNpDisconnecting;
  Vctl(V_DISCONNECT, 0);
}

void np_moxa::CloseLink() {
  std::lock_guard<std::mutex> guard(send_lock_);
  Vclose();
  if (brother != nullptr) {
    // The driver's control connection ends with the data connection, and the control port
    // opens again with the data port.
    brother->Vclose();
    brother->que.Clear();
  }
}

void np_moxa::Consume(int n) {
  std::memmove(buffer_, buffer_ + n, static_cast<size_t>(count_ - n));
  count_ -= n;
}

void np_moxa::OnCONNECT() {
  uint64_t now = GateTick();
  connect_ms = now;
  data_ms = now;
  received = 0;
  sent = 0;
  count_ = 0;
  escape_.Reset(now);
  data_mode = mode == 3 ? 0 : 1;
  Vconn::OnCONNECT();
}

void np_moxa::CheckEscape() {
  if (mode != 3 || data_mode != 1 || escape_.Held() == 0) return;
  std::string data;
  if (escape_.Escaped(GateTick(), &data)) {
    data_mode = 0;
    count_ = 0;
    Print("data  +++ command mode\n");
  } else if (!data.empty() && port->state == kNpPortConnected) {
    port->Vwrite(data.data(), static_cast<int>(data.size()));
  }
}

void np_moxa::OnCANREAD() {
  bool online = data_mode == 1;
  if (online && port->state != kNpPortConnected) {
    if (client_state != kNpDisconnecting) {
      waiting = true;  // the bytes wait in the socket until the port is up
      return;
    }
    // A client hung up before its port came gets none: what it sent goes, so that the end of its
    // connection is seen behind it.
    char dropped[kBuffer];
    Vread(dropped, sizeof dropped);
    return;
  }
  int n = Vread(buffer_ + count_, kBuffer - count_);
  if (n <= 0) return;
  uint64_t now = GateTick();
  Print("data<", buffer_ + count_, n);
  if (!online && echo) Send(buffer_ + count_, n);
  received += static_cast<uint32_t>(n);
  data_ms = now;
  count_ += n;
  if (online) {
    std::string data;
    if (mode == 3) {
      if (port->online_ms != escape_epoch_) {
        escape_epoch_ = port->online_ms;
        escape_.Reset(escape_epoch_);
      }
      escape_.Feed(buffer_, static_cast<size_t>(count_), now, &data);
    } else {
      data.assign(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(count_));
    }
    count_ = 0;
    if (!data.empty()) port->Vwrite(data.data(), static_cast<int>(data.size()));
    return;
  }
  std::string reply;
  int used;
  while (count_ > 0 && (used = Scan(reinterpret_cast<const char*>(buffer_), count_, &reply)) > 0) {
    if (!reply.empty()) Send(reply);
    Consume(used);
  }
  if (count_ == kBuffer) {
    // A command line longer than the buffer can never end: keep what may start the next one.
    int keep_from = count_;
    for (int i = count_ - 2; i > 0; --i) {
      if ((buffer_[i] == 'A' || buffer_[i] == 'a') && (buffer_[i + 1] == 'T' || buffer_[i + 1] == 't')) {
        keep_from = i;
        break;
      }
    }
    NPortLog(number, 1, "AT command line longer than %d bytes without an end of line: %d bytes dropped",
             kBuffer, keep_from);
    Consume(keep_from);
  }
}

void np_moxa::OnDISCONNECT() {
  CloseLink();
  client_state = kNpClosed;
  que.Post(KX_DISCONNECT, reinterpret_cast<uintptr_t>(self), nullptr, nullptr, 0);
}

void np_moxa::OnERROR() {
  auto* block = static_cast<char*>(_Malloc_dbg(256, __FILE__, __LINE__));
  char text[256] = "";
  Verror(text);
  Print("data  OnERROR() %s\n", text);
  CloseLink();
  port->ToDisconnect();
  if (block == nullptr) return;
  std::memcpy(block, text, sizeof text);
  PostBlock(KX_ERROR, block);
}

void np_moxa::OnNONSTD() {
  char name[256] = "", value[256] = "";
  if (Vgetpar("NONSTD", name) != 1 || name[0] == '\0') return;
  if (Vgetpar(name, value) != 1) value[0] = '\0';
  int s = port->state;
  if (s == kNpPortOpening || s == kNpPortConnected) {
    port->Vsetpar((std::string(name) + "=" + value).c_str());
    Print("data  OnNONSTD() %s\n", name);
  } else {
    Print("data  OnNONSTD() %s (ignored)\n", name);
  }
  auto* block = static_cast<char*>(_Malloc_dbg(512, __FILE__, __LINE__));
  if (block == nullptr) return;
  std::string text = std::string(name) + " = " + value;  // at most 255 + 3 + 255 bytes
  std::memcpy(block, text.c_str(), text.size() + 1);
  PostBlock(KX_NONSTD, block);
}

void np_moxa::OnCANWRITE() { writable = 1; }

int np_moxa::OnAT(const std::string& command) {
  switch (command[0]) {
    case 'E':
      echo = command == "E0" ? 0 : 1;
      break;
    case 'I':
      Send("\r\nVolmoraHost virtual modem\r\n");
      if (command == "I1") Send(ListVirtualNumbers(numbers));
      break;
    default:
      break;
  }
  return 1;
}

int np_moxa::OnATD(const std::string& dial) {
  uint64_t wanted = 0;
  for (char c : dial) {
    if (c >= '0' && c <= '9') wanted = std::min<uint64_t>(wanted * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
  }
  if (wanted >= numbers.size()) return 2;
  const mdef& m = numbers[wanted];
  if (port->SSopen(m.ModId, m.phone.c_str()) >= 0) return -1;  // "CONNECT" comes with the port
  char text[kVTextMax + 1] = "";
  port->Verror(text);
  Print("%s\n", text);
  return 3;
}

// ---- Line side ------------------------------------------------------------------------------

np_port::np_port(np_moxa* client, int mode_, _task* owner) : moxa(client), mode(mode_) { task = owner; }

np_port::~np_port() {
  Sclose();
  if (np_moxa* client = moxa) client->port = nullptr;
}

int np_port::SSopen(int modid, const char* phone) {
  // A port left failed by its last dial is closed before it opens again.
  if (state == kNpPortError) {
    Sclose();
    state = kNpPortClosed;
  }
  std::optional<ModemRecord> found = SeekModem(modid);
  if (!found) {
    // Nothing the core can allocate: Sopen reports "port not found" for it.
    found = ModemRecord{};
    found->ModId = modid;
    found->UsageType = 'T';
  }
  if (open_handle < 0) modem = found;
  state = kNpPortOpening;
  int r = Sopen(nullptr, phone, &*modem, 0);
  if (r < 0) state = kNpPortClosed;
  return r;
}

void np_port::ToDisconnect() {
  int s = state;
  // Only a port that is not closed meanwhile (by its own disconnect event) is hung up.
  if ((s == kNpPortOpening || s == kNpPortConnected || s == kNpPortError) &&
      state.compare_exchange_strong(s, kNpPortDisconnecting)) {
    Vctl(V_DISCONNECT, 0);
  }
}

void np_port::OnCONNECT() {
  np_moxa* client = moxa;
  if (client == nullptr) return;
  client->Print("port  OnCONNECT()\n");
  state = kNpPortConnected;
  if (mode == 3) {
    online_ms = GateTick();
    client->Send("\r\nCONNECT\r\n");
    client->data_mode = 1;
  }
}

void np_port::OnCANREAD() {
  char bytes[np_moxa::kBuffer];
  int n = Vread(bytes, sizeof bytes);
  np_moxa* client = moxa;
  if (n > 0 && client != nullptr) client->Send(bytes, n);
}

void np_port::OnDISCONNECT() {
  np_moxa* client = moxa;
  if (client != nullptr) client->Print("port  OnDISCONNECT()\n");
  Sclose();
  state = kNpPortClosed;
}

void np_port::OnERROR() {
  char text[kVTextMax + 1] = "";
  Verror(text);
  np_moxa* client = moxa;
  if (client != nullptr) client->Print("port  OnERROR() %s\n", text);
  state = kNpPortError;
  if (mode == 3 && client != nullptr) client->Send("\r\nERROR\r\n");
}

}  // namespace vhost
