// Local servers: activation starts the registered program and a second client shares it; calls
// carry variants, arrays and references both ways, objects back and callbacks forth; the caller's
// name comes from the socket; a client that dies in a call leaves no object behind; messages are
// bounded; a server that has gone answers RPC_E_DISCONNECTED; a side that cuts its peer off ends
// the socket at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/local_server.h"
#include "platform/com/registry.h"
#include "platform/com/remote.h"
#include "platform/com/wire.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace vauto {
namespace {

using namespace std::chrono_literals;

constexpr CLSID kEchoClass = GuidOf("{6E1B7C7A-0D0E-4C9B-9F4B-2B5D8C4E1A01}");

class LocalServer : public testing::Test {
 protected:
  void SetUp() override {
    const std::string key = "CLSID\\" + GuidText(kEchoClass);
    ASSERT_TRUE(SetClassKey("Test.Echo\\CLSID", GuidText(kEchoClass)));
    ASSERT_TRUE(SetClassKey(key + "\\LocalServer32", std::string("\"") + VOLMORA_ECHO_SERVER + "\""));
  }
  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
  testing_support::TempHome home_;
};

// A callback of the client: records what the server tells it.
class Listener : public DispatchTable {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Notify"};
    return m;
  }
  Variant Call(const std::string&, CallKind, const std::vector<Variant>& args) override {
    {
      std::lock_guard lock(mu);
      heard.push_back(args.at(0).AsText());
    }
    cv.notify_all();
    return Variant();
  }
};

TEST_F(LocalServer, StartsTheProgramAndCarriesCallsBothWays) {
  auto echo = CreateObject("Test.Echo");
  ASSERT_NE(echo, nullptr);
  const pid_t server = Get(echo, "Pid").AsInt();
  EXPECT_NE(server, getpid());

  auto table = NewArray(2, 3);
  table->At(1, 2) = Variant::Str("cell");
  table->At(0, 0) = Variant::R8(2.5);
  auto row = std::make_shared<SafeArray>(1, 2);
  row->At(2) = Variant::Date(45000.5);
  const Variant values[] = {Variant::I2(-7), Variant::I4(123456), Variant::UI4(4000000000u), Variant::I8(-5000000000),
                            Variant::UI8(18446744073709551615ull), Variant::R4(0.25f), Variant::R8(1e-300),
                            Variant::Date(45000.25), Variant::Bool(true), Variant::Str("Ток \"фаза\""),
                            Variant::Null(), Variant(), Variant::Error(E_FAIL)};
  for (const auto& v : values) {
    Variant back = Call(echo, "Echo", {v});
    EXPECT_EQ(back, v) << v.AsText();
  }
  Variant t = Call(echo, "Echo", {Variant::Array(table)});
  ASSERT_EQ(t.Type(), VT_ARRAY);
  EXPECT_EQ(t.ArrayValue()->Count(1), 2);
  EXPECT_EQ(t.ArrayValue()->At(1, 2).Text(), "cell");
  EXPECT_EQ(t.ArrayValue()->At(0, 0).AsDouble(), 2.5);
  Variant r = Call(echo, "Echo", {Variant::Array(row)});
  EXPECT_EQ(r.ArrayValue()->Dims(), 1);
  EXPECT_EQ(r.ArrayValue()->At(2), Variant::Date(45000.5));

  // By reference.
  Variant a = Variant::I4(1), b = Variant::Str("two");
  Call(echo, "Swap", {Variant::Ref(&a), Variant::Ref(&b)});
  EXPECT_EQ(a.Text(), "two");
  EXPECT_EQ(b.AsInt(), 1);
  EXPECT_THROW(Call(echo, "Swap", {a, b}), ComError);

  // The caller's name from the socket.
  passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(Get(echo, "Caller").Text(), me->pw_name);

  // An object back; the server's object given back is the server's again, and this side's own
  // object given back is itself.
  auto child = GetObject(echo, "Child");
  EXPECT_EQ(Get(echo, "Objects").AsInt(), 2);
  auto listener = std::make_shared<Listener>();
  EXPECT_EQ(Call(echo, "Echo", {Variant::Object(listener)}).Dispatch(), listener);
  EXPECT_EQ(Get(Call(echo, "Echo", {Variant::Object(child)}).Dispatch(), "Serial").AsInt(),
            Get(child, "Serial").AsInt());
  child.reset();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Get(echo, "Objects").AsInt() == 1; }, 10s));

  // A callback: the server's call reaches the client's object on the client's side.
  Call(echo, "Hold", {Variant::Object(listener)});
  Call(echo, "Fire", {Variant::Str("first")});
  Call(echo, "Fire", {Variant::Str("second")});
  {
    std::unique_lock lock(listener->mu);
    ASSERT_TRUE(listener->cv.wait_for(lock, 10s, [&] { return listener->heard.size() == 2; }));
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"first", "second"}));
  }

  // A second client shares the running server.
  auto second = CreateObject("Test.Echo");
  EXPECT_EQ(Get(second, "Pid").AsInt(), server);
  EXPECT_EQ(Get(echo, "Objects").AsInt(), 2);
  second.reset();
  echo.reset();
  // With its last object the server ends.
  EXPECT_TRUE(testing_support::WaitFor([&] { return Gone(server); }, 30s));
}

