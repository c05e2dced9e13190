// Serial lines over socat pseudo-terminal pairs: data both ways, line settings as stty sees
// them, events in order on the library's thread, pending counts, flushing, hang-ups, handles
// used from many threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/tests/comm_fixture.h"

namespace {

using namespace comm_test;
using testing_support::WaitFor;

// Gives the value, or the result code in angle brackets when Vgetpar returns zero or less, so a
// failed read shows up in a comparison instead of passing for an empty value.
std::string GetPar(int h, const char* name) {
  char value[kVTextMax + 1] = "";
  int r = Vgetpar(h, name, value);
  return r > 0 ? value : "<" + std::to_string(r) + ">";
}

// Runs one line through its whole life and compares the full list of events at the end, so each
// step waits for its own event before the next one begins.
TEST(Serial, MovesBytesBothWaysWithEventsInOrderOnOneLibraryThread) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("SPEED:115200/DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventWrite));
  EXPECT_EQ(Vstat(h, kVStatLineUp), 1);

  WriteAllFd(far, "hello from the far end");
  ASSERT_TRUE(events.WaitData(22));
  EXPECT_EQ(events.Data(), "hello from the far end");

  ASSERT_EQ(Vwrite(h, "answer", 6), 6);
  EXPECT_EQ(ReadFor(far, 6), "answer");
  // The second write event follows the answer. Without this wait the hang-up below could overtake
  // it and change the order that the final list expects.
  ASSERT_TRUE(WaitFor([&] { return events.Count(kVEventWrite) == 2; }, 5s));

  pair.Stop();  // the far end hangs up
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  // The handle outlives its line: writing is refused as not connected, not as an unknown handle,
  // and the close below still gives 1.
  EXPECT_EQ(Vwrite(h, "x", 1), kVErrNotConnected);

  // The comparison is exact: the 22 bytes of the greeting count as one read event, and the two
  // write events stand for the fresh line and for the answer.
  std::vector<int> expected = {kVEventConnect, kVEventWrite, kVEventRead, kVEventWrite, kVEventDisconnect};
  EXPECT_EQ(events.Kinds(), expected);
  auto threads = events.Threads();
  // Callbacks share one thread, which is not the caller's, so state they share with a test needs a
  // lock or an atomic.
  for (auto id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_EQ(Vclose(h), 1);
}

// Checks each setting from two sides: stty reads the device itself, GetPar asks the library.
TEST(Serial, LineSettingsReachTheDeviceAndReadBack) {
  SocatPair pair;
  int h = Vopen(("ASYNC/SPEED:4800/FRAME:8N2/DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  std::string stty = Stty(pair.Near());
  EXPECT_NE(stty.find("speed 4800 baud"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" cstopb"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" -crtscts"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" -ixon"), std::string::npos) << stty;
  EXPECT_EQ(GetPar(h, "COM.FRAME"), "8N2");
  EXPECT_EQ(GetPar(h, "com.speed"), "4800");

  // One setting, the parameter to read back with its expected text, and the pieces stty must
  // print. The list is empty for DTR and RTS, which are checked through the library alone. Blanks
  // around a piece matter: " cstopb " does not match inside " -cstopb ".
  struct Case {
    const char* set;
    const char* name;
    const char* value;
    std::vector<std::string> stty;
  } cases[] = {
      {"COM.SPEED=19200", "COM.SPEED", "19200", {"speed 19200 baud"}},
      {"COM.SPEED = 4000000", "COM.SPEED", "4000000", {"speed 4000000 baud"}},
      {"COM.SPEED=50", "COM.SPEED", "50", {"speed 50 baud"}},
      {"COM.FRAME=8N1", "COM.FRAME", "8N1", {" cs8 ", "-parenb ", " -cstopb "}},
      {"com.frame=8n2", "COM.FRAME", "8N2", {" cs8 ", " cstopb "}},
      {"COM.DTR=OFF", "COM.DTR", "OFF", {}},
      {"COM.RTS=OFF", "COM.RTS", "OFF", {}},
      {"COM.DTR=ON", "COM.DTR", "ON", {}},
  };
  // The cases build on one another over the same handle. The fifth one, "com.frame=8n2", leaves
  // the frame at 8N2, which the refusal after the loop must not change.
  for (const auto& c : cases) {
    ASSERT_EQ(Vsetpar(h, c.set), 1) << c.set << ": " << LastError(h);
    EXPECT_EQ(GetPar(h, c.name), c.value) << c.set;
    stty = Stty(pair.Near());
    for (const auto& token : c.stty) EXPECT_NE(stty.find(token), std::string::npos) << c.set << " " << token << "\n" << stty;
  }
  // A pseudo-terminal keeps 8 data bits without parity: the library says so instead of
  // reporting a frame the line does not have.
  EXPECT_EQ(Vsetpar(h, "COM.FRAME=7E1"), kVErrValue);
  EXPECT_EQ(LastError(h), "the line does not take COM.FRAME=7E1");
  EXPECT_EQ(GetPar(h, "COM.FRAME"), "8N2");
  Vclose(h);
  // The earlier Vclose is needed, as a line still held would fail with the same code. The link
  // gives no speed, so the message names the default 9600.
  EXPECT_EQ(Vopen(("FRAME:7E1/DEV:" + pair.Near()).c_str()), kVErrSystem);
  EXPECT_NE(LastError(-1).find("does not take speed 9600 with frame 7E1"), std::string::npos) << LastError(-1);
}

TEST(Serial, RefusesBadSettingsAndKeepsTheLineAsItWas) {
  SocatPair pair;
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EXPECT_EQ(GetPar(h, "COM.SPEED"), "9600");  // defaults of a line
  EXPECT_EQ(GetPar(h, "COM.FRAME"), "8N1");
  // A known parameter with an unusable value, or with no "=" at all, gives kVErrValue; an unknown
  // name gives kVErrParam. The frame 8?2 is reported by MOXSIM links but cannot be set here.
  struct Case {
    const char* set;
    int code;
  } cases[] = {
      {"COM.SPEED=12345", kVErrValue}, {"COM.SPEED=9600x", kVErrValue}, {"COM.FRAME=8?2", kVErrValue},
      {"COM.FRAME=9N1", kVErrValue},   {"COM.DTR=maybe", kVErrValue},   {"COM.SPEED", kVErrValue},
      {"COM.PARITY=E", kVErrParam},
  };
  for (const auto& c : cases) EXPECT_EQ(Vsetpar(h, c.set), c.code) << c.set;
  EXPECT_EQ(GetPar(h, "COM.SPEED"), "9600");
  EXPECT_EQ(GetPar(h, "COM.FRAME"), "8N1");
  // Reading an unknown name fails with the same code as setting it, and the error text names the
  // parameter.
  EXPECT_EQ(GetPar(h, "COM.PARITY"), "<" + std::to_string(kVErrParam) + ">");
  EXPECT_NE(LastError(h).find("COM.PARITY"), std::string::npos);
  Vclose(h);

  // At open a bad speed is a value error, while a device that is no terminal or does not exist is
  // a system error. Only the text tells those last two apart.
  EXPECT_EQ(Vopen(("SPEED:12345/DEV:" + pair.Near()).c_str()), kVErrValue);
  EXPECT_NE(LastError(-1).find("12345"), std::string::npos);
  EXPECT_EQ(Vopen("DEV:/dev/null"), kVErrSystem);
  EXPECT_NE(LastError(-1).find("not a serial line"), std::string::npos);
  EXPECT_EQ(Vopen("DEV:/dev/no-such-line"), kVErrSystem);
  EXPECT_NE(LastError(-1).find("cannot open /dev/no-such-line"), std::string::npos);
}

TEST(Serial, ParameterChangeRaisesNonstdNamingIt) {
  SocatPair pair;
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  // Filled by the callback on the library's thread, hence the mutex. Both are declared before the
  // recorder, so they outlive the callback that refers to them.
  std::vector<std::string> seen;
  std::mutex mu;
  EventRecorder events;
  // Set before Attach, so the first event already finds it. NONSTD holds the name of the changed
  // parameter, and a second read with that name gives its value.
  events.on_event = [&](int kind, int handle) {
    if (kind != kVEventNonstd) return;
    std::string name = GetPar(handle, "NONSTD");
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(name + "=" + GetPar(handle, name.c_str()));
  };
  events.Attach(h);
  ASSERT_EQ(Vsetpar(h, "COM.SPEED=19200"), 1);
  ASSERT_EQ(Vsetpar(h, "COM.FRAME=8N2"), 1);
  ASSERT_TRUE(WaitFor([&] { return events.Count(kVEventNonstd) == 2; }, 5s));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"COM.SPEED=19200", "COM.FRAME=8N2"}));
  Vclose(h);
}

TEST(Serial, EventsWaitForTheirCallbackAndDataStaysBuffered) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  WriteAllFd(far, "0123456789");
  // All ten bytes must be in before the flush; a byte arriving after it would be counted with
  // "abc" below.
  ASSERT_TRUE(WaitFor([&] { return Vstat(h, kVStatPending) == 10; }, 5s));
  EXPECT_EQ(Vctl(h, kVCtlFlushInput, 0), 1);
  EXPECT_EQ(Vstat(h, kVStatPending), 0);
  WriteAllFd(far, "abc");
  ASSERT_TRUE(WaitFor([&] { return Vstat(h, kVStatPending) == 3; }, 5s));

