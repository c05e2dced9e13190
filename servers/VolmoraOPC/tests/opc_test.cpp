// VolmoraOPC: its switches and registration rows, the item tree it publishes, the qualities of
// its values and its reals in full, and the program as a local server: started by a client's
// activation and shared with a second client in another process, browsed, read, written and
// watched while another process writes into the archive, freeing the objects of a client that
// was killed, and ending after its last client; its test mode; on both engines.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/com/activation.h"
#include "platform/com/local_server.h"
#include "platform/com/registry.h"
#include "platform/core/volmora.h"
#include "servers/VolmoraOPC/opc_items.h"
#include "servers/VolmoraOPC/opc_program.h"
#include "tests/servers/servers_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;
using vauto::Variant;
using vopcserver::Option;

const std::string kClass = "CLSID\\{4EA2713D-CA07-11D4-BEF5-00002120DB5C}";

using vauto::ArrayOf;
const auto Items = vauto::ArrayItems;

TEST(OpcOptions, ReadTheFirstArgumentBySubstringInOrder) {
  const struct {
    const char* argument;
    Option option;
  } cases[] = {{nullptr, Option::kNone},       {"/r", Option::kRegister},      {"/rc", Option::kRegisterConsole},
               {"-x/r", Option::kRegister},    {"/u", Option::kUnregister},    {"/c", Option::kConsole},
               {"/C", Option::kConsole},       {"/daemon", Option::kDaemon},   {"/detach", Option::kDetach},
               {"/test", Option::kTest},       {"/x", Option::kUnknown},       {"", Option::kUnknown},
               {"/run", Option::kRegister},    {"/uc", Option::kUnregister}};
  for (const auto& c : cases) {
    EXPECT_EQ(vopcserver::ParseOption(c.argument), c.option) << (c.argument ? c.argument : "(none)");
  }
}

// The server's process: the peer of a connection to the class's socket, or 0.
pid_t ServerPid() {
  const std::string path = vauto::ClassSocketPath(vopcserver::kOpcClsid);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  pid_t pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  close(fd);
  return pid;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class Opc : public ServersDbTest {
 protected:
  // The program's path as it sees itself.
  static std::string Program() {
    return std::filesystem::weakly_canonical(testing_support::ProgramPath("VolmoraOPC")).string();
  }
  static testing_support::RunResult Client(std::vector<std::string> args) {
    args.insert(args.begin(), testing_support::ProgramPath("volmora-opc"));
    return testing_support::RunProgram(args, {}, 60s);
  }
};

TEST_P(Opc, RegistersItsRowsAndAnswersEachSwitch) {
  const struct {
    const char* argument;
    int status;
    const char* out;
    const char* command;  // the registered command after the program's path, or null for none
  } cases[] = {
      {"/r", 0, "Class OPC.VolmoraOPC-exe :  Registering Succeeded", ""},
      {"/rc", 0, "Registering Succeeded", " /c"},
      {"/u", 0, "UnRegistering Success", nullptr},
      {"/u", 1, "UnRegistering FAILED", nullptr},
  };
  for (const auto& c : cases) {
    auto r = testing_support::RunProgram({Program(), c.argument});
    EXPECT_EQ(r.status, c.status) << c.argument << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Program()), std::string::npos) << r.out;
    if (c.command == nullptr) {
      EXPECT_FALSE(vauto::ClassKeyExists(kClass)) << c.argument;
      EXPECT_FALSE(vauto::ClassKeyExists("OPC.VolmoraOPC-exe")) << c.argument;
      continue;
    }
    const struct {
      std::string key;
      std::string value;
    } rows[] = {{kClass, "VolmoraOPC server (exe)"},
                {kClass + "\\LocalServer32", Program() + c.command},
                {kClass + "\\ProgID", "OPC.VolmoraOPC-exe"},
                {"OPC.VolmoraOPC-exe", "VolmoraOPC server (exe)"},
                {"OPC.VolmoraOPC-exe\\CLSID", "{4EA2713D-CA07-11D4-BEF5-00002120DB5C}"}};
    for (const auto& row : rows) EXPECT_EQ(vauto::ClassKeyValue(row.key).value_or("<none>"), row.value) << row.key;
  }
  // Without registration a client says so.
  auto r = Client({"browse"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("OPC.VolmoraOPC-exe is not registered"), std::string::npos) << r.err;
  EXPECT_EQ(Client({"read"}).status, 2);
}

