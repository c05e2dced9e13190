// volmora-demo: fills a new installation with a small demonstration configuration.
//   volmora-demo            (the installation is the one VOLMORA_HOME names)
// Opens both databases (the core creates them with their tables on first use). When the
// configuration holds no device yet, it adds two units, a TCP connection, and three simulated
// meters (the core's simulator driver), each with its parameters. It adds those of its scheduled
// jobs that the configuration lacks (by short name): a poll of the meters every 3 minutes (only
// the intervals the archive lacks), an export of their values every 5 minutes and a command every
// 10 minutes, which the scheduler of the running host starts. When the user table is empty, it adds the user "operator"
// with the right to configure the system (which the control console asks for) and a random
// password, printed once: only its hash is kept. The services of the start list that read a
// settings file get the demo's own where the installation has none: the IEC 104 controlled
// stations IEC and IEC#2 (Settings/VolmoraHost.xml; the host's station IECSRV1 dials the first),
// the AIN and EPQS meter emulators (abbsim.xml, roriru.xml), each serving the demo meters on a
// loopback port above 1024; and the services that would listen on every address (the web pages,
// IP-T, UPPD, the virtual modem) listen on the loopback address only. Running it again changes
// nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "appbase/configuration/config_objects.h"
#include "appbase/program_start/program_start.h"
#include "common/memory/mem.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "platform/os/keystore.h"

using namespace vcommon;

namespace {

constexpr int kMeters = 3;

struct Parameter {
  const char* name;
  int mem_ind;
  int dim;     // index into the units below
  int period;  // period code: 1800 s
};
constexpr const char* kUnits[] = {"кВт·ч", "кВт"};
constexpr int kUnitCodes[] = {245, 215};
constexpr Parameter kParameters[] = {
    {"Активная энергия, приём", 1, 0, 1800},
    {"Реактивная энергия, приём", 2, 0, 1800},
    {"Активная мощность", 3, 1, 1800},
};

class Database {
 public:
  explicit Database(const char* dsn) : name_(dsn) {
    int code = 0;
    handle_ = ODBC_Open(dsn, &code);
    if (handle_ == 0) Fail(code);
  }
  ~Database() {
    if (handle_ != 0) ODBC_Close(handle_);
  }
  bool ok() const { return handle_ != 0; }
  int handle() const { return handle_; }
  // The count of the query's first column, or -1.
  int Count(const char* sql) {
    if (!ODBC_Execute(handle_, sql) || ODBC_Fetch(handle_) != 0) return Fail(handle_);
    int cell = 4, value = 0;
    return ODBC_GetData(handle_, 1, &cell, &value) < 0 ? Fail(handle_) : value;
  }
  bool Run(const std::string& sql) {
    return ODBC_Execute(handle_, sql.c_str()) || Fail(handle_) > 0;
  }
  int NewId(const char* table, const char* column) { return ODBC_NewId(handle_, table, column); }
  // The job document of a scheduled job.
  bool PutDocument(int id, const std::string& text) {
    mem m;
    MemInit(&m);
    MemAdd(&m, text.data(), text.size());
    std::string sql = "UPDATE TB_Sheduler SET DocInput=? WHERE DispId=" + std::to_string(id);
    int r = ODBC_PutLongData(handle_, sql.c_str(), &m);
    MemFree(&m);
    return r == 0 || Fail(handle_) > 0;
  }
  bool Commit() { return ODBC_Flush(handle_) == 1 || Fail(handle_) > 0; }

