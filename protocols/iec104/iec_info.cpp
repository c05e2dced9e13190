// `IECinfo`: the port's event slots, the frame layer's transport over the port, the traces and
// the work window.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/memory/heap.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/iec104/iec_station.h"
#include "protocols/iec104/trace.h"

using namespace vhost;

namespace iec104 {

const char* LinkStateText(int state) {
  switch (state) {
    case kConnecting: return "CONNECTING";
    case kConnected: return "CONNECTED";
    case kDisconnecting: return "DISCONNECTING";
    default: return "DISCONNECTED";
  }
}

int QueueAnswer(IECinfo* s, frm* f, int n) {
  int r = s->SendI(f, n);
  // While frames are in flight the acknowledgement wakes the station anyway: frames queued in
  // the meantime leave together, a window's worth per write.
  if (s->NS.load() == s->ACK.load() || s->queued.load() >= s->settings.k) s->ChkWrite();
  return r;
}

}  // namespace iec104

IECinfo::IECinfo(_task* owner) : FrameLink(iec104::Side::kControlled) {
  task = owner;
  data_path = vcore::DataPath();
  errors.SetName(owner != nullptr && owner->name != nullptr ? owner->name : "IEC");
}

IECinfo::~IECinfo() {
  // The slots go with this object: no callback may run after here.
  Sclose();
  ClearTransmit();
}

int IECinfo::IsWorktime(int minute) const { return minute >= work_start && minute < work_end ? 1 : 0; }

int IECinfo::IsWorktime() const {
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return IsWorktime(tm.tm_hour * 60 + tm.tm_min);
}

namespace {

// The trace line of a format: "[hh:mm:ss.mmm] text" to the task's console and, with WriteLog, to
// the per-day file. The text without the time prefix.
__attribute__((format(printf, 2, 0))) std::string Trace(IECinfo* s, const char* format, va_list ap) {
  char text[1025];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line = iec104::TimePrefix() + text;
  if (s->task != nullptr) CCprintf(s->task, "%s\n", line.c_str());
  if (s->WriteLog.load() != 0 && s->task != nullptr) iec104::AppendDayLog(s->data_path, s->task->name, text);
  return text;
}

}  // namespace

void IECinfo::Print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Trace(this, format, ap);
  va_end(ap);
}

void IECinfo::Error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = Trace(this, format, ap);
  va_end(ap);
  errors.Error(text);
}

void IECinfo::OnBadFrame(int length) {
  Error("*** Frame with L=%d dropped: too short for its control octets", length);
}

void IECinfo::OnLinkFault(const std::string& text) {
  Error("%s", text.c_str());
  Vctl(V_DISCONNECT, 0);
}

void IECinfo::Print(const char* direction, const iec104::frm* f) {
  Print("%s", iec104::FormatFrame(direction, f->b, f->Size()).c_str());
}

void IECinfo::TraceFrame(const char* direction, const uint8_t* apdu, int size) {
  Print("%s", iec104::FormatFrame(direction, apdu, size).c_str());
}

int IECinfo::RawPending() { return Vstat(kVStatPending); }
int IECinfo::RawRead(void* buffer, int size) { return Vread(buffer, size); }
int IECinfo::RawWrite(const void* data, int length) { return Vwrite(data, length); }

void IECinfo::OnIFrame(const uint8_t* apdu, int size) {
  queue.Post(KX_CANREAD, reinterpret_cast<uintptr_t>(static_cast<Sport*>(this)), nullptr, apdu, size);
}

// The peer's acknowledgement or the link's can-write: the waiting frames leave at once, from
// this thread; the station's thread is woken only when the frames could not go.
void IECinfo::OnWindowOpen() {
  if (queued.load() == 0) return;
  ChkWrite();
  if (queued.load() > 0 && can_write.load() != 0 && IsCanWrite() && !wake_posted_.exchange(true)) {
    PostEvent(KX_STILLREAD);
  }
}

void IECinfo::OnCONNECT() {
  // The frame state of the new connection is set before its first bytes are parsed. Mode 0
  // starts data transfer itself (it sends STARTDT act); in mode 1 the master starts it, and no
  // value leaves before.
  ResetFrameState();
  data_transfer = mode == 0 ? 1 : 0;
  PostEvent(KX_CONNECT);
}

void IECinfo::OnCANREAD() { ParseInput(); }

void IECinfo::OnCANWRITE() {
  can_write = 1;
  OnWindowOpen();
}

void IECinfo::OnDISCONNECT() {
  can_write = 0;
  PostEvent(KX_DISCONNECT);
}

void IECinfo::OnERROR() {
  can_write = 0;
  PostError();
}

void IECinfo::OnNONSTD() {
  char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
  Vgetpar("NONSTD", name);
  Vgetpar(name, value);
  Print("*** NONSTD : %s = %s", name, value);
}
