// Packets and channels of a UPPD connection against a raw packet peer: fragmentation and its
// acknowledgements, BUSY, the framing of received bytes (junk, bad digests, a length beyond the
// receive area) and the limits of a message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "protocols/uppd/tests/uppd_wire.h"
#include "tests/support/net.h"

namespace {

using namespace std::chrono_literals;
using namespace uppdtest;
using namespace vuppd;

// A client connection to a raw peer that listens.
class UppdChan : public testing::Test {
 protected:
  // Until runs the predicate and conn_ together, so both ends of the handshake advance in one
  // thread. The test of fd keeps an accepted descriptor from being overwritten by another accept
  // while conn_ has still to reach kUppdConnected.
  void SetUp() override {
    int port = 0;
    listener_ = testing_support::ListenLoopback(&port);
    ASSERT_GE(listener_, 0);
    ASSERT_GE(conn_.Start("127.0.0.1", port, "meter", "secret"), 0);
    int fd = -1;
    ASSERT_TRUE(Until([&] {
      if (fd < 0) fd = ::accept(listener_, nullptr, nullptr);
      return fd >= 0 && conn_.GetState() == kUppdConnected;
    }, {&conn_}));
    wire_ = std::make_unique<Wire>(fd);
  }
  void TearDown() override { ::close(listener_); }

  std::optional<Pkt> Read() { return wire_->Read({&conn_}); }

  int listener_ = -1;
  // Completion statuses of messages: they outlive the connection, whose end completes what is left.
  int st_[20] = {};
  // Declared after st_ and therefore destroyed before it: a message still pending then writes its
  // status into memory that exists.
  Conn conn_;
  std::unique_ptr<Wire> wire_;
};

// Byte i is i * 7 + i / 251, cut to 8 bits. Without the second term the text would repeat every
// 256 bytes and all full fragments would be equal; with it, the same offset in the next fragment
// differs by 4 or 5, so a repeated or swapped fragment shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST_F(UppdChan, MessagesTravelInFragmentsOf1024Bytes) {
  // The sizes sit on both sides of a fragment border: 1024 is still one packet, 1025 adds a second
  // one with a single byte. 20000 bytes make 20 fragments, the last of 544 bytes, so the sequence
  // number passes 15 and starts again at 0.
  for (size_t size : {size_t{4}, size_t{1024}, size_t{1025}, size_t{2048}, size_t{20000}, size_t{kMaxMessage}}) {
    SCOPED_TRACE(size);
    std::string message = Pattern(size);
    int status = 99;
    conn_.SendMessage(Message(message, &status));
    size_t fragments = (size + 1023) / 1024;
    std::string got;
    for (size_t i = 0; i < fragments; ++i) {
      auto p = Read();
      ASSERT_TRUE(p);
      bool first = i == 0, last = i + 1 == fragments;
      // 0x40 marks the first fragment and 0x80 the last; a message of one fragment carries both,
      // 0xC0.
      EXPECT_EQ(p->control, (first ? 0x40 : 0) | (last ? 0x80 : 0)) << i;
      EXPECT_EQ(p->ns, static_cast<int>(i % 16));
      EXPECT_EQ(p->nr, 0);
      EXPECT_EQ(p->data.size(), last ? size - 1024 * i : 1024u);
      got += p->data;
      // Our receive channel 5 answers: RR for a fragment, DISC for the last.
      ASSERT_TRUE(wire_->Send(5, p->from, last ? 0xC1 : 0xC2, p->ns, ""));
    }
    // Compared inside EXPECT_TRUE so that a failure doesn't print both messages, which may be as
    // long as kMaxMessage.
    EXPECT_TRUE(got == message);
    // The DISC for the last fragment is still unread here; Until lets conn_ take it in, and that
    // completes the message.
    ASSERT_TRUE(Until([&] { return status != 99; }, {&conn_}));
    EXPECT_EQ(status, 0);  // delivered
  }
  EXPECT_EQ(wire_->bad_digests, 0);
}

TEST_F(UppdChan, MessagesThatCannotBeSentAreRefused) {
  int too_long = 99;
  conn_.SendMessage(Message(Pattern(kMaxMessage + 1), &too_long));
  ASSERT_TRUE(Until([&] { return too_long != 99; }, {&conn_}));
  EXPECT_EQ(too_long, -1);
  EXPECT_STREQ(conn_.vs[0].Err, "message too long");
  // The refusal leaves its text in Err but puts the channel back to VSDEF, or the next message
  // could not use it.
  EXPECT_EQ(conn_.vs[0].GetState(), VSDEF);
  int ok = 99;  // the channel is free for the next one
  conn_.SendMessage(Message("abcd", &ok));
  auto p = Read();
  ASSERT_TRUE(p);
  // This is the first packet the peer sees, so no fragment of the refused message went out before
  // it.
  EXPECT_EQ(p->control, 0xC0);
}

