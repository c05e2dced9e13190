// The item-server toolkit in-process: tags and their ids, browsing, groups with subscriptions
// that the driver hears, reads with conversions, writes through the driver, change notices at
// the group's rate, properties, client states and shutdown requests, the release of a client,
// the registration rows of a local server's class and the logs.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/com/opc/opc_toolkit.h"
#include "platform/com/opc/unilog.h"
#include "platform/com/registry.h"
#include "tests/support/temp_home.h"

namespace vopc {
namespace {

using namespace std::chrono_literals;
using vauto::Variant;

// What the driver of the tests heard; items carry their index as the driver's handle.
struct Heard {
  // Both the driver callbacks and the test bodies take this mutex around the fields below, since
  // the service may call the driver from another thread than the test's.
  std::mutex mu;
  std::vector<std::pair<int, intptr_t>> subscriptions;  // (+1 / -1, handle)
  std::vector<std::pair<intptr_t, double>> writes;
  int converted = 0;
};
// The driver callbacks are plain functions, so they reach the recorder of the running test through
// this pointer. SetUp points it at the fixture's own Heard, and it must be set before the service
// can call the driver.
Heard* heard = nullptr;

// The sign of count tells the direction and its absolute value the number of tags. A count of -2
// with the tags 0 and 1 adds (-1, 0) and (-1, 1); a count of 2 adds the same handles with +1.
void OnSubscribe(const loCaller*, int count, const loTagPair* tags) {
  std::lock_guard lock(heard->mu);
  for (int i = 0; i < std::abs(count); ++i) {
    heard->subscriptions.emplace_back(count > 0 ? 1 : -1, reinterpret_cast<intptr_t>(tags[i].tpRt));
  }
}

// Accepts handle 1 only, which SetUp gives to "A/Marker"; any other tag gets E_FAIL in its own
// slot of errors. The result is 0 when all were taken and 1 when at least one failed, so one bad
// tag does not stop the others.
int OnWrite(const loCaller*, unsigned count, const loTagPair* tags, const Variant* values, HRESULT* errors, HRESULT*,
            unsigned) {
  std::lock_guard lock(heard->mu);
  int failed = 0;
  for (unsigned i = 0; i < count; ++i) {
    const auto handle = reinterpret_cast<intptr_t>(tags[i].tpRt);
    if (handle == 1) {
      heard->writes.emplace_back(handle, values[i].AsDouble());
    } else {
      errors[i] = vauto::E_FAIL;
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

int OnConvert(const loCaller*, unsigned count, const loTagPair*, Variant* targets, uint16_t*, HRESULT* errors,
              HRESULT*, HRESULT*, const Variant* sources, const vauto::VarType* types, unsigned) {
  std::lock_guard lock(heard->mu);
  ++heard->converted;
  for (unsigned i = 0; i < count; ++i) {
    // VT_EMPTY asks for no particular type, so the source passes unchanged. For a real type the
    // result of the conversion becomes the error of that one item.
    if (types[i] == vauto::VT_EMPTY) {
      targets[i] = sources[i];
    } else {
      errors[i] = vauto::ChangeType(sources[i], types[i], &targets[i]);
    }
  }
  return 0;
}

void OnProperty(const loCaller*, const loTagPair* tag, unsigned count, const uint32_t* ids, Variant* values,
                HRESULT*) {
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] == 100) values[i] = Variant::Str("kWh");
    // Answers with the tag's own handle, so a test can see that the toolkit passed the right tag
    // to the driver. Ids other than 100 and 5000 leave their slot untouched.
    if (ids[i] == 5000) values[i] = Variant::I4(static_cast<int32_t>(reinterpret_cast<intptr_t>(tag->tpRt)));
  }
}

// A callback of a client: the notices and shutdown requests it got.
class Sink : public vauto::DispatchTable {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<Variant>> changes;
  std::vector<std::string> shutdowns;

  // The predicate runs with mu held, so it may read changes and shutdowns directly but must not
  // lock mu itself. The result is the predicate's last value: false means that 20 seconds went by
  // without it coming true.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, pred);
  }

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"OnDataChange", "ShutdownRequest"};
    return m;
  }
  Variant Call(const std::string& member, vauto::CallKind, const std::vector<Variant>& args) override {
    {
      // The lock ends with this block, before notify_all, so a woken waiter does not run straight
      // into a mutex that is still held.
      std::lock_guard lock(mu);
      if (member == "ShutdownRequest") shutdowns.push_back(args.at(0).AsText());
      else changes.push_back(args);
    }
    cv.notify_all();
    return Variant();
  }
};

