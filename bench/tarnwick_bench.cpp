// Maket import figures on the embedded SQLite database and on a PostgreSQL server the program
// starts for itself:
//   tarnwick_import_<engine>: a year of daily maket files of model 30817 (365 files of 200 lines,
//     a day's value and 24 hours each: 1,825,000 values) converted and imported file by file the
//     way Tarnwick does ("ours": the frame's file loop with IMPORT), beside the same values in one
//     data document imported with VolmoraXML action 3 ("ref:xml_import").
//   tarnwick_documents_<engine>: the part of that which is the importing alone: the same year's
//     data documents, converted from the makets before the clock starts, imported one per file
//     through one XML job session as the file loop imports them ("ours"), beside the one data
//     document ("ref:xml_import"). No conversion can bring the first figure below this one.
// The zone is fixed without summer time, so that every day has 24 hours. A short run
// (--benchmark_min_time below 0.5) uses 10 days of 20 lines; VOLMORA_BENCH_SCALE=<n> divides the
// number of days by n instead.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appbase/importer_frame/converter_run.h"
#include "appbase/importer_frame/file_mask.h"
#include "bench/bench_engines.h"
#include "common/time/timemod.h"
#include "common/xml/xmljob_texts.h"
#include "common/xml/xmltime.h"
#include "platform/core/volmora.h"
#include "utilities/Tarnwick/line_codes.h"
#include "utilities/Tarnwick/maket_convert.h"

namespace {

// Both sizes are fixed before the first call of Shared(), because the fixture writes its files,
// its object rows and its expected counts from them. Changing either later would leave the files
// and the checks out of step.
int g_days = 365;
int g_lines = 200;

double Value(int day, int line, int slot) { return (day * 7 + line * 3 + slot) % 1000 * 0.25; }

class Fixture {
 public:
  Fixture() {
    std::filesystem::create_directories(Makets());
    std::filesystem::create_directories(engines_.Home() + "/Logs");
    // The document is grouped by line and then by day, while a maket holds one day of all lines.
    // Both take their numbers from Value() with the same day, line and slot, so the two import
    // routes load the same data.
    std::ofstream doc(Document());
    doc << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><data><select><device serialnumb=\"BENCH\">\n";
    char t[vcommon::kXmlTimeTextSize];
    for (int line = 1; line <= g_lines; ++line) {
      doc << "<par memind=\"" << line * 100 << "\">\n";
      for (int d = 0; d < g_days; ++d) {
        vcommon::FormatXmlTime(Day(d), t, sizeof t);
        doc << "<p t=\"" << t << "\" v=\"" << Value(d, line, 0) << "\"/>\n";
      }
      doc << "</par>\n<par memind=\"" << line * 100 + 1 << "\">\n";
      for (int d = 0; d < g_days; ++d) {
        for (int h = 1; h <= 24; ++h) {
          // An hour is stamped with its start: h = 1 is 00:00 and h = 24 is 23:00 of the same day.
          vcommon::FormatXmlTime(Day(d) + (h - 1) * 3600, t, sizeof t);
          doc << "<p t=\"" << t << "\" v=\"" << Value(d, line, h) << "\"/>\n";
        }
      }
      doc << "</par>\n";
    }
    doc << "</device></select></data></volmoraxml>\n";
    for (int d = 0; d < g_days; ++d) {
      char date[vcommon::kFormatTimeSize];
      vcommon::FormatTime(date, "%Y%m%d", Day(d));
      std::ofstream maket(Makets() + "/" + date + ".txt");
      maket << "((//30817:" << date << ":BENCH:++\r\n";
      for (int line = 1; line <= g_lines; ++line) {
        maket << "(" << line << "):";
        for (int h = 0; h <= 24; ++h) maket << Value(d, line, h) << (h == 0 ? "*kWh:" : ":");
        maket << (line == g_lines ? "==))\r\n" : "\r\n");
      }
    }
  }

