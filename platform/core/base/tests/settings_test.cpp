// Settings through RgGet: defaults of an installation, typed values, writes, sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::TempHome;
using testing_support::WriteFile;
using vos::RegValue;

namespace {

// Checks the settings store through RgGet and the helpers built on it. Get fills a buffer with a
// preset and lets RgGet overwrite it, so a result equal to the preset shows that nothing was read.
// The tests write with RgGet and size -1, or put typed values straight into the installation's key
// store, and then read them back by name. The translation tests also place a table file in the
// temporary home, which must exist before ML is first used.
std::string Get(const char* name, const char* preset = "preset") {
  char buf[512];
  std::strcpy(buf, preset);
  RgGet(name, buf, sizeof buf);
  return buf;
}

TEST(RgGet, FolderSettingsDefaultToTheInstallation) {
  TempHome home;
  EXPECT_EQ(Get("DataPath"), home.Path());
  EXPECT_EQ(Get("PattPath"), home.Path() + "/Patterns");
  EXPECT_EQ(Get("webroot"), home.Path() + "/WebRoot");
  char buf[8] = "keep";
  EXPECT_EQ(RgGet("Dependencies", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "keep");  // absent: the caller's preset stays
}

TEST(RgGet, WritesTextsAndReadsTypedValues) {
  TempHome home;
  // An array and not a literal, because RgGet takes a writable buffer for both directions.
  char data[] = "C:\\Volmora\\";
  ASSERT_EQ(RgGet("DataPath", data, -1), 1);
  EXPECT_EQ(Get("DataPath"), "C:\\Volmora\\");   // stored as written
  EXPECT_EQ(vcore::DataPath(), "C:/Volmora");      // the core's own use turns it to a folder
  // The default of PattPath is derived from the stored DataPath after its slashes are turned, not
  // from the text as written.
  EXPECT_EQ(Get("PattPath"), "C:/Volmora/Patterns");

  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "UseZUL", RegValue::Dword(7)));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Dependencies", RegValue::Multi({"a", "bc"})));
  int32_t n = 0;
  EXPECT_EQ(RgGet("UseZUL", &n, sizeof n), 1);
  EXPECT_EQ(n, 7);
  char list[16];
  std::memset(list, 'x', sizeof list);
  EXPECT_EQ(RgGet("Dependencies", list, sizeof list), 1);
  // The list is flattened with a NUL after each item and one more at the end: 2 + 3 + 1 = 6 bytes.
  // The explicit lengths are needed because a comparison of C strings would stop after "a".
  EXPECT_EQ(std::string(list, 6), std::string("a\0bc\0\0", 6));
}

TEST(RgGet, AValueTooLongForTheBufferIsNotCut) {
  TempHome home;
  char value[] = "/a/rather/long/folder";
  ASSERT_EQ(RgGet("WebRoot", value, -1), 1);
  char small[8] = "preset";
  // The folder has 21 characters and needs 22 bytes with its NUL, so a buffer of 8 leaves the
  // preset untouched.
  EXPECT_EQ(RgGet("WebRoot", small, sizeof small), 0);
  EXPECT_STREQ(small, "preset");
  char list[4];
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "L", RegValue::Multi({"abc"})));
  EXPECT_EQ(RgGet("L", list, sizeof list), 0);  // "abc\0\0" needs 5 bytes
  int32_t n;
  // With size 0 only the return value may be looked at, as n is not initialised.
  EXPECT_EQ(RgGet("DataPath", &n, 0), 0);
}

TEST(Translation, ReturnsTheTextWithoutATable) {
  TempHome home;
  const char* text = "Ошибка";
  // This compares pointers: without an entry ML hands back the caller's own text, not a copy.
  EXPECT_EQ(ML(text), text);
  EXPECT_EQ(ML(nullptr), nullptr);
}

// Translated texts are filled, never used as a printf format: a translation holding conversions
// that read memory or write through an argument shows them as they stand.
TEST(Translation, TranslatedTextsAreFilledNotFormatted) {
  TempHome home;
  // ML loads its table once in a process, on first use, so the file has to be written before that
  // call.
  WriteFile(home.File("Settings/translation.txt"), "Запуск %s\t%s%n%s\nГотово %d%%\tDone %d%% %x\n");
  // The translation is "%s%n%s": the single value fills the first place, %n stays as text, and the
  // second %s vanishes because no value is left.
  EXPECT_EQ(FillText(ML("Запуск %s"), {"отчёт"}), "отчёт%n");
  EXPECT_EQ(FillText(ML("Готово %d%%"), {"7"}), "Done 7% %x");
  struct { const char* format; std::initializer_list<std::string_view> values; const char* text; } cases[] = {
      {"%s : R%dC%d %u%% %s", {"Лист1", "3", "2", "7"}, "Лист1 : R3C2 7% "},
      {"%n %x %", {"a"}, "%n %x %"},
      {"%s%n%s%p", {}, "%n%p"},
      {"%", {"a"}, "%"},
      {"без мест", {"a", "b"}, "без мест"},
  };
  for (const auto& c : cases) EXPECT_EQ(FillText(c.format, c.values), c.text) << c.format;
}

TEST(ListenSocket, TheSettingNamesTheAddressAndStarOrNothingMeansEvery) {
  TempHome home;
  auto store = vos::InstallationKeyStore();
  EXPECT_EQ(vcore::ListenSocket("Test.Listen", "127.0.0.1"), "*127.0.0.1");  // absent: the fallback
  EXPECT_EQ(vcore::ListenSocket("Test.Listen", ""), "*");
  EXPECT_EQ(vcore::ListenSocket("Test.Listen", "*"), "*");
  const struct {
    const char* stored;
    const char* socket;
  } cases[] = {{"*", "*"}, {"", "*"}, {"127.0.0.1", "*127.0.0.1"}, {"192.0.2.7", "*192.0.2.7"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Test.Listen", RegValue::Text(c.stored)));
    // The name is found in lower case too. A stored empty text gives "*" although the fallback
    // names an address, so empty is not the same as absent.
    EXPECT_EQ(vcore::ListenSocket("test.listen", "127.0.0.1"), c.socket) << c.stored;
  }
  // A number is no address: the fallback holds.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Test.Listen", RegValue::Dword(1)));
  EXPECT_EQ(vcore::ListenSocket("Test.Listen", ""), "*");
}

}  // namespace
