// The XML document class: sources, roots, reading, changing, keyed children, text conversion and
// the error path.
#include "common/xml/zulxml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/xml/tests/xml_check.h"

using namespace vcommon;

namespace {

// Checks the document class in memory: which root a source yields, how texts and numbers become
// attributes and content, how nodes are found, made, moved and removed, and how libxml2's messages
// and failures reach the caller as XmlError or ErrorText. Most tests build a small tree, change it
// through the document and read it back from the nodes or from the serialised text. The keyed
// lookup is compared with a plain search under random changes, and the last tests make libxml2's
// allocator fail. This helper turns an exception into its message, with a fixed marker when
// nothing was thrown.
std::string Caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const XmlError& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// The root name is compared exactly, case included. A root of another name is exchanged for an
// empty one with the wanted name, which defaults to "volmoraxml", and its children are lost.
TEST(Zulxml, TextSourcesGiveTheRootAskedFor) {
  struct Case {
    const char* text;
    const char* root_name;
    const char* root;  // root after construction
    bool empty;        // the root has no children
  } cases[] = {
      {"<?xml version=\"1.0\"?><volmoraxml><query/></volmoraxml>", nullptr, "volmoraxml", false},
      {"<?xml version=\"1.0\"?><other><query/></other>", nullptr, "volmoraxml", true},
      {"<?xml version=\"1.0\"?><VolmoraXML><query/></VolmoraXML>", nullptr, "volmoraxml", true},
      {"<?xml version=\"1.0\"?><settings><a/></settings>", "settings", "settings", false},
      {"<?xml version=\"1.0\"?><volmoraxml><a/></volmoraxml>", "settings", "settings", true},
  };
  for (const auto& c : cases) {
    zulxml doc(c.text, c.root_name);
    EXPECT_STREQ(zulxml::Name(doc.Root()), c.root) << c.text;
    EXPECT_EQ(zulxml::Children(doc.Root()) == nullptr, c.empty) << c.text;
    EXPECT_EQ(doc.Modified(), 0u) << c.text;  // replacing a root is no change
    EXPECT_EQ(xmlDocGetRootElement(doc.Document()), doc.Root());
  }
  zulxml fresh;
  EXPECT_STREQ(zulxml::Name(fresh.Root()), "volmoraxml");
  EXPECT_EQ(zulxml::Children(fresh.Root()), nullptr);
}

TEST(Zulxml, WrapsADocumentAndReplacesAForeignRoot) {
  xmlDocPtr raw = xmlReadMemory("<x><y/></x>", 11, nullptr, nullptr, 0);
  zulxml doc(raw, nullptr);
  EXPECT_EQ(doc.Document(), raw);
  EXPECT_STREQ(zulxml::Name(doc.Root()), "volmoraxml");
  EXPECT_EQ(doc.Save(), 0);  // no source
  // The cast picks the constructor that takes a document, since a bare nullptr could also stand
  // for a text.
  EXPECT_FALSE(Caught([] { zulxml none(static_cast<xmlDocPtr>(nullptr), nullptr); }).empty());
}

TEST(Zulxml, ABrokenDocumentThrowsLibxmlsMessage) {
  // An unclosed element, a document without a root, and an attribute given twice.
  const char* broken[] = {"<?xml version=\"1.0\"?><volmoraxml><a></volmoraxml>",
                          "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?><a b='1' b='2'/>"};
  for (const char* text : broken) {
    std::string thrown = Caught([&] { zulxml doc(text); });
    // Both checks are needed, because the marker for "nothing thrown" is itself not an empty text.
    EXPECT_NE(thrown, "(nothing thrown)") << text;
    EXPECT_FALSE(thrown.empty()) << text;
  }
  EXPECT_NE(Caught([] {
              zulxml doc("<?xml version=\"1.0\"?><volmoraxml><a></volmoraxml>");
            }).find("mismatch"),
            std::string::npos);
}

// Messages of libxml2 calls made outside the class reach the thread's own handler again once
// the documents are gone.
std::string g_collected;
// Appends instead of assigning, because libxml2 may deliver one message in several calls. A piece
// longer than 511 characters is cut by vsnprintf.
void Collect(void*, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_collected += text;
}

TEST(Zulxml, LeavesTheThreadsErrorHandlerAsItFoundIt) {
  xmlSetGenericErrorFunc(nullptr, Collect);
  g_collected.clear();
  {
    zulxml doc("<?xml version=\"1.0\"?><volmoraxml/>");
    doc.SetPropA(doc.Root(), "a", "b");
    // A constructor that throws runs no destructor of its class, so this path has to restore the
    // handler separately.
    Caught([] { zulxml broken("<?xml version=\"1.0\"?><x>"); });
  }
  EXPECT_EQ(g_collected, "");
  // Parsed without the class: the message must now reach Collect, which proves that the handler
  // was put back and not merely silenced.
  xmlDocPtr raw = xmlReadMemory("<x>", 3, nullptr, nullptr, 0);
  EXPECT_EQ(raw, nullptr);
  EXPECT_NE(g_collected, "");
  // A null handler returns libxml2 to its default output, so later tests do not write into
  // g_collected.
  xmlSetGenericErrorFunc(nullptr, nullptr);
}

TEST(Zulxml, ErrorTextCollectsWarningsOfAGoodDocument) {
  // libxml2 accepts an unknown 1.x version with a warning, so the constructor succeeds and the
  // message is kept in ErrorText instead of being thrown.
  zulxml doc("<?xml version=\"1.5\"?><volmoraxml/>");
  EXPECT_NE(std::string(doc.ErrorText()).find("Unsupported version '1.5'"), std::string::npos);
  zulxml clean("<?xml version=\"1.0\"?><volmoraxml/>");
  EXPECT_STREQ(clean.ErrorText(), "");
}

TEST(Zulxml, SetPropAWritesTextsAndNumbers) {
  zulxml doc;
  xmlNodePtr n = doc.Root();
  struct Case {
    std::function<void()> set;
    const char* name;
    const char* want;
  } cases[] = {
      {[&] { doc.SetPropA(n, "s", "text"); }, "s", "text"},
      {[&] { doc.SetPropA(n, "null", static_cast<const char*>(nullptr)); }, "null", "(null)"},
      {[&] { doc.SetPropA(n, "i", -42); }, "i", "-42"},
      {[&] { doc.SetPropA(n, "u", 4294967295u); }, "u", "4294967295"},
      {[&] { doc.SetPropA(n, "d1", 2.5); }, "d1", "2.5"},
      {[&] { doc.SetPropA(n, "d2", 3.0); }, "d2", "3"},
      {[&] { doc.SetPropA(n, "d3", 0.0); }, "d3", "0"},
      {[&] { doc.SetPropA(n, "d4", 1e-7); }, "d4", "0.0000001"},
      {[&] { doc.SetPropA(n, "d5", 123456789.123456789); }, "d5", "123456789.12345679"},
      {[&] { doc.SetPropA(n, "d6", -0.25); }, "d6", "-0.25"},
      {[&] { doc.SetPropA(n, "d7", 1e21); }, "d7", "1000000000000000000000"},
      {[&] { doc.SetPropA(n, "d8", 100.0); }, "d8", "100"},
      {[&] { doc.SetPropA(n, "d9", 0.1 + 0.2); }, "d9", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_STREQ(doc.GetPropA(n, c.name), c.want) << c.name;
  }
  EXPECT_EQ(doc.SetPropA(nullptr, "x", 1), 0);
  EXPECT_EQ(doc.SetPropA(n, nullptr, 1), 0);
  EXPECT_TRUE(TextLintsClean(SavedText(doc)));
}

TEST(Zulxml, DoublesReadBackExactly) {
  zulxml doc;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns reach very large, very small and subnormal values that a random number
    // from a range would hardly hit. The fixed seed makes a failure repeatable.
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN and the infinities are left out; NaN would not even compare equal to itself.
    if (!std::isfinite(v)) continue;
    doc.SetPropA(doc.Root(), "v", v);
    double back = 0;
    ASSERT_EQ(doc.GetPropA(doc.Root(), "v", &back), 1);
    EXPECT_EQ(back, v) << doc.GetPropA(doc.Root(), "v");
  }
}

// The first letter of the name picks the format: a small h or o gives lower-case hex without
// leading zeros, other names give the time text. The test is case-sensitive, so "Hour" and "Old"
// get time texts. The mark 0x4f61e0c8 is 1331814600, so "otime" and "t" show one moment in both
// forms. Mark 0 is "0" in hex but "(none)" as a time.
TEST(Zulxml, SetTimePropWritesHexForHAndONames) {
  zulxml doc;
  struct Case {
    const char* name;
    uint32_t mark;
    const char* want;
  } cases[] = {
      {"otime", 0x4f61e0c8, "4f61e0c8"},
      {"h", 255, "ff"},
      {"o", 0, "0"},
      {"hx", 0x00000a0b, "a0b"},
      {"t", 1331814600, "20120315T1230"},
      {"from", 0, "(none)"},
      {"Hour", 1331769600, "20120315"},
      {"Old", 1331812800, "20120315T12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.SetTimeProp(doc.Root(), c.name, c.mark, 0), 1);
    EXPECT_STREQ(doc.GetPropA(doc.Root(), c.name), c.want) << c.name;
  }
}

// Bytes that are valid UTF-8 stay as they are, others are taken as CP1251. What XML does not allow
// turns into one dot per character, not per byte: the three bytes of U+FFFE give a single dot. A
// tab becomes a dot too, while line ends are kept.
TEST(Zulxml, TextsAreStoredAsUtf8) {
  zulxml doc;
  xmlNodePtr n = doc.Root();
  struct Case {
    const char* in;
    const char* stored;
  } cases[] = {
      {"plain", "plain"},
      {"\xd1\xf7\xb8\xf2\xf7\xe8\xea \xb9"
       "1",
       "Счётчик №1"},                // CP1251 bytes
      {"Счётчик №1", "Счётчик №1"},  // UTF-8 stays
      {"a\tb\x01"
       "c",
       "a.b.c"},  // control characters
      {"line\r\nnext", "line\r\nnext"},
      {"x\xef\xbf\xbey", "x.y"},  // U+FFFE is no XML character
  };
  for (const auto& c : cases) {
    // A separate copy is passed in, so a conversion done in place would be noticed.
    std::string original = c.in;
    doc.SetPropA(n, "a", original.c_str());
    EXPECT_STREQ(doc.GetPropA(n, "a"), c.stored) << c.in;
    EXPECT_EQ(original, c.in);  // the caller's text is not touched
    EXPECT_STREQ(doc.ToUTF8(c.in), c.stored);
  }
  EXPECT_STREQ(doc.FromUTF8("Счётчик"), "Счётчик");
  EXPECT_EQ(doc.FromUTF8(nullptr), nullptr);
  EXPECT_EQ(doc.ToUTF8(nullptr), nullptr);
  EXPECT_TRUE(TextLintsClean(SavedText(doc)));
}

// Texts the document itself handed out may be set again.
TEST(Zulxml, SettersTakeTextsTheDocumentHandedOut) {
  std::string long_cyrillic;
  for (int i = 0; i < 500; ++i) long_cyrillic += "Счётчик ";
  {
    zulxml doc;  // its conversion buffer is still small
    // The argument lies in the document's own conversion buffer, and its 7500 bytes are converted
    // once more on the way into the attribute. If that buffer is enlarged or overwritten before
    // the text has been read, the value is damaged.
    doc.SetPropA(doc.Root(), "c", doc.FromUTF8(long_cyrillic.c_str()));
    EXPECT_EQ(doc.GetPropA(doc.Root(), "c"), long_cyrillic);
  }
  zulxml doc;
  xmlNodePtr n = doc.Root();
  for (const std::string& value : {std::string(300, 'a'), long_cyrillic}) {
    doc.SetPropA(n, "a", value.c_str());
    // Here the argument is the very value being replaced, so the new text must be complete before
    // the old one is released.
    doc.SetPropA(n, "a", doc.GetPropA(n, "a"));  // its own value
    EXPECT_EQ(doc.GetPropA(n, "a"), value);
  }
  doc.SetPropA(n, "b", "x\ty");
  doc.SetPropA(n, "b", doc.ToUTF8(doc.GetPropA(n, "b")));
  EXPECT_STREQ(doc.GetPropA(n, "b"), "x.y");
  xmlNodePtr child = doc.CreateChildByKey(n, "x", "k", doc.ToUTF8("\xd1\xf7\xb8\xf2\t"));
  EXPECT_STREQ(doc.GetPropA(child, "k"), "Счёт.");
  // The value searched for comes from the conversion buffer as well, so the lookup may not
  // overwrite it before comparing.
  EXPECT_EQ(doc.FindChildByKey(n, "x", "k", doc.ToUTF8("\xd1\xf7\xb8\xf2\t")), child);
}

// Short texts of a parsed document are kept inside their nodes; every change must still work.
TEST(Zulxml, ParsedShortTextsCanBeChanged) {
  zulxml doc(
      "<?xml version=\"1.0\"?><volmoraxml a=\"short\" b=\"x\"><c>tiny</c><d>t</d>"
      "<e>and a longer text</e></volmoraxml>");
  xmlNodePtr root = doc.Root();
  doc.SetPropA(root, "a", "a rather longer value than before");
  doc.SetPropA(root, "b", doc.GetPropA(root, "b"));
  doc.DelProp(root, "a");
  xmlNodePtr c = zulxml::FindChild(root, "c", 0);
  xmlNodePtr d = zulxml::FindChild(root, "d", 0);
  doc.AddContent(c, " and more");
  doc.SetContent(zulxml::Children(d), "replaced");
  // The moved text node lands next to the text of c. libxml2 joins neighbouring texts and frees
  // the moved node, so its old pointer must not be used afterwards; d is left empty.
  doc.NodeMove(c, zulxml::Children(d));  // merges with the text of c
  doc.NodeDelete(zulxml::FindChild(root, "e", 0));
  zulxml with_entity(
      "<?xml version=\"1.0\"?><!DOCTYPE volmoraxml [<!ENTITY e \"x\">]>"
      "<volmoraxml>&e;</volmoraxml>");
  // Parsed without substitution, the entity stays in the tree as a reference node.
  xmlNodePtr reference = zulxml::Children(with_entity.Root());
  ASSERT_EQ(reference->type, XML_ENTITY_REF_NODE);
  EXPECT_EQ(with_entity.SetContent(reference, "y"), 0);  // its content is the declaration's
  EXPECT_EQ(with_entity.AddContent(reference, "y"), 0);
  EXPECT_NE(SavedText(with_entity).find("<volmoraxml>&e;</volmoraxml>"), std::string::npos);
  char* content = zulxml::GetContent(c);
  EXPECT_STREQ(content, "tiny and morereplaced");
  xmlFree(content);
  EXPECT_EQ(SavedText(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml b=\"x\"><c>tiny and "
            "morereplaced</c><d/></volmoraxml>\n");
}

TEST(Zulxml, LongTextsAreKeptWhole) {
  zulxml doc;
  std::string cyrillic;
  // Runs through the 32 byte values from 0xE0 to 0xFF. As UTF-8 these letters take two bytes each,
  // so 30000 bytes become 60000.
  for (int i = 0; i < 30000; ++i) cyrillic += '\xe0' + static_cast<char>(i % 32);  // CP1251 а..я
  doc.SetPropA(doc.Root(), "long", cyrillic.c_str());
  EXPECT_EQ(std::strlen(doc.GetPropA(doc.Root(), "long")), 60000u);
  doc.SetContent(doc.Root(), cyrillic.c_str());
  char* content = zulxml::GetContent(doc.Root());
  EXPECT_EQ(std::strlen(content), 60000u);
  xmlFree(content);
}

TEST(Zulxml, ContentIsLiteralText) {
  zulxml doc;
  xmlNodePtr a = doc.NodeCreate(doc.Root(), "a", 0);
  // The text is stored as given: "&amp;" is not decoded to "&", and the bare "&" and "<" are
  // escaped on output.
  doc.SetContent(a, "x & y < z &amp;");
  doc.AddContent(a, " \xf2\xe5\xea\xf1\xf2");  // CP1251 "текст"
  char* content = zulxml::GetContent(a);
  EXPECT_STREQ(content, "x & y < z &amp; текст");
  xmlFree(content);
  doc.SetContent(a, "new");
  content = zulxml::GetContent(a);
  EXPECT_STREQ(content, "new");
  xmlFree(content);
  const char cdata[] = "raw ]]> <bytes>";
  // The terminator is left out of the length. The data contains "]]>", which would end a CDATA
  // section, so it has to be divided over more than one section to read back whole.
  EXPECT_EQ(doc.SetCDATA(a, cdata, sizeof cdata - 1), 1);
  std::string text = SavedText(doc);
  EXPECT_TRUE(TextLintsClean(text));
  zulxml back(text.c_str());
  content = zulxml::GetContent(zulxml::FindChild(back.Root(), "a", 0));
  // SetCDATA adds to the content instead of replacing it, which is why "new" still stands in
  // front.
  EXPECT_STREQ(content, "newraw ]]> <bytes>");
  xmlFree(content);
}

// In document order the candidates are PAR (deep1), par (deep2) and Par (direct). An exact deep
// search for "par" passes the first and gives deep2; ignoring case gives deep1. Without the deep
// flag just the direct child can match.
TEST(Zulxml, FindChildFlags) {
  zulxml doc(
      "<?xml version=\"1.0\"?><volmoraxml>text<a><b><PAR id=\"deep1\"/></b></a>"
      "<c><par id=\"deep2\"/></c><Par id=\"direct\"/></volmoraxml>");
  xmlNodePtr root = doc.Root();
  struct Case {
    const char* name;
    int flags;
    const char* id;  // NULL: nothing found
  } cases[] = {
      {"par", 0, nullptr},  // only direct children, spelled exactly
      {"Par", 0, "direct"},
      {"par", kXmlNoCase, "direct"},
      {"par", kXmlDeep, "deep2"},  // depth first, exact
      {"par", kXmlNoCase | kXmlDeep, "deep1"},
      {"PAR", kXmlDeep, "deep1"},
      {"text", kXmlDeep, nullptr},  // text nodes are not elements
      {"missing", kXmlNoCase | kXmlDeep, nullptr},
  };
  for (const auto& c : cases) {
    xmlNodePtr found = zulxml::FindChild(root, c.name, c.flags);
    if (c.id == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name << " " << c.flags;
    } else {
      ASSERT_NE(found, nullptr) << c.name << " " << c.flags;
      EXPECT_STREQ(doc.GetPropA(found, "id"), c.id) << c.name << " " << c.flags;
    }
  }
  EXPECT_EQ(zulxml::FindChild(nullptr, "a", 0), nullptr);
  // The search begins below the given node, so a node does not find itself.
  EXPECT_EQ(zulxml::FindChild(zulxml::FindChild(root, "c", 0), "c", kXmlDeep), nullptr);
}

// Numbers are read from the start of the text: " 7" gives 7, "3abc" gives 3, and "abc" gives 0
// with result 1, so the result does not prove that a number was there. An empty or missing
// attribute returns 0 and leaves the output alone, here at -1.
TEST(Zulxml, ReadsNumbersAndInheritedAttributes) {
  zulxml doc(
      "<?xml version=\"1.0\"?><volmoraxml unit=\"kW\"><a n=\"2.5\" e=\"\" w=\" 7\" "
      "p=\"3abc\" x=\"abc\"><b/></a></volmoraxml>");
  xmlNodePtr a = zulxml::FindChild(doc.Root(), "a", 0);
  struct Case {
    const char* name;
    int result;
    double value;
  } cases[] = {{"n", 1, 2.5}, {"w", 1, 7}, {"p", 1, 3}, {"x", 1, 0}, {"e", 0, -1}, {"none", 0, -1}};
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(doc.GetPropA(a, c.name, &v), c.result) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  xmlNodePtr b = zulxml::FindChild(a, "b", 0);
  EXPECT_STREQ(doc.GetPropUp(b, "unit"), "kW");
  // The search goes upwards and takes the value from the nearest ancestor that has the attribute:
  // n comes from a, unit from the root.
  EXPECT_STREQ(doc.GetPropUp(b, "n"), "2.5");
  EXPECT_EQ(doc.GetPropUp(b, "missing"), nullptr);
  EXPECT_EQ(doc.GetPropA(nullptr, "n"), nullptr);
  EXPECT_EQ(doc.GetPropA(a, nullptr), nullptr);
}

TEST(Zulxml, NodeCreateFlags) {
  zulxml doc;
  xmlNodePtr root = doc.Root();
  xmlNodePtr a = doc.NodeCreate(root, "a", 0);
  doc.NodeCreate(a, "child", 0);
  EXPECT_EQ(doc.NodeCreate(root, "a", 0), a);  // the existing one
  EXPECT_EQ(doc.NodeCreate(root, "A", kXmlNoCase), a);
  xmlNodePtr second = doc.NodeCreate(root, "a", kXmlAppend);
  EXPECT_NE(second, a);
  EXPECT_EQ(root->last, second);
  // The existing node is removed with its subtree and the new one goes to the end, behind second.
  // The pointer a is invalid from here on.
  xmlNodePtr renewed = doc.NodeCreate(root, "a", kXmlRenew);  // the first "a" replaced
  EXPECT_EQ(zulxml::FindChild(root, "child", kXmlDeep), nullptr);
  EXPECT_EQ(root->last, renewed);
  EXPECT_EQ(root->children, second);
  // A missing parent throws instead of returning null, and the message names the call and the node
  // that was wanted.
  EXPECT_NE(Caught([&] { doc.NodeCreate(nullptr, "x", 0); }), "(nothing thrown)");
  EXPECT_NE(std::string(doc.ErrorText()).find("NodeCreate(x)"), std::string::npos);
}

TEST(Zulxml, ChildrenByKeyAreMadeOnce) {
  zulxml doc;
  xmlNodePtr select = doc.NodeCreate(doc.Root(), "select", 0);
  xmlNodePtr d1 = doc.CreateChildByKey(select, "device", "serialnumb", "123");
  xmlNodePtr d2 = doc.CreateChildByKey(select, "device", "serialnumb", "456");
  EXPECT_NE(d1, d2);
  EXPECT_EQ(doc.CreateChildByKey(select, "device", "serialnumb", "123"), d1);
  EXPECT_EQ(doc.CreateChildByKey(select, "DEVICE", "serialnumb", "123"), d1);     // name: any case
  EXPECT_EQ(doc.FindChildByKey(select, "device", "SERIALNUMB", "123"), nullptr);  // key exact
  EXPECT_EQ(doc.FindChildByKey(select, "device", "serialnumb", "12"), nullptr);   // value exact
  // The number is compared through its text, so 456 finds the value "456".
  EXPECT_EQ(doc.FindChildByKey(select, "device", "serialnumb", 456), d2);
  EXPECT_EQ(doc.FindChildByKey(select, "device", nullptr, "123"), nullptr);
  EXPECT_EQ(doc.FindChildByKey(select, "device", "serialnumb", static_cast<const char*>(nullptr)),
            nullptr);

  // Cyrillic serial numbers, given in UTF-8 or in CP1251, find the same device.
  xmlNodePtr c1 = doc.CreateChildByKey(select, "device", "serialnumb", "Счётчик-7");
  EXPECT_EQ(doc.CreateChildByKey(select, "device", "serialnumb", "\xd1\xf7\xb8\xf2\xf7\xe8\xea-7"),
            c1);
  EXPECT_EQ(doc.FindChildByKey(select, "device", "serialnumb", "Счётчик-7"), c1);
  // The three are 123, 456 and the Cyrillic one; the repeated calls above found their child and
  // added none.
  int devices = 0;
  for (xmlNodePtr n = zulxml::Children(select); n != nullptr; n = zulxml::Next(n)) ++devices;
  EXPECT_EQ(devices, 3);
  EXPECT_TRUE(TextLintsClean(SavedText(doc)));
}

// The keyed lookup must always answer as a linear search over the children does, whatever is
// done to the children in between.
xmlNodePtr LinearFind(zulxml& doc, xmlNodePtr parent, const char* name, const char* key,
                      const char* value) {
  // Walks in document order, so among duplicates the first one is the right answer. The element
  // name is compared without regard to case, the key and the value exactly.
  for (xmlNodePtr n = parent->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE ||
        strcasecmp(reinterpret_cast<const char*>(n->name), name) != 0) {
      continue;
    }
    const char* v = doc.GetPropA(n, key);
    if (v != nullptr && std::strcmp(v, value) == 0) return n;
  }
  return nullptr;
}

// After each of the 300 random steps the 40 possible values are looked up, present or not. An
// index kept by the document must therefore follow attribute changes, removals and moves at once,
// and must not hand out a deleted node. With so few values duplicates are common, which tests that
// the first one in document order is returned.
TEST(Zulxml, KeyedLookupAgreesWithALinearSearch) {
  std::mt19937 rng(11);
  for (int round = 0; round < 10; ++round) {
    zulxml doc;
    xmlNodePtr par = doc.NodeCreate(doc.Root(), "par", 0);
    xmlNodePtr elsewhere = doc.NodeCreate(doc.Root(), "elsewhere", 0);
    auto value = [&] { return std::to_string(rng() % 40); };
    // Picks a random child of par, or gives null when there is none; the steps that need a child
    // then do nothing.
    auto child = [&]() -> xmlNodePtr {
      int n = 0;
      for (xmlNodePtr c = par->children; c != nullptr; c = c->next) ++n;
      if (n == 0) return nullptr;
      int pick = static_cast<int>(rng() % n);
      xmlNodePtr c = par->children;
      while (pick-- > 0) c = c->next;
      return c;
    };
    for (int step = 0; step < 300; ++step) {
      xmlNodePtr c = child();
      switch (rng() % 10) {
        case 0:
        case 1:
        // One time in four the name has the other case, which must still match an existing child.
        case 2: doc.CreateChildByKey(par, rng() % 4 == 0 ? "P" : "p", "t", value().c_str()); break;
        // Appends without looking, so this step can create duplicates that CreateChildByKey would
        // avoid.
        case 3: doc.SetPropA(doc.NodeCreate(par, "p", kXmlAppend), "t", value().c_str()); break;
        case 4:
          // Changes the key value of a child that may already have been looked up under its old
          // value.
          if (c != nullptr) doc.SetPropA(c, "t", value().c_str());
          break;
        case 5:
          if (c != nullptr) doc.DelProp(c, "t");
          break;
        case 6:
          if (c != nullptr) doc.NodeDelete(c);
          break;
        case 7:
          // A move to elsewhere takes the child out of par; a move within par can change which
          // duplicate comes first.
          if (c != nullptr) doc.NodeMove(rng() % 2 ? par : elsewhere, c);
          break;
        // Adds a child of the same name that has no "t" at all.
        case 8: doc.AddMessage(par, "p", "message %d", step); break;
        case 9:
          // Changes an attribute that is not the key, which must not alter an answer.
          if (c != nullptr) doc.SetPropA(c, "v", 1.5);
          break;
      }
      for (int v = 0; v < 40; ++v) {
        std::string key = std::to_string(v);
        ASSERT_EQ(doc.FindChildByKey(par, "p", "t", key.c_str()),
                  LinearFind(doc, par, "p", "t", key.c_str()))
            << "round " << round << " step " << step << " value " << v;
      }
    }
  }
}

TEST(Zulxml, RemovingAndMovingKeepTheRootAndTheTree) {
  mem sink;
  MemInit(&sink);
  zulxml doc;
  xmlNodePtr root = doc.Root();
  xmlNodePtr a = doc.NodeCreate(root, "a", 0);
  xmlNodePtr b = doc.NodeCreate(a, "b", 0);
  xmlNodePtr c = doc.NodeCreate(root, "c", 0);
  // There is no other way in this test to clear the mark, so the document is given a target just
  // for that.
  doc.Save2File(&sink);  // clears the modified mark
  ASSERT_EQ(doc.Modified(), 0u);
  // A node moved below itself would cut its subtree off from the document and form a loop, so this
  // is refused with 0 and the tree stays as it is.
  EXPECT_EQ(doc.NodeMove(b, a), 0);  // into its own subtree
  EXPECT_EQ(doc.NodeMove(a, a), 0);
  EXPECT_EQ(doc.NodeMove(a, root), 0);  // the root stays where it is
  EXPECT_EQ(doc.NodeDelete(root), 0);
  EXPECT_EQ(doc.NodeDelete(nullptr), 0);
  EXPECT_EQ(doc.NodeMove(c, b), 1);
  EXPECT_EQ(b->parent, c);
  // Here -1 means that the attribute does not exist, while 0 below means it was removed; both
  // differ from the 1 for success of the neighbouring calls.
  EXPECT_EQ(doc.DelProp(b, "x"), -1);
  doc.SetPropA(b, "x", "1");
  // Clears the mark that SetPropA has just set, so the check below sees DelProp and NodeDelete
  // alone. A document whose sole changes are such removals is not written by its destructor and
  // needs an explicit Save.
  doc.Save();
  EXPECT_EQ(doc.DelProp(b, "x"), 0);
  EXPECT_EQ(doc.NodeDelete(a), 1);
  EXPECT_EQ(doc.Modified(), 0u);  // these three do not mark the document
  EXPECT_EQ(zulxml::Children(root), c);
  EXPECT_TRUE(TextLintsClean(SavedText(doc)));
  // The document is still alive here, but with the mark at zero its destructor has nothing to
  // write.
  MemFree(&sink);
}

// A NodeCreate that merely finds its child still counts as a change, while CreateChildByKey marks
// the document just when it really adds one.
TEST(Zulxml, ChangesMarkTheDocument) {
  struct Case {
    const char* what;
    std::function<void(zulxml&)> change;
  } cases[] = {
      {"SetPropA", [](zulxml& d) { d.SetPropA(d.Root(), "a", 1); }},
      {"SetTimeProp", [](zulxml& d) { d.SetTimeProp(d.Root(), "t", 5, 0); }},
      {"NodeCreate of an existing child", [](zulxml& d) { d.NodeCreate(d.Root(), "a", 0); }},
      {"SetContent", [](zulxml& d) { d.SetContent(d.Root(), "x"); }},
      {"AddMessage", [](zulxml& d) { d.AddMessage(d.Root(), "inf", "x"); }},
      {"CreateChildByKey (new)", [](zulxml& d) { d.CreateChildByKey(d.Root(), "b", "k", "v"); }},
  };
  for (const auto& c : cases) {
    // A new document per case, because a mark left by the previous change would hide a missing
    // one.
    zulxml doc("<?xml version=\"1.0\"?><volmoraxml><a/></volmoraxml>");
    ASSERT_EQ(doc.Modified(), 0u);
    c.change(doc);
    EXPECT_NE(doc.Modified(), 0u) << c.what;
  }
  zulxml doc("<?xml version=\"1.0\"?><volmoraxml><b k=\"v\"/></volmoraxml>");
  doc.CreateChildByKey(doc.Root(), "b", "k", "v");  // found: nothing changed
  EXPECT_EQ(doc.Modified(), 0u);
}

// The content is a tick with one decimal, two blanks and the formatted message. Tabs and line ends
// in the message become underscores, unlike in attributes, where a tab turns into a dot and line
// ends stay. CP1251 bytes are converted here as well.
TEST(Zulxml, AddMessageWritesTheTickAndTheText) {
  zulxml doc;
  xmlNodePtr log = doc.NodeCreate(doc.Root(), "log", 0);
  xmlNodePtr m1 = doc.AddMessage(log, "err", "code %d\tline\nend \xee\xf8\xe8\xe1\xea\xe0", 7);
  // Uses the same name again, yet must give a second node: messages are appended and do not reuse
  // an existing child.
  xmlNodePtr m2 = doc.AddMessage(log, "err", "%s", "again");
  EXPECT_NE(m1, m2);
  char* content = zulxml::GetContent(m1);
  std::string text = content;
  xmlFree(content);
  size_t blanks = text.find("  ");
  ASSERT_NE(blanks, std::string::npos) << text;
  std::string tick = text.substr(0, blanks);
  EXPECT_EQ(tick.find_first_not_of("0123456789."), std::string::npos) << tick;
  // In "12.5" the size is 4 and the dot is at 2; the difference of 2 is the dot and one digit.
  EXPECT_EQ(tick.size() - tick.find('.'), 2u) << tick;  // one decimal
  EXPECT_EQ(text.substr(blanks + 2), "code 7_line_end ошибка");
  EXPECT_EQ(doc.AddMessage(nullptr, "err", "x"), nullptr);
}

// An allocator that fails once its budget is spent, for the out-of-memory path of libxml2.
long g_budget = -1;  // negative: no limit
// Charges one allocation to the budget. With a budget of 2 two requests succeed, and the third and
// those after it fail until the budget is set again.
bool Spend() {
  if (g_budget < 0) return true;
  if (g_budget == 0) return false;
  --g_budget;
  return true;
}
void* BudgetMalloc(size_t n) { return Spend() ? malloc(n) : nullptr; }
void* BudgetRealloc(void* p, size_t n) { return Spend() ? realloc(p, n) : nullptr; }
char* BudgetStrdup(const char* s) { return Spend() ? strdup(s) : nullptr; }

// Switches libxml2's allocator for the whole process and back. Both sets rest on malloc and free,
// so a block obtained under one may be released under the other. Releasing is not charged, so
// cleaning up works with an empty budget.
struct BudgetAllocator {
  BudgetAllocator() { xmlMemSetup(free, BudgetMalloc, BudgetRealloc, BudgetStrdup); }
  ~BudgetAllocator() {
    g_budget = -1;
    xmlMemSetup(free, malloc, realloc, strdup);
  }
};

TEST(Zulxml, RunningOutOfMemoryThrowsAfterLibxmlReturns) {
  // Declared before the document, so the normal allocator returns after the document has been
  // destroyed.
  BudgetAllocator allocator;
  zulxml doc;
  xmlNodePtr a = doc.NodeCreate(doc.Root(), "a", 0);
  g_budget = 0;
  // The failure arises inside libxml2, which is C code that an exception must not pass through. It
  // has to be noted there and thrown once the call has returned.
  std::string thrown = Caught([&] { doc.SetPropA(a, "name", "value"); });
  g_budget = -1;
  EXPECT_NE(thrown.find("out of memory"), std::string::npos) << thrown;
  // The document is still usable afterwards.
  doc.SetPropA(a, "name", "value");
  EXPECT_STREQ(doc.GetPropA(a, "name"), "value");
  g_budget = 0;
  thrown = Caught([&] { doc.NodeCreate(a, "b", kXmlAppend); });
  // The limit is lifted before the result is checked, so the rest of the test and the document's
  // destructor run with memory available.
  g_budget = -1;
  EXPECT_NE(thrown, "(nothing thrown)");
}

TEST(Zulxml, ParsingWithMemoryRunningOutNeverEndsBadly) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml serverto=\"s\"><data><select>"
      "<device serialnumb=\"Счётчик\"><par memind=\"1\"><p t=\"20120315\" v=\"1.5\"/></par>"
      "</device></select></data></volmoraxml>";
  BudgetAllocator allocator;
  int completed = 0;
  // A budget of n makes allocation n + 1 fail, so the loop moves the failure step by step through
  // parsing and the keyed creation. Each round must end either in a finished document or in an
  // XmlError with a message; another exception would not be caught here and would fail the test.
  for (long budget = 0; budget < 400; ++budget) {
    g_budget = budget;
    try {
      zulxml doc(text.c_str());
      doc.CreateChildByKey(doc.Root(), "x", "k", "v");
      ++completed;
    } catch (const XmlError& e) {
      EXPECT_STRNE(e.what(), "");
    }
    g_budget = -1;
  }
  // Proves that the largest budgets were enough to get through, so the failures covered the whole
  // path and not just its beginning.
  EXPECT_GT(completed, 0);
}

}  // namespace