  // The makets' data documents, converted once; empty with the reason in `error` when one does
  // not convert.
  const std::vector<std::string>& Documents(std::string* error) {
    // An empty list means "not converted yet", so a failed attempt is tried again on the next
    // call, while a successful one is reused by later cases.
    if (!documents_.empty()) return documents_;
    tarnwick::LineCodes codes;
    std::string warning;
    if (!codes.Load(tarnwick::LineCodes::DefaultPath(), error, &warning)) return documents_;
    importer::ImporterLog log("Tarnwick");
    log.SetConsole(nullptr);
    std::filesystem::create_directories(Converted());
    // Paths gather in a local list and move to the member only after the last maket has converted,
    // so a failure part way never leaves a partial list behind.
    std::vector<std::string> converted;
    for (const std::string& maket : importer::MatchingFiles(Makets() + "/*.txt")) {
      const std::string out = Converted() + "/" + std::filesystem::path(maket).stem().string() + ".xml";
      if (tarnwick::ConvertMaket(maket, out, tarnwick::MaketOptions{}, codes, log, error) != 1) return documents_;
      converted.push_back(out);
    }
    documents_ = std::move(converted);
    return documents_;
  }
  // The archive handles are closed here, before engines_ is destroyed: members go only after the
  // destructor's body has run.
  ~Fixture() {
    for (int* h : {&sqlite_, &pg_}) {
      if (*h != 0) ODBC_Close(*h);
    }
    vcore::CloseDefaultArchive();
  }

  // Relies on MakeSec carrying days past the end of January: d = 31 asks for January 32, meaning
  // February 1.
  static uint32_t Day(int d) { return vcommon::MakeSec(2023, 1, 1 + d, 0, 0, 0); }
  std::string Makets() const { return engines_.Home() + "/makets"; }
  std::string Converted() const { return engines_.Home() + "/converted"; }
  std::string Document() const { return engines_.Home() + "/year.xml"; }

  // Makes the engine's databases the local ones and returns the archive's handle; 0 with the
  // reason.
  int Use(bool pg, std::string* error) {
    // Runs on every call, even when the handle is already open, because the previous case may have
    // left the other engine as the local one.
    if (!engines_.UseAsLocal(pg, "VolmoraCNF", error) || !engines_.UseAsLocal(pg, "Volmora", error)) return 0;
    // A reference to the member, so the handle opened below stays open for later cases on the same
    // engine. The configuration rows are inserted along with that first opening, as a second
    // insert would repeat DevId 1.
    int& data = pg ? pg_ : sqlite_;
    if (data == 0) {
      int code = 0;
      int cnf = ODBC_Open("VolmoraCNF", &code);
      data = cnf != 0 ? ODBC_Open("Volmora", &code) : 0;
      if (data == 0 || !Configure(cnf)) {
        *error = CoreError(cnf != 0 ? cnf : code);
        return 0;
      }
      ODBC_Close(cnf);
    }
    return data;
  }

  static bool Clear(int data, bool pg) {
    // The checkpoint makes the server write out its dirty pages now, while the clock is paused,
    // rather than during the timed import.
    if (pg) return ODBC_Execute(data, "TRUNCATE Trend, Current, Trend2") && ODBC_Execute(data, "CHECKPOINT");
    // SQLite has no TRUNCATE statement. On both engines only the value tables are emptied; the
    // devices and objects stay for the next iteration.
    return ODBC_Execute(data, "DELETE FROM Trend") && ODBC_Execute(data, "DELETE FROM Current") &&
           ODBC_Execute(data, "DELETE FROM Trend2");
  }

 private:
  static bool Configure(int cnf) {
    if (!ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'bench', 'BENCH')")) return false;
    for (int line = 1; line <= g_lines; ++line) {
      for (int offset : {0, 1}) {
        int memind = line * 100 + offset;
        std::string sql = "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(" +
                          std::to_string(memind) + ", 'p', 1, 0, 1, " + std::to_string(memind) + ", " +
                          (offset == 0 ? "1" : "3600") + ")";
        if (!ODBC_Execute(cnf, sql.c_str())) return false;
      }
    }
    return true;
  }

