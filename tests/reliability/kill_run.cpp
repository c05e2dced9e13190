// kill -9 of a working VolmoraHost, then a restart, on the embedded SQLite database and on a
// PostgreSQL server of the run's own:
//   import: a data document of N values (1,000 values of each of N/1,000 parameters) sent as
//     XML import jobs (action 3) of at most 200,000 values over the client-request protocol; the
//     host is killed once the reader sees half of the values in table Trend.
//   archive writes: four clients queue values through ODBCADDTREND (500 a request, each request
//     written by the host in one transaction); the host is killed once N/4 values were answered.
// After each kill: nothing the host reported done (a job's or a request's reply) nor anything a
// reader saw committed is lost, every stored value is the one sent, a batch or request is there
// whole or not at all, the database passes its own check (SQLite: PRAGMA integrity_check;
// PostgreSQL: the server is restarted and starts clean, the rows read back, no key is doubled),
// and the host starts again with a normal start and no error line in its log.
//   reliability_kill [--values N] [--engine sqlite|postgresql]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xmltime.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/reliability/reliability.h"
#include "tests/support/pg_server.h"

using namespace reliability;

namespace {

constexpr uint32_t kBase = 1704067200;  // 2024-01-01 00:00 UTC
constexpr uint32_t kPeriod = 1800;
constexpr int kPerParameter = 1000;
constexpr int kChunkParameters = 200;  // 200,000 values a job: below the protocol's 16 MiB
constexpr int64_t kImportBatch = 50000;  // the importer's transaction
constexpr int kWriters = 4;
constexpr int kPerRequest = 500;
constexpr uint32_t kWriterBase = 100000;  // object ids of the archive writers: 100000 + writer

// The value the import stores for parameter p at its k-th mark, and a writer's k-th value.
double ImportValue(int p, int k) { return p + k * 0.25; }
double WriterValue(int w, int k) { return w * 1e6 + k; }

std::string ChunkDocument(int first, int last) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><data><select>"
                    "<device serialnumb=\"REL\">\n";
  char t[vcommon::kXmlTimeTextSize];
  char line[160];
  for (int p = first; p <= last; ++p) {
    doc += "<par memind=\"" + std::to_string(p) + "\">\n";
    for (int k = 0; k < kPerParameter; ++k) {
      vcommon::FormatXmlTime(kBase + static_cast<uint32_t>(k) * kPeriod, t, sizeof t);
      std::snprintf(line, sizeof line, "<p t=\"%s\" v=\"%.17g\" a=\"O\"/>\n", t, ImportValue(p, k));
      doc += line;
    }
    doc += "</par>\n";
  }
  return doc + "</device></select></data></volmoraxml>\n";
}

struct Engine {
  bool pg = false;
  std::unique_ptr<testing_support::PgServer> server;
  std::string cnf, data;  // connection strings of the run's reads
  const char* Name() const { return pg ? "postgresql" : "sqlite"; }
};

// The device REL with its parameters 1..n (memind = id) and the writers' objects, written with the
// core's own calls (which make the schema) before the host starts.
bool Configure(int parameters, std::string* error) {
  int code = 0;
  int cnf = ODBC_Open("VolmoraCNF", &code);
  if (cnf <= 0) {
    char text[512];
    ODBC_GetError(code, sizeof text, text);
    *error = text;
    return false;
  }
  bool ok = ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'rel', 'REL')") &&
            ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(2, 'writers', 'RELW')");
  auto object = [&](int id, int device, int memind) {
    std::string sql = "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(" +
                      std::to_string(id) + ", 'p', 1, 0, " + std::to_string(device) + ", " +
                      std::to_string(memind) + ", " + std::to_string(kPeriod) + ")";
    return ODBC_Execute(cnf, sql.c_str()) != 0;
  };
  for (int p = 1; ok && p <= parameters; ++p) ok = object(p, 1, p);
  for (int w = 0; ok && w < kWriters; ++w) ok = object(static_cast<int>(kWriterBase) + w, 2, w + 1);
  if (!ok) {
    char text[512];
    ODBC_GetError(cnf, sizeof text, text);
    *error = text;
  }
  ODBC_Close(cnf);
  return ok;
}

