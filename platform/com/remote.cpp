// A connection between a client and a local server: frames, the reading and the dispatching
// thread, the objects each side handed over, and the proxies of the other side's objects.
#include "platform/com/remote.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/base/thread_log.h"
#include "platform/com/local_server.h"

namespace vauto::remote {
namespace {

// The user whose request the current thread is serving, or nullptr outside of one. It only points
// at the connection's peer_user_, so it must be cleared before the connection can go.
thread_local const std::string* t_caller = nullptr;

constexpr int kMaxDepth = 4;       // arrays inside arrays
constexpr int kHelloSeconds = 10;  // a client that says nothing is cut off

// The socket may take only part of the bytes, so this goes on until all are out. MSG_NOSIGNAL
// turns a write to a closed connection into an error return; otherwise SIGPIPE could end the
// process.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Fails also when the stream ends in the middle, because read then gives 0. The bytes read up to
// there are of no use to the caller.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A frame is four bytes of length and then the payload. The size is checked before the first byte
// goes out, so a refused message leaves the stream intact. As there are two writes, callers that
// share a socket must take turns, which Send ensures.
bool WriteFrame(int fd, const std::vector<uint8_t>& payload) {
  wire::Writer head;
  head.U32(static_cast<uint32_t>(payload.size()));
  return payload.size() <= kMaxMessage && WriteAll(fd, head.Bytes().data(), 4) &&
         WriteAll(fd, payload.data(), payload.size());
}

// One frame; false at the end of the connection or for a frame above the limit.
bool ReadFrame(int fd, std::vector<uint8_t>* payload) {
  uint8_t head[4];
  if (!ReadAll(fd, head, 4)) return false;
  wire::Reader r(head, 4);
  uint32_t n = r.U32();
  // The limit is checked before the buffer is sized from the number received. An empty frame is
  // refused because each message begins with its type, which ReadLoop strips off without a further
  // check.
  if (n == 0 || n > kMaxMessage) {
    vcommon::DebugMsg("local server: a message of %u bytes refused (at most %zu)", n, kMaxMessage);
    return false;
  }
  payload->resize(n);
  return ReadAll(fd, payload->data(), n);
}

bool Readable(int fd, int seconds) {
  struct pollfd p {fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, seconds * 1000);
  while (r < 0 && errno == EINTR);
  return r == 1;
}

}  // namespace

void SetCaller(const std::string* name) { t_caller = name; }

// ---- Hello ----------------------------------------------------------------------------------------

HRESULT Hello(int fd, const CLSID& clsid) {
  // The client's half of the greeting, run before any connection thread reads from the socket. The
  // fields must go out in the order in which AnswerHello reads them. The reply is a single result
  // code, and anything shorter or longer counts as invalid data.
  wire::Writer w;
  w.U8(kHello);
  w.Text("VAUT");
  w.U32(kVersion);
  w.Id(clsid);
  std::vector<uint8_t> reply;
  if (!WriteFrame(fd, w.Bytes()) || !Readable(fd, kHelloSeconds) || !ReadFrame(fd, &reply)) return RPC_E_DISCONNECTED;
  wire::Reader r(reply.data(), reply.size());
  HRESULT hr = r.I32();
  return r.AtEnd() ? hr : RPC_E_INVALID_DATA;
}

bool AnswerHello(int fd, const CLSID& clsid) {
  std::vector<uint8_t> hello;
  if (!Readable(fd, kHelloSeconds) || !ReadFrame(fd, &hello)) return false;
  wire::Reader r(hello.data(), hello.size());
  // The reads happen from left to right and stop at the first mismatch, so the order of the
  // conditions is the order of the fields in the message. A wrong greeting is still answered, with
  // an error, so the client need not wait for its time limit.
  const bool ours = r.U8() == kHello && r.Text() == "VAUT" && r.U32() == kVersion && r.Id() == clsid && r.AtEnd();
  wire::Writer w;
  w.I32(ours ? S_OK : REGDB_E_CLASSNOTREG);
  return WriteFrame(fd, w.Bytes()) && ours;
}

// ---- Connection -----------------------------------------------------------------------------------

Connection::Connection(int fd, Side side, IClassFactory* factory, std::string peer_user)
    : fd_(fd), side_(side), factory_(ComPtr<IClassFactory>::Share(factory)), peer_user_(std::move(peer_user)) {}

// The threads start only once a shared pointer exists, since reading a reply needs
// shared_from_this. Each thread holds its own copy, so the connection outlives both loops even
// when everybody else has let go.
std::shared_ptr<Connection> Connection::Start(int fd, Side side, IClassFactory* factory, std::string peer_user) {
  std::shared_ptr<Connection> c(new Connection(fd, side, factory, std::move(peer_user)));
  c->reader_ = std::thread([c] { c->ReadLoop(); });
  c->dispatcher_ = std::thread([c] { c->DispatchLoop(); });
  return c;
}

Connection::~Connection() {
  // The last holder may be one of the connection's own threads, which have finished their work.
  for (std::thread* t : {&reader_, &dispatcher_}) {
    if (!t->joinable()) continue;
    // A thread that joined itself would never finish, so it is detached instead.
    if (t->get_id() == std::this_thread::get_id()) t->detach();
    else t->join();
  }
  ::close(fd_);
}

void Connection::Shutdown() {
  // Wakes the reader out of its blocking read, which then winds the connection down. The
  // descriptor stays open until the destructor, so its number cannot be given to another file
  // while a thread still uses it.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  EndCalls();
}

void Connection::Unuse() {
  // fetch_sub gives the count before the change, so 1 means that the last proxy or factory has
  // gone. Only the client ends the connection then; a server without proxies still has to listen
  // to its client.
  if (users_.fetch_sub(1) == 1 && side_ == Side::kClient) Shutdown();
}

bool Connection::Send(const wire::Writer& w) {
  // Keeps the two writes of a frame together when several threads send. ReadLoop sets closed_
  // under the same lock, so no frame starts after it has done so.
  std::lock_guard lock(send_mu_);
  if (closed_) return false;
  return WriteFrame(fd_, w.Bytes());
}

void Connection::EndCalls() {
  {
    std::lock_guard lock(calls_mu_);
    // Request waits for its call to be done or to vanish from this map, so emptying the map ends
    // all the waits with RPC_E_DISCONNECTED.
    waiting_.clear();
  }
  calls_cv_.notify_all();
}

// Sends one request and blocks until its reply comes or the connection ends. The return value
// tells only whether a reply arrived; the outcome of the call itself is in reply->hr, so callers
// must look at both.
HRESULT Connection::Request(uint32_t object, Operation op, const wire::Writer& body, Reply* reply) {
  uint32_t call;
  auto pending = std::make_shared<Pending>();
  pending->op = op;
  {
    std::lock_guard lock(calls_mu_);
    // Checked under the lock that EndCalls takes after closed_ was set. Either this sees the end,
    // or the entry is in the map in time to be cleared; no call can wait forever in between.
    if (closed_) return RPC_E_DISCONNECTED;
    call = next_call_++;
    // Entered before the request is sent, because the reader may receive the reply before Send has
    // even returned.
    waiting_[call] = pending;
  }
  wire::Writer w;
  w.U8(kRequest);
  w.U32(call);
  w.U32(object);
  w.U8(op);
  w.Bytes().insert(w.Bytes().end(), body.Bytes().begin(), body.Bytes().end());
  bool sent = Send(w);
  std::unique_lock lock(calls_mu_);
  if (sent) calls_cv_.wait(lock, [&] { return pending->done || waiting_.count(call) == 0; });
  waiting_.erase(call);
  if (!pending->done) return RPC_E_DISCONNECTED;
  *reply = std::move(pending->reply);
  return S_OK;
}

// The reply does not name its operation, so op comes from the waiting call. The fields must match
// what ServeRequest and AnswerInvoke write, down to the last byte: anything left over or lacking
// discards the whole reply.
void Connection::ReadReply(Operation op, wire::Reader& r, Reply* reply) {
  Reply in;
  in.hr = r.I32();
  if (op == kGetIds) {
    in.id = r.I32();
  } else if (op == kInvoke) {
    ReadVariant(r, &in.result);
    const uint32_t refs = r.U32();
    for (uint32_t i = 0; i < refs && r.Ok(); ++i) {
      const uint32_t index = r.U32();
      Variant v;
      ReadVariant(r, &v);
      in.refs.emplace_back(index, std::move(v));
    }
    in.info.source = r.Text();
    in.info.description = r.Text();
    in.info.scode = r.I32();
  } else if (op == kCreateInstance) {
    const uint32_t id = r.U32();
    // A proxy is made only for an id that was really read and really given out, since its
    // destructor will tell the server to release that id.
    if (r.Ok() && Succeeded(in.hr)) {
      auto* proxy = new RemoteObject(shared_from_this(), id, false);
      in.object = ComPtr<IDispatchObject>::Share(proxy);
    }
  }
  if (!r.AtEnd()) in = Reply{};  // RPC_E_INVALID_DATA
  *reply = std::move(in);
}

// Carries no call number, because no reply will come. A failed send goes unreported.
void Connection::Post(uint32_t object, const wire::Writer& body) {
  wire::Writer w;
  w.U8(kPost);
  w.U32(object);
  w.Bytes().insert(w.Bytes().end(), body.Bytes().begin(), body.Bytes().end());
  Send(w);
}

void Connection::SendRelease(uint32_t object) {
  wire::Writer w;
  w.U8(kRelease);
  w.U32(object);
  Send(w);
}

// Gives a new id each time, even for an object that is already exported. Each id is thus matched
// by one proxy on the other side and one release, with no counting here.
uint32_t Connection::Export(std::shared_ptr<IDispatch> object) {
  std::lock_guard lock(exports_mu_);
  uint32_t id = next_export_++;
  exports_[id] = std::move(object);
  return id;
}

std::shared_ptr<IDispatch> Connection::Exported(uint32_t id) {
  std::lock_guard lock(exports_mu_);
  auto it = exports_.find(id);
  // The caller gets a share of its own, so the object lives through the call even if its entry is
  // removed meanwhile.
  return it == exports_.end() ? nullptr : it->second;
}

// Replies are handled here while requests, posts and releases go to the dispatching thread. A call
// being served can therefore make a request of its own over the same connection: its thread waits,
// and this one is still free to take in the reply.
void Connection::ReadLoop() {
  std::vector<uint8_t> frame;
  while (ReadFrame(fd_, &frame)) {
    wire::Reader r(frame.data(), frame.size());
    const auto type = static_cast<MessageType>(r.U8());
    if (type == kReply) {
      uint32_t call = r.U32();
      if (!r.Ok()) break;
      std::shared_ptr<Pending> pending;
      {
        std::lock_guard lock(calls_mu_);
        auto it = waiting_.find(call);
        if (it == waiting_.end()) continue;  // a call given up on
        pending = it->second;
      }
      Reply reply;
      // Runs outside calls_mu_, because it may make or drop proxies, and a dropped one sends a
      // message.
      ReadReply(pending->op, r, &reply);
      {
        std::lock_guard lock(calls_mu_);
        pending->reply = std::move(reply);
        pending->done = true;
      }
      calls_cv_.notify_all();
    } else if (type == kRequest || type == kPost || type == kRelease) {
      {
        std::lock_guard lock(work_mu_);
        // The type is stored apart and its byte cut off, so Serve reads on from the first field
        // behind it.
        work_.push_back(Work{type, std::vector<uint8_t>(frame.begin() + 1, frame.end())});
      }
      work_cv_.notify_one();
    } else {
      vcommon::DebugMsg("local server: a message of unknown type %u; the connection ends", type);
      break;
    }
  }
  // The peer learns at once that the connection has ended, also when this side cut it off while
  // its objects still hold it; a send that waits for room gives up.
  ::shutdown(fd_, SHUT_RDWR);
  {
    // Waits for a send under way to finish; the shutdown above makes sure that it does. closed_
    // must be set before EndCalls, or a new request could register itself after the map was
    // cleared.
    std::lock_guard lock(send_mu_);
    closed_ = true;
  }
  EndCalls();
  // The peer has gone: what it had not yet had run is dropped, and whatever it held of this side
  // is let go now (an object a call still runs in goes when that call returns).
  {
    std::lock_guard lock(work_mu_);
    work_.clear();
    work_end_ = true;
  }
  work_cv_.notify_one();
  ReleaseExports();
}

void Connection::ReleaseExports() {
  std::map<uint32_t, std::shared_ptr<IDispatch>> gone;
  {
    std::lock_guard lock(exports_mu_);
    // The objects are taken out under the lock and dropped after it, since their destructors run
    // foreign code that may come back to the exports. They go under the peer's name, so that
    // CallerName works in a destructor as it does in a call.
    gone.swap(exports_);
  }
  SetCaller(side_ == Side::kServer ? &peer_user_ : nullptr);
  gone.clear();
  SetCaller(nullptr);
}

void Connection::DispatchLoop() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(work_mu_);
      // Work runs one piece at a time in the order it arrived, so a release sent after a call
      // cannot overtake it. The loop ends only with an empty queue, which ReadLoop sees to when
      // the peer has gone.
      work_cv_.wait(lock, [&] { return !work_.empty() || work_end_; });
      if (work_.empty()) break;
      work = std::move(work_.front());
      work_.pop_front();
    }
    Serve(work);
  }
  ReleaseExports();  // those a call exported while the connection ended
}

