// VolmoraOPC's start, switches, class factory, client counting and service loop.
#include "servers/VolmoraOPC/opc_program.h"

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "platform/com/local_server.h"
#include "platform/com/opc/opc_toolkit.h"
#include "platform/com/opc/unilog.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "servers/VolmoraOPC/opc_items.h"
#include "appbase/server_client/client_support.h"

namespace vopcserver {
namespace {

using vauto::HRESULT;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the process around the driver: it reads the switch, registers the class or serves, and
// decides when serving ends. ProgramMain readies the driver, offers the class factory and enters
// DriverWrapper, which polls until StopTest returns true. Two counts decide that: g.clients, and
// the references of the server process, whose fall to zero clears g.running. ServerAdd and
// ServerRemove move both, for clients and factory locks alike. ProgramMain adds a start reference,
// which DriverWrapper gives back after the delay or at the end of the test run; a plain daemon
// keeps it and so goes on serving.
constexpr const char kLogName[] = "LOPC-exe";
constexpr int kReleaseDelayMs = 20000;
// The program's process-wide state, in one object.
struct ProcessState {
  vopc::unilog* log = nullptr;
  // Atomic because Print reads it on whatever thread a client attaches or detaches.
  std::atomic<bool> console{false};
  int daemon = 0;  // 0 normal, 1 daemon or test, 2 detached
  int test = 0;    // 0 off, 1 running, 2 shutting down
  std::atomic<long> clients{0};  // attached clients and factory locks
  // Cleared when a release leaves the server process without references. Nothing sets it again
  // while the loop runs, but StopTest still waits for g.clients to reach zero.
  std::atomic<int> running{1};
  std::atomic<bool> process_refs{false};  // attaching takes a reference of the server process
  int armed = 0;                          // -1: the end test may end the program
  OpcDriver* driver = nullptr;
  // Wakes the service loop early when the count of clients changes.
  std::mutex wake_mu;
  std::condition_variable wake;
};
ProcessState g;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  if (!g.console) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// The loop tests its end without holding this lock, so a notice can fall between the test and the
// wait. It is then lost, and the 50 ms limit of the wait makes up for it.
void Wake() {
  { std::lock_guard lock(g.wake_mu); }
  g.wake.notify_all();
}

std::string UserName() {
  const std::string user = vauto::CallerName();
  return user.empty() ? "{unknown}" : user;
}

// Must be paired with one ServerRemove, or the count never returns to zero and the program does
// not end.
void ServerAdd() {
  UL_LOG(g.log, vopc::ll_DEBUG, "serverAdd(%ld)", g.clients.load());
  ++g.clients;
  if (g.process_refs) vauto::CoAddRefServerProcess();
  Wake();
}

void ServerRemove() {
  UL_LOG(g.log, vopc::ll_DEBUG, "serverRemove(%ld)", g.clients.load());
  --g.clients;
  // This may be the last reference, once the start reference has been given back; until then a
  // leaving client cannot end the program.
  if (g.process_refs && vauto::CoReleaseServerProcess() == 0) g.running = 0;
  Wake();
}

void ServerFinished(void* arg, vopc::loService, vauto::IUnknown*);

// The one class factory of the program; never freed.
class MyClassFactory final : public vauto::IClassFactory {
 public:
  HRESULT QueryInterface(const vauto::IID& iid, void** out) override {
    if (out == nullptr) return vauto::E_INVALIDARG;
    if (iid == vauto::IID_IUnknown || iid == vauto::IID_IClassFactory) {
      *out = static_cast<vauto::IClassFactory*>(this);
      AddRef();
      UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::QueryInterface() Ok");
      return vauto::S_OK;
    }
    *out = nullptr;
    UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::QueryInterface() Failed");
    return vauto::E_NOINTERFACE;
  }
  uint32_t AddRef() override {
    std::lock_guard lock(mu);
    UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::AddRef(%ld)", refs + 1);
    return static_cast<uint32_t>(++refs);
  }
  // Only counts: the factory is a global object, so reaching zero frees nothing.
  uint32_t Release() override {
    std::lock_guard lock(mu);
    UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::Release(%d)", static_cast<int>(refs - 1));
    return static_cast<uint32_t>(--refs);
  }
  // Counts the client first and creates it afterwards, so the program cannot decide to end while
  // the creation is under way. The client object gets this factory as the argument of
  // ServerFinished, which takes both counts back when the client goes.
  HRESULT CreateInstance(vauto::IUnknown* outer, const vauto::IID& iid, void** out) override {
    if (out == nullptr) return vauto::E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return vauto::CLASS_E_NOAGGREGATION;
    const std::string user = UserName();
    UL_LOG(g.log, vopc::ll_WARNING, "USER:<%s>", user.c_str());
    Print("+Attaching a client. USERID: <%s>\n", user.c_str());
    AddRef();
    ServerAdd();
    static const vopc::loVendorInfo vendor{1, 0, 266, 0, "Volmora OPC Server"};
    vauto::IUnknown* client = nullptr;
    if (vopc::loClientCreate(g.driver->Service(), &client, 0, &vendor, &ServerFinished, this) != 0) {
      UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::loClientCreate() failed");
      // No client came into being that could call ServerFinished, so both counts are taken back by
      // hand.
      Release();
      ServerRemove();
      return vauto::E_OUTOFMEMORY;
    }
    const HRESULT hr = client->QueryInterface(iid, out);
    if (vauto::Failed(hr)) {
      UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::loClient QueryInterface() failed");
      // Gives up the only reference; the counts are not touched here because ServerFinished takes
      // them back as the client ends, and doing it twice would make them too low.
      client->Release();
      return hr;
    }
    vopc::loSetState(g.driver->Service(), client, 1, 1, "Finished by client");
    UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::server_count = %ld", g.clients.load());
    // The caller now holds its own reference from QueryInterface, so the one from the creation is
    // given up.
    client->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    UL_LOG(g.log, vopc::ll_DEBUG, "myClassFactory::LockServer(%d)", lock ? 1 : 0);
    // A lock counts like a client, so a caller holding only the factory keeps the program alive.
    if (lock) {
      AddRef();
      ServerAdd();
    } else {
      Release();
      ServerRemove();
    }
    return vauto::S_OK;
  }