 private:
  int Fail(int handle_or_code) {
    char text[1024];
    ODBC_GetError(handle_or_code, sizeof text, text);
    std::fprintf(stderr, "volmora-demo: %s: %s\n", name_, text);
    return -1;
  }
  const char* name_;
  int handle_ = 0;
};

std::string Quoted(const std::string& text) { return SqlQuote(text); }

bool AddConfiguration(Database& cnf) {
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  std::string tm = std::to_string(now);
  int dims[2];
  for (int i = 0; i < 2; ++i) {
    dims[i] = cnf.NewId("TB_Dim", "DimId");
    if (!cnf.Run("INSERT INTO TB_Dim (DimId, Parent, IsBranch, Name, Code) VALUES (" +
                 std::to_string(dims[i]) + ", 0, 0, " + Quoted(kUnits[i]) + ", " +
                 std::to_string(kUnitCodes[i]) + ")")) {
      return false;
    }
  }
  int conn = cnf.NewId("TB_Connections", "ConnId");
  if (!cnf.Run("INSERT INTO TB_Connections (ConnId, Parent, IsBranch, Name, DLL, ModId, IniStr, "
               "TmCreate, TmModif) VALUES (" +
               std::to_string(conn) +
               ", 0, 0, 'Демо: линия TCP', '', 0, 'LINK=TCP:4001/SOCKET:127.0.0.1', " + tm + ", " +
               tm + ")")) {
    return false;
  }
  for (int m = 1; m <= kMeters; ++m) {
    int dev = cnf.NewId("TB_Devices", "DevId");
    std::string serial = "010100" + std::to_string(m);
    std::string name = "Счётчик " + serial;
    if (!cnf.Run("INSERT INTO TB_Devices (DevId, Parent, IsBranch, DevNum, Type, ConnId, Name, "
                 "SerialNumb, ConnStr, IsActive, TmCreate, TmModif) VALUES (" +
                 std::to_string(dev) + ", 0, 0, " + std::to_string(m) + ", " +
                 std::to_string(vcore::drv::kTypeSimulator) + ", " +
                 std::to_string(conn) + ", " + Quoted(name) + ", " + Quoted(serial) +
                 ", 'ADDR=" + std::to_string(m) + "', 1, " + tm + ", " + tm + ")")) {
      return false;
    }
    // The parameters hang below no folder: the object tree shows them under their meter.
    for (const Parameter& p : kParameters) {
      int obj = cnf.NewId("TB_Objects", "ObjId");
      if (!cnf.Run("INSERT INTO TB_Objects (ObjId, Parent, Name, Type, DimId, DevId, MemInd, "
                   "Period, TmCreate, TmModif) VALUES (" +
                   std::to_string(obj) + ", 0, " + Quoted(p.name) +
                   ", 1, " + std::to_string(dims[p.dim]) + ", " + std::to_string(dev) + ", " +
                   std::to_string(p.mem_ind) + ", " + std::to_string(p.period) + ", " + tm + ", " +
                   tm + ")")) {
        return false;
      }
    }
  }
  return cnf.Commit();
}

// ---- Scheduled jobs ----

// What the export reads: every parameter of the demo meters since yesterday's start.
std::string ExportQuery() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><query from=\"DAY1\" to=\"CURRENT\" "
      "finfo=\"1\"><select>";
  for (int m = 1; m <= kMeters; ++m) {
    text += "<device serialnumb=\"010100" + std::to_string(m) + "\">";
    for (const Parameter& p : kParameters) text += "<par memind=\"" + std::to_string(p.mem_ind) + "\"/>";
    text += "</device>";
  }
  return text + "</select></query></volmoraxml>\n";
}

// What the poll reads: the demo meters whole, since yesterday's start (FSMART: what the archive
// lacks).
std::string PollQuery() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><query from=\"DAY1\" to=\"CURRENT\"><select>";
  for (int m = 1; m <= kMeters; ++m) text += "<device serialnumb=\"010100" + std::to_string(m) + "\"/>";
  return text + "</select></query></volmoraxml>\n";
}

struct DemoJob {
  const char* shname;
  const char* name;
  int every;  // minutes, all day long
  int action;
  const char* option;
  std::string (*document)();  // the job document, or none
};
constexpr int kPoll = 5;
constexpr DemoJob kJobs[] = {
    {"poll", "Демо: опрос счётчиков", 3, kPoll, "FSMART=1", PollQuery},
    {"export", "Демо: экспорт показаний", 5, 0, "FINFO=1", ExportQuery},
    // The output of a command with '@' as its second character becomes the run's log. Like the
    // system's own programs, it ends with 1 when it has done its work.
    {"disk", "Демо: место на диске", 10, 8, "1@/bin/sh -c \"df -h . ; exit 1\"", nullptr},
};

// Adds the demo's jobs that the configuration lacks; their number, or -1.
int AddJobs(Database& cnf) {
  const std::string tm = std::to_string(static_cast<uint32_t>(time(nullptr)));
  int added = 0;
  for (const DemoJob& j : kJobs) {
    int have = cnf.Count(("SELECT COUNT(*) FROM TB_Sheduler WHERE ShName=" + Quoted(j.shname)).c_str());
    if (have < 0) return -1;
    if (have > 0) continue;
    int id = cnf.NewId("TB_Sheduler", "DispId");
    // Daily from 00:00 to 23:59:59, repeated every few minutes.
    if (id <= 0 || !cnf.Run("INSERT INTO TB_Sheduler (DispId, Parent, IsBranch, ShName, Name, IsActive, "
                             "StartMode, StartTime, StopTime, TryEvery, TryRetry, TryAfter, ReactId1, "
                             "ReactId0, XmlAction, XmlOption, TmCreate, TmModif) VALUES (" +
                             std::to_string(id) + ", 0, 0, " + Quoted(j.shname) + ", " + Quoted(j.name) +
                             ", 1, 0, 0, 86399, " + std::to_string(j.every) + ", 0, 1, 0, 0, " +
                             std::to_string(j.action) + ", " + Quoted(j.option) + ", " + tm + ", " + tm +
                             ")")) {
      return -1;
    }
    if (j.document != nullptr && !cnf.PutDocument(id, j.document())) return -1;
    ++added;
  }
  return cnf.Commit() ? added : -1;
}

