// Saving XML documents: files and memory buffers as sources and targets, the automatic save,
// encodings, and saves that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/tests/xml_check.h"
#include "common/xml/zulxml.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

// Checks what ends up in a file or a memory buffer when a document is saved by a call or by its
// destructor. The tests with files work in a temporary folder that the fixture makes and removes,
// and compare the bytes on disk. A document writes back to its source or, when made without one,
// to the target given to Save2File. A change sets the modified mark and a successful save clears
// it; the destructor goes by that mark, so inner blocks end a document before its output is read.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The length decides where the text ends, so no terminator is needed; a mem without data gives an
// empty string.
std::string MemText(const mem& m) { return std::string(m.data != nullptr ? m.data : "", m.length); }

// Sorted because a directory is listed in no particular order and the callers compare whole lists.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ZulxmlSave : public ::testing::Test {
 protected:
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Made anew for each test, since the framework constructs a new fixture object for each one.
  std::string dir_ = MakeTempFolder("zulxml");
};

TEST_F(ZulxmlSave, AMissingFileIsCreatedOnTheFirstSave) {
  std::string path = Path("new.xml");
  zulxml doc(path.c_str());
  EXPECT_EQ(zulxml::Children(doc.Root()), nullptr);
  EXPECT_FALSE(fs::exists(path));
  xmlNodePtr query = doc.NodeCreate(doc.Root(), "query", 0);
  doc.NodeCreate(query, "select", 0);
  EXPECT_EQ(doc.Save(), 1);
  EXPECT_EQ(doc.Modified(), 0u);
  EXPECT_EQ(
      ReadFile(path),
      std::string(kDecl) + "<volmoraxml>\n  <query>\n    <select/>\n  </query>\n</volmoraxml>\n");
  EXPECT_TRUE(LintsClean(path));
  EXPECT_EQ(Files(dir_), std::vector<std::string>{"new.xml"});  // no temporary file left
}

TEST_F(ZulxmlSave, AnEmptyFileGivesANewDocument) {
  std::string path = Path("empty.xml");
  WriteFile(path, "");
  zulxml doc(path.c_str());
  EXPECT_EQ(zulxml::Children(doc.Root()), nullptr);
  EXPECT_EQ(doc.Save(), 1);
  EXPECT_EQ(ReadFile(path), std::string(kDecl) + "<volmoraxml/>\n");
}

TEST_F(ZulxmlSave, AFileWithAForeignRootIsSavedEmpty) {
  std::string path = Path("foreign.xml");
  WriteFile(path, "<?xml version=\"1.0\"?>\n<settings><item a=\"1\"/></settings>\n");
  {
    zulxml doc(path.c_str());
    EXPECT_EQ(zulxml::Children(doc.Root()), nullptr);
  }
  EXPECT_NE(ReadFile(path).find("<settings>"), std::string::npos);  // unchanged: nothing changed
  zulxml doc(path.c_str());
  // Save without a delay writes even an unmodified document, so this call replaces the foreign
  // content that the destructor above left alone.
  EXPECT_EQ(doc.Save(), 1);
  EXPECT_EQ(ReadFile(path), std::string(kDecl) + "<volmoraxml/>\n");
  EXPECT_TRUE(LintsClean(path));
}

TEST_F(ZulxmlSave, AFileThatIsNoDocumentThrows) {
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {{"text.xml", "plain text"}, {"cut.xml", "<?xml version=\"1.0\"?><volmoraxml><a>"}};
  for (const auto& c : cases) {
    WriteFile(Path(c.name), c.bytes);
    bool thrown = false;
    try {
      zulxml doc(Path(c.name).c_str());
    } catch (const XmlError& e) {
      thrown = true;
      EXPECT_STRNE(e.what(), "") << c.name;
    }
    EXPECT_TRUE(thrown) << c.name;
    EXPECT_EQ(ReadFile(Path(c.name)), c.bytes);  // left as it was
  }
  fs::create_directory(Path("folder.xml"));
  // The path exists but is a folder, so it must not be taken for a missing file that the first
  // save would create.
  EXPECT_THROW(zulxml doc(Path("folder.xml").c_str()), XmlError);
}

