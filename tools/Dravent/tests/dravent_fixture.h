// The agent's tests: the host's stand-in for systemctl (a unit is a file of <home>/units holding
// its active state; every call is appended to <home>/units/calls.log) found as "systemctl" in a
// folder put first on PATH while the object lives.
#pragma once

#include <string>

namespace dravent_testing {

class SystemctlStandIn {
 public:
  // `home` is the installation; the unit "VolmoraHost" starts in `state` (nullptr: not loaded).
  SystemctlStandIn(const std::string& home, const char* state);
  ~SystemctlStandIn();  // restores PATH
  SystemctlStandIn(const SystemctlStandIn&) = delete;
  SystemctlStandIn& operator=(const SystemctlStandIn&) = delete;

  // The unit's state now ("" when it has no file).
  std::string State() const;
  // The calls so far, one line each.
  std::string Calls() const;
  // PATH with the stand-in's folder first (for a child process).
  const std::string& Path() const { return path_; }

 private:
  std::string home_, saved_path_, path_;
};

// The operator log of the installation of $VOLMORA_HOME.
std::string OperatorLog();

}  // namespace dravent_testing