// The database's own check, after the host is gone.
bool DatabaseCheck(Engine& e, Verdict& v) {
  if (!e.pg) {
    bool all = true;
    for (const std::string& cs : {e.cnf, e.data}) {
      Database db(cs);
      std::string result;
      bool ok = db.Query("PRAGMA integrity_check", [&](const std::vector<std::string>& row) { result += row[0]; });
      all = v.Check(ok && result == "ok", "PRAGMA integrity_check: " + result + db.Error()) && all;
    }
    std::printf("   integrity_check          ok\n");
    return all;
  }
  auto from = Clock::now();
  bool up = e.server->Restart();
  std::string log = e.server->ServerLog();
  bool clean = log.find("database system is ready to accept connections") != std::string::npos &&
               log.find("not properly shut down") == std::string::npos &&
               log.find("PANIC") == std::string::npos && log.find("ERROR") == std::string::npos;
  std::printf("   server restart           %.1f s%s\n", Seconds(from), up && clean ? ", clean" : "");
  if (!v.Check(up, "the PostgreSQL server restarts: " + e.server->Reason()) ||
      !v.Check(clean, "the PostgreSQL server starts clean:\n" + log)) {
    return false;
  }
  // The keys of the archive tables are still there and every index is usable.
  Database db(e.data);
  int64_t keys = db.Number(
      "SELECT COUNT(*) FROM pg_constraint WHERE contype='p' AND convalidated AND conrelid IN "
      "('trend'::regclass, 'current'::regclass, 'trend2'::regclass)");
  int64_t broken = db.Number(
      "SELECT COUNT(*) FROM pg_index i JOIN pg_class c ON c.oid=i.indrelid JOIN pg_namespace n ON "
      "n.oid=c.relnamespace WHERE n.nspname='public' AND NOT (i.indisvalid AND i.indisready AND i.indislive)");
  std::printf("   constraints              %lld primary keys of Trend, Current, Trend2; %lld unusable indexes\n",
              static_cast<long long>(keys), static_cast<long long>(broken));
  return v.Check(keys == 3, "the primary keys of Trend, Current and Trend2: " + std::to_string(keys) + " " + db.Error()) &&
         v.Check(broken == 0, "unusable indexes: " + std::to_string(broken));
}

// Rows of Trend by object: their count, and how many hold another value than `expected` gives.
struct Stored {
  std::map<uint32_t, int64_t> count;
  int64_t wrong = 0, doubled = -1;
};
Stored ReadBack(Engine& e, uint32_t from, uint32_t to, double (*expected)(uint32_t oid, int k), Verdict& v) {
  Stored s;
  Database db(e.data);
  const std::string range = " WHERE ObjId>=" + std::to_string(from) + " AND ObjId<=" + std::to_string(to);
  bool ok = db.Query("SELECT ObjId, DT, Val FROM Trend" + range, [&](const std::vector<std::string>& row) {
    uint32_t oid = static_cast<uint32_t>(std::strtoul(row[0].c_str(), nullptr, 10));
    uint32_t dt = static_cast<uint32_t>(std::strtoul(row[1].c_str(), nullptr, 10));
    double val = std::strtod(row[2].c_str(), nullptr);
    ++s.count[oid];
    int k = static_cast<int>((dt - kBase) / kPeriod);
    if (dt < kBase || (dt - kBase) % kPeriod != 0 || std::fabs(val - expected(oid, k)) > 1e-6) ++s.wrong;
  });
  v.Check(ok, "the rows of Trend read back: " + db.Error());
  s.doubled = db.Number("SELECT COUNT(*) FROM (SELECT ObjId, DT FROM Trend" + range +
                        " GROUP BY ObjId, DT HAVING COUNT(*)>1) d");
  v.Check(s.doubled == 0, "no (ObjId, DT) stored twice: " + std::to_string(s.doubled) + " " + db.Error());
  v.Check(s.wrong == 0, std::to_string(s.wrong) + " stored values differ from the values sent");
  return s;
}

// The host's start after a kill: its main loop, a normal start in its log and no error line.
void Restart(Installation& inst, Verdict& v) {
  size_t offset = inst.LogSize();
  double s = inst.Start();
  std::string log = inst.LogFrom(offset);
  bool normal = log.find("VolmoraService START") != std::string::npos;
  size_t error = log.find("[error]");
  std::printf("   host restart             %.1f s to the main loop%s\n", s,
              s >= 0 && normal && error == std::string::npos ? ", log clean" : "");
  v.Check(s >= 0, "the host reaches its main loop after the kill: " + inst.Why());
  v.Check(normal, "the host's log shows a normal start:\n" + log);
  if (error != std::string::npos) {
    size_t begin = log.rfind('\n', error);
    size_t end = log.find('\n', error);
    v.Check(false, "an error line in the host's log after the restart: " +
                       log.substr(begin == std::string::npos ? 0 : begin + 1, end - begin));
  }
}

