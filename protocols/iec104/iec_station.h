// The controlled station (service IEC): `IECinfo`, a port of the communications library that
// carries the frame layer, with its start parameters, the objects, ASDUs and devices of its
// section of the host's settings, its link state and reconnection pause, and its traces. The
// service row's body is TaskIEC (iec_task.cpp); the configuration is read by iec_config.cpp and
// received commands are answered by iec_answers.cpp.
//
// Threads: the port's event slots run on the communications library's thread and only parse,
// answer U-frames, post to the port's queue, set the atomic frame state and, on a framing fault,
// log it and ask the port to disconnect; everything else (the tables, the database, the status
// values, ChkWrite, the link's supervision) belongs to the task thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/links/sport.h"
#include "host/tasks/service_table.h"
#include "protocols/iec104/frame.h"
#include "protocols/iec104/frame_link.h"
#include "protocols/iec104/meter_tables.h"
#include "protocols/iec104/objects.h"
#include "protocols/iec104/station_log.h"

namespace vapp {
class volmora;
}  // namespace vapp

namespace iec104 {

inline constexpr const char* kDefaultLink = "TCP:2404/SOCKET:127.0.0.1";
inline constexpr const char* kStationText = "IEC-slave протокол";
inline constexpr const char* kStationFailedText = "IEC-slave протокол - ОШИБКА ИНИЦИАЛИЗАЦИИ";

enum LinkState { kDisconnected = 0, kConnecting = 1, kConnected = 2, kDisconnecting = 3 };
const char* LinkStateText(int state);

struct AsduRecord {
  uint32_t address = 0;
  std::string name;  // at most 255 characters
};

struct DeviceRecord {
  uint32_t key = 0;   // numb / 10
  uint32_t asdu = 0;  // common address of the ASDU that created it
  int dev_id = 0;     // 0 when the serial number is not found
  uint32_t clock_oid = 0;  // the parameter with MemInd 500 (clock differences)
  std::string serial;      // at most 63 characters
  std::string name;        // at most 63 characters
  uint32_t instant[kInstantSlots] = {};
  uint32_t spont_oid[kSpontaneousSlots] = {};
  uint32_t spont_time[kSpontaneousSlots] = {};
  int spont_code[kSpontaneousSlots] = {};
  const m138* logbook = nullptr;
};

}  // namespace iec104

class IECinfo : public vhost::Sport, public iec104::FrameLink {
 public:
  explicit IECinfo(vhost::_task* owner);
  ~IECinfo() override;

  // 1 when the local minute of the day lies in [work start, work end).
  int IsWorktime() const;
  int IsWorktime(int minute_of_day) const;

  // A trace line: "[hh:mm:ss.mmm] text" to the task's console and, with WriteLog, to the per-day
  // file.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Print(const char* direction, const iec104::frm* f);
  // An error line: traced as Print does, and into the operator log with the station's name.
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Start parameters.
  int UST = 1;
  int AV = 1, AA = 2, AI = 2;
  int CWAIT = 200, TWAIT = 2000;
  // Section settings.
  std::atomic<int> mode{0};  // read by the port's connect slot
  int wmin = 20, wmax = 300;
  std::string link = iec104::kDefaultLink;
  int work_start = 0, work_end = 1440;
  std::vector<iec104::obj_def> objects;
  std::vector<iec104::AsduRecord> asdus;
  std::vector<iec104::DeviceRecord> devices;
  // Connection.
  std::atomic<int> link_state{iec104::kDisconnected};
  uint32_t last_event_tick = 0;
  int pause = 20;          // seconds before the next connection attempt
  int iframes = 0;         // I-frames received on this connection
  std::atomic<int> WriteLog{0};
  std::string data_path;   // for the per-day trace file
  iec104::StationLog errors;  // what Error puts into the operator log

  // Port slots.
  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnCANWRITE() override;
  void OnDISCONNECT() override;
  void OnERROR() override;
  void OnNONSTD() override;

  // The task took the wake-up message: the next acknowledgement may post another.
  void WakeTaken() { wake_posted_ = false; }

 protected:
  int RawPending() override;
  int RawRead(void* buffer, int size) override;
  int RawWrite(const void* data, int length) override;
  void OnIFrame(const uint8_t* apdu, int size) override;
  void OnWindowOpen() override;
  void TraceFrame(const char* direction, const uint8_t* apdu, int size) override;
  void OnBadFrame(int length) override;
  // Logs the fault and asks the port to disconnect; the disconnect event ends the connection.
  void OnLinkFault(const std::string& text) override;

 private:
  std::atomic<bool> wake_posted_{false};
};

namespace iec104 {

// Queues an I-frame (SendI), then ChkWrite when nothing is in flight or a window's worth waits
// (the caller runs ChkWrite once more after its last frame). 1, or 0 without memory.
int QueueAnswer(IECinfo* s, frm* f, int n);

// Parses the start parameters (UST, AV, AA, AI, CWAIT, TWAIT) of `param`; the first item
// (SERVICE=) is skipped. An unknown key writes "Unknown %s in IEC=" to standard output and ends
// the parsing: 0; else 1.
int InitIECTask(IECinfo* s, const char* param);

// Loads the UST-th iec104 section of the settings file `path` and looks the devices up in
// "VolmoraCNF" through `db`. The section's k and w (frames) and t1, t2, t3 (seconds) set the
// link's window and timers: an absent one keeps its default, each is held to its range (k and w
// 1-32767, t1 and t2 1-255, t3 1-172800). Throws the texts of a bad section (vapp::Error); the XML document's
// and the database's errors pass through.
void LoadConfiguration(IECinfo* s, const std::string& path, vapp::volmora* db);

// Answers a received I-frame (the APDU) from the data database through `db`.
void AnswerCommand(IECinfo* s, vapp::volmora* db, const uint8_t* apdu, int size);

// The reconnection pause after a connection that brought no I-frame: doubled, at most wmax.
inline int NextPause(int pause, int wmax) { return pause * 2 > wmax ? wmax : pause * 2; }

// Mode 1: the spontaneous values of this round, at most 5 objects of one common address in one
// type 36 frame. The number of objects queued.
int SpontaneousValues(IECinfo* s, vapp::volmora* db);

}  // namespace iec104

// The service body of row IEC.
void TaskIEC(vhost::sriserv* row);
