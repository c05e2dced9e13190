// A systemd unit through its controller program: open, query, stop and start.
#include "appbase/error/app_error.h"
#include "appbase/service_control/service_control.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/volmora.h"
#include "platform/os/program_output.h"

using namespace vcommon;

namespace vapp {

namespace {

// Drives one systemd unit by running a controller program and judging its exit status and the
// first word of its output. Open picks the controller, checks that it runs and that the unit is
// loaded, and only then marks the handle open; Status refuses to work without that mark. Stop and
// Start call Status first and send nothing when the unit is already in the wanted state. Failures
// go through Fail, which keeps the text and number in the handle and then either throws or returns
// 0.
constexpr int kControlLimitMs = 10000;  // longest wait for one controller command
constexpr size_t kOutputMax = 1024;

const char* StateText(int state) {
  switch (state) {
    case kServStopped: return "The Service is Stopped";
    case kServStartPending: return "The Service Being Started";
    case kServStopPending: return "The Service is in the process of being stopped";
    case kServRunning: return "The Service is Running";
    case kServContinuePending: return "The Service is in the process of being Continued";
    case kServPausePending: return "The Service is in the process of being Paused";
    case kServPaused: return "The Service is Paused";
    default: return "";
  }
}

// systemd's active state of a unit as one of the states above; 0 for a text it does not give.
int StateOf(const std::string& active) {
  // A failed unit counts as stopped, so Stop returns 1 for it without a request, while Start sends
  // one.
  if (active == "inactive" || active == "failed") return kServStopped;
  if (active == "activating") return kServStartPending;
  if (active == "deactivating") return kServStopPending;
  if (active == "active" || active == "reloading") return kServRunning;
  return 0;
}

// The first word of a controller's answer.
std::string FirstWord(const std::string& out) {
  size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = out.find_first_of(" \t\r\n", begin);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A name systemd accepts for a unit, which the controller cannot take for an option.
bool UnitName(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n > 255 || name[0] == '-') return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr(":_.@\\-", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

std::string Controller() {
  auto v = vcore::StoredSetting("RRAS.Controller");
  // A setting of another type or with an empty text counts as absent. Open reads it anew, so a
  // change takes effect at the next Open.
  return v && v->type == vos::RegValue::kText && !v->text.empty() ? v->text : "systemctl";
}

}  // namespace

int serv::Fail(const char* fmt, int number) {
  std::snprintf(error, sizeof error, "%s", FillText(fmt, {std::to_string(number)}).c_str());
  code = number;
  // Text and number are stored before the throw, so a caller that catches the error still finds
  // both in the handle.
  if (throw_flag) throw vapp::Error(number, error);
  return 0;
}

int serv::Control(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{controller_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string ignored;
  return vos::RunProgramOutput(argv, out != nullptr ? out : &ignored, kOutputMax, kControlLimitMs);
}

int serv::Open(const char* unit) {
  Close();
  std::snprintf(name, sizeof name, "%s", unit != nullptr ? unit : "");
  // A null unit became an empty name, which UnitName refuses before strlen could read the null
  // pointer. The length test catches a name cut by the copy: 300 characters would leave 255 that
  // could name another unit.
  if (!UnitName(name) || std::strlen(unit) >= sizeof name)
    return Fail("OpenService() error %d", EINVAL);
  controller_ = Controller();
  std::string out;
  int rc = Control({"show", "--property=LoadState", "--value", name}, &out);
  if (rc != 0) {
    controller_.clear();
    return Fail("OpenSCManager() error %d", rc < 0 ? -rc : rc);
  }
  // systemctl's "show" exits with 0 even for a unit it does not know and prints "not-found", so
  // the exit status alone does not settle it.
  if (FirstWord(out) != "loaded") {
    controller_.clear();
    return Fail("OpenService() error %d", ENOENT);
  }
  open_ = true;
  error[0] = '\0';
  code = 0;
  return 1;
}

int serv::Status() {
  if (!open_) return Fail("QueryServiceStatusEx() error %d", EBADF);
  std::string out;
  int rc = Control({"is-active", name}, &out);
  // Only a negative result is a failure at this point: "is-active" exits nonzero for a stopped
  // unit too, yet still prints its state, so the printed word decides.
  if (rc < 0) return Fail("QueryServiceStatusEx() error %d", -rc);
  int state = StateOf(FirstWord(out));
  if (state == 0) return Fail("QueryServiceStatusEx() error %d", rc != 0 ? rc : EPROTO);
  status = state;
  std::snprintf(state_text, sizeof state_text, "%s", StateText(state));
  if (node > 0) {
    MyRegCrKey(node, "Service", 1, "%s: %s", name, state_text);
    MyRegCntrl(node, state == kServStopped   ? 0x1000016u
                     : state == kServRunning ? 0x1000015u
                                             : 0x1000018u);
  }
  return state;
}

std::vector<std::string> serv::Job(const char* verb) const {
  // With --no-block systemctl returns once the job is queued, so a 1 from Stop or Start then means
  // accepted, not finished.
  if (no_block) return {"--no-block", verb, name};
  return {verb, name};
}

int serv::Stop() {
  if (Status() == kServStopped) return 1;
  int rc = Control(Job("stop"), nullptr);
  if (rc != 0) return Fail("ControlService(SERVICE_CONTROL_STOP) error %d", rc < 0 ? -rc : rc);
  return 1;
}

int serv::Start() {
  if (Status() == kServRunning) return 1;
  int rc = Control(Job("start"), nullptr);
  if (rc != 0) return Fail("StartService() error %d", rc < 0 ? -rc : rc);
  return 1;
}

void serv::Close() {
  controller_.clear();
  open_ = false;
}

}  // namespace vapp
