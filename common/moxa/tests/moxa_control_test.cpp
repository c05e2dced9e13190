// The Moxa control channel protocol.
#include "common/moxa/moxa_control.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vcommon;

namespace {

using Bytes = std::vector<unsigned char>;

// Stands in for the data link's owner and the control link. The callbacks capture this object's
// address, so a Recorder must stay in place and outlive every Receive call that uses them. Reply
// bytes are copied into their own vector, so a record does not depend on the sender's buffer.
struct Recorder {
  std::vector<std::string> params;
  std::vector<Bytes> replies;
  std::vector<std::string> notes;
  MoxaControl::SetParameter Set() {
    return [this](const char* n, const char* v) { params.push_back(std::string(n) + "=" + v); };
  }
  MoxaControl::Reply Reply() {
    return [this](const unsigned char* b, size_t n) { replies.emplace_back(b, b + n); };
  }
  MoxaControl::Note Note() {
    return [this](const char* text) { notes.emplace_back(text); };
  }
};

TEST(MoxaRateVal, IndicesAndRates) {
  // Indices 4 and 5 share 4800, and 18 is the last index. 0x80000000 is too large for a positive
  // int, so it must fall back to 9600.
  struct { uint32_t in; int out; } cases[] = {
      {0, 300}, {4, 4800}, {5, 4800}, {6, 9600}, {7, 19200}, {10, 115200}, {13, 921600},
      {14, 150}, {18, 50}, {9600, 9600}, {19200, 19200}, {115200, 115200}, {0x80000000u, 9600},
  };
  for (const auto& c : cases) EXPECT_EQ(MoxaRateVal(c.in), c.out) << c.in;
}

TEST(MoxaFrame, LineControlBytes) {
  // Worked case: 0x16 has low bits 2, giving '7', parity bits 0x10, giving 'O', and bit 0x04,
  // giving stop bits '2'.
  struct { unsigned char lcr; const char* text; } cases[] = {
      {0x03, "8N1"}, {0x1F, "8?2"}, {0x00, "5N1"}, {0x0B, "8E1"}, {0x16, "7O2"},
  };
  char out[4];
  for (const auto& c : cases) EXPECT_STREQ(MoxaFrame(c.lcr, out), c.text) << int(c.lcr);
}

TEST(MoxaControl, CommandsSetParametersAndAnswer) {
  // One packet with all its expected effects; params are compared in order, and a null note means
  // that nothing may be logged. Rates travel low byte first: 0x00, 0xC2, 1, 0 is 0x1C200, or
  // 115200.
  struct Case {
    Bytes packet;
    std::vector<std::string> params;
    Bytes reply;
    const char* note = nullptr;
  } cases[] = {
      {{0x10, 2, 6, 0x03}, {"COM.FRAME=8N1", "COM.SPEED=9600"}, {0x10, 'O', 'K'}},
      {{0x12, 2, 1, 0}, {"COM.DTR=ON", "COM.RTS=OFF"}, {0x12, 'O', 'K'}},
      {{0x13, 0}, {}, {0x13, 3, 1, 1, 0}},
      {{0x17, 4, 0x80, 0x25, 0, 0}, {"COM.SPEED=9600"}, {0x17, 'O', 'K'}},   // 9600 as a rate
      {{0x17, 4, 7, 0, 0, 0}, {"COM.SPEED=19200"}, {0x17, 'O', 'K'}},        // an index
      {{0x17, 4, 0x00, 0xC2, 1, 0}, {"COM.SPEED=115200"}, {0x17, 'O', 'K'}}, // a rate stays itself
      {{0x2C, 4, 10, 0x1F, 0, 1},
       {"COM.FRAME=8?2", "COM.DTR=OFF", "COM.RTS=ON", "COM.SPEED=115200"}, {0x2C, 3, 1, 1, 1}},
      {{0x2F, 0}, {}, {0x2F, 2, 0, 0}},
      {{0x30, 1, 9}, {}, {0x30, 'O', 'K'}},
      {{0x77, 0}, {}, {0x77, 'O', 'K'}, "Unsupported ASPP_CMD_xxx=0x77"},  // answered too
  };
  for (const auto& c : cases) {
    // A fresh control for each case keeps buffered bytes and line states from reaching the next
    // one.
    MoxaControl ctl;
    Recorder r;
    EXPECT_EQ(ctl.Receive(c.packet.data(), c.packet.size(), r.Set(), r.Reply(), r.Note()), 1);
    EXPECT_EQ(r.params, c.params) << int(c.packet[0]);
    EXPECT_EQ(r.notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    // Must stop the test on failure, because the next check indexes the first reply.
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0], c.reply) << int(c.packet[0]);
    EXPECT_EQ(ctl.count, 0u);
  }
}

