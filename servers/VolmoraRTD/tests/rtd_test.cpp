// VolmoraRTD as a client reaches it: registration rows, activation by ProgID through them, the
// class factory and the object's identity, live values that another process writes into the
// archive, the query document, the worker's end, and the client program volmora-rtd.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "common/time/oledate.h"
#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "platform/com/rtd.h"
#include "platform/core/volmora.h"
#include "tests/servers/servers_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;
using vauto::ComPtr;
using vauto::HRESULT;
using vauto::Variant;

// The registration rows below spell the same id with a small b in 49b1. As a GUID the two are
// equal, but the rows are compared as text and have to keep their spelling.
constexpr vauto::CLSID kClsid = vauto::GuidOf("{8D2EEA35-CBEB-49B1-8F3E-68C8F50F38D8}");
const char* const kLibrary = "VolmoraRTD.so";

// The rows hold the library's path as text, so symbolic links and relative parts are resolved
// before the comparison.
std::string RealLibraryPath() {
  char resolved[PATH_MAX];
  return realpath(LibraryPath(kLibrary).c_str(), resolved) ? resolved : "";
}

// The client's side of the update notices: counts them and lets the test wait for them.
class RecordingEvent : public vauto::RtdUpdateEventBase {
 public:
  HRESULT UpdateNotify() override {
    {
      // The counter is atomic, yet the lock is needed: without it a notice could fall between a
      // waiter's look at the counter and its going to sleep, and the wake-up would be lost.
      std::lock_guard lock(mu);
      ++notices;
    }
    wake.notify_all();
    return vauto::S_OK;
  }
  HRESULT Disconnect() override {
    disconnected = true;
    return vauto::S_OK;
  }
  // Waits for the next notice after those seen so far.
  bool WaitForNotice(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // Notices that came before the call do not count. With 3 seen so far, the wait ends at the
    // fourth, or returns false when the limit runs out.
    int seen = notices.load();
    return wake.wait_for(lock, limit, [&] { return notices > seen; });
  }

  // Set on the worker's thread and read on the test's, hence atomic.
  std::atomic<bool> disconnected{false};
  std::mutex mu;
  std::condition_variable wake;
  // Changed under mu for the sake of the waiters, but also read without it by the test that only
  // wants to know whether a notice has come.
  std::atomic<int> notices{0};
};

std::shared_ptr<vauto::SafeArray> Topics(std::initializer_list<const char*> texts) {
  // One dimension with lower bound 0, so two texts become the elements 0 and 1.
  auto a = std::make_shared<vauto::SafeArray>(0, static_cast<int32_t>(texts.size()));
  int32_t i = 0;
  for (const char* t : texts) a->At(i++) = Variant::Str(t);
  return a;
}

// Connects a topic; the server's result.
HRESULT Connect(vauto::IRtdServer* server, int32_t topic, std::initializer_list<const char*> texts) {
  auto strings = Topics(texts);
  vauto::VARIANT_BOOL get_new = vauto::VARIANT_TRUE;
  Variant value;
  // The flag and the first value are dropped here; tests that look at them call ConnectData
  // themselves.
  return server->ConnectData(topic, &strings, &get_new, &value);
}

// The refreshed values by topic id.
std::map<int32_t, double> Refresh(vauto::IRtdServer* server) {
  // Starts at -1, which no array can have as its count, so a server that left it unset would fail
  // the comparison with Count(2).
  int32_t count = -1;
  std::shared_ptr<vauto::SafeArray> data;
  EXPECT_EQ(server->RefreshData(&count, &data), vauto::S_OK);
  std::map<int32_t, double> values;
  // No array means no values, and the caller gets an empty map.
  if (!data) return values;
  EXPECT_EQ(data->Dims(), 2);
  EXPECT_EQ(data->Count(1), 2);
  EXPECT_EQ(data->Count(2), count);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(data->At(0, i).Type(), vauto::VT_I4);
    EXPECT_EQ(data->At(1, i).Type(), vauto::VT_R8);
    // Row 0 holds the topic ids and row 1 the values, both counted from 0. Two columns with the
    // same id would fall together in the map, so the tests that compare its size also see that the
    // ids differ.
    values[data->At(0, i).AsInt()] = data->At(1, i).AsDouble();
  }
  return values;
}