Variant Texts(std::initializer_list<const char*> texts) {
  std::vector<Variant> items;
  for (const char* t : texts) items.push_back(Variant::Str(t));
  return vauto::ArrayOf(items);
}

const auto Items = vauto::ArrayItems;

class Toolkit : public testing::Test {
 protected:
  // Builds the state that the fixture's tests start from: a service with three tags, a property
  // list on the first of them and one client. The ASSERT macros leave SetUp at the first failure,
  // which is why TearDown checks service_ before it destroys it.
  void SetUp() override {
    heard = &heard_;
    loDriver d;
    d.ldRefreshRate = 10;
    d.ldSubscribe = OnSubscribe;
    d.ldWriteTags = OnWrite;
    d.ldConvertTags = OnConvert;
    d.ldGetProperty = OnProperty;
    // The 4 is the limit of tags. Three are added below, which leaves room for exactly one more in
    // the test of the limit.
    ASSERT_EQ(loServiceCreate(&service_, &d, 4), 0);
    const struct {
      const char* id;
      unsigned rights;
      Variant initial;
    } tags[] = {{"A/B/P", loOPC_RIGHTS_READ, Variant::R4(0)},
                {"A/Marker", loOPC_RIGHTS_READ | loOPC_RIGHTS_WRITE, Variant::Date(0)},
                {"Top", loOPC_RIGHTS_READ | loOPC_RIGHTS_WRITE, Variant::Bool(false)}};
    // The index becomes the driver's handle, so "A/B/P" is 0, "A/Marker" is 1 and "Top" is 2. The
    // numbers expected in the tests and the check in OnWrite depend on this order.
    for (size_t i = 0; i < std::size(tags); ++i) {
      ASSERT_EQ(loAddRealTag(service_, &ti_[i], reinterpret_cast<void*>(i), tags[i].id, 512, tags[i].rights,
                             tags[i].initial, 0, nullptr),
                0);
    }
    // Only "A/B/P" gets the list; the property test compares it with "Top", which has none.
    ASSERT_EQ(loPropListAssign(service_, loPropListCreate(service_), ti_[0], 1), 0);
    loVendorInfo vendor{1, 0, 266, 0, "Test server"};
    vauto::IUnknown* raw = nullptr;
    ASSERT_EQ(loClientCreate(service_, &raw, 0, &vendor, &Toolkit::Released, this), 0);
    client_ = vauto::SharedDispatch(static_cast<vauto::IDispatchObject*>(raw));
    // Drops the reference that loClientCreate handed out, so that client_ is what keeps the client
    // alive. Without it, resetting client_ would not release the client and released_ would stay
    // 0.
    raw->Release();
  }
  // The client goes first: its release calls Released with this fixture, and that should happen
  // while the service still exists.
  void TearDown() override {
    client_.reset();
    if (service_) loServiceDestroy(service_);
  }
  static void Released(void* arg, loService, vauto::IUnknown*) { ++static_cast<Toolkit*>(arg)->released_; }

  // Puts one value into the service's cache as a driver would. The index is the one used in SetUp,
  // and mark is turned into the file time that the tag carries.
  void Publish(int index, Variant value, uint16_t quality, int64_t mark) {
    loTagValue v;
    v.tvValue = std::move(value);
    v.tvQuality = quality;
    v.tvTimestamp = FileTimeOfMark(mark);
    v.tvTi = ti_[index];
    ASSERT_EQ(loCacheUpdate(service_, 1, &v, 0), 0);
  }

  Heard heard_;
  loService service_ = nullptr;
  loTagId ti_[3] = {};
  std::shared_ptr<vauto::IDispatch> client_;
  int released_ = 0;
};

TEST_F(Toolkit, RefusesBadItemIdsAndTagsBeyondTheLimit) {
  const struct {
    const char* id;
    // The rows run in order against one service. The three refusals use up no room, since "Fourth"
    // still fits as the fourth tag, and only "Fifth" meets the limit with ENOSPC.
    int result;
  } cases[] = {{"", EINVAL}, {"Bad\tname", EINVAL}, {"Top", EEXIST}, {"Fourth", 0}, {"Fifth", ENOSPC}};
  for (const auto& c : cases) {
    loTagId ti = 0;
    EXPECT_EQ(loAddRealTag(service_, &ti, nullptr, c.id, 512, 1, Variant::R4(0), 0, nullptr), c.result) << c.id;
  }
}