  // Registered late: the connect happened long ago, and still comes first.
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitData(3));
  EXPECT_EQ(events.Data(), "abc");
  std::vector<int> first = {kVEventConnect, kVEventRead};
  auto kinds = events.Kinds();
  // Guards the iterator arithmetic below, which needs two elements. Only the first two events are
  // compared, since others may follow them.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 2), first);
  Vclose(h);
}

TEST(Serial, AReaderThatTakesLittleIsCalledAgainForTheRest) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  // At three bytes an event the 26 bytes take at least nine data events, even if they all arrive
  // at once. A library that signalled only new arrivals would leave the rest unread.
  EventRecorder events(3);  // three bytes per data event
  events.Attach(h);
  WriteAllFd(far, "twenty-six letters abcdefg");
  ASSERT_TRUE(events.WaitData(26));
  EXPECT_EQ(events.Data(), "twenty-six letters abcdefg");
  Vclose(h);
}

TEST(Serial, LargeTransfersArriveWholeBothWays) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("SPEED:4000000/DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  EventRecorder events;
  events.Attach(h);
  std::string block;
  // The term i * 7 alone repeats after 256 bytes; i / 251 shifts it, so byte 0 is 0 and byte 256
  // is 1. A lost or doubled stretch of 256 bytes therefore shows.
  for (int i = 0; i < 300000; ++i) block.push_back(static_cast<char>(i * 7 + i / 251));

  std::thread writer([&] { WriteAllFd(far, block); });
  ASSERT_TRUE(events.WaitData(block.size(), 20s));
  writer.join();
  EXPECT_TRUE(events.Data() == block);

  // Towards the far end: the library takes what fits and says how much.
  std::string got;
  // Reads while the loop below writes, so the line keeps draining. The string may be looked at
  // only after the join.
  std::thread reader([&] { got = ReadFor(far, block.size(), 20s); });
  size_t sent = 0;
  while (sent < block.size()) {
    // Vwrite may take less than it is offered, so the loop moves on by its result. If each call
    // takes its full 100000 bytes, three calls send the block. A result of zero would never
    // advance, which is why the assertion demands more.
    int n = Vwrite(h, block.data() + sent, static_cast<int>(std::min<size_t>(block.size() - sent, 100000)));
    ASSERT_GT(n, 0) << LastError(h);
    sent += static_cast<size_t>(n);
  }
  reader.join();
  EXPECT_TRUE(got == block) << got.size();
  Vclose(h);
}

