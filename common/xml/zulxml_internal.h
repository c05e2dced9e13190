// Pieces shared by the two halves of the XML document class (zulxml.cpp: construction, saving and
// the error handler; zulxml_edit.cpp: reading and changing). Not for other modules.
#pragma once

#include "common/xml/zulxml.h"

namespace vcommon {

// Binds libxml2's error handler of the calling thread to one document for the life of the scope
// and restores the previous handler afterwards, so that no thread is left pointing at a document
// that no longer exists. Finish() throws what an out-of-memory report recorded meanwhile: the
// handler itself never throws, because an exception must not unwind through libxml2.
class ZulxmlErrorScope {
 public:
  explicit ZulxmlErrorScope(zulxml* doc);
  ~ZulxmlErrorScope();
  ZulxmlErrorScope(const ZulxmlErrorScope&) = delete;
  ZulxmlErrorScope& operator=(const ZulxmlErrorScope&) = delete;
  void Finish();

 private:
  zulxml* doc_;
  xmlGenericErrorFunc prev_;
  void* prev_context_;
};

// Throws the text as an XmlError ("XML error" for an empty or absent text).
[[noreturn]] void ThrowXmlText(const char* text);

}  // namespace vcommon
