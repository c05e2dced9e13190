// VolmoraX as scripts reach it: its registration rows, activation by ProgID, the members by name
// and dispatch id with their results, error texts and result codes on both engines, the time
// conversions, the counts by which the library may be unloaded, and the client volmora-x.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <ctime>

#include "common/time/timemod.h"
#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "platform/core/volmora.h"
#include "servers/VolmoraX/volmora_com.h"
#include "tests/servers/servers_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace servertest;
using vauto::ComPtr;
using vauto::HRESULT;
using vauto::Variant;

// The class id as a value, for reaching the class factory directly; the registration test spells
// the same id out as text to compare the registry rows.
constexpr vauto::CLSID kClsid = vauto::GuidOf("{8B4DEB34-1D7F-4154-BECC-23028971C8D1}");
const char* const kLibrary = "VolmoraX.so";

using vx::IVolmoraCOM;
constexpr vauto::IID kIid = vx::IID_IVolmoraCOM;

// Registers the library again before each test, so a test may unregister it without leaving the
// next one unable to create the object.
class VolmoraX : public ServersDbTest {
 protected:
  void SetUp() override {
    ServersDbTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns just from that function, so it is
    // checked here before the registry is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(RegisterLibrary(kLibrary), vauto::S_OK);
  }
};

// Calls a member by name as a script host does, the result and its variables' values.
Variant Call(const std::shared_ptr<vauto::IDispatch>& x, const char* member, std::vector<Variant> args = {}) {
  // The flag covers methods and property reads alike, so the tests need not tell them apart. The
  // vector is copied, but a Variant::Ref in it still points to the test's own variable, which is
  // how results written by a member come back.
  return vauto::AutoCall(x.get(), vauto::DISPATCH_METHOD_OR_GET, member, args);
}
// The error text belongs to the object and changes with its calls, so the tests read it right
// after the call they check.
std::string Text(const std::shared_ptr<vauto::IDispatch>& x) { return Call(x, "ErrTxt").AsText(); }

// Checks the registration as a round trip: the expected rows are present with their values,
// removing them takes their keys away, and a second removal finds nothing to do.
TEST_P(VolmoraX, WritesTheRowsOfItsRegistryScriptAndItsTypeLibraryAndRemovesThem) {
  char resolved[PATH_MAX];
  // The registry holds the library's resolved path, so symbolic links in the build's path have to
  // be resolved here before comparing.
  const std::string path = realpath(LibraryPath(kLibrary).c_str(), resolved) ? resolved : "";
  const std::string cls = "CLSID\\{8B4DEB34-1D7F-4154-BECC-23028971C8D1}";
  const std::string lib = "TypeLib\\{104EB527-AF23-42AE-B729-864F9A3A4DF7}\\1.0";
  struct Row { std::string key, name, value; };
  const Row rows[] = {
      {"VolmoraX.VolmoraCOM.1", "", "VolmoraCOM Class"},
      {"VolmoraX.VolmoraCOM.1\\CLSID", "", "{8B4DEB34-1D7F-4154-BECC-23028971C8D1}"},
      {"VolmoraX.VolmoraCOM", "", "VolmoraCOM Class"},
      {"VolmoraX.VolmoraCOM\\CLSID", "", "{8B4DEB34-1D7F-4154-BECC-23028971C8D1}"},
      {"VolmoraX.VolmoraCOM\\CurVer", "", "VolmoraX.VolmoraCOM.1"},
      {cls, "", "VolmoraCOM Class"},
      {cls + "\\ProgID", "", "VolmoraX.VolmoraCOM.1"},
      {cls + "\\VersionIndependentProgID", "", "VolmoraX.VolmoraCOM"},
      {cls + "\\InprocServer32", "", path},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\TypeLib", "", "{104EB527-AF23-42AE-B729-864F9A3A4DF7}"},
      {lib, "", "VolmoraX 1.0 Type Library"},
      {lib + "\\0\\win32", "", path},
      {lib + "\\FLAGS", "", "0"},
      {"Interface\\{1017C96F-BF41-4B6E-9EEA-EF73F16316A9}", "", "IVolmoraCOM"},
  };
  // ClassKeyValue gives an optional, so a missing value fails the comparison too. An empty name
  // stands for the key's default value.
  for (const auto& r : rows) EXPECT_EQ(vauto::ClassKeyValue(r.key, r.name), r.value) << r.key << " " << r.name;
  EXPECT_TRUE(vauto::ClassKeyExists(cls + "\\Programmable"));
  // This key is a bare marker: it exists but has no default value.
  EXPECT_FALSE(vauto::ClassKeyValue(cls + "\\Programmable").has_value());

  // The second argument asks for removal instead of registration.
  EXPECT_EQ(RegisterLibrary(kLibrary, true), vauto::S_OK);
  for (const auto& r : rows) EXPECT_FALSE(vauto::ClassKeyExists(r.key)) << r.key;
  EXPECT_TRUE(vauto::ClassKeyExists("CLSID"));  // the key above the class stays
  // S_FALSE says that nothing was left to remove; it is still a success code.
  EXPECT_EQ(RegisterLibrary(kLibrary, true), vauto::S_FALSE);
  EXPECT_THROW(vauto::CreateObject("VolmoraX.VolmoraCOM"), vauto::ComError);
}