void Connection::Serve(const Work& work) {
  wire::Reader r(work.bytes.data(), work.bytes.size());
  SetCaller(side_ == Side::kServer ? &peer_user_ : nullptr);
  if (work.type == kRequest) {
    ServeRequest(r);
  } else if (work.type == kPost) {
    ServePost(r);
  } else {
    uint32_t id = r.U32();
    std::shared_ptr<IDispatch> object;
    {
      std::lock_guard lock(exports_mu_);
      auto it = exports_.find(id);
      // An unknown id is ignored: the object may already have gone with the other exports.
      if (it != exports_.end()) {
        object = std::move(it->second);
        exports_.erase(it);
      }
    }
    // This must also come before the caller's name is cleared below, so that the destructor still
    // sees on whose behalf it runs.
    object.reset();  // released outside the lock
  }
  SetCaller(nullptr);
}

void Connection::ServeRequest(wire::Reader& r) {
  const uint32_t call = r.U32();
  const uint32_t object = r.U32();
  const auto op = static_cast<Operation>(r.U8());
  wire::Writer reply;
  reply.U8(kReply);
  reply.U32(call);
  // The call's arguments and result live until the reply has gone: a proxy among them that
  // went first would tell the peer to let go of an object the reply still names.
  std::vector<Variant> keep;
  if (!r.Ok()) return;
  // The number 0 stands for the class factory, which only the server side serves.
  if (object == 0 && side_ == Side::kServer && (op == kCreateInstance || op == kLockServer)) {
    if (op == kLockServer) {
      bool lock = r.U8() != 0;
      reply.I32(r.AtEnd() ? factory_->LockServer(lock) : RPC_E_INVALID_DATA);
    } else {
      const IID iid = r.Id();
      HRESULT hr = r.AtEnd() ? S_OK : RPC_E_INVALID_DATA;
      uint32_t id = 0;
      // Only interfaces that can be served through IDispatch are possible, since calls are all
      // that travels over the connection.
      if (hr == S_OK && !(iid == IID_IUnknown) && !(iid == IID_IDispatch)) hr = E_NOINTERFACE;
      ComPtr<IUnknown> made;
      if (hr == S_OK) hr = factory_->CreateInstance(nullptr, iid, made.OutVoid());
      ComPtr<IDispatchObject> dispatch;
      if (Succeeded(hr)) {
        dispatch = QueryAs<IDispatchObject>(made.Get(), IID_IDispatch);
        if (!dispatch) hr = E_NOINTERFACE;
      }
      // The export holds the new object from here on; the local pointers let go on return. After a
      // failure nothing is exported and the id stays 0.
      if (Succeeded(hr)) id = Export(SharedDispatch(dispatch.Get()));
      reply.I32(hr);
      reply.U32(id);
    }
  } else if (std::shared_ptr<IDispatch> target = object != 0 ? Exported(object) : nullptr) {
    // target is a share of its own, so the object survives this call even when the reading thread
    // empties the exports because the peer has gone.
    if (op == kGetIds) {
      std::string name = r.Text();
      DISPID id = 0;
      reply.I32(r.AtEnd() ? target->GetIDsOfNames(name, &id) : RPC_E_INVALID_DATA);
      reply.I32(id);
    } else if (op == kInvoke) {
      AnswerInvoke(target.get(), r, reply, &keep);
    } else {
      reply.I32(E_NOTIMPL);
    }
  } else {
    // An object this side no longer holds: the reply of the operation with that result.
    reply.I32(RPC_E_DISCONNECTED);
    // ReadReply expects the full layout even for a failure: an empty result, no references, two
    // empty texts and the number written below. Without them the caller would see invalid data
    // instead of the disconnect. For kGetIds the same last number is the id.
    if (op == kInvoke) {
      WriteVariant(reply, Variant());
      reply.U32(0);
      reply.Text("");
      reply.Text("");
    }
    reply.I32(0);
  }
  Send(reply);
}