void ImportRun(Engine& e, Installation& inst, int values, Verdict& v) {
  const int parameters = values / kPerParameter;
  std::vector<std::pair<int, int>> chunks;
  for (int p = 1; p <= parameters; p += kChunkParameters) chunks.emplace_back(p, std::min(parameters, p + kChunkParameters - 1));
  std::vector<std::string> documents;
  for (auto [first, last] : chunks) documents.push_back(ChunkDocument(first, last));

  std::atomic<int> done_chunks{0};
  std::atomic<int> bad_code{1};  // a job's code other than 1, or -100 for a broken connection
  std::atomic<bool> finished{false};
  auto from = Clock::now();
  std::thread importer([&] {
    Client c(inst.Ports().client);
    for (const std::string& doc : documents) {
      int code = c.XmlJob(3, "", doc);
      if (code != 1) {
        bad_code = code;
        break;
      }
      ++done_chunks;
    }
    finished = true;
  });
  // The reader watches the committed rows; the kill comes at half of the values.
  Database reader(e.data);
  const std::string count_sql = "SELECT COUNT(*) FROM Trend WHERE ObjId<=" + std::to_string(parameters);
  int64_t seen = 0;
  int reported = 0;
  while (!finished) {
    int64_t n = reader.Number(count_sql);
    if (n > seen) seen = n;
    if (seen >= values / 2) break;
    struct timespec ts {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  reported = done_chunks;  // before the kill: what the host answered done
  const double kill_at = Seconds(from);
  inst.Kill9();
  importer.join();
  // After the kill the connection breaks (-100); any other code is a failed job.
  v.Check(bad_code == 1 || bad_code == -100, "an import job ended with " + std::to_string(bad_code));
  const int64_t reported_values = static_cast<int64_t>(reported) * kChunkParameters * kPerParameter;
  std::printf("   import of %d values: killed after %.1f s, %lld values seen committed, %lld reported done\n",
              values, kill_at, static_cast<long long>(seen),
              static_cast<long long>(std::min<int64_t>(reported_values, values)));
  v.Check(reported < static_cast<int>(chunks.size()), "the kill came during the import (it ended first)");

  DatabaseCheck(e, v);
  Stored s = ReadBack(e, 1, static_cast<uint32_t>(parameters),
                      [](uint32_t oid, int k) { return ImportValue(static_cast<int>(oid), k); }, v);
  int64_t total = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    int64_t rows = 0;
    for (int p = chunks[c].first; p <= chunks[c].second; ++p) rows += s.count[static_cast<uint32_t>(p)];
    total += rows;
    const int64_t whole = static_cast<int64_t>(chunks[c].second - chunks[c].first + 1) * kPerParameter;
    if (static_cast<int>(c) < reported) {
      v.Check(rows == whole, "job " + std::to_string(c + 1) + " reported done has " + std::to_string(rows) +
                                 " of its " + std::to_string(whole) + " values");
    } else {
      v.Check(rows == whole || rows % kImportBatch == 0,
              "job " + std::to_string(c + 1) + " holds " + std::to_string(rows) + " values: not whole batches");
    }
  }
  std::printf("   after the kill           %lld values stored, %lld lost\n", static_cast<long long>(total),
              static_cast<long long>(std::max<int64_t>(0, std::max(seen, reported_values) - total)));
  v.Check(total >= seen && total >= std::min<int64_t>(reported_values, values),
          "committed values lost: " + std::to_string(total) + " stored, " + std::to_string(seen) + " seen");
  Restart(inst, v);
}

void ArchiveRun(Engine& e, Installation& inst, int values, Verdict& v) {
  const int64_t kill_after = std::max(values / 4, kPerRequest * kWriters);
  std::atomic<int64_t> answered{0};
  std::vector<int> acked(kWriters, 0);  // requests each writer had answered
  std::vector<std::string> faults(kWriters);
  std::vector<std::thread> writers;
  auto from = Clock::now();
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Client c(inst.Ports().client);
      uint32_t h = c.Open("Volmora");
      if (h == 0) {
        faults[w] = "ODBCOPEN Volmora refused";
        return;
      }
      for (int r = 0;; ++r) {
        std::vector<Client::Item> items;
        for (int i = 0; i < kPerRequest; ++i) {
          int k = r * kPerRequest + i;
          items.push_back({kWriterBase + static_cast<uint32_t>(w), kBase + static_cast<uint32_t>(k) * kPeriod,
                           WriterValue(w, k)});
        }
        int n = c.AddTrend(h, items);
        if (n == -2) return;  // the host is gone
        if (n != kPerRequest) {
          faults[w] = "ODBCADDTREND answered " + std::to_string(n);
          return;
        }
        acked[w] = r + 1;
        answered += kPerRequest;
      }
    });
  }
  while (answered < kill_after) {
    bool any_fault = false;
    for (const auto& f : faults) any_fault = any_fault || !f.empty();
    if (any_fault) break;
    struct timespec ts {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  std::vector<int> reported = acked;  // before the kill
  const double kill_at = Seconds(from);
  inst.Kill9();
  for (auto& t : writers) t.join();
  for (const auto& f : faults) v.Check(f.empty(), f);
  int64_t sum = 0;
  for (int r : reported) sum += static_cast<int64_t>(r) * kPerRequest;
  std::printf("   archive writes of %d clients: killed after %.1f s, %lld values reported written\n", kWriters,
              kill_at, static_cast<long long>(sum));

  DatabaseCheck(e, v);
  Stored s = ReadBack(e, kWriterBase, kWriterBase + kWriters - 1,
                      [](uint32_t oid, int k) { return WriterValue(static_cast<int>(oid - kWriterBase), k); }, v);
  int64_t total = 0, lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    int64_t rows = s.count[kWriterBase + static_cast<uint32_t>(w)];
    int64_t before = static_cast<int64_t>(reported[w]) * kPerRequest;
    total += rows;
    lost += std::max<int64_t>(0, before - rows);
    // The request in flight at the kill may have been written whole; a later one cannot exist.
    v.Check(rows >= before && rows <= before + 2 * kPerRequest && rows % kPerRequest == 0,
            "writer " + std::to_string(w) + ": " + std::to_string(rows) + " values stored, " + std::to_string(before) +
                " reported written");
  }
  std::printf("   after the kill           %lld values stored, %lld lost\n", static_cast<long long>(total),
              static_cast<long long>(lost));
  Restart(inst, v);
}