class Rtd : public ServersDbTest {
 protected:
  void SetUp() override {
    ServersDbTest::SetUp();
    // A skip or a fatal failure in the base's SetUp returns only from that function, so it has to
    // be asked for here before anything is registered.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(RegisterLibrary(kLibrary), vauto::S_OK);
  }
  // A new server started with `events` as its callback.
  ComPtr<vauto::IRtdServer> Start(RecordingEvent* events) {
    // The worker calls events from its own thread until it ends. The tests therefore declare the
    // callback before the server, so that it is destroyed after it.
    auto server = Create();
    int32_t worker = 0;
    // The null test in front keeps a failed creation from being dereferenced; the callers then
    // stop at their own check of the returned pointer.
    EXPECT_TRUE(server && server->ServerStart(events, &worker) == vauto::S_OK);
    return server;
  }
  ComPtr<vauto::IRtdServer> Create() {
    clsid_ = kClsid;
    vauto::CLSID clsid;
    // The way to the object leads through the registry rows, from the ProgID to the class id and
    // from there to the library. It works only because SetUp registered the library.
    EXPECT_EQ(vauto::CLSIDFromProgID("VolmoraRTD", &clsid), vauto::S_OK);
    EXPECT_TRUE(clsid == kClsid);
    ComPtr<vauto::IRtdServer> server;
    EXPECT_EQ(vauto::CoCreateInstance(clsid, nullptr, vauto::CLSCTX_INPROC_SERVER, vauto::IID_IRtdServer,
                                      server.OutVoid()),
              vauto::S_OK);
    return server;
  }
  vauto::CLSID clsid_;
};

