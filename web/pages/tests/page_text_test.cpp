// The pages' text helpers and the reading of the XMLQUERY form: tables of cases, the edges
// included (a '%' at the end of a text, a part that begins the body, a quoted boundary).
#include <gtest/gtest.h>

#include <string>

#include <libxml/parser.h>

#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/pages/xml_query_form.h"

namespace {

using namespace webpages;

TEST(PageText, UrlDecodingNeverReadsPastTheText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"name%2Cid+FROM+TB_Objects", "name,id FROM TB_Objects"},
      {"%41%62c", "Abc"},
      {"100%", "100%"},
      {"50%2", "50%2"},
      {"%4G%zz", "%4G%zz"},
      {"a%00b", "a"},
      {"%D0%9F", "\xD0\x9F"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
  EXPECT_EQ(UrlDecode("abcdef", 4), "abcd");
  // The decoder on a view that ends inside a larger buffer stops at the view's end.
  std::string buffer = "x%4142";
  EXPECT_EQ(UrlDecode(std::string_view(buffer).substr(0, 3)), "x%4");
}

TEST(PageText, EscapesForUrls) {
  EXPECT_EQ(UrlValue("a b&c/d.log"), "a%20b%26c%2Fd.log");
}

TEST(PageText, QueryItemsAreReadFromACopy) {
  const char* text = "FILE=a.log&PAGE=2";
  Query q(text);
  EXPECT_STREQ(q.Value("file"), "a.log");
  EXPECT_STREQ(q.Value("PAGE"), "2");
  EXPECT_EQ(q.Value("WHOLE"), nullptr);
  EXPECT_STREQ(text, "FILE=a.log&PAGE=2");
  EXPECT_FALSE(Query(nullptr).Given());
}

TEST(PageText, FindMaketTakesTheFirstElementOfTheCode) {
  const char text[] = "<makets><maket code='30818'/>text<other code='30817'/><maket code='30817x'/>"
                      "<maket code='30817' n='1'/><maket code='30817' n='2'/></makets>";
  xmlDocPtr doc = xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, 0);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* found = FindMaket(root, 30817);
  ASSERT_NE(found, nullptr);
  xmlChar* n = xmlGetProp(found, BAD_CAST "n");
  EXPECT_STREQ(reinterpret_cast<const char*>(n), "1");
  xmlFree(n);
  EXPECT_EQ(FindMaket(root, 30917), nullptr);
  EXPECT_EQ(FindMaket(nullptr, 30817), nullptr);
  xmlFreeDoc(doc);
}

std::string Part(const std::string& name, const std::string& value, const std::string& boundary = "XyZ",
                 const std::string& extra = "") {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" + value +
         "\r\n";
}

TEST(XmlQueryFormReader, ReadsTheThreeFields) {
  std::string doc = "<?xml version=\"1.0\"?>\r\n<volmoraxml><query/></volmoraxml>\r\n";
  std::string body = Part("Action", "16") + Part("Option", "FROM=DAY2 TO=CURRENT") +
                     Part("file", doc, "XyZ", "; filename=\"job.xml\"\r\nContent-Type: text/xml") + "--XyZ--\r\n";
  XmlQueryForm form;
  ASSERT_TRUE(ReadXmlQueryForm("multipart/form-data; boundary=XyZ", body, &form));
  EXPECT_EQ(form.action, 16);
  EXPECT_EQ(form.option, "FROM=DAY2 TO=CURRENT");
  EXPECT_TRUE(form.has_file);
  EXPECT_EQ(form.file, doc + "\r\n") << "the document ends with its part's CR LF";

  // No file chosen: the part's first line is empty. A long option is cut.
  body = Part("Action", "5") + Part("Option", std::string(600, 'k')) +
         Part("file", "", "XyZ", "; filename=\"\"") + "--XyZ--\r\n";
  ASSERT_TRUE(ReadXmlQueryForm("multipart/form-data; boundary=XyZ", body, &form));
  EXPECT_EQ(form.action, 5);
  EXPECT_EQ(form.option.size(), kOptionChars);
  EXPECT_FALSE(form.has_file);
}

TEST(XmlQueryFormReader, RefusesWhatItCannotReadAndStaysInsideTheBody) {
  struct Case {
    const char* content_type;
    std::string body;
    bool ok;
    int action;
  } cases[] = {
      {nullptr, Part("Action", "16"), false, 0},
      {"multipart/form-data", Part("Action", "16"), false, 0},
      {"multipart/form-data; boundary=", Part("Action", "16"), false, 0},
      // A part without its name or without the blank line after its head.
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data\r\n\r\n16\r\n--XyZ--", false, 0},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"Action\"\r\n16", false, 0},
      // The delimiter right at the start of the body: its clearing has nothing before it.
      {"multipart/form-data; boundary=XyZ", "XyZ\r\nname=\"Action\"\r\n\r\n3\r\n--XyZ--", true, 3},
      // A quoted boundary is taken with its quotes and so is not found: nothing is read.
      {"multipart/form-data; boundary=\"XyZ\"", Part("Action", "16"), true, 0},
  };
  for (const Case& c : cases) {
    XmlQueryForm form;
    EXPECT_EQ(ReadXmlQueryForm(c.content_type, c.body, &form), c.ok) << c.body;
    EXPECT_EQ(form.action, c.action) << c.body;
  }
}

}  // namespace