// The driver in this process: the published tree, units, properties and qualities.
class OpcDriverTest : public ServersDbTest {
 protected:
  static void Line(int level, const char* text) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::to_string(level) + " " + text);
  }
  static std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void SetUp() override {
    {
      std::lock_guard lock(mu_);
      lines_.clear();
    }
    ServersDbTest::SetUp();
  }
  void TearDown() override {
    driver_.Destroy();
    ServersDbTest::TearDown();
  }
  vopcserver::OpcDriver driver_{vopcserver::DriverLog{&OpcDriverTest::Line, nullptr}};
  static inline std::mutex mu_;
  static inline std::vector<std::string> lines_;
};

TEST_P(OpcDriverTest, PublishesOneItemPerParameterWithItsTreePath) {
  for (int dim = 3; dim <= 201; ++dim) {
    Exec(Config(), "INSERT INTO TB_Dim(DimId, Name) VALUES(" + std::to_string(dim) + ", 'u" + std::to_string(dim) + "')");
  }
  ASSERT_EQ(driver_.Init(0), 0);
  const auto& server = driver_.Server();
  const struct {
    uint32_t objid;
    std::string id;
    int type;
  } expected[] = {{kEnergy, "Подстанция/Ввод_1/A+", 1},  {kCurrent, "Подстанция/Ток 'фаза'", 1},
                  {kPower, "Подстанция/Ввод_1/P", 3},    {kSwitch, "Выключатель", 2},
                  {kKey, "Ключ", 4},                     {kSelector, "Выбор", 1}};
  ASSERT_EQ(server.config_items, std::size(expected));
  ASSERT_EQ(server.items.size(), std::size(expected) + 2);
  for (const auto& e : expected) {
    size_t i = 0;
    while (i < server.config_items && server.items[i].objid != e.objid) ++i;
    ASSERT_LT(i, server.config_items) << e.id;
    EXPECT_EQ(server.items[i].item_id, e.id);
    EXPECT_EQ(server.items[i].type, e.type) << e.id;
    EXPECT_NE(server.items[i].value.tvTi, 0u) << e.id;
  }
  EXPECT_EQ(server.units.size(), 200u);
  const auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "2 Dimensions limit 200 overflow"), 1);
  const auto& marker = server.items[server.config_items + 1];
  EXPECT_EQ(marker.mark, ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1));
  EXPECT_EQ(marker.value.tvValue, Variant::Date(Second2OleDate(marker.mark)));

  // Qualities by age, truth values as 1, and a record that lacks a key stops the poll.
  const uint32_t now = 2000000000;
  const struct {
    std::string record;
    int result;
    uint32_t objid;
    Variant value;
    uint16_t quality;
  } updates[] = {
      {"OID=10 CUR=12.5 TM=" + std::to_string(now - 60), 1, kEnergy, Variant::R8(12.5), 192},
      {"OID=10 CUR=12.5 TM=" + std::to_string(now - 121), 1, kEnergy, Variant::R8(12.5), 20},
      {"OID=13 CUR=5 TM=" + std::to_string(now), 1, kSwitch, Variant::BoolBits(1), 192},
      {"OID=13 CUR=0 TM=" + std::to_string(now), 1, kSwitch, Variant::BoolBits(0), 192},
      {"OID=777 CUR=1 TM=1", 1, 0, Variant(), 0},
      {"OID=10 CUR=1", 0, 0, Variant(), 0},
  };
  for (const auto& u : updates) {
    EXPECT_EQ(driver_.UpdateValue(u.record.c_str(), now), u.result) << u.record;
    for (const auto& item : server.items) {
      if (u.objid == 0 || item.objid != u.objid) continue;
      EXPECT_EQ(item.value.tvValue, u.value) << u.record;
      EXPECT_EQ(item.value.tvQuality, u.quality) << u.record;
      EXPECT_EQ(item.value.tvTimestamp, vopcserver::MarkToFileTime(item.mark)) << u.record;
    }
  }
}

