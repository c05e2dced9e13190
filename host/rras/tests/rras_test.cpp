// The remote access manager started as its service row, with a stand-in for systemctl
// (tests/fake_systemctl.sh, named by the setting RRAS.Controller) and a modem of TB_Modems: the
// configuration step and its failures, the lending of an idle modem, its return when the core
// wants it, Active, and the end of the host with the unit lent, not lent, or never running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/gate/nport.h"
#include "host/rras/rras.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr char kUnit[] = "ppp-dialin.service";
constexpr int kModId = 4;
constexpr int kCom = 3;
// Every wait for the manager is this generous: each step of it runs the controller, a program
// that a loaded machine may take seconds to start.
constexpr auto kLong = 60s;
const std::string kNode = "VOLMORAHOST%SERVICES%RRAS";
const std::string kSection =
    std::string("<profile><rras service=\"") + kUnit + "\" modid=\"4\"/></profile>";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Rras : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    int code = 0;
    int h = ODBC_Open("VolmoraCNF", &code);
    ASSERT_NE(h, 0);
    ASSERT_NE(
        ODBC_Execute(h,
                     "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,Lim1,Lim2,IsBranch) "
                     "VALUES (4,'Dial-in','N',3,9600,60,600,0)"),
        0);
    ODBC_Close(h);
    RefreshCash(0);
    vos::KeyStore store = vos::InstallationKeyStore();
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "RRAS.Controller",
                          vos::RegValue::Text(VOLMORA_FAKE_SYSTEMCTL)));
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "RRAS.EndWait", vos::RegValue::Dword(3)));
    units_ = home_.File("units");
    ::mkdir(units_.c_str(), 0700);
    modem_.ModId = kModId;
    modem_.UsageType = 'N';
    modem_.Port = kCom;
  }
  void TearDown() override {
    if (task_ != nullptr) {
      TaskTerminate(task_);
      EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, kLong));
    }
    if (holder_ != 0) Release();
  }

  void Settings(const std::string& inner) {
    WriteFile(
        home_.File("Settings/VolmoraHost.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>" + inner + "</volmoraxml>\n");
  }
  void Unit(const std::string& state, const std::string& name = kUnit) {
    WriteFile(units_ + "/" + name, state + "\n");
  }
  std::string UnitState() {
    std::string s = ReadFile(units_ + "/" + kUnit);
    return s.empty() ? s : s.substr(0, s.size() - 1);
  }
  // Lines of the controller's log that ask for the unit's state.
  int StateQueries() {
    std::istringstream in(ReadFile(units_ + "/calls.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("is-active", 0) == 0;
    return count;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(units_ + "/calls.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("show", 0) != 0 && line.rfind("is-active", 0) != 0) lines.push_back(line);
    }
    return lines;
  }
  void Start() {
    ASSERT_EQ(AddService("RRAS", "SERVICE=RRAS"), 1);
    task_ = GetTaskByName("RRAS");
    ASSERT_NE(task_, nullptr);
  }
  std::string Value(const std::string& name) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, (kNode + "%" + name).c_str(), &v) != 1) return "(none)";
    return v.type == 3 ? std::to_string(v.number) : v.text;
  }
  uint32_t State() {
    auto list = vcore::StatusList(kNode.c_str());
    return list.empty() ? 0 : list[0].state;
  }
  // The value Service and the state code, which the manager writes one after the other.
  bool WaitService(const std::string& text, uint32_t state) {
    return WaitFor([&] { return Value("Service") == text && State() == state; }, kLong);
  }
  bool WaitInfo(const std::string& text, std::chrono::milliseconds limit = kLong) {
    return WaitFor([&] { return Value("Info") == text; }, limit);
  }
  CashRecord* Record() { return CurCashGet(kCashModem, kModId); }
  bool Lent() { return UnitState() == "active" && CashModemInUse(Record()) == 1; }
  // The core uses the modem now: its port is allocated and released again.
  void UseModem() {
    int owner;
    ASSERT_EQ(AllocPort(&owner, &modem_, 0), kCom);
    ASSERT_EQ(DeallocPort(&owner, kCom), 1);
  }
  // The core holds the modem's port until Release (which counts as its last use), so that the
  // manager cannot lend it however long the machine takes to get there.
  void Hold() {
    ASSERT_EQ(AllocPort(&holder_, &modem_, 0), kCom);
  }
  void Release() {
    EXPECT_EQ(DeallocPort(&holder_, kCom), 1);
    holder_ = 0;
  }

  TempHome home_;
  std::string units_;
  ModemRecord modem_;
  _task* task_ = nullptr;
  int holder_ = 0;
};

