// The input argument of an XML job and the reading of its document (see xml_input.h and Input in
// xml_job.h).
#include "platform/core/xmljob/xml_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/memory/mem.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmlread.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

// Swallows libxml2's printed messages while ReadWhole parses; the reason for a refusal is fetched
// afterwards with xmlGetLastError.
void Ignore(void*, const char*, ...) {}

// Text without the NULs a caller put after it (the client-request server copies the text with its
// NUL and one byte more).
size_t WithoutTrailingNuls(const char* data, size_t size) {
  while (size > 0 && data[size - 1] == '\0') --size;
  // A text of nothing but NULs gives 0; "<a/>" followed by two NULs, size 6, gives 4.
  return size;
}

}  // namespace

// The result opens a longer message: callers append the reason straight after it.
std::string Input::Describe() const {
  switch (kind) {
    case kFile: return "файл '" + path + "'";
    case kMemory: return "документ в памяти (" + std::to_string(size) + " байт)";
    default: return "нет входного документа";
  }
}

// The document's first '<' when only a byte-order mark and blanks come before it (libxml2 wants
// the declaration first); else `data` itself.
const char* DocumentStart(const char* data, size_t size) {
  const char* at = data;
  const char* end = data + size;
  // The size test comes first, so a text shorter than three bytes is not read past its end.
  if (size >= 3 && std::memcmp(at, "\xEF\xBB\xBF", 3) == 0) at += 3;
  while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
  // Returning `data` unchanged keeps the leading blanks of a file path. For a byte-order mark, a
  // newline and "<a/>" the result is data + 4.
  return at < end && *at == '<' ? at : data;
}

// For a document in memory the result points into the caller's buffer and copies nothing, so that
// buffer must outlive the Input.
Input ReadInputArgument(vcommon::FileOrMem input) {
  Input in;
  if (input.empty()) return in;
  if (const mem* m = input.source()) {
    in.kind = Input::kMemory;
    // Null data becomes an empty literal, so that the pointer subtraction below stays valid and
    // gives size 0.
    const char* data = m->data != nullptr ? m->data : "";
    const size_t size = m->data != nullptr ? WithoutTrailingNuls(m->data, m->length) : 0;
    in.data = DocumentStart(data, size);
    in.size = size - static_cast<size_t>(in.data - data);
    return in;
  }
  const char* text = input.path();
  const size_t size = std::strlen(text);
  const char* start = DocumentStart(text, size);
  // The text is NUL-terminated, so reading *start is valid even when it is empty; an empty text
  // then counts as a path.
  if (*start == '<') {
    in.kind = Input::kMemory;
    in.data = start;
    in.size = size - static_cast<size_t>(start - text);
  } else {
    in.kind = Input::kFile;
    in.path = text;
  }
  return in;
}

// `code` has a meaning only when NULL is returned: it is preset to kBadCall and keeps that value
// on success too.
xmlDocPtr ReadWhole(const Input& input, std::string* error, int* code) {
  *code = kBadCall;
  size_t size = input.size;
  if (input.kind == Input::kNone) {
    *error = "нет входного документа";
    return nullptr;
  }
  if (input.kind == Input::kFile) {
    struct stat st {};
    if (::stat(input.path.c_str(), &st) != 0) {
      *error = input.Describe() + " не читается: " + std::strerror(errno);
      return nullptr;
    }
    // Only a regular file's st_size tells its length, which the limit below relies on; ReadStream
    // has no such test.
    if (!S_ISREG(st.st_mode)) {
      *error = input.Describe() + " не является файлом";
      return nullptr;
    }
    size = static_cast<size_t>(st.st_size);
  }
  // Exactly 64 MiB still passes.
  if (size > kMaxWholeDocument) {
    *error = input.Describe() + " больше " + std::to_string(kMaxWholeDocument >> 20) + " МиБ";
    return nullptr;
  }
  // libxml2's messages go to the job's protocol, not to standard error.
  xmlGenericErrorFunc prev = xmlGenericError;
  // Handler and context are process or thread state of libxml2, so both are saved and put back
  // after the parse; a return added in between would leave Ignore installed.
  void* prev_context = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(nullptr, Ignore);
  // Otherwise an error left by an earlier parse could be reported as this document's.
  xmlResetLastError();
  xmlDocPtr doc = input.kind == Input::kFile ? XmlParseFile(input.path.c_str(), error)
                                             : XmlParseMemory(input.data, input.size, error);
  // A text already in `error` came from the parse helper and keeps kBadCall; only a failure
  // without one counts as malformed XML.
  if (doc == nullptr && error->empty()) {
    *code = kRefused;
    const xmlError* e = xmlGetLastError();
    *error = input.Describe() + ": не является правильным XML";
    if (e != nullptr && e->message != nullptr) {
      std::string m = std::string(e->message).substr(0, 200);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      *error += " (строка " + std::to_string(e->line) + ": " + m + ")";
    }
  }
  xmlSetGenericErrorFunc(prev_context, prev);
  return doc;
}

std::string KindText(const xmlNode* root) {
  if (root == nullptr) return "документ пуст";
  if (std::strcmp(reinterpret_cast<const char*>(root->name), kJobRoot) != 0) {
    return "корневой элемент '" + std::string(reinterpret_cast<const char*>(root->name)).substr(0, 40) + "'";
  }
  // Skips blanks and comments before the first element.
  const xmlNode* first = xmlFirstElementChild(const_cast<xmlNode*>(root));
  if (first == nullptr) return "документ без содержания";
  return "первый элемент '" + std::string(reinterpret_cast<const char*>(first->name)).substr(0, 40) + "'";
}

// ReadStream catches the throw and returns 0 with this text.
void JobReader::Refuse(const std::string& text) {
  throw DocumentFault{"строка " + std::to_string(CurrentLine()) + ": " + text};
}

void JobReader::Complain(const char* message) {
  // Only the first complaint is kept, since later ones often merely follow from it.
  if (!complaint_.empty() || message == nullptr) return;
  std::string m = message;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  complaint_ = "строка " + std::to_string(CurrentLine()) + ": " + m.substr(0, 200);
}

// Only DocumentFault is caught here; other exceptions, such as the Stop a data sink throws on an
// abort, pass through to the caller.
int ReadStream(JobReader& reader, const Input& input, std::string* error) {
  int r = -1;
  try {
    if (input.kind == Input::kFile) {
      r = reader.StartParser(input.path.c_str());
      // With a complaint recorded, -1 means the parser did read something, so it falls through to
      // the refusal below.
      if (r == -1 && reader.complaint().empty()) {
        *error = input.Describe() + " не читается: " + std::strerror(errno);
        return -1;
      }
    } else if (input.kind == Input::kMemory) {
      r = reader.StartParserBuffer(input.data, input.size);
    } else {
      *error = "нет входного документа";
      return -1;
    }
  } catch (const DocumentFault& fault) {
    *error = fault.text;
    return 0;
  }
  if (r == 0) return 1;
  *error = "не является правильным XML: " + (reader.complaint().empty() ? "документ пуст" : reader.complaint());
  return 0;
}

}  // namespace vcore::xmljob