// ---- Settings files of the start list's services ----

// The demo's listening ports: the IEC 104 controlled stations (IECSRV1 dials 2404), AIN, EPQS.
constexpr int kIecPorts[] = {2404, 2405};
constexpr int kAinPort = 1952, kEpqsPort = 1953;

// The ObjId of the energy parameter (MemInd 1) of each demo meter; empty when one is missing.
std::vector<int> MeterEnergy(Database& cnf) {
  vapp::volmora db;
  db.Borrow(cnf.handle(), "VolmoraCNF");
  std::vector<int> ids;
  try {
    for (int m = 1; m <= kMeters; ++m) {
      std::optional<vapp::config::Object> energy = vapp::config::FindParameter(db, 1, "010100" + std::to_string(m));
      if (!energy) return {};
      ids.push_back(static_cast<int>(energy->id));
    }
  } catch (const vapp::DbError& e) {
    std::fprintf(stderr, "volmora-demo: VolmoraCNF: %s\n", e.what());
    return {};
  }
  return ids;
}

std::string IecSection(int port, const std::vector<int>& energy) {
  std::string text = "  <iec104 mode=\"0\" link=\"TCP:" + std::to_string(port) + "/SOCKET:*127.0.0.1\">\n"
                     "    <asdu numb=\"1\" name=\"Демо: счётчики\">\n";
  for (int m = 1; m <= kMeters; ++m) {
    const std::string oid = std::to_string(energy[static_cast<size_t>(m - 1)]);
    text += "      <obj numb=\"" + std::to_string(m * 10 + 1) + "\" sn=\"010100" + std::to_string(m) + "\" oid1=\"" +
            oid + "\" k1=\"1\" oid2=\"" + oid + "\" k2=\"1\"/>\n";
  }
  return text + "    </asdu>\n  </iec104>\n";
}

std::string IecSettings(const std::vector<int>& energy) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- The demo's IEC 104 controlled stations IEC (first section) and IEC#2 (second), waiting for\n"
      "     masters on the loopback address; the host's controlling station IECSRV1 dials the first. -->\n"
      "<volmoraxml><profile>\n";
  for (int port : kIecPorts) text += IecSection(port, energy);
  return text + "</profile></volmoraxml>\n";
}

std::string AinSettings(const std::vector<int>& energy) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- The demo's AIN meter emulator: the demo meters' load profiles for a reading program. -->\n"
      "<volmoraxml><profile>\n  <abbsim link=\"TCP:" + std::to_string(kAinPort) + "/SOCKET:*127.0.0.1\">\n";
  for (int m = 1; m <= kMeters; ++m) {
    text += "    <meter serial=\"10100" + std::to_string(m) + "\" devnum=\"" + std::to_string(m) +
            "\" period=\"30\"><lp n=\"1\" oid=\"" + std::to_string(energy[static_cast<size_t>(m - 1)]) +
            "\" koef=\"1\"/></meter>\n";
  }
  return text + "  </abbsim>\n</profile></volmoraxml>\n";
}

std::string EpqsSettings(const std::vector<int>& energy) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- The demo's EPQS meter emulator: the demo meters' load profiles for a reading program. -->\n"
      "<volmoraxml><profile>\n  <roriru link=\"TCP:" + std::to_string(kEpqsPort) + "/SOCKET:*127.0.0.1\">\n";
  for (int m = 1; m <= kMeters; ++m) {
    text += "    <meter serial=\"10100" + std::to_string(m) + "\" tpname=\"Демо\"><lp period=\"1800\" ch1=\"" +
            std::to_string(energy[static_cast<size_t>(m - 1)]) + "\"/></meter>\n";
  }
  return text + "  </roriru>\n</profile></volmoraxml>\n";
}

