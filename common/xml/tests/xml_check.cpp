// xmllint as a child process, and saved texts.
#include "common/xml/tests/xml_check.h"

#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

::testing::AssertionResult LintsClean(const std::string& path) {
  // With --noout xmllint prints only its messages, and its exit status tells whether the file
  // parsed.
  auto result = testing_support::RunProgram({"/usr/bin/xmllint", "--noout", path});
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xmllint " << path << ": status " << result.status << "\n"
                                       << result.err;
}

::testing::AssertionResult TextLintsClean(const std::string& bytes) {
  std::string dir = testing_support::MakeTempFolder("lint");
  testing_support::WriteFile(dir + "/doc.xml", bytes);
  auto result = LintsClean(dir + "/doc.xml");
  testing_support::RemoveTree(dir);
  // The document's text is appended so that a failure shows what was refused; the folder is
  // already gone by then.
  return result << "\n" << bytes;
}

std::string SavedText(zulxml& doc) {
  mem m;
  MemInit(&m);
  EXPECT_EQ(doc.Save2File(&m), 1);
  // Detaches the document from `m`, which is local and freed below.
  doc.Save2File(static_cast<const char*>(nullptr));
  // The bytes are copied out by length before MemFree releases them.
  std::string text(MemPtr(&m), MemLen(&m));
  MemFree(&m);
  return text;
}