TEST(Serial, DisconnectRequestEndsWithTheDisconnectEvent) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventConnect));
  ASSERT_EQ(Vwrite(h, "last words", 10), 10);
  // Follows the write at once, without waiting for the output to drain: the request itself must
  // let the ten queued bytes out first.
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_EQ(ReadFor(far, 10), "last words");  // written before the hang-up
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  // A second request is answered the same way.
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  // The line is already down, yet the request raises a further event, so a caller that waits for
  // the disconnect does not hang.
  ASSERT_TRUE(WaitFor([&] { return events.Count(kVEventDisconnect) == 2; }, 5s));
  Vclose(h);
}

TEST(Serial, ALineIsOpenedByOneLinkAtATime) {
  SocatPair pair;
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  EXPECT_EQ(Vopen(("DEV:" + pair.Near()).c_str()), kVErrSystem);
  EXPECT_NE(LastError(-1).find("in use"), std::string::npos);
  Vclose(h);
  int again = Vopen(("DEV:" + pair.Near()).c_str());
  // A stale copy of the old number therefore cannot reach the newly opened link.
  EXPECT_GT(again, h);  // handles are not reused at once
  Vclose(again);
}

TEST(Handles, UnknownOrClosedHandlesAreRefusedByEveryOperation) {
  SocatPair pair;
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Vclose(h), 1);
  char buf[kVTextMax + 1];
  // A handle just closed, zero, a negative number and one that was not given out in this test.
  for (int bad : {h, 0, -5, 999999}) {
    EXPECT_EQ(Vclose(bad), kVErrHandle);
    EXPECT_EQ(Vread(bad, buf, 10), kVErrHandle);
    EXPECT_EQ(Vwrite(bad, "x", 1), kVErrHandle);
    EXPECT_EQ(Vgetpar(bad, "NONSTD", buf), kVErrHandle);
    EXPECT_EQ(Vsetpar(bad, "COM.SPEED=9600"), kVErrHandle);
    EXPECT_EQ(Vctl(bad, V_DISCONNECT, 0), kVErrHandle);
    EXPECT_EQ(Vstat(bad, kVStatLineUp), kVErrHandle);
    EXPECT_EQ(Vsetevent(bad, kVEventRead, nullptr, nullptr), kVErrHandle);
  }
  EXPECT_EQ(Verror(h, buf), kVErrHandle);
  EXPECT_EQ(std::string(buf), "handle " + std::to_string(h) + " is not open");
}

