// The UPPD connection `uppd`: a socket link (Vconn) that frames and signs packets, runs the 16
// send and 16 receive channels, authenticates the peer and hands the messages it receives to
// its handlers. One object serves either side: the server listens ("*" as host) and sends the
// first handshake message when a collector connects; the client connects, directly or through a
// SOCKS4 or HTTP CONNECT proxy, and answers it.
//
// Handshake (messages of 32-bit big-endian type, padded to a multiple of 4 bytes):
//   server -> client 0x200: server id (u64), challenge length (16), server challenge;
//   client -> server 0x201: name length (with its NUL), name, client id (u64), challenge
//     length (16), client challenge, digest length (16), HMAC-MD5(K, server id + 1);
//   server -> client 0x202: status (u8, 0 accepted, 255 refused), for 0 also digest length (16)
//     and HMAC-MD5(K, client id + 1).
// K = MD5(user NUL server-challenge client-challenge password NUL). Packets are signed with 16
// zero bytes until the handshake is through, then with K.
//
// The owner calls Process in a loop on one thread; everything else happens inside it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>

#include "host/links/vconn.h"
#include "protocols/uppd/uppd_chan.h"
#include "protocols/uppd/uppd_data.h"

namespace vuppd {

// Message types.
inline constexpr uint32_t kStdDataQuery = 0x101;
inline constexpr uint32_t kStdData = 0x104;
inline constexpr uint32_t GEN_DTYPE_AUTHSRVINFO = 0x200;
inline constexpr uint32_t GEN_DTYPE_AUTHCLNTREQ = 0x201;
inline constexpr uint32_t GEN_DTYPE_AUTHSRVRESP = 0x202;

// Partition kinds of standard data.
inline constexpr uint32_t DTYPE_METTVAL = 5;
inline constexpr uint32_t DTYPE_ENERGY = 7;
inline constexpr uint32_t DTYPE_LP = 9;

// Connection states.
inline constexpr int kUppdConstructed = 0;
inline constexpr int kUppdStarted = 1;
inline constexpr int kUppdConnected = 2;
inline constexpr int kUppdLinked = 4;
inline constexpr int kUppdError = -1;
inline constexpr int kUppdDisconnected = -2;
inline constexpr int kUppdRefused = -3;

// Limits of the handshake fields.
inline constexpr int kNameMax = 255;      // user name, password and host, in characters
inline constexpr int kChallenge = 16;

// Time-outs (ms): from Start until connected, and of silence once connected.
inline constexpr uint64_t kStartLimitMs = 120000;
inline constexpr uint64_t kSilenceLimitMs = 60000;
// The default time (ms) a peer of a listening link has from its connect to its logon.
inline constexpr uint64_t kDefaultLogonLimitMs = 5000;

class uppd : public vhost::Vconn {
 public:
  uppd();
  ~uppd() override;

  // Opens the link: a host "*" listens on the port for one peer at a time, another host is
  // connected to. The link's open result (1, or a negative error). A listening link whose owner
  // has set a server list (SetCCB) shares the list's listening socket with the list's other
  // links, so that several peers may be connected at once, one to each.
  int Start(const char* host, int port, const char* user, const char* password);
  // The same through a proxy "SOCKS4/<host>:<port>" or "HTTPCONNECT/<host>:<port>" (type in any
  // case): the link goes to the proxy, which is asked for host:port once it stands. -1 for a
  // proxy text that does not read ("syntax error", "unsupported proxy type" traced).
  int Start(const char* host, int port, const char* user, const char* password, const char* proxy);

  // One step: an event pass of the link (waiting at most `wait_ms`, and not at all while work is
  // pending), the time-outs, the received packets and messages, the messages to send and the
  // write queue.
  void Process(int wait_ms = 10);
  // How long (ms) the link has nothing to do but wait for its socket: 0 while work is pending,
  // else the time until a time limit ends its wait; -1 when none runs (no peer and no start
  // limit). An owner that waits on the sockets of its links waits at most this long.
  int DueMs();
  // True while a peer is connected to the link.
  bool HasPeer() const { return DataSocket() >= 0; }

  // A listening link: how long (ms) a peer may take from its connect to the end of its logon
  // (0: no limit but the silence limit). A peer that has not logged on by then is disconnected,
  // whatever it sends meanwhile, so that the one place is not held by a peer that never logs on.
  void SetLogonLimit(uint64_t ms) { logon_limit_ms_ = ms; }
  // A server of one collector among several peers that log on: a logon whose credentials check
  // out is held unanswered until the owner admits it, and neither the silence nor the logon limit
  // runs meanwhile (the owner keeps the peer waiting, not the peer itself). Later logons of an
  // admitted connection are answered at once.
  void HoldLogons(bool hold) { hold_logons_ = hold; }
  bool LogonHeld() const { return held_; }
  uint64_t HeldSince() const { return held_tick_; }
  // Answers the held logon; the peer's limits run again from now.
  void Admit();

  int GetState() const { return state_; }
  void SetState(int state) { state_ = state; }
  // The session key becomes K.
  void ChangeKey();
  // Queues a message to send (taking it): it goes out on the first idle send channel.
  void SendMessage(_data* message);

