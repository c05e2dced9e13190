// The local server of the layer's tests, and a client of it.
//
//   echo_server                 serves the class {6E1B7C7A-0D0E-4C9B-9F4B-2B5D8C4E1A01}: objects
//                               with the members below; ends when its last object has gone (or
//                               after 60 seconds without any)
//   echo_server --client N MS   creates N objects of the class through activation, then waits
//                               in a call of one of them (Sleep) for MS milliseconds
//
// Members: Echo(x) gives x back; Swap(a, b) exchanges two variables; Caller gives the calling
// user's name; Serial the object's number; Pid the server's process id; Objects the number of
// objects alive; Child a new object; Sleep(ms) waits that long or until Wake; Sleeping the number
// of Sleep calls running; Wake ends them; Hold(callback) keeps a callback, Fire(text) calls its
// Notify(text).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/local_server.h"

namespace {

using vauto::Variant;

constexpr vauto::CLSID kEchoClass = vauto::GuidOf("{6E1B7C7A-0D0E-4C9B-9F4B-2B5D8C4E1A01}");

std::mutex g_mu;
std::condition_variable g_changed;
int g_objects = 0;
int g_made = 0;
int g_sleeping = 0;
int g_wakes = 0;  // Wake calls so far: a Sleep ends when this moves

class Echo : public vauto::AutomationObject {
 public:
  Echo() {
    std::lock_guard lock(g_mu);
    ++g_objects;
    serial_ = ++g_made;
  }
  ~Echo() override {
    {
      std::lock_guard lock(g_mu);
      --g_objects;
    }
    g_changed.notify_all();
  }

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Echo", "Swap", "Caller", "Pid", "Objects", "Child",
                                               "Sleep", "Sleeping", "Wake", "Hold", "Fire", "Serial"};
    return m;
  }
  Variant Call(const std::string& member, vauto::CallKind, const std::vector<Variant>& args) override {
    if (member == "Echo") return args.at(0);
    if (member == "Swap") {
      Variant* a = args.at(0).RefTarget();
      Variant* b = args.at(1).RefTarget();
      if (!a || !b) throw vauto::ComError(vauto::DISP_E_TYPEMISMATCH, "by reference");
      std::swap(*a, *b);
      return Variant();
    }
    if (member == "Caller") return Variant::Str(vauto::CallerName());
    if (member == "Serial") return Variant::I4(serial_);
    if (member == "Pid") return Variant::I4(getpid());
    if (member == "Objects") {
      std::lock_guard lock(g_mu);
      return Variant::I4(g_objects);
    }
    if (member == "Child") {
      auto* child = new Echo;
      return Variant::Object(vauto::SharedDispatch(child));
    }
    if (member == "Sleep") {
      std::unique_lock lock(g_mu);
      const int wakes = g_wakes;
      ++g_sleeping;
      g_changed.wait_for(lock, std::chrono::milliseconds(args.at(0).AsInt()), [&] { return g_wakes != wakes; });
      --g_sleeping;
      return Variant();
    }
    if (member == "Sleeping") {
      std::lock_guard lock(g_mu);
      return Variant::I4(g_sleeping);
    }
    if (member == "Wake") {
      {
        std::lock_guard lock(g_mu);
        ++g_wakes;
      }
      g_changed.notify_all();
      return Variant();
    }
    if (member == "Hold") {
      callback_ = args.at(0).Dispatch();
      return Variant();
    }
    vauto::Call(callback_, "Notify", {args.at(0)});  // Fire
    return Variant();
  }

 private:
  std::shared_ptr<vauto::IDispatch> callback_;
  int serial_ = 0;
};

class Factory final : public vauto::IClassFactory {
 public:
  vauto::HRESULT QueryInterface(const vauto::IID& iid, void** out) override {
    if (iid == vauto::IID_IUnknown || iid == vauto::IID_IClassFactory) {
      *out = static_cast<vauto::IClassFactory*>(this);
      return vauto::S_OK;
    }
    *out = nullptr;
    return vauto::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  vauto::HRESULT CreateInstance(vauto::IUnknown* outer, const vauto::IID& iid, void** out) override {
    if (outer) return vauto::CLASS_E_NOAGGREGATION;
    auto* echo = new Echo;
    echo->AddRef();
    vauto::HRESULT hr = echo->QueryInterface(iid, out);
    echo->Release();
    return hr;
  }
  vauto::HRESULT LockServer(bool) override { return vauto::S_OK; }
};

int Serve() {
  static Factory factory;  // connections hold it until the process ends
  uint32_t cookie = 0;
  vauto::HRESULT hr = vauto::CoRegisterClassObject(kEchoClass, &factory, vauto::CLSCTX_LOCAL_SERVER, 1, &cookie);
  if (hr != vauto::S_OK) {
    std::fprintf(stderr, "echo_server: %s\n", vauto::DescribeResult(hr).c_str());
    return 1;
  }
  {
    std::unique_lock lock(g_mu);
    g_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_made > 0 && g_objects == 0; });
  }
  vauto::CoRevokeClassObject(cookie);
  return 0;
}

int Client(int count, int ms) {
  vauto::ComPtr<vauto::IClassFactory> factory;
  if (vauto::CoGetClassObject(kEchoClass, vauto::CLSCTX_LOCAL_SERVER, vauto::IID_IClassFactory, factory.OutVoid()) !=
      vauto::S_OK) {
    return 1;
  }
  std::vector<vauto::ComPtr<vauto::IDispatchObject>> held(static_cast<size_t>(count));
  for (auto& h : held) {
    if (factory->CreateInstance(nullptr, vauto::IID_IDispatch, h.OutVoid()) != vauto::S_OK) return 1;
  }
  std::printf("holding %d\n", count);
  std::fflush(stdout);
  vauto::Call(vauto::SharedDispatch(held[0].Get()), "Sleep", {Variant::I4(ms)});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--client") return Client(std::atoi(argv[2]), std::atoi(argv[3]));
  return Serve();
}