TEST_P(Rtd, WritesItsRegistrationRowsInOrderAndRemovesThemAgain) {
  const std::string path = RealLibraryPath();
  struct Row { const char* key; std::string value; };
  const Row rows[] = {
      {"VolmoraRTD", "VolmoraRTD"},
      {"VolmoraRTD\\CLSID", "{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}"},
      {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}", "VolmoraRTD"},
      {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\InprocServer32", path},
      {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\ProgId", "VolmoraRTD"},
      {"CLSID\\{8D2EEA35-CBEB-49b1-8F3E-68C8F50F38D8}\\TypeLib", "{0DD8CA71-1832-406a-BCFF-192089D7109A}"},
      {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}", "VolmoraRTD"},
      {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0", "VolmoraRTD"},
      {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\0", "win32"},
      {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\0\\Win32", path},
      {"TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}\\1.0\\FLAGS", "0"},
  };
  const std::string file = testing_support::ReadFile(Home() + "/Settings/registry.ini");
  size_t at = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(vauto::ClassKeyValue(r.key), r.value) << r.key;
    // The closing bracket belongs to the search text, so the key VolmoraRTD is not found in the
    // longer VolmoraRTD\CLSID. The value has to stand on the line right after its key.
    size_t line = file.find("[HKEY_CLASSES_ROOT\\" + std::string(r.key) + "]\n=sz:" + r.value + "\n");
    EXPECT_NE(line, std::string::npos) << r.key;
    EXPECT_GE(line, at) << r.key << " is written in its order";
    // A missing row leaves the position where it was. Taking over npos, the largest value, would
    // make each later row that is present fail the order check too.
    at = line == std::string::npos ? at : line;
  }
  EXPECT_EQ(RegisterLibrary(kLibrary, true), vauto::S_OK);
  for (const auto& r : rows) EXPECT_FALSE(vauto::ClassKeyExists(r.key)) << r.key;
  EXPECT_EQ(RegisterLibrary(kLibrary, true), vauto::S_FALSE);  // nothing left to delete
  EXPECT_EQ(vauto::CLSIDFromProgID("VolmoraRTD", &clsid_), vauto::CO_E_CLASSSTRING);
}

TEST_P(Rtd, ARegistrationThatCannotBeWrittenLeavesNoRowBehind) {
  // SetUp has already registered the library; its rows have to go first, or the last check would
  // find those instead of what the failed attempt left.
  ASSERT_EQ(RegisterLibrary(kLibrary, true), vauto::S_OK);
  // The key store's file becomes a folder: nothing can be written there any more.
  const std::string store = Home() + "/Settings/registry.ini";
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  EXPECT_EQ(RegisterLibrary(kLibrary), vauto::SELFREG_E_CLASS);
  // The folder makes way before the key is looked up. This call removes a folder only when it is
  // empty and throws otherwise, so it also shows that nothing was put inside.
  std::filesystem::remove(store);
  EXPECT_FALSE(vauto::ClassKeyExists("VolmoraRTD"));
}

TEST_P(Rtd, HandsOutItsFactoryAndObjectAsTheContractSays) {
  void* library = vauto::LoadServerLibrary(LibraryPath(kLibrary));
  auto get = reinterpret_cast<vauto::DllGetClassObjectProc>(vauto::ServerLibraryEntry(library, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  void* out = &out;
  EXPECT_EQ(get(vauto::GuidOf("{8B4DEB34-1D7F-4154-BECC-23028971C8D1}"), vauto::IID_IClassFactory, &out), vauto::E_FAIL);
  // The two refusals differ: an unknown class gives E_FAIL, while the right class asked for an
  // interface its factory lacks gives E_NOINTERFACE.
  EXPECT_EQ(get(kClsid, vauto::IID_IDispatch, &out), vauto::E_NOINTERFACE);
  ComPtr<vauto::IClassFactory> factory;
  ASSERT_EQ(get(kClsid, vauto::IID_IClassFactory, factory.OutVoid()), vauto::S_OK);

  CountingOuter outer;
  ComPtr<vauto::IRtdServer> refused;
  // Under COM's rules an outer object may ask only for IUnknown when it creates an inner one,
  // since it needs the inner object's own unknown to control its lifetime.
  EXPECT_EQ(factory->CreateInstance(&outer, vauto::IID_IRtdServer, refused.OutVoid()), vauto::E_INVALIDARG);
  EXPECT_FALSE(refused);
  // Aggregated: the inner unknown is the object's identity; its interfaces answer for the outer.
  ComPtr<vauto::IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, vauto::IID_IUnknown, inner.OutVoid()), vauto::S_OK);
  ComPtr<vauto::IRtdServer> part = vauto::QueryAs<vauto::IRtdServer>(inner.Get(), vauto::IID_IRtdServer);
  ASSERT_TRUE(part);
  // Only the difference counts, because creating the object and asking for the interface may
  // already have moved the outer's counter.
  int before = outer.refs;
  part->AddRef();
  EXPECT_EQ(outer.refs, before + 1);
  part->Release();
  EXPECT_EQ(part->QueryInterface(vauto::IID_IRtdServer, &out), vauto::E_NOINTERFACE);  // the outer's answer
  // part lives until the end of the test, but inner.Reset() below ends the object. A Release from
  // part's destructor would then go through an object that is gone.
  part.Detach();  // the outer's count, not the object's
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_FALSE);
  inner.Reset();
  // The factory is still held at this point, so it does not by itself keep the library loaded; a
  // living object does, and so does LockServer(true) in the next lines.
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);
  EXPECT_EQ(factory->LockServer(true), vauto::S_OK);
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_FALSE);
  EXPECT_EQ(factory->LockServer(false), vauto::S_OK);
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);

  auto server = Create();
  ASSERT_TRUE(server);
  // Late-bound callers reach the same methods through IDispatch.
  ComPtr<vauto::IDispatchObject> dispatch = vauto::QueryAs<vauto::IDispatchObject>(server.Get(), vauto::IID_IDispatch);
  ASSERT_TRUE(dispatch);
  // The dispatch interface is a base of IRtdServer and both are reached at the same address, not
  // through a separate helper object.
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(static_cast<vauto::IDispatchObject*>(server.Get())));
  EXPECT_EQ(server->QueryInterface(vauto::IID_IClassFactory, &out), vauto::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  vauto::DISPID id = 0;
  // The member is declared as Heartbeat; the small h shows that names are found without regard to
  // case.
  EXPECT_EQ(dispatch->GetIDsOfNames("heartbeat", &id), vauto::S_OK);
  EXPECT_EQ(id, vauto::kDispHeartbeat);
  int32_t beat = 0;
  EXPECT_EQ(server->Heartbeat(&beat), vauto::S_OK);
  EXPECT_EQ(beat, -1);  // no worker before ServerStart
  // The same -1 now comes by way of the type library's member table, which wraps the result in an
  // I4 variant.
  EXPECT_EQ(vauto::Call(vauto::SharedDispatch(dispatch.Get()), "Heartbeat").AsInt(), -1);
  EXPECT_EQ(server->Heartbeat(nullptr), vauto::E_POINTER);
  // A refused call adds no topic.
  auto strings = Topics({"OID=10"});
  vauto::VARIANT_BOOL get_new = vauto::VARIANT_FALSE;
  EXPECT_EQ(server->ConnectData(1, &strings, &get_new, nullptr), vauto::E_POINTER);
  // One element in two dimensions: the number of dimensions is what gets it refused, not its size.
  auto two = std::make_shared<vauto::SafeArray>(0, 1, 0, 1);
  Variant value;
  EXPECT_EQ(server->ConnectData(1, &two, &get_new, &value), vauto::E_INVALIDARG);
  EXPECT_TRUE(Refresh(server.Get()).empty());
  std::shared_ptr<vauto::SafeArray> held = two;
  int32_t count = 0;
  EXPECT_EQ(server->RefreshData(&count, &held), vauto::E_POINTER);  // already holds an array
  std::shared_ptr<vauto::SafeArray> empty;
  EXPECT_EQ(server->RefreshData(nullptr, &empty), vauto::E_POINTER);
  EXPECT_EQ(server->RefreshData(&count, nullptr), vauto::E_POINTER);
  // A second start of the same object fails.
  RecordingEvent events;
  int32_t worker = 0;
  ASSERT_EQ(server->ServerStart(&events, &worker), vauto::S_OK);
  EXPECT_GT(worker, 0);
  // The worker of the first start is still running. The refused call overwrites the id with -1,
  // while the heartbeat below still reports a living worker.
  EXPECT_EQ(server->ServerStart(&events, &worker), vauto::E_FAIL);
  EXPECT_EQ(worker, -1);
  EXPECT_EQ(server->Heartbeat(&beat), vauto::S_OK);
  EXPECT_GT(beat, 0);
  EXPECT_EQ(server->ServerTerminate(), vauto::S_OK);
  // dispatch and server are two references to one object, so the library stays in use until the
  // second one goes as well.
  dispatch.Reset();
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_FALSE);
  server.Reset();
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);
  EXPECT_EQ(events.References(), 1u);  // the worker gave the callback back
}

