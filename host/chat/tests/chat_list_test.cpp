// The chat list: line ends, authors, the bound on kept messages and readers that remember the
// last number they showed, with two threads writing at once.
#include "host/chat/chat_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/temp_home.h"

namespace {

// Checks the list through its public calls alone: what Add stores, which messages a limit keeps,
// what Since returns for a remembered number, and what two writers leave behind. The list and its
// numbers belong to the process, not to a test, so each test works from a number it took itself
// (Newest, or the result of its first Add) instead of expecting numbers to start at 1.
class ChatList : public testing::Test {
 protected:
  void SetUp() override {
    // Both calls are needed: Clear drops messages left by an earlier test, and the limit must be
    // put back because other tests set 3 or 10000.
    chat::Clear();
    chat::SetLimit(chat::kDefaultLimit);
  }
  testing_support::TempHome home_;
};

TEST_F(ChatList, KeepsTheTextAndAddsALineEndOnlyWhereTheRuleSays) {
  struct Case {
    const char* author;
    std::string text, author_kept, text_kept;
  } cases[] = {
      {"127.0.0.1", "Hello world!", "127.0.0.1", "Hello world!\r\n"},
      {"10.0.0.2", "ends with a line end\r\n", "10.0.0.2", "ends with a line end\r\n"},
      {nullptr, "from the operator", "Server", "from the operator\r\n"},
      {"", "", "Server", ""},
      {"an-author-name-longer-than-thirty-one-bytes", "x", "an-author-name-longer-than-thir", "x\r\n"},
  };
  uint64_t before = chat::Newest();
  for (const Case& c : cases) chat::Add(c.author, c.text);
  std::vector<chat::chatmsg> got = chat::Since(before);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].author, cases[i].author_kept) << i;
    EXPECT_EQ(got[i].text, cases[i].text_kept) << i;
    EXPECT_EQ(got[i].seq, before + i + 1);
    EXPECT_NE(got[i].time, 0u);
  }
}

TEST_F(ChatList, KeepsTheNewestWithinTheLimitAndReadersFindWhatIsNew) {
  chat::SetLimit(3);
  uint64_t first = chat::Add("a", "1");
  for (int i = 2; i <= 5; ++i) chat::Add("a", std::to_string(i));
  std::vector<chat::chatmsg> all = chat::Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.front().text, "3\r\n");
  // Five messages were added, so the last one has first + 4, although the first two are already
  // gone.
  EXPECT_EQ(all.back().seq, first + 4);
  // A reader that had seen message 2 gets 3..5; one that has seen everything gets nothing.
  EXPECT_EQ(chat::Since(first + 1).size(), 3u);
  EXPECT_TRUE(chat::Since(chat::Newest()).empty());
}

TEST_F(ChatList, TwoThreadsAddAtOnceWithoutLosingAMessage) {
  chat::SetLimit(10000);
  uint64_t before = chat::Newest();
  auto writer = [](const char* who) {
    for (int i = 0; i < 500; ++i) chat::Add(who, "m");
  };
  std::thread web(writer, "web"), console(writer, nullptr);
  web.join();
  console.join();
  std::vector<chat::chatmsg> got = chat::Since(before);
  // The raised limit leaves room for all 2 * 500 messages, so a smaller count would mean a lost
  // one.
  ASSERT_EQ(got.size(), 1000u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].seq, got[i - 1].seq + 1);
}

}  // namespace