TEST(OpcItemIds, SamePathsGetTheirDeviceOrTheirObjectId) {
  using vopcserver::ItemIdSource;
  const struct {
    const char* name;
    std::vector<ItemIdSource> sources;
    std::vector<std::string> ids;
  } cases[] = {
      {"alone", {{"A/P", "M1", 1}, {"A/Q", "M1", 2}}, {"A/P", "A/Q"}},
      {"two meters", {{"A+", "M1", 1}, {"A+", "M2", 2}}, {"A+ (M1)", "A+ (M2)"}},
      {"one meter", {{"U", "M1", 3}, {"U", "M1", 4}, {"U", "M2", 5}}, {"U #3", "U #4", "U (M2)"}},
      {"no meter", {{"U", "", 3}, {"U", "M1", 4}}, {"U #3", "U (M1)"}},
      {"a name like a suffix", {{"A+", "M1", 1}, {"A+", "M2", 2}, {"A+ (M1)", "M3", 9}}, {"A+ #1", "A+ (M2)", "A+ (M1)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vopcserver::UniqueItemIds(c.sources), c.ids) << c.name;
}

// Parameters of the same name on two meters, on one meter and on none, a name that reads like a
// lengthened one, and a counter (type 6).
void AddSameNamedParameters(int cnf) {
  for (const char* row : {"(50, 0, 'A-', 1, 1)", "(51, 0, 'A-', 1, 2)", "(52, 0, 'A-', 1, 77)", "(53, 0, 'U', 1, 1)",
                          "(54, 0, 'U', 1, 1)", "(55, 0, 'Счётчик', 6, 2)", "(56, 0, 'A- (Счётчик 1)', 1, 2)"}) {
    const std::string sql = std::string("INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES") + row;
    EXPECT_NE(ODBC_Execute(cnf, sql.c_str()), 0) << sql;
  }
}

const std::pair<uint32_t, const char*> kSameNamed[] = {
    {50, "A- #50"},  {51, "A- (Счётчик 2)"}, {52, "A- #52"}, {53, "U #53"},
    {54, "U #54"},   {55, "Счётчик"},         {56, "A- (Счётчик 1)"}};

TEST_P(OpcDriverTest, PublishesEveryParameterWithItsStoredValue) {
  AddSameNamedParameters(Config());
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  WriteFromAnotherProcess({{55, now - 10, 7}, {kEnergy, now - 30, 4675.17}, {kCurrent, now - 600, 3.25}});
  ASSERT_EQ(driver_.Init(0), 0);
  const auto& server = driver_.Server();
  ASSERT_EQ(server.config_items, 6u + std::size(kSameNamed));
  EXPECT_EQ(server.published, server.config_items);
  auto item = [&](uint32_t objid) -> const vopcserver::OpcItem& {
    for (size_t i = 0; i < server.config_items; ++i) {
      if (server.items[i].objid == objid) return server.items[i];
    }
    ADD_FAILURE() << objid;
    return server.items.back();
  };
  for (const auto& [objid, id] : kSameNamed) {
    EXPECT_EQ(item(objid).item_id, id);
    EXPECT_NE(item(objid).value.tvTi, 0u) << id;
  }
  const auto lines = Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.ends_with(" VolmoraOPC: 13 items"); }),
            lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("while add") != l.npos; }),
            0);

  // The stored values from the start, as 8-byte reals: a value older than two minutes as the
  // last known one, a parameter without a value bad.
  const struct {
    uint32_t objid;
    Variant value;
    uint16_t quality;
  } start[] = {{55, Variant::R8(7), 192}, {kEnergy, Variant::R8(4675.17), 192}, {kCurrent, Variant::R8(3.25), 20},
               {kKey, Variant::Bool(false), 0}};
  for (const auto& v : start) {
    EXPECT_EQ(item(v.objid).value.tvValue, v.value) << v.objid;
    EXPECT_EQ(item(v.objid).value.tvQuality, v.quality) << v.objid;
  }
  // A good value grows old for everyone: its quality drops to the last known one.
  driver_.AgeValues(now + 200);
  EXPECT_EQ(item(kEnergy).value.tvQuality, 20);
  EXPECT_EQ(item(kEnergy).value.tvValue, Variant::R8(4675.17));
  EXPECT_EQ(item(55).value.tvQuality, 20);
  // A counter's change arrives in full.
  EXPECT_EQ(driver_.UpdateValue(("OID=55 CUR=123456789.5 TM=" + std::to_string(now + 200)).c_str(), now + 200), 1);
  EXPECT_EQ(item(55).value.tvValue, Variant::R8(123456789.5));
  EXPECT_EQ(item(55).value.tvQuality, 192);
}

