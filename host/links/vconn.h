// The socket link `Vconn`: one object per TCP or UDP connection, outgoing or accepted on a
// listening port, with the same verbs as the ports of the communications library (Vopen, Vclose,
// Vread, Vwrite, Vctl, Vstat, Vgetpar, Verror), so that services are written the same way over a
// socket or a line. Events (connected, data, writable, error, parameter change, disconnected)
// reach the virtual slots, whose defaults post messages into the link's own queue.
//
// Link strings: "TCP:<port>" or "UDP:<port>", then "SOCKET:<host>" (the rest of the string;
// '*' listens on every address, "*<address>" on that address only) or
// "RAS:<entry>[IPADDRESS=<host>]" (dial-up, which this system does not have: it fails with -20001). "MOXSIM:<port>" adds a listening control link for the
// Moxa serial-port protocol ("MOXSIM:967/TCP:951/SOCKET:*").
//
// A server list `ccb` groups the connections of one listening service; MakeIncom<T> creates the
// next waiting connection object of a service class.
//
// A link is driven by one thread: its slots run on the thread that calls _Processing.
#pragma once

#include <poll.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>

#include "common/memory/heap.h"
#include "common/moxa/moxa_control.h"
#include "common/base/thread_log.h"
#include "host/tasks/zulque.h"
#include "platform/comm/comm.h"

namespace vhost {

struct ccb;

// Error codes of links.
inline constexpr int kVBadLink = -10010;
inline constexpr int kVNotConnected = -10016;
inline constexpr int kVNoParameter = -10021;
inline constexpr int kVNotSupported = -10099;
inline constexpr int kVDialFailed = -20001;
inline constexpr int kVSocketError = -20003;

// Control codes V_DISCONNECT and V_ABORT: those of the communications library, so that a
// service that holds both links and ports sees one definition.

// State flags.
inline constexpr int kVOpen = 0x01;
inline constexpr int kVConnected = 0x02;
inline constexpr int kVGotData = 0x04;
inline constexpr int kVErrorSeen = 0x08;
inline constexpr int kVPeerClosed = 0x10;
inline constexpr int kVDisconnecting = 0x20;
inline constexpr int kVClosed = 0x40;

class Vconn {
 public:
  static constexpr int kParams = 32;

  Vconn();
  virtual ~Vconn();
  Vconn(const Vconn&) = delete;
  Vconn& operator=(const Vconn&) = delete;

  // Opens the link (1, or a negative error; an open link returns its result at once).
  int _Vopen(const char* link);
  int Vopen(const char* link) { return _Vopen(link); }
  int _internal_vopen(const char* link) { return _Vopen(link); }
  int Vclose();
  int CloseListener();

  // One receive of what is pending (0 when nothing is), or -10016.
  int Vread(void* buffer, int size);
  // One send; the count sent, or -10016.
  int Vwrite(const void* buffer, int length);
  int Write(const void* buffer, int length) { return Vwrite(buffer, length); }
  // Bytes pending on a socket, or -10016 (not recorded).
  int RcPending(int sock);
  int Vctl(int code, int value);
  int Vstat(int code);
  // Copies the value of a parameter (at most 255 characters and the NUL) into `value`; 1, or
  // -10021 when there is no such parameter.
  int Vgetpar(const char* name, char* value);
  // The last error code; its text ("NO ERROR" while there is none) into `text` (256 bytes).
  int Verror(char* text);

