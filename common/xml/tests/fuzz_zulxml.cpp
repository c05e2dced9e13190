// Fuzz target: arbitrary bytes as an XML document read by the document class, the job-document
// readers and the SAX reader; what the class writes back (with the input's bytes set as texts)
// must read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/memory/mem.h"
#include "common/xml/saxxml.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmljob_texts.h"
#include "common/xml/xmltime.h"
#include "common/xml/zulxml.h"

using namespace vcommon;

namespace {

constexpr int kMaxNodes = 5000;

// Reads every element the way the readers do.
void Walk(zulxml& doc, xmlNodePtr node, int* budget) {
  for (xmlNodePtr c = zulxml::Children(node); c != nullptr && --*budget > 0; c = zulxml::Next(c)) {
    if (c->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = c->properties; a != nullptr; a = a->next) {
      const char* name = reinterpret_cast<const char*>(a->name);
      const char* value = doc.GetPropA(c, name);
      if (value == nullptr) __builtin_trap();
      std::string copy = value;
      // A value finds its element again unless it holds control characters, which the lookup
      // turns to '.' as the setters do.
      bool plain = true;
      for (unsigned char b : copy) plain = plain && b >= 0x20;
      if (doc.FindChildByKey(node, zulxml::Name(c), name, copy.c_str()) == nullptr && plain) {
        __builtin_trap();
      }
      uint32_t mark = 0;
      ScanXmlTime(copy.c_str(), &mark);
      double number = 0;
      doc.GetPropA(c, name, &number);
      doc.GetPropUp(c, name);
    }
    JobValue v;
    ReadJobValue(doc, c, &v);
    // Changes to what was parsed (short texts live inside their nodes).
    if (xmlAttrPtr a = c->properties) {
      const char* name = reinterpret_cast<const char*>(a->name);
      doc.SetPropA(c, name, doc.GetPropA(c, name));
    }
    switch (*budget % 4) {
      case 0: doc.AddContent(c, "+"); break;
      case 1: doc.SetContent(c, "set"); break;
      case 2: doc.SetContent(zulxml::Children(c), "text"); break;
      default: break;
    }
    Walk(doc, c, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mem source;
  MemInit(&source);
  MemAdd(&source, data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();

  JobKindOf(&source);
  try {
    zulxml doc(&source);
    int budget = kMaxNodes;
    Walk(doc, doc.Root(), &budget);
    JobKind(doc.Root());
    JobSelect(doc);
    // The input's bytes as texts: keys, values and contents.
    xmlNodePtr child = doc.CreateChildByKey(doc.Root(), "device", "serialnumb", text.c_str());
    if (doc.CreateChildByKey(doc.Root(), "device", "serialnumb", text.c_str()) != child) {
      __builtin_trap();
    }
    doc.SetPropA(child, "name", text.c_str());
    doc.AddMessage(child, "inf", "%s", text.c_str());
    doc.SetContent(doc.NodeCreate(child, "c", kXmlAppend), text.c_str());

    mem out;
    MemInit(&out);
    if (doc.Save2File(&out) != 1) __builtin_trap();
    try {
      zulxml again(&out);
      again.Save2File(static_cast<const char*>(nullptr));
    } catch (const XmlError&) {
      // What we write must read again. A document type declaration of the input is written
      // back as libxml2 understood it, which for malformed declarations need not be valid.
      if (doc.Document()->intSubset == nullptr) __builtin_trap();
    }
    MemFree(&out);
    doc.Save2File(static_cast<const char*>(nullptr));
  } catch (const XmlError&) {
  }

  static const std::string file = "/tmp/fuzz_zulxml_" + std::to_string(getpid()) + ".xml";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    saxxml reader;
    reader.StartParser(file.c_str());
  }

  ParseJobProgress(text.c_str());
  JobOptions options;
  std::string error;
  ParseJobOptions(text.c_str(), &options, &error);
  MemFree(&source);
  return 0;
}
