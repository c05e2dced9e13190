// Thread names are cut to the system's 15 bytes without breaking a character, and reach the
// system's view of the thread.
#include "platform/os/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace {

TEST(ThreadName, IsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"DISP", "DISP"},
      {"exactly15-bytes", "exactly15-bytes"},
      {"a name longer than fifteen", "a name longer t"},
      // Two-byte letters: 7 fit in 14 bytes, the 8th would end at byte 16.
      {"ПриёмникДанных", "Приёмни"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vos::ThreadName(c.given), c.kept) << c.given;
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  std::thread([&] {
    ASSERT_TRUE(vos::NameThisThread("TaskWithALongName"));
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "TaskWithALongNa");
}

}  // namespace