TEST_F(Rras, WithoutTheSectionInfoSaysSoAndNothingElseHappens) {
  Unit("active");
  Start();
  EXPECT_TRUE(WaitInfo("Ошибка: section 'rras' absent"));
  // The step is repeated: it writes its reason again over a mark of ours.
  ASSERT_GT(vcore::StatusPut(0, (kNode + "%Info").c_str(), vcore::StatusValue{1, 0, "(seen)"}), 0);
  EXPECT_TRUE(WaitInfo("Ошибка: section 'rras' absent"));
  EXPECT_EQ(ReadFile(units_ + "/calls.log"), "");
  EXPECT_EQ(UnitState(), "active");
  EXPECT_EQ(Value("Active"), "1");
}

struct ConfigCase {
  const char* what;
  std::string settings;    // inside the root element
  const char* controller;  // nullptr: the stand-in
  const char* info;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.what; }

class RrasConfig : public Rras, public testing::WithParamInterface<ConfigCase> {};

// Each failure shows its reason, and the step is repeated until the settings are right.
TEST_P(RrasConfig, FailuresShowTheReasonUntilMended) {
  const ConfigCase& c = GetParam();
  if (c.controller != nullptr) {
    ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "RRAS.Controller",
                                                vos::RegValue::Text(c.controller)));
  }
  Settings(c.settings);
  Start();
  EXPECT_TRUE(WaitInfo(c.info)) << Value("Info");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "RRAS.Controller",
                                              vos::RegValue::Text(VOLMORA_FAKE_SYSTEMCTL)));
  Hold();  // so that the modem is not lent at once
  Unit("active");
  Settings(kSection);
  EXPECT_TRUE(WaitInfo("Конфигурация прочитана")) << Value("Info");
  EXPECT_EQ(Value("Modem"), "Dial-in");
  EXPECT_EQ(Calls(), std::vector<std::string>{"--no-block stop ppp-dialin.service"});
  EXPECT_EQ(UnitState(), "inactive");
}

const ConfigCase kConfigCases[] = {
    {"UnknownModem", "<PROFILE><RRAS service=\"ppp-dialin.service\" modid=\"99\"/></PROFILE>",
     nullptr, "Ошибка: Неизвестный идентификатор модема"},
    {"UnitNotLoaded", kSection, nullptr, "Ошибка: OpenService() error 2"},
    {"NotAUnitName", "<profile><rras service=\"--now\" modid=\"4\"/></profile>", nullptr,
     "Ошибка: OpenService() error 22"},
    {"NoController", kSection, "/nonexistent/systemctl", "Ошибка: OpenSCManager() error 2"},
    {"ControllerFails", kSection, "/bin/false", "Ошибка: OpenSCManager() error 1"},
    {"LongName", "<profile><rras service=\"" + std::string(256, 'a') + "\"/></profile>", nullptr,
     "Ошибка: service: more than 255 characters"},
};
INSTANTIATE_TEST_SUITE_P(Cases, RrasConfig, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(Rras, LendsAnIdleModemAndTakesItBackWhenTheCoreWantsIt) {
  Unit("active");
  Settings(kSection);
  Start();
  // The configuration stops the unit; the modem, never used, is lent at once.
  // The modem's limits are cleared just after it is marked in use.
  uint16_t idle = 1, longest = 1;
  auto lent = [&] {
    CashModemLimits(Record(), &idle, &longest);
    return Lent() && idle == 0 && longest == 0;
  };
  ASSERT_TRUE(WaitFor(lent, kLong)) << Value("Info") << " " << UnitState() << " " << idle << " "
                                    << longest;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-block stop ppp-dialin.service",
                                               "--no-block start ppp-dialin.service"}));
  EXPECT_EQ(Value("Modem"), "Dial-in");
  EXPECT_TRUE(WaitService("ppp-dialin.service: The Service is Running", 0x1000015u));

  // The core asks for the port: refused while lent, and given once the unit has stopped.
  int owner;
  EXPECT_EQ(AllocPort(&owner, &modem_, 0), -2);
  int port = -2;
  ASSERT_TRUE(WaitFor([&] { return (port = AllocPort(&owner, &modem_, 0)) == kCom; }, kLong));
  EXPECT_EQ(UnitState(), "inactive");
  EXPECT_EQ(CashModemInUse(Record()), 0);
  CashModemLimits(Record(), &idle, &longest);
  EXPECT_EQ(idle, 60);
  EXPECT_EQ(longest, 600);
  EXPECT_TRUE(WaitService("ppp-dialin.service: The Service is Stopped", 0x1000016u));
  EXPECT_EQ(DeallocPort(&owner, kCom), 1);
}

