// The module's counts, and streams that carry an interface to another thread.
#include "platform/com/unknown.h"

#include <new>

namespace vauto {

// Keeps one set of counts per linked module and passes an interface between threads by parking one
// counted reference in a heap-allocated, single-use stream.
ServerCounts& ModuleCounts() {
  static ServerCounts counts;
  return counts;
}

class InterfaceStream {
 public:
  explicit InterfaceStream(IUnknown* held) : held_(held) {}
  IUnknown* held_;  // one reference
};

HRESULT MarshalInterThread(const IID& iid, IUnknown* object, InterfaceStream** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (object == nullptr) return E_INVALIDARG;
  void* p = nullptr;
  HRESULT hr = object->QueryInterface(iid, &p);
  if (Failed(hr)) return hr;
  *out = new (std::nothrow) InterfaceStream(static_cast<IUnknown*>(p));
  if (*out == nullptr) {
    // The query's reference found no stream to own it; unreturned, it would keep the object alive
    // forever.
    static_cast<IUnknown*>(p)->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT UnmarshalFromStream(InterfaceStream* stream, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (stream == nullptr) return E_INVALIDARG;
  HRESULT hr = stream->held_->QueryInterface(iid, out);
  // Released only after the query took its own reference, so the object cannot reach zero in
  // between.
  stream->held_->Release();
  delete stream;
  return hr;
}

}  // namespace vauto