// The NR of an RR names the fragment received, and the sender goes on with NR + 1, whatever it
// sent last. Here NR 0, 0, 1 draws fragments 1, 1, 2, and the DISC with NR 2 completes the
// message.
TEST_F(UppdChan, AnRrWithAnotherNrContinuesAfterTheAcknowledgedFragment) {
  std::string message = Pattern(3000);  // three fragments
  int status = 99;
  conn_.SendMessage(Message(message, &status));
  auto p0 = Read();
  ASSERT_TRUE(p0);
  ASSERT_TRUE(wire_->Send(2, p0->from, 0xC2, 0, ""));
  auto p1 = Read();
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->ns, 1);
  ASSERT_TRUE(wire_->Send(2, p1->from, 0xC2, 0, ""));  // fragment 0 again: fragment 1 follows again
  auto again = Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ns, 1);
  EXPECT_TRUE(again->data == p1->data);
  ASSERT_TRUE(wire_->Send(2, p1->from, 0xC2, 1, ""));
  auto p2 = Read();
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->control, 0x80);
  EXPECT_EQ(p2->ns, 2);
  ASSERT_TRUE(wire_->Send(2, p2->from, 0xC1, 2, ""));
  ASSERT_TRUE(Until([&] { return status != 99; }, {&conn_}));
  EXPECT_EQ(status, 0);
  // An answer from another receive channel than the first one is refused.
  int& other = st_[0];
  // The status lives in st_ and not in a local because this message is still pending when the test
  // returns.
  other = 99;
  conn_.SendMessage(Message(Pattern(2000), &other));
  auto q0 = Read();
  ASSERT_TRUE(q0);
  // The first answer ties the message to our receive channel 3. The DISC from channel 4 below is
  // then logged and ignored, so the status stays 99 although the last fragment is out.
  ASSERT_TRUE(wire_->Send(3, q0->from, 0xC2, 0, ""));
  ASSERT_TRUE(Read());
  ASSERT_TRUE(wire_->Send(4, q0->from, 0xC1, 1, ""));
  ASSERT_TRUE(Until([&] { return conn_.Said("ERROR: get_pkt(): VDest!=from"); }, {&conn_}));
  EXPECT_EQ(other, 99);
}