TEST(Handles, UnknownCodesAndBadArgumentsGiveErrors) {
  SocatPair pair;
  int h = Vopen(("DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  char buf[kVTextMax + 1];
  EXPECT_EQ(Vctl(h, 0x202099, 0), kVErrCode);
  EXPECT_EQ(Vstat(h, 0x202099), kVErrCode);
  EXPECT_EQ(Vctl(h, kVCtlGuardTime, -1), kVErrValue);
  // 128 is no event kind; the null callback is not the cause, as the same null pointers come with
  // a valid kind in the test above.
  EXPECT_EQ(Vsetevent(h, 128, nullptr, nullptr), kVErrValue);
  EXPECT_EQ(Vread(h, nullptr, 10), kVErrValue);
  EXPECT_EQ(Vwrite(h, nullptr, 10), kVErrValue);
  EXPECT_EQ(Vgetpar(h, nullptr, buf), kVErrValue);
  // Reports the code of the failed Vgetpar above. Reading the error does not clear it, so the
  // second call, which passes no text buffer, gives the same code.
  EXPECT_EQ(Verror(h, buf), kVErrValue);
  EXPECT_EQ(Verror(h, nullptr), kVErrValue);
  Vclose(h);
}

TEST(Handles, ManyThreadsWriteWholeFramesAndCloseFromACallbackIsSafe) {
  SocatPair pair;
  int far = pair.OpenFar();
  int h = Vopen(("SPEED:4000000/DEV:" + pair.Near()).c_str());
  ASSERT_GT(h, 0);
  constexpr int kThreads = 8, kFrames = 200, kFrame = 64;
  std::string got;
  // Started before the writers, so the line drains while they send 8 * 200 * 64 = 102400 bytes.
  std::thread reader([&] { got = ReadFor(far, kThreads * kFrames * kFrame, 30s); });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // One letter per thread, 'A' to 'H', so a frame mixed from two writers shows two letters.
      std::string frame(kFrame, static_cast<char>('A' + t));
      char scratch[kVTextMax + 1];
      for (int i = 0; i < kFrames; ++i) {
        int n = Vwrite(h, frame.data(), kFrame);
        // A short write is a failure here: the rest would need a second call, and another thread's
        // frame could get in between.
        if (n != kFrame) {
          ++failures;
          ADD_FAILURE() << "Vwrite gave " << n << ": " << LastError(h);
        }
        // The results do not matter; the calls run against the other threads' writes on the same
        // handle.
        Vstat(h, kVStatPending);
        Vgetpar(h, "COM.SPEED", scratch);
      }
    });
  }
  for (auto& w : writers) w.join();
  reader.join();
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kFrames * kFrame));
  std::map<char, int> frames;
  // Cutting at multiples of 64 works only while frames stay whole; one torn frame would also shift
  // or mix the slices around it.
  for (size_t i = 0; i < got.size(); i += kFrame) {
    EXPECT_EQ(got.substr(i, kFrame), std::string(kFrame, got[i])) << "frame at " << i;
    ++frames[got[i]];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(frames[static_cast<char>('A' + t)], kFrames);

  // The disconnect callback closes its own handle on the library's thread.
  EventRecorder events;
  // Written on the library's thread and polled by the test, hence atomic. It becomes 1 only when
  // the Vclose inside the callback succeeds.
  std::atomic<int> closed{0};
  events.on_event = [&](int kind, int handle) {
    if (kind == kVEventDisconnect) closed = Vclose(handle);
  };
  events.Attach(h);
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return closed == 1; }, 5s));
  // The callback has already closed the handle, so the test ends without a Vclose of its own.
  EXPECT_EQ(Vstat(h, kVStatLineUp), kVErrHandle);
}

}  // namespace
