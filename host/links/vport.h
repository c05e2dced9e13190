// `Vport`: one handle of the communications library (platform/comm/comm.h) with its events
// turned into virtual calls. The library calls the seven event callbacks on its own thread per
// handle, so the slots of a port class run there, not on the service's thread: derived classes
// hand what they receive to their service through a queue.
//
// The slots are empty here; a class that does not override one leaves that event to the library
// (data stays buffered there). The library is loaded at the first call: when it cannot be, the
// call gives -20105 instead of throwing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/comm/comm.h"

namespace vhost {

// A port operation failed inside the library, or the library could not be loaded.
inline constexpr int kPortOpenFault = -20105;

class Vport {
 public:
  Vport();
  virtual ~Vport();  // closes an open handle
  Vport(const Vport&) = delete;
  Vport& operator=(const Vport&) = delete;

  // Opens `link` when the port is closed: the handle (>= 1), or the library's negative error;
  // 0 when the port is open already. An open handle gets the event callbacks (_initport).
  virtual int _internal_vopen(const char* link);
  // Registers one callback per event kind (masks 1 to 64, in that order) with this object as
  // context, then sets the library's waits 0x202011, 0x202012, 0x202013 to 1000.
  void _initport();

  // Closes the handle (the library's result; no callback of it runs afterwards); handle -1.
  int Vclose();
  // Returns once no slot of this port runs on another thread. A slot that closed the handle
  // itself may still be running after the library's close has returned: a port waits for it
  // before it goes away. Called from one of the port's own slots, it does not wait.
  void WaitForSlots();
  // The library's operations on the handle, their results unchanged.
  int Vread(void* buffer, int size);
  int Vwrite(const void* buffer, int length);
  int Vgetpar(const char* name, char* value);
  int Vctl(int code, int value);
  int Vstat(int code);
  int Verror(char* text);

  // The callbacks handed to the library, one per event kind: the slot of the port given as
  // context.
  static void _connect_cb(int handle, void* context);
  static void _canread_cb(int handle, void* context);
  static void _canwrite_cb(int handle, void* context);
  static void _disconnect_cb(int handle, void* context);
  static void _error_cb(int handle, void* context);
  static void _nonstd_cb(int handle, void* context);
  static void _protocol_cb(int handle, void* context);

  virtual void OnCONNECT() {}
  virtual void OnCANREAD() {}
  virtual void OnCANWRITE() {}
  virtual void OnDISCONNECT() {}
  virtual void OnERROR() {}
  virtual void OnNONSTD() {}
  virtual void OnPROTOCOL() {}

  std::atomic<int> handle{-1};  // -1: closed

 protected:
  // The library's open and _initport, letting a load failure (vcomm::LoadError) through.
  int OpenHandle(const char* link);
  // Called with a new handle before its callbacks are registered: the slots may run from then on.
  virtual void HandleOpened(int /*h*/) {}

 private:
  template <void (Vport::*Slot)()>
  friend void CallSlot(void* context);

  std::mutex slots_lock_;
  std::condition_variable slots_ended_;
  int slots_running_ = 0;
};

// Calls a library operation; a library that cannot be loaded gives kPortOpenFault (and its reason
// into `text` when given, at most 255 characters).
template <class Call>
int PortLibraryCall(Call call, char* text = nullptr) {
  try {
    return call();
  } catch (const vcomm::LoadError& e) {
    if (text != nullptr) std::snprintf(text, kVTextMax + 1, "%s", e.what());
    return kPortOpenFault;
  }
}

}  // namespace vhost
