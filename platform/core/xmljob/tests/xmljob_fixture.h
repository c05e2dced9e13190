// The XML job tests run on the two-engine database fixture with a small configuration: two
// devices, a few parameters with a unit, and helpers that run a job with a document text, a
// `mem` or a file and collect what the callback was handed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/mem.h"
#include "common/xml/xmljob.h"
#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"

namespace dbtest {

// A `mem` for one test.
class MemBuffer {
 public:
  MemBuffer() { vcommon::MemInit(&m_); }
  explicit MemBuffer(const std::string& text) : MemBuffer() { vcommon::MemAdd(&m_, text.data(), text.size()); }
  ~MemBuffer() { vcommon::MemFree(&m_); }
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;
  vcommon::mem* get() { return &m_; }
  std::string str() const { return m_.data != nullptr ? std::string(m_.data, m_.length) : std::string(); }

 private:
  vcommon::mem m_;
};

// What a job gave back.
struct JobRun {
  int code = 0;
  std::string output;                  // the output document
  std::vector<std::string> texts;      // every text the callback got
  bool Said(const std::string& part) const {
    for (const auto& t : texts) {
      if (t.find(part) != std::string::npos) return true;
    }
    return output.find(part) != std::string::npos;
  }
};

// A callback that answers 555 as soon as `reading` sees the job inside its work, and until then
// holds the job at each text (each that `hold` picks) a little longer than the job lets pass
// between two texts: so the next text comes at once from where the job stands, however fast or
// slow the machine is.
struct Stopper {
  static constexpr std::chrono::milliseconds kHold{300};
  std::function<bool(const std::string& text)> reading;
  std::function<bool(const std::string& text)> hold = [](const std::string&) { return true; };
  int calls = 0;
  int answered = 0;  // the call that got 555
  std::chrono::steady_clock::time_point answered_at{};
  static int Call(const char* text, void* context) {
    auto* s = static_cast<Stopper*>(context);
    ++s->calls;
    if (s->answered == 0 && !s->reading(text)) {
      if (s->hold(text)) std::this_thread::sleep_for(kHold);
      return 0;
    }
    if (s->answered == 0) {
      s->answered = s->calls;
      s->answered_at = std::chrono::steady_clock::now();
    }
    return vcommon::kXmlJobAbort;
  }
};

// Every message posted to the host, taken from the queue.
inline std::vector<std::string> HostMessages() {
  std::vector<std::string> out;
  VolmoraEnum(
      [](const char* record, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(record);
        return 1;
      },
      4, &out);
  return out;
}

// 2024-01-01 00:00 UTC, the first day of the tests' values.
inline constexpr uint32_t kJobDay = 1704067200;

class XmlJobTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cnf_ = Open("VolmoraCNF");
    data_ = Open("Volmora");
    for (const char* sql : {
             "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'kW*h')",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'Счётчик 1', 'SN-1')",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(2, 'Meter 2', 'SN-2')",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period, DimId) "
             "VALUES(11, 'A+', 1, 0, 1, 1, 1800, 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(12, 'U', 1, 0, 1, 2, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) "
             "VALUES(21, 'Day', 1, 0, 2, 7, 1)",
         }) {
      Exec(cnf_, sql);
    }
  }

  // Runs a job through VolmoraXML2 with the output into a `mem`; `input` is a document text, a
  // path or nullptr.
  JobRun Run(int action, const char* input, const char* options = nullptr) {
    MemBuffer out;
    JobRun run;
    run.code = VolmoraXML2(action, input, out.get(), Collect, options, &run);
    run.output = out.str();
    return run;
  }
  JobRun Run(int action, const std::string& input, const char* options = nullptr) {
    return Run(action, input.c_str(), options);
  }

  static int Collect(const char* text, void* context) {
    static_cast<JobRun*>(context)->texts.emplace_back(text);
    return 0;
  }

  // Queues and writes values of a parameter: (mark, value, attribute word).
  void Write(uint32_t oid, const std::vector<std::tuple<uint32_t, double, int32_t>>& values) {
    for (const auto& [t, v, a] : values) ASSERT_EQ(ODBC_Add2Trend2(data_, oid, t, v, a), 1) << Error(data_);
    ASSERT_EQ(ODBC_FlushTrend(data_), static_cast<int>(values.size())) << Error(data_);
  }

  // A query document of devices, each with its memind list ("" for the whole device).
  static std::string QueryDoc(const std::vector<std::pair<std::string, std::vector<int>>>& devices,
                           const std::string& head = "") {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><query" + head + "><select>";
    for (const auto& [serial, pars] : devices) {
      doc += "<device serialnumb=\"" + serial + "\">";
      for (int m : pars) doc += "<par memind=\"" + std::to_string(m) + "\"/>";
      doc += "</device>";
    }
    return doc + "</select></query></volmoraxml>";
  }

  // Everything the archive holds and the number of parameters (for "nothing changed").
  std::vector<Row> DataState() {
    std::vector<Row> all;
    const std::pair<int, const char*> queries[] = {
        {data_, "SELECT ObjId, DT, Val, Attr FROM Trend ORDER BY ObjId, DT"},
        {data_, "SELECT ObjId, DT, Val FROM Current ORDER BY ObjId"},
        {data_, "SELECT ObjId, DT, Cnt FROM Trend2 ORDER BY ObjId, DT"},
        {cnf_, "SELECT count(*) FROM TB_Objects"}};
    for (const auto& [handle, sql] : queries) {
      for (const Row& r : Query(handle, sql)) all.push_back(r);
    }
    return all;
  }

  int cnf_ = 0, data_ = 0;
};

}  // namespace dbtest