TEST_P(Rtd, WithoutItsTypeLibraryOnlyTheDispatchCallsFail) {
  const std::string typelib = "TypeLib\\{0DD8CA71-1832-406a-BCFF-192089D7109A}";
  // Only the type library's key goes. The ProgID and class rows stay, which is why Create still
  // works and direct calls through the interface still answer.
  ASSERT_TRUE(vauto::DeleteClassKey(typelib));
  auto server = Create();
  ASSERT_TRUE(server);
  vauto::DISPID id = 0;
  EXPECT_EQ(server->GetIDsOfNames("Heartbeat", &id), vauto::E_FAIL);
  EXPECT_EQ(server->Invoke(vauto::kDispHeartbeat, vauto::DISPATCH_METHOD, {}, nullptr, nullptr), vauto::E_FAIL);
  int32_t beat = 0;
  EXPECT_EQ(server->Heartbeat(&beat), vauto::S_OK);
  EXPECT_EQ(beat, -1);
}

// The topic strings come in an array whose bounds the client chooses, up to the last 32-bit index.
TEST_P(Rtd, ReadsTheTopicStringsOfArraysOfAnyBounds) {
  auto server = Create();
  ASSERT_TRUE(server);
  // At these bounds index arithmetic overflows. One element at 2147483647 is also the last index,
  // so a loop that counts past it wraps; two from 2147483646 end there too. An empty array at the
  // smallest value has no upper bound that 32 bits can hold, as that would be lower - 1.
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t lower;
    std::vector<const char*> texts;
  } cases[] = {{kMax, {"OID=10"}}, {kMax - 1, {"VIEW=1", "OID=11"}}, {std::numeric_limits<int32_t>::min(), {}}};
  int32_t topic = 0;
  for (const auto& c : cases) {
    auto strings = std::make_shared<vauto::SafeArray>(c.lower, static_cast<int32_t>(c.texts.size()));
    // Filled by position from 0 and not by index, so the test itself does no arithmetic at the
    // bounds.
    for (size_t i = 0; i < c.texts.size(); ++i) strings->Items()[i] = Variant::Str(c.texts[i]);
    vauto::VARIANT_BOOL get_new = vauto::VARIANT_TRUE;
    Variant value;
    EXPECT_EQ(server->ConnectData(++topic, &strings, &get_new, &value), vauto::S_OK) << c.lower;
  }
  // The topic without any strings counts as well: it was accepted and has a value.
  EXPECT_EQ(Refresh(server.Get()).size(), 3u);
}

