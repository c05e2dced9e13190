// The SAX reader base: events in document order, messages, exceptions of a handler, and no
// entity loaded from outside; each through libxml2's SAX1 interface and through its SAX2 one,
// whose events must come out the same.
#include "common/xml/saxxml.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::MakeTempFolder;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

// Null becomes an empty string, since libxml2 passes null for a text that is absent, such as the
// data of a processing instruction that has none.
std::string Str(const xmlChar* text) {
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Writes every event it gets as one line.
class Recorder : public saxxml {
 public:
  // UseSax2 is protected, so only a derived class can choose the interface. It has to be called
  // before StartParser, which picks the handler table by that flag.
  explicit Recorder(bool sax2) {
    if (sax2) UseSax2();
  }
  std::vector<std::string> events;
  // Empty means that nothing throws, as no element has an empty name.
  std::string throw_at;  // an element name whose start throws

  void startDocument() override { events.push_back("startDocument"); }
  void endDocument() override { events.push_back("endDocument"); }
  void startElement(const xmlChar* name, const xmlChar** atts) override {
    std::string line = "start " + Str(name);
    // `atts` is null for an element without attributes; otherwise a null name ends the pairs.
    for (const xmlChar** a = atts; a != nullptr && *a != nullptr; a += 2) {
      line += " " + Str(a[0]) + "=" + Str(a[1]);
    }
    events.push_back(line);
    // The event is recorded before the throw, so the element that stops the parser is the last one
    // in the list.
    if (Str(name) == throw_at) throw std::runtime_error("stop at " + throw_at);
  }
  void endElement(const xmlChar* name) override { events.push_back("end " + Str(name)); }
  void characters(const xmlChar* ch, int len) override {
    // `ch` points into the parser's buffer and has no terminating NUL; only `len` bounds it.
    events.push_back("text " + std::string(reinterpret_cast<const char*>(ch), len));
  }
  void cdataBlock(const xmlChar* value, int len) override {
    events.push_back("cdata " + std::string(reinterpret_cast<const char*>(value), len));
  }
  void comment(const xmlChar* value) override { events.push_back("comment " + Str(value)); }
  void processingInstruction(const xmlChar* target, const xmlChar* data) override {
    events.push_back("pi " + Str(target) + " " + Str(data));
  }
  void warning(const char* message) override {
    events.push_back("warning " + std::string(message));
  }
  // Messages go into the same list as events, so comparing the whole list also proves that a good
  // document raised none.
  void error(const char* message) override { events.push_back("error " + std::string(message)); }
  void fatalError(const char* message) override {
    events.push_back("fatal " + std::string(message));
  }
};

// The parameter picks the interface: false for SAX1, true for SAX2. GoogleTest builds a new
// fixture for each test, so each has its own folder, and TearDown removes it even after a failed
// ASSERT.
class Saxxml : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { RemoveTree(dir_); }
  std::string Write(const std::string& text) {
    std::string path = dir_ + "/doc" + std::to_string(++n_) + ".xml";
    WriteFile(path, text);
    return path;
  }
  std::string dir_ = MakeTempFolder("saxxml");
  int n_ = 0;
};

TEST_P(Saxxml, CallsOneOperationPerEventInOrder) {
  Recorder r(GetParam());
  // Byte D1 is the Cyrillic letter С in windows-1251, and operations receive UTF-8 whatever the
  // document's encoding is. The predefined entity is reported on its own, so "x&amp;y" makes three
  // text events.
  std::string path = Write(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><volmoraxml a=\"1\"><!--note-->"
      "<p t=\"20120315\" v=\"\xd1\"/><?job run?>x&amp;y<![CDATA[<raw>]]></volmoraxml>");
  EXPECT_EQ(r.StartParser(path.c_str()), 0);
  std::vector<std::string> want = {
      "startDocument", "start volmoraxml a=1", "comment note",   "start p t=20120315 v=С",
      "end p",         "pi job run",           "text x",         "text &",
      "text y",        "cdata <raw>",          "end volmoraxml", "endDocument"};
  EXPECT_EQ(r.events, want);
}

TEST_P(Saxxml, AttributesArriveAsWritten) {
  Recorder r(GetParam());
  // The value mixes predefined entities with a decimal and a hexadecimal character reference:
  // &#38; gives "&" and &#x41; gives "A". Without replaceEntities in Run, an ampersand would
  // arrive as "&#38;".
  std::string path = Write("<a k=\"x&amp;y &lt;&#38;&#x41;&quot;\"/>");
  EXPECT_EQ(r.StartParser(path.c_str()), 0);
  // Guards the index below; event 0 is startDocument.
  ASSERT_GE(r.events.size(), 2u);
  EXPECT_EQ(r.events[1], "start a k=x&y <&A\"");
  Recorder from_memory(GetParam());
  std::string text = "<a k=\"1&amp;2\">&amp;</a>";
  // The memory path swaps the handler inside a ready-made context instead of passing it at
  // creation, so it needs its own check that events reach the object.
  EXPECT_EQ(from_memory.StartParserBuffer(text.data(), text.size()), 0);
  std::vector<std::string> want = {"startDocument", "start a k=1&2", "text &", "end a", "endDocument"};
  EXPECT_EQ(from_memory.events, want);
}