TEST_F(ZulxmlSave, ATextSourceIsNeverSaved) {
  zulxml doc("<?xml version=\"1.0\"?><volmoraxml/>");
  doc.SetPropA(doc.Root(), "a", "1");
  // Result 0 means there was nowhere to save to, as opposed to -1 for a save that failed; the
  // modified mark therefore stays set.
  EXPECT_EQ(doc.Save(), 0);
  EXPECT_NE(doc.Modified(), 0u);
}

TEST_F(ZulxmlSave, AMemSavedTwiceHoldsTwoSerialisations) {
  for (bool as_target : {false, true}) {
    mem m;
    MemInit(&m);
    {
      // The mem is the document's source, or the target it is saved to.
      zulxml doc = as_target ? zulxml() : zulxml(&m);
      doc.SetPropA(doc.Root(), "serverto", "Сервер");
      EXPECT_EQ(as_target ? doc.Save2File(FileOrMem(&m)) : doc.Save(), 1);
      // Needs no argument in either round: after Save2File the document goes on saving to that
      // mem. A save appends to a mem, so the text is there twice, and the destructor adds no third
      // copy because the mark is already clear.
      EXPECT_EQ(doc.Save(), 1);
    }
    std::string one = std::string(kDecl) + "<volmoraxml serverto=\"Сервер\"/>\n";
    EXPECT_EQ(MemText(m), one + one);
    EXPECT_TRUE(TextLintsClean(one));
    MemFree(&m);
  }
}

// A file name that begins like a buffer's marker is a file name, whichever call takes it.
TEST_F(ZulxmlSave, ANameLikeABufferMarkerIsAFile) {
  const std::string path = Path("@@@@AAAAAAAAAAAAAAAAAAAAAAAA");
  {
    zulxml doc(path.c_str());
    doc.SetPropA(doc.Root(), "a", "1");
    EXPECT_EQ(doc.Save(), 1);
  }
  EXPECT_NE(ReadFile(path).find("<volmoraxml a=\"1\"/>"), std::string::npos);
  zulxml doc;
  EXPECT_EQ(doc.Save2File(FileOrMem(path.c_str())), 1);
  // A save to a file replaces its text, where a mem would be appended to, so nothing of the first
  // document is left.
  EXPECT_EQ(ReadFile(path), std::string(kDecl) + "<volmoraxml/>\n");
}

TEST_F(ZulxmlSave, AMemSourceIsParsedAndAppendedTo) {
  mem m;
  MemInit(&m);
  std::string first = "<?xml version=\"1.0\"?><volmoraxml><query from=\"DAY2\"/></volmoraxml>";
  MemAdd(&m, first.data(), first.size());
  {
    zulxml doc(&m);
    xmlNodePtr query = zulxml::FindChild(doc.Root(), "query", 0);
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(doc.GetPropA(query, "from"), "DAY2");
    doc.SetPropA(query, "to", "CURRENT");
  }  // saved by the destructor
  // The save went behind the bytes that were parsed, so cutting off the length of the source
  // leaves just the new serialisation.
  std::string second = MemText(m).substr(first.size());
  // A mem receives the elements without added line breaks or indentation, while a file saved from
  // an equally compact source is indented.
  EXPECT_EQ(second, std::string(kDecl) +
                        "<volmoraxml><query from=\"DAY2\" to=\"CURRENT\"/></volmoraxml>\n");
  MemFree(&m);
}

TEST_F(ZulxmlSave, TheDestructorSavesOnlyAModifiedDocument) {
  std::string path = Path("auto.xml");
  WriteFile(path, "<?xml version=\"1.0\"?><volmoraxml><a/></volmoraxml>");
  { zulxml doc(path.c_str()); }
  EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\"?><volmoraxml><a/></volmoraxml>");
  {
    zulxml doc(path.c_str());
    doc.SetPropA(zulxml::FindChild(doc.Root(), "a", 0), "b", "c");
  }
  EXPECT_EQ(ReadFile(path), std::string(kDecl) + "<volmoraxml>\n  <a b=\"c\"/>\n</volmoraxml>\n");
  EXPECT_TRUE(LintsClean(path));
}

