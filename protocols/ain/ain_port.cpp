// `ain`: the port's event slots (frame assembly on the communications library's thread), the
// send buffer and packets of the answers, and the traces.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/memory/heap.h"
#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/ain/ain.h"

using namespace vhost;

namespace vain {

namespace {
// Connects the port to the emulator. OnCANREAD gathers received bytes in rx_ and posts each frame
// whose CRC holds to the queue, so no answer is built inside the callback. The answering side
// appends through Send and Send0, which count bytes and report an overflow, and Say writes one
// packet through Vwrite. The destructor ends the polls, then the port, then the database.
uint32_t SystemClock() { return static_cast<uint32_t>(std::time(nullptr)); }
}  // namespace

// An atomic pointer, so the time source can be exchanged while other threads read it.
std::atomic<uint32_t (*)()> Clock{SystemClock};

}  // namespace vain

ain::ain(_task* console) {
  task = console;
  link = vain::kDefaultLink;
}

ain::~ain() {
  StopPolls();
  // The slots go with this object: no callback may run after here.
  Sclose();
  db.Close();
}

void ain::StopPolls() {
  // The flag is up before the first wait; the joins make sure that no poll thread outlives its
  // meter.
  stopping = true;
  for (auto& m : meters) {
    if (m->poller.joinable()) m->poller.join();
  }
}

void ain::LogSIM(int level, const char* format, ...) {
  char text[1024] = "[AINSIM] ";
  size_t n = std::strlen(text);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + n, sizeof text - n, format, ap);
  va_end(ap);
  Log(level, text);
}

void ain::Print(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (task != nullptr) CCprintf(task, "%04d %s", static_cast<int>(vcommon::TickCount() % 10000), text);
}

int ain::Send(const void* bytes, int n) {
  int r = tx_.Send(bytes, n);
  if (r > 0) {
    // Counts bytes as they are appended, so it includes data that Keep cuts away later and leaves
    // out the CRC.
    counter_out += r;
  } else if (n > 0 && !overflow_told_) {
    overflow_told_ = true;
    Print("\nSendBuf[%d] overflow!!\n", vain::AinSender::kBufferSize);
  }
  return r;
}

int ain::Send(uint8_t byte) { return Send(&byte, 1); }

int ain::Send0(int n) {
  int r = tx_.Send0(n);
  if (r > 0) {
    counter_out += r;
  } else if (n > 0 && !overflow_told_) {
    overflow_told_ = true;
    Print("\nSendBuf[%d] overflow!!\n", vain::AinSender::kBufferSize);
  }
  return r;
}

int ain::Say() {
  std::string trace;
  int r = tx_.Say(seq_, [this](const uint8_t* frame, int n) { return Vwrite(frame, n); }, &trace);
  Print("%s\n", trace.c_str());
  // Allows the overflow message again: it comes once per answer, not for each append that fails.
  overflow_told_ = false;
  return r;
}

void ain::OnCONNECT() {
  uint32_t now = vain::Now();
  connect_time = now;
  connect_time2 = now;
  counter_in = 0;
  counter_out = 0;
  Print("data  OnCONNECT()\n");
  // Half a frame from the last connection must not run together with the first bytes of the new
  // one.
  rx_.Clear();
  PostEvent(KX_CONNECT);
}

void ain::OnCANREAD() {
  uint8_t frame[vain::FrameAssembler::kSize];
  while (Vstat(kVStatPending) > 0) {
    int n = Vread(rx_.Free(), static_cast<int>(rx_.Room()));
    if (n <= 0) break;
    counter_in += n;
    rx_.Added(static_cast<size_t>(n));
    bool crc_ok = false;
    // All complete frames are taken before the next read. What stays is an incomplete frame of at
    // most 261 bytes, so Room() is never 0 at the read.
    for (int len = rx_.Next(frame, &crc_ok); len > 0; len = rx_.Next(frame, &crc_ok)) {
      Print("<<< %s\n", vain::FrameTrace(frame, static_cast<size_t>(len)).c_str());
      if (crc_ok) {
        queue.Post(KX_CANREAD, reinterpret_cast<uintptr_t>(static_cast<Sport*>(this)), nullptr, frame, len);
      } else {
        Print("checksum error!\n");
      }
    }
  }
}

void ain::OnDISCONNECT() {
  Print("data  OnDISCONNECT()\n");
  ClosePort();
  port_state = kClosed;
  PostEvent(KX_DISCONNECT);
}

void ain::OnERROR() {
  char text[kVTextMax + 1] = "";
  Verror(text);
  Print("data  OnERROR() %s\n", text);
  // PostError takes the text again from the handle, so the handle closes after it.
  PostError();
  ClosePort();
}

void ain::OnNONSTD() {
  char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
  Vgetpar("NONSTD", name);
  Vgetpar(name, value);
  Print("data  OnNONSTD() %s=%s\n", name, value);
  PostNonstd();
}