void Connection::AnswerInvoke(IDispatch* target, wire::Reader& r, wire::Writer& reply, std::vector<Variant>* keep) {
  const DISPID id = r.I32();
  const auto kind = static_cast<CallKind>(r.U16());
  const uint32_t count = r.U32();
  HRESULT hr = RPC_E_INVALID_DATA;
  std::vector<Variant> values, args;
  std::vector<bool> by_reference;
  Variant result;
  ExcepInfo info;
  // An argument takes at least three bytes, one for the flag and two for the type. With 10 bytes
  // left, at most 3 arguments are believed, so a wrong count cannot size the vectors beyond what
  // came.
  if (r.Ok() && count <= r.Left() / 3) {
    values.resize(count);
    by_reference.resize(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
      by_reference[i] = r.U8() != 0;
      ReadVariant(r, &values[i]);
    }
    if (r.AtEnd()) {
      // The references point into values, which got its full size above and must not grow any
      // more. What the target stores through them is thus found there when the reply is written.
      for (uint32_t i = 0; i < count; ++i) args.push_back(by_reference[i] ? Variant::Ref(&values[i]) : values[i]);
      hr = target->Invoke(id, kind, args, &result, &info);
    }
  }
  reply.I32(hr);
  WriteVariant(reply, result);
  uint32_t refs = 0;
  for (bool b : by_reference) refs += b ? 1 : 0;
  // With invalid data no references are reported, as the arguments may have been read only in
  // part. Otherwise each one follows as its position and its new value.
  reply.U32(hr == RPC_E_INVALID_DATA ? 0 : refs);
  if (hr != RPC_E_INVALID_DATA) {
    for (uint32_t i = 0; i < by_reference.size(); ++i) {
      if (!by_reference[i]) continue;
      reply.U32(i);
      WriteVariant(reply, values[i]);
    }
  }
  reply.Text(info.source);
  reply.Text(info.description);
  reply.I32(info.scode);
  // Handed to ServeRequest, which drops them only after the reply was sent.
  keep->insert(keep->end(), values.begin(), values.end());
  keep->push_back(std::move(result));
}