// Covers creation, the fixed numbering of the members and the two things that keep the library
// loaded: living objects and server locks.
TEST_P(VolmoraX, IsMadeByEitherProgIdAndAnswersItsMembersByTheirDispatchIds) {
  // The position gives the dispatch id, counted from 1: "Open" is 1 and "NewId" is 21. Callers
  // bound to the numbers depend on this order, so a new name belongs at the end.
  const char* names[] = {"Open", "Close", "Execute", "Fetch", "GetString", "NRow", "ncol", "ColName",
                         "Seconds", "GetInt", "GetDouble", "Nearest", "Server", "Trend", "Mrk2OLE",
                         "Add2Trend", "OLE2Mrk", "ErrTxt", "Aggregate", "Current", "NewId"};
  for (const char* prog_id : {"VolmoraX.VolmoraCOM", "VolmoraX.VolmoraCOM.1"}) {
    auto x = vauto::CreateObject(prog_id);
    ASSERT_NE(x, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(vauto::DispatchObjectOf(x)->GetTypeInfoCount(&count), vauto::S_OK);
    EXPECT_EQ(count, 1u);
    for (vauto::DISPID id = 1; id <= 21; ++id) {
      vauto::DISPID found = 0;
      EXPECT_EQ(x->GetIDsOfNames(names[id - 1], &found), vauto::S_OK) << names[id - 1];
      EXPECT_EQ(found, id) << names[id - 1];
    }
    // The object x is still alive here, so the library has to refuse unloading. It is released at
    // the end of each pass, which lets the check after the loop expect S_OK.
    EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_FALSE);
  }
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);

  // The factory: no other interface with an outer object; aggregated it answers through it.
  ComPtr<vauto::IClassFactory> factory;
  ASSERT_EQ(vauto::CoGetClassObject(kClsid, vauto::CLSCTX_INPROC_SERVER, vauto::IID_IClassFactory, factory.OutVoid()),
            vauto::S_OK);
  CountingOuter outer;
  void* out = nullptr;
  // With an outer object the first interface asked for must be IUnknown, as COM's aggregation rule
  // demands; asking for the class's own interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, kIid, &out), vauto::CLASS_E_NOAGGREGATION);
  ComPtr<vauto::IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, vauto::IID_IUnknown, inner.OutVoid()), vauto::S_OK);
  EXPECT_EQ(factory->LockServer(true), vauto::S_OK);
  // The object goes while the lock stays, so the refusal that follows is due to the lock alone.
  // The factory is still held when S_OK is expected below, so holding it does not keep the library
  // loaded.
  inner.Reset();
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_FALSE);  // locked
  EXPECT_EQ(factory->LockServer(false), vauto::S_OK);
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);
  // Calls the library's exported entry directly. An interface id passed as the class id names no
  // class of this library, so the entry must turn it down.
  void* get = vauto::ServerLibraryEntry(vauto::LoadServerLibrary(LibraryPath(kLibrary)), "DllGetClassObject");
  EXPECT_EQ(reinterpret_cast<vauto::DllGetClassObjectProc>(get)(vauto::IID_IDispatch, vauto::IID_IClassFactory, &out),
            vauto::CLASS_E_CLASSNOTAVAILABLE);
}

