// The stand-in for systemctl put on PATH (see dravent_fixture.h).
#include "tools/Dravent/tests/dravent_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "tests/support/temp_home.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace dravent_testing {

// Prepares folders under home, links the fake systemctl into bin and puts that folder first on
// PATH for the object's lifetime, so a lookup of systemctl by name reaches the link. State and
// Calls read back the files kept in units. PATH belongs to the whole process, so nested objects
// must end in reverse order of creation.
SystemctlStandIn::SystemctlStandIn(const std::string& home, const char* state) : home_(home) {
  vos::MakeFolders(home + "/units");
  vos::MakeFolders(home + "/bin");
  if (state != nullptr) WriteFile(home + "/units/VolmoraHost", std::string(state) + "\n");
  std::string link = home + "/bin/systemctl";
  ::unlink(link.c_str());
  if (::symlink(VOLMORA_FAKE_SYSTEMCTL, link.c_str()) != 0) throw std::runtime_error("symlink " + link);
  const char* path = std::getenv("PATH");
  saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
  path_ = home + "/bin:" + saved_path_;
  ::setenv("PATH", path_.c_str(), 1);
}

SystemctlStandIn::~SystemctlStandIn() { ::setenv("PATH", saved_path_.c_str(), 1); }

std::string SystemctlStandIn::State() const {
  // Trailing newlines are stripped below, so a file holding "active\n" compares equal to "active".
  std::string text = ReadFile(home_ + "/units/VolmoraHost");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string SystemctlStandIn::Calls() const { return ReadFile(home_ + "/units/calls.log"); }

std::string OperatorLog() { return ReadFile(vcore::OperatorLogPath()); }

}  // namespace dravent_testing