void Connection::ServePost(wire::Reader& r) {
  const uint32_t object = r.U32();
  const std::string member = r.Text();
  const auto kind = static_cast<CallKind>(r.U16());
  const uint32_t count = r.U32();
  // Posted arguments have no flag for references, so each takes at least the two bytes of its
  // type. With nobody waiting for an answer, a malformed post is simply dropped.
  if (!r.Ok() || count > r.Left() / 2) return;
  std::vector<Variant> args(count);
  for (auto& a : args) ReadVariant(r, &a);
  std::shared_ptr<IDispatch> target = Exported(object);
  if (!r.AtEnd() || !target) return;
  DISPID id = 0;
  ExcepInfo info;
  HRESULT hr = target->GetIDsOfNames(member, &id);
  // The member is looked up by name on each post, because the ids that the sender used are its
  // proxy's own and mean nothing here.
  if (hr == S_OK) hr = target->Invoke(id, kind, args, nullptr, &info);
  if (hr != S_OK) vcommon::DebugMsg("local server: posted %s: %s", member.c_str(), DescribeResult(hr).c_str());
}

// ---- Variants -------------------------------------------------------------------------------------

void Connection::WriteVariant(wire::Writer& w, const Variant& value) {
  // A reference is written as the value it points to; that it was one is told by the flag that
  // Invoke writes before each argument.
  const Variant& v = value.Deref();
  w.U16(v.Type());
  switch (v.Type()) {
    case VT_I2:
    case VT_BOOL:
      // The bits travel unsigned and are turned back on reading: an I2 of -1 goes as 65535 and
      // becomes -1 again.
      w.U16(static_cast<uint16_t>(v.AsInt()));
      break;
    case VT_I4:
      w.I32(v.AsInt());
      break;
    case VT_UI4:
      w.U32(static_cast<uint32_t>(v.AsInt64()));
      break;
    case VT_I8:
    case VT_UI8:
      w.U64(v.AsUint64());
      break;
    case VT_R4:
      w.F32(static_cast<float>(v.AsDouble()));
      break;
    case VT_R8:
    case VT_DATE:
      w.F64(v.AsDouble());
      break;
    case VT_ERROR:
      w.I32(v.ErrorCode());
      break;
    case VT_BSTR:
      w.Text(v.Text());
      break;
    case VT_DISPATCH: {
      const auto* proxy = dynamic_cast<const RemoteObject*>(DispatchObjectOf(v.Dispatch()));
      if (!v.Dispatch()) {
        w.U8(0);
      } else if (proxy != nullptr && proxy->Of() == this) {
        // An object of the peer's own goes back by the id the peer gave it. The peer then finds
        // the original and does not get a proxy that leads to a proxy.
        w.U8(2);
        w.U32(proxy->Id());
      } else {
        w.U8(1);
        // Each writing makes a new export, which lives until the peer's proxy releases it or the
        // connection ends.
        w.U32(Export(v.Dispatch()));
      }
      break;
    }
    case VT_ARRAY: {
      const SafeArray& a = *v.ArrayValue();
      w.U8(static_cast<uint8_t>(a.Dims()));
      w.I32(a.Lower(1));
      w.I32(a.Count(1));
      if (a.Dims() == 2) {
        w.I32(a.Lower(2));
        w.I32(a.Count(2));
      }
      for (const auto& item : a.Items()) WriteVariant(w, item);
      break;
    }
    default:
      break;
  }
}

