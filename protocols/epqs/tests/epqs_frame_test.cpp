// The byte level of the EPQS emulator: CRC_A001, frame assembly in pieces, packed BCD, the
// coefficient record and the packed time; every table answered in one sound frame; and the
// settings file with its channel completion, its limits and its errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocols/epqs/epqs.h"
#include "protocols/epqs/epqs_frame.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vepqs;
using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Makes a frame of a body without length and CRC. The 3 stands for the length byte and the two CRC
// bytes, so a body of 11 bytes gives the shortest request, 14. The length goes in before the CRC
// is computed, because the CRC covers it.
Bytes Framed(Bytes body) {
  body.insert(body.begin(), static_cast<uint8_t>(body.size() + 3));
  uint16_t crc = CRC_A001(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

// Feeds bytes in pieces of `step` (as far as the assembler wants them) at `tick`; the frames it
// gives.
std::vector<Bytes> Feed(FrameAssembler* a, const Bytes& in, size_t step, int* dropped = nullptr, uint32_t tick = 0) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at < in.size()) {
    // Never more than Want(), as Added requires: a step of 200 therefore still stops at the end of
    // a frame. Want() is at least 1, so the loop always moves on.
    size_t n = std::min({step, a->Want(), in.size() - at});
    std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n), a->Tail());
    at += n;
    auto r = a->Added(n, tick);
    // Copied at once, because the next call to the assembler may overwrite Frame().
    if (r == FrameAssembler::kFrame) frames.emplace_back(a->Frame(), a->Frame() + a->FrameLength());
    if (r == FrameAssembler::kDropped && dropped != nullptr) ++*dropped;
  }
  return frames;
}

TEST(EpqsFrame, CrcIsCrc16Arc) {
  const std::string check = "123456789";
  EXPECT_EQ(CRC_A001(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xBB3D);
  // With no bytes the initial value comes back and the null pointer is not read.
  EXPECT_EQ(CRC_A001(nullptr, 0), 0);
}

TEST(EpqsFrame, FramesComeOutWholeWhateverTheReadSizes) {
  const Bytes a = Framed({0x56, 0x34, 0x12, 0, 0, 0, 0x00, 0x02, 0x80, 0x0B, 0x00});
  const Bytes b = Framed({0x01, 0, 0, 0, 0, 0, 0x07, 0x02, 0x10, 0x00, 0x80, 0xAA});
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  // The steps include single bytes and 13, which stops one byte short of the first frame's 14; 200
  // is more than both frames together.
  for (size_t step : {1u, 2u, 5u, 13u, 200u}) {
    FrameAssembler asm_;
    auto frames = Feed(&asm_, both, step);
    ASSERT_EQ(frames.size(), 2u) << step;
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);
    // Nothing of the second frame may be left over as the start of a third.
    EXPECT_EQ(asm_.Count(), 0u);
  }
}

