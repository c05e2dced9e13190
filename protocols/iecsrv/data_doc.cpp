// The controlling station's data document and the helpers that put values into it.
#include "protocols/iecsrv/data_doc.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace iecsrv {

namespace {

// Counted in characters, not bytes: a Cyrillic name of this length takes 254 bytes in UTF-8.
constexpr size_t kNameChars = 127;

// The text cut to `chars` UTF-8 characters (a sequence is never split).
std::string CutChars(const char* text, size_t chars) {
  std::string s;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Continuation bytes have the form 10xxxxxx and are not counted; the copy stops at the lead
    // byte of the first character too many.
    bool lead = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    if (lead && n++ == chars) break;
    s += *p;
  }
  return s;
}

}  // namespace

zulxml& DataDoc::Open() {
  if (doc_ == nullptr) {
    doc_ = std::make_unique<zulxml>();
    doc_->SetCP("CP1251");
    xmlNodePtr data = doc_->NodeCreate(doc_->Root(), "data", 0);
    doc_->NodeCreate(data, "log", 0);
    select_ = doc_->NodeCreate(data, "select", 0);
  }
  return *doc_;
}

xmlNodePtr DataDoc::Device(const char* serial) {
  // Makes sure that select_ points into a living document.
  Open();
  return doc_->CreateChildByKey(select_, "device", "serialnumb", serial);
}

std::unique_ptr<zulxml> DataDoc::Take() {
  // select_ belongs to the document being handed over, so it is cleared with it; the frame count
  // restarts for the next one.
  select_ = nullptr;
  frames_ = 0;
  return std::move(doc_);
}

xmlNodePtr Par(zulxml* doc, xmlNodePtr device, uint32_t memind, int period, const char* name,
               const char* group) {
  char key[16];
  std::snprintf(key, sizeof key, "%u", memind);
  // A repeated memind finds the same par, so its values collect there while period and name are
  // written anew.
  xmlNodePtr par = doc->CreateChildByKey(device, "par", "memind", key);
  doc->SetPropA(par, "period", period);
  doc->SetPropA(par, "name", CutChars(name, kNameChars).c_str());
  if (group != nullptr) doc->SetPropA(par, "group", group);
  return par;
}

void AddValue(zulxml* doc, xmlNodePtr par, uint32_t t, const char* v, int32_t attr) {
  // Appended without a look at earlier values: a repeated time gives a second "p".
  xmlNodePtr p = doc->NodeCreate(par, "p", kXmlAppend);
  doc->SetTimeProp(p, "t", t);
  doc->SetPropA(p, "v", v);
  if (attr != 0) {
    char flags[64];
    Attr2Flags(attr, flags);
    doc->SetPropA(p, "a", flags);
  }
}

int PrintV(zulxml* doc, xmlNodePtr device, uint32_t memind, uint32_t t, double value, int32_t attr,
           const char* name_format, ...) {
  // The cut at 511 bytes cannot shorten the stored name, as 127 characters of at most 4 bytes take
  // 508.
  char name[512];
  va_list ap;
  va_start(ap, name_format);
  std::vsnprintf(name, sizeof name, name_format, ap);
  va_end(ap);
  xmlNodePtr par = Par(doc, device, memind, 0, name);
  char v[64];
  std::snprintf(v, sizeof v, "%g", value);
  AddValue(doc, par, t, v, attr);
  return 1;
}

}  // namespace iecsrv
