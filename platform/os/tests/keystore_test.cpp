// The key store: typed values, case-insensitive names, damaged files and writers in parallel.
#include "platform/os/keystore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_home.h"

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;
using vos::KeyStore;
using vos::RegValue;

namespace {

// Exercises the store against a real file in a temporary installation. A TempHome comes first in
// each test, because InstallationKeyStore takes its file from that folder. Results are checked
// through the same store, through a second one opened on the file, or by comparing the raw text,
// so both the behaviour in memory and the written format are covered.
TEST(KeyStore, StoresTypedValuesAndReadsThemBack) {
  TempHome home;
  KeyStore store = vos::InstallationKeyStore();
  EXPECT_EQ(store.File(), home.File("Settings/registry.ini"));
  EXPECT_FALSE(store.Get("K", "x"));  // nothing stored yet: an empty store

  // Line breaks, a tab, a backslash and an equals sign would all break a line-based
  // "name=type:value" file if written unescaped.
  const std::string awkward = "line1\nline2\ttab \\ back=equals\r";
  ASSERT_TRUE(store.Set("SOFTWARE\\Volmora", "DataPath", RegValue::Text("/data/v")));
  ASSERT_TRUE(store.Set("SOFTWARE\\Volmora", "Odd=Name", RegValue::Text(awkward)));
  ASSERT_TRUE(store.Set("A\\B", "Start", RegValue::Dword(0xFFFFFFFFu)));
  // The empty middle item must survive as an item of its own and not end the list.
  ASSERT_TRUE(store.Set("A\\B", "Deps", RegValue::Multi({"a.service", "", "b"})));

  KeyStore again(home.File("Settings/registry.ini"));  // another reader sees the file
  EXPECT_EQ(again.Get("software\\VOLMORA", "datapath")->text, "/data/v");
  EXPECT_EQ(again.Get("SOFTWARE\\Volmora", "Odd=Name")->text, awkward);
  EXPECT_EQ(again.Get("A\\B", "START")->dword, 0xFFFFFFFFu);
  EXPECT_EQ(again.Get("A\\B", "Deps")->items, (std::vector<std::string>{"a.service", "", "b"}));
  // Names come back in the order they were stored and in their first spelling, although the key is
  // asked for in lower case.
  EXPECT_EQ(again.ValueNames("a\\b"), (std::vector<std::string>{"Start", "Deps"}));

  ASSERT_TRUE(store.Set("A\\B", "start", RegValue::Dword(5)));  // replaces, keeps the spelling
  EXPECT_EQ(store.Get("A\\B", "Start")->dword, 5u);
  EXPECT_EQ(store.ValueNames("A\\B").size(), 2u);
}

TEST(KeyStore, DeletesValuesAndKeysWithTheirSubkeys) {
  TempHome home;
  KeyStore store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set("S\\P", "v", RegValue::Dword(1)));
  ASSERT_TRUE(store.Set("S\\P\\Sub", "v", RegValue::Dword(2)));
  ASSERT_TRUE(store.Set("S\\Post", "v", RegValue::Dword(3)));
  ASSERT_TRUE(store.CreateKey("Empty"));
  EXPECT_TRUE(store.KeyExists("empty"));
  // Removing the last value must leave the key itself in place, unlike DeleteKey below.
  ASSERT_TRUE(store.DeleteValue("S\\P", "V"));
  EXPECT_FALSE(store.Get("S\\P", "v"));
  EXPECT_TRUE(store.KeyExists("S\\P"));
  ASSERT_TRUE(store.DeleteKey("s\\p"));
  EXPECT_FALSE(store.KeyExists("S\\P"));
  EXPECT_FALSE(store.KeyExists("S\\P\\Sub"));
  EXPECT_TRUE(store.KeyExists("S\\Post"));  // a sibling with the same prefix stays
  // A ']' would end the "[key]" header line early, so such a name is refused.
  EXPECT_FALSE(store.CreateKey("bad]key"));
}

TEST(KeyStore, RefusesADamagedFileAndLeavesItAlone) {
  TempHome home;
  // In order: a non-digit in a number, an unknown type, a value before any key, an unclosed
  // header, a line without '=', an unknown escape, and 2^32, one more than a dword holds.
  const std::string damaged[] = {
      "[K]\nv=dword:12x\n", "[K]\nv=weird:1\n", "v=sz:outside\n", "[K\n", "[K]\nnoequals\n",
      "[K]\nv=sz:bad\\q\n", "[K]\nv=dword:4294967296\n",
  };
  for (const auto& text : damaged) {
    WriteFile(home.File("Settings/registry.ini"), text);
    KeyStore store = vos::InstallationKeyStore();
    EXPECT_FALSE(store.Get("K", "v")) << text;
    EXPECT_NE(store.LastError().find("line"), std::string::npos) << text;
    // Writing must fail as well, since replacing the file would drop the text that could not be
    // read.
    EXPECT_FALSE(store.Set("K", "w", RegValue::Dword(1))) << text;
    EXPECT_EQ(ReadFile(home.File("Settings/registry.ini")), text);  // nothing lost
  }
  // Comments, blank lines, CRLF endings and hexadecimal numbers are valid input: 0x10 reads as 16.
  WriteFile(home.File("Settings/registry.ini"), "; comment\r\n\r\n[K]\r\nv=dword:0x10\r\n");
  EXPECT_EQ(vos::InstallationKeyStore().Get("K", "v")->dword, 16u);
}

TEST(KeyStore, ParallelWritersFromSeveralProcessesLoseNothing) {
  TempHome home;
  constexpr int kProcesses = 4, kWrites = 25;
  for (int p = 0; p < kProcesses; ++p) {
    // The four children write different keys into one file, so an update overwritten by another
    // process shows up below as a key with fewer than 25 names.
    if (fork() == 0) {
      KeyStore store = vos::InstallationKeyStore();
      bool ok = true;
      for (int i = 0; i < kWrites; ++i) {
        ok &= store.Set("P" + std::to_string(p), "v" + std::to_string(i), RegValue::Dword(i));
      }
      // _exit skips destructors and exit handlers, so the child does not tear down the parent's
      // TempHome or test run; the status carries its result, as a failed expectation in the child
      // would not reach the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    // Children are reaped in whatever order they end; the loop count matches the number forked.
    wait(&status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  KeyStore store = vos::InstallationKeyStore();
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(store.ValueNames("P" + std::to_string(p)).size(), static_cast<size_t>(kWrites));
  }
}

}  // namespace
