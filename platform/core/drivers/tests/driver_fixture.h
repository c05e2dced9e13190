// The database side of the device-session tests: rows of modems, connections, devices and
// parameters, the archive and log rows a session leaves, and the python IEC 62056-21 meter
// (iec62056_meter.py) as a peer on TCP or on a pseudo-terminal, and the key store entry that makes
// a pseudo-terminal a COM line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/db/tests/db_fixture.h"
#include "tests/support/child_process.h"

namespace dbtest {

class DriverDbTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void AddModem(int modid, char usage, int port, int speed, const std::string& init, int lim2 = 0);
  void AddConnection(int conn_id, int modid, const std::string& ini = "");
  void AddDevice(int dev_id, int type, int conn_id, const std::string& serial, const std::string& conn_str = "",
                 int conn_id2 = 0, const std::string& conn_str2 = "", int active = 1);
  void AddParam(uint32_t objid, int dev_id, int memind, int period, int dimid = 0);
  // The parameters 500, 501 and 502 of a device, with ObjIds base + 0, 1, 2.
  void AddServiceParams(uint32_t base, int dev_id);

  // Archive rows of a parameter as (mark, value).
  std::vector<std::pair<int64_t, double>> Archive(uint32_t objid);
  // Rows of Logs (DevId, DT, ExCode, LogData) and DevLogs (DevId, Lev, Code, Text).
  std::vector<Row> Logs();
  std::vector<Row> DevLogs(int dev_id);

  // Reads the current data of a device of a connection in a device session of this thread, as a
  // link does: the session's result (kOk or a kErr... code of volmora.h), and its messages, a
  // "<type>: <text>" line each, in *messages.
  int ReadCurrentData(int conn_id, int dev_id, std::string* messages);

  int cnf_ = 0;
  int data_ = 0;
};

// The python meter: started with its options, it prints the port or line it serves.
class PythonMeter {
 public:
  // `transport`: {"--tcp", "0"} or {"--tty", path}.
  explicit PythonMeter(std::vector<std::string> options);
  ~PythonMeter();
  int Port() const { return std::stoi(ready_); }
  std::string Log() const;
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  int Count(const std::string& line) const;

 private:
  std::string dir_, log_, ready_;
  std::unique_ptr<testing_support::ChildProcess> meter_;
};

// Names a serial line (e.g. the near end of a socat pair) as COM<n> in the installation's key
// store, where the communications library looks it up.
void MapAsCom(const std::string& path, int n);

// Messages of a direct link until one of type 100 or 101 (or the limit).
struct LinkMessage {
  int type;
  std::string text;
};
std::vector<LinkMessage> LinkMessagesUntil(int link, int last_type_a, int last_type_b,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace dbtest
