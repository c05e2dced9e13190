// Ports of the communications library: the handle, its callbacks and the library's operations.
#include "host/links/vport.h"

#include <mutex>

namespace vhost {

namespace {

constexpr int kWait = 1000;  // ms, for the library's waits 0x202011..0x202013 after every open

thread_local const Vport* SlotOf = nullptr;  // the port whose slot this thread runs

}  // namespace

// The slot of the port given as the callback's context (none without one), counted while it runs.
template <void (Vport::*Slot)()>
void CallSlot(void* context) {
  if (context == nullptr) return;
  auto* port = static_cast<Vport*>(context);
  {
    std::lock_guard<std::mutex> count(port->slots_lock_);
    ++port->slots_running_;
  }
  const Vport* outer = SlotOf;
  SlotOf = port;
  (port->*Slot)();
  SlotOf = outer;
  // Signalled under the lock: its release is the last touch of the port, which a waiter may then
  // free.
  std::lock_guard<std::mutex> count(port->slots_lock_);
  if (--port->slots_running_ == 0) port->slots_ended_.notify_all();
}

Vport::Vport() = default;

Vport::~Vport() {
  if (handle >= 0) Vclose();
  WaitForSlots();
}

void Vport::WaitForSlots() {
  if (SlotOf == this) return;
  std::unique_lock<std::mutex> count(slots_lock_);
  slots_ended_.wait(count, [this] { return slots_running_ == 0; });
}

int Vport::_internal_vopen(const char* link) {
  return PortLibraryCall([&] { return OpenHandle(link); });
}

int Vport::OpenHandle(const char* link) {
  if (handle >= 0) return 0;
  int h = ::Vopen(link);
  if (h >= 0) {
    handle = h;
    HandleOpened(h);
    _initport();
  }
  return h;
}

void Vport::_initport() {
  static constexpr VEventProc kCallbacks[] = {_connect_cb, _canread_cb, _canwrite_cb, _disconnect_cb,
                                              _error_cb,   _nonstd_cb,  _protocol_cb};
  int h = handle;
  for (int i = 0; i < 7; ++i) ::Vsetevent(h, 1 << i, kCallbacks[i], this);
  ::Vctl(h, kVCtlGuardTime, kWait);
  ::Vctl(h, kVCtlWriteWait, kWait);
  ::Vctl(h, kVCtlAnswerWait, kWait);
}

int Vport::Vclose() {
  int h = handle.exchange(-1);
  int result = PortLibraryCall([&] { return ::Vclose(h); });
  WaitForSlots();
  return result;
}

int Vport::Vread(void* buffer, int size) {
  return PortLibraryCall([&] { return ::Vread(handle, buffer, size); });
}

int Vport::Vwrite(const void* buffer, int length) {
  return PortLibraryCall([&] { return ::Vwrite(handle, buffer, length); });
}

int Vport::Vgetpar(const char* name, char* value) {
  return PortLibraryCall([&] { return ::Vgetpar(handle, name, value); });
}

int Vport::Vctl(int code, int value) {
  return PortLibraryCall([&] { return ::Vctl(handle, code, value); });
}

int Vport::Vstat(int code) {
  return PortLibraryCall([&] { return ::Vstat(handle, code); });
}

int Vport::Verror(char* text) {
  return PortLibraryCall([&] { return ::Verror(handle, text); }, text);
}

void Vport::_connect_cb(int, void* context) { CallSlot<&Vport::OnCONNECT>(context); }
void Vport::_canread_cb(int, void* context) { CallSlot<&Vport::OnCANREAD>(context); }
void Vport::_canwrite_cb(int, void* context) { CallSlot<&Vport::OnCANWRITE>(context); }
void Vport::_disconnect_cb(int, void* context) { CallSlot<&Vport::OnDISCONNECT>(context); }
void Vport::_error_cb(int, void* context) { CallSlot<&Vport::OnERROR>(context); }
void Vport::_nonstd_cb(int, void* context) { CallSlot<&Vport::OnNONSTD>(context); }
void Vport::_protocol_cb(int, void* context) { CallSlot<&Vport::OnPROTOCOL>(context); }

}  // namespace vhost