// Runs one object through a fixed sequence of calls. Each step relies on the state left by those
// before it, so steps can't be reordered or dropped on their own: the column checks need the
// Execute above them, and the last Fetch needs the Close.
TEST_P(VolmoraX, RunsSqlAndWalksRowsWithTheDatabaseClassesResultsAndTexts) {
  auto x = vauto::CreateObject("VolmoraX.VolmoraCOM");
  // 8 + 2100 + 1 = 2109 characters, beyond the 2047 that the error text of its step names.
  const std::string too_long = "SELECT '" + std::string(2100, 'x') + "'";
  struct Step {
    const char* member;
    std::vector<Variant> args;
    Variant result;
    const char* error;  // a part of ErrTxt afterwards, or nullptr
  };
  // Fetch gives 0 for a row, 100 after the last one and -1 when no source is open or no statement
  // was executed. A failed statement leaves NRow and ncol at -1, so the counts of the statement
  // before it can't be mistaken for its own.
  const Step steps[] = {
      {"Fetch", {}, Variant::I4(-1), "Fetch(): DSN not open"},
      {"Open", {Variant::Str("VolmoraCNF")}, Variant::I4(1), nullptr},
      {"Open", {Variant::Str("volmoracnf")}, Variant::I4(1), nullptr},  // the connection stays
      {"Fetch", {}, Variant::I4(-1), "Fetch(): SQL not executed"},
      {"Execute", {Variant::Str("SELECT Name AS name, ObjId AS id FROM TB_Objects WHERE Name LIKE 'В%' ORDER BY ObjId")},
       Variant::I4(1), ""},
      {"ncol", {}, Variant::I4(2), nullptr},
      {"ColName", {Variant::I4(1)}, Variant::Str("Name"), nullptr},  // as the core spells it
      {"ColName", {Variant::I4(0)}, Variant(), nullptr},  // out of range: nothing written
      {"ColName", {Variant::I4(3)}, Variant(), nullptr},
      {"Fetch", {}, Variant::I4(0), nullptr},
      {"GetString", {Variant::I4(1)}, Variant::Str("Ввод/1"), nullptr},
      {"GetInt", {Variant::I4(2)}, Variant::I4(2), nullptr},
      {"GetDouble", {Variant::I4(2)}, Variant::R8(2.0), nullptr},
      {"GetString", {Variant::I4(5)}, Variant::Str(""), "GetData(5): invalid column number"},
      {"Fetch", {}, Variant::I4(0), nullptr},
      {"GetString", {Variant::I4(1)}, Variant::Str("Выключатель"), nullptr},
      {"Fetch", {}, Variant::I4(0), nullptr},
      {"Fetch", {}, Variant::I4(100), nullptr},
      {"Execute", {Variant::Str("UPDATE TB_Objects SET ShortName='x' WHERE ObjId IN (10, 11)")}, Variant::I4(1), ""},
      {"NRow", {}, Variant::I4(2), nullptr},
      {"Execute", {Variant::Str("SELEC nothing")}, Variant::I4(0), nullptr},
      {"NRow", {}, Variant::I4(-1), nullptr},
      {"ncol", {}, Variant::I4(-1), nullptr},
      {"Execute", {Variant::Str(too_long)}, Variant::I4(0), "at most 2047"},
      {"NewId", {Variant::Str("TB_Dim"), Variant::Str("DimId")}, Variant::I4(3), nullptr},
      {"Close", {}, Variant::I4(1), nullptr},
      {"Fetch", {}, Variant::I4(-1), "Fetch(): DSN not open"},
  };
  for (const auto& s : steps) {
    Variant got = Call(x, s.member, s.args);
    EXPECT_EQ(got, s.result) << s.member << " gave " << got.AsText() << "; " << Text(x);
    if (s.error) {
      EXPECT_NE(Text(x).find(s.error), std::string::npos) << s.member << ": " << Text(x);
    }
  }
  // A failed statement is S_FALSE to an early-bound caller, and ColName out of range leaves the
  // caller's text alone.
  ComPtr<IVolmoraCOM> early = vauto::QueryAs<IVolmoraCOM>(vauto::DispatchObjectOf(x), kIid);
  ASSERT_TRUE(early);
  int32_t r = 0;
  EXPECT_EQ(early->Open("VolmoraCNF", &r), vauto::S_OK);
  EXPECT_EQ(early->Execute("SELEC", &r), vauto::S_FALSE);
  EXPECT_EQ(r, 0);
  // A starting text that no column has, so any write by the member would show.
  std::string name = "mine";
  EXPECT_EQ(early->get_ColName(0, &name), vauto::S_FALSE);
  EXPECT_EQ(name, "mine");
  // A server set before the open of the same source closes it and opens "$server$source".
  Call(x, "Open", {Variant::Str("VolmoraCNF")});
  vauto::AutoCall(x.get(), vauto::DISPATCH_PROPERTYPUT, "Server", {Variant::Str("srv2")});
  // The source is the one already open, yet the call fails: the new server changes the name to
  // connect to. The Fetch below then gives -1, which shows that the earlier connection was not
  // kept.
  EXPECT_EQ(Call(x, "Open", {Variant::Str("VolmoraCNF")}).AsInt(), 0);
  EXPECT_NE(Text(x).find("SRV2"), std::string::npos) << Text(x);
  EXPECT_EQ(Call(x, "Fetch").AsInt(), -1);
}

