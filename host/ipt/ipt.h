// The IP-T server (service IPT): GPRS modems connect over TCP and log in with their account and
// password; client programs connect, identify themselves by a number or a name and ask to be
// connected to a modem by its number; the server then relays the bytes between the two. It also
// asks each modem that logs in for its firmware, identity and protocol version, and keeps idle
// links alive.
//
// One task thread runs everything: the connections (`ipts`, socket links of one server list) post
// their events into the shared queue IptQueue, which the task drains each pass. Each connection has a
// link node `_lnk` in the list IptLinks (newest first), which pairs it with its partner.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/ipt/ipt_accounts.h"
#include "host/ipt/ipt_msg.h"
#include "host/links/vconn.h"
#include "host/tasks/service_table.h"

namespace vhost {

inline constexpr int kIptBuffer = 4096;
// The output buffer takes relayed data up to kIptBuffer bytes; messages may use the room above,
// so that an answer never waits behind a full buffer of data.
inline constexpr int kIptOutRoom = kIptBuffer + 4 * kIptCandidate;

// Connection kinds.
inline constexpr int kIptUnknown = -1;
inline constexpr int kIptOldModem = 0;     // modem of the old protocol (old login)
inline constexpr int kIptNewModem = 1;     // modem of the new protocol (public or scrambled login)
inline constexpr int kIptTelnbClient = 2;  // client identified by "<PROT:...TELNB:<number>>"
inline constexpr int kIptRawClient = 3;  // client identified by "Modem=<name>": raw bytes both ways

// States of a link node.
inline constexpr int kLnkWaiting = 1;     // an acceptor waiting for a peer
inline constexpr int kLnkConnected = 2;   // connected, not identified
inline constexpr int kLnkIdentified = 3;  // logged in or identified
inline constexpr int kLnkRelaying = 4;    // relaying to a partner

// Seconds of the identification limit and of the keep-alive.
inline constexpr uint32_t kIptIdentifySeconds = 40;
inline constexpr uint32_t kIptKeepAliveSeconds = 600;

class ipts;

// The link node of a connection.
struct _lnk {
  _lnk* prev = nullptr;
  _lnk* next = nullptr;
  int state = kLnkWaiting;
  ipts* conn = nullptr;
  _lnk* partner = nullptr;
  char peer[64] = {};        // the peer's address
  uint8_t data[kIptBuffer];  // received data on its way to the partner
  int ndata = 0;
  uint32_t connect_time = 0;
  uint64_t bytes_out = 0;     // bytes handed to the peer
  uint64_t bytes_in = 0;      // bytes received from the peer
  uint32_t state2_since = 0;  // when it last became "connected, not identified"
  bool counted = false;       // counted among the clients
  bool closing = false;       // the peer has gone; the node waits until its data is relayed
  uint32_t closing_since = 0;
};

// One TCP connection of the server.
class ipts : public Vconn {
 public:
  ipts() = default;
  ~ipts() override;  // frees its link node and deletes its status value