// Errors are kept in the reader: once it has failed, the AtEnd check of the callers rejects the
// whole message, so a value read only in part is not used.
bool Connection::ReadVariant(wire::Reader& r, Variant* out, int depth) {
  const auto type = static_cast<VarType>(r.U16());
  switch (type) {
    case VT_EMPTY: *out = Variant(); break;
    case VT_NULL: *out = Variant::Null(); break;
    case VT_I2: *out = Variant::I2(static_cast<int16_t>(r.U16())); break;
    case VT_BOOL: *out = Variant::BoolBits(static_cast<int16_t>(r.U16())); break;
    case VT_I4: *out = Variant::I4(r.I32()); break;
    case VT_UI4: *out = Variant::UI4(r.U32()); break;
    case VT_I8: *out = Variant::I8(static_cast<int64_t>(r.U64())); break;
    case VT_UI8: *out = Variant::UI8(r.U64()); break;
    case VT_R4: *out = Variant::R4(r.F32()); break;
    case VT_R8: *out = Variant::R8(r.F64()); break;
    case VT_DATE: *out = Variant::Date(r.F64()); break;
    case VT_ERROR: *out = Variant::Error(r.I32()); break;
    case VT_BSTR: *out = Variant::Str(r.Text()); break;
    case VT_DISPATCH: {
      const uint8_t tag = r.U8();
      if (tag == 0) {
        *out = Variant::Object(nullptr);
      } else if (tag == 1) {
        uint32_t id = r.U32();
        // Without a readable id no proxy may be made, since its destructor would send a release
        // for an id that was never given.
        if (!r.Ok()) break;
        // On the server the client's objects get posting proxies. A server that calls back into a
        // client therefore does not wait for it.
        auto* proxy = new RemoteObject(shared_from_this(), id, side_ == Side::kServer);
        *out = Variant::Object(SharedDispatch(proxy));
      } else if (tag == 2) {
        std::shared_ptr<IDispatch> mine = Exported(r.U32());
        // The peer named an object that this side no longer holds; the message as a whole is
        // refused rather than run with a null in its place.
        if (!mine) r.Fail();
        *out = Variant::Object(std::move(mine));
      } else {
        r.Fail();
      }
      break;
    }
    case VT_ARRAY: {
      const uint8_t dims = r.U8();
      const int32_t lower1 = r.I32(), count1 = r.I32();
      const int32_t lower2 = dims == 2 ? r.I32() : 0, count2 = dims == 2 ? r.I32() : 1;
      // Every element takes at least its two bytes of type: no count beyond what came.
      const int64_t total = int64_t{count1} * count2;
      // Both counts are checked for themselves, as -2 times -3 would give a harmless looking 6.
      // The product is formed in 64 bits: 70000 times 70000 is 4900000000, too much for 32. An
      // array without elements passes.
      if (depth >= kMaxDepth || (dims != 1 && dims != 2) || count1 < 0 || count2 < 0 ||
          total > static_cast<int64_t>(r.Left() / 2)) {
        r.Fail();
        break;
      }
      auto a = dims == 1 ? std::make_shared<SafeArray>(lower1, count1)
                         : std::make_shared<SafeArray>(lower1, count1, lower2, count2);
      for (auto& item : a->Items()) {
        if (!ReadVariant(r, &item, depth + 1)) break;
      }
      *out = Variant::Array(std::move(a));
      break;
    }
    default:
      // The length of an unknown type is not known either, so nothing behind it could be read.
      r.Fail();
  }
  return r.Ok();
}