// Writes two values five minutes apart and reads them back through each of the archive's members.
// The later checks all count on exactly these two, 5.5 at m1 and 7.25 at m2.
TEST_P(VolmoraX, ReadsAndWritesTheArchive) {
  auto x = vauto::CreateObject("VolmoraX.VolmoraCOM");
  ASSERT_EQ(Call(x, "Open", {Variant::Str("Volmora")}).AsInt(), 1) << Text(x);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // Rounded down to a full minute and set back, so both marks lie in the past. With now =
  // 1700000059 the remainder is 19, m1 is 1699999440 and m2 is 1699999740.
  const int32_t m1 = static_cast<int32_t>(now - now % 60 - 600), m2 = m1 + 300;
  EXPECT_EQ(Call(x, "Add2Trend", {Variant::I4(kEnergy), Variant::I4(m1), Variant::R8(5.5), Variant::I4(1)}).AsInt(), 1)
      << Text(x);
  EXPECT_EQ(Call(x, "Add2Trend", {Variant::I4(kEnergy), Variant::I4(m2), Variant::R8(7.25), Variant::I4(1)}).AsInt(), 1);
  // A mark the archive cannot hold is refused by the call itself.
  EXPECT_EQ(Call(x, "Add2Trend", {Variant::I4(kEnergy), Variant::I4(-1), Variant::R8(1), Variant::I4(1)}).AsInt(), 0);
  EXPECT_NE(Text(x).find("2038"), std::string::npos) << Text(x);

  Variant t, v, t2, v2, t3, v3;
  EXPECT_EQ(Call(x, "Current", {Variant::I4(kEnergy), Variant::Ref(&t), Variant::Ref(&v)}).AsInt(), 1);
  // The later of the two marks wins.
  EXPECT_EQ(t.AsInt64(), m2);
  EXPECT_DOUBLE_EQ(v.AsDouble(), 7.25);
  EXPECT_EQ(Call(x, "Current", {Variant::I4(kMissing), Variant::Ref(&t), Variant::Ref(&v)}).AsInt(), 0);

  // The end is one second past m2, so the second value lies inside the range whether or not the
  // end itself counts. Column 1 of the result is the mark and column 2 the value.
  ASSERT_EQ(Call(x, "Trend", {Variant::I4(kEnergy), Variant::I4(m1), Variant::I4(m2 + 1)}).AsInt(), 1) << Text(x);
  EXPECT_EQ(Call(x, "ncol").AsInt(), 4);
  EXPECT_EQ(Call(x, "Fetch").AsInt(), 0);
  EXPECT_EQ(Call(x, "GetInt", {Variant::I4(1)}).AsInt(), m1);
  EXPECT_DOUBLE_EQ(Call(x, "GetDouble", {Variant::I4(2)}).AsDouble(), 5.5);
  EXPECT_EQ(Call(x, "Fetch").AsInt(), 0);
  EXPECT_EQ(Call(x, "Fetch").AsInt(), 100);

  // lim stands third but is the search limit.
  Variant n1 = Variant::I4(0), nv1 = Variant::R8(0);
  // Asked at m2 + 10 with a limit of 3600 seconds, the value at m2 is 10 seconds away and the one
  // at m1 is 310, so both can be reported.
  EXPECT_EQ(Call(x, "Nearest", {Variant::I4(kEnergy), Variant::I4(m2 + 10), Variant::I4(3600), Variant::Ref(&n1),
                               Variant::Ref(&nv1), Variant::Ref(&t2), Variant::Ref(&v2), Variant::Ref(&t3),
                               Variant::Ref(&v3)}).AsInt(),
            1);
  EXPECT_EQ(n1.AsInt(), m2);
  EXPECT_DOUBLE_EQ(nv1.AsDouble(), 7.25);
  EXPECT_EQ(t3.AsInt(), m1);
  // Here m2 is 100 seconds away and the limit is 50. The call still returns 1; the mark of 0 is
  // what tells that nothing was near enough.
  EXPECT_EQ(Call(x, "Nearest", {Variant::I4(kEnergy), Variant::I4(m2 + 100), Variant::I4(50), Variant::Ref(&n1),
                               Variant::Ref(&nv1), Variant::Ref(&t2), Variant::Ref(&v2), Variant::Ref(&t3),
                               Variant::Ref(&v3)}).AsInt(),
            1);
  EXPECT_EQ(n1.AsInt(), 0);  // nothing within 50 seconds

  struct Aggregate { int func; int32_t result; double value; };
  // The expected values are taken over 5.5 and 7.25, the two values in the range. The number 99 is
  // answered with -1.
  for (const Aggregate& a : {Aggregate{6, 1, 7.25}, Aggregate{5, 1, 5.5}, Aggregate{8, 1, 2}, Aggregate{99, -1, 0}}) {
    EXPECT_EQ(Call(x, "Aggregate", {Variant::I4(kEnergy), Variant::I4(m1), Variant::I4(m2 + 60), Variant::I4(a.func),
                                   Variant::Ref(&t), Variant::Ref(&v)}).AsInt(),
              a.result) << a.func;
    // After a refused function v may still hold the value of the pass before, so it is not
    // compared.
    if (a.result == 1) {
      EXPECT_DOUBLE_EQ(v.AsDouble(), a.value) << a.func;
    }
  }
  // Arguments that do not fit the member.
  EXPECT_THROW(Call(x, "Trend", {Variant::I4(kEnergy)}), vauto::ComError);
  EXPECT_THROW(Call(x, "Current", {Variant::I4(kEnergy), Variant::I4(0), Variant::I4(0)}), vauto::ComError);
  EXPECT_THROW(Call(x, "GetInt", {Variant::Str("one")}), vauto::ComError);
}

