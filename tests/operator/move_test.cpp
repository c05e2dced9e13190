// An installation moved from the embedded SQLite databases to PostgreSQL the way the README
// tells an operator: the configuration profile, the users and the archive exported with Quillfen
// and volmora-users, the connection settings changed, everything imported into a throw-away
// PostgreSQL server; then every row compared, and the moved installation read through the
// database class and logged on to. Imports that fail (a file cut short, a server that does not
// answer) end with a non-zero status and leave the target as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

const std::string kCreate = std::string(VOLMORA_SCRIPTS) + "/create-installation.sh";
constexpr uint32_t kDay = 1704067200;  // 2024-01-01 00:00 UTC
constexpr const char* kPassword = "pa;ss{wo}rd%s";

using Rows = std::vector<std::string>;

class MoveToPostgreSQL : public testing::Test {
 protected:
  void SetUp() override {
    auto& server = PgServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Reason();
    cnf_db_ = server.CreateDatabase();
    data_db_ = server.CreateDatabase();
    ASSERT_FALSE(cnf_db_.empty() || data_db_.empty()) << server.Reason();
    RunResult r = RunProgram({kCreate, home_.Path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = RunProgram({ProgramPath("volmora-demo")}, Env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string mark = "password: ";
    size_t at = r.out.find(mark);
    ASSERT_NE(at, std::string::npos) << r.out;
    operator_password_ = r.out.substr(at + mark.size(), r.out.find(' ', at + mark.size()) - at - mark.size());
    Fill();
    sqlite_cnf_ = dbtest::EmbeddedFile(dbtest::kConfigSource);
    sqlite_data_ = dbtest::EmbeddedFile(dbtest::kDataSource);
  }

  void TearDown() override {
    auto& server = PgServer::Shared();
    for (const std::string& db : {cnf_db_, data_db_}) {
      if (!db.empty()) {
        EXPECT_TRUE(server.DropDatabase(db)) << server.Reason();
      }
    }
  }

  EnvChanges Env() const { return {{"VOLMORA_HOME", home_.Path()}}; }
  std::string File(const std::string& name) const { return home_.File("move/" + name); }

  // What a real installation holds beyond the demo: texts that need care, a blob, a NULL, two
  // more users (one inactive), and three days of half-hour values of every parameter.
  void Fill() {
    int code = 0;
    const std::string hash = vcore::HashPassword(kPassword);
    {  // the configuration closed before the archive opens
      dbtest::DirectDb c(dbtest::EmbeddedConnection(dbtest::kConfigSource));
      ASSERT_TRUE(c.Connected()) << c.Error();
      ASSERT_TRUE(c.Run("INSERT INTO TB_User(UserId, Name, ShName, Rights, Exist, PassHash, SheetKey) "
                        "VALUES(50, ?, 'ив', 31, 1, ?, 'k50')",
                        {vcore::odbc::Param::Text("Иванов 'И.' \"%s\""), vcore::odbc::Param::Text(hash)}))
          << c.Error();
      const std::string old_hash = vcore::HashPassword("old");
      ASSERT_TRUE(c.Run("INSERT INTO TB_User(UserId, Name, Rights, Exist, PassHash) VALUES(51, 'gone', 1, 0, ?)",
                        {vcore::odbc::Param::Text(old_hash)}))
          << c.Error();
      ASSERT_TRUE(c.Run("UPDATE TB_Devices SET Notes=?, ConnStr='A=\"1\";B=<2>&C=%d\nnext' WHERE DevId="
                        "(SELECT min(DevId) FROM TB_Devices WHERE IsBranch=0)",
                        {vcore::odbc::Param::Binary(std::string_view("\0\x01\xff<&>\"'", 8))}))
          << c.Error();
      auto ids = c.Query("SELECT ObjId FROM TB_Objects WHERE DevId>0 AND Type>0 ORDER BY ObjId");
      ASSERT_TRUE(ids) << c.Error();
      for (const auto& row : *ids) objects_.push_back(static_cast<uint32_t>(std::stoul(row[0])));
    }
    ASSERT_FALSE(objects_.empty());
    int data = ODBC_Open("Volmora", &code);
    ASSERT_GT(data, 0);
    for (size_t k = 0; k < objects_.size(); ++k) {
      for (uint32_t i = 0; i < 3 * 48; ++i) {
        double v = (k % 2 ? -1.0 : 1.0) * (i * 0.1 + 1.0 / 3.0) * (k + 1);
        int32_t attr = i % 7 == 0 ? 0x11 : i % 5 == 0 ? 3 : 1;
        ASSERT_EQ(ODBC_Add2Trend2(data, objects_[k], kDay + i * 1800, v, attr), 1);
      }
      ASSERT_GT(ODBC_FlushTrend(data), 0);
    }
    ODBC_Close(data);
  }

  void SetConnections(const std::string& cnf, const std::string& data) {
    auto store = vos::InstallationKeyStore();
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(cnf)));
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Text(data)));
  }

  RunResult Quillfen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ProgramPath("Quillfen")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Env(), std::chrono::seconds(300));
  }
  RunResult Users(const char* verb, const std::string& file) {
    return RunProgram({ProgramPath("volmora-users"), verb, file}, Env(), std::chrono::seconds(120));
  }

  // The rows of every table the move carries: the configuration with its users, and the archive
  // (without the times of writing, which are the import's).
  std::map<std::string, Rows> Contents(const std::string& cnf, const std::string& data) {
    std::map<std::string, Rows> out;
    dbtest::DirectDb c(cnf), d(data);
    EXPECT_TRUE(c.Connected()) << c.Error();
    EXPECT_TRUE(d.Connected()) << d.Error();
    for (const std::string& table : dbtest::SchemaTables(dbtest::kConfigSource)) {
      if (table != "TB_Ids") out[table] = Read(c, table);
    }
    out["Trend"] = Read(d, "Trend", {"TmEnter"});
    out["Trend2"] = Read(d, "Trend2");
    out["Current"] = Read(d, "Current", {"TmEnter"});
    return out;
  }
  // Every row of a table as typed text, in key order, `skip` columns left out (times of writing).
  static Rows Read(dbtest::DirectDb& db, const std::string& table, const std::vector<std::string>& skip = {}) {
    auto rows = db.TableRows(table, skip);
    EXPECT_TRUE(rows) << table << ": " << db.Error();
    return rows.value_or(Rows{});
  }

  std::string PgString(const std::string& db) const { return PgServer::Shared().ConnectionString(db); }

  TempHome home_{TempHome::kEmptyFolder};  // made by create-installation.sh
  std::string cnf_db_, data_db_;
  std::string sqlite_cnf_, sqlite_data_;
  std::string operator_password_;
  std::vector<uint32_t> objects_;
};