// The program as a local server with its clients.
TEST_P(Opc, ServesClientsOfOtherProcessesAndEndsAfterTheLast) {
  // Nothing is written beside the program (a log an older build left there stays as it was).
  const std::filesystem::path beside = std::filesystem::path(Program()).parent_path() / "VolmoraOPC.log";
  const auto beside_now = [&] {
    std::error_code ec;
    return std::filesystem::exists(beside, ec) ? std::filesystem::file_size(beside, ec) : std::uintmax_t{0};
  };
  const std::uintmax_t beside_before = beside_now();
  ASSERT_EQ(testing_support::RunProgram({Program(), "/r"}).status, 0);
  // The first client starts the server.
  auto server = vauto::CreateObject("OPC.VolmoraOPC-exe");
  ASSERT_TRUE(server);
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, getpid());
  EXPECT_EQ(vauto::Get(server, "VendorInfo").AsText(), "Volmora OPC Server");
  EXPECT_EQ(vauto::Get(server, "BuildNumber").AsInt(), 266);
  // The caller's name comes from the socket: the log in the installation's Logs folder (for its
  // user and group only) names this user.
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const std::string log = vcore::DataPath() + "/Logs/VolmoraOPC.log";
  EXPECT_NE(testing_support::ReadFile(log).find(std::string("USER:<") + user->pw_name + ">"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(beside_now(), beside_before);

  // A client in another process shares it and browses the whole tree.
  auto browse = Client({"browse"});
  ASSERT_EQ(browse.status, 0) << browse.err;
  for (const char* id : {"Подстанция/Ввод_1/A+\n", "Подстанция/Ввод_1/P\n", "Подстанция/Ток 'фаза'\n",
                         "Выключатель\n", "Ключ\n", "VolmoraOPC controls/DateTime marker\n",
                         "VolmoraOPC controls/Average VolmoraHost access time, ms\n"}) {
    EXPECT_NE(browse.out.find(id), std::string::npos) << id << browse.out;
  }
  EXPECT_EQ(ServerPid(), pid);
  auto props = Client({"properties", "Подстанция/Ввод_1/A+"});
  EXPECT_EQ(props.out, "unit: кВт*ч\ndescription: A+\nperiod: 1800\n") << props.err;
  EXPECT_NE(Client({"properties", "Подстанция/Ввод_1/P"}).out.find("unit: ???"), std::string::npos);

  // A watching client in another process hears what a third process writes into the archive.
  testing_support::ChildProcess watch({testing_support::ProgramPath("volmora-opc"), "watch", "Подстанция/Ввод_1/A+",
                                       "Выключатель", "Подстанция/Ток 'фаза'"});
  ASSERT_TRUE(testing_support::WaitFor([&] { return watch.Out().find("watching 3 items") != std::string::npos; }, 30s))
      << watch.Out() << watch.Err();
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  WriteFromAnotherProcess({{kEnergy, now - 30, 12.5}, {kSwitch, now - 30, 5}, {kCurrent, now - 600, 3.25}});
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        const std::string out = watch.Out();
        return out.find("Подстанция/Ввод_1/A+: 12.5 quality 192") != std::string::npos &&
               out.find("Выключатель: True quality 192") != std::string::npos &&
               out.find("Подстанция/Ток 'фаза': 3.25 quality 20") != std::string::npos;
      },
      30s))
      << watch.Out() << watch.Err();

  // This client reads the same values with their times.
  auto group = vauto::GetObject(server, "AddGroup", {Variant::Str("test"), Variant::Bool(true), Variant::I4(100)});
  Variant handles, errors;
  vauto::Call(group, "AddItems",
              {ArrayOf({Variant::Str("Подстанция/Ввод_1/A+"), Variant::Str("VolmoraOPC controls/DateTime marker"),
                        Variant::Str("Подстанция/Ввод_1/P"), Variant::Str("Выключатель")}),
               Variant::Missing(), Variant::Ref(&handles), Variant::Ref(&errors)});
  const auto h = Items(handles);
  ASSERT_EQ(h.size(), 4u);
  Variant values, qualities, stamps, read_errors;
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        vauto::Call(group, "Read", {Variant::I4(1), ArrayOf({h[0], h[3]}), Variant::Ref(&values),
                                    Variant::Ref(&qualities), Variant::Ref(&stamps), Variant::Ref(&read_errors)});
        return Items(values)[0] == Variant::R8(12.5);
      },
      30s));
  EXPECT_EQ(Items(qualities)[0].AsInt(), 192);
  EXPECT_EQ(Items(stamps)[0].AsUint64(), vopcserver::MarkToFileTime(now - 30));
  EXPECT_EQ(Items(values)[1], Variant::BoolBits(1));  // 1, not -1

  // The marker takes a date; a writable parameter refuses writes.
  Variant write_errors;
  EXPECT_EQ(vauto::Call(group, "Write", {ArrayOf({h[1], h[2]}), ArrayOf({Variant::Date(45000.5), Variant::R4(1)}),
                                         Variant::Ref(&write_errors)})
                .AsInt(),
            1);
  EXPECT_EQ(Items(write_errors)[0].AsInt(), 0);
  EXPECT_NE(Items(write_errors)[1].AsInt(), 0);
  auto marker = Client({"read", "VolmoraOPC controls/DateTime marker"});
  EXPECT_NE(marker.out.find("VolmoraOPC controls/DateTime marker: 45000.5 quality 192"), std::string::npos)
      << marker.out << marker.err;
  auto refused = Client({"write", "Подстанция/Ввод_1/P", "3"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the write was refused"), std::string::npos) << refused.err;

  // A client asking for aggregation gets none; a lock counts as a client until it is given back.
  {
    vauto::ComPtr<vauto::IClassFactory> factory;
    ASSERT_EQ(vauto::CoGetClassObject(vopcserver::kOpcClsid, vauto::CLSCTX_LOCAL_SERVER, vauto::IID_IClassFactory,
                                      factory.OutVoid()),
              vauto::S_OK);
    CountingOuter outer;
    void* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(&outer, vauto::IID_IUnknown, &made), vauto::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(factory->LockServer(true), vauto::S_OK);
    EXPECT_EQ(factory->LockServer(false), vauto::S_OK);
  }

  // A killed client leaves nothing behind; when the last client has gone the server ends.
  watch.Signal(SIGKILL);
  watch.Wait(30s);
  group.reset();
  server.reset();
  EXPECT_TRUE(testing_support::WaitFor([&] { return Gone(pid); }, 60s));
}

// Every parameter browsed and read with its stored value from the start; a watch ends, failed,
// when its server is killed.
TEST_P(Opc, EveryParameterIsReadAndAWatchEndsWithItsServer) {
  AddSameNamedParameters(Config());
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  WriteFromAnotherProcess({{55, now - 10, 7}, {kEnergy, now - 30, 4675.17}});
  ASSERT_EQ(testing_support::RunProgram({Program(), "/r"}).status, 0);
  // The watch starts the server and keeps it.
  testing_support::ChildProcess watch({testing_support::ProgramPath("volmora-opc"), "watch", "Счётчик"});
  ASSERT_TRUE(testing_support::WaitFor([&] { return watch.Out().find("Счётчик: 7 quality 192") != std::string::npos; },
                                       30s))
      << watch.Out() << watch.Err();
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);

  auto browse = Client({"browse"});
  ASSERT_EQ(browse.status, 0) << browse.err;
  for (const auto& [objid, id] : kSameNamed) {
    EXPECT_NE(browse.out.find(std::string(id) + "\n"), std::string::npos) << id << "\n" << browse.out;
  }
  auto read = Client({"read", "Счётчик", "Подстанция/Ввод_1/A+", "A- (Счётчик 2)", "U #54", "Ключ"});
  EXPECT_EQ(read.status, 0) << read.err;
  for (const char* line : {"Счётчик: 7 quality 192", "Подстанция/Ввод_1/A+: 4675.17 quality 192",
                           "A- (Счётчик 2): 0 quality 0", "U #54: 0 quality 0", "Ключ: False quality 0"}) {
    EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
  }
  // A value stored later is what a read gives, subscribed or not.
  WriteFromAnotherProcess({{kKey, now, 1}, {56, now, 2.5}});
  read = Client({"read", "Ключ", "A- (Счётчик 1)"});
  EXPECT_NE(read.out.find("Ключ: True quality 192"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("A- (Счётчик 1): 2.5 quality 192"), std::string::npos) << read.out;
  // An unknown item is refused with a text.
  auto unknown = Client({"read", "Нет такого"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Нет такого: The server has no item with this item id."), std::string::npos)
      << unknown.err;

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(watch.Wait(60s), 1) << watch.Out();
  EXPECT_NE(watch.Err().find("volmora-opc: the server has gone"), std::string::npos) << watch.Err();
  EXPECT_TRUE(testing_support::WaitFor([&] { return Gone(pid); }, 60s));
}

// The value of `item` in the last line that names it ("<item>: <value> quality ..."), or nullopt.
std::optional<double> LastValue(const std::string& out, const std::string& item) {
  const std::string head = item + ": ";
  std::optional<double> value;
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    if (at != 0 && out[at - 1] != '\n') continue;
    const size_t from = at + head.size();
    const std::string text = out.substr(from, out.find(" quality ", from) - from);
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && *end == '\0') value = d;
  }
  return value;
}

// Two reals agree at 15 significant digits.
bool Same15(double a, double b) {
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.14e", a);
  std::snprintf(y, sizeof y, "%.14e", b);
  return std::string(x) == y;
}

// Reals whose digits a 4-byte real would lose reach the clients as the archive holds them: read
// from the device and as changes to a watch, reals of either type with 8-byte reals as their type.
TEST_P(Opc, PublishesEveryRealAsTheArchiveHoldsIt) {
  const double written[] = {98765432.1234, 1235115.891,      123456.789012, 0.000123456789, -1e-7,
                            -2.5e-6,       12345678901.2345, 1e-5,          999999999};
  // One parameter of each value at the top of the tree, read-only (1) and writable (3) in turn.
  std::vector<std::string> items;
  const uint32_t first = 60;
  for (uint32_t i = 0; i < std::size(written); ++i) {
    items.push_back("R" + std::to_string(i));
    Exec(Config(), "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(" + std::to_string(first + i) +
                       ", 0, '" + items.back() + "', " + (i % 2 == 0 ? "1" : "3") + ", 1)");
  }
  ASSERT_EQ(testing_support::RunProgram({Program(), "/r"}).status, 0);
  std::vector<std::string> argv = {testing_support::ProgramPath("volmora-opc"), "watch"};
  argv.insert(argv.end(), items.begin(), items.end());
  testing_support::ChildProcess watch(argv);
  ASSERT_TRUE(testing_support::WaitFor([&] { return watch.Out().find("watching 9 items") != std::string::npos; }, 30s))
      << watch.Out() << watch.Err();
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);

  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::vector<ArchiveValue> values;
  for (uint32_t i = 0; i < std::size(written); ++i) values.push_back({first + i, now - 30, written[i]});
  WriteFromAnotherProcess(values);
  // What the archive holds: the values at 15 significant digits.
  const int data = Open("Volmora");
  std::vector<double> stored(std::size(written));
  for (uint32_t i = 0; i < std::size(written); ++i) {
    uint32_t mark = 0;
    ASSERT_EQ(ODBC_GetCurrent(data, first + i, nullptr, &mark, &stored[i]), 1) << items[i];
    EXPECT_TRUE(Same15(stored[i], written[i])) << items[i] << ": " << stored[i];
  }

  const auto all_as_stored = [&](const std::string& out) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (LastValue(out, items[i]) != stored[i]) return false;
    }
    return true;
  };
  const bool heard = testing_support::WaitFor([&] { return all_as_stored(watch.Out()); }, 30s);
  std::vector<std::string> read_args = {"read"};
  read_args.insert(read_args.end(), items.begin(), items.end());
  auto read = Client(read_args);
  EXPECT_EQ(read.status, 0) << read.err;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::optional<double> changed = LastValue(watch.Out(), items[i]), got = LastValue(read.out, items[i]);
    char held[32];
    std::snprintf(held, sizeof held, "%.17g", stored[i]);
    EXPECT_EQ(changed, stored[i]) << items[i] << " holds " << held << ", watched:\n" << watch.Out();
    EXPECT_EQ(got, stored[i]) << items[i] << " holds " << held << ", read:\n" << read.out;
  }
  EXPECT_TRUE(heard);

  // The items' type as the server states it.
  auto server = vauto::CreateObject("OPC.VolmoraOPC-exe");
  const std::string access_time = "VolmoraOPC controls/Average VolmoraHost access time, ms";
  for (const std::string& item : {items[0], items[1], access_time}) {
    Variant types, errors;
    vauto::Call(server, "GetItemProperties",
                {Variant::Str(item), ArrayOf({Variant::I4(1)}), Variant::Ref(&types), Variant::Ref(&errors)});
    ASSERT_EQ(Items(types).size(), 1u) << item;
    EXPECT_EQ(Items(types)[0].AsInt(), vauto::VT_R8) << item;
  }
  server.reset();

  // Without clients the server ends.
  ASSERT_TRUE(watch.Signal(SIGKILL));
  watch.Wait(60s);
  EXPECT_TRUE(testing_support::WaitFor([&] { return Gone(pid); }, 60s));
}