  // Trace output: the base writes the formatted text (at most 8191 characters) to standard
  // output.
  virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Non-zero when the user exists, with its password (at most kNameMax characters) in
  // `password` (kNameMax + 1 bytes). The base knows every user, with the empty password.
  virtual int CheckUser(const char* user, char* password);
  // Standard data after its type field (`length` bytes): 1, or 0 at an unsupported partition
  // kind or one that does not fit. The base traces the content.
  virtual int ParserStdData(const unsigned char* data, uint32_t length);
  // Traces a message with its direction ("RECV" or "SEND").
  void PrintMsg(const _data* message, const char* direction);
  // Traces a packet header.
  void PrintHdr(const unsigned char* header);

  // Packets: builds, signs and queues one, then writes. 1, or 0 when out of memory.
  int put_pkt(int priority, int source, int destination, int control, int sequence,
              const void* data, int length);
  // Writes the packet at the head of the write queue (the rest of it when the socket took only
  // a part before).
  void CheckWrite();

  void OnCANREAD() override;
  void OnCANWRITE() override;
  void OnERROR() override;
  void OnCONNECT() override;
  void OnDISCONNECT() override;

  // For the channels: a message received completely.
  void MessageReceived(_data* message) { rx_messages_.Add(message); }
  // Whether the peer authenticated on this connection (server side).
  bool Authenticated() const { return authenticated_; }

  // The channels (the tests look at them).
  uap_vschan_t vs[kChannels];
  uap_vrchan_t vr[kChannels];

 protected:
  // The clock in ms (steady); tests replace it.
  virtual uint64_t Now();
  bool Server() const { return server_; }

 private:
  // Opens the link to the host, or to the proxy when one is set.
  int Open(const char* host, int port, const char* user, const char* password);
  // The handshake's messages.
  void OnSrvInfo(const unsigned char* m, uint32_t n);
  void OnClntReq(const unsigned char* m, uint32_t n);
  void OnSrvResp(const unsigned char* m, uint32_t n);
  void SendSrvResp(uint8_t status);
  static int cbf1(_data* message);
  // K from a user's name and password and the two challenges.
  void SetKey(const char* user, const char* password);
  // Everything of the previous peer goes: channels, queues, framer, keys, handshake.
  void ResetSession();
  // Frames staged bytes: true when a packet was completed.
  bool Frame();
  void Dispatch(_data* packet);
  void HandleMessage(_data* message);
  bool WorkPending() const;
  // The ticks after which the silence (or before a connection, the start) limit and the logon
  // limit end the connection; kNoLimit while one does not run.
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  uint64_t SilenceEnd() const;
  uint64_t LogonEnd() const;
  void Shut();
  uint64_t DrawId();
  void DrawChallenge(unsigned char* challenge);

  // A listening link without an owner's list keeps its listening socket in a list of its own, so
  // that it stays open from one peer to the next: a collector that calls meanwhile waits to be
  // accepted.
  vhost::ccb listeners_;
  vuppd::que tx_packets_, rx_packets_, rx_messages_, tx_messages_;  // Vconn has a member `que`
  unsigned char rcv_[kReceiveArea] = {};
  int rcv_count_ = 0;
  int rcv_state_ = 0;
  unsigned char key_[16] = {};      // the session key
  unsigned char new_key_[16] = {};  // K
  int state_ = kUppdConstructed;
  bool server_ = false;
  std::string user_, password_, host_;
  int port_ = 0;
  std::string proxy_host_;
  int proxy_type_ = -1;  // 0 SOCKS4, 1 HTTP CONNECT, -1 none
  int proxy_port_ = 0;
  uint64_t srv_id_ = 0;
  unsigned char srv_chal_[kChallenge] = {};
  uint64_t clnt_id_ = 0;
  unsigned char clnt_chal_[kChallenge] = {};
  uint64_t start_tick_ = 0;
  uint64_t last_rx_tick_ = 0;
  uint64_t logon_tick_ = 0;     // the connect, or the admission of a held logon
  uint64_t logon_limit_ms_ = 0;
  bool authenticated_ = false;  // server: the accepting answer was delivered
  bool hold_logons_ = false;
  bool held_ = false;           // server: a good logon waits for the owner's admission
  bool admitted_ = false;       // server: the owner admitted a logon on this connection
  uint64_t held_tick_ = 0;
  bool shut_ = false;           // the data socket was shut down: the end is to be reported
  // Bytes read from the link and not framed yet.
  unsigned char stage_[4096] = {};
  int stage_pos_ = 0, stage_len_ = 0;
  uint32_t write_done_ = 0;     // bytes of the head packet already written
  std::minstd_rand pad_random_;
};

// Julian day numbers of the proleptic Gregorian calendar, and local time marks.
int is_leap(int year);
// The day number; -1 for a negative year, a month outside 1..12 or a day outside the month.
int32_t date_to_julian(int year, int month, int day);
// Month and day of a day of the year (1-based): 0, or -1 with both 0 past the year's end.
int day_to_mday(int year, int yday, int* month, int* day);
void julian_to_date(int32_t jd, int* year, int* month, int* day);
// The time mark of the local time `minutes` after midnight of the day.
uint32_t julian_to_ts(int32_t jd, int minutes);
int32_t ts_to_julian(uint32_t ts);
int32_t julian_now();
// The last Sundays of March and October of the year.
void year_specials(int year, int32_t* march, int32_t* october);
void julian_specials(int32_t jd, int32_t* march, int32_t* october);

}  // namespace vuppd