TEST_P(Rtd, RefreshesTopicsFromValuesAnotherProcessWrites) {
  RecordingEvent events;
  auto server = Start(&events);
  ASSERT_TRUE(server);
  struct Connect { int32_t topic; std::shared_ptr<vauto::SafeArray> strings; };
  // Topics 1 and 2 name the same parameter: VIEW=0 gives its value and VIEW=1 the time of that
  // value, as the checks below show.
  Connect topics[] = {
      {1, Topics({"OID=10", "NAME=A+", "VIEW=0", "DEV="})},
      {2, Topics({"oid=10", "name=A+", "view=1", "dev="})},  // keys in lower case
      {3, Topics({"OID=11", "VIEW=0"})},
      {4, Topics({"OID=777", "VIEW=0"})},                   // no such parameter
  };
  for (auto& t : topics) {
    vauto::VARIANT_BOOL get_new = vauto::VARIANT_TRUE;
    // A text to begin with, so that the type R8 afterwards proves the server wrote a value even
    // before data exists.
    Variant value = Variant::Str("unset");
    ASSERT_EQ(server->ConnectData(t.topic, &t.strings, &get_new, &value), vauto::S_OK);
    EXPECT_EQ(value.Type(), vauto::VT_R8);
    EXPECT_EQ(get_new, vauto::VARIANT_TRUE);  // not touched
  }
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // Two whole minutes, both in the past. With now at 1000000030 the remainder is 10, so m1 is
  // 999999900 and m2 is 999999960.
  const uint32_t m1 = now - now % 60 - 120, m2 = m1 + 60;
  WriteFromAnotherProcess({{kEnergy, m1, 12.5}, {kCurrent, m1, 3.25}});
  std::map<int32_t, double> values;
  ASSERT_TRUE(testing_support::WaitFor([&] {
    // The notice only paces the loop and its result is not needed: after a timeout the values are
    // read again all the same, and the condition decides.
    events.WaitForNotice(2s);
    values = Refresh(server.Get());
    return values[1] == 12.5 && values[3] == 3.25;
  }, 30s)) << values[1];
  EXPECT_DOUBLE_EQ(values[2], Second2OleDate(m1));
  // An unknown parameter is no error for ConnectData; its topic simply stays at 0.
  EXPECT_EQ(values[4], 0.0);
  EXPECT_EQ(values.size(), 4u);
  // The worker sets this interval on the callback before its first pass.
  EXPECT_EQ(events.HeartbeatInterval(), 1200);

  WriteFromAnotherProcess({{kEnergy, m2, 13.0}});
  ASSERT_TRUE(testing_support::WaitFor([&] {
    events.WaitForNotice(2s);
    values = Refresh(server.Get());
    return values[1] == 13.0;
  }, 30s));
  // The new value carries a later time, so topic 2 has to move along with topic 1.
  EXPECT_DOUBLE_EQ(values[2], Second2OleDate(m2));
  vcommon::OleFields f;
  ASSERT_TRUE(vcommon::OleDateToTm(values[2], &f));
  struct tm local {};
  // The OLE date holds local time, so the hour and minute are compared with localtime_r and not
  // with UTC.
  time_t t = m2;
  localtime_r(&t, &local);
  EXPECT_EQ(f.hour, local.tm_hour);
  EXPECT_EQ(f.minute, local.tm_min);

  EXPECT_EQ(server->ServerTerminate(), vauto::S_OK);
  EXPECT_TRUE(events.disconnected);
}