// Locals are destroyed in reverse order, so doc goes first and its half-made changes must be
// dropped. Then the destructor of Cleanup makes a second document while the same exception is
// still in flight, and that one must be saved. Asking just whether an exception is in flight would
// lose the second file; what differs is whether the exception began after the document was made.
TEST_F(ZulxmlSave, NothingIsSavedWhileAnExceptionUnwinds) {
  std::string path = Path("half.xml");
  std::string other = Path("made-while-unwinding.xml");
  WriteFile(path, "<?xml version=\"1.0\"?><volmoraxml><good/></volmoraxml>");
  // A document made and changed while an exception unwinds is a whole document of its own.
  struct Cleanup {
    std::string file;
    ~Cleanup() {
      zulxml doc(file.c_str());
      doc.NodeCreate(doc.Root(), "cleanup", 0);
    }
  };
  try {
    // Has to be declared before doc, so that its destructor runs after doc is gone but still
    // during the unwinding.
    Cleanup cleanup{other};
    zulxml doc(path.c_str());
    doc.NodeDelete(zulxml::FindChild(doc.Root(), "good", 0));
    doc.NodeCreate(doc.Root(), "half", 0);
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\"?><volmoraxml><good/></volmoraxml>");
  EXPECT_NE(ReadFile(other).find("<cleanup/>"), std::string::npos);
  EXPECT_TRUE(LintsClean(other));
}

TEST_F(ZulxmlSave, AFailedSaveLeavesTheFileAsItWas) {
  std::string path = Path("keep.xml");
  const std::string old_text = "<?xml version=\"1.0\"?><volmoraxml><old/></volmoraxml>";
  WriteFile(path, old_text);
  zulxml doc(path.c_str());
  doc.NodeCreate(doc.Root(), "new", 0);
  // The encoding name is unknown, so the save has to fail without having emptied or replaced the
  // existing file.
  EXPECT_EQ(doc.Save2File(path.c_str(), "no-such-encoding"), -1);
  EXPECT_EQ(ReadFile(path), old_text);
  // A failed save must not leave a partly written file beside the old one either.
  EXPECT_EQ(Files(dir_), std::vector<std::string>{"keep.xml"});
  EXPECT_NE(doc.Modified(), 0u);  // still to be saved
  EXPECT_NE(std::string(doc.ErrorText()).find("keep.xml"), std::string::npos) << doc.ErrorText();

  std::string nowhere = Path("missing-folder/doc.xml");
  EXPECT_EQ(doc.Save2File(nowhere.c_str(), "UTF-8"), -1);
  EXPECT_FALSE(fs::exists(nowhere));
  // The earlier failures do not spoil the document: the same content can still be saved once the
  // target and the encoding are good.
  EXPECT_EQ(doc.Save2File(path.c_str()), 1);
  EXPECT_NE(ReadFile(path).find("<new/>"), std::string::npos);
  EXPECT_TRUE(LintsClean(path));
}