TEST_F(Toolkit, BrowsesTheTreeByBranches) {
  const struct {
    const char* path;
    // The comparison is exact in order as well as content: a branch carries a trailing slash and
    // comes before the leaves. A path that does not exist gives an empty list, not an error.
    std::vector<std::string> names;
  } cases[] = {{"", {"A/", "Top"}}, {"A", {"B/", "Marker"}}, {"A/B", {"P"}}, {"Nowhere", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const Variant& v : Items(vauto::Call(client_, "Browse", {Variant::Str(c.path)}))) names.push_back(v.AsText());
    EXPECT_EQ(names, c.names) << c.path;
  }
  EXPECT_EQ(vauto::Get(client_, "VendorInfo").AsText(), "Test server");
  EXPECT_EQ(vauto::Get(client_, "BuildNumber").AsInt(), 266);
}

TEST_F(Toolkit, GroupsSubscribeReadWriteAndTellChanges) {
  auto group = vauto::GetObject(client_, "AddGroup", {Variant::Str("g"), Variant::Bool(true), Variant::I4(20)});
  Variant handles, errors;
  auto types = std::make_shared<vauto::SafeArray>(0, 3);
  // One wanted type for each item: the first asks for R8 although its tag holds an R4, and 0 is
  // VT_EMPTY, which keeps the item's own type.
  types->Items() = {Variant::I4(vauto::VT_R8), Variant::I4(0), Variant::I4(0)};
  // The call answers 1, not 0, because one of the three items is unknown. The details stand in the
  // errors array, and the two good items are added all the same.
  EXPECT_EQ(vauto::Call(group, "AddItems", {Texts({"A/B/P", "A/Marker", "No/such"}), Variant::Array(types),
                                            Variant::Ref(&handles), Variant::Ref(&errors)})
                .AsInt(),
            1);
  const auto h = Items(handles);
  const auto e = Items(errors);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(e[0].AsInt(), 0);
  EXPECT_EQ(e[2].AsInt(), OPC_E_UNKNOWNITEMID);
  {
    std::lock_guard lock(heard_.mu);
    // The group was made active, so adding the items subscribes them at once. The unknown item
    // never reaches the driver.
    EXPECT_EQ(heard_.subscriptions, (std::vector<std::pair<int, intptr_t>>{{1, 0}, {1, 1}}));
  }

  auto sink = std::make_shared<Sink>();
  vauto::Call(group, "Advise", {Variant::Object(sink)});
  ASSERT_TRUE(sink->WaitFor([&] { return !sink->changes.empty(); }));  // the first notice tells all
  Publish(0, Variant::R4(2.5f), OPC_QUALITY_GOOD, 1700000000);
  // Searches all notices so far, because the one with the new value need not be the second.
  // Argument 2 holds the values. The R4 published must arrive as an R8, and 2.5 is exact in both
  // types, so the plain comparison holds.
  ASSERT_TRUE(sink->WaitFor([&] {
    for (const auto& c : sink->changes) {
      const auto vals = Items(c[2]);
      if (!vals.empty() && vals[0].Type() == vauto::VT_R8 && vals[0].AsDouble() == 2.5) return true;
    }
    return false;
  }));

  Variant vals, qualities, stamps, read_errors;
  auto read = std::make_shared<vauto::SafeArray>(0, 2);
  // One good handle and one that the group never gave out: the bad one gets its error in slot 1
  // while slot 0 is still read.
  read->Items() = {h[0], Variant::I4(99)};
  vauto::Call(group, "Read", {Variant::I4(1), Variant::Array(read), Variant::Ref(&vals), Variant::Ref(&qualities),
                              Variant::Ref(&stamps), Variant::Ref(&read_errors)});
  EXPECT_EQ(Items(vals)[0], Variant::R8(2.5));
  EXPECT_EQ(Items(qualities)[0].AsInt(), OPC_QUALITY_GOOD);
  // The time stamp travels as the decimal text of the file time, so it is compared as text.
  EXPECT_EQ(Items(stamps)[0].AsText(), std::to_string(FileTimeOfMark(1700000000)));
  EXPECT_EQ(Items(read_errors)[1].AsInt(), OPC_E_INVALIDHANDLE);

  // Writes: the driver takes the marker, read-only items are refused before it.
  auto whandles = std::make_shared<vauto::SafeArray>(0, 2);
  // The writable item comes first and the read-only one second, so slot 0 must succeed and slot 1
  // must report the missing right.
  whandles->Items() = {h[1], h[0]};
  auto wvalues = std::make_shared<vauto::SafeArray>(0, 2);
  wvalues->Items() = {Variant::Date(45000.5), Variant::R4(1)};
  Variant werrors;
  EXPECT_EQ(vauto::Call(group, "Write", {Variant::Array(whandles), Variant::Array(wvalues), Variant::Ref(&werrors)})
                .AsInt(),
            1);
  EXPECT_EQ(Items(werrors)[0].AsInt(), 0);
  EXPECT_EQ(Items(werrors)[1].AsInt(), OPC_E_BADRIGHTS);
  {
    std::lock_guard lock(heard_.mu);
    EXPECT_EQ(heard_.writes, (std::vector<std::pair<intptr_t, double>>{{1, 45000.5}}));
  }

  // Deactivating ends the subscriptions; the driver hears of each item once.
  vauto::Put(group, "Active", Variant::Bool(false));
  // This lock is the last local made, so it is the first to go. The group is released after it,
  // when the driver may be called and would need the same mutex.
  std::lock_guard lock(heard_.mu);
  EXPECT_EQ(heard_.subscriptions,
            (std::vector<std::pair<int, intptr_t>>{{1, 0}, {1, 1}, {-1, 0}, {-1, 1}}));
}

