// The UPPD service: its keys, its status values and settings, the collector loop; and the
// server connection's console trace, user check and import.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/keyval.h"
#include "host/life/host.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "protocols/uppd/uppd_server.h"
#include "protocols/uppd/uppd_stddata.h"

using namespace vcommon;
using namespace vhost;

namespace vuppd {
namespace {

int UppdPort = kDefaultUppdPort;

// The longest wait of one pass: every event of the link ends it at once; it only bounds how
// late a stop request is seen.
constexpr int kPassMs = 100;
// A port that cannot be opened is tried again this often.
constexpr int kListenRetryMs = 5000;

std::string Setting(const char* name, const char* fallback) {
  auto value = vcore::StoredSetting(name);
  if (value && value->type == vos::RegValue::kText) return value->text;
  return fallback;
}

}  // namespace

void tuppd::print(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  CCputs(task_, text);
}

int tuppd::CheckUser(const char* user, char* password) {
  if (cfg_user_ != user || cfg_password_.size() > static_cast<size_t>(kNameMax)) return 0;
  std::memcpy(password, cfg_password_.c_str(), cfg_password_.size() + 1);
  return 1;
}

int tuppd::ParserStdData(const unsigned char* data, uint32_t length) {
  uppd::ParserStdData(data, length);
  StdDataReader reader(data, length);
  StdHead head{};
  reader.Head(&head);
  mem m;
  MemInit(&m);
  int64_t values = StdDataDocument(data, length, &m);
  if (values < 0) {
    MemFree(&m);
    return 1;
  }
  int r = VolmoraXML2(3, &m, nullptr, nullptr, nullptr, nullptr);
  MemFree(&m);
  ++imports_;
  last_import_ = r;
  if (r <= 0) {
    // The collector has handed its data over and will not send it again: the operator must know.
    print("ERR: import of the standard data of UPPD_%d failed with code %d\n", static_cast<int>(head.obj_id), r);
    char text[160];
    std::snprintf(text, sizeof text, "@2UPPD : import of the standard data of UPPD_%d failed with code %d",
                  static_cast<int>(head.obj_id), r);
    Log(2, text);
  }
  return 1;
}

int InitUppdTask(const char* param) {
  std::string text = param != nullptr ? param : "";
  keyval items[32];
  int n = Syntax(text.data(), items);
  for (int i = 1; i < n; ++i) {
    if (std::strncmp(items[i].key, "PORT", 4) == 0) {
      UppdPort = std::atoi(items[i].val);
    } else {
      std::printf("UPPD service: key %s not supported\n", items[i].key);
      std::fflush(stdout);
    }
  }
  return 1;
}

void UppdTask(sriserv* row) {
  _task* task = GetCurTask();
  if (task == nullptr) return;
  UppdPort = kDefaultUppdPort;
  InitUppdTask(row->param);
  if (FILE* f = vos::OpenAppend(vcore::DataPath() + "/Logs/UppdSrv.log")) std::fclose(f);
  int port = 0;
  if (MyRegGetVal(row->node, "Port", &port, sizeof port, 0) == static_cast<int>(sizeof port) && port > 0 &&
      port < 65536) {
    UppdPort = port;
  } else {
    MyRegNode value = MyRegCrKey(row->node, "Port", 3, &UppdPort);
    MyRegCntrl(value, 1);
    MyRegCntrl(value, 0x2000001);
  }
  MyRegCrKey(row->node, nullptr, 1, "УППД-сервер (%d)", UppdPort);
  TaskSleep(2000, 0);
  TaskAllocConsole(task);

  const std::string user = Setting(kUserSetting, "");
  const std::string password = Setting(kPasswordSetting, kDefaultPassword);
  tuppd c(task, user, password);
  c.SetLogonLimit(static_cast<uint64_t>(vcore::PositiveSetting(kLogonLimitSetting, kDefaultLogonLimitMs / 1000, 3600)) * 1000);
  bool open = false, told = false;
  while (!task->stop) {
    if (!open) {
      if (c.Start("*", UppdPort, "", "") < 0) {
        if (!told) {
          FormatLog(2, "@2UPPD : TCP port %d cannot be opened (%s); trying again every %d s", UppdPort,
                    c.error_text, kListenRetryMs / 1000);
          told = true;
        }
        TaskSleep(kListenRetryMs, 1);
        continue;
      }
      open = true;
      told = false;
    }
    // Waiting for a client, nothing is due before the start limit: block until the client or
    // the stop comes. A client's session is served at the pass rate.
    if (int waiting = c.WaitingMs(); waiting >= 0) {
      c.WaitForEvent(waiting, {task->queue->WakeFd()});
      task->queue->CheckQue(0);
      c.Process(0);
    } else {
      c.Process(kPassMs);
    }
    if (c.GetState() == kUppdDisconnected) open = false;  // listen again at once
  }
}

}  // namespace vuppd