// The modem's passport for its users says USE while the modem is lent, so that the virtual
// modem's mode 2 does not take it from a dial-in user unless told to.
TEST_F(Rras, ALentModemSaysSoInItsPassport) {
  auto passport = [](int kind) {
    char text[1024] = "";
    GetSPS(kModId, kind, text, sizeof text);
    return std::string(text);
  };
  EXPECT_FALSE(Has(passport(-14), "USE=")) << passport(-14);
  Unit("inactive");
  Settings(kSection);
  Start();
  ASSERT_TRUE(WaitFor([&] { return Lent(); }, kLong));
  std::string lent = passport(-14);
  EXPECT_TRUE(Has(lent, "MODID=4")) << lent;
  EXPECT_TRUE(Has(lent, "USE=1")) << lent;
  EXPECT_FALSE(Has(passport(-4), "USE=")) << passport(-4);
  EXPECT_FALSE(MayOpenModem(1, kModId, lent.c_str(), 0));
  EXPECT_TRUE(MayOpenModem(1, kModId, lent.c_str(), 1));

  // The core takes the modem back: no longer in use.
  int owner;
  ASSERT_TRUE(WaitFor([&] { return AllocPort(&owner, &modem_, 0) == kCom; }, kLong));
  EXPECT_EQ(DeallocPort(&owner, kCom), 1);
  EXPECT_FALSE(Has(passport(-14), "USE=")) << passport(-14);
}

TEST_F(Rras, AModemInConstantUseKeepsTheUnitStoppedUntilItHasRested) {
  Unit("active");
  Settings(kSection);
  Hold();
  Start();
  ASSERT_TRUE(WaitInfo("Конфигурация прочитана"));
  Release();
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(1s);
    UseModem();
    EXPECT_EQ(UnitState(), "inactive");
  }
  EXPECT_EQ(Calls(), std::vector<std::string>{"--no-block stop ppp-dialin.service"});
  // Twenty seconds after the last use the modem is lent.
  auto rest = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Lent(); }, kLong));
  EXPECT_GE(std::chrono::steady_clock::now() - rest, 18s);
}

TEST_F(Rras, ActiveToZeroAndBackStartsOverWithAStop) {
  Unit("inactive");
  Settings(kSection);
  Start();
  ASSERT_TRUE(WaitFor([&] { return Lent(); }, kLong));
  ASSERT_GT(vcore::StatusPut(0, (kNode + "%Active").c_str(), vcore::StatusValue{3, 0, ""}), 0);
  // While lent, the cycle reads Active before each of its checks of the unit: two more checks
  // and the 0 has been read.
  int queries = StateQueries();
  ASSERT_TRUE(WaitFor([&] { return StateQueries() >= queries + 2; }, kLong));
  EXPECT_TRUE(Lent());  // a change to 0 is only remembered
  ASSERT_GT(vcore::StatusPut(0, (kNode + "%Active").c_str(), vcore::StatusValue{3, 1, ""}), 0);
  // The configuration step stops the unit, and the modem goes back to the core.
  EXPECT_TRUE(
      WaitFor([&] { return UnitState() == "inactive" && CashModemInUse(Record()) == 0; }, kLong));
  int owner;
  EXPECT_TRUE(WaitFor([&] { return AllocPort(&owner, &modem_, 0) == kCom; }, kLong));
  EXPECT_EQ(DeallocPort(&owner, kCom), 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-block start ppp-dialin.service",
                                               "--no-block stop ppp-dialin.service"}));
}

TEST_F(Rras, TheEndOfTheHostLeavesALentModemWithTheUnit) {
  Unit("inactive");
  Settings(kSection);
  Start();
  ASSERT_TRUE(WaitFor([&] { return Lent(); }, kLong));
  TaskTerminate(task_);
  EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, kLong));
  EXPECT_EQ(UnitState(), "active");
  EXPECT_EQ(Calls(), std::vector<std::string>{"--no-block start ppp-dialin.service"});
  int owner;
  EXPECT_EQ(AllocPort(&owner, &modem_, 0), -2);  // still reserved for the unit
}

TEST_F(Rras, TheEndOfTheHostStartsTheUnitWhenTheModemWasNotLent) {
  Unit("active");
  Settings(kSection);
  Hold();
  Start();
  ASSERT_TRUE(WaitInfo("Конфигурация прочитана"));
  ASSERT_EQ(UnitState(), "inactive");
  TaskTerminate(task_);
  EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, kLong));
  EXPECT_EQ(UnitState(), "active");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-block stop ppp-dialin.service",
                                               "--no-block start ppp-dialin.service"}));
}

// A unit that never runs cannot hold up the end of the host: the end step gives up after the
// time of RRAS.EndWait (3 s here), starting the unit again while it reports stopped - at least
// once more, however long the controller takes to answer.
TEST_F(Rras, TheEndStepGivesUpOnAUnitThatNeverRuns) {
  Unit("inactive");
  Unit("failed", std::string(kUnit) + ".on-start");
  Settings(kSection);
  Hold();
  Start();
  ASSERT_TRUE(WaitInfo("Конфигурация прочитана"));
  auto start = std::chrono::steady_clock::now();
  TaskTerminate(task_);
  ASSERT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, kLong));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  std::vector<std::string> calls = Calls();
  EXPECT_GE(calls.size(), 2u);
  EXPECT_EQ(calls, std::vector<std::string>(calls.size(), "--no-block start ppp-dialin.service"));
  EXPECT_TRUE(Has(ReadFile(home_.File("Logs/volmora.log")),
                  "RRAS : ppp-dialin.service did not start within 3 s (The Service is Stopped)"));
}

}  // namespace
