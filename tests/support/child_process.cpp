/*
 * Runs a program with fork and execve and keeps its streams as files in a temporary folder that
 * lives as long as the ChildProcess object. The constructor starts the child, Wait polls for its
 * end and stores the decoded status, and that stored status then stops further waiting and
 * signalling. RunProgram and RunProgramWithInput wrap this in one call that copies the output out
 * before the folder is removed.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/support/temp_home.h"

extern char** environ;

namespace testing_support {

std::string ProgramPath(const std::string& name) {
  const char* bin = std::getenv("VOLMORA_BIN");
  return std::string(bin != nullptr ? bin : "build/bin") + "/" + name;
}

namespace {

// Leaves out each inherited variable named in the changes, then appends those that have a value,
// so a changed variable appears once and one set to nullopt not at all.
std::vector<std::string> MergedEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::optional<std::string>& input)
    : dir_(MakeTempFolder("child")) {
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> args, envp;
  // The arrays hold pointers into argv and envs, so those strings must stay alive and unchanged
  // until execve.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string out = dir_ + "/out", err = dir_ + "/err";
  std::string in = "/dev/null";
  if (input) {
    in = dir_ + "/in";
    WriteFile(in, *input);
  }
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives execve; without this the program would start with whatever signals
    // the test had blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open(in.c_str(), O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  RemoveTree(dir_);
}

// Once the status is collected the system may give the pid to another process, so no signal is
// sent after that.
bool ChildProcess::Signal(int sig) { return pid_ > 0 && !status_ && kill(pid_, sig) == 0; }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  // waitpid can collect a child only once, so later calls answer from the stored status. After a
  // timeout the call can be repeated.
  if (status_) return status_;
  WaitFor([&] {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = DecodeStatus(status);
    return status_.has_value();
  }, limit);
  return status_;
}

std::string ChildProcess::Out() const { return ReadFile(dir_ + "/out"); }
std::string ChildProcess::Err() const { return ReadFile(dir_ + "/err"); }

namespace {

RunResult RunToTheEnd(ChildProcess& child, std::chrono::seconds limit) {
  RunResult r;
  auto status = child.Wait(limit);
  if (!status) {
    child.Signal(SIGKILL);
    status = child.Wait(std::chrono::seconds(10));
  }
  // A program stopped at the limit normally shows 137 here; -1 remains when no end was seen even
  // after the kill.
  r.status = status.value_or(-1);
  r.out = child.Out();
  r.err = child.Err();
  return r;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::seconds limit) {
  ChildProcess child(argv, env);
  return RunToTheEnd(child, limit);
}

RunResult RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input, const EnvChanges& env,
                              std::chrono::seconds limit) {
  ChildProcess child(argv, env, input);
  return RunToTheEnd(child, limit);
}

}  // namespace testing_support
