// The XML document class `zulxml`: a libxml2 document with a fixed root element whose source and
// save target is a file, a `mem` buffer (passed where a file name is expected, told apart by its
// "@@@@" marker) or, read-only, a text that begins with "<?". Every text set into the document is
// taken as UTF-8 (bytes that are not valid UTF-8 are read as CP1251) and stored as UTF-8; control
// characters other than CR and LF become '.'. Documents are saved in UTF-8 unless the caller asks
// for another encoding. A modified document is saved to its source when it is destroyed, except
// while an exception is unwinding.
//
// Errors are thrown as XmlError (a std::runtime_error) with their text; libxml2's messages are
// collected in the object's error text. A `zulxml` is used by one thread; any number of documents
// may live on any number of threads.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/memory/mem.h"

namespace vcommon {

class XmlKeyIndex;

// The error a document throws: libxml2's message or the class's own text.
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Flags of FindChild and NodeCreate.
inline constexpr int kXmlNoCase = 1;  // names compared without regard to ASCII case
inline constexpr int kXmlRenew = 2;   // NodeCreate: remove an existing child and make a new one
inline constexpr int kXmlAppend = 4;  // NodeCreate: always a new child, the last one
inline constexpr int kXmlDeep = 8;    // search the whole subtree, depth first

class zulxml {
 public:
  // A new document ("1.0") with the root "volmoraxml"; no source.
  zulxml();
  // Takes ownership of `document` (NULL: throws); root name NULL means "volmoraxml"; no source.
  zulxml(xmlDocPtr document, const char* root_name);
  // `source` is a `mem`, a text beginning with "<?" (parsed, no source), or a file name
  // (an existing non-empty file is parsed, a missing or empty one gives a new document that the
  // first Save creates). A document that cannot be parsed throws its error text. A root of
  // another name than `root_name` (NULL: "volmoraxml") is replaced by an empty root.
  explicit zulxml(const char* source, const char* root_name = nullptr);
  explicit zulxml(mem* source, const char* root_name = nullptr);
  ~zulxml();
  zulxml(const zulxml&) = delete;
  zulxml& operator=(const zulxml&) = delete;

  // ---- Saving ------------------------------------------------------------------------------
  // Writes the document to its source: a file (indented, written to a temporary file that then
  // replaces it), or a mem (appended, with the declaration, not indented). Returns 1 and clears
  // the modified mark; 0 without a source; -1 when it cannot be written (the error text says why
  // and the document stays modified).
  int Save();
  // Save() when the document is modified and the first change is more than `ms` ms old; else 1.
  int Save(uint32_t ms);
  // Makes `target` (a file name or a `mem`) the source and saves. `encoding` (NULL: keep the
  // last one, at first "UTF-8") names the encoding of this and later saves, e.g. "windows-1251".
  int Save2File(const char* target, const char* encoding = nullptr);
  int Save2File(mem* target, const char* encoding = nullptr);
  int Save2File(FileOrMem target, const char* encoding = nullptr);
  // Stores the code-page name (informational); 1.
  int SetCP(const char* name);

  xmlDocPtr Document() const { return doc_; }
  xmlNodePtr Root() const { return root_; }
  // libxml2's messages since construction (at most 1,023 characters); "" when none.
  const char* ErrorText() const { return error_; }
  // Tick count (ms) of the first change since the last save; 0 when unchanged.
  uint32_t Modified() const { return modified_; }

  // ---- Reading -----------------------------------------------------------------------------
  static xmlNodePtr Children(xmlNodePtr node) { return node != nullptr ? node->children : nullptr; }
  static xmlNodePtr Next(xmlNodePtr node) { return node != nullptr ? node->next : nullptr; }
  static const char* Name(xmlNodePtr node) {
    return node != nullptr ? reinterpret_cast<const char*>(node->name) : nullptr;
  }
  // The text content of the node (UTF-8), allocated; the caller frees it with xmlFree.
  static char* GetContent(xmlNodePtr node);
  // The first child element of `node` named `name` (flags kXmlNoCase, kXmlDeep); NULL when none.
  static xmlNodePtr FindChild(xmlNodePtr node, const char* name, int flags);
  // The attribute's value as stored (UTF-8), NULL when node, name or attribute is missing.
  const char* GetPropA(xmlNodePtr node, const char* name);
  // 1 and the value read as a number when the attribute is present and not empty; else 0.
  int GetPropA(xmlNodePtr node, const char* name, double* value);
  // The attribute of the node or of its nearest ancestor that has it.
  const char* GetPropUp(xmlNodePtr node, const char* name);
  // The first child named `name` (ASCII case ignored) whose attribute `key` has exactly the
  // value, which is converted as the setters convert it; NULL when none or key is NULL.
  xmlNodePtr FindChildByKey(xmlNodePtr node, const char* name, const char* key, const char* value);
  xmlNodePtr FindChildByKey(xmlNodePtr node, const char* name, const char* key, int value);
  // The program's text of a UTF-8 text (programs keep UTF-8, so the text itself) in the
  // conversion buffer, valid until the next conversion of this object; NULL for NULL.
  char* FromUTF8(const char* text);
  // The text as stored by the setters (UTF-8, control characters turned to '.') in the
  // conversion buffer; NULL for NULL.
  char* ToUTF8(const char* text);