TEST_P(Saxxml, ReportsABrokenDocument) {
  Recorder r(GetParam());
  // </a> arrives while b is still open, which is a well-formedness error, so Run returns libxml2's
  // error code.
  std::string path = Write("<?xml version=\"1.0\"?><a><b></a>");
  EXPECT_NE(r.StartParser(path.c_str()), 0);
  // libxml2 reports fatal errors through the error slot.
  bool reported = false;
  for (const auto& e : r.events) reported = reported || e.find("mismatch") != std::string::npos;
  EXPECT_TRUE(reported);
  // A byte the declared encoding lacks: libxml2's decoding message comes to the error slot.
  Recorder undecodable(GetParam());
  // Byte 98 has no character in windows-1251. Run points libxml2's generic error function at the
  // object while parsing, so messages sent without a parser context are caught as well.
  path = Write("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>x\x98y</a>");
  EXPECT_NE(undecodable.StartParser(path.c_str()), 0);
  bool decoding = false;
  for (const auto& e : undecodable.events)
    decoding = decoding || e.find("conversion failed") != std::string::npos;
  EXPECT_TRUE(decoding);
  Recorder missing(GetParam());
  // Both calls return before a parser context exists: open fails on the first path, and the null
  // name is refused outright.
  EXPECT_EQ(missing.StartParser((dir_ + "/missing.xml").c_str()), -1);
  EXPECT_EQ(missing.StartParser(nullptr), -1);
}

TEST_P(Saxxml, AHandlersExceptionStopsTheParserAndReachesTheCaller) {
  Recorder r(GetParam());
  r.throw_at = "b";
  std::string path = Write("<?xml version=\"1.0\"?><a><b/><c/><d/></a>");
  try {
    r.StartParser(path.c_str());
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stop at b");
  }
  // There is no "end b" and no "endDocument": once an exception is kept, Call returns without
  // reaching the object, whatever libxml2 still reports.
  std::vector<std::string> want = {"startDocument", "start a", "start b"};
  EXPECT_EQ(r.events, want);
  // The object parses again afterwards.
  r.throw_at.clear();
  // The recorder only appends, so the events of the stopped run must go. Run has already cleared
  // the kept exception; otherwise each event of this second parse would be dropped.
  r.events.clear();
  EXPECT_EQ(r.StartParser(path.c_str()), 0);
  EXPECT_EQ(r.events.back(), "endDocument");
}

TEST_P(Saxxml, LoadsNoEntityFromOutside) {
  std::string secret = dir_ + "/secret.txt";
  WriteFile(secret, "SECRET");
  Recorder r(GetParam());
  // `big` refers to `e` twice, so the file's text could come in directly or through a nested
  // entity. The inherited getEntity returns null for both names.
  std::string path = Write("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file://" +
                           secret + "\"><!ENTITY big \"&e;&e;\">]><a>&e;&big;</a>");
  r.StartParser(path.c_str());
  // Error messages are searched too. The search is case-sensitive, so a message that quotes the
  // path with "secret.txt" does not match.
  for (const auto& e : r.events) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
}

TEST_P(Saxxml, TheBaseClassIgnoresEverything) {
  struct Base : saxxml {
    explicit Base(bool sax2) {
      if (sax2) UseSax2();
    }
  } base(GetParam());
  // The (x|y) list makes libxml2 hand over an enumeration, which the attributeDecl wrapper frees
  // even though the base operation ignores it.
  std::string path = Write(
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ATTLIST a k (x|y) \"x\">]>"
      "<a k=\"y\">text</a>");
  EXPECT_EQ(base.StartParser(path.c_str()), 0);
}

// Prefixes, namespace declarations, attribute whitespace and DTD defaults.
TEST_P(Saxxml, NamespacesAndDefaultsComeAsTheSax1ReaderGivesThem) {
  Recorder r(GetParam());
  // The declarations stand first in the tag because SAX2 moves them ahead while SAX1 keeps
  // document order; placed after x:k they would make the two lists differ.
  std::string path = Write(
      "<?xml version=\"1.0\"?><!DOCTYPE x:a [<!ATTLIST x:a d CDATA \"def\">]>"
      "<x:a xmlns:x=\"urn:x\" xmlns=\"urn:d\" x:k=\"1\" m=\"a\tb\nc\"><b n=\"&#9;\"/></x:a>");
  EXPECT_EQ(r.StartParser(path.c_str()), 0);
  // A literal tab or newline in an attribute becomes a space, so m is "a b c", but the reference
  // &#9; stays a tab. The DTD default d="def" is absent.
  std::vector<std::string> want = {"startDocument", "start x:a xmlns:x=urn:x xmlns=urn:d x:k=1 m=a b c",
                                   "start b n=\t", "end b", "end x:a", "endDocument"};
  EXPECT_EQ(r.events, want);
}

// The last argument names the runs, so a failure shows its interface, as in
// Interfaces/Saxxml.LoadsNoEntityFromOutside/Sax2.
INSTANTIATE_TEST_SUITE_P(Interfaces, Saxxml, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sax2" : "Sax1"; });

}  // namespace