// ---- Proxies --------------------------------------------------------------------------------------

RemoteObject::RemoteObject(std::shared_ptr<Connection> connection, uint32_t id, bool posting)
    : connection_(std::move(connection)), id_(id), posting_(posting) {
  // Counts this proxy as a user of the connection; the destructor takes it back.
  connection_->Use();
}

RemoteObject::~RemoteObject() {
  // The release has to go out first: for the last user on the client side, Unuse shuts the
  // connection down and nothing can be sent after that.
  connection_->SendRelease(id_);
  connection_->Unuse();
}

HRESULT RemoteObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *out = static_cast<IDispatchObject*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t RemoteObject::AddRef() { return ++refs_; }

uint32_t RemoteObject::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT RemoteObject::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT RemoteObject::GetIDsOfNames(const std::string& name, DISPID* id) {
  if (posting_) {
    // Posted calls carry the member's name: the ids are this proxy's own.
    std::lock_guard lock(names_mu_);
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    // A new name gets the next number, so the first is 1 and its place in the list is 0. Any name
    // is accepted without asking the peer; one that its object lacks shows only when the post is
    // run there.
    names_.push_back(name);
    *id = static_cast<DISPID>(names_.size());
    return S_OK;
  }
  wire::Writer body;
  body.Text(name);
  Connection::Reply reply;
  HRESULT hr = connection_->Request(id_, kGetIds, body, &reply);
  if (hr != S_OK) return hr;
  *id = reply.id;
  return reply.hr;
}

