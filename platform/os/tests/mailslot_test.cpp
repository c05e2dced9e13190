// Mailslots: one datagram per message in order, silence without a reader, names that are no
// path component refused.
#include "platform/os/mailslot.h"

#include <gtest/gtest.h>

#include "platform/os/installation.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// Runs writers and readers in one process over a temporary installation. XDG_RUNTIME_DIR is
// cleared before each test, so slots fall under the run folder unless a test sets the variable
// itself. A reader has to exist before the write, since a message without one is dropped.
class Mailslot : public testing::Test {
 protected:
  void SetUp() override { unsetenv("XDG_RUNTIME_DIR"); }
  testing_support::TempHome home_;
};

TEST_F(Mailslot, MessagesArriveWholeAndInOrder) {
  vos::MailslotReader reader("rep");
  ASSERT_TRUE(reader.Ok()) << reader.Error();
  EXPECT_EQ(reader.Path(), vos::RunFolder() + "/mailslot/rep");
  // The explicit length 6 keeps the trailing NUL in the message; built from the plain literal, the
  // string would stop at 5 bytes.
  const std::string with_nul("first\0", 6);
  EXPECT_TRUE(vos::MailslotWrite("rep", with_nul));
  EXPECT_TRUE(vos::MailslotWrite("rep", "второе"));
  EXPECT_EQ(reader.Read(60s), with_nul);
  EXPECT_EQ(reader.Read(60s), "второе");
  // A zero wait that finds nothing shows that two writes made exactly two messages.
  EXPECT_EQ(reader.Read(0ms), std::nullopt);
}

TEST_F(Mailslot, WritingWithoutReaderIsSilent) {
  EXPECT_FALSE(vos::MailslotWrite("nobody", "line"));
  {
    // The block ends the reader before the next write, so a name once served must behave like one
    // never served.
    vos::MailslotReader gone("gone");
    ASSERT_TRUE(gone.Ok());
  }
  EXPECT_FALSE(vos::MailslotWrite("gone", "line"));
}

TEST_F(Mailslot, NamesThatAreNoPathComponentAreRefused) {
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
                                std::string_view("../x"), std::string_view("a\0b", 3)}) {
    EXPECT_EQ(vos::MailslotPath(name), "") << name;
    EXPECT_FALSE(vos::MailslotReader(name).Ok()) << name;
    EXPECT_FALSE(vos::MailslotWrite(name, "x")) << name;
  }
  // A Linux socket address holds 108 bytes of path, so 200 characters cannot fit under any folder.
  EXPECT_EQ(vos::MailslotPath(std::string(200, 'x')), "") << "longer than a socket address";
}

TEST_F(Mailslot, TheUsersRuntimeFolderIsPreferred) {
  setenv("XDG_RUNTIME_DIR", home_.Path().c_str(), 1);
  EXPECT_EQ(vos::MailslotPath("rep"), home_.Path() + "/volmora/mailslot/rep");
  vos::MailslotReader reader("rep");
  ASSERT_TRUE(reader.Ok()) << reader.Error();
  EXPECT_TRUE(vos::MailslotWrite("rep", "x"));
  EXPECT_EQ(reader.Read(60s), "x");
  // An ASSERT that fails above skips this line; SetUp then clears the variable for the next test.
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