// What a script cannot do is refused with its reason: values of an object that is no parameter,
// with a source open or before any Open (nothing of them reaches the archive), a new id of a table
// that does not exist, a value read before a row; and NRow counts the rows of an archive read.
TEST_P(VolmoraX, RefusesWithReasonsAndCountsTheRowsOfATrend) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // The last of the three values is written at m + 600, which is still at least 300 seconds in the
  // past.
  const int32_t m = static_cast<int32_t>(now - now % 60 - 900);
  struct Write {
    uint32_t oid;
    int32_t result;
    const char* error;
  } writes[] = {{kMissing, 0, "Add2Trend(): ObjId 777 is no parameter"},
                {kFolderStation, 0, "Add2Trend(): ObjId 1 is no parameter"},
                {kEnergy, 1, nullptr},
                {kSwitch, 1, nullptr}};
  // Three values of each object from `from` on, five minutes apart.
  auto write_all = [&](const std::shared_ptr<vauto::IDispatch>& x, int32_t from, const char* when) {
    for (const Write& w : writes) {
      // The values are 0.5, 1.5 and 2.5; the first of them is what GetDouble is expected to return
      // further down.
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Call(x, "Add2Trend", {Variant::I4(static_cast<int32_t>(w.oid)), Variant::I4(from + k * 300),
                                       Variant::R8(k + 0.5), Variant::I4(1)})
                      .AsInt(),
                  w.result)
            << w.oid << " " << when << "; " << Text(x);
        if (w.result == 0) {
          EXPECT_EQ(Text(x), w.error) << w.oid << " " << when;
        }
      }
    }
  };
  {
    // Before any Open the core's own connection takes the values; it writes them when the last
    // object is released.
    auto unopened = vauto::CreateObject("VolmoraX.VolmoraCOM");
    // An hour earlier than the second round: these marks run from m - 3600 to m - 3000, so they do
    // not collide with those from m to m + 600 and the two rounds can be counted together.
    write_all(unopened, m - 3600, "before Open");
  }
  auto x = vauto::CreateObject("VolmoraX.VolmoraCOM");
  ASSERT_EQ(Call(x, "Open", {Variant::Str("Volmora")}).AsInt(), 1) << Text(x);
  write_all(x, m, "after Open");
  // A connection of the test's own, so the tables are checked directly and not through the object
  // under test.
  const int data = Open("Volmora");
  // 1 and 777 are the two ids whose writes were refused above, once by each object. Looking into
  // all three tables catches a value that was refused in its result but stored all the same.
  for (const char* table : {"Trend", "Trend2", "Current"}) {
    const auto rows = Query(data, std::string("SELECT COUNT(*) FROM ") + table + " WHERE ObjId IN (1, 777)");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "0") << table;
  }
  // The parameters' values of both objects arrived.
  const auto energy = Query(data, "SELECT COUNT(*) FROM Trend WHERE ObjId=" + std::to_string(kEnergy));
  ASSERT_EQ(energy.size(), 1u);
  // Three values written before Open and three after it.
  EXPECT_EQ(energy[0][0], "6");

  // A read of three rows says so before the first Fetch; the next statement has its own count.
  ASSERT_EQ(Call(x, "Trend", {Variant::I4(kEnergy), Variant::I4(m), Variant::I4(m + 3600)}).AsInt(), 1) << Text(x);
  EXPECT_EQ(Call(x, "NRow").AsInt(), 3);
  const struct {
    const char* member;
    Variant result;
    const char* error;
  } early[] = {{"GetDouble", Variant::R8(0), "GetDouble(): Rezult not fetched"},
               {"GetInt", Variant::I4(0), "GetInt(): Rezult not fetched"},
               {"GetString", Variant::Str(""), "GetString(): Rezult not fetched"}};
  // Before the first Fetch a read returns the zero or empty value of its type, so just the error
  // text tells it from real data. The text is compared whole, including its spelling.
  for (const auto& e : early) {
    EXPECT_EQ(Call(x, e.member, {Variant::I4(2)}), e.result) << e.member;
    EXPECT_EQ(Text(x), e.error);
  }
  EXPECT_EQ(Call(x, "Fetch").AsInt(), 0);
  EXPECT_DOUBLE_EQ(Call(x, "GetDouble", {Variant::I4(2)}).AsDouble(), 0.5);
  // The count is that of the whole result; it does not go down as rows are fetched.
  EXPECT_EQ(Call(x, "NRow").AsInt(), 3);
  ASSERT_EQ(Call(x, "Trend", {Variant::I4(kEnergy), Variant::I4(m + 1), Variant::I4(m + 3600)}).AsInt(), 1);
  // The range now starts one second after the first value, which leaves those at m + 300 and m +
  // 600.
  EXPECT_EQ(Call(x, "NRow").AsInt(), 2);
  ASSERT_EQ(Call(x, "Execute", {Variant::Str("UPDATE Trend SET Attr=2 WHERE ObjId=13")}).AsInt(), 1) << Text(x);
  EXPECT_EQ(Call(x, "NRow").AsInt(), 6);  // the switch's values of both objects

  // A new id of a table that is not there.
  EXPECT_EQ(Call(x, "NewId", {Variant::Str("TB_Nothing"), Variant::Str("Id")}).AsInt(), 0);
  EXPECT_NE(Text(x).find("NewId(TB_Nothing, Id): "), std::string::npos) << Text(x);
  // The text must go on after the prefix: a reason has to follow, though its wording is not fixed
  // here.
  EXPECT_GT(Text(x).size(), std::string("NewId(TB_Nothing, Id): ").size()) << Text(x);
  Call(x, "Close");
  // The same request worked in the row test while a source was open; after Close the missing
  // connection is the reason given.
  EXPECT_EQ(Call(x, "NewId", {Variant::Str("TB_Dim"), Variant::Str("DimId")}).AsInt(), 0);
  EXPECT_EQ(Text(x), "NewId(TB_Dim, DimId): DSN not open");
}