TEST_F(UppdChan, TheSeventeenthFirstFragmentGetsBusy) {
  // Each packet has the first flag without the last, so its receive channel stays taken, waiting
  // for the rest. Sixteen of them use up the receive channels.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(wire_->Send(i % 16, 0, 0x40, 0, "part"));
  std::set<int> receivers;
  int busy = 0;
  for (int i = 0; i < 17; ++i) {
    auto p = Read();
    ASSERT_TRUE(p) << i;
    if (p->control == 0x03) {
      ++busy;
      EXPECT_EQ(p->to, 0);  // the 17th came from our channel 16 % 16
    } else {
      EXPECT_EQ(p->control, 0xC2);
      // This also checks the order of the answers: a BUSY before the end would shift the RRs after
      // it, and their channel would no longer equal i % 16.
      EXPECT_EQ(p->to, i % 16);
      receivers.insert(p->from);
    }
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(receivers.size(), 16u);
  // A sender that gets BUSY stays busy; the others go on.
  conn_.SendMessage(Message("0123"));
  auto first = Read();
  ASSERT_TRUE(first);
  ASSERT_TRUE(wire_->Send(first->from, first->to, 0x03, 0, ""));
  ASSERT_TRUE(Until([&] { return conn_.vs[first->from].GetState() == VSBUSY; }, {&conn_}));
}

TEST_F(UppdChan, FramingSkipsJunkAndDropsBadPackets) {
  std::string query = BE32(kStdDataQuery);
  unsigned char other_key[16] = {1};
  // The junk holds no 0x7E, the byte a packet starts with; 0x7F just misses it. The bad lengths
  // are the last two header bytes, 0x0FA0 = 4000 and 0x0401 = 1025. Only 60 bytes follow the
  // second, so a receiver that waited for 1025 would swallow the good packet. The explicit size 8
  // keeps the zero bytes in the string.
  struct Case {
    const char* what;
    std::string before;  // sent ahead of a good one-fragment message
    const char* trace;
  } cases[] = {
      {"junk", "abc\x01\x02\x7F", nullptr},
      {"bad digest", Packet(other_key, 0, 0, 0xC0, 0, query), "OnCANREAD: MD5 error"},
      {"length beyond the receive area", std::string("\x7E\0\0\0\xC0\0\x0F\xA0", 8) + std::string(4000, 'x'),
       "OnCANREAD: bad length 4000"},
      {"length of 1025", std::string("\x7E\0\0\0\xC0\0\x04\x01", 8) + std::string(60, 'y'),
       "OnCANREAD: bad length 1025"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one connection; without this a trace of an earlier case could satisfy Said.
    conn_.log.clear();
    // Bad and good bytes go out in one piece, so the receiver has to find the start of the good
    // packet by itself.
    ASSERT_TRUE(wire_->SendRaw(c.before + Packet(wire_->key, 7, 0, 0xC0, 0, query)));
    auto p = Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->control, 0xC1);  // the good message was received
    EXPECT_EQ(p->to, 7);
    if (c.trace != nullptr) {
      EXPECT_TRUE(conn_.Said(c.trace)) << conn_.log;
    }
    EXPECT_TRUE(conn_.Said("RECV: Standart data query")) << conn_.log;
  }
}

TEST_F(UppdChan, ASecondMessageWaitsForAFreeSendChannel) {
  // Most of these messages are still pending at the end of the test, so their statuses can't be
  // locals.
  int* status = st_;
  for (int i = 0; i < 17; ++i) {
    status[i] = 99;
    // 1500 bytes are two fragments, 1024 and 476: after the first one a channel can't go on
    // without an RR.
    conn_.SendMessage(Message(Pattern(1500), &status[i]));
  }
  std::set<int> senders;
  for (int i = 0; i < 16; ++i) {
    auto p = Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->control, 0x40);
    senders.insert(p->from);
  }
  EXPECT_EQ(senders.size(), 16u);
  // Extra rounds give the seventeenth message every chance to start too early.
  for (int i = 0; i < 20; ++i) conn_.Process(0);
  EXPECT_FALSE(wire_->Read({&conn_}, 50ms));  // all channels wait for the peer
  // Only send channel 3 is answered: the RR draws its last fragment, and the DISC below completes
  // the message and frees the channel.
  ASSERT_TRUE(wire_->Send(1, 3, 0xC2, 0, ""));
  auto last = Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->from, 3);
  EXPECT_EQ(last->control, 0x80);
  ASSERT_TRUE(wire_->Send(1, 3, 0xC1, 1, ""));
  auto next = Read();  // channel 3 is free again: the seventeenth message starts on it
  ASSERT_TRUE(next);
  EXPECT_EQ(next->from, 3);
  EXPECT_EQ(next->control, 0x40);
  EXPECT_EQ(status[3], 0);
}

TEST_F(UppdChan, AReceivedMessageIsBoundedBy64KiB) {
  int receiver = -1;
  // Fragments 0 to 63 fill 64 * 1024 = 65536 bytes exactly and are acknowledged. Fragment 64 goes
  // past the limit and gets no RR, so the loop leaves before reading.
  for (int i = 0; i <= 64; ++i) {
    // The first fragment goes to channel 0; the later ones must go to the receive channel that
    // answered. NS is the high half of its byte, hence the shift by 4.
    ASSERT_TRUE(wire_->Send(2, receiver < 0 ? 0 : receiver, i == 0 ? 0x40 : 0, (i % 16) << 4, std::string(1024, 'v')));
    if (i == 64) break;
    auto p = Read();
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->control, 0xC2);
    EXPECT_EQ(p->nr, i % 16);
    receiver = p->from;
  }
  ASSERT_TRUE(Until([&] { return conn_.Said("ERROR: get_pkt(): message too long"); }, {&conn_}));
  // The message is dropped as a whole: the channel returns to state 0 and holds no buffer, so it
  // can take another message.
  EXPECT_EQ(conn_.vr[receiver].GetState(), 0);
  EXPECT_EQ(conn_.vr[receiver].Bf, nullptr);
}

TEST(UppdTrace, HeaderTraceNamesEveryField) {
  Conn c;
  const unsigned char info[8] = {0x7E, 0, 0, 0x35, 0xC0, 0x20, 0x00, 0x0A};
  const unsigned char rr[8] = {0x7E, 0, 0, 0x10, 0xC2, 0x03, 0, 0};
  const unsigned char odd[8] = {0x7E, 0, 0, 0x00, 0x05, 0x00, 0x04, 0x00};
  c.PrintHdr(info);
  c.PrintHdr(rr);
  c.PrintHdr(odd);
  EXPECT_EQ(c.log,
            "INFO F L 3<5 NS=2 NR=0 Data[0010]\n"
            "RR   F L 1<0 NS=0 NR=3 Data[0000]\n"
            "???? 0<0 NS=0 NR=0 Data[1024]\n");
}

}  // namespace