TEST_F(Toolkit, AnswersPropertiesOfItemsWithAList) {
  Variant values, errors;
  auto ids = std::make_shared<vauto::SafeArray>(0, 4);
  // Four kinds of id in one call: the item's type, two that OnProperty answers and one that nobody
  // knows. The third value is 0 because that is the handle of "A/B/P".
  ids->Items() = {Variant::I4(kPropType), Variant::I4(100), Variant::I4(5000), Variant::I4(4711)};
  vauto::Call(client_, "GetItemProperties",
              {Variant::Str("A/B/P"), Variant::Array(ids), Variant::Ref(&values), Variant::Ref(&errors)});
  EXPECT_EQ(Items(values)[0].AsInt(), vauto::VT_R4);
  EXPECT_EQ(Items(values)[1].AsText(), "kWh");
  EXPECT_EQ(Items(values)[2].AsInt(), 0);
  EXPECT_EQ(Items(errors)[3].AsInt(), OPC_E_INVALID_PID);
  // Same query, two items: the list assigned in SetUp accounts for the three properties that
  // "A/B/P" has beyond those of "Top".
  EXPECT_EQ(Items(vauto::Call(client_, "QueryAvailableProperties", {Variant::Str("A/B/P")})).size(), 8u);
  EXPECT_EQ(Items(vauto::Call(client_, "QueryAvailableProperties", {Variant::Str("Top")})).size(), 5u);
  EXPECT_THROW(vauto::Call(client_, "QueryAvailableProperties", {Variant::Str("None")}), vauto::ComError);
}

TEST_F(Toolkit, ClientStatesShutdownsDisconnectsAndRelease) {
  auto sink = std::make_shared<Sink>();
  vauto::Call(client_, "AdviseShutdown", {Variant::Object(sink)});
  auto group = vauto::GetObject(client_, "AddGroup", {Variant::Str("g"), Variant::Bool(true), Variant::I4(0)});
  EXPECT_EQ(loSetState(service_, nullptr, 4, OPC_STATUS_SUSPENDED, "forcible shutdown"), 0);
  // Read without waiting and without the sink's lock: the test relies on loSetState having
  // delivered the request before it returns.
  EXPECT_EQ(sink->shutdowns, std::vector<std::string>{"forcible shutdown"});
  EXPECT_EQ(vauto::Get(client_, "ServerState").AsInt(), OPC_STATUS_SUSPENDED);
  EXPECT_EQ(loSetState(service_, nullptr, 7, 1, ""), EINVAL);
  EXPECT_EQ(loSetState(service_, nullptr, 10, OPC_STATUS_SUSPENDED, "forcible shutdown"), 0);
  vauto::DISPID id = 0;
  ASSERT_EQ(group->GetIDsOfNames("Name", &id), vauto::S_OK);
  Variant result;
  vauto::ExcepInfo info;
  // Invoke is called directly because the helpers would turn the failure into an exception. The
  // name still resolves on the cut-off group; only the call itself fails, with the real cause in
  // info.scode.
  EXPECT_EQ(group->Invoke(id, vauto::DISPATCH_PROPERTYGET, {}, &result, &info), vauto::DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, vauto::RPC_E_DISCONNECTED);
  EXPECT_EQ(released_, 0);
  // Both references must go before the count is checked, and released_ must still be 0 up to here:
  // being disconnected does not release a client.
  group.reset();
  client_.reset();
  EXPECT_EQ(released_, 1);  // the group held its client until it went
}