  // Sends a message: the marks (kind-0 rows 'K','N', others the next sequence number and 0), a
  // log line with the command's name, the length with the header; with `esc` the ESC byte
  // before it. While scrambling, bytes go through the connection key as the connection's kind
  // wants (see Put). 1 when handed over, 0 when the connection is gone or cannot take it.
  int Send(uint16_t code, const uint8_t* data, int length, bool esc);
  // Appends relayed data to the output buffer: while scrambling each byte through the next key
  // byte; a data byte 0x1B twice, except towards kind 3. Takes bytes only while the buffer has
  // room for them (at most kIptBuffer bytes); returns how many bytes of `data` it took.
  int Put(const uint8_t* data, int length);
  int Put(uint8_t byte) { return Put(&byte, 1); }
  // Writes the output buffer: the count written (the unsent rest stays), or a negative error,
  // after which the buffer is dropped.
  int ToServer();
  // One line on the task's console: "sss.cc ->account    text" ('>' towards the peer, '<' from it).
  void Log(char direction, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Ends the connection: the disconnect flag and a two-way shutdown; its disconnect event follows.
  // What it still receives is dropped.
  void Drop();
  bool Gone() const { return dead || (flags & kVDisconnecting) != 0; }
  // The socket to watch: the accepted one once connected, else the listening one.
  int WatchSocket() const { return (flags & kVConnected) ? accepted_socket : main_socket; }

  // Takes what its socket has for it once the socket reported readable: the received bytes
  // into the receive buffer as OnCANREAD does, an acceptor's peer, an end or an error through
  // the link's processing.
  void ReadReady();

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnERROR() override;
  void OnDISCONNECT() override;
  void OnNONSTD() override {}
  void OnCANWRITE() override {}

  uint8_t seq = 0;
  int kind = kIptUnknown;
  int proto = 0;       // a header-identified client's protocol: 0 old, 1 new
  MyRegNode node = 0;  // its status value "Клиент<n>"
  bool scrambling = false;
  char account[64] = {};  // the number by which clients find a modem
  uint8_t key[32] = {};   // connection key (the password is never kept)
  int key_length = 0;     // 20 (old login) or 32
  uint32_t in_count = 0;  // input and output scrambling counters
  uint32_t out_count = 0;
  uint32_t connect_time = 0;
  uint32_t last_activity = 0;
  uint8_t rx[kIptBuffer];  // received bytes not yet handled
  int nrx = 0;
  uint8_t out[kIptOutRoom];  // bytes not yet written
  int nout = 0;
  _lnk* link = nullptr;
  bool dead = false;     // closed; its last event is posted
  bool dropped = false;  // ended by the server: nothing more is read from it

 private:
  // Appends `length` bytes to the output, through the key as Send and Put describe; `sequence`
  // marks bytes inside an ESC sequence (scrambled only on kind 1). False when they do not fit.
  bool Append(const uint8_t* bytes, int length, bool sequence, int limit);
  uint8_t Cipher(uint8_t byte, bool apply);
  int PutClear(const uint8_t* data, int length);
  void Received(int n);
  void PostQQ(uint32_t code, void* block, const void* data, int length);
};

// The setting (key store, key "SOFTWARE\Volmora") that names the address the server listens on
// ("*" or absent: every address).
inline constexpr const char* kIptListenSetting = "IPT.Listen";

// Globals of the server.
extern int IptPort;
extern int IptMaxUsr;
extern ccb IptCCB;
extern zulque IptQueue;
extern _lnk* IptLinks;
extern IptKeys IptKey;
// The pause before a listening port that could not be opened is tried again (5 s; a test
// shortens it), and the tries that failed since the start (a test counts them).
extern std::atomic<uint32_t> IptListenRetryMs;
extern std::atomic<uint32_t> IptFailedListens;

// The service's entry (row IPT).
void IPTTask(sriserv* row);

// ---- Inside the server (one task thread) ----------------------------------------------------

// Receive processing of one connection: identification, data, messages; then the data buffer
// goes to the partner.
void IptReceive(_lnk* n);
// Hands the data buffer to the partner (or logs and drops it without one).
void IptDeliver(_lnk* n);
// Runs one received message (`length` bytes in wire form, already unscrambled).
void Execute(_lnk* n, const uint8_t* msg, int length);

// Pairing: both nodes point at each other; unpairing clears both links and leaves a relaying
// node identified.
void IptPair(_lnk* a, _lnk* b);
void IptUnpair(_lnk* a);
// The first node (newest first) other than `except` whose account equals `number` without
// regard to case; none for an empty number.
_lnk* IptFindAccount(const char* number, const _lnk* except);
// The close request of a partner's kind (0x8008 old, 0x9004 new), 0 when it takes no messages.
uint16_t IptCloseCode(int kind);

}  // namespace vhost