TEST_P(Opc, AnUnknownSwitchIsRefusedWithTheUsage) {
  for (const char* argument : {"/what", "--bogus-option"}) {
    auto r = testing_support::RunProgram({Program(), argument}, {}, 60s);
    EXPECT_EQ(r.status, 2) << argument << r.out << r.err;
    EXPECT_EQ(r.err.find("VolmoraOPC: unknown argument '" + std::string(argument) + "'\nusage: VolmoraOPC"), 0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testing_support::RunProgram({Program(), "/c", "/what"}, {}, 60s).status, 2);
  // It neither served nor wrote its log.
  EXPECT_EQ(ServerPid(), 0);
  EXPECT_FALSE(std::filesystem::exists(vcore::DataPath() + "/Logs/VolmoraOPC.log"));
}

TEST_P(Opc, WithAConsoleItTellsOfItsClientsAndEndsAlone) {
  ASSERT_EQ(testing_support::RunProgram({Program(), "/rc"}).status, 0);
  testing_support::ChildProcess program({Program(), "/c"});
  ASSERT_TRUE(testing_support::WaitFor([&] { return ServerPid() == program.Pid(); }, 30s)) << program.Out();
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  auto read = Client({"read", "Ключ"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(program.Wait(60s), 0);
  const std::string out = program.Out();
  const std::string name = user->pw_name;
  const std::string texts[] = {"Waiting 20 seconds for connection...\n", "Read Volmora configuration. 6 items\n",
                               "+Attaching a client. USERID: <" + name + ">\n",
                               "-Detaching a client. USERID: <" + name + ">\n", "Exiting...\n"};
  size_t at = 0;
  for (const auto& t : texts) {
    const size_t found = out.find(t, at);
    ASSERT_NE(found, std::string::npos) << t << out;
    at = found;
  }
}

TEST_P(Opc, TestModeAttachesAndReleasesClientsThenShutsDown) {
  auto r = testing_support::RunProgram({Program(), "/test"}, {}, 120s);
  EXPECT_EQ(r.status, 0) << r.err;
  const char* texts[] = {"Running in TEST mode...\n", "Read Volmora configuration. 6 items\n",
                         "+Attaching a client. USERID: <{unknown}>\n", "-Detaching a client. USERID: <{unknown}>\n",
                         "SHUTDOWN initiated...\n", "All clean. exiting...\n", "Exiting...\n"};
  size_t at = 0;
  for (const char* t : texts) {
    const size_t found = r.out.find(t, at);
    ASSERT_NE(found, std::string::npos) << t << r.out;
    at = found;
  }
  size_t attached = 0;
  for (size_t p = r.out.find("+Attaching"); p != std::string::npos; p = r.out.find("+Attaching", p + 1)) ++attached;
  EXPECT_EQ(attached, 6u) << r.out;
}

VOLMORA_ON_BOTH_ENGINES(Opc);
VOLMORA_ON_BOTH_ENGINES(OpcDriverTest);

}  // namespace
