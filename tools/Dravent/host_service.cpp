// The host service through systemctl: state, start and stop with the agent's texts.
#include "tools/Dravent/host_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "appbase/service_control/service_control.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"

namespace dravent {
namespace {

// Each call of HostService makes a controller object of its own, opens the unit through OpenUnit
// and then reads, starts or stops it. What went wrong stays behind in manager_reached_ and error_,
// which the caller can ask for after the call; ServiceState also puts it into words. The right to
// control the service is apart from this: MayControlService collects the ids of the process and
// the folder's group, and MayControl decides on those numbers alone.
std::string Format(const char* fmt, int number) { return FillText(fmt, {std::to_string(number)}); }

// Opens the unit with the controller, noting whether the manager answered at all.
bool OpenUnit(vapp::serv* unit, bool* manager_reached) {
  unit->throw_flag = 0;
  // A unit that cannot be opened still counts as an answer of the manager; only an error text that
  // begins with the 13 characters "OpenSCManager" means it was not reached.
  bool open = unit->Open(kServiceName) == 1;
  *manager_reached = open || std::strncmp(unit->error, "OpenSCManager", 13) != 0;
  return open;
}

}  // namespace

std::string StateText(int state) {
  static const char* const kWords[] = {"остановлен",       "START_PENDING", "STOP_PENDING", "работает",
                                       "CONTINUE_PENDING", "PAUSE_PENDING", "приостановлен"};
  const char* word = state >= 1 && state <= 7 ? kWords[state - 1] : "???";
  return std::string("Сервис ") + kServiceName + " " + word;
}

int HostService::ServiceState(std::string* text) {
  vapp::serv unit;
  std::string out;
  int state = -1;
  if (!OpenUnit(&unit, &manager_reached_)) {
    out = Format("OpenService(): ошибка %d", error_ = unit.code);
  } else if ((state = unit.Status()) == 0) {
    state = -1;
    out = Format("QueryServiceStatus(): ошибка %d", error_ = unit.code);
  } else {
    out = StateText(state);
  }
  if (text != nullptr) *text = out;
  return state;
}

int HostService::ServiceStart(bool wait) {
  vapp::serv unit;
  if (OpenUnit(&unit, &manager_reached_)) {
    unit.no_block = !wait;
    unit.Start();
  }
  // If the unit did not open, this is the code of the failed Open.
  return error_ = unit.code;
}

int HostService::ServiceStop() {
  Log(7, "VolmoraAgent: останов сервиса..");
  vapp::serv unit;
  if (OpenUnit(&unit, &manager_reached_)) unit.Stop();
  return error_ = unit.code;
}

bool MayControl(uid_t euid, const std::vector<gid_t>& groups, gid_t folder_group) {
  return euid == 0 || std::find(groups.begin(), groups.end(), folder_group) != groups.end();
}

bool MayControlService() {
  struct stat st {};
  // Without the folder there is no group to compare with, so only root passes.
  if (::stat(vos::VolmoraHome().c_str(), &st) != 0) return ::geteuid() == 0;
  // The first getgroups call only counts. With 3 groups the vector gets 4 places, 3 are filled and
  // the resize cuts it to 3; a failure leaves it empty.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
  int n = ::getgroups(static_cast<int>(groups.size() - 1), groups.data());
  groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // getgroups need not list the effective group, so it is added by hand.
  groups.push_back(::getegid());
  return MayControl(::geteuid(), groups, st.st_gid);
}

}  // namespace dravent