TEST_P(Rtd, WritesTheQueryDocumentWithTheSourcesOfComputedParametersValidToday) {
  RecordingEvent events;
  auto server = Start(&events);
  ASSERT_TRUE(server);
  ASSERT_EQ(Connect(server.Get(), 1, {"OID=10", "VIEW=0"}), vauto::S_OK);
  ASSERT_EQ(Connect(server.Get(), 2, {"OID=40", "VIEW=0"}), vauto::S_OK);
  const std::string file = Home() + "/VolmoraRTD.xml";
  std::string text;
  ASSERT_TRUE(testing_support::WaitFor([&] {
    text = testing_support::ReadFile(file);
    // This serial number belongs to the source of the computed parameter 40, not to topic 1, so
    // its appearance means that the worker has resolved topic 2 and written the document.
    return text.find("0812346") != std::string::npos;
  }, 30s)) << text;
  EXPECT_NE(text.find("<query from=\"DAY0\" to=\"CURRENT\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<device serialnumb=\"0812345\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<par memind=\"10\"/>"), std::string::npos) << text;
  // The selector's element valid today (12) became a hidden topic; the one valid until
  // yesterday (11) did not.
  EXPECT_NE(text.find("<par memind=\"3\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<par memind=\"11\"/>"), std::string::npos) << text;
  auto values = Refresh(server.Get());
  // The hidden topic is reported under the id -1, beside the client's 1 and 2, which makes three
  // values.
  EXPECT_EQ(values.count(-1), 1u);
  EXPECT_EQ(values.size(), 3u);
  // Without the only topic of device 1 the next document lacks that device.
  ASSERT_EQ(server->DisconnectData(1), vauto::S_OK);
  // Disconnecting does not have to change the file at once; the worker writes it again on a later
  // pass, so the test keeps reading until the device is gone.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    text = testing_support::ReadFile(file);
    return text.find("0812345") == std::string::npos;
  }, 30s)) << text;
  EXPECT_NE(text.find("0812346"), std::string::npos) << text;
  server->ServerTerminate();
}

TEST_P(Rtd, TopicsComeAndGoWhileTheWorkerRefreshesAndTerminateWaitsForIt) {
  RecordingEvent events;
  auto server = Start(&events);
  ASSERT_TRUE(server);
  // Two and a half seconds span more than two of the worker's one-second periods, so topics are
  // added and removed while passes are due.
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  int32_t topic = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++topic;
    ASSERT_EQ(Connect(server.Get(), topic, {topic % 2 ? "OID=10" : "OID=11"}), vauto::S_OK);
    // Keeps the last three topics: when 4 is connected, 1 goes and 2, 3 and 4 remain. Hence the
    // three values after the loop, however many rounds it made.
    if (topic > 3) {
      ASSERT_EQ(server->DisconnectData(topic - 3), vauto::S_OK);
    }
  }
  // The worker's first pass may end after the churn on a loaded machine.
  EXPECT_TRUE(testing_support::WaitFor([&] { return events.notices >= 1; }, 60s));
  auto values = Refresh(server.Get());
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(server->ServerTerminate(), vauto::S_OK);
  // Terminate returns after the worker ended: the callback is disconnected and given back.
  EXPECT_TRUE(events.disconnected);
  EXPECT_EQ(events.References(), 1u);
  int32_t beat = 0;
  server->Heartbeat(&beat);
  // The same answer as before the first start: a heartbeat of -1 means no worker.
  EXPECT_EQ(beat, -1);
  server.Reset();
  EXPECT_EQ(CanUnloadNow(kLibrary), vauto::S_OK);
}