// Checks the conversions against the C library and the project's own time functions, then the
// dates and days that do not fit.
TEST_P(VolmoraX, ConvertsTimesBothWays) {
  auto x = vauto::CreateObject("VolmoraX.VolmoraCOM");
  struct tm noon {};
  // The C structure counts years from 1900 and months from 0, so 124 and 2 stand for March 2024,
  // while Seconds below takes 2024 and 3.
  noon.tm_year = 124;
  noon.tm_mon = 2;
  noon.tm_mday = 15;
  noon.tm_hour = 12;
  noon.tm_min = 30;
  // Lets mktime find out whether daylight saving time applies on that day in the local zone.
  noon.tm_isdst = -1;
  const auto mark = static_cast<int32_t>(mktime(&noon));
  EXPECT_EQ(Call(x, "Seconds", {Variant::I4(2024), Variant::I4(3), Variant::I4(15), Variant::I4(12), Variant::I4(30),
                               Variant::I4(0)}).AsInt(),
            mark);
  // Includes both sides of the first day, 0 and 86399, and a mark near the signed 32-bit limit of
  // 2147483647.
  for (int32_t t : {mark, 0, 86399, 1700000000, 2000000000}) {
    double date = Call(x, "Mrk2OLE", {Variant::I4(t)}).AsDouble();
    EXPECT_DOUBLE_EQ(date, Second2OleDate(static_cast<uint32_t>(t)));
    // A second is just 1/86400 of an OLE date's day, so the way back has to land on the same
    // second in spite of the fraction's rounding.
    EXPECT_EQ(Call(x, "OLE2Mrk", {Variant::R8(date)}).AsInt(), t) << date;
  }
  ComPtr<IVolmoraCOM> early = vauto::QueryAs<IVolmoraCOM>(vauto::DispatchObjectOf(x), kIid);
  // Neither a mark nor the expected result, so the 0 below proves that the call wrote it.
  int32_t r = -5;
  // 3000000 lies past the last OLE date, 2958465 (31 December 9999). It gives 0 just like the
  // early date below, and the result code alone tells the two apart.
  EXPECT_EQ(early->OLE2Mrk(3000000.0, &r), vauto::S_FALSE);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(early->OLE2Mrk(2.0, &r), vauto::S_OK);  // 1900 has no mark
  EXPECT_EQ(r, 0);
  // February 2024 has 29 days, so its 30th day is 1 March.
  EXPECT_EQ(Call(x, "Seconds", {Variant::I4(2024), Variant::I4(2), Variant::I4(30), Variant::I4(0), Variant::I4(0),
                               Variant::I4(0)}).AsInt(),
            static_cast<int32_t>(vcommon::MakeSec(2024, 3, 1, 0, 0, 0)));  // the day runs on into March
}