int RunEngine(bool pg, int values) {
  Verdict v;
  std::printf("== kill -9 on %s\n", pg ? "postgresql" : "sqlite");
  std::fflush(stdout);
  Engine e;
  e.pg = pg;
  Installation inst;
  if (pg) {
    e.server = std::make_unique<testing_support::PgServer>();
    if (!v.Check(e.server->Running(), "PostgreSQL server: " + e.server->Reason())) return 1;
    std::string cnf = e.server->CreateDatabase(), data = e.server->CreateDatabase();
    if (!v.Check(!cnf.empty() && !data.empty(), "PostgreSQL databases: " + e.server->Reason())) return 1;
    e.cnf = e.server->ConnectionString(cnf);
    e.data = e.server->ConnectionString(data);
    auto store = vos::InstallationKeyStore();
    store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF", vos::RegValue::Text(e.cnf));
    store.Set(vcore::kSettingsKey, "Connection.Volmora", vos::RegValue::Text(e.data));
  } else {
    e.cnf = dbtest::SQLiteConnection(inst.Home() + "/VolmoraCNF.db");
    e.data = dbtest::SQLiteConnection(inst.Home() + "/Volmora.db");
  }
  std::string error;
  if (!v.Check(Configure(values / kPerParameter, &error), "configuration: " + error)) return 1;
  // The data source is made by its first user as well.
  int code = 0;
  int data = ODBC_Open("Volmora", &code);
  if (!v.Check(data > 0, "data source Volmora")) return 1;
  ODBC_Close(data);
  double s = inst.Start();
  if (!v.Check(s >= 0, "the host reaches its main loop: " + inst.Why())) return 1;
  std::printf("   host start               %.1f s to the main loop\n", s);
  ImportRun(e, inst, values, v);
  ArchiveRun(e, inst, values, v);
  v.Check(inst.Stop() == 0, "the host stops with SIGTERM");
  std::printf("   %s\n", v.ExitStatus() == 0 ? "nothing lost" : "FAILED");
  std::fflush(stdout);
  return v.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  int values = 1000000;
  std::string engine;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--values") == 0) values = std::max(kPerParameter * 2, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--engine") == 0) engine = argv[i + 1];
  }
  values -= values % kPerParameter;
  int status = 0;
  if (engine.empty() || engine == "sqlite") status |= RunEngine(false, values);
  if (engine.empty() || engine == "postgresql") status |= RunEngine(true, values);
  return status;
}