TEST_P(Rtd, AFullTopicTableRefusesTheNextTopicAndStoresNothing) {
  RecordingEvent events;
  auto server = Start(&events);
  ASSERT_TRUE(server);
  // A thousand topics fill the table exactly; the ids 1 to 1000 are all accepted and 1001 is the
  // first to be refused.
  for (int32_t topic = 1; topic <= 1000; ++topic) {
    ASSERT_EQ(Connect(server.Get(), topic, {topic % 2 ? "OID=10" : "OID=11"}), vauto::S_OK) << topic;
  }
  auto strings = Topics({"OID=10"});
  vauto::VARIANT_BOOL get_new = vauto::VARIANT_TRUE;
  Variant value = Variant::Str("untouched");
  EXPECT_EQ(server->ConnectData(1001, &strings, &get_new, &value), vauto::E_FAIL);
  // The refusal comes before anything is written to the caller's value.
  EXPECT_EQ(value, Variant::Str("untouched"));
  auto values = Refresh(server.Get());
  EXPECT_EQ(values.size(), 1000u);
  EXPECT_EQ(values.count(1001), 0u);
  // A topic that goes makes room again.
  ASSERT_EQ(server->DisconnectData(1), vauto::S_OK);
  // The id that was refused before is accepted now, so the refusal left no trace of it.
  EXPECT_EQ(Connect(server.Get(), 1001, {"OID=10"}), vauto::S_OK);
  EXPECT_EQ(server->ServerTerminate(), vauto::S_OK);
}

TEST_P(Rtd, TheClientProgramPrintsValuesAsTheyCome) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // The empty second argument is the place for a machine name in an RTD formula; left out, it
  // means the local machine. The topic strings follow it.
  const std::string formula = "=RTD(\"VolmoraRTD\",,\"OID=10\",\"NAME=A+\",\"VIEW=0\",\"DEV=\")";
  const std::string time_formula = "=RTD(\"VolmoraRTD\",,\"OID=10\",\"NAME=A+\",\"VIEW=1\",\"DEV=\")";
  WriteFromAnotherProcess({{kEnergy, now - now % 60, 41.5}});
  testing_support::ChildProcess client({testing_support::ProgramPath("volmora-rtd"), formula, time_formula});
  ASSERT_TRUE(testing_support::WaitFor([&] { return client.Out().find("topic 1: 41.5") != std::string::npos; }, 30s))
      << client.Out() << client.Err();
  // Stamped one minute after the first value, which makes it the newest. With now at 1000000030
  // the two stamps are 1000000020 and 1000000080.
  WriteFromAnotherProcess({{kEnergy, now - now % 60 + 60, 42.5}});
  ASSERT_TRUE(testing_support::WaitFor([&] { return client.Out().find("topic 1: 42.5") != std::string::npos; }, 30s))
      << client.Out() << client.Err();
  // A stop signal ends the client after it disconnected its topics and the server.
  client.Signal(SIGTERM);
  // Status 0 means the signal led to an orderly end and not to the death of the process, so the
  // output is complete when it is read below.
  ASSERT_EQ(client.Wait(60s), 0) << client.Out() << client.Err();
  const std::string out = client.Out();
  EXPECT_NE(out.find("topic 1 connected: 0"), std::string::npos) << out;
  vcommon::OleFields f;
  ASSERT_TRUE(vcommon::OleDateToTm(Second2OleDate(now - now % 60 + 60), &f));
  char shown[32];
  // The seconds are a fixed 00 because the values were stamped on whole minutes. The text takes 19
  // characters and its end mark, well within the 32.
  std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:00", f.year, f.month, f.day, f.hour, f.minute);
  EXPECT_NE(out.find(shown), std::string::npos) << out;

  struct Case { std::vector<std::string> args; int status; const char* text; };
  // The order matters: the library is unregistered in the middle, the next case relies on that,
  // and the one after registers it again. Status 2 stands for arguments that cannot be used, 1 for
  // a request that failed when it was carried out.
  const Case cases[] = {
      {{"--updates", "0", formula}, 2, "usage"},
      {{"--updates", "2", formula}, 0, ""},
      {{"OID=10"}, 2, "not an RTD formula"},
      {{"=RTD(\"Nobody\",,\"OID=10\")", "--seconds", "1"}, 1, "Nobody is not registered"},
      {{"--unregister", LibraryPath(kLibrary)}, 0, ""},
      {{formula, "--seconds", "1"}, 1, "VolmoraRTD is not registered"},
      {{"--register", LibraryPath(kLibrary)}, 0, ""},
      {{"--register", "/nowhere/VolmoraRTD.so"}, 1, "/nowhere/VolmoraRTD.so"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing_support::ProgramPath("volmora-rtd")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing_support::RunProgram(argv);
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

VOLMORA_ON_BOTH_ENGINES(Rtd);

}  // namespace
