// Inside the layer: one connection between a client and a local server, with the objects each
// side handed the other, and the proxies that stand for the other side's objects.
//
// Each side reads the socket on a thread of its own and runs the other side's calls, posts and
// releases in their order on a second thread; its own calls wait for their replies. Messages:
//   frame     u32 length, then that many bytes (at most kMaxMessage)
//   hello     1, "VAUT", u32 version, the class id        (client to server; reply: i32 result)
//   request   2, u32 call, u32 object, u8 operation, ...  (reply: 3, u32 call, ...)
//   post      4, u32 object, text member, u16 kind, arguments (no reply)
//   release   5, u32 object                                (the sender's proxy of it is gone)
// Object 0 on the server side is the class factory. Operations: 1 GetIDsOfNames (text name ->
// i32 result, i32 id), 2 Invoke (i32 id, u16 kind, arguments -> i32 result, variant, the
// by-reference arguments' new values, text source, text description, i32 code),
// 3 CreateInstance (iid -> i32 result, u32 object), 4 LockServer (u8 -> i32 result).
// An argument is u8 by-reference and a variant; a variant is u16 type and its value (texts with
// their length, arrays with dimensions, bounds and elements, objects as u8 0 none / 1 the
// sender's object id / 2 the receiver's object id).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/wire.h"

namespace vauto::remote {

inline constexpr uint32_t kVersion = 1;

enum MessageType : uint8_t { kHello = 1, kRequest = 2, kReply = 3, kPost = 4, kRelease = 5 };
enum Operation : uint8_t { kGetIds = 1, kInvoke = 2, kCreateInstance = 3, kLockServer = 4 };

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Side { kClient, kServer };

  // A connection over `fd` (taken over). A server side serves `factory` as object 0 for a peer
  // whose user is `peer_user`.
  static std::shared_ptr<Connection> Start(int fd, Side side, IClassFactory* factory = nullptr,
                                           std::string peer_user = "");
  ~Connection();

  // The peer's answer to a request, read by the reading thread as it comes, before anything
  // that came after it (so that an object of this side in it is still held).
  struct Reply {
    HRESULT hr = RPC_E_INVALID_DATA;
    DISPID id = 0;                                 // GetIDsOfNames
    Variant result;                                // Invoke
    std::vector<std::pair<uint32_t, Variant>> refs;
    ExcepInfo info;
    ComPtr<IDispatchObject> object;                // CreateInstance
  };
  // A call to the peer's object: sends the request and waits for the reply. RPC_E_DISCONNECTED
  // once the connection has ended; else the reply (whose own result says how the call went).
  HRESULT Request(uint32_t object, Operation op, const wire::Writer& body, Reply* reply);
  // A post to the peer's object (no reply); dropped once the connection has ended.
  void Post(uint32_t object, const wire::Writer& body);
  // The peer's object is no longer used here.
  void SendRelease(uint32_t object);

  void WriteVariant(wire::Writer& w, const Variant& v);
  bool ReadVariant(wire::Reader& r, Variant* out, int depth = 0);

  // A client side ends when nothing of it is used any more: proxies count themselves here.
  void Use() { users_.fetch_add(1); }
  void Unuse();
  bool Closed() const { return closed_.load(); }
  Side GetSide() const { return side_; }
  // Ends the connection: the socket is shut down, the threads finish.
  void Shutdown();

 private:
  Connection(int fd, Side side, IClassFactory* factory, std::string peer_user);
  struct Work {
    MessageType type;
    std::vector<uint8_t> bytes;  // the message without its type
  };
  void ReadLoop();
  void DispatchLoop();
  bool Send(const wire::Writer& w);
  void Serve(const Work& work);
  void ServeRequest(wire::Reader& r);
  void ServePost(wire::Reader& r);
  // Runs an Invoke request on `target` and writes its reply; what the reply names is kept in
  // `keep` until the reply has been sent.
  void AnswerInvoke(IDispatch* target, wire::Reader& r, wire::Writer& reply, std::vector<Variant>* keep);
  uint32_t Export(std::shared_ptr<IDispatch> object);
  std::shared_ptr<IDispatch> Exported(uint32_t id);
  void EndCalls();
  void ReleaseExports();

  int fd_;
  Side side_;
  ComPtr<IClassFactory> factory_;
  std::string peer_user_;
  std::atomic<bool> closed_{false};
  std::atomic<int> users_{0};

  std::mutex send_mu_;

  struct Pending {
    Operation op;
    bool done = false;
    Reply reply;
  };
  void ReadReply(Operation op, wire::Reader& r, Reply* reply);

  std::mutex calls_mu_;
  std::condition_variable calls_cv_;
  uint32_t next_call_ = 1;
  std::map<uint32_t, std::shared_ptr<Pending>> waiting_;

  std::mutex exports_mu_;
  uint32_t next_export_ = 1;
  std::map<uint32_t, std::shared_ptr<IDispatch>> exports_;

  std::mutex work_mu_;
  std::condition_variable work_cv_;
  std::deque<Work> work_;
  bool work_end_ = false;

  std::thread reader_;
  std::thread dispatcher_;
};

// The proxy of an object of the peer.
class RemoteObject final : public IDispatchObject {
 public:
  RemoteObject(std::shared_ptr<Connection> connection, uint32_t id, bool posting);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override;
  HRESULT Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                 ExcepInfo* info) override;
  const Connection* Of() const { return connection_.get(); }
  uint32_t Id() const { return id_; }

 private:
  ~RemoteObject() override;
  std::shared_ptr<Connection> connection_;
  uint32_t id_;
  bool posting_;
  std::atomic<uint32_t> refs_{0};
  std::mutex names_mu_;
  std::vector<std::string> names_;  // a posting proxy's members by its own ids
};

// The proxy of the server's class factory (object 0).
class RemoteClassFactory final : public IClassFactory {
 public:
  explicit RemoteClassFactory(std::shared_ptr<Connection> connection);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
  HRESULT LockServer(bool lock) override;

 private:
  ~RemoteClassFactory();
  std::shared_ptr<Connection> connection_;
  std::atomic<uint32_t> refs_{0};
};

// Sends the hello of a client for `clsid` and reads the server's answer on a fresh socket
// (before the connection's threads start): the server's result.
HRESULT Hello(int fd, const CLSID& clsid);
// Reads a client's hello on a fresh server socket and answers it: whether the class is `clsid`.
bool AnswerHello(int fd, const CLSID& clsid);

// The user name of this thread's caller (set while a server runs a client's request).
void SetCaller(const std::string* name);

}  // namespace vauto::remote
