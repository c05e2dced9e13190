// The fixture of the meter emulators' service tests, on both database engines: the emulator
// started as its service row under a clock of the test's own, free ports for its data link and
// its Moxa control link, archive values, the reading program in python that speaks to it, and
// what the emulator shows (status values, its task console).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/python.h"
#include "tests/support/temp_home.h"

namespace emulator_testing {

using Clock = std::atomic<uint32_t (*)()>;

class EmulatorService : public dbtest::DbTest {
 protected:
  // The emulator of the service row `service`, whose clock `clock` reads `test_clock` during the
  // test, read by the python program `reader`.
  EmulatorService(const char* service, Clock* clock, uint32_t (*test_clock)(), const char* reader)
      : service_(service), clock_(clock), test_clock_(test_clock), reader_(reader) {}

  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(vhost::MakeHostNodes(), 1);
    for (int i = 0; i < vhost::nDefSrvSRI; ++i) {
      if (vhost::DefSrvSRI[i].name != nullptr && service_ == vhost::DefSrvSRI[i].name) vhost::DefSrvSRI[i].count = 0;
    }
    *clock_ = test_clock_;
    data_port_ = testing_support::FreeTcpPort();
    control_port_ = testing_support::FreeTcpPort();
    while (control_port_ == data_port_) control_port_ = testing_support::FreeTcpPort();
  }

  void TearDown() override {
    for (vhost::_task* t : tasks_) {
      vhost::TaskTerminate(t);
      EXPECT_TRUE(testing_support::WaitFor([t] { return t->state == vhost::kTaskEnded; }, std::chrono::seconds(60)));
    }
    vhost::StopTaskServ();
    *clock_ = [] { return static_cast<uint32_t>(std::time(nullptr)); };
    DbTest::TearDown();
  }

  // The emulator's link: its data port behind the Moxa control port.
  std::string Link() const {
    return "MOXSIM:" + std::to_string(control_port_) + "/TCP:" + std::to_string(data_port_) + "/SOCKET:*";
  }

  // One archive value of a parameter, flushed at once.
  void Add(int handle, uint32_t oid, uint32_t t, double v) {
    ASSERT_EQ(ODBC_Add2Trend2(handle, oid, t, v, 0), 1) << Error(handle);
    ASSERT_GE(ODBC_FlushTrend(handle), 0) << Error(handle);
  }

  // Starts the service row with the start string `param`; the task, NULL when it did not start.
  vhost::_task* Start(const std::string& param) {
    EXPECT_EQ(vhost::AddService(service_.c_str(), param.c_str()), 1);
    vhost::_task* t = vhost::GetTaskByName(service_.c_str());
    EXPECT_NE(t, nullptr);
    if (t != nullptr) tasks_.push_back(t);
    return t;
  }

  // Runs the reading program over the data and control ports with the line at 19200 baud and
  // the JSON `steps`.
  testing_support::RunResult Reader(const std::string& steps) {
    std::string file = Home() + "/reader.json";
    testing_support::WriteFile(file, "{\"port\":" + std::to_string(data_port_) + ",\"control_port\":" +
                                         std::to_string(control_port_) + ",\"speed\":19200,\"steps\":[" + steps + "]}");
    return testing_support::RunProgram(
        {testing_support::PythonProgram([](const char* p) { return std::string(p); }), reader_, file}, {},
        std::chrono::seconds(180));
  }

  // A status value as text (numbers in decimal), "(none)" when it is absent.
  static std::string Value(const std::string& path) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
    return v.type == 3 ? std::to_string(v.number) : v.text;
  }

  // Everything the task has written to its console.
  static std::string Console(vhost::_task* t) {
    uint64_t from = 0;
    return t != nullptr && t->console != nullptr ? t->console->Read(&from) : "";
  }

  int data_port_ = 0, control_port_ = 0;
  std::vector<vhost::_task*> tasks_;

 private:
  std::string service_;
  Clock* clock_;
  uint32_t (*test_clock_)();
  std::string reader_;
};

}  // namespace emulator_testing