// A posting proxy turns the id back into the member's name, sends the call and returns S_OK at
// once, leaving result and info untouched. Any other proxy waits for the reply, then fills in the
// references, the result and the exception details, also when the call itself failed.
HRESULT RemoteObject::Invoke(DISPID id, CallKind kind, const std::vector<Variant>& args, Variant* result,
                             ExcepInfo* info) {
  wire::Writer body;
  if (posting_) {
    std::string name;
    {
      std::lock_guard lock(names_mu_);
      if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
      name = names_[static_cast<size_t>(id) - 1];
    }
    body.Text(name);
    body.U16(kind);
    body.U32(static_cast<uint32_t>(args.size()));
    for (const auto& a : args) connection_->WriteVariant(body, a);
    // Post adds five bytes, the type and the object's number, and the length of the frame takes
    // four more. Checked here, the caller learns that the arguments are too big; further down the
    // message would be dropped silently.
    if (body.Bytes().size() + 9 > kMaxMessage) return E_INVALIDARG;
    connection_->Post(id_, body);
    return S_OK;
  }
  body.I32(id);
  body.U16(kind);
  body.U32(static_cast<uint32_t>(args.size()));
  for (const auto& a : args) {
    body.U8(a.IsRef() ? 1 : 0);
    connection_->WriteVariant(body, a);
  }
  // Request adds ten bytes (type, call, object and operation), and the frame's length four.
  // Without this check an oversized call would come back as a lost connection.
  if (body.Bytes().size() + 14 > kMaxMessage) return E_INVALIDARG;
  Connection::Reply reply;
  HRESULT hr = connection_->Request(id_, kInvoke, body, &reply);
  if (hr != S_OK) return hr;
  for (auto& [index, v] : reply.refs) {
    // The position comes from the peer, so it must lie within the arguments and name one that was
    // passed by reference; others are ignored.
    if (index < args.size() && args[index].RefTarget() != nullptr) *args[index].RefTarget() = std::move(v);
  }
  if (result) *result = std::move(reply.result);
  if (info) *info = std::move(reply.info);
  return reply.hr;
}