  BenchEngines engines_;
  int sqlite_ = 0, pg_ = 0;
  std::vector<std::string> documents_;
};

// Built on first use, which must come after main has set the zone and the scale, since the
// constructor reads both.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void ImportMakets(benchmark::State& state, bool pg) {
  std::string error;
  int data = Shared().Use(pg, &error);
  if (data == 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  tarnwick::LineCodes codes;
  std::string warning;
  if (!codes.Load(tarnwick::LineCodes::DefaultPath(), &error, &warning)) {
    state.SkipWithError(error.c_str());
    return;
  }
  importer::ImporterLog log("Tarnwick");
  log.SetConsole(nullptr);
  importer::ConverterOptions options;
  options.mask = Shared().Makets() + "/*.txt";
  options.import = true;
  const tarnwick::MaketOptions maket;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fixture::Clear(data, pg)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    importer::ConverterOutcome outcome = importer::RunConverter(
        options, {"", true, "?"},
        [&](const std::string& in, const std::string& out, std::string* text) {
          return tarnwick::ConvertMaket(in, out, maket, codes, log, text);
        },
        log);
    // The file count is checked as well as the failures, so a mask that matches too few files
    // cannot pass as a fast import.
    if (outcome.failed != 0 || outcome.files != g_days) {
      state.SkipWithError("a maket was not imported");
      return;
    }
  }
  // 25 values per line and day: the day's value and its 24 hours.
  state.SetItemsProcessed(state.iterations() * g_days * g_lines * 25);
}

void ImportDocument(benchmark::State& state, bool pg) {
  std::string error;
  int data = Shared().Use(pg, &error);
  if (data == 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fixture::Clear(data, pg)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    // The call names no engine or handle, so it depends on Use() having made the right databases
    // local; the handle kept here serves only Clear().
    int code = VolmoraXML(vcommon::kXmlImportData, Shared().Document().c_str(), nullptr, nullptr, nullptr);
    if (code != 1) {
      state.SkipWithError(("import failed with " + std::to_string(code)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_days * g_lines * 25);
}

void ImportDocuments(benchmark::State& state, bool pg) {
  std::string error;
  int data = Shared().Use(pg, &error);
  if (data == 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Called before the loop so that conversion stays outside the measured time.
  const std::vector<std::string>& documents = Shared().Documents(&error);
  if (documents.size() != static_cast<size_t>(g_days)) {
    state.SkipWithError(("a maket did not convert: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fixture::Clear(data, pg)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    // One session spans all files of an iteration. It is created after the clock resumes and
    // destroyed before the next pause, so its set-up and closing count in the figure.
    vcore::XmlJobSession session;
    for (const std::string& document : documents) {
      int code = session.Run(vcommon::kXmlImportData, document.c_str(), nullptr, nullptr, nullptr);
      if (code != 1) {
        state.SkipWithError(("import failed with " + std::to_string(code)).c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * g_days * g_lines * 25);
}

// Real time is used because a PostgreSQL server works in processes of its own, whose CPU time this
// process would not see.
BENCHMARK_CAPTURE(ImportMakets, sqlite, false)->Name("tarnwick_import_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportDocument, sqlite, false)->Name("tarnwick_import_sqlite/ref:xml_import")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportMakets, pg, true)->Name("tarnwick_import_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportDocument, pg, true)->Name("tarnwick_import_pg/ref:xml_import")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportDocuments, sqlite, false)->Name("tarnwick_documents_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
// The document import is registered again under this name so that each "ours" has a reference with
// the same prefix.
BENCHMARK_CAPTURE(ImportDocument, sqlite, false)->Name("tarnwick_documents_sqlite/ref:xml_import")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportDocuments, pg, true)->Name("tarnwick_documents_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportDocument, pg, true)->Name("tarnwick_documents_pg/ref:xml_import")->Unit(benchmark::kMillisecond)->UseRealTime();

void ChooseScale(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_min_time=";
    // atof stops at the first character that is not part of a number, so "0.01s" reads as 0.01 and
    // selects the short run.
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 && std::atof(argv[i] + std::strlen(flag)) < 0.5) {
      g_days = 10;
      g_lines = 20;
    }
  }
  // Applied after the short-run choice and to days only: a scale of 4 makes 365 days 91, or 10
  // days 2. A scale of zero or one that is not a number divides by 1, and at least one day
  // remains.
  if (const char* s = std::getenv("VOLMORA_BENCH_SCALE")) g_days = std::max(1, g_days / std::max(1, std::atoi(s)));
}

}  // namespace

int main(int argc, char** argv) {
  // POSIX offsets count westward, so "MSK-3" is three hours ahead of UTC, and with no second zone
  // name there is no summer time.
  setenv("TZ", "MSK-3", 1);
  tzset();
  // Must precede Initialize, which removes the benchmark flags it recognises from argv, including
  // the one read here.
  ChooseScale(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