TEST_F(LocalServer, AClientThatDiesInACallLeavesNoObjectBehind) {
  auto echo = CreateObject("Test.Echo");
  // The client holds three objects and waits in a call of one of them until this side wakes it
  // (ten minutes at most), so that the idle ones are seen to go while the call still runs.
  testing_support::ChildProcess client({VOLMORA_ECHO_SERVER, "--client", "3", "600000"});
  struct Waker {  // the call ends with the test, whatever its outcome
    decltype(echo) object;
    ~Waker() {
      try {
        Call(object, "Wake", {});
      } catch (const ComError&) {
      }
    }
  } waker{echo};
  ASSERT_TRUE(testing_support::WaitFor([&] { return client.Out().find("holding 3") != std::string::npos; }, 30s))
      << client.Err();
  // The client dies only once its call runs on the server.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Get(echo, "Sleeping").AsInt() == 1; }, 30s));
  EXPECT_EQ(Get(echo, "Objects").AsInt(), 4);
  client.Signal(SIGKILL);
  client.Wait(30s);
  // The two idle ones go at once; the one in the call when the call returns.
  EXPECT_TRUE(testing_support::WaitFor([&] { return Get(echo, "Objects").AsInt() == 2; }, 60s));
  Call(echo, "Wake", {});
  EXPECT_TRUE(testing_support::WaitFor([&] { return Get(echo, "Objects").AsInt() == 1; }, 60s));
}

TEST_F(LocalServer, RefusesMessagesAboveTheBoundAndAnswersDisconnectedOnceTheServerHasGone) {
  auto echo = CreateObject("Test.Echo");
  const pid_t server = Get(echo, "Pid").AsInt();
  // Too big to send: refused on this side.
  try {
    Call(echo, "Echo", {Variant::Str(std::string(kMaxMessage, 'x'))});
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), E_INVALIDARG);
  }
  // A peer that announces more than the bound is cut off.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = ClassSocketPath(kEchoClass);
  ASSERT_LT(path.size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const uint32_t huge = static_cast<uint32_t>(kMaxMessage) + 1;
  ASSERT_EQ(send(fd, &huge, 4, MSG_NOSIGNAL), 4);
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 0);  // closed without a word
  close(fd);
  EXPECT_EQ(Get(echo, "Objects").AsInt(), 1);  // the server serves on

  kill(server, SIGKILL);
  ASSERT_TRUE(testing_support::WaitFor([&] { return Gone(server); }, 30s));
  try {
    Get(echo, "Objects");
    FAIL();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), RPC_E_DISCONNECTED);
  }
}

// A side that cuts its peer off for a message it cannot read ends the socket at once, also while
// objects of that side still hold the connection: the peer does not wait for answers that never
// come.
TEST(Connection, CutsOffAPeerAtOnceAlsoWhileItsObjectsHoldTheConnection) {
  const struct {
    remote::Connection::Side side;
    std::vector<uint8_t> message;
  } cases[] = {
      {remote::Connection::Side::kServer, {7, 0, 0, 0, 1}},  // a type no side sends
      {remote::Connection::Side::kClient, {7, 0, 0, 0, 1}},
      {remote::Connection::Side::kClient, {remote::kReply, 1}},  // a reply without its call
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto connection = remote::Connection::Start(fds[0], c.side);
    wire::Writer frame;
    frame.U32(static_cast<uint32_t>(c.message.size()));
    frame.Bytes().insert(frame.Bytes().end(), c.message.begin(), c.message.end());
    ASSERT_EQ(send(fds[1], frame.Bytes().data(), frame.Bytes().size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.Bytes().size()));
    pollfd p{fds[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1) << "the peer was not told";
    char byte;
    EXPECT_EQ(read(fds[1], &byte, 1), 0);
    EXPECT_TRUE(testing_support::WaitFor([&] { return connection->Closed(); }, 30s));
    connection.reset();
    close(fds[1]);
  }
}

TEST_F(LocalServer, AClassWithoutAServingProgramFailsToActivate) {
  struct Case { const char* command; HRESULT hr; };
  const Case cases[] = {
      {"", REGDB_E_CLASSNOTREG},
      {"/bin/true", CO_E_SERVER_EXEC_FAILURE},        // ends without serving
      {"/nowhere/server", CO_E_SERVER_EXEC_FAILURE},  // cannot be started
  };
  const std::string key = "CLSID\\" + GuidText(kEchoClass) + "\\LocalServer32";
  for (const auto& c : cases) {
    ASSERT_TRUE(SetClassKey(key, c.command));
    ComPtr<IClassFactory> factory;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoGetClassObject(kEchoClass, CLSCTX_LOCAL_SERVER, IID_IClassFactory, factory.OutVoid()), c.hr)
        << c.command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kActivationSeconds)) << c.command;
  }
}

}  // namespace
}  // namespace vauto
