// The shared job document helpers on small documents: search in document order, the kinds of a
// job document, and a keyed child found or appended.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <memory>
#include <string>

#include "components/jobdoc/xml_helpers.h"

namespace vjobdoc {
namespace {

// Checks the three job document helpers against small XML strings parsed in memory. Each test
// parses its text into a Doc, which owns the tree and frees it at the end of the scope, so node
// pointers compared in a test stay valid only while their Doc lives. Results are judged by node
// identity where the position matters and through Attr where an attribute tells the nodes apart.
struct Doc {
  explicit Doc(const std::string& text)
      : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS)) {}
  ~Doc() { xmlFreeDoc(doc); }
  xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
  xmlDocPtr doc;
};

std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  // xmlGetProp hands back an allocated copy, so it is released once the text is in `out`. A
  // missing attribute and an empty one both read as "".
  xmlFree(v);
  return out;
}

TEST(JobDocHelpers, FindNodeByNameInDocumentOrder) {
  Doc q("<volmoraxml><query from='DAY2'><select><device serialnumb='1'/></select></query></volmoraxml>");
  xmlNodePtr select = FindNodeByName(q.root()->children, "select");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select, q.root()->children->children);  // the first child of the first child
  Doc p("<volmoraxml><profile><dev/></profile></volmoraxml>");
  EXPECT_EQ(FindNodeByName(p.root()->children, "select"), nullptr);
  Doc deep("<a><b><c id='1'/></b><c id='2'/><d><c id='3'/></d></a>");
  xmlNodePtr c = FindNodeByName(deep.root(), "c");
  ASSERT_NE(c, nullptr);
  // The nested id 1 comes before the shallower id 2, because children are searched before the next
  // sibling.
  EXPECT_EQ(Attr(c, "id"), "1");
  EXPECT_EQ(FindNodeByName(deep.root(), "C"), nullptr);  // case counts
  EXPECT_EQ(FindNodeByName(nullptr, "c"), nullptr);
}

TEST(JobDocHelpers, KindsOfJobDocuments) {
  // Only the first child element decides: a log ahead of a query gives -2, just as an empty root
  // does.
  struct Case {
    const char* text;
    int kind;
  } cases[] = {
      {"<volmoraxml><query/></volmoraxml>", 1}, {"<volmoraxml><profile/></volmoraxml>", 2},
      {"<volmoraxml><data/></volmoraxml>", 3},  {"<volmoraxml><log/><query/></volmoraxml>", -2},
      {"<volmoraxml/>", -2},                    {"<other><query/></other>", -1},
  };
  for (const Case& c : cases) {
    Doc d(c.text);
    EXPECT_EQ(GetJobKind(d.root()), c.kind) << c.text;
  }
  EXPECT_EQ(GetJobKind(nullptr), 0);
}

TEST(JobDocHelpers, FindOrAddChildByKey) {
  Doc d("<select><device serialnumb='1'/><par memind='1'/><device serialnumb='2'/></select>");
  xmlNodePtr second = FindOrAddChild(d.root(), "device", "serialnumb", "2");
  EXPECT_EQ(Attr(second, "serialnumb"), "2");
  // Two steps from the first device, past the par element, so the match is by key and not by
  // position.
  EXPECT_EQ(second, d.root()->children->next->next);
  xmlNodePtr added = FindOrAddChild(d.root(), "device", "serialnumb", "3");
  EXPECT_EQ(added, xmlGetLastChild(d.root()));
  EXPECT_EQ(Attr(added, "serialnumb"), "3");
  // Asking again for key 3 returns the node just added and appends no duplicate.
  EXPECT_EQ(FindOrAddChild(d.root(), "device", "serialnumb", "3"), added);
  // Three original children plus the one added.
  EXPECT_EQ(xmlChildElementCount(d.root()), 4u);
}

}  // namespace
}  // namespace vjobdoc