TEST_F(ZulxmlSave, ASaveKeepsTheFilesPermissions) {
  std::string path = Path("mode.xml");
  WriteFile(path, "<?xml version=\"1.0\"?><volmoraxml/>");
  // A mode that differs from the usual 0644 for new files, so a save that put a new file in place
  // without copying the mode would show.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  zulxml doc(path.c_str());
  doc.SetPropA(doc.Root(), "a", 1);
  ASSERT_EQ(doc.Save(), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ZulxmlSave, SaveAfterADelayWaitsForTheChangeToAge) {
  std::string path = Path("delayed.xml");
  zulxml doc(path.c_str());
  EXPECT_EQ(doc.Save(0u), 1);  // unchanged: nothing to write
  EXPECT_FALSE(fs::exists(path));
  doc.SetPropA(doc.Root(), "a", 1);
  // The change is younger than 60000 ms, so nothing is written, yet the result is 1. A caller
  // cannot conclude from 1 that the file is up to date; Modified tells that.
  EXPECT_EQ(doc.Save(60000u), 1);
  EXPECT_FALSE(fs::exists(path));
  // Makes the change at least 20 ms old, well over the 5 ms asked for below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(doc.Save(5u), 1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(doc.Modified(), 0u);
}

TEST_F(ZulxmlSave, LongFileNamesAreKeptWhole) {
  // Grows by 26 characters a round until it has at least 300. The single names stay short, because
  // file systems commonly limit one name to 255 bytes while a whole path may be longer.
  std::string folder = dir_;
  while (folder.size() < 300) folder += "/a-rather-long-folder-name";
  fs::create_directories(folder);
  std::string path = folder + "/doc.xml";
  {
    zulxml doc(path.c_str());
    doc.SetPropA(doc.Root(), "a", 1);
  }
  EXPECT_TRUE(LintsClean(path));
  zulxml back(path.c_str());
  EXPECT_STREQ(back.GetPropA(back.Root(), "a"), "1");
}

// A CP1251 document with Cyrillic texts: read, saved in UTF-8 and in windows-1251, read again.
TEST_F(ZulxmlSave, ACp1251DocumentRoundTrips) {
  // The literal is split before the 1 because a hex escape takes in as many hex digits as follow;
  // joined, "\xb91" would be read as one character.
  const std::string serial_cp1251 =
      "\xd1\xf7\xb8\xf2\xf7\xe8\xea \xb9"
      "1";                                                         // "Счётчик №1"
  const std::string name_cp1251 = "\xc2\xe2\xee\xe4 10 \xea\xc2";  // "Ввод 10 кВ"
  std::string source = Path("cp1251.xml");
  WriteFile(source,
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<volmoraxml><data><select>"
            "<device serialnumb=\"" +
                serial_cp1251 + "\">" + name_cp1251 + "</device></select></data></volmoraxml>\n");
  ASSERT_TRUE(LintsClean(source));

  // Run on the source and on both saved files, so the three encodings on disk must give the same
  // texts in memory. A failed ASSERT in here leaves just the lambda, not the test.
  auto check = [&](const std::string& path) {
    zulxml doc(path.c_str());
    xmlNodePtr device = zulxml::FindChild(doc.Root(), "device", kXmlDeep);
    ASSERT_NE(device, nullptr) << path;
    EXPECT_STREQ(doc.GetPropA(device, "serialnumb"), "Счётчик №1") << path;
    char* content = zulxml::GetContent(device);
    EXPECT_STREQ(content, "Ввод 10 кВ") << path;
    // GetContent hands out a copy that the caller has to release with xmlFree.
    xmlFree(content);
    // The value is passed as CP1251 bytes although the document holds UTF-8, so the lookup must
    // convert it before comparing.
    EXPECT_EQ(doc.FindChildByKey(zulxml::FindChild(doc.Root(), "select", kXmlDeep), "device",
                                 "serialnumb", serial_cp1251.c_str()),
              device);
  };
  check(source);

  std::string utf8 = Path("utf8.xml"), cp = Path("back-to-cp1251.xml");
  {
    zulxml doc(source.c_str());
    // Without an encoding argument the target is UTF-8, even though the source was declared as
    // windows-1251.
    ASSERT_EQ(doc.Save2File(utf8.c_str()), 1);
    ASSERT_EQ(doc.Save2File(cp.c_str(), "windows-1251"), 1);
  }
  std::string utf8_bytes = ReadFile(utf8), cp_bytes = ReadFile(cp);
  // rfind with position 0 looks at the start alone, which makes this a test of how the file
  // begins.
  EXPECT_EQ(utf8_bytes.rfind(kDecl, 0), 0u);
  EXPECT_NE(utf8_bytes.find("Счётчик №1"), std::string::npos);
  EXPECT_EQ(cp_bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n", 0), 0u);
  EXPECT_NE(cp_bytes.find(serial_cp1251), std::string::npos);
  EXPECT_NE(cp_bytes.find(name_cp1251), std::string::npos);
  for (const std::string& path : {utf8, cp}) {
    EXPECT_TRUE(LintsClean(path));
    check(path);
  }

  // A mem saved in windows-1251 holds the same bytes.
  mem m;
  MemInit(&m);
  {
    zulxml doc(source.c_str());
    ASSERT_EQ(doc.Save2File(&m, "windows-1251"), 1);
  }
  EXPECT_NE(MemText(m).find(serial_cp1251), std::string::npos);
  EXPECT_TRUE(TextLintsClean(MemText(m)));
  MemFree(&m);
}

}  // namespace
