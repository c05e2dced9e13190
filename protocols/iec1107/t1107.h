// Service 1107: the host answers on one data link as a meter read by IEC 62056-21 (IEC 1107)
// mode C data readout. `t1107` is the link's port: its slots assemble the sign-on and the
// acknowledgement and write the identification and the canned readout on the communications
// library's thread; the service task (Task1107, task1107.cpp) opens the link, takes the port's
// events from its queue and closes the link on a disconnection, an error or the time limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/links/sport.h"
#include "host/tasks/service_table.h"
#include "protocols/iec1107/meter.h"

namespace iec1107 {

inline constexpr const char* kDefaultLink = "MOXSIM:967/TCP:951/SOCKET:*";
inline constexpr size_t kLinkMax = 255;  // bytes of the link text

// Port states.
inline constexpr int kPortClosed = 0;
inline constexpr int kPortOpening = 1;
inline constexpr int kPortConnected = 2;
inline constexpr int kPortDisconnecting = 3;
// Link states.
inline constexpr int kLinkIdle = 0;
inline constexpr int kLinkConnected = 2;
inline constexpr int kLinkClosing = 3;

class t1107 : public vhost::Sport, public ReadoutMeter {
 public:
  // `task`: the task whose console gets the traces.
  t1107(vhost::_task* task, std::vector<std::string> lines);
  ~t1107() override;

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnCANWRITE() override {}
  void OnDISCONNECT() override;
  void OnERROR() override;
  void OnNONSTD() override;

  // Formats (at most 1023 characters) and writes the text as it is to the console of the task.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::atomic<int> port_state{kPortClosed};
  int link_state = kLinkIdle;  // the service task's
  std::string link = kDefaultLink;
  std::atomic<uint32_t> connect_tick{0};  // TaskClock at the connection
  std::atomic<uint32_t> in{0};

 protected:
  void Write(const uint8_t* bytes, size_t n) override;
  void Overflow() override;

 private:
  vhost::_task* console_task_;
};

// Reads the section iec1107 of the host's settings file (root, then "profile", then "iec1107",
// names without regard to case): the link (cut to kLinkMax bytes at a character boundary; the default when absent).
// Throws the texts of a bad section as vapp::Error; the XML class's own errors pass through.
void ReadSettings(const std::string& path, std::string* link);

// The readout lines: the installation's own file in `settings_dir` when there is one, else the
// built-in readout. false with "<file> : <fault>" in `why`.
bool LoadReadout(const std::string& settings_dir, std::vector<std::string>* lines, std::string* why);

}  // namespace iec1107

// The service body of row 1107.
void Task1107(vhost::sriserv* row);
