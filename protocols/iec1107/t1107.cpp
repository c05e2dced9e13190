// The port of service 1107: its event slots on the communications library's thread.
#include "protocols/iec1107/t1107.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/memory/heap.h"
#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"

using namespace vcommon;
using namespace vhost;

namespace iec1107 {

// Ties the meter's protocol to a communications port. OnCANREAD reads into the meter's receive
// buffer and calls Received, whose answers go out through Write within the same call. Connections,
// disconnections and errors are posted to the queue, where the service task takes them and decides
// about closing and reopening; port_state and the byte counters are atomic because both sides use
// them.
t1107::t1107(_task* task, std::vector<std::string> lines)
    : ReadoutMeter(std::move(lines)), console_task_(task) {
  this->task = task;
}

t1107::~t1107() { ClosePort(); }

void t1107::Print(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  CCputs(console_task_, text);
}

void t1107::OnCONNECT() {
  connect_tick = TaskClock.load()();
  in = 0;
  Print("data  OnCONNECT()\n");
  // Clears what an earlier connection left, such as half a sign-on or a wait for the
  // acknowledgement, and sets the sent count back to 0.
  Reset();
  PostEvent(KX_CONNECT);
}

void t1107::OnCANREAD() {
  for (;;) {
    // The room is at least one byte on every pass, because Received empties a buffer that has
    // filled up.
    int n = Vread(ReceiveTail(), static_cast<int>(ReceiveRoom()));
    if (n <= 0) return;
    in.fetch_add(static_cast<uint32_t>(n));
    Received(static_cast<size_t>(n));
  }
}

void t1107::OnDISCONNECT() {
  Print("data  OnDISCONNECT()\n");
  ClosePort();
  // Set before the event is posted, so that the task, on taking it, finds the port closed and can
  // open it again.
  port_state = kPortClosed;
  PostEvent(KX_DISCONNECT);
}

void t1107::OnERROR() {
  char text[256] = "";
  Verror(text);
  Print("data  OnERROR() %s\n", text);
  ClosePort();
  // The text goes into a heap block because the array ends with this call. If Post refuses the
  // block, it is freed here.
  auto* block = static_cast<char*>(_Malloc_dbg(256, __FILE__, __LINE__));
  if (block == nullptr) return;
  std::memcpy(block, text, sizeof text);
  if (!queue.Post(KX_ERROR, reinterpret_cast<uintptr_t>(this), block, nullptr, 0)) Free(block);
}

void t1107::OnNONSTD() {
  char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
  if (Vgetpar("NONSTD", name) < 1 || name[0] == '\0') return;
  if (Vgetpar(name, value) < 1) value[0] = '\0';
  Print("data  OnNONSTD() %s=%s\n", name, value);
  PostNonstd();
}

void t1107::Write(const uint8_t* bytes, size_t n) {
  // The library takes what fits its output buffer within its write wait; the rest follows.
  size_t done = 0;
  while (done < n) {
    int w = Vwrite(bytes + done, static_cast<int>(n - done));
    if (w <= 0) {
      Print("data  Vwrite() failed [%d] after %zu of %zu bytes\n", w, done, n);
      return;
    }
    done += static_cast<size_t>(w);
  }
}

void t1107::Overflow() { Print("data  sign-on without its end in %zu bytes: dropped\n", kReceiveSize); }

}  // namespace iec1107
