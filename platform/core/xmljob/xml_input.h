// Reading the input document of an XML job: whole (a query document, which is small) or as a
// stream of events (data and profile documents of any size), from a file or from memory.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

#include "common/xml/saxxml.h"
#include "platform/core/xmljob/xml_job.h"

namespace vcore::xmljob {

// What stops a reader: a text about the document.
struct DocumentFault {
  std::string text;
};

// A reader of an input document that keeps libxml2's first complaint and stops with a text of
// its own.
class JobReader : public vcommon::saxxml {
 public:
  JobReader() { UseSax2(); }
  void error(const char* message) override { Complain(message); }
  void fatalError(const char* message) override { Complain(message); }
  const std::string& complaint() const { return complaint_; }

 protected:
  // Throws a DocumentFault "строка <n>: <text>".
  [[noreturn]] void Refuse(const std::string& text);

 private:
  void Complain(const char* message);
  std::string complaint_;
};

// The largest document read whole.
inline constexpr size_t kMaxWholeDocument = 64u << 20;

// The whole document (the caller frees it with xmlFreeDoc), or NULL with the reason in `error`
// and the completion code in `code`: kBadCall for no input, a file that cannot be read or more
// than kMaxWholeDocument bytes, kRefused for a text that is no well-formed XML.
xmlDocPtr ReadWhole(const Input& input, std::string* error, int* code);

// What a document's root says about its kind, for refusals: "корневой элемент 'x'" or
// "первый элемент 'y'".
std::string KindText(const xmlNode* root);

// Runs the reader over the input: 1 when the document was well-formed and the reader took it, 0
// when not (the reader's refusal or libxml2's first complaint in `error`), -1 when there is no
// input or it cannot be opened.
int ReadStream(JobReader& reader, const Input& input, std::string* error);

}  // namespace vcore::xmljob
