// A reader's connection: its slots (connection, frame assembly with the CRC check, error,
// parameter change, disconnection), which post to the service's queue; the answer's send; and
// the console and log texts of the service.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/epqs/epqs.h"

using namespace vhost;

namespace vepqs {

std::atomic<uint32_t (*)()> Clock{[] { return static_cast<uint32_t>(std::time(nullptr)); }};

void Service::LogEPQS(int level, const char* format, ...) {
  char text[1024];
  int n = std::snprintf(text, sizeof text, "[NPort#%d] ", port);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
  va_end(ap);
  Log(level, text);
}

Meter* Service::Find(int32_t serial) {
  for (auto& m : settings.meters) {
    if (m->serial == serial) return m.get();
  }
  return nullptr;
}

void epqs::Print(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  CCputs(service != nullptr ? service->task : nullptr, text);
}

// Messages name their connection by its id: an object deleted while its messages wait cannot be
// mistaken for a new one at the same address.
void epqs::Post(uint32_t code, const void* data, int length) {
  if (service == nullptr) return;
  service->queue.Post(code, static_cast<uintptr_t>(conn_id), nullptr, data, length);
}

void epqs::OnCONNECT() {
  connect_time = Now();
  last_bytes = vcommon::TickCount();
  counter_out = 0;
  Print("data  OnCONNECT()\n");
  rx_.Clear();
  tx_len_ = 0;
  Post(KX_CONNECT, nullptr, 0);
}

void epqs::OnCANREAD() {
  for (;;) {
    int sock = DataSocket();
    if (sock < 0 || RcPending(sock) <= 0) return;
    // A half frame that stalled, a short frame and a bad CRC are dropped without a trace.
    uint32_t tick = vcommon::TickCount();
    rx_.Expire(tick);
    int n = Vread(rx_.Tail(), static_cast<int>(rx_.Want()));
    if (n <= 0) return;
    last_bytes = tick;
    if (rx_.Added(static_cast<size_t>(n), tick) == FrameAssembler::kFrame) Post(KX_CANREAD, rx_.Frame(), rx_.FrameLength());
  }
}

void epqs::OnERROR() {
  char text[256];
  Verror(text);
  Print("data  OnERROR() %s\n", text);
  Vclose();
  if (service != nullptr) service->db.Close();
  Post(KX_ERROR, text, static_cast<int>(std::strlen(text)) + 1);
}

void epqs::OnDISCONNECT() {
  Print("data  OnDISCONNECT()\n");
  Vclose();
  state = 0;
  Post(KX_DISCONNECT, nullptr, 0);
}

void epqs::OnNONSTD() {
  char name[256] = "", value[256] = "";
  if (Vgetpar("NONSTD", name) != 1 || name[0] == 0) return;
  if (Vgetpar(name, value) != 1) value[0] = 0;
  char text[512];
  std::snprintf(text, sizeof text, "%s=%s", name, value);
  Print("data  OnNONSTD() %s\n", text);
  Post(KX_NONSTD, text, static_cast<int>(std::strlen(text)) + 1);
}

bool epqs::Append(const void* bytes, int n) {
  if (n < 0 || tx_len_ + n > kBufferSize - 2) return false;
  std::memcpy(tx_ + tx_len_, bytes, static_cast<size_t>(n));
  tx_len_ += n;
  return true;
}

uint8_t* epqs::Data(int n) {
  if (n < 0 || tx_len_ + n > kBufferSize - 2) return nullptr;
  uint8_t* at = tx_ + tx_len_;
  std::memset(at, 0, static_cast<size_t>(n));
  tx_len_ += n;
  return at;
}

int epqs::Say() {
  counter_out += tx_len_;
  tx_[0] = static_cast<uint8_t>(tx_len_ + 2);
  uint16_t crc = CRC_A001(tx_, static_cast<size_t>(tx_len_));
  tx_[tx_len_++] = static_cast<uint8_t>(crc);
  tx_[tx_len_++] = static_cast<uint8_t>(crc >> 8);
  int r = Vwrite(tx_, tx_len_);
  std::string trace = ">>>";
  char hex[4];
  for (int i = 0; i < tx_len_; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", tx_[i]);
    trace += hex;
  }
  Print("%s\n", trace.c_str());
  tx_len_ = 0;
  return r;
}

}  // namespace vepqs
