// The service VMODEM: a Moxa NPort emulator. A remote COM-port driver or a plain TCP client
// connects to the emulated serial port n and the emulator opens a modem or serial port of the
// installation (allocated through the core) and copies bytes both ways. Start string keys:
//   PORT=n   the emulated port (default 1)       MODEM=id  TB_Modems.ModId of modes 1, 2 (1)
//   MODE=1   TCP server on 4000+n
//   MODE=2   Real COM: data on 949+n, the driver's commands on 965+n
//   MODE=3   Real COM with a virtual AT modem (the default): the client dials a virtual number,
//            an index into the modems of the configuration, and gets "CONNECT" when it is up
//   PHB=...  the number dialled in modes 1 and 2
// A client that sends nothing for VMODEM.IdleTimeout seconds (300), or stays longer than
// VMODEM.ConnectLimit seconds (600), is disconnected. The task's node "VOLMORAHOST%TASKS%<name>"
// holds "STATE" and "Counters"; its console traces every byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/gate/gate_io.h"
#include "host/gate/vmodem_at.h"
#include "host/gate/vmodem_numbers.h"
#include "host/links/sport.h"
#include "host/links/vconn.h"
#include "host/tasks/service_table.h"

namespace vhost {

struct _task;
class np_port;

// Client states.
inline constexpr int kNpClosed = 0;
inline constexpr int kNpListening = 1;
inline constexpr int kNpConnected = 2;
inline constexpr int kNpDisconnecting = 3;
// Port states.
inline constexpr int kNpPortClosed = 0;
inline constexpr int kNpPortOpening = 1;
inline constexpr int kNpPortConnected = 2;
inline constexpr int kNpPortDisconnecting = 3;
inline constexpr int kNpPortError = 4;

// "[NPort#n] " and the text (at most 1,023 characters in all) into the operator log.
void NPortLog(int n, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The client side: the listening link of the emulated port and, in mode 3, the AT modem.
class np_moxa : public Vconn, public atcmd {
 public:
  static constexpr int kBuffer = 512;

  np_moxa(int mode, int number, _task* owner);
  ~np_moxa() override;

  // Sends to the connected client (all of it, waiting at most a second for room): the count
  // sent, or -1 without a client. Any thread.
  int Send(const void* data, int length);
  int Send(const std::string& text) { return Send(text.data(), static_cast<int>(text.size())); }
  // A line on the task's console.
  void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // The bytes as a dump on the task's console, each line beginning with `prefix`.
  void Print(const char* prefix, const void* data, int length);
  void SetClient(np_port* port);
  // Disconnects a connected client: state 3, flag 0x20 and a shutdown both ways.
  void Disconnect();
  // Closes the link and its control link (the listening sockets too). Any thread.
  void CloseLink();
  // The guard-time escape of mode 3: called by the task between reads.
  void CheckEscape();

  int OnATD(const std::string& dial) override;
  int OnAT(const std::string& command) override;

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnDISCONNECT() override;
  void OnERROR() override;
  void OnNONSTD() override;
  void OnCANWRITE() override;

  std::atomic<int> client_state{kNpClosed};
  std::atomic<uint64_t> connect_ms{0};
  std::atomic<uint64_t> data_ms{0};  // last bytes from the client
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> sent{0};
  const int mode;
  const int number;  // the emulated port n
  std::atomic<int> data_mode{0};  // 0 command mode, 1 online
  int modem_id = 1;
  np_port* port = nullptr;
  std::atomic<int> writable{0};
  int echo = 1;
  std::vector<mdef> numbers;  // mode 3
  _task* task;
  bool waiting = false;  // online bytes wait in the socket until the port connects

 private:
  // Removes `n` bytes from the front of the receive buffer.
  void Consume(int n);

  unsigned char buffer_[kBuffer];
  int count_ = 0;
  plus_escape escape_;
  uint64_t escape_epoch_ = 0;  // the port's online_ms the escape watch started from
  std::mutex send_lock_;  // the data socket while a thread sends on it or it is closed
};

// The line side: a port of the installation allocated through the core.
class np_port : public Sport {
 public:
  np_port(np_moxa* client, int mode, _task* owner);
  ~np_port() override;

  // Opens the modem `modid` (dialling `phone` when it is an AT modem): port state 1, or 0 again
  // when it fails. The result of Sopen (negative on failure; also when the modem is unknown).
  int SSopen(int modid, const char* phone);
  // Port state 3 and a hang-up.
  void ToDisconnect();

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnDISCONNECT() override;
  void OnERROR() override;

  std::atomic<int> state{kNpPortClosed};
  std::atomic<np_moxa*> moxa;
  std::atomic<uint64_t> online_ms{0};  // when the port's connect put the client online
  const int mode;
  std::optional<ModemRecord> modem;  // the open port's modem list, kept while it is open
};

// Whether mode 2 may open the modem whose passport (GetSPS kind -14) is given: yes unless it holds
// the key "USE" (another program holds the modem); then the setting VMODEM.ConfirmUse decides
// (`confirm` 1 yes, 0 no), and the answer is logged.
bool MayOpenModem(int n, int modid, const char* passport, int confirm);

// The service entry of the row "VMODEM".
void NPortTask(sriserv* row);
// The pause before a listening link that could not be opened is tried again (5 s; a test shortens
// it), and the tries that failed since the start, of every emulator (a test counts them).
extern std::atomic<uint64_t> NPortReopenMs;
extern std::atomic<uint32_t> NPortFailedListens;

}  // namespace vhost
