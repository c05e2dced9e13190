// Building blocks of server objects: an object that may be aggregated (its inner unknown is its
// identity and holds its count; its interfaces answer for the outer object when it has one), and
// the class factory of such an object with the server's counts.
#pragma once

#include <atomic>
#include <new>

#include "common/base/thread_log.h"
#include "platform/com/unknown.h"

namespace vauto {

class Aggregatable {
 public:
  // `outer` nullptr: not aggregated (the object answers for itself).
  explicit Aggregatable(IUnknown* outer) : outer_(outer ? outer : &inner_) {}
  virtual ~Aggregatable() = default;
  Aggregatable(const Aggregatable&) = delete;
  Aggregatable& operator=(const Aggregatable&) = delete;

  // The object's own answers (the inner unknown's): IUnknown gives the inner unknown.
  virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t NonDelegatingAddRef() { return ++refs_; }
  // The object goes when its count reaches 0.
  virtual uint32_t NonDelegatingRelease() {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  IUnknown* InnerUnknown() { return &inner_; }
  // Where the interfaces' QueryInterface, AddRef and Release go.
  IUnknown* Outer() const { return outer_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(Aggregatable* owner) : owner_(owner) {}
    HRESULT QueryInterface(const IID& iid, void** out) override { return owner_->NonDelegatingQueryInterface(iid, out); }
    uint32_t AddRef() override { return owner_->NonDelegatingAddRef(); }
    uint32_t Release() override { return owner_->NonDelegatingRelease(); }

   private:
    Aggregatable* owner_;
  };

  Inner inner_{this};
  std::atomic<uint32_t> refs_{0};
  IUnknown* outer_;
};

// The IUnknown methods of an interface of an Aggregatable object, forwarded to its outer object.
#define VAUTO_FORWARD_UNKNOWN()                                                                    \
  vauto::HRESULT QueryInterface(const vauto::IID& iid, void** out) override { return Outer()->QueryInterface(iid, out); } \
  uint32_t AddRef() override { return Outer()->AddRef(); }                                        \
  uint32_t Release() override { return Outer()->Release(); }

// The class factory of `Object` (made as `new Object(outer)`, an Aggregatable). With an outer
// object only IUnknown may be asked for; anything else gives `refused_aggregation`. `trace`
// names the factory in the debug output ("<trace>::CreateInstance"), or nullptr for none.
template <class Object>
class ClassFactoryOf final : public IClassFactory {
 public:
  ClassFactoryOf(ServerCounts* counts, HRESULT refused_aggregation, const char* trace = nullptr)
      : counts_(counts), refused_(refused_aggregation), trace_(trace) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    Trace("QueryInterface");
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override {
    Trace("AddRef");
    return ++refs_;
  }
  uint32_t Release() override {
    Trace("Release");
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    Trace("CreateInstance");
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr && !(iid == IID_IUnknown)) return refused_;
    auto* object = new (std::nothrow) Object(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    object->NonDelegatingAddRef();  // held while it is asked
    HRESULT hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();  // a failed query leaves no reference: the object goes
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    Trace("LockServer");
    counts_->Lock(lock);
    return S_OK;
  }

 private:
  void Trace(const char* method) const {
    if (trace_) vcommon::DebugMsg("%s::%s", trace_, method);
  }
  ServerCounts* counts_;
  HRESULT refused_;
  const char* trace_;
  std::atomic<uint32_t> refs_{0};
};

// What DllGetClassObject does for a library of one class: another class gives
// `other_class` (E_FAIL or CLASS_E_CLASSNOTAVAILABLE), an interface other than IUnknown or
// IClassFactory E_NOINTERFACE, else a new factory with one reference.
template <class Factory, class... Args>
HRESULT GetClassObjectOf(const CLSID& ours, const CLSID& clsid, const IID& iid, void** out, HRESULT other_class,
                         Args&&... args) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!(clsid == ours)) return other_class;
  if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
  auto* factory = new (std::nothrow) Factory(std::forward<Args>(args)...);
  if (factory == nullptr) return E_OUTOFMEMORY;
  factory->AddRef();
  *out = static_cast<IClassFactory*>(factory);
  return S_OK;
}

}  // namespace vauto
