// The AIN meter emulator (service AIN): `ain`, a port of the communications library on which the
// host answers a reading program as one or more AIN electricity meters, with the meters of the
// settings file abbsim.xml, the answers drawn from the data database "Volmora", and the poll job
// that asks the device drivers for fresh data when a meter's stored load profile is not current.
//
// Threads: the port's event slots run on the communications library's thread; they assemble
// frames, count bytes, set the port state and post to the port's queue. Everything else (Execute,
// the answers, the database) runs on the service task's thread. A meter's poll job runs on a
// thread of its own that the service joins before the meter goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "host/links/sport.h"
#include "host/tasks/service_table.h"
#include "protocols/ain/ain_frame.h"
#include "protocols/ain/ain_packets.h"

class ain;

namespace vain {

inline constexpr const char* kDefaultLink = "MOXSIM:967/TCP:951/SOCKET:*";
inline constexpr int kTimeoutS = 300;  // a connection is closed this long after it was made
inline constexpr int kLimitS = 600;
inline constexpr int kProfileSlots = 1440;
inline constexpr int kTextMax = 31;  // user and place

// Bits of a meter's query option.
inline constexpr int kQueryLimitToStored = 1;  // load profile only up to the newest stored time
inline constexpr int kQueryPoll = 2;           // poll the devices when the data is not current
inline constexpr int kQueryRefuse = 4;         // refuse answers whose data is not current or complete

// The clock of the emulator (seconds): time(), unless a test puts one of its own in.
extern std::atomic<uint32_t (*)()> Clock;
inline uint32_t Now() { return Clock.load()(); }

// A parameter the meter answers from, with what its passport says.
struct pardef {
  uint32_t oid = 0;
  uint32_t memind = 0;
  uint32_t period = 0;
  char serial[32] = {};
};

struct LpChannel {
  pardef ref;
  double koef = 0;
  uint8_t flg = 0;
};

struct EnergyBlock {
  pardef ref[4];
  double koef = 0;
  uint8_t cf = 0;
};

struct ExtraEnergies {
  pardef ref[4];
  double koef = 0;
};

struct ProfileSlot {
  uint32_t time;
  int32_t count[8];
  double sum[8];
};

// One emulated meter.
struct ddef {
  ain* owner = nullptr;
  uint8_t devnum = 1;
  uint8_t period = 30;
  uint8_t nlp = 0;
  uint8_t kfactor = 5;
  int32_t serial = 0;
  uint8_t scaleexp = 2;
  uint8_t idbyte = 0x21;
  double uke = 0.1;
  LpChannel lp[8];
  EnergyBlock blk[4];
  ExtraEnergies ekv;
  pardef own;
  std::atomic<int> running{0};  // 1 while a poll job of this meter runs
  int query = kQueryLimitToStored;
  ProfileSlot profile[kProfileSlots] = {};
  char user[32] = "VolmoraHost";
  char place[32] = {};
  std::thread poller;  // the poll job thread, joined before the meter goes
};

using Meters = std::vector<std::unique_ptr<ddef>>;

// The settings file: reads the link and the meters. A bad file throws its text (vapp::Error, or
// the XML document's XmlError) and gives nothing; a missing file reads as an empty document (and so fails on "profile").
void ReadSettings(const std::string& path, std::string* link, Meters* meters);

// The file's last-write date as packed BCD YY MM DD (local time); zeros when it is unknown.
void SettingsDate(const std::string& path, uint8_t date[3]);

}  // namespace vain

class ain : public vhost::Sport {
 public:
  enum PortState { kClosed = 0, kOpening = 1, kConnected = 2, kDisconnectAsked = 3 };
  enum LinkState { kIdle = 0, kOpened = 2, kClosing = 3 };

  explicit ain(vhost::_task* console);
  ~ain() override;

  // Handles one received frame; 1.
  int Execute(const uint8_t* frame, int length);
  // Appends to the answer being built.
  int Send(const void* bytes, int n);
  int Send(uint8_t byte);
  int Send0(int n);
  // Finishes and sends the answer (a class answer packet by packet): the port's write result.
  int Say();

  // 1 when the meter's stored load profile is current; the newest stored time into *last.
  int IsData(vain::ddef* meter, uint32_t* last = nullptr);
  uint32_t TmOfLastData(vain::ddef* meter);

  // "[AINSIM] " and the text into the operator log.
  void LogSIM(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // "%04d %s" (tick count modulo 10000, text) on the console of the service task.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // A new connection: nothing of an answer to the last one is left to send.
  void NewConnection() { tx_.Clear(); }
  // Asks every running poll job to end and waits for it.
  void StopPolls();

  // Port slots.
  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnCANWRITE() override {}
  void OnDISCONNECT() override;
  void OnERROR() override;
  void OnNONSTD() override;

  std::atomic<int> port_state{kClosed};
  std::string link;
  std::atomic<uint32_t> connect_time{0}, connect_time2{0};
  std::atomic<int> counter_in{0}, counter_out{0};
  vain::Meters meters;
  vain::ddef* current = nullptr;
  uint8_t file_date[3] = {};
  std::atomic<int> link_state{kIdle};
  vapp::volmora db;
  std::atomic<bool> stopping{false};  // the service ends: poll jobs are asked to stop

 private:
  void ClassAnswer(int cls, int len);
  void Class0();
  void Class2();
  void Class9();
  void Class10();
  void Class11();
  void Class12();
  void Class14();
  void Class17(int days);
  void Energy(uint8_t* at, double value);
  void WhoAreYou(int devnum);
  void StartPoll(vain::ddef* meter);

  vain::FrameAssembler rx_;  // the communications library's thread only
  vain::AinSender tx_;
  uint8_t seq_ = 0xE2;
  int last_class_ = -1;
  bool overflow_told_ = false;
};

// The poll job of a meter (its own thread) and its progress callback.
void Pravik(vain::ddef* meter);
int cbAction5(const char* text, void* context);

// The service body of row AIN.
void TaskAIN(vhost::sriserv* row);
