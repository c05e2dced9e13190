// Fuzz target: arbitrary bytes through the import of data documents (XML job action 3), as a
// `mem` into an installation of its own on the embedded SQLite database. The reader must give
// the same events twice over the same bytes, and a document the import refuses must leave the
// archive as it was.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory/mem.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/data_reader.h"
#include "tests/support/fuzz_home.h"

using namespace vcommon;

namespace {

// The reader's events as text.
class Events : public vcore::xmljob::DataSink {
 public:
  void Device(const std::string& serial, const std::string& name) override { out += "D" + serial + "|" + name; }
  void Par(const vcore::xmljob::DocPar& p) override {
    out += "P" + std::to_string(p.memind) + "|" + p.name + "|" + std::to_string(p.period) + "|" + p.unit;
  }
  void Value(uint32_t t, double v, int32_t a) override {
    if (t > 0x7FFFFFFF || v != v) __builtin_trap();
    out += "V" + std::to_string(t) + "|" + std::to_string(v) + "|" + std::to_string(a);
  }
  std::string out;
};

std::string Read(const vcore::xmljob::Input& input, int* r) {
  Events events;
  vcore::xmljob::DataReader reader(events);
  std::string error;
  *r = vcore::xmljob::ReadStream(reader, input, &error);
  return events.out + "#" + error;
}

// An installation with two devices: SN-1 with parameters 1 and 2 (new ones may be made), SN-2
// that takes no new parameters.
int Setup() {
  testing_support::MakeFuzzHome();
  int code = 0;
  int cnf = ODBC_Open("VolmoraCNF", &code);
  int data = ODBC_Open("Volmora", &code);
  if (cnf == 0 || data == 0) __builtin_trap();
  for (const char* sql : {"INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'm', 'SN-1')",
                          "INSERT INTO TB_Devices(DevId, Name, SerialNumb, Flags) VALUES(2, 'n', 'SN-2', 1)",
                          "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(11, 'a', 1, 1, 1, 1800)",
                          "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, DcPoint, EnCarry, Max2, EnableReact) "
                          "VALUES(12, 'b', 6, 1, 2, 12, 1, 5, 1)"}) {
    if (ODBC_Execute(cnf, sql) == 0) __builtin_trap();
  }
  ODBC_Close(cnf);
  return data;
}

long long Rows(int data) {
  if (ODBC_Execute(data, "SELECT count(*) FROM Trend") == 0 || ODBC_Fetch(data) != 0) __builtin_trap();
  long long n = 0;
  int cell = 8;
  ODBC_GetData(data, 1, &cell, &n);
  ODBC_Fetch(data);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const int data = Setup();
  mem m;
  MemInit(&m);
  MemAdd(&m, bytes, size);
  const vcore::xmljob::Input input = vcore::xmljob::ReadInputArgument(&m);
  int first = 0, second = 0;
  if (Read(input, &first) != Read(input, &second) || first != second) __builtin_trap();

  const long long before = Rows(data);
  int code = VolmoraXML(3, &m, nullptr, nullptr, nullptr);
  if (code < -3 || code > 1) __builtin_trap();
  if ((code == -1 || code == -2) && Rows(data) != before) __builtin_trap();
  // Nothing drains the messages a limit sends while fuzzing: keep the host's queue empty.
  VolmoraEnum([](const char*, void*) { return 1; }, 4, nullptr);
  MemFree(&m);
  return 0;
}
