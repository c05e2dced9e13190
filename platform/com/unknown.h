// The object model of the COM-like layer: interfaces asked for by identifier, reference counts,
// class factories, the counts by which a server module knows it may be unloaded, and a holder
// that releases what it holds.
//
// Threading rules of the layer (there are no apartments):
// - Any object may be called from any thread; an object that can be reached from two threads
//   guards its own state. Reference counts are atomic everywhere.
// - An interface handed to a server (a callback such as the real-time-data update event) may be
//   called from the server's own threads, also while the client is inside a call of that server;
//   the client's callback must therefore be safe to call from another thread and must not wait
//   for the thread that is calling the server.
// - Handing an interface to another thread goes through a stream (MarshalInterThread and
//   UnmarshalFromStream), as servers written for apartments do it: the stream holds a reference
//   until it is read, so the interface stays alive in between.
// - An object of another process (a local server) is reached through a proxy: the same rules,
//   with calls that may also fail with RPC_E_DISCONNECTED when the other process has gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vauto {

class IUnknown {
 public:
  // The interface `iid` of the object with a reference taken, or E_NOINTERFACE (*out null).
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  // Gives a reference back: the count left; the object goes at 0.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // A new object, asked for `iid`; with an outer object (aggregation) `iid` must be IUnknown.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  // Keeps the server (module or program) loaded while locked.
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr IID IID_IStream = GuidOf("{0000000C-0000-0000-C000-000000000046}");

// Holds one reference to an interface and gives it back when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller holds (QueryInterface, CreateInstance gave it).
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Takes a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand out a reference: the holder is emptied first.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Gives up the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// The interface `iid` (of type T) of an object, or an empty holder.
template <class T>
ComPtr<T> QueryAs(IUnknown* object, const IID& iid) {
  ComPtr<T> p;
  if (object) object->QueryInterface(iid, p.OutVoid());
  return p;
}

// The counts of a server: objects alive and locks held (LockServer). Its code may go when both
// are 0.
class ServerCounts {
 public:
  void ObjectMade() { objects_.fetch_add(1); }
  void ObjectGone() { objects_.fetch_sub(1); }
  void Lock(bool lock) { lock ? locks_.fetch_add(1) : locks_.fetch_sub(1); }
  long Objects() const { return objects_.load(); }
  long Locks() const { return locks_.load(); }
  // S_OK when nothing keeps the server, else S_FALSE.
  HRESULT CanUnloadNow() const { return objects_.load() == 0 && locks_.load() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// The counts of the module this code is linked into: each server library links its own copy of
// the layer (and exports none of it), so each has counts of its own.
ServerCounts& ModuleCounts();

// A stream that carries one interface to another thread: it holds a reference until read.
class InterfaceStream;
// Puts `object`'s interface `iid` into a new stream (*out); E_NOINTERFACE when it has none.
HRESULT MarshalInterThread(const IID& iid, IUnknown* object, InterfaceStream** out);
// The interface `iid` out of the stream, which is released (read or not).
HRESULT UnmarshalFromStream(InterfaceStream* stream, const IID& iid, void** out);

}  // namespace vauto
