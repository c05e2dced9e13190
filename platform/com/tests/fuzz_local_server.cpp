// Fuzz target: the messages of a local server's connection as any process of the installation's
// group may send them (see fuzz_peer.h for the records), to either side. The first byte's lowest
// bit chooses the side:
//   0  the server side, serving the class below: hellos, requests, posts and releases, replies
//      to nobody's calls, garbage and frames of any length;
//   1  the client side of a class factory proxy: the server's answers to the client's hello and
//      to the client's calls (kind 3: the record's first byte chooses the call, the rest is the
//      reply's body after its call number), and the server's own requests and posts to the
//      client's callback objects (kinds 1 to 3 as on the server side).
// Every side must read only what came, answer each request, call its objects only with what the
// peer sent, and let go of everything when the peer goes.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/remote.h"
#include "platform/com/tests/fuzz_peer.h"
#include "platform/com/wire.h"

namespace {

using vauto::ComPtr;
using vauto::Variant;
using namespace vauto::fuzzpeer;

constexpr vauto::CLSID kClass = vauto::GuidOf("{6E1B7C7A-0D0E-4C9B-9F4B-2B5D8C4E1A02}");

// The served objects. Echo(x) gives x back; Swap(a, b) exchanges two variables; Fire(callback, x)
// calls the callback's Notify(x); Child a new object; Caller the calling user; Fail fails.
class Echo : public vauto::AutomationObject {
 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Echo", "Swap", "Fire", "Child", "Caller", "Fail"};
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
    if (member == "Fire") return vauto::Call(args.at(0).Deref().Dispatch(), "Notify", {args.at(1)});
    if (member == "Child") return Variant::Object(vauto::SharedDispatch(new Echo));
    if (member == "Caller") {
      // A call of the peer runs as the peer's user.
      if (vauto::CallerName() != "fuzz") __builtin_trap();
      return Variant::Str(vauto::CallerName());
    }
    throw vauto::ComError(vauto::E_FAIL, "failed");
  }
};

class Factory final : public vauto::IClassFactory {
 public:
  vauto::HRESULT QueryInterface(const vauto::IID& iid, void** out) override {
    *out = iid == vauto::IID_IUnknown || iid == vauto::IID_IClassFactory ? static_cast<vauto::IClassFactory*>(this)
                                                                          : nullptr;
    return *out ? vauto::S_OK : vauto::E_NOINTERFACE;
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

// The client's callback object: Notify(x) takes anything.
class Listener : public vauto::AutomationObject {
 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Notify"};
    return m;
  }
  Variant Call(const std::string&, vauto::CallKind, const std::vector<Variant>& args) override {
    return args.empty() ? Variant() : args[0].Deref();
  }
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The client's reading of a server's answer to its hello.
void ClientHello(const Record& r) {
  int fds[2];
  SocketPair(fds);
  Peer server(fds[1]);
  server.Send(r.data, r.size);  // read by the client after its hello
  const vauto::HRESULT hr = vauto::remote::Hello(fds[0], kClass);
  ::close(fds[0]);
  const bool granted = r.size == 4 && Le32(r.data) == static_cast<uint32_t>(vauto::S_OK);
  if ((hr == vauto::S_OK) != granted) __builtin_trap();
}

class Client {
 public:
  Client() {
    int fds[2];
    SocketPair(fds);
    connection_ = vauto::remote::Connection::Start(fds[0], vauto::remote::Connection::Side::kClient);
    server_ = std::make_unique<Peer>(fds[1]);
    factory_ = ComPtr<vauto::IClassFactory>::Share(new vauto::remote::RemoteClassFactory(connection_));
    listener_ = vauto::SharedDispatch(new Listener);
  }

  void Run(const std::vector<Record>& records) {
    for (const Record& r : records) {
      if (server_->Ended()) break;
      const int kind = r.kind % 4;
      if (kind == 0) {
        ClientHello(r);
      } else if (kind == 1) {
        if (!server_->Send(r.data, r.size) || !server_->Sync()) break;
      } else if (kind == 2) {
        server_->SendRaw(r.data, r.size);
        break;
      } else if (r.size > 0) {
        Call(r.data[0], r.data + 1, r.size - 1);
      }
    }
    // The client lets go of everything: its connection ends.
    held_.clear();
    proxies_.clear();
    factory_.Reset();
    listener_.reset();
    Finish(&connection_, server_.get());
  }

 private:
  // One call of the client, answered with `reply` as the body of the reply.
  void Call(uint8_t op, const uint8_t* reply, size_t size) {
    vauto::IDispatchObject* target = proxies_.empty() ? nullptr : proxies_[op / 8 % proxies_.size()].Get();
    if ((op % 8 >= 2) && target == nullptr) return;
    std::atomic<bool> done{false};
    Variant slot = Variant::I4(1), result;
    std::thread call([&] {
      switch (op % 8) {
        case 0: {
          ComPtr<vauto::IDispatchObject> made;
          if (factory_->CreateInstance(nullptr, vauto::IID_IDispatch, made.OutVoid()) == vauto::S_OK) {
            if (!made) __builtin_trap();
            proxies_.push_back(std::move(made));
          }
          break;
        }
        case 1: factory_->LockServer(true); break;
        case 2: {
          vauto::DISPID id = 0;
          target->GetIDsOfNames("Echo", &id);
          break;
        }
        case 3: target->Invoke(1, vauto::DISPATCH_PROPERTYGET, {}, &result, nullptr); break;
        default: {
          vauto::ExcepInfo info;
          target->Invoke(op % 8, vauto::DISPATCH_METHOD,
                         {Variant::Ref(&slot), Variant::Object(listener_), Variant::Str("x"),
                          vauto::ArrayOf({Variant::I4(1), Variant::Str("a")})},
                         &result, &info);
          break;
        }
      }
      done = true;
    });
    uint32_t number = 0;
    const bool asked = server_->ReadUntil(
        [&](const std::vector<uint8_t>& frame) {
          if (frame.size() < 10 || frame[0] != vauto::remote::kRequest) return false;
          number = Le32(frame.data() + 1);
          return true;
        },
        [&] { return done.load(); });
    if (asked) {
      vauto::wire::Writer w;
      w.U8(vauto::remote::kReply);
      w.U32(number);
      w.Bytes().insert(w.Bytes().end(), reply, reply + size);
      server_->Send(w.Bytes().data(), w.Bytes().size());
    }
    call.join();
    held_.push_back(std::move(slot));
    held_.push_back(std::move(result));
  }

  std::shared_ptr<vauto::remote::Connection> connection_;
  std::unique_ptr<Peer> server_;
  ComPtr<vauto::IClassFactory> factory_;
  std::shared_ptr<vauto::IDispatch> listener_;
  std::vector<ComPtr<vauto::IDispatchObject>> proxies_;
  std::vector<Variant> held_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<Record> records = Records(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    static Factory factory;
    ServeRecords(records, &factory, kClass);
  } else {
    Client().Run(records);
  }
  return 0;
}