RemoteClassFactory::RemoteClassFactory(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
  // The factory counts as a user too, so the client's connection stays up between getting the
  // factory and making the first object.
  connection_->Use();
}

RemoteClassFactory::~RemoteClassFactory() { connection_->Unuse(); }

HRESULT RemoteClassFactory::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t RemoteClassFactory::AddRef() { return ++refs_; }

uint32_t RemoteClassFactory::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT RemoteClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // The server would refuse the same interfaces; doing it here saves the round trip.
  if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch)) return E_NOINTERFACE;
  wire::Writer body;
  body.Id(iid);
  Connection::Reply reply;
  HRESULT hr = connection_->Request(0, kCreateInstance, body, &reply);
  if (hr != S_OK) return hr;
  if (Failed(reply.hr)) return reply.hr;
  if (!reply.object) return RPC_E_INVALID_DATA;
  // Gives the caller a reference of its own before reply lets go of the proxy.
  return reply.object->QueryInterface(iid, out);
}

HRESULT RemoteClassFactory::LockServer(bool lock) {
  wire::Writer body;
  body.U8(lock ? 1 : 0);
  Connection::Reply reply;
  HRESULT hr = connection_->Request(0, kLockServer, body, &reply);
  // A failure of the connection comes first; only if a reply arrived does the server's own answer
  // count.
  return hr != S_OK ? hr : reply.hr;
}

}  // namespace vauto::remote

namespace vauto {

// Empty outside a call that this thread serves for a client, and also on the client side, where no
// name is set.
std::string CallerName() { return remote::t_caller ? *remote::t_caller : std::string(); }

}  // namespace vauto