// Each piece of junk must cost exactly one drop and leave the good frame behind it intact, which
// shows that the assembler skips as many bytes as the length byte says. A good CRC does not save a
// frame of 13 bytes, one below the minimum.
TEST(EpqsFrame, ShortFramesAndBadCrcsAreDroppedWholeAndTheNextFrameIsRead) {
  const Bytes good = Framed({0x56, 0x34, 0x12, 0, 0, 0, 0x00, 0x02, 0x80, 0x0B, 0x00});
  struct Case {
    const char* what;
    Bytes junk;
  } cases[] = {
      {"length 0 (the length byte alone)", {0x00}},
      {"length 1 (the length byte alone)", {0x01}},
      {"length 2", {0x02, 0xFF}},
      {"4 bytes with a good CRC", Framed({0x0E})},
      {"13 bytes with a good CRC", Framed({0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"a CRC that does not match", [&] {
         Bytes b = good;
         // The flipped bit lies behind the length byte, so the frame keeps its size and just the
         // CRC fails.
         b[5] ^= 1;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    for (size_t step : {1u, 3u, 200u}) {
      FrameAssembler a;
      Bytes in = c.junk;
      in.insert(in.end(), good.begin(), good.end());
      int dropped = 0;
      auto frames = Feed(&a, in, step, &dropped);
      EXPECT_EQ(dropped, 1) << c.what << ", reads of " << step;
      ASSERT_EQ(frames.size(), 1u) << c.what << ", reads of " << step;
      EXPECT_EQ(frames[0], good) << c.what;
    }
  }
}

// Sends 7 of 14 bytes, waits, then sends the rest or a whole frame. A pause of exactly kByteGapMs
// must still join the halves, and one millisecond more must not.
TEST(EpqsFrame, AFrameWhoseBytesStopComingIsDroppedAtTheNextByte) {
  const Bytes good = Framed({0x56, 0x34, 0x12, 0, 0, 0, 0x00, 0x02, 0x80, 0x0B, 0x00});
  const Bytes half(good.begin(), good.begin() + 7);
  const Bytes rest(good.begin() + 7, good.end());
  struct Case {
    uint32_t pause;  // milliseconds between the half frame and what follows
    Bytes then;
    size_t frames;
  } cases[] = {
      {kByteGapMs, rest, 1},       // still the same frame
      {kByteGapMs + 1, good, 1},   // the half is dropped, a whole frame follows
      {kByteGapMs + 1, rest, 0},   // the rest alone is no frame
      {60000, good, 1},
  };
  for (const Case& c : cases) {
    FrameAssembler a;
    // The count passes 0 after 256 ms, inside every pause tested, so the elapsed time comes out
    // right only as an unsigned difference.
    const uint32_t start = 0xFFFFFF00u;  // across the wrap of the tick count
    EXPECT_TRUE(Feed(&a, half, 3, nullptr, start).empty());
    // Called before the bytes are fed, the order in which the owner of an assembler has to work.
    EXPECT_EQ(a.Expire(start + c.pause), c.pause > kByteGapMs) << c.pause;
    auto frames = Feed(&a, c.then, 200, nullptr, start + c.pause);
    ASSERT_EQ(frames.size(), c.frames) << c.pause;
    if (c.frames == 1) {
      EXPECT_EQ(frames[0], good);
    }
  }
  FrameAssembler idle;
  EXPECT_FALSE(idle.Expire(123456));  // nothing begun: nothing to drop
}

TEST(EpqsFrame, SerialIsPackedBcdLowDigitsFirst) {
  const uint8_t serial[6] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00};
  EXPECT_EQ(BCD2Int(serial, 6), 12345678u);
  const uint8_t big[6] = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
  EXPECT_EQ(BCD2Int(big, 6), 999999999999u);
  // Execute narrows the serial in this way: of 999999999999 the low 32 bits are 3567587327.
  EXPECT_EQ(static_cast<uint32_t>(BCD2Int(big, 6)), static_cast<uint32_t>(999999999999ull % 4294967296ull));
}

// Takes a scale through all steps: set it for x, turn x into a raw value, turn that back, and
// compare the bytes sent. The first case gives 150 x 10^3 / 32767, about 4.58: integer part 4, the
// rest in the fraction.
TEST(EpqsFrame, TheCoefficientMapsTheLargestValueToTheTopOfTheField) {
  struct Case {
    int e;
    double x;
    int n;
    double top;
  } cases[] = {{3, 150, 2, 32767}, {4, 150, 4, 2147483647}, {2, 55, 2, 32767}, {4, 1, 2, 32767}, {3, 1.5e6, 4, 2147483647}};
  for (const Case& c : cases) {
    mltplf m;
    SetKoef(&m, c.e, c.x, c.n);
    EXPECT_EQ(m.exponent, c.e);
    EXPECT_EQ(m.type, 0x6B);
    int32_t raw = CalcVal(m, c.x);
    // Rounding the fraction may shift the raw value by one. For 150 with exponent 4 the fraction
    // becomes 3000000, the quotient is exactly 2^31, and the bound 2147483647 is returned.
    EXPECT_NEAR(raw, c.top, 1) << c.x;
    // One step of a two-byte value is about 3e-5 of the scale, so 1e-4 leaves room for rounding.
    EXPECT_NEAR(ValEPQS(raw, m), c.x, c.x * 1e-4) << c.x;
    uint8_t out[8];
    m.Put(out);
    // The top byte is widened before the shift, because shifting it as an int could reach the sign
    // bit.
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24, m.fraction);
    EXPECT_EQ(out[4] | out[5] << 8, m.integer);
    EXPECT_EQ(out[6], c.e);
    EXPECT_EQ(out[7], 0x6B);
  }
  // Values the record cannot hold give a bound, never undefined behaviour.
  mltplf zero;
  // A scale for 0 gives a coefficient of 0, so this covers the division by zero.
  SetKoef(&zero, 0, 0, 2);
  EXPECT_EQ(CalcVal(zero, 5), 0);
  mltplf huge;
  // 10^300 x 1e300 is beyond a double and becomes infinite. No result is expected; the call just
  // has to finish without undefined behaviour.
  SetKoef(&huge, 300, 1e300, 4);
  (void)CalcVal(huge, 1);
  mltplf small;
  SetKoef(&small, 4, 1, 4);
  EXPECT_EQ(CalcVal(small, 1e30), 2147483647);
  EXPECT_EQ(CalcVal(small, std::nan("")), 0);
}

// The moment lies in summer time, so the hour must be 10 and not the 8 of UTC. Seconds are stored
// halved: 37 becomes 18, and a reader gets 36 back.
TEST(EpqsFrame, PackedTimeIsTheLocalClock) {
  ZoneGuard zone(kZoneCet);
  // 2026-03-30 10:15:37 CEST.
  uint8_t out[4];
  uint32_t v = SetEmpDTime(out, 1774858537);
  EXPECT_EQ(v & 0x1F, 37u / 2);
  EXPECT_EQ(v >> 5 & 0x3F, 15u);
  EXPECT_EQ(v >> 11 & 0x1F, 10u);
  EXPECT_EQ(v >> 16 & 0x1F, 30u);
  EXPECT_EQ(v >> 21 & 0x0F, 3u);
  // The year fills the top seven bits, so the shift alone isolates it.
  EXPECT_EQ(v >> 25, 26u);
  EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24, v);
}

// Every table and index word, on a meter with the largest tariff counts and an odd period, is
// answered by one frame that fits its length byte, repeats the request's header and carries a
// good CRC; no request reads or writes outside the meter's tables (the sanitizers watch).
TEST(EpqsTables, EveryTableAndIndexIsAnsweredInOneSoundFrame) {
  ZoneGuard zone(kZoneCet);
  Service service(nullptr, 1);
  // Simulation keeps the handlers away from the archive, so the test needs no database and the
  // measured values are sent as missing.
  service.settings.simul = 1;
  auto meter = std::make_unique<Meter>();
  meter->serial = 4321;
  meter->tarp = meter->tarw = kTariffsMax;
  // A period of 7 gives 12342 intervals a day, which must be cut to 48 to fit one frame.
  meter->period = 7;
  meter->pt = 9;
  service.settings.meters.push_back(std::move(meter));
  int sv[2];
  // The emulator's end of the pair stands in for the reader's connection; whatever it sends is
  // received from the other end.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  epqs c;
  c.service = &service;
  c.main_socket = sv[0];
  for (int tab = 0; tab < 256; ++tab) {
    // The words are chosen for the branches they open: 0x0208 has the high byte 2 that Instant
    // wants, 0x0A00, 0x0B00 and 0x1500 select identification texts and data, and 0x00BF and 0xFFFF
    // choose channel 7, whose fifth tariff is slot 39, the highest that is read.
    for (int w : {0x0000, 0x0002, 0x0080, 0x00BF, 0x0208, 0x0B00, 0x0A00, 0x1500, 0x3FFF, 0xFFFF}) {
      Bytes req = Framed({0x21, 0x43, 0, 0, 0, 0, 0x5A, 0x02, static_cast<uint8_t>(tab), static_cast<uint8_t>(w >> 8),
                          static_cast<uint8_t>(w)});
      ASSERT_EQ(c.Execute(req.data(), static_cast<int>(req.size())), 1);
      // Larger than a length byte can state, so extra bytes after the answer would be received too
      // and fail the comparison with answer[0].
      uint8_t answer[512];
      ssize_t n = ::recv(sv[1], answer, sizeof answer, 0);
      // The shortest answer: length, seven repeated bytes, one status byte and two CRC bytes make
      // 11.
      ASSERT_GE(n, 11) << tab << " " << w;
      ASSERT_EQ(answer[0], n) << tab << " " << w;
      EXPECT_EQ(Bytes(answer + 1, answer + 8), Bytes(req.begin() + 1, req.begin() + 8));
      // An unsupported table is still answered, with status 0x0A and no data.
      EXPECT_TRUE(answer[8] == 0x02 || (answer[8] == 0x0A && n == 11)) << tab << " " << w;
      uint16_t crc = CRC_A001(answer, static_cast<size_t>(n - 2));
      EXPECT_EQ(answer[n - 2] | answer[n - 1] << 8, crc);
    }
  }
  // A serial that no meter has: no answer.
  Bytes other = Framed({0x22, 0x43, 0, 0, 0, 0, 0, 0x02, 0x80, 0x0B, 0x00});
  EXPECT_EQ(c.Execute(other.data(), static_cast<int>(other.size())), 0);
  ::close(sv[1]);
}

// ---- Settings ----

class EpqsSettings : public ::testing::Test {
 protected:
  // Writes to the same path on each call, so the cases of one test replace each other's file.
  std::string Write(const std::string& body) {
    std::string path = home_.File("roriru.xml");
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
    return path;
  }
  TempHome home_;
};

TEST_F(EpqsSettings, MetersTheirTablesAndTheCompletedChannels) {
  std::string path = Write(
      "<volmoraxml><profile><roriru link=\"TCP:7001/SOCKET:*\" simul=\"1\">"
      "<meter serial=\"100\" user=\"a user name that is far longer than thirty-one characters\" tarp=\"2\" tarw=\"9\">"
      "<lp period=\"900\" pt=\"2\" ch1=\"11\" ch10=\"12\"/>"
      "<mon_w ch1t1=\"21\" ch8t4=\"22\"/><day_w ch2t3=\"23\"/><mon_p ch1t2=\"24\"/><mon_dw ch3t1=\"25\"/>"
      "<other/></meter>"
      "<meter serial=\"200\" tarp=\"0\"><lp period=\"0\" ch9=\"31\"/></meter>"
      "<note/></roriru></profile></volmoraxml>");
  Settings s;
  std::vector<std::string> notes;
  // Without a database object the base meter lookup is skipped, and the values come from the file
  // or the defaults.
  EXPECT_EQ(ReadSettings(path, &s, nullptr, &notes), "");
  EXPECT_EQ(s.link, "TCP:7001/SOCKET:*");
  EXPECT_EQ(s.simul, 1);
  ASSERT_EQ(s.meters.size(), 2u);
  const Meter& a = *s.meters[0];
  EXPECT_EQ(a.serial, 100);
  // The cut falls right after a space, which stays as the 31st byte.
  EXPECT_STREQ(a.user, "a user name that is far longer ");
  EXPECT_EQ(std::string(a.user).size(), 31u);
  EXPECT_EQ(a.tarp, 2);
  EXPECT_EQ(a.tarw, 5);  // limited to a channel's five slots
  EXPECT_EQ(a.period, 900);
  EXPECT_EQ(a.pt, 2);
  // ch1 own; ch9 from ch1 (3600 / 900); ch2 from ch10 (900 / 3600); ch10 own.
  EXPECT_EQ(a.channels[0].oid, 11);
  EXPECT_EQ(a.channels[0].factor, 1);
  EXPECT_EQ(a.channels[8].oid, 11);
  EXPECT_EQ(a.channels[8].factor, 4);
  EXPECT_EQ(a.channels[1].oid, 12);
  EXPECT_EQ(a.channels[1].factor, 0.25);
  EXPECT_EQ(a.channels[9].oid, 12);
  EXPECT_EQ(a.channels[9].factor, 1);
  // Neither ch3 nor ch11 is in the file, so there is nothing to borrow and the channel stays
  // without a parameter.
  EXPECT_EQ(a.channels[2].oid, 0);
  EXPECT_EQ(a.mon_w[0], 21);
  EXPECT_EQ(a.mon_w[3 + 5 * 7], 22);
  // Tariff 3 of channel 2 is slot 2 + 5 x 1 = 7.
  EXPECT_EQ(a.day_w[2 + 5 * 1], 23);
  EXPECT_EQ(a.mon_p[1], 24);
  EXPECT_EQ(a.mon_dw[0 + 5 * 2], 25);
  const Meter& b = *s.meters[1];
  EXPECT_EQ(b.period, 1800);  // a period of 0 is refused
  EXPECT_EQ(b.tarp, 1);
  EXPECT_EQ(b.channels[0].oid, 31);
  // The refused period leaves 1800 in force, and the factor is computed from it: 1800 / 3600.
  EXPECT_EQ(b.channels[0].factor, 0.5);
  EXPECT_STREQ(b.user, "VolmoraHost");
  // The notes follow the order of reading: the attributes of a meter come before its child
  // elements.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "meter 100: tarw 9 taken as 5");
  EXPECT_EQ(notes[1], "meter 200: tarp 0 taken as 1");
  EXPECT_EQ(notes[2], "meter 200: lp period 0 refused, 1800 kept");
}

// Three meters are listed in the last case and the second has no serial. The first is complete,
// the second is kept as a bare entry, and the third is never reached.
TEST_F(EpqsSettings, TheFirstErrorEndsTheReadingAndKeepsWhatWasRead) {
  struct Case {
    std::string text;
    std::string error;
    size_t meters;
  } cases[] = {
      {"<volmoraxml/>", "section 'profile' absent", 0},
      {"<volmoraxml><profile/></volmoraxml>", "section 'epqsim' absent", 0},
      {"<volmoraxml><profile><roriru><meter serial=\"5\"><lp ch9=\"7\"/></meter><meter user=\"x\"/>"
       "<meter serial=\"6\"/></roriru></profile></volmoraxml>",
       "roriru.meter: property 'serial' absent", 2},
  };
  for (const Case& c : cases) {
    Settings s;
    std::vector<std::string> notes;
    EXPECT_EQ(ReadSettings(Write(c.text), &s, nullptr, &notes), c.error);
    EXPECT_EQ(s.meters.size(), c.meters) << c.error;
    if (c.meters == 2) {
      EXPECT_EQ(s.meters[0]->channels[0].oid, 7);  // completed
      EXPECT_EQ(s.meters[1]->serial, 0);           // the meter being read, as it was
      EXPECT_EQ(s.meters[1]->channels[0].oid, 0);
    }
  }
  Settings s;
  std::vector<std::string> notes;
  // A file that cannot be found is reported like one without the section, and the default link
  // stays usable.
  EXPECT_EQ(ReadSettings(home_.File("absent.xml"), &s, nullptr, &notes), "section 'profile' absent");
  EXPECT_EQ(s.link, kDefaultLink);
}

}  // namespace