// Writes the settings files that the installation lacks; false when one cannot be written.
bool AddSettingsFiles(const std::vector<int>& energy) {
  const std::string folder = vcore::DataPath() + "/Settings";
  struct File {
    const char* name;
    std::string (*text)(const std::vector<int>&);
  } files[] = {{"VolmoraHost.xml", IecSettings}, {"abbsim.xml", AinSettings}, {"roriru.xml", EpqsSettings}};
  std::string written;
  for (const File& f : files) {
    const std::string path = folder + "/" + f.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;
    int e = vos::MakeFolders(folder);
    if (e == 0) e = vos::ReplaceFile(path, f.text(energy), vos::kDataFileMode);
    if (e != 0) {
      std::fprintf(stderr, "volmora-demo: %s: %s\n", path.c_str(), std::strerror(e));
      return false;
    }
    written += std::string(written.empty() ? "" : ", ") + f.name;
  }
  if (!written.empty()) std::printf("Settings files: %s (IEC 104 stations, AIN and EPQS emulators)\n", written.c_str());
  return true;
}

// The services that listen on every address unless told otherwise listen on the loopback
// address only in the demo: the web pages (whose user has every right), the IP-T server, UPPD and
// the virtual modem. A setting the installation has already stays.
constexpr struct {
  const char* name;
  const char* value;
} kLoopbackSettings[] = {
    {"Start.WEB2", "SERVICE=WEB2 PORT=5081 IP=127.0.0.1"},
    {"IPT.Listen", "127.0.0.1"},
    {"UPPD.Listen", "127.0.0.1"},
    {"VMODEM.Listen", "127.0.0.1"},
};

// Writes the listen settings that the installation lacks; false when one cannot be written.
bool AddLoopbackSettings() {
  vos::KeyStore store = vos::InstallationKeyStore();
  std::string written;
  for (const auto& s : kLoopbackSettings) {
    if (store.Get(vcore::kSettingsKey, s.name)) continue;
    if (!store.Set(vcore::kSettingsKey, s.name, vos::RegValue::Text(s.value))) {
      std::fprintf(stderr, "volmora-demo: the setting %s cannot be written\n", s.name);
      return false;
    }
    written += std::string(written.empty() ? "" : ", ") + s.name;
  }
  if (!written.empty()) std::printf("Listening on 127.0.0.1 only: %s\n", written.c_str());
  return true;
}

// A password of 12 letters and digits from the system's random source.
std::string RandomPassword() {
  const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[12] = {};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, bytes, sizeof bytes) : -1;
  if (fd >= 0) close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string password;
  for (unsigned char b : bytes) password += alphabet[b % (sizeof alphabet - 1)];
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  const vapp::ProgramUse use{
      "volmora-demo",
      "fills a new installation with a small demonstration: simulated meters, their scheduled poll and\n"
      "export, and the first user.",
      "usage: volmora-demo     (the installation is the one VOLMORA_HOME names; run again, it changes nothing)\n",
      vapp::NoArgument};
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  Database cnf("VolmoraCNF");
  Database data("Volmora");
  if (!cnf.ok() || !data.ok()) return 1;

  int devices = cnf.Count("SELECT COUNT(*) FROM TB_Devices");
  if (devices < 0) return 1;
  if (devices == 0) {
    if (!AddConfiguration(cnf)) return 1;
    std::printf("Demo configuration: %d meters with %zu parameters each\n", kMeters,
                sizeof kParameters / sizeof kParameters[0]);
  }

  int jobs = AddJobs(cnf);
  if (jobs < 0) return 1;
  if (jobs > 0) {
    std::printf("Scheduled jobs: a poll of the meters every 3 minutes, an export every 5 minutes, a command every "
                "10 minutes\n");
  }

  // Another configuration than the demo's: its services and their settings are the operator's.
  if (const std::vector<int> energy = MeterEnergy(cnf); !energy.empty()) {
    if (!AddSettingsFiles(energy) || !AddLoopbackSettings()) return 1;
  }

  int users = cnf.Count("SELECT COUNT(*) FROM TB_User");
  if (users < 0) return 1;
  if (users == 0) {
    std::string password = RandomPassword();
    if (password.empty() || AddUser("operator", "op", password.c_str(), 0x7F, 1) <= 0) {
      std::fprintf(stderr, "volmora-demo: the user 'operator' cannot be added: %s\n",
                   password.empty() ? "no random password" : vcore::LastAddUserRefusal().c_str());
      return 1;
    }
    std::printf("Console user: operator  password: %s  (shown only now)\n", password.c_str());
  }
  return 0;
}
