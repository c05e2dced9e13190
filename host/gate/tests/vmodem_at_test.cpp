// The virtual modem's pieces without a network: the AT scanner, the guarded "+++" escape, the
// join of devices to virtual numbers, the masking of secrets, the ATI1 listing and the answer
// that replaces the desktop's confirmation box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gate/nport.h"
#include "host/gate/vmodem_at.h"
#include "host/gate/vmodem_numbers.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

namespace {

// Records the commands a scan runs; dials answer `dial_result`.
class Recorder : public atcmd {
 public:
  // Scan turns this return value into the reply: in the cases below 2 gives NO DIALTONE, 3 NO
  // CARRIER, 0 ERROR, and -1 gives no reply at all. The prefixes keep the three handlers apart in
  // one ordered list.
  int OnATD(const std::string& dial) override {
    calls.push_back("D:" + dial);
    return dial_result;
  }
  int OnAT(const std::string& command) override {
    calls.push_back("AT:" + command);
    return 1;
  }
  // Recorded here but answered by the base class, so the ATS0=1 case checks the built-in register
  // answer as well as the call.
  int OnATS(const std::string& command) override {
    calls.push_back("S:" + command);
    return atcmd::OnATS(command);
  }
  std::vector<std::string> calls;
  int dial_result = 2;
};

// One input buffer and what a single Scan must do with it: `used` is the number of leading bytes
// the caller may drop, with 0 meaning keep everything and wait for more.
struct ScanCase {
  const char* input;
  int dial_result;
  int used;
  const char* reply;
  std::vector<std::string> calls;
};

// Command letters match in either case and reach the handlers in upper case, while dial text is
// passed on as typed. Dropping noise is a scan of its own: "xxAT\r" returns 2 with no reply, and
// the command is left for the next call. With "xyz" the last byte stays, which leaves room for an
// "AT" split between two reads.
TEST(AtScan, TakesOneCommandLineAtATime) {
  const ScanCase cases[] = {
      {"AT", 2, 0, "", {}},                    // fewer than 3 bytes: wait
      {"ATE0", 2, 0, "", {}},                  // no end of line yet: wait
      {"xxAT\r", 2, 2, "", {}},                // the bytes before "AT" go
      {"xyz", 2, 2, "", {}},                   // no "AT": all but the last byte go
      {"\nAT\r", 2, 1, "", {}},
      {"AT\r", 2, 3, "\r\nOK\r\n", {}},
      {"AT\r\nATE1\r", 2, 3, "\r\nOK\r\n", {}},  // one line per scan
      {"ATE0\r", 2, 5, "\r\nOK\r\n", {"AT:E0"}},
      {"ate0i1\n", 2, 7, "\r\nOK\r\n", {"AT:E0", "AT:I1"}},
      {"ATI1\r", 2, 5, "\r\nOK\r\n", {"AT:I1"}},
      {"ATX\r", 2, 4, "\r\nOK\r\n", {"AT:X"}},
      {"atd5\r", 2, 5, "\r\nNO DIALTONE\r\n", {"D:5"}},
      {"ATDT5-5,W+p\r", 3, 12, "\r\nNO CARRIER\r\n", {"D:T5-5,W+p"}},
      {"ATD7\r", 0, 5, "\r\nERROR\r\n", {"D:7"}},
      {"ATD0\r", -1, 5, "", {"D:0"}},          // dialling: CONNECT comes later
      {"ATD0;\r", -1, 6, "\r\nOK\r\n", {"D:0"}},  // a skipped character after it answers OK
      {"ATH0\r", 2, 5, "\r\nOK\r\n", {}},       // unknown commands are skipped
      {"ATS0=1\r", 2, 7, "\r\nOK\r\n", {"S:0=1"}},
      {"ATD\r", 2, 4, "\r\nNO DIALTONE\r\n", {"D:"}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.input);
    Recorder r;
    r.dial_result = c.dial_result;
    // The leftover text makes the cases with an empty reply meaningful: Scan has to clear the
    // string even when it uses no bytes.
    std::string reply = "stale";
    std::string input(c.input);
    EXPECT_EQ(r.Scan(input.data(), static_cast<int>(input.size()), &reply), c.used);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// A handler that is not overridden still consumes the whole line. The same string serves both
// scans, so the second answer must replace the first and not be appended to it.
TEST(AtScan, DefaultSlotsAnswerErrorForCommandsAndOkForRegisters) {
  atcmd plain;
  std::string reply;
  EXPECT_EQ(plain.Scan("ATE0\r", 5, &reply), 5);
  EXPECT_EQ(reply, "\r\nERROR\r\n");
  EXPECT_EQ(plain.Scan("ATS7=5\r", 7, &reply), 7);
  EXPECT_EQ(reply, "\r\nOK\r\n");
}

// One event of an escape scenario: bytes arriving at a time, or a look at the clock.
struct Step {
  uint64_t at_ms;
  const char* bytes;  // nullptr: only ask whether the escape happened
};

// A scenario on a clock that starts at 0. `data` gathers what both Feed and Escaped let through,
// so held pluses that turn out to be ordinary data have to show up in it, in their original order.
struct EscapeCase {
  const char* name;
  std::vector<Step> steps;
  std::string data;  // what goes to the line
  bool escaped;
};

// The limit is inclusive on both sides. In "guarded" the pluses come at 1000, exactly 1000 ms
// after the reset; 1999 is still too early and 2000 escapes. Typed singly, the wait runs from the
// last plus: 1700 + 1000 = 2700. Held pluses are released by whatever rules the escape out: more
// bytes, as in "followed by data", or silence after the wrong count, as in "two pluses then
// silence".
TEST(PlusEscape, NeedsASecondOfSilenceBeforeAndAfter) {
  const EscapeCase cases[] = {
      {"guarded", {{1000, "+++"}, {1999, nullptr}, {2000, nullptr}}, "", true},
      {"typed one by one", {{1500, "+"}, {1600, "+"}, {1700, "+"}, {2700, nullptr}}, "", true},
      {"right after data", {{0, "abc"}, {500, "+++"}, {3000, nullptr}}, "abc+++", false},
      {"inside a block", {{2000, "a+++b"}, {4000, nullptr}}, "a+++b", false},
      {"followed by data", {{2000, "+++"}, {2500, "x"}, {5000, nullptr}}, "+++x", false},
      {"in one block with data", {{2000, "+++x"}, {5000, nullptr}}, "+++x", false},
      {"four pluses", {{2000, "++++"}, {5000, nullptr}}, "++++", false},
      {"two pluses then silence", {{2000, "++"}, {3000, nullptr}}, "++", false},
      {"silence too short", {{999, "+++"}, {3000, nullptr}}, "+++", false},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    plus_escape e(1000);
    // Reset sets the start of the leading silence, which is why pluses at 999 fail and pluses at
    // 1000 pass.
    e.Reset(0);
    std::string data;
    bool escaped = false;
    for (const Step& s : c.steps) {
      if (s.bytes != nullptr) {
        std::string b(s.bytes);
        e.Feed(reinterpret_cast<const unsigned char*>(b.data()), b.size(), s.at_ms, &data);
      } else {
        // Escaped must stand on the left of ||: it also writes released pluses to `data`, and
        // short-circuiting would skip that call once `escaped` is true. The flag is kept because
        // an escape is reported a single time.
        escaped = e.Escaped(s.at_ms, &data) || escaped;
      }
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(escaped, c.escaped);
  }
}

// A completed escape swallows its pluses: the held count drops from 3 to 0, nothing reaches
// `data`, and a later look at the clock does not report it again.
TEST(PlusEscape, HeldPlusesWaitForTheGuardTime) {
  plus_escape e(1000);
  e.Reset(0);
  std::string data;
  e.Feed(reinterpret_cast<const unsigned char*>("+++"), 3, 5000, &data);
  EXPECT_EQ(e.Held(), 3);
  EXPECT_FALSE(e.Escaped(5999, &data));
  EXPECT_EQ(data, "");
  EXPECT_TRUE(e.Escaped(6000, &data));
  EXPECT_EQ(e.Held(), 0);
  EXPECT_FALSE(e.Escaped(9000, &data));
}

nport_device Device(int dev, int conn, int modid, const std::string& settings) {
  nport_device d;
  d.DevId = dev;
  d.ConnId = conn;
  d.ModId = modid;
  d.SerialNumb = "SN" + std::to_string(dev);
  d.settings = settings;
  return d;
}

// The InitStr is derived from the id so that a copied number can be recognised by it.
mdef Number(int modid, char usage, int port = 1) {
  mdef m;
  m.ModId = modid;
  m.UsageType = usage;
  m.Port = port;
  m.Speed = 9600;
  m.InitStr = "init" + std::to_string(modid);
  return m;
}

// Keeps the list order, so the comparisons below also check that a later device is put in front of
// earlier ones.
std::vector<int> DevIds(const mdef& m) {
  std::vector<int> ids;
  for (const auto& d : m.devices) ids.push_back(d.DevId);
  return ids;
}

// An AT modem ('M') number serves one connection. Device 10 claims the first number for connection
// 100 and 11 joins it; 12 and 13 come over other connections, so each gets a copy appended at the
// end, giving 3 + 2 = 5 numbers. Appending keeps the original indexes valid. The 'N' number
// accepts both connections, and its phone is the last PHB seen, "2".
TEST(VirtualNumbers, DevicesJoinTheirModemsNumbers) {
  std::vector<mdef> numbers = {Number(1, 'M', 3), Number(2, 'N', 4), Number(3, 'L')};
  JoinDevices(&numbers, {
                            Device(10, 100, 1, "ADDR=1 PHB=5551234"),
                            Device(11, 100, 1, "ADDR=2"),              // same connection: same number
                            Device(12, 101, 1, "ADDR=3 PHB=5559999"),  // another one: a copy
                            Device(13, 102, 1, "PHB=5550000"),         // and another copy
                            Device(20, 200, 2, "PHB=1"),
                            Device(21, 201, 2, "PHB=2"),               // not an AT modem: joins
                            Device(30, 300, 9, "PHB=3"),               // no such modem: left out
                        });
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_EQ(DevIds(numbers[0]), (std::vector<int>{11, 10}));
  EXPECT_EQ(numbers[0].phone, "5551234");  // a device without PHB leaves it
  // PHB moves out of the settings into the number's phone, so only ADDR=1 is left for device 10.
  EXPECT_EQ(numbers[0].devices[1].settings, "ADDR=1");
  EXPECT_EQ(DevIds(numbers[1]), (std::vector<int>{21, 20}));
  EXPECT_EQ(numbers[1].phone, "2");
  EXPECT_TRUE(numbers[2].devices.empty());
  // A copy carries over the modem's own fields but starts without the original's devices or phone.
  for (size_t i : {3u, 4u}) {
    EXPECT_EQ(numbers[i].ModId, 1);
    EXPECT_EQ(numbers[i].UsageType, 'M');
    EXPECT_EQ(numbers[i].Port, 3);
    EXPECT_EQ(numbers[i].InitStr, "init1");
  }
  EXPECT_EQ(DevIds(numbers[3]), (std::vector<int>{12}));
  EXPECT_EQ(numbers[3].phone, "5559999");
  EXPECT_EQ(numbers[3].devices[0].settings, "ADDR=3");
  EXPECT_EQ(DevIds(numbers[4]), (std::vector<int>{13}));
  EXPECT_EQ(numbers[4].phone, "5550000");
}

// A key present in both texts keeps its place and takes the device's value; a new key goes to the
// end. Quotes around a value survive.
TEST(VirtualNumbers, DeviceSettingsAreTheConnectionsWithTheDevicesKeys) {
  EXPECT_EQ(DeviceSettings("ADDR=1 SPEED=9600", "SPEED=19200 PHB=123"), "ADDR=1 SPEED=19200 PHB=123");
  EXPECT_EQ(DeviceSettings("", "NAME=\"two words\""), "NAME=\"two words\"");
  EXPECT_EQ(DeviceSettings("ADDR=1", ""), "ADDR=1");
  // The result is limited to 511 characters. Here 2 + 500 = 502 are taken, and a space plus the 11
  // of "PHB=5551234" would make 514, so the whole key is dropped and not cut short.
  std::string long_ini(500, 'x');
  long_ini = "A=" + long_ini;
  EXPECT_EQ(DeviceSettings(long_ini.c_str(), "PHB=5551234"), long_ini);  // does not fit: left out
  EXPECT_LE(DeviceSettings(std::string(600, 'y').c_str(), "").size(), 511u);
}

// The key decides, in any case and also inside a longer name such as APIKEY or secret_x. Space,
// semicolon, comma and ampersand all end a value, while a quoted value is masked as a whole with
// its quotes kept. An empty secret gets the same asterisks, so the output does not tell that it is
// empty.
TEST(VirtualNumbers, SecretsAreMaskedWhereverTheyStand) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"ADDR=17 PASSWORD=topsecret", "ADDR=17 PASSWORD=***"},
      {"psw=1 Pwd=2 APIKEY=3 secret_x=4 USER=bob", "psw=*** Pwd=*** APIKEY=*** secret_x=*** USER=bob"},
      {"PASS=\"two words\" A=1", "PASS=\"***\" A=1"},
      {"A=1;PWD=hidden", "A=1;PWD=***"},
      {"A=1 ;KEY=hidden", "A=1 ;KEY=***"},
      {"PWD=a,USER=b&KEY=c", "PWD=***,USER=b&KEY=***"},
      {"PWD=", "PWD=***"},
      {"PHB=5551234 SPEED=9600", "PHB=5551234 SPEED=9600"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

// The first column is the position in the list, not the ModId: modem 13 stands at 0002. The port
// is shown as COMn for 'M' and 'N' but follows the address for 'L', and PHB appears only when a
// phone is set. Device settings go through the masking, so PWD=abc must not appear.
TEST(VirtualNumbers, TheListingShowsEveryNumberAndItsDevices) {
  std::vector<mdef> numbers = {Number(1, 'M', 3), Number(2, 'N', 4), Number(13, 'L', 4001), Number(4, 'P'),
                               Number(5, 'T')};
  numbers[0].phone = "5551234";
  numbers[0].devices = {Device(10, 100, 1, "ADDR=17 PWD=abc")};
  numbers[2].InitStr = "10.0.0.5";
  numbers[3].InitStr = "@1,2";
  EXPECT_EQ(ListVirtualNumbers(numbers),
            "  Virtual numbers:\r\n"
            "***0000  ID=001 ATMODEM   PHB=5551234 COM3 SPEED=9600\r\n"
            "   SN10 ADDR=17 PWD=***\r\n"
            "***0001  ID=002 NULLMODEM COM4 SPEED=9600\r\n"
            "***0002  ID=013 TCPIP     10.0.0.5:4001\r\n"
            "***0003  ID=004 POLL      @1,2\r\n"
            "***0004  ID=005 UNKNOWN TYPE\r\n");
}

TEST(NPortConfirm, TheSettingAnswersForAModemInUse) {
  // Has to exist before the first call and outlive the log check, since the log is read back from
  // this folder.
  testing_support::TempHome home;
  EXPECT_TRUE(MayOpenModem(2, 7, "NAME=x MODID=7", 0));
  EXPECT_TRUE(MayOpenModem(2, 7, "", 0));
  // Only USE=1 in the settings brings the last argument into play; without it the two calls above
  // are allowed even with 0.
  EXPECT_FALSE(MayOpenModem(2, 7, "NAME=x USE=1", 0));
  EXPECT_TRUE(MayOpenModem(2, 7, "NAME=x USE=1", 1));
  std::string log = testing_support::ReadFile(home.File("Logs/volmora.log"));
  // The Russian text says that the modem is in use by another program and is not being connected;
  // the one below says that it is being connected. Both decisions must be logged with the setting
  // that caused them.
  EXPECT_NE(log.find("[NPort#2] TB_Modems.ModId=7 занят другой программой: не подключается (VMODEM.ConfirmUse=0)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[NPort#2] TB_Modems.ModId=7 занят другой программой: подключается (VMODEM.ConfirmUse=1)"),
            std::string::npos);
}

}  // namespace