  // ---- Changing (marks the document modified) ----------------------------------------------
  // The child element `name` of `parent`: an existing one (FindChild with the same flags) unless
  // kXmlAppend; with kXmlRenew an existing one is removed first. Throws when it cannot be made.
  xmlNodePtr NodeCreate(xmlNodePtr parent, const char* name, int flags);
  // FindChildByKey, else a new last child `name` with the attribute key = value.
  xmlNodePtr CreateChildByKey(xmlNodePtr parent, const char* name, const char* key,
                              const char* value);
  // Sets an attribute; NULL text is written "(null)". Numbers: "%d", "%u", and doubles as the
  // shortest decimal text that reads back to the same value ("2.5", "3", "0", "0.0000001").
  // 1, or 0 for a NULL node or name.
  int SetPropA(xmlNodePtr node, const char* name, const char* text);
  int SetPropA(xmlNodePtr node, const char* name, int value);
  int SetPropA(xmlNodePtr node, const char* name, unsigned value);
  int SetPropA(xmlNodePtr node, const char* name, double value);
  // An attribute holding a time mark: lower-case hexadecimal for names beginning with 'h' or
  // 'o', else the time text of xmltime.h. 1, or 0 for a NULL node or name.
  int SetTimeProp(xmlNodePtr node, const char* name, uint32_t mark, int reserved = 0);
  // Replace or extend the text content of an element, text, CDATA, comment or processing
  // instruction node (taken literally: '&' and '<' are text). 1, or 0 for other nodes.
  int SetContent(xmlNodePtr node, const char* text);
  int AddContent(xmlNodePtr node, const char* text);
  // Appends a CDATA section holding the bytes as they are.
  int SetCDATA(xmlNodePtr node, const void* bytes, size_t length);
  // A new child `name` whose content is "%.1f  %s": the tick count in seconds and the formatted
  // text with bytes below 0x20 turned to '_'. NULL when node is NULL.
  xmlNodePtr AddMessage(xmlNodePtr node, const char* name, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // ---- Changing without the modified mark ----------------------------------------------------
  // Removes and frees the node: 1; 0 for NULL or the root.
  int NodeDelete(xmlNodePtr node);
  // Makes node the last child of parent: 1; 0 when either is NULL, node is the root, or parent
  // lies inside node.
  int NodeMove(xmlNodePtr parent, xmlNodePtr node);
  // Removes the attribute: 0 when removed, -1 when absent (libxml2's result).
  int DelProp(xmlNodePtr node, const char* name);

 private:
  friend class ZulxmlErrorScope;
  static void ErrorHandler(void* context, const char* format, ...);

  void Create(xmlDocPtr document, const char* root_name, const std::string& parse_error);
  void Release() noexcept;
  void OpenFile(const char* path, const char* root_name);
  void OpenMem(mem* source, const char* root_name);
  void SetTarget(const char* target);
  int SaveToFile();
  int SaveToMem();
  void Touch();
  const char* Convert(const char* text);
  int SetText(xmlNodePtr node, const char* name, const char* utf8);
  // Appends to the error text; libxml2's messages are cut to 80 characters and "...\n".
  void AddError(const char* message, bool cut = false);

  enum class Source { kNone, kFile, kMem };

  std::string cp_ = "CP1251";
  std::string conv_;  // conversion buffer
  std::string prop_;  // an attribute value put together from several pieces
  std::string root_name_ = "volmoraxml";
  xmlDocPtr doc_ = nullptr;
  xmlNodePtr root_ = nullptr;
  Source source_ = Source::kNone;
  std::string file_;
  mem* mem_ = nullptr;
  std::string encoding_ = "UTF-8";
  char error_[1024] = {};
  size_t error_len_ = 0;
  uint32_t modified_ = 0;
  bool out_of_memory_ = false;
  char oom_text_[160] = {};
  int uncaught_ = 0;  // exceptions unwinding when the object was made
  std::unique_ptr<XmlKeyIndex> index_;
};

// Prepares libxml2 once per program (its static instance lives in zulxml.cpp): the runtime
// library's free, malloc, realloc and strdup as libxml2's allocator, and the parser initialised.
class zulxml_ini {
 public:
  zulxml_ini();
  ~zulxml_ini() = default;
};

}  // namespace vcommon