TEST_F(MoveToPostgreSQL, EveryRowArrivesAndTheInstallationWorksOnIt) {
  std::filesystem::create_directories(home_.File("move"));
  WriteFile(File("all.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<volmoraxml><query to=\"2100/01/01\"><select/></query></volmoraxml>\n");
  // Export, on SQLite.
  RunResult r = Quillfen({"ACTION=1", "OUTPUT=" + File("cnf.xml")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Quillfen({"ACTION=0", "INPUT=" + File("all.xml"), "OUTPUT=" + File("data.xml"), "FALLPAR=61"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Users("export", File("users.xml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(stat(File("users.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string users_file = ReadFile(File("users.xml"));
  EXPECT_NE(users_file.find("$y$"), std::string::npos) << "the hashes travel as stored";
  EXPECT_EQ(r.out.find("$y$") + r.err.find("$y$"), 2 * std::string::npos) << "no hash is printed";
  EXPECT_EQ(ReadFile(File("cnf.xml")).find("TB_User"), std::string::npos);

  // Import, on PostgreSQL.
  SetConnections(PgString(cnf_db_), PgString(data_db_));
  r = Quillfen({"ACTION=2", "INPUT=" + File("cnf.xml"), "OUTPUT=" + File("cnf-log.xml")});
  ASSERT_EQ(r.status, 0) << r.out << r.err << ReadFile(File("cnf-log.xml"));
  r = Users("import", File("users.xml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("$y$") + r.err.find("$y$"), 2 * std::string::npos);
  r = Quillfen({"ACTION=3", "INPUT=" + File("data.xml"), "OUTPUT=" + File("data-log.xml")});
  ASSERT_EQ(r.status, 0) << r.out << r.err << ReadFile(File("data-log.xml"));

  const std::string pg_cnf = PgString(cnf_db_) + ";ByteaAsLongVarBinary=1";
  const std::string pg_data = PgString(data_db_) + ";ByteaAsLongVarBinary=1";
  auto before = Contents(dbtest::SQLiteConnection(sqlite_cnf_), dbtest::SQLiteConnection(sqlite_data_));
  auto after = Contents(pg_cnf, pg_data);
  EXPECT_EQ(before["Trend"].size(), objects_.size() * 3 * 48);
  EXPECT_EQ(before["TB_User"].size(), 3u);
  EXPECT_EQ(before["TB_Sheduler"].size(), 3u);  // with their job documents (blobs)
  EXPECT_EQ(before["Trend2"].size(), objects_.size() * 3);  // one row per parameter and day
  EXPECT_EQ(before["Current"].size(), objects_.size());
  for (const char* table : {"TB_Devices", "TB_Objects", "TB_Connections", "TB_Dim"}) EXPECT_GT(before[table].size(), 0u) << table;
  for (const auto& [table, rows] : before) {
    EXPECT_EQ(after[table].size(), rows.size()) << table;
    EXPECT_EQ(after[table], rows) << table;
  }

  // The archive import run a second time (after an interrupted one, say) changes nothing.
  r = Quillfen({"ACTION=3", "INPUT=" + File("data.xml")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Contents(pg_cnf, pg_data)["Trend"], before["Trend"]);

  // The installation on PostgreSQL: the database class reads the values, the users log on.
  CloseUser();
  EXPECT_GT(CheckLogon("operator", operator_password_.c_str()), 0);
  EXPECT_EQ(CheckLogon("Иванов 'И.' \"%s\"", kPassword), 31);
  EXPECT_EQ(CheckLogon("gone", "old"), -1);
  vapp::volmora db;
  ASSERT_EQ(db.Open("Volmora"), 1);
  ASSERT_EQ(db.Trend(objects_[1], kDay, kDay + 86400, 0), 1);
  int n = 0;
  while (db.Fetch() == 0) {
    uint32_t i = static_cast<uint32_t>(db.GetInt(1) - static_cast<int>(kDay)) / 1800;
    const double expected = -(i * 0.1 + 1.0 / 3.0) * 2;  // as written, to the digits the engines keep
    EXPECT_NEAR(db.GetDouble(2), expected, 1e-13) << i;
    ++n;
  }
  EXPECT_EQ(n, 48);
  db.Close();
  vapp::volmora cnf;
  ASSERT_EQ(cnf.Open("VolmoraCNF"), 1);
  ASSERT_EQ(cnf.Execute("SELECT ConnStr FROM TB_Devices WHERE Notes IS NOT NULL"), 1);
  ASSERT_EQ(cnf.Fetch(), 0);
  EXPECT_STREQ(cnf.GetString(1), "A=\"1\";B=<2>&C=%d\nnext");
  cnf.Close();
}

TEST_F(MoveToPostgreSQL, FailedImportsSayWhyAndLeaveTheTargetAsItWas) {
  std::filesystem::create_directories(home_.File("move"));
  WriteFile(File("all.xml"), "<volmoraxml><query><select/></query></volmoraxml>");
  ASSERT_EQ(Quillfen({"ACTION=1", "OUTPUT=" + File("cnf.xml")}).status, 0);
  ASSERT_EQ(Quillfen({"ACTION=0", "INPUT=" + File("all.xml"), "OUTPUT=" + File("data.xml"), "FALLPAR=61"}).status, 0);
  ASSERT_EQ(Users("export", File("users.xml")).status, 0);
  // Files cut short in the middle, as a full disk or a broken copy leaves them.
  for (const char* name : {"cnf.xml", "data.xml", "users.xml"}) {
    std::string text = ReadFile(File(name));
    WriteFile(File(std::string("cut-") + name), text.substr(0, text.size() * 2 / 3));
  }

  // A user without a name: the database refuses the row, and its error must not show the hash.
  {
    std::string text = ReadFile(File("users.xml"));
    size_t at = text.find(" Name=\"operator\"");
    ASSERT_NE(at, std::string::npos) << text;
    WriteFile(File("noname-users.xml"), text.erase(at, std::strlen(" Name=\"operator\"")));
  }

  // A server that does not answer: nothing is written, the status says a database failed, and
  // the connection's password appears nowhere.
  const std::string closed = "DRIVER=" + std::string(kPostgreSQLDriver) +
                             ";Server=127.0.0.1;Port=" + std::to_string(FreeTcpPort()) +
                             ";Database=nowhere;UID=volmora;PWD=SecretPw1";
  SetConnections(closed, closed);
  RunResult r = Quillfen({"ACTION=2", "INPUT=" + File("cnf.xml"), "OUTPUT=" + File("cnf-log.xml")});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("VolmoraCNF"), std::string::npos) << r.out << r.err;  // the reason, on standard error
  r = Users("import", File("users.xml"));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  r = Quillfen({"ACTION=3", "INPUT=" + File("data.xml")});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  for (const std::string& text : {r.out, r.err, ReadFile(File("cnf-log.xml")), ReadFile(home_.File("Logs/Quillfen.log"))}) {
    EXPECT_EQ(text.find("SecretPw1"), std::string::npos) << text;
  }

  // The real server: a good import, then files cut short change nothing.
  SetConnections(PgString(cnf_db_), PgString(data_db_));
  ASSERT_EQ(Quillfen({"ACTION=2", "INPUT=" + File("cnf.xml")}).status, 0);
  ASSERT_EQ(Users("import", File("users.xml")).status, 0);
  ASSERT_EQ(Quillfen({"ACTION=3", "INPUT=" + File("data.xml")}).status, 0);
  const std::string pg_cnf = PgString(cnf_db_) + ";ByteaAsLongVarBinary=1";
  const std::string pg_data = PgString(data_db_) + ";ByteaAsLongVarBinary=1";
  auto good = Contents(pg_cnf, pg_data);
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{ProgramPath("Quillfen"), "ACTION=2", "INPUT=" + File("cut-cnf.xml")}, 3},
      {{ProgramPath("Quillfen"), "ACTION=3", "INPUT=" + File("cut-data.xml")}, 3},
      {{ProgramPath("Quillfen"), "ACTION=2", "INPUT=" + File("data.xml")}, 3},  // not a profile
      {{ProgramPath("Quillfen"), "ACTION=3", "INPUT=" + File("absent.xml")}, 1},
      {{ProgramPath("volmora-users"), "import", File("cut-users.xml")}, 1},
      {{ProgramPath("volmora-users"), "import", File("cnf.xml")}, 1},  // holds no users
      {{ProgramPath("volmora-users"), "import", File("noname-users.xml")}, 1},
      {{ProgramPath("volmora-users"), "import", File("absent.xml")}, 1},
  };
  for (const Case& c : cases) {
    r = RunProgram(c.argv, Env(), std::chrono::seconds(120));
    EXPECT_EQ(r.status, c.status) << c.argv[1] << " " << c.argv[2] << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("$y$") + r.err.find("$y$"), 2 * std::string::npos) << r.out << r.err;
  }
  auto now = Contents(pg_cnf, pg_data);
  EXPECT_EQ(now, good);
  EXPECT_GT(now["Trend"].size(), 0u);
}

}  // namespace
