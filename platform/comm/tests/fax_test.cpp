// Fax links: the page into the spool folder, or to a configured fax command started without a
// shell, with "REMOTEID" naming where it went.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/comm/tests/message_fixture.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

namespace {

using namespace comm_test;
using testing_support::ReadFile;
using testing_support::TempHome;

// Sends pages over a fax link on COM:3 and then looks at what is left in the Spool folder of a
// temporary home. SendMessage opens and closes a link for each page, so the file numbering has to
// carry on from one link to the next. With no Command in the key store the page stays in the
// spool; with one, the page file is handed to that program and leaves the spool only if the
// program succeeds. The TempHome must come first in each test, since every path checked lies under
// it.
const char* kFaxLink = "SFF/FAX,localid='ZUL Alarm Manager',resolution=fine/ATMODEM:T5551234/ASYNC/COM:3/SPEED:19200";

// Sorted because readdir promises no order, so lists can be compared whole. Names starting with a
// dot are skipped, and a folder that cannot be opened gives an empty list, just as an empty one
// does.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Fax, PagesGoIntoTheSpoolFolderOneFileEach) {
  TempHome home;
  for (const char* page : {"  #00001   first page\n", "  #00002   second page\n"}) {
    MessageResult r = SendMessage(kFaxLink, page);
    ASSERT_GT(r.open, 0) << r.error_text;
    EXPECT_FALSE(r.error) << r.error_text;
    EXPECT_TRUE(r.disconnected);
  }
  auto files = Files(home.File("Spool"));
  ASSERT_EQ(files, (std::vector<std::string>{"fax_00001_5551234.txt", "fax_00002_5551234.txt"}));
  EXPECT_EQ(ReadFile(home.File("Spool/fax_00002_5551234.txt")), "  #00002   second page\n");
}

TEST(Fax, AConfiguredCommandGetsTheNumberAndThePage) {
  TempHome home;
  std::string out = home.File("command.out");
  // The space in the script's name makes the quotes around it in Command necessary. The script
  // writes each argument followed by '|', appends the page file named by its third argument, and
  // ends with 0 only if the second is 5551234.
  std::string script = home.File("fake sendfax");
  testing_support::WriteFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$FAX_OUT\"\ncat \"$3\" >> \"$FAX_OUT\"\n"
                                     "[ \"$2\" = 5551234 ]\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("FAX_OUT", out.c_str(), 1);
  vos::KeyStore store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set("SOFTWARE\\Volmora\\Fax", "Command", vos::RegValue::Text("\"" + script + "\" -d %n %f")));
  MessageResult r = SendMessage(kFaxLink, "page; $(touch " + home.File("ran") + ")\n");
  EXPECT_FALSE(r.error) << r.error_text;
  ASSERT_EQ(r.nonstd.size(), 1u);
  EXPECT_EQ(r.nonstd[0], "REMOTEID=" + script + ":5551234");
  std::string got = ReadFile(out);
  EXPECT_EQ(got.substr(0, got.find('|')), "-d");
  // The page carries no "#00001" of its own, yet its file is still numbered 00001.
  EXPECT_NE(got.find("|5551234|" + home.Path() + "/Spool/fax_00001_5551234.txt|page; $(touch"), std::string::npos) << got;
  EXPECT_TRUE(Files(home.File("Spool")).empty());  // handed over
  EXPECT_NE(::access(home.File("ran").c_str(), F_OK), 0);  // the command has ended: nothing ran

  // A command that fails leaves the page in the spool and raises the error event.
  ASSERT_TRUE(store.Set("SOFTWARE\\Volmora\\Fax", "Command", vos::RegValue::Text("\"" + script + "\" -d 999 %f")));
  // With 999 as its second argument the script's closing comparison fails, so it ends with 1, the
  // status the error text must name.
  r = SendMessage(kFaxLink, "second\n");
  EXPECT_TRUE(r.error);
  EXPECT_NE(r.error_text.find("ends with 1"), std::string::npos) << r.error_text;
  EXPECT_EQ(Files(home.File("Spool")).size(), 1u);
  ::unsetenv("FAX_OUT");
}

}  // namespace