// Runs the real program as a child process and checks its output and exit status. The file's lines
// and those of the command line run on one object in the order given, so the later calls find the
// source opened in the file.
TEST_P(VolmoraX, TheClientProgramRunsCallsAsAScriptHost) {
  const std::string script = Home() + "/calls.txt";
  testing_support::WriteFile(script,
                             "# the parameters of one input\n"
                             "Open \"VolmoraCNF\"\n"
                             "Execute \"SELECT Name AS name, ObjId AS id FROM TB_Objects WHERE Parent = 2 ORDER BY ObjId\"\n"
                             "rows\n");
  auto r = testing_support::RunProgram({testing_support::ProgramPath("volmora-x"), "-f", script,
                                        "Current 10 t v", "Server = \"x\"", "OLE2Mrk 3000000"});
  // A result of -1 or 0 does not stop the run: Current and OLE2Mrk below give such results and the
  // status is still 0. Only a line that can't be read or a call that throws ends it with 1.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Open(\"VolmoraCNF\") = 1\n"), std::string::npos) << r.out;
  // The columns are separated by tabs, and the code of the Fetch that found no more rows closes
  // the listing.
  EXPECT_NE(r.out.find("A+\t10\nP\t12\nFetch() = 100\n"), std::string::npos) << r.out;
  // The variables are named in the call and printed below it with the values the member wrote.
  EXPECT_NE(r.out.find("Current(10, t, v) = -1\n  t = 0\n  v = 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Server = \"x\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OLE2Mrk(3000000) = 0\n"), std::string::npos) << r.out;

  struct Case { std::vector<std::string> args; int status; const char* text; };
  // The order matters at the end: the case before the last one unregisters the library, and the
  // last one needs that to see the message about the missing registration. Cases that create the
  // object have to stand before them. In `Fetch` followed by `Open` the first line runs and the
  // second fails for want of its argument.
  const Case cases[] = {
      {{}, 2, "usage"},
      {{"-f"}, 2, "usage"},
      {{"-f", "/nowhere/calls.txt"}, 2, "cannot read"},
      {{"Nothing 1"}, 1, "Unknown name"},
      {{"Open \"VolmoraCNF"}, 1, "closing quote"},
      {{"Fetch", "Open"}, 1, "Invalid number of parameters"},
      {{"--unregister", LibraryPath(kLibrary)}, 0, ""},
      {{"Fetch"}, 1, "VolmoraX.VolmoraCOM is not registered"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing_support::ProgramPath("volmora-x")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = testing_support::RunProgram(argv);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // The messages are looked for on standard error, where the program writes its usage text and
    // its errors.
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
}

// Parameterized tests run just for the values they are instantiated with; this line gives the
// fixture its two engines.
VOLMORA_ON_BOTH_ENGINES(VolmoraX);

}  // namespace