  std::mutex mu;  // the factory's critical section
  long refs = 0;
};

MyClassFactory g_factory;

// Runs when a client object ends, however it ended, and undoes the AddRef and ServerAdd of
// CreateInstance.
void ServerFinished(void* arg, vopc::loService, vauto::IUnknown*) {
  UL_LOG(g.log, vopc::ll_DEBUG, "a_server_finished(%ld)", g.clients.load());
  ServerRemove();
  static_cast<MyClassFactory*>(arg)->Release();
  const std::string user = UserName();
  UL_LOG(g.log, vopc::ll_DEBUG, "a_server_finished(%ld) USERID=<%s>", g.clients.load(), user.c_str());
  Print("-Detaching a client. USERID: <%s>\n", user.c_str());
}

// True when the program is to end.
bool StopTest() {
  static long seen_refs = -1, seen_clients = -1;
  // The factory's count changes under this lock, so it is read under it too.
  std::lock_guard lock(g_factory.mu);
  const long clients = g.clients.load();
  if (g_factory.refs != seen_refs || clients != seen_clients) {
    seen_refs = g_factory.refs;
    seen_clients = clients;
    UL_LOG(g.log, vopc::ll_DEBUG, "CF count is %ld/%ld", seen_refs, seen_clients);
  }
  // All three must hold: no client or lock left, the process references used up, and the test
  // armed by ProgramMain. Disarming makes the answer true only once.
  if (clients == 0 && g.running == 0 && g.armed != 0) {
    g.armed = 0;
    UL_LOG(g.log, vopc::ll_DEBUG, "Terminating simulator...");
    return true;
  }
  return false;
}

// Each round waits up to 50 ms, refreshes the logs when 10 s have passed, polls the driver, gives
// back the start reference when due and moves the test run on. A delay of 0 means the start
// reference is not given back by time.
void DriverWrapper(bool (*end)(), int release_delay_ms) {
  UL_LOG(g.log, vopc::ll_WARNING, "Driver wrapper Started...");
  const auto start = Clock::now();
  auto refreshed = start;
  // Set back by one step length, so the first test step comes in the first round.
  auto last_step = start - 2500ms;
  vauto::IUnknown* test_client = nullptr;
  int steps = 0;
  while (!end()) {
    {
      std::unique_lock lock(g.wake_mu);
      g.wake.wait_for(lock, 50ms);
    }
    const auto now = Clock::now();
    if (now - refreshed > 10s) {
      vopc::unilog_Refresh(vopc::kToolkitLog);
      vopc::unilog_Refresh(kLogName);
      refreshed = now;
    }
    g.driver->Poll();
    // The delay runs from the start of the loop, not from the last client. With 20000 ms and no
    // client by then, the release finds no other reference and the loop ends; with a client
    // attached, its later departure ends it.
    if (release_delay_ms != 0 && now - start >= std::chrono::milliseconds(release_delay_ms)) {
      if (vauto::CoReleaseServerProcess() == 0) g.running = 0;
      // Zero marks the reference as given back; a second release would take one that belongs to a
      // client.
      release_delay_ms = 0;
    }
    // Test steps are at least 2.5 s apart and by turns create and release a client. The first is
    // created at once and released at 2.5 s, the next released at 7.5 s, and so on; the sixth
    // release, at about 27.5 s, starts the shutdown.
    if (g.test == 0 || now - last_step < 2500ms) continue;
    last_step = now;
    if (test_client != nullptr) {
      std::exchange(test_client, nullptr)->Release();
      if (++steps > 5) {
        Print("SHUTDOWN initiated...\n");
        vopc::loSetState(g.driver->Service(), nullptr, 4, 4, "forcible shutdown");
        if (vauto::CoReleaseServerProcess() == 0) g.running = 0;
        // From here no new test client is made. If other clients still hold the program, the next
        // step disconnects them.
        g.test = 2;
      }
    } else if (g.test == 1) {
      g_factory.CreateInstance(nullptr, vauto::IID_IUnknown, reinterpret_cast<void**>(&test_client));
    } else {
      Print("DISCONNECT initiated...\n");
      vopc::loSetState(g.driver->Service(), nullptr, 10, 4, "forcible shutdown");
    }
  }
  UL_LOG(g.log, vopc::ll_MESSAGE, "All clean. exiting...");
  Print("All clean. exiting...\n");
}

void DriverLine(int level, const char* text) { UL_LOG(g.log, level, "%s", text); }
void DriverConsole(const char* text) { Print("%s", text); }

// Registration and unregistration: the exit code.
int Register(const std::string& program, bool with_console) {
  std::printf("%s\nClass %s :  Registering", program.c_str(), kOpcProgId);
  // This command line is what an activation will start, so the switch given at registration
  // decides whether those starts show a console.
  const std::string command = program + (with_console ? " /c" : "");
  if (vopc::loServerRegister(kOpcClsid, kOpcProgId, kOpcDescription, command.c_str(), 0) == 0) {
    std::printf(" Succeeded\n");
    UL_LOG(g.log, vopc::ll_DEBUG, "Reg <%s> <%s> Ok", vauto::GuidText(kOpcClsid).c_str(), kOpcProgId);
    return 0;
  }
  std::printf(" FAILED\n");
  UL_LOG(g.log, vopc::ll_ERROR, "Reg <%s> <%s> Failed", vauto::GuidText(kOpcClsid).c_str(), kOpcProgId);
  return 1;
}

int Unregister(const std::string& program) {
  std::printf("%s\nClass %s :  UnRegistering", program.c_str(), kOpcProgId);
  if (vopc::loServerUnregister(kOpcClsid, kOpcProgId) == 0) {
    std::printf(" Success\n");
    UL_LOG(g.log, vopc::ll_DEBUG, "UnReg <%s> <%s> Ok", vauto::GuidText(kOpcClsid).c_str(), kOpcProgId);
    return 0;
  }
  std::printf(" FAILED\n");
  UL_LOG(g.log, vopc::ll_WARNING, "UnReg <%s> <%s> Failed", vauto::GuidText(kOpcClsid).c_str(), kOpcProgId);
  return 1;
}

}  // namespace

Option ParseOption(const char* argument) {
  if (argument == nullptr) return Option::kNone;
  // The switch is looked for anywhere in the argument, so "/register" counts as "/r". The letter
  // after "/r" tells "/rc" apart; at the end of the text it is the zero byte, which gives plain
  // registration.
  if (const char* r = std::strstr(argument, "/r")) return r[2] == 'c' ? Option::kRegisterConsole : Option::kRegister;
  if (std::strstr(argument, "/u")) return Option::kUnregister;
  if (std::strstr(argument, "/c") || std::strstr(argument, "/C")) return Option::kConsole;
  if (std::strstr(argument, "/daemon")) return Option::kDaemon;
  if (std::strstr(argument, "/detach")) return Option::kDetach;
  if (std::strstr(argument, "/test")) return Option::kTest;
  return Option::kUnknown;
}

int ProgramMain(int argc, char** argv) {
  const std::string program = vclient::ProgramPath(argc > 0 ? argv[0] : nullptr);
  // In the installation's Logs folder, as the other programs' logs: the program's own folder is
  // shared by every installation (and not the service user's to write).
  const std::string log_folder = vcore::DataPath() + "/Logs";
  vos::MakeFolders(log_folder);
  const std::string log_file = log_folder + "/VolmoraOPC.log";
  // The toolkit's lines go into the program's log, one file.
  vopc::unilog* first = vopc::unilog_Create(kLogName, log_file.c_str(), "%!T", -1, vopc::ll_MESSAGE);
  vopc::unilog_Redirect(kLogName, vopc::kToolkitLog, 0);
  vopc::unilog_Delete(first);
  g.log = vopc::unilog_Create(kLogName, log_file.c_str(), "", -1, vopc::ll_MESSAGE);
  UL_LOG(g.log, vopc::ll_DEBUG, "WinMain(%s) invoked...", program.c_str());

  int exit_code = 0;
  const char* argument = argc > 1 ? argv[1] : nullptr;
  const Option option = ParseOption(argument);
  bool serve = true;
  switch (option) {
    case Option::kRegister:
    case Option::kRegisterConsole:
      exit_code = Register(program, option == Option::kRegisterConsole);
      serve = false;
      break;
    case Option::kUnregister:
      exit_code = Unregister(program);
      serve = false;
      break;
    case Option::kConsole:
      UL_LOG(g.log, vopc::ll_MESSAGE, "Creating new console...");
      g.console = true;
      break;
    case Option::kDaemon:
      g.console = true;
      g.daemon = 1;
      UL_LOG(g.log, vopc::ll_MESSAGE, "Running as DAEMON");
      Print("Running as DAEMON...\n");
      break;
    case Option::kDetach:
      // The console stays off in this mode, so Print would show nothing; the message below goes
      // out by printf directly.
      g.daemon = 2;
      UL_LOG(g.log, vopc::ll_MESSAGE, "Running as Detached DAEMON");
      std::printf("Running as Detached DAEMON...\n");
      break;
    case Option::kTest:
      g.console = true;
      g.daemon = 1;
      g.test = 1;
      UL_LOG(g.log, vopc::ll_MESSAGE, "Running in TEST mode");
      Print("Running in TEST mode...\n");
      break;
    case Option::kUnknown:  // refused by the program's start step
    case Option::kNone: break;
  }
  std::fflush(stdout);

  if (serve) {
    g.running = 1;
    // Set before the factory is offered, so that every attach takes a process reference and every
    // detach has one to give back.
    g.process_refs = true;
    const char* failure = nullptr;
    if (g.console && g.daemon == 0) Print("Waiting %d seconds for connection...\n", kReleaseDelayMs / 1000);
    OpcDriver driver(DriverLog{&DriverLine, &DriverConsole});
    g.driver = &driver;
    uint32_t cookie = 0;
    // The driver comes before the factory: CreateInstance uses g.driver's service as soon as a
    // client can reach the class.
    if (driver.Init(0) != 0) {
      failure = "driver_init() failed. Exiting...";
    } else if (vauto::CoRegisterClassObject(kOpcClsid, &g_factory, 0x15, 1, &cookie) != vauto::S_OK) {
      failure = "CoRegisterClassObject() failed. Exiting...";
    }
    if (failure != nullptr) {
      UL_LOG(g.log, vopc::ll_ERROR, "%s", failure);
    } else {
      // The start reference. It keeps g.running set while no client has come yet.
      vauto::CoAddRefServerProcess();
      // Without this StopTest would never return true and the loop would have no end.
      g.armed = -1;
      DriverWrapper(&StopTest, g.daemon == 0 ? kReleaseDelayMs : 0);
      // Withdrawn before the driver is destroyed, so that no new client is created on a service
      // that is going away.
      if (vauto::CoRevokeClassObject(cookie) != vauto::S_OK) {
        UL_LOG(g.log, vopc::ll_WARNING, "CoRevokeClassObject() failed...");
      }
    }
    // Destroy writes to the log through DriverLine, so it has to run before the log is deleted
    // below.
    driver.Destroy();
    g.driver = nullptr;
    Print("%s\n", failure ? failure : "Exiting...");
  }
  UL_LOG(g.log, vopc::ll_DEBUG, "WinMain(%s) finished", program.c_str());
  vopc::unilog_Delete(g.log);
  g.log = nullptr;
  return exit_code;
}

}  // namespace vopcserver