  int SetError(int report, int code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  int _SetError(int report, int code, const char* text);
  void MakeNONSTD(const char* name, const char* value, int raise);

  // One pass of the event loop: waits at most `sleep_ms` for an event, then dispatches connect,
  // then data or disconnect, then writable. Slots run only with `dispatch` (a disconnect always).
  int _Processing(int sleep_ms, int dispatch);
  // _Processing of the link and of its Moxa control link, waiting on both together.
  int Processing(int sleep_ms, int dispatch);
  // Blocks at most `ms` (negative: without limit) until the link or its control link has an
  // event or one of the descriptors `wake` (-1 entries are skipped) is readable; dispatches
  // nothing. A loop with nothing to do between events waits here, then runs Processing(0, ...).
  // True when something is ready.
  bool WaitForEvent(int ms, std::initializer_list<int> wake);
  // WaitForEvent for several links at once: an owner that drives them on one thread waits here,
  // then runs each link's Processing(0, ...).
  static bool WaitForAny(std::span<Vconn* const> links, int ms, std::initializer_list<int> wake);
  // WaitForEvent and Processing(0, dispatch) in one wait: the link's pass runs on what that wait
  // saw of its socket. True when something was ready.
  bool WaitAndProcess(int ms, int dispatch, std::initializer_list<int> wake);

  // Opens and waits (at most `wait_ms`) for the connection: 1, or 0 with the reason in `text`.
  int ConnectLink(const char* link, char* text, size_t size = 256);
  int Connect(const char* protocol, const char* host, char* text, int port, size_t size = 256);

  void SetCCB(ccb* list) { list_ = list; }
  ccb* CCB() const { return list_; }
  void LockCB();
  void UnLockCB();
  void SetBrother(Vconn* owner);

  // Peer of the data socket: 0, or the socket error. Fills what is given: "%d.%d.%d.%d", the
  // four address bytes, the host name (left alone when the reverse lookup fails), the port.
  int GetPeer(char* text, unsigned char* address, char* host_name, int* port);
  int GetLocalIP(char* text, unsigned char* address);
  // Tunnels through an HTTP proxy (CONNECT) or a SOCKS4 proxy this link is connected to: 1, or
  // a negative error. Bytes the peer sends right after the answer stay for the next read.
  int VHTTPCONNECT(int port, const char* host);
  int VSOCKS4(int command, int port, const char* host, const char* user_id);

  virtual void OnCANREAD();
  virtual void OnNONSTD();
  virtual void OnCANWRITE();
  virtual void OnERROR();
  virtual void OnCONNECT();
  virtual void OnDISCONNECT();

  // Fields (read by the services).
  ccb* list_ = nullptr;
  int error_code = 0;
  char error_text[256] = {};
  char host_text[256] = {};
  int main_socket = -1;
  int accepted_socket = -1;
  int socket_type = 0;  // SOCK_STREAM or SOCK_DGRAM
  int port = 0;
  int role = 0;  // 0 plain, 1 owner of a control link, 2 control link, 3 dialled
  Vconn* brother = nullptr;
  vcommon::MoxaControl control;  // role 2
  int write_interest = 1;
  int open_result = -1;
  struct Param { char name[32]; char value[256]; } params[kParams] = {};
  int wait_ms = 60000;
  long owner_thread = 0;
  zulque que;
  Vconn* self = this;
  Vconn* next = nullptr;
  int conn_id = 0;
  uint64_t bytes_received = 0, bytes_sent = 0;
  int flags = 0;

 protected:
  // The socket data moves on: the accepted one of a listening link, else the main one.
  int DataSocket() const;
  bool Listening() const { return host_text[0] == '*'; }
  void ControlCanRead();
  // The socket and events a pass of the link watches; false when the link has nothing to watch.
  bool Watched(pollfd* p) const;
  // The part of a pass after the wait: connect, then data or disconnect, then writable.
  void Dispatch(const pollfd& p, int dispatch);
  // Set by a pass to the pending count it saw while it calls OnCANREAD, -1 otherwise, or
  // kPendingUnasked when the wait showed bytes waiting on a connected stream socket (readable
  // without the peer's end) and the count was not asked: the slot reads them without it.
  static constexpr int kPendingUnasked = 0;
  int pending_hint_ = -1;
  // Set by a Vwrite whose send took every byte on a stream socket, cleared by any other write
  // and by the writable event: the socket had room, so the next pass delivers the writable event
  // without asking the socket again.
  bool sent_whole_ = false;
  // True when the writable event is due without a wait (see sent_whole_).
  bool WritableKnown() const;
  // The writable step of a pass: clears write interest, calls OnCANWRITE with dispatch.
  void DispatchWritable(int dispatch);
  // The default slot's read when the count was not asked: one receive of up to kFirstRead bytes,
  // and the rest that waits when that fills it.
  static constexpr int kFirstRead = 4096;
  void PostUncounted();
  // Where the listening socket this link shares lives: the list's data socket for an object of
  // a server list, the list's control socket for the control link of such an object; NULL for
  // a link of its own.
  int* SharedListener();
  // Posts a message with a tracked block; frees the block when the post fails.
  void PostBlock(uint32_t code, void* block);
  // Waits at most `ms` until `sock` has at least `want` bytes pending: the count, or a negative
  // error.
  int AwaitPending(int want, int ms);
};

// A server list: the connections of one listening service.
struct ccb {
  std::recursive_mutex lock;
  int max_users = 0;
  int max_waiting = 1;
  int connections = 0;
  int waiting = 0;
  Vconn* head = nullptr;
  int next_id = 0;
  int shared_socket = -1;
  int backlog = 5;  // clients the system holds for the listening socket until they are accepted
  char link[128] = {};
  // The listening socket of the Moxa control links of the list's objects ("MOXSIM:" links): like
  // the data port, one control port serves every waiting object.
  int control_socket = -1;
};

void InitCCB(ccb* list, int max_users);
// Closes the list's listening socket (a service that ends calls it after deleting its objects).
void CloseCCB(ccb* list);
// Posts `code` without data to every connection of the list; the number of connections visited.
int Broadcast2CCB(ccb* list, uint32_t code);
// 1 when the object is a connection of the list.
int ClassExist(ccb* list, Vconn* object);
// Adds a connection object that was opened on the list's link (its list set before the open) to
// the list, as one waiting for its peer.
void AddToCCB(ccb* list, Vconn* object);

// Creates the next waiting connection object of a listening service, when fewer than the
// maximum wait and the user limit allows another: the object, or NULL.
template <class T>
T* MakeIncom(ccb* list) {
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  if (list->waiting >= list->max_waiting || list->connections >= list->max_users) return nullptr;
  T* c = new (std::nothrow) T();
  if (c == nullptr) return nullptr;
  c->SetCCB(list);
  c->conn_id = list->next_id++;
  if (c->_Vopen(list->link) < 0) {
    vcommon::DebugMsg("MakeIncom():Vopen() err '%s'", c->error_text);
    c->SetCCB(nullptr);
    delete c;
    return nullptr;
  }
  AddToCCB(list, c);
  vcommon::DebugMsg("MakeIncom() : nConn=%d nWait(%d)", list->connections, list->waiting);
  return c;
}

}  // namespace vhost