TEST(MoxaControl, SplitAndJoinedPackets) {
  MoxaControl ctl;
  Recorder r;
  // Announces two data bytes but brings one, so nothing may be set or answered yet.
  Bytes first = {0x12, 2, 1};
  EXPECT_EQ(ctl.Receive(first.data(), first.size(), r.Set(), r.Reply()), 0);  // incomplete
  EXPECT_TRUE(r.replies.empty());
  Bytes rest = {1, 0x13, 0, 0x10, 2, 6};  // the end of the first, a whole one, half a third
  EXPECT_EQ(ctl.Receive(rest.data(), rest.size(), r.Set(), r.Reply()), 2);
  EXPECT_EQ(ctl.dtr, 1);
  EXPECT_EQ(ctl.rts, 1);
  ASSERT_EQ(r.replies.size(), 2u);
  EXPECT_EQ(r.replies[0][0], 0x12);
  EXPECT_EQ(r.replies[1][0], 0x13);
  // The bytes 0x10, 2 and 6 stay buffered until the missing frame byte arrives.
  EXPECT_EQ(ctl.count, 3u);
  Bytes end = {0x03};
  EXPECT_EQ(ctl.Receive(end.data(), end.size(), r.Set(), r.Reply()), 1);
  EXPECT_EQ(r.params.back(), "COM.SPEED=9600");
}

TEST(MoxaControl, WithoutAnOwnerOnlyAnswers) {
  MoxaControl ctl;
  Recorder r;
  Bytes packet = {0x10, 2, 6, 3};
  // An empty setter drops the settings, yet the packet still counts as handled and is answered.
  EXPECT_EQ(ctl.Receive(packet.data(), packet.size(), nullptr, r.Reply()), 1);
  EXPECT_EQ(r.replies.size(), 1u);
}

TEST(MoxaControl, AFailingPacketIsDroppedNotRepeated) {
  MoxaControl ctl;
  int calls = 0;
  // The packet carries DTR and RTS, so a single call shows that the throw ends its handling before
  // the second setting. The return value of 2 still counts the failed packet.
  MoxaControl::SetParameter failing = [&](const char*, const char*) {
    ++calls;
    throw std::runtime_error("owner gone");
  };
  Recorder r;
  Bytes two = {0x12, 2, 1, 1, 0x13, 0};
  EXPECT_EQ(ctl.Receive(two.data(), two.size(), failing, r.Reply(), r.Note()), 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.notes, std::vector<std::string>{"NPortTask np_ctrl::OnCANREAD() exeption"});
  ASSERT_EQ(r.replies.size(), 1u);  // the failed one is not answered, the next one is
  EXPECT_EQ(r.replies[0][0], 0x13);
  EXPECT_EQ(ctl.count, 0u);
}

TEST(MoxaControl, BufferNeverOverflows) {
  MoxaControl ctl;
  Bytes junk(2000, 0xFF);  // a packet announcing 255 bytes, then more than the buffer holds
  // Deliberately passes more than Room() in one call, so the limit has to hold inside Receive.
  ctl.Receive(junk.data(), junk.size(), nullptr, nullptr);
  EXPECT_LE(ctl.count, MoxaControl::kBufferSize);
}

}  // namespace