// A client that hands over one of the service's own objects as a callback is refused: the object
// would hold itself, or its client, and neither would go when the client does.
TEST_F(Toolkit, ACallbackMustBeAnObjectOfTheClient) {
  auto group = vauto::GetObject(client_, "AddGroup", {Variant::Str("g"), Variant::Bool(true), Variant::I4(0)});
  {  // the cases hold the objects until they go
    // Covers both sinks with both kinds of own object: the target itself and the other one, so
    // that a client and its group cannot hold each other either.
    const struct {
      std::shared_ptr<vauto::IDispatch> target;
      const char* member;
      std::shared_ptr<vauto::IDispatch> callback;
    } cases[] = {{client_, "AdviseShutdown", client_}, {client_, "AdviseShutdown", group},
                 {group, "Advise", group}, {group, "Advise", client_}};
    for (const auto& c : cases) {
      vauto::DISPID id = 0;
      ASSERT_EQ(c.target->GetIDsOfNames(c.member, &id), vauto::S_OK);
      Variant result;
      vauto::ExcepInfo info;
      EXPECT_EQ(c.target->Invoke(id, vauto::DISPATCH_METHOD, {Variant::Object(c.callback)}, &result, &info),
                vauto::DISP_E_EXCEPTION)
          << c.member;
      EXPECT_EQ(info.scode, vauto::E_INVALIDARG) << c.member;
    }
  }
  vauto::Call(group, "Advise", {Variant::Object(nullptr)});  // none is taken
  group.reset();
  client_.reset();
  EXPECT_EQ(released_, 1);
}

TEST(ToolkitRegistration, WritesAndRemovesTheClassRows) {
  testing_support::TempHome home;
  const auto clsid = vauto::GuidOf("{4EA2713D-CA07-11D4-BEF5-00002120DB5C}");
  const std::string cls = "CLSID\\{4EA2713D-CA07-11D4-BEF5-00002120DB5C}";
  ASSERT_EQ(loServerRegister(clsid, "Test.Server-exe", "Test server (exe)", "/opt/x/bin/Server /c", 0), 0);
  const struct {
    std::string key;
    std::string value;
  } rows[] = {{cls, "Test server (exe)"},
              {cls + "\\LocalServer32", "/opt/x/bin/Server /c"},
              {cls + "\\ProgID", "Test.Server-exe"},
              {"Test.Server-exe", "Test server (exe)"},
              {"Test.Server-exe\\CLSID", "{4EA2713D-CA07-11D4-BEF5-00002120DB5C}"}};
  for (const auto& r : rows) EXPECT_EQ(vauto::ClassKeyValue(r.key).value_or("<none>"), r.value) << r.key;
  EXPECT_EQ(loServerUnregister(clsid, "Test.Server-exe"), 0);
  for (const auto& r : rows) EXPECT_FALSE(vauto::ClassKeyExists(r.key)) << r.key;
  // Nothing is left to remove the second time, which is reported as -1.
  EXPECT_EQ(loServerUnregister(clsid, "Test.Server-exe"), -1);
}

TEST(ToolkitLogs, WritesLevelsRedirectsAndReopens) {
  const std::string dir = testing_support::MakeTempFolder("unilog");
  const std::string file = dir + "/Server.log";
  unilog* log = unilog_Create("Program", file.c_str(), "%!T", -1, ll_DEBUG);
  ASSERT_NE(log, nullptr);
  unilog_Redirect("Program", kToolkitLog, 0);
  UL_LOG(log, ll_DEBUG, "debug %d", 1);
  UL_LOG(log, ll_TRACE, "trace is above the level");
  UL_NAMED(kToolkitLog, ll_WARNING, "from the toolkit");
  // The log still has the file open, so its stream follows the renamed file. Only the refresh
  // makes a new file under the old name, which is why the first two lines are looked for in ".old"
  // and the last one in the new file.
  std::rename(file.c_str(), (file + ".old").c_str());
  unilog_Refresh("Program");
  UL_LOG(log, ll_ERROR, "after the move");
  unilog_Delete(log);
  const std::string old = testing_support::ReadFile(file + ".old");
  EXPECT_NE(old.find("[D] debug 1\n"), std::string::npos) << old;
  EXPECT_NE(old.find("[W] from the toolkit\n"), std::string::npos) << old;
  // ll_TRACE is 6 and the log was made with ll_DEBUG, which is 5, so the line must be dropped.
  EXPECT_EQ(old.find("trace"), std::string::npos);
  EXPECT_NE(testing_support::ReadFile(file).find("[E] after the move"), std::string::npos);
  testing_support::RemoveTree(dir);
}

}  // namespace
}  // namespace vopc
