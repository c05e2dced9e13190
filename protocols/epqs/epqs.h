// The EPQS meter emulator (service EPQS): the host answers reading programs as one or more EPQS
// electricity meters on a listening link. A reader connects, addresses a meter by its serial
// number and asks for tables (load profile, monthly and daily energies, time, instantaneous
// values, identification); the answers come from the data database "Volmora" for the parameters
// that the settings file roriru.xml gives each meter.
//
// One `Service` object per started instance holds what the instance's connections share: the
// server list (3 connections at most, 2 of them waiting), the message queue, the database object,
// the meters and the simulation switch. Everything runs on the service task's thread: the link
// passes that accept, read and dispatch the slots of the `epqs` connections, the answers, and
// the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "host/links/vconn.h"
#include "host/tasks/service_table.h"
#include "protocols/epqs/epqs_frame.h"

namespace vepqs {

inline constexpr const char* kDefaultLink = "MOXSIM:967/TCP:951/SOCKET:*";
inline constexpr int kMaxUsers = 3;
inline constexpr int kMaxWaiting = 2;
inline constexpr int kTextMax = 31;     // user, place, tpname, basemeter
inline constexpr int kChannels = 16;    // load-profile channels
inline constexpr int kTableEntries = 50;  // 10 channels x 5 slots
inline constexpr int kWorkEntries = 1440;
inline constexpr int kTariffsMax = 5;   // slots of a channel in a table
inline constexpr int kDefaultPeriod = 1800;
inline constexpr int kBufferSize = 512;
// A reader that sends nothing this long is disconnected, so that idle readers cannot hold the
// places for ever: the setting "EPQS.IdleLimit" (seconds), else this.
inline constexpr int kDefaultIdleLimitS = 300;
inline constexpr char kIdleLimitSetting[] = "EPQS.IdleLimit";

// The clock of the emulator (seconds): time(), unless a test puts one of its own in.
extern std::atomic<uint32_t (*)()> Clock;
inline uint32_t Now() { return Clock.load()(); }

struct Channel {
  int32_t oid = 0;
  double factor = 0;
};

struct WorkEntry {
  int32_t count;
  uint32_t time;
  double value;
};

// One emulated meter. A table holds 10 channels of 5 slots: slot s of channel c (0-based) is
// entry s + 5c.
struct Meter {
  int32_t serial = 0;
  int32_t tarp = 4;  // tariff values of the maximum-power tables
  int32_t tarw = 4;  // tariff values of the energy tables
  int32_t pt = 3;    // decimal exponent of load-profile and daily values
  int32_t period = kDefaultPeriod;  // load-profile interval, seconds
  Channel channels[kChannels];
  int32_t mon_w[kTableEntries] = {};
  int32_t mon_dw[kTableEntries] = {};
  int32_t mon_p[kTableEntries] = {};
  int32_t table4[kTableEntries] = {};  // filled by nothing
  int32_t day_w[kTableEntries] = {};
  int32_t table6[kTableEntries] = {};  // filled by nothing
  WorkEntry work[kWorkEntries] = {};
  char user[32] = "VolmoraHost";
  char place[32] = {};
  char tpname[32] = {};
  char basemeter[32] = {};
};

using Meters = std::vector<std::unique_ptr<Meter>>;

struct Settings {
  std::string link = kDefaultLink;
  int simul = 0;
  Meters meters;
};

// Reads roriru.xml into `s`. The first error ends the reading and is returned ("" without one);
// the meters read until then stay, the one being read without its channel completion. A
// meter's basemeter is looked up through `db` (the configuration database; none: not looked
// up). What was changed to keep a meter sound goes to `notes`.
std::string ReadSettings(const std::string& path, Settings* s, vapp::volmora* db, std::vector<std::string>* notes);

// Channels without an oid take the one of their partner (c <-> c + 8), with the factor that turns
// an energy per interval into a power and back; a channel with its own oid has factor 1.
void CompleteChannels(Meter* m);

// The device behind a basemeter: its parameters fill the meter's channels and daily table.
void LookUpBaseMeter(Meter* m, vapp::volmora* db);

class Service;

// One reader's connection.
class epqs : public vhost::Vconn {
 public:
  epqs() = default;

  void OnCANREAD() override;
  void OnNONSTD() override;
  void OnCANWRITE() override {}
  void OnERROR() override;
  void OnCONNECT() override;
  void OnDISCONNECT() override;

  // Answers one request frame: 1, or 0 when no meter has its serial.
  int Execute(const uint8_t* frame, int length);
  // Finishes the answer in the send buffer (length byte, CRC) and writes it.
  int Say();
  // Formats (at most 1023 characters) and writes the text as it is to the service's console.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Service* service = nullptr;
  Meter* current = nullptr;
  int counter_out = 0;
  uint32_t connect_time = 0;
  uint32_t last_bytes = 0;  // tick (ms) of the connect or of the last bytes from the reader
  int state = 0;  // 2 connected

 private:
  void Post(uint32_t code, const void* data, int length);
  // Appends to the answer; false (and nothing appended) when it would not fit.
  bool Append(const void* bytes, int n);
  uint8_t* Data(int n);  // n zero bytes appended: their place, or NULL
  void LoadProfile(int channel, int w);
  void Monthly(int tab, int w);
  void Daily(int tab, int w);
  void Instant(const uint8_t* frame);
  void Identification(const uint8_t* frame);
  // The first row of [from, to) of a parameter into the working table's entry: false when none.
  bool ReadFirst(int32_t oid, uint32_t from, uint32_t to, WorkEntry* e);
  void NotSupported() { tx_[8] = 0x0A; }

  FrameAssembler rx_;
  uint8_t tx_[kBufferSize] = {};
  int tx_len_ = 0;
  uint32_t now_ = 0;
};

class Service {
 public:
  Service(vhost::_task* task, int port) : task(task), port(port) {}

  // "[NPort#%d] " with the port number and the text into the operator log.
  void LogEPQS(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The first meter with that serial, or NULL.
  Meter* Find(int32_t serial);

  vhost::_task* task;
  int port;
  uint32_t idle_limit_ms = kDefaultIdleLimitS * 1000u;
  vhost::ccb list;
  vhost::zulque queue;
  vapp::volmora db;
  Settings settings;
};

}  // namespace vepqs

// The service body of row EPQS.
void TaskEPQS(vhost::sriserv* row);
